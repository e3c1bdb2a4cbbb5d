// The REST router: the entry steps of every API request, the database check against the configuration,
// the dispatch on the resource collection, and the JSON-RPC post on a database, a document or a rich-text
// item.
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>

#include "api/jsonrpc.h"
#include "api/nuvexdb.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "webfilter/documents.h"
#include "webfilter/kelvoservices.h"
#include "webfilter/qvconfig.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"
#include "webfilter/route_entry.h"
#include "webfilter/router.h"
#include "webfilter/viewlists.h"

namespace {

bool Debugging() { return QuorvelDebugLevel() > 0; }

// Empties what one request leaves in the session's named buffers. The session serves every request of
// the process: replies a request made and did not send (those of an "@script" in a posted document,
// whose answer is the document's 201 or 200) must not reach the next requester's page.
void ReleaseRequestBuffers(LSXLsiSession* session) {
  session->CleanUpCachedStuff(kActOnTextName);
  session->CleanUpCachedStuff(kJsonResultName);
  session->CleanUpCachedStuff(kQuorvelResultName);
}

// The 500 of a JSON-RPC post that failed: nothing of its partial result goes out. A post on a rich-text
// item keeps the link-matching cache.
// A failed post: nothing of its replies goes out. A refusal for lack of rights (a save the requester may
// not make) answers as the other refusals do, 401 for Anonymous and 403 otherwise; anything else 500.
unsigned RpcFailure(FilterContext* context, LSXLsiSession* session, const std::string& argument,
                    bool release_link_cache, std::uint32_t status = 0) {
  session->CleanUpCachedStuff(kActOnTextName);
  session->CleanUpCachedStuff(kJsonResultName);
  session->CleanUpCachedStuff(kQuorvelResultName);
  if (release_link_cache) session->CleanupCachedLinkMatching();
  const unsigned http = IsRightsRefusal(status) ? RightsRefusalStatus(context, 403) : 500;
  return SendErrorReply(context, http, "JSON-RPC error in '%s'", argument.c_str());
}

}  // namespace

// The JSON-RPC post on a database, a document or a rich-text item.
unsigned RouteKelvoRpc(FilterContext* context, RequestContext* request, RouteState* state, const char* body,
                       std::size_t body_length, RpcScope scope) {
  LSXLsiSession* session = request->session;
  const std::string path(state->segments[0]);
  const bool on_database = scope == RpcScope::Database;
  ReadRpcModifiers(state);
  // JSON-RPC is posted: any other method is refused as such, before the body's type is looked at.
  if (request->method == kMethodOptions) return SendAllowReply(context, "POST");
  if (request->method != kMethodPost) {
    return SendErrorReply(context, 405, "Only POST allowed for JSON-RPC", nullptr, "POST");
  }
  if (!RpcContentTypeAccepted(request->contentType)) {
    return SendErrorReply(context, 415, "Content type invalid", request->contentType);
  }
  if (!AcceptsJson(session->accept_header)) {
    return SendErrorReply(context, 406,
                          "Remote procedure calls must accept JSON rsponse. Invalid format specified in Accept header '%s'",
                          session->accept_header.c_str());
  }
  state->database.reset(new (std::nothrow) NuvexDatabase(session, nullptr, path.c_str()));
  if (!state->database) {
    return SendErrorReply(context, 404, on_database ? "Unable to open db: %s" : "Unable to open database: %s",
                          path.c_str());
  }
  if (!session->current_db || !(session->current_db->flags & kQvRpc)) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: DB '%s' not enabled for Remote Procedure Calls", path.c_str());
    return SendErrorReply(context, 403, "Database '%s' not enabled for Remote Procedure Calls", path.c_str());
  }
  if (state->database->last_status != 0) {
    state->database.reset();
    if (!on_database && Debugging()) {
      plat::LogEvent(0, "Did not handle '%s' due to dbstr '%s'", request->url, path.c_str());
    }
    return SendErrorReply(context, 404, "Unable to open database: %s", path.c_str());
  }
  // A post may change stored notes (its methods, the save when it ends): one writer of the database at
  // a time.
  plat::nsf::DbWriterLock writer;
  if (unsigned answer = 0; !HoldDatabaseWriter(context, state, &writer, &answer)) return answer;
  if (!on_database) {
    if (const unsigned answered = OpenRpcDocument(context, request, state, scope == RpcScope::Item)) return answered;
  }
  // Failures of a post on a document or an item name the document.
  const std::string failure_argument = on_database ? path : std::string(state->unidText);
  const bool release_link_cache = scope != RpcScope::Item;
  const std::uint16_t kind = scope == RpcScope::Document ? kRpcDocument : kRpcDatabase;
  std::uint16_t saved = 0;
  try {
    saved = JsonRpcProcessRequest(session, state->database.get(), kind,
                                  std::string_view(body ? body : "", body ? body_length : 0), nullptr, nullptr,
                                  state->saveFlag, 1, state->storeReturns);
  } catch (...) {
    state->database.reset();
    return RpcFailure(context, session, failure_argument, release_link_cache);
  }
  // A save that failed is no success, nor is a document or item that reports a failure: nothing of the
  // replies goes out.
  // On the database only a refusal of rights (documents Anonymous may not add or update) replaces the
  // replies; other failures are in them.
  const std::uint32_t target_failure =
      on_database ? (IsRightsRefusal(state->database->last_status) ? state->database->last_status : 0)
                  : RpcDocumentFailure(*state, scope == RpcScope::Item);
  state->database.reset();
  if (saved != 0 || target_failure != 0) {
    if (!on_database && Debugging()) {
      plat::LogEvent(0, scope == RpcScope::Item ? "Did not handle '%s' due to failed rich text connect"
                                                : "Did not handle '%s' due to failure in document update",
                     request->url);
    }
    return RpcFailure(context, session, failure_argument, release_link_cache, saved ? saved : target_failure);
  }
  state->formatFlag = kFormatJson;
  std::strcpy(state->replyFileName, "result.json");
  SendCachedResult(context, nullptr, kFormatJson, "result.json");
  return 1;
}

