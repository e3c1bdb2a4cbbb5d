// The rich-text item's JSON-RPC invoker: the document's item as the bound object, the parameter reading
// of a method row by its table, one call per bound member, the reply by the row's reply kind, the
// property getters and setters through the item's property interface, and the web-face refusals of
// members that take raw note handles or name server files or other databases.
#include <cJSON.h>

#include <memory>
#include <string>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcbind.h"
#include "api/rpcparams.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

using V = RpcValueKind;

constexpr char kFileTag[] = "rpcitem";
constexpr std::uint16_t kTextLimit = kRpcTextLimit;
// The not-found status that a connecting member refused on the web face leaves in the item.
constexpr std::uint16_t kRefusedStatus = 1028;
// The property rows the web face restricts.
constexpr std::uint32_t kHandleProperty = 1808;
constexpr std::uint32_t kImportExportFileProperty = 1823;

plat::nsf::NOTEHANDLE NoteOf(const NuvexRTItem* item) {
  return item ? static_cast<plat::nsf::NOTEHANDLE>(item->note_handle) : 0;
}

// What a call answers: a flag or a text.
struct ItemOutcome {
  std::uint32_t number = 0;
  std::string text;
};

struct ItemCallContext {
  NuvexRTItem& item;
  RpcArgs& args;
  ItemOutcome& out;
};

// A call answers 0 (reply by the row's kind) or a JSON-RPC error code.
using ItemCall = int (*)(ItemCallContext&);

// The members that name a server and database (its first two parameters) reach only the databases that
// the web face may use; a refused one changes nothing and leaves the not-found status in the item, as
// the member does when it finds nothing. The reply stays null.
template <typename Call>
int DatabaseGated(ItemCallContext& c, Call call) {
  if (!WebDatabaseAllowed(c.item.session, c.args.T(0), c.args.T(1))) {
    c.item.last_notes_status = kRefusedStatus;
    return 0;
  }
  return call(c);
}

// Link matching over the whole field; the item keeps the engine's status.
void MatchLinks(NuvexRTItem& item, const RpcArgs& a) {
  item.LinkMatching(a.T(0), a.T(1), a.T(2), a.T(3), a.T(4), a.T(5));
}

// A pool text that a member returned: copied into the reply and released.
void TakePoolText(ItemCallContext& c, char* text) {
  if (!text) return;
  c.out.text = text;
  PoolFree(c.item.session, __LINE__, kFileTag, text);
}

struct CallRow {
  std::uint32_t member_id;
  ItemCall call;
};

#define ITEM_CALL(body)                                 \
  [](ItemCallContext& c) -> int {                       \
    [[maybe_unused]] NuvexRTItem& k = c.item;           \
    [[maybe_unused]] RpcArgs& a = c.args;               \
    body;                                               \
    return 0;                                           \
  }
// A connecting member: server, database path, design name, cloned name.
#define DESIGN_CALL(method) \
  [](ItemCallContext& c) -> int { return DatabaseGated(c, ITEM_CALL(k.method(a.T(0), a.T(1), a.T(2), a.T(3)))); }
// A member that takes a raw note handle: refused (-32600) on the web face.
#define HANDLE_CALL(body) \
  [](ItemCallContext& c) -> int { return WebRefusesNoteHandle(c.item.session) ? kRpcInvalidRequest : ITEM_CALL(body)(c); }

// One call per bound method row (ids as in the method table). The members' statuses are not replies:
// a caller learns of a failure from the item's state and properties.
constexpr CallRow kCalls[] = {
    {2102, [](ItemCallContext& c) -> int {
       return DatabaseGated(c, ITEM_CALL(k.Connect(a.T(0), a.T(1), a.T(2), a.T(3), a.N(4), a.T(5))));
     }},
    {2106, HANDLE_CALL(k.CopyBackend(static_cast<std::uint32_t>(a.N(0)), a.T(1), a.N(2)))},
    {2110, ITEM_CALL(k.DefineFont(a.T(0)))},
    // The writer's nesting rules are relaxed for this save only (the member scopes the switch).
    {2113, ITEM_CALL(k.Save(a.N(0)))},
    {2114, ITEM_CALL(k.SetFooter(a.T(0), a.T(1), a.T(2)))},
    {2115, ITEM_CALL(k.SetHeader(a.T(0), a.T(1), a.T(2)))},
    {2116, DESIGN_CALL(ConnectFormBody)},
    {2117, DESIGN_CALL(ConnectPageBody)},
    {2118, ITEM_CALL(k.Commit())},
    {2119, DESIGN_CALL(ConnectImageResource)},
    {2120, ITEM_CALL(k.ClearStyleMappings())},
    {2122, DESIGN_CALL(ConnectSharedField)},
    // The status of the member's last step as a flag: true when it is not 0.
    {2127, ITEM_CALL(c.out.number = k.UnstoreForm(a.T(0)) != 0)},
    {2137, DESIGN_CALL(ConnectFileResource)},
    {2138, DESIGN_CALL(ConnectXPage)},
    {2139, DESIGN_CALL(ConnectCustomControl)},
    // The suggested format is not the reply: the call answers null.
    {2140, ITEM_CALL(k.SuggestOutputFormat(a.T(0), a.T(1), a.T(2)))},
    {2145, [](ItemCallContext& c) -> int { return DatabaseGated(c, ITEM_CALL(MatchLinks(k, a))); }},
    {2150, HANDLE_CALL(k.RenderNoteBackend(static_cast<std::uint32_t>(a.N(0)), a.T(1), a.T(2)))},
    // The reply is null; an update asked for and not made (an unknown source word, text that is no JSON,
    // a value refused) is no success. A call without a source asks for nothing and stays null.
    {2152, [](ItemCallContext& c) -> int {
       const char* source = c.args.T(1);
       const std::uint16_t status = c.item.UpdateWithJSON(c.args.T(0), source, c.args.T(2));
       return status != 0 && *source ? kRpcInternalError : 0;
     }},
    // No text with a status: the JSON could not be made whole (263 when it did not fit its buffer), which
    // must not read as an empty result.
    {2153, [](ItemCallContext& c) -> int {
       char* json = c.item.GetJSON(c.args.T(0), c.args.T(1));
       if (!json && c.item.last_notes_status != 0) return kRpcReturnInaccessible;
       TakePoolText(c, json);
       return 0;
     }},
    // The member does no work and returns no text: the reply is "".
    {2154, ITEM_CALL(if (const char* r = k.JSONScript(a.T(0), "", a.T(2), a.N(1))) c.out.text = r)},
    {2155, ITEM_CALL(TakePoolText(c, k.AppendFieldsWithJSON(a.T(0), a.T(1), a.T(2), a.T(3))))},
};

