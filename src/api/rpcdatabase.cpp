// The database's JSON-RPC binding: JsonRpcInvokeDatabase runs the four JSON methods of the root database
// with their parameters read by the method table (api/membertables.cpp) and answers by the row's reply
// kind, and serves the four text properties (the class refuses every write). On the web face a
// "Package=" option, which names an archive file on the server, is refused.
#include <cJSON.h>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcbind.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/sessionjson.h"

namespace {

// A "Package=" option names an archive on the server's disk: refused on the web face.
bool RefusesPackage(LSXLsiSession* session, const char* properties) {
  if (!WebRefusesFilePath(session)) return false;
  char value[256];
  return GetPropertyValueN(properties, "Package=", std::span<char>(value)) != 0;
}

// The JSON methods work on the database the object keeps (server and path), through the session's
// entry points.
int CallMember(NuvexDatabase& db, std::uint32_t id, RpcArgs& a, RpcOutcome& out) {
  LSXLsiSession* s = db.session;
  switch (id) {
    case kDbAddDocsWithJSON:
      if (RefusesPackage(s, a.T(2))) return kRpcInvalidRequest;
      out.number = db.AddDocsWithJSON(a.T(0), a.T(1), a.T(2));
      return 0;
    case kDbAddViewWithJSON:
      if (RefusesPackage(s, a.T(3))) return kRpcInvalidRequest;
      out.number = db.AddViewWithJSON(a.T(0), a.T(1), a.T(2), a.T(3)) != 0;
      return 0;
    case kDbCalculateFromJSON: {
      // A source type that is none of the source words is a bad parameter, not a count.
      const std::uint32_t n = db.CalculateFromJSON(a.T(0), a.T(1), a.T(2), a.DoubleAt(3), a.DoubleAt(4),
                                                   a.DoubleAt(5), a.DoubleAt(6), a.T(7));
      if (n == kCalculateUnknownSource) return kRpcInvalidParams;
      out.number = n;
      return 0;
    }
    case kDbUpdateWithJSON: {
      if (RefusesPackage(s, a.T(2))) return kRpcInvalidRequest;
      // The reply is null; an update asked for and not made (a document not found or not saved, a value
      // refused) is no success. A call without a source asks for nothing and stays null.
      const char* source = a.T(1);
      if (db.UpdateWithJSON(a.T(0), source, a.T(2)) != 0 && source && *source) return kRpcInternalError;
      return 0;
    }
    default: return kRpcInvalidRequest;
  }
}

}  // namespace

int JsonRpcInvokeDatabase(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access,
                          const cJSON* params, const cJSON* id, int store_returns) {
  const RpcMemberTables tables = MemberTablesOf(kRpcDatabase);
  LSXLsiSession* session = database ? database->session : nullptr;
  const plat::nsf::NOTEHANDLE note = database ? database->CurrentNoteHandle() : 0;
  if (const MethodDescriptor* row = RpcMethodRow(tables.methods, member_id)) {
    return RpcRunMethod(*row, session, kRpcNoDatabase, note, params, id, store_returns,
                        [&](RpcArgs& args, RpcOutcome& out) { return CallMember(*database, member_id, args, out); });
  }
  const PropertyDescriptor* row = RpcPropertyRow(tables.properties, member_id);
  if (!row || (access != kRpcGet && access != kRpcSet)) return kRpcInvalidRequest;
  if (!session) return kRpcNoDatabase;
  return RpcTextProperty(*database, session, note, row->name, access == kRpcSet, params, id, store_returns);
}
