// Stand-in invokers until the member bindings of the classes land: the database invoker serves the
// getters of its property handler table; every other member answers -32600 (no binding).
#include <cJSON.h>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcreply.h"
#include "session/lsxsessi.h"

namespace {

const char* DatabasePropertyName(std::uint32_t member_id) {
  switch (member_id) {
    case kDbPropDefaultForm: return "DefaultForm";
    case kDbPropFilePath: return "FilePath";
    case kDbPropServer: return "Server";
    case kDbPropTitle: return "Title";
    default: return nullptr;
  }
}

}  // namespace

int JsonRpcInvokeDatabase(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access, const cJSON*,
                          const cJSON* id, int store_returns) {
  const char* property = DatabasePropertyName(member_id);
  if (!property || access != kRpcGet) return kRpcInvalidRequest;
  if (!database || !database->session) return kRpcNoDatabase;
  LSXLsiSession* session = database->session;
  session->scratch_length = database->GetPropertyText(property, session->scratch, kScratchSize - 1);
  JsonRpcReplyText(session, id, session->scratch, store_returns, database->CurrentNoteHandle());
  return 1;
}

int JsonRpcInvokeDocument(NuvexDatabase*, std::uint32_t, std::uint16_t, const cJSON*, const cJSON*, int) {
  return kRpcInvalidRequest;
}

int JsonRpcInvokeCollection(NuvexDatabase*, std::uint32_t, std::uint16_t, const cJSON*, const cJSON*, int) {
  return kRpcInvalidRequest;
}