#undef HANDLE_CALL
#undef DESIGN_CALL
#undef ITEM_CALL

int RunMethod(NuvexRTItem* item, const MethodDescriptor& row, ItemCall call, const cJSON* params, const cJSON* id,
              int store_returns) {
  // A member that answers a value needs "params", even when it reads none.
  if (row.reply != V::kNull && !params) return kRpcInvalidParams;
  if (!item || !item->session) return kRpcNoItem;
  LSXLsiSession* session = item->session;
  RpcArgs args;
  if (!args.Read(session, NoteOf(item), params, row.params)) return kRpcInvalidParams;
  ItemOutcome out;
  ItemCallContext context{*item, args, out};
  if (const int code = call(context); code != 0) return code;
  // A connecting member may have re-pointed the item: replies are stored on the note it holds now.
  const plat::nsf::NOTEHANDLE note = NoteOf(item);
  switch (row.reply) {
    case V::kFlag: JsonRpcReplyBool(session, id, out.number != 0, store_returns, note); return 1;
    case V::kText:
      return JsonRpcReplyText(session, id, std::string_view(out.text), store_returns, note, RpcTextSet::kNative);
    case V::kUtf8Text:
      return JsonRpcReplyText(session, id, std::string_view(out.text), store_returns, note, RpcTextSet::kUtf8);
    default: return 0;
  }
}

int GetProperty(NuvexRTItem* item, const PropertyDescriptor& row, const cJSON* id, int store_returns) {
  LSXLsiSession* session = item->session;
  const plat::nsf::NOTEHANDLE note = NoteOf(item);
  if (row.value == V::kText) {
    session->scratch_length = item->GetPropertyText(row.name, session->scratch, kTextLimit);
    const std::string_view text(session->scratch, session->scratch_length);
    return JsonRpcReplyText(session, id, text, store_returns, note, RpcTextSet::kNative);
  }
  double value = item->GetPropertyNumber(row.name);
  // A raw note handle means nothing to a web caller and is not handed out there.
  if (row.member_id == kHandleProperty && WebRefusesNoteHandle(session)) value = 0;
  ReplyRpcPropertyNumber(session, id, row.value, value, store_returns, note);
  return 1;
}

int SetProperty(NuvexRTItem* item, const PropertyDescriptor& row, const cJSON* params) {
  LSXLsiSession* session = item->session;
  const plat::nsf::NOTEHANDLE note = NoteOf(item);
  const cJSON* cursor = params;
  switch (row.value) {
    case V::kText: {
      // The import and export file names a server file: a web caller cannot set it.
      if (row.member_id == kImportExportFileProperty && WebRefusesFilePath(session)) return kRpcInvalidRequest;
      char* text =
          GetRpcParamNativeText(session, note, &cursor, row.name, nullptr, nullptr, session->scratch, kTextLimit);
      if (!text) return kRpcInvalidParams;
      item->SetPropertyText(row.name, text, 0);
      FreeRpcParamText(&text);
      break;
    }
    case V::kFlag:
      item->SetPropertyNumber(row.name, GetRpcParamBool(session, note, &cursor, row.name, 0) != 0 ? 1.0 : 0.0);
      break;
    case V::kDouble:
      item->SetPropertyNumber(row.name, GetRpcParamDouble(session, note, &cursor, row.name, 0.0));
      break;
    default: return kRpcInvalidRequest;
  }
  return 0;
}

}  // namespace

int JsonRpcInvokeItem(NuvexDatabase* database, std::uint32_t member_id, std::uint16_t access, const cJSON* params,
                      const cJSON* id, int store_returns) {
  NuvexRTItem* item = database && database->document ? database->document->item : nullptr;
  if (const MethodDescriptor* row = RpcRowWithId(RTItemMethodDescriptors, member_id)) {
    const CallRow* bound = row->reply == V::kNone ? nullptr : RpcRowWithId(kCalls, member_id);
    return bound ? RunMethod(item, *row, bound->call, params, id, store_returns) : kRpcInvalidRequest;
  }
  const PropertyDescriptor* row = RpcRowWithId(RTItemPropertyDescriptors, member_id);
  if (!row || row->value == V::kNone) return kRpcInvalidRequest;
  if (!item || !item->session) return kRpcNoItem;
  if (access == kRpcGet) return GetProperty(item, *row, id, store_returns);
  if (access == kRpcSet && row->access == 0) return SetProperty(item, *row, params);
  return kRpcInvalidRequest;
}
