// Fuzz target: one member of the chunk's tables (chosen by the first byte) called through the JSON-RPC
// engine on a fresh fixture document (a text with a placeholder, a 2 x 2 table), on the web face, with
// "params" made from the rest of the input: the input as JSON text (objects, arrays, wrong types), an
// object of the row's own parameter names holding the input as text or number, a one-string array, or
// the same with a "subdef". The reply must parse as JSON, the status must be one of the engine's, and
// the body must load again whole.
#include <cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/jsonrpc.h"
#include "api/membertables.h"
#include "api/nuvexdb.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/records/cdrecord.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "body_reload.h"
#include "scratch_document.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"

namespace {

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  AppendJsonEscaped(out, text);
  return out + "\"";
}

// The reply of one request text; aborts when the reply is not JSON or the status is not the engine's.
void RunChecked(ScratchDocument& fixture, const std::string& request) {
  LSXLsiSession& session = fixture.session;
  JsonRpcProcessRequest(&session, fixture.database, kRpcChunk, request, nullptr, nullptr, 0, 1, 0);
  const std::uint32_t n = session.LengthOfCachedStuff(kQuorvelResultName);
  std::string body(n, '\0');
  if (n) session.CopyFromCachedStuff(n, kQuorvelResultName, body.data());
  session.CleanUpCachedStuff(kQuorvelResultName);
  if (!body.empty()) {
    cJSON* tree = cJSON_ParseWithLength(body.data(), body.size());
    if (!tree) std::abort();
    cJSON_Delete(tree);
  }
  const std::uint16_t status = session.reply_status;
  if (status != 200 && status != 204 && status != 400 && status != 404 && status != 500) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchDocument* fixture = new ScratchDocument();
  if (size < 2) return 0;
  const RpcMemberTables tables = MemberTablesOf(kRpcChunk);
  const std::size_t rows = tables.methods.size() + tables.properties.size();
  const std::size_t pick = data[0] % rows;
  const std::uint8_t shape = data[1];
  const std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);

  std::string method;
  std::span<const RpcParamSpec> specs;
  if (pick < tables.methods.size()) {
    method = tables.methods[pick].name;
    specs = tables.methods[pick].params;
  } else {
    const PropertyDescriptor& row = tables.properties[pick - tables.methods.size()];
    method = std::string(shape & 0x10 ? "set" : "get") + row.name;
  }

  std::string params;
  switch (shape & 3) {
    case 0: params = std::string(rest); break;
    case 1: {
      params = "{";
      for (const RpcParamSpec& spec : specs) {
        if (params.size() > 1) params += ",";
        const bool text = spec.kind == RpcValueKind::kText || spec.kind == RpcValueKind::kTextLen ||
                          spec.kind == RpcValueKind::kUtf8Text;
        params += JsonString(spec.name) + ":" + (text ? JsonString(rest) : std::to_string(rest.size() % 70000));
      }
      params += "}";
      break;
    }
    default: params = "[" + JsonString(rest) + "]"; break;
  }
  std::string request = R"({"jsonrpc":"2.0","method":)" + JsonString("rtc." + method);
  if ((shape & 0x20) == 0) request += ",\"params\":" + params;
  if (shape & 0x40) {
    request += ",\"subdef\":" + JsonString((shape & 0x80) ? std::string(rest.substr(0, 20)) : "Paragraph 1");
  }
  request += ",\"id\":1}";

  // A fresh document per input: the fixture body, then the call, on the web face (no server files).
  NuvexDatabase* database = fixture->database;
  plat::nsf::NOTEHANDLE note = 0;
  plat::nsf::NoteCreate(database->db_handle, &note);
  plat::nsf::ItemSetText(note, "Form", "Memo");
  plat::nsf::NoteUpdate(note, 0);
  plat::UNIVERSALNOTEID unid{};
  plat::nsf::NoteUnidGet(note, &unid);
  plat::nsf::NoteClose(note);
  database->CloseNote();
  if (database->OpenNote(unid) != 0) return 0;
  WebRunScope web(&fixture->session);
  RunChecked(*fixture, R"([{"jsonrpc":"2.0","method":"rtc.appendText","params":["Hello {{Name}}"]},
      {"jsonrpc":"2.0","method":"rtc.appendTable","params":{"rowCount":2,"columnCount":2}}])");
  RunChecked(*fixture, request);
  // Whatever the call wrote must load again whole.
  if (NuvexRTItem* item = database->document ? database->document->item : nullptr) {
    RequireBodyLoadsAgain(fixture->session, item, database->CurrentNoteHandle());
  }
  database->CloseNote();
  return 0;
}
