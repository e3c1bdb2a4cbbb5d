// Service discovery of the API core: the document in both forms, the configuration reload, and the reply
// in one write (or through "QuorvelResult" when it does not fit the router's reply buffer).
#include "webfilter/kelvoservices.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/rpcreply.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "session/lsxsessi.h"
#include "webfilter/documents.h"
#include "webfilter/filterstate.h"
#include "webfilter/qvconfig.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"
#include "webfilter/router.h"

namespace {

constexpr std::size_t kMaxReplyPath = 255;

const char* Flag(bool on) { return on ? "true" : "false"; }

// A text as a JSON string body.
std::string Json(std::string_view text) {
  std::string out;
  AppendJsonEscaped(out, text);
  return out;
}

std::string Link(const char* name, const char* method, const std::string& path) {
  return std::string("\"") + name + "\": {\"href\": \"" + path + "\\/api\\/kelvo\\/" + name +
         "\", \"templates\": {\"" + method + "\": {}}}";
}

constexpr const char* kFixedGroups =
    "{\"name\": \"Document\", \"prefix\": \"doc\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": "
    "\"doc.connectRTItem\", \"params\": { \"fieldname:\": \"Body\", \"createFlag:\": true }, \"id\": 2} }, "
    "{\"name\": \"Rich Text Item\", \"prefix\": \"rti\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": "
    "\"rti.connectRTItem\", \"params\": { \"fieldname:\": \"Body\", \"createFlag:\": true }, \"id\": 3} }, "
    "{\"name\": \"Rich Text Chunk\", \"prefix\": \"rtc\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": "
    "\"rtc.linkMatching\", \"params\": [ \"\", \"MedXref.nsf\", \"MedLinks\", \"Term\", \"Link\", "
    "\"SingleMatch='Yes' \" ] } }, "
    "{\"name\": \"Document Collection\", \"prefix\": \"coll\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": "
    "\"coll.getFirstDoc\", \"params\": {\"itemList:\": \"Subject,@Now=Time\"}, \"id\": 4}}]} ";

}  // namespace

std::string KelvoDiscoveryDocument(LSXLsiSession* session, std::string_view reply_path,
                                   std::string_view database_path, bool enabled) {
  const std::string path = Json(reply_path);
  std::string doc = "{\"services\": [ ";
  if (database_path.empty()) {
    doc += std::string("{\"name\": \"Quorvel Kelvo core\", \"enabled\": ") + Flag(enabled) + ", \"version\": \"" +
           kProductVersion + "\", \"href\": \"" + path + "\\/api\\/kelvo\" },";
    doc += "{\"name\": \"Quorvel Kelvo databases (only those open to discovery)\", \"databases\": [";
    const char* separator = "";
    for (const quorvel_db* db = session ? session->configured_dbs : nullptr; db; db = db->next) {
      if (!(db->flags & kQvDiscoverable)) continue;
      doc += std::string(separator) + "{\"title\": \"" + Json(db->title) + "\", \"enabledREST\": " +
             Flag(db->flags & kQvRest) + ", \"enabledRPC\": " + Flag(db->flags & kQvRpc) + ", \"href\": \"/" +
             Json(PercentEncoded(db->path)) + "\\/api/kelvo\"}";
      separator = ", ";
    }
    return doc + " ] } ] }";
  }
  const quorvel_db* entry = nullptr;
  const std::string_view path_without_slash = reply_path.empty() ? reply_path : reply_path.substr(1);
  for (const quorvel_db* db = session ? session->configured_dbs : nullptr; db && !entry; db = db->next) {
    if (plat::EqualsNoCase(db->path, database_path) || plat::EqualsNoCase(db->path, path_without_slash)) entry = db;
  }
  if (!entry) {
    return doc + "{\"name\": \"Quorvel Kelvo core\", \"enabled\": false, \"version\": \"" + kProductVersion +
           "\" } ] }";
  }
  doc += std::string("{\"name\": \"Quorvel Kelvo core\", \"enabled\": ") + Flag(enabled) +
         ", \"createDocs\": " + Flag(entry->flags & kQvCreateDocs) + ", \"updateDocs\": " +
         Flag(entry->flags & kQvUpdateDocs) + ", \"deleteDocs\": " + Flag(entry->flags & kQvDeleteDocs) +
         ", \"version\": \"" + kProductVersion + "\" },";
  doc += std::string("{\"name\": \"Quorvel Kelvo REST API\", \"enabled\": ") + Flag(entry->flags & kQvRest) +
         ", \"href\": \"" + path + "\\/api/kelvo\", ";
  doc += "\"links\": { " + Link("documents", "POST", path) + ", ";
  for (const char* name : {"folders", "forms", "pages", "subforms"}) doc += Link(name, "GET", path) + ", ";
  doc += Link("views", "GET", path) + " } },";
  doc += std::string("{\"name\": \"Quorvel Kelvo JSON-RPC API\", \"enabled\": ") + Flag(entry->flags & kQvRpc) +
         ", \"href\": \"" + path + "\\/api\\/kelvo\\/rpc\", \"templates\": {\"POST\": {}}, ";
  doc += "\"rpcGroups\": [ {\"name\": \"Database\", \"prefix\": \"db\", \"href\": \"" + path +
         "\\/api\\/kelvo\\/rpc\", \"example\": {\"jsonrpc\": \"2.0\", \"method\": \"db.getTitle\", \"id\": 1} }, ";
  doc += kFixedGroups;
  return doc + " ] }";
}

