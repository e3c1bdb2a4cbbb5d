// Fuzz target: any body through the streaming JSON import into a scratch database. The first byte picks
// the request: bit 0 an X-Items-List, bit 1 configured forms (Memo may be created, Locked may not), bit 2
// the batch flag; the rest is the body. Must hold: a body the strict reader refuses sets the parse-error
// flag, and a failed import creates nothing; the batch id is decimal; the streamed parse without a
// callback builds the same tree as the strict reader.
#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api/jsonimport.h"
#include "api/jsonreader.h"
#include "api/jsonstream.h"
#include "api/nuvexdb.h"
#include "platform/nsf/database.h"
#include "scratch_db.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

namespace {

struct Fixture {
  LSXLsiSession session;
  NuvexDatabase* database = nullptr;
  quorvel_db* entry = nullptr;
  quorvel_form* forms = nullptr;
  char items_list[32] = "Subject, Body=Text,Count";
  Fixture() {
    plat::nsf::DbClose(OpenScratchDatabase());
    entry = AppendQuorvelDB(&session);
    std::snprintf(entry->path, sizeof entry->path, "%s", "fuzz.nsf");
    entry->flags = kQvRest | kQvRpc;
    quorvel_form* memo = AppendQuorvelForm(&session, entry);
    std::snprintf(memo->name, sizeof memo->name, "%s", "Memo");
    memo->flags = kQvCreateDocs | kQvRpc;
    quorvel_form* locked = AppendQuorvelForm(&session, entry);
    std::snprintf(locked->name, sizeof locked->name, "%s", "Locked");
    forms = entry->forms;
    entry->forms = nullptr;
    database = new NuvexDatabase(&session, "", "fuzz.nsf");
  }
  std::uint32_t Documents() const {
    std::uint32_t documents = 0, design = 0;
    plat::nsf::DbNoteCounts(database->db_handle, &documents, &design);
    return documents;
  }
};

std::string Printed(const cJSON* tree) {
  if (!tree) return "<refused>";
  char* text = cJSON_PrintUnformatted(tree);
  std::string printed = text ? text : "<no memory>";
  cJSON_free(text);
  return printed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static Fixture* fixture = new Fixture();
  const std::uint8_t options = data[0];
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  cJSON* strict = ParseStrictJson(body);
  cJSON* streamed = ParseJSONStream(body, nullptr, nullptr);
  if (Printed(strict) != Printed(streamed)) std::abort();
  cJSON_Delete(strict);
  cJSON_Delete(streamed);

  LSXLsiSession& session = fixture->session;
  session.items_list_header = (options & 1) ? fixture->items_list : nullptr;
  fixture->entry->forms = (options & 2) ? fixture->forms : nullptr;
  const std::uint32_t before = fixture->Documents();
  std::int32_t parse_error = 0;
  char batch_id[kBatchIdSize] = {};
  char error_text[kComputeErrorTextSize] = {};
  plat::UNIVERSALNOTEID unid{};
  const std::uint16_t status = CreateDocumentsFromJSON(fixture->database, body, "", (options & 4) ? 1 : 0, &unid,
                                                       &parse_error, batch_id, 0, nullptr, error_text);
  session.items_list_header = nullptr;
  session.CleanUpCachedStuff(kQuorvelResultName);
  const std::uint32_t after = fixture->Documents();

  if (!IsStrictJson(body) && (parse_error != 1 || status == 0)) std::abort();
  if (status != 0 && after != before) std::abort();
  if (after < before) std::abort();
  if (std::memchr(batch_id, '\0', sizeof batch_id) == nullptr) std::abort();
  for (const char* c = batch_id; *c; ++c) {
    if (*c < '0' || *c > '9') std::abort();
  }
  if (std::memchr(error_text, '\0', sizeof error_text) == nullptr) std::abort();
  return 0;
}
