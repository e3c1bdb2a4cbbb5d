// Fuzz target: any request text through the JSON-RPC engine against a configured scratch database (with a
// current document, so document, item and chunk calls reach their objects). Every reply body must be valid
// JSON by the strict reader, or empty; the HTTP status is one of the engine's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "api/jsonreader.h"
#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "platform/nsf/note.h"
#include "scratch_document.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ScratchDocument* fixture = new ScratchDocument();
  LSXLsiSession& session = fixture->session;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::uint16_t kind = size > 0 && data[0] == '[' ? kRpcDocument : kRpcDatabase;
  JsonRpcProcessRequest(&session, fixture->database, kind, text, nullptr, nullptr, 0, 1, 0);
  const std::uint32_t n = session.LengthOfCachedStuff(kQuorvelResultName);
  std::string body(n, '\0');
  if (n) session.CopyFromCachedStuff(n, kQuorvelResultName, body.data());
  session.CleanUpCachedStuff(kQuorvelResultName);
  if (!body.empty() && !IsStrictJson(body)) std::abort();
  const std::uint16_t status = session.reply_status;
  if (status != 200 && status != 400 && status != 404 && status != 500) std::abort();
  return 0;
}