namespace {

unsigned RouteCollection(FilterContext* context, RequestContext* request, RouteState* state, const char* body,
                         std::size_t body_length) {
  LSXLsiSession* session = request->session;
  const std::string path(state->segments[0]);
  session->current_db = session->ValidQuorvelDB(path.c_str());
  if (!session->current_db || !(session->current_db->flags & (kQvRest | kQvRpc))) {
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: DB '%s' not enabled for REST or RPC calls", path.c_str());
    return SendErrorReply(context, 403, "Database '%s' not enabled for REST or RPC calls", path.c_str());
  }
  state->systemFields = (session->current_db->flags & kQvSystemFields) != 0;
  const std::string collection(state->segments[1]);
  const std::uint32_t method = request->method;
  // HEAD asks what GET answers, without the body (the host leaves it out).
  const bool get = method == kMethodGet || method == kMethodHead;
  const auto is = [&collection](const char* name) { return plat::EqualsNoCase(collection, name); };
  if (is("folders")) {
    if (get || method == kMethodPost) {
      state->resourceKind = ResourceKind::Folders;
      if (!get) return RouteDocuments(context, request, state, body, body_length);
      state->renderTarget = RenderTarget::FolderList;
      return RouteDesignCollection(context, request, state);
    }
    return SendErrorReply(context, 405, "Only GET and POST methods allowed for folders", nullptr, "GET, POST");
  }
  struct ListCollection {
    const char* name;
    ResourceKind kind;
    RenderTarget target;
    const char* refusal;
  };
  static constexpr ListCollection kLists[] = {
      {"views", ResourceKind::Views, RenderTarget::ViewList, "Only GET method allowed for views"},
      {"pages", ResourceKind::Pages, RenderTarget::PageList, "Only GET method allowed for pages"},
      {"forms", ResourceKind::Forms, RenderTarget::FormList, "Only GET method allowed for forms"},
      {"subforms", ResourceKind::Subforms, RenderTarget::SubformList, "Only GET method allowed for subforms"},
  };
  for (const ListCollection& list : kLists) {
    if (!is(list.name)) continue;
    if (!get) return SendErrorReply(context, 405, list.refusal, nullptr, "GET");
    state->resourceKind = list.kind;
    state->renderTarget = list.target;
    return RouteDesignCollection(context, request, state);
  }
  if (is("rpc")) {
    if (!state->segments[2].empty()) {
      return SendErrorReply(context, 405, "Unrecognized modifier for JSON-RPC", nullptr, "POST");
    }
    return RouteKelvoRpc(context, request, state, body, body_length);
  }
  if (is("documents")) return RouteDocuments(context, request, state, body, body_length);
  if (Debugging()) {
    plat::LogEvent(0, "Quorvel Kelvo: Invalid resource collection '%s' in '%s'", collection.c_str(), request->url);
  }
  if (collection.empty()) return SendErrorReply(context, 400, "Missing resource collection", nullptr);
  return SendErrorReply(context, 400, "Invalid resource collection '%s'", collection.c_str());
}

}  // namespace

unsigned RouteKelvoRequest(FilterContext* context, FilterAuthorizeData* data) {
  RequestContext* request = RequestOf(context);
  if (!data || !request || !FindNoCase(request->url, kKelvoSegment) || plat::IniGetNumber("QuorvelKelvoAPI") != 1 ||
      !request->session) {
    return 0;
  }
  LSXLsiSession* session = request->session;
  const WebRunScope web_run(session);
  session->reply_status = 0;
  ReleaseRequestBuffers(session);  // a request starts with empty buffers, whatever came before
  FilterRequest whole{};
  std::uint32_t error = 0;
  if (!context->read_request || !context->read_request(context, &whole, &error) || !whole.url) return 0;

  RouteState state;
  bool nothing_after = false;
  if (!SplitKelvoUrl(request->url, &state, &nothing_after)) {
    plat::LogEvent(0, "Quorvel Kelvo: /api/kelvo NOT found in %s", state.url.c_str());
    return 0;
  }
  const unsigned result = nothing_after ? ServeKelvoServices(context, request, &state)
                                        : RouteCollection(context, request, &state, whole.body, whole.body_length);
  session->current_db = nullptr;
  ReleaseRequestBuffers(session);
  return result;
}
