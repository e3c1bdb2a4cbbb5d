// The document's JSON-RPC binding: JsonRpcInvokeDocument runs the folder, item, chunk and agent methods
// of the database's current document, answering their 16-bit status (the agent: its output or the text of
// its status), and serves the Authors and Readers properties. On the web face an agent runs only when the
// document's form is configured to let callers run agents.
#include <cJSON.h>

#include <cstdio>
#include <string>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcbind.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "platform/core/status.h"
#include "platform/nsf/item.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

namespace {

// Longest status text written in place of an agent's output.
constexpr std::size_t kStatusTextLimit = 256;

// Outside a web run every agent may run; inside one, only on a document whose form is configured with
// CallerAgents (the rule of "@querysave").
bool AgentAllowed(NuvexDocument& doc) {
  LSXLsiSession* session = doc.session;
  if (!WebRunActive(session)) return true;
  if (!doc.database || !doc.database->entry || !doc.note_handle) return false;
  std::string form;
  if (plat::nsf::ItemGetText(doc.note_handle, "Form", &form, 255) != plat::NOERROR || form.empty()) return false;
  const quorvel_form* rules = session->ValidQuorvelForm(doc.database->entry, form.c_str());
  return rules && (rules->flags & kQvCallerAgents) != 0;
}

// The agent's output as the document leaves it in the scratch area, or the text of its failing status.
void RunAgent(NuvexDocument& doc, const char* agent, const char* properties, RpcOutcome& out) {
  LSXLsiSession* session = doc.session;
  const std::uint16_t status = AgentAllowed(doc) ? doc.RunAgent(agent, properties) : kNuvexNotFound;
  if (status != 0) {
    std::snprintf(session->scratch, kStatusTextLimit + 1, "%s", plat::StatusText(status & 0x3FFF));
  }
  out.text = session->scratch;
}

int CallMember(NuvexDocument& doc, std::uint32_t id, RpcArgs& a, RpcOutcome& out) {
  switch (id) {
    case kDocAddToFolder: out.number = doc.AddToFolder(a.T(0)); return 0;
    case kDocConnectRTItem: out.number = doc.ConnectRTItem(a.T(0), a.N(1)); return 0;
    case kDocDefineRTChunk: out.number = doc.DefineRTChunk(a.T(0)); return 0;
    case kDocRemoveFromFolder: out.number = doc.RemoveFromFolder(a.T(0)); return 0;
    case kDocRunAgent: RunAgent(doc, a.T(0), a.T(1), out); return 0;
    default: return kRpcInvalidRequest;
  }
}

}  // namespace

int JsonRpcInvokeDocument(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                          const cJSON* params, const cJSON* id, int store_returns) {
  NuvexDocument* doc = database ? database->document : nullptr;
  const RpcMemberTables tables = MemberTablesOf(kRpcDocument);
  LSXLsiSession* session = doc ? doc->session : nullptr;
  const plat::nsf::NOTEHANDLE note = doc ? doc->note_handle : 0;
  if (const MethodDescriptor* row = RpcMethodRow(tables.methods, member_id)) {
    return RpcRunMethod(*row, session, kRpcNoDocument, note, params, id, store_returns,
                        [&](RpcArgs& args, RpcOutcome& out) { return CallMember(*doc, member_id, args, out); });
  }
  const PropertyDescriptor* row = RpcPropertyRow(tables.properties, member_id);
  if (!row || (access != kRpcGet && access != kRpcSet)) return kRpcInvalidRequest;
  if (!session) return kRpcNoDocument;
  return RpcTextProperty(*doc, session, note, row->name, access == kRpcSet, params, id, store_returns);
}