unsigned ServeKelvoServices(FilterContext* context, RequestContext* request, RouteState* state) {
  LSXLsiSession* session = request->session;
  if (request->method == kMethodOptions) return SendAllowReply(context, "GET");
  if (request->method != kMethodGet && request->method != kMethodHead) {  // HEAD: GET without the body
    return SendErrorReply(context, 405, "Only GET method allowed for Quorvel Kelvo core", nullptr, "GET");
  }
  // The reply path: the URL before "/api/kelvo", its leading '/' included, with '\' turned into '/'.
  std::string reply_path = state->url.substr(0, std::min(state->replyPathEnd, kMaxReplyPath));
  for (char& c : reply_path) {
    if (c == '\\') c = '/';
  }
  if (!AcceptsJson(session->accept_header)) {
    return SendErrorReply(context, 406,
                          "Services only available as JSON. Invalid format specified in Accept header '%s'",
                          session->accept_header.c_str());
  }
  std::uint32_t error = 0;
  state->replyBuffer = static_cast<char*>(context->allocate(context, kRouteReplyBuffer, &error));
  if (!state->replyBuffer) {
    plat::LogEvent(263, "Ran out of memory in Quorvel Kelvo DSAPI");
    return 0;
  }
  const bool enabled = plat::IniGetNumber("QuorvelKelvoAPI") != 0;

  // Every GET on the core reloads the configuration. The loader replaces the lists only once it has read
  // the new ones, so a configuration database that cannot be opened leaves the last lists served.
  const std::string config = plat::IniGetString("QuorvelConfigurationDB").value_or("");
  if (!config.empty()) {
    const std::string path = config.substr(0, 255);
    const plat::STATUS status = LoadConfigurationDatabase(session, path.c_str());
    if (status != plat::NOERROR) {  // the loader logged what happened
      SetConfigurationReady(false);
      return SendErrorReply(context, ConfigurationFailureStatus(status), ConfigurationFailureText(status), nullptr);
    }
    SetConfigurationReady(true);
  }

  const std::string document = KelvoDiscoveryDocument(session, reply_path, state->segments[0], enabled);
  session->current_db = nullptr;
  std::string head = std::string("HTTP/1.1 200 OK\r\n") + ServerLine() + HttpDateLine();
  head += "Content-Length: " + std::to_string(document.size()) + "\r\nContent-type: application/json; charset=UTF-8\r\n\r\n";
  if (head.size() + document.size() <= kRouteReplyBuffer) {
    std::memcpy(state->replyBuffer, head.data(), head.size());
    std::memcpy(state->replyBuffer + head.size(), document.data(), document.size());
    context->write_raw(context, state->replyBuffer, static_cast<std::uint32_t>(head.size() + document.size()), 0,
                       &error);
    return 1;
  }
  // Too large for the reply buffer: the document goes out through the result buffer in pieces.
  session->CleanUpCachedStuff(kResultBuffer);
  session->CopyToCachedStuff(static_cast<std::uint32_t>(document.size()), kResultBuffer, document.data(), 0);
  session->reply_status = 200;
  SendCachedResult(context, nullptr, kFormatJson, nullptr);
  return 1;
}
