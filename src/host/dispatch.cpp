// The request dispatcher: filter services, event order, login, fallbacks and reply framing.
#include "host/dispatch.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "host/access_log.h"
#include "host/basic_auth.h"
#include "host/element_server.h"
#include "host/login_gate.h"
#include "platform/core/text.h"
#include "platform/nsf/acl.h"

namespace qvhost {

namespace {

// Counted over one request as the sum of the sizes asked for; a further Allocate fails once it
// would pass 64 MiB, and nothing is given back before the request ends.
constexpr std::size_t kMaxRequestMemory = 64u << 20;  // per-request allocations a filter may hold
constexpr std::size_t kMappedPathSize = 4096;
constexpr std::string_view kChallenge = "WWW-Authenticate: Basic realm=\"Quorvel\"\r\n";
constexpr std::string_view kRetryLogin = "Retry-After: 2\r\n";

// What the service callbacks share for one request. It lives on the stack of RunEvents and the
// filter reaches it through context.host, so every pointer handed out from it (target, user name,
// allocated blocks) dies when RunEvents returns. It refers to the request without copying it, so
// the request must outlive it.
struct RequestState {
  RequestState(const HttpRequest& r, std::string u) : request(r), url(std::move(u)) {}
  const HttpRequest& request;
  std::string url;  // NUL-terminated copy of the target
  std::string user = plat::nsf::kAnonymous;
  std::vector<std::unique_ptr<char[]>> allocations;
  std::size_t allocated = 0;
  std::string reply;
};

// Each service starts here; a null context or host gives null, which the service reports as an
// invalid argument instead of dereferencing it.
RequestState* StateOf(FilterContext* context) {
  return context ? static_cast<RequestState*>(context->host) : nullptr;
}

void SetError(std::uint32_t* error, std::uint32_t code) {
  if (error) *error = code;
}

// Joins all fields of the name, in request order, with ", ". The result is the full length without
// the terminator even when the buffer is too small, so a caller can ask with size 0 first. Fields
// "a" and "b" read into 3 bytes give the text "a,", the result 4 and kFilterErrBufferTooSmall. An
// absent header gives 0 with no error.
int ReadHeader(FilterContext* context, const char* name, char* buffer, std::uint32_t size, std::uint32_t* error) {
  SetError(error, 0);
  RequestState* state = StateOf(context);
  if (!state || !name || (!buffer && size)) {
    SetError(error, kFilterErrInvalidArgument);
    return 0;
  }
  std::string value;
  bool found = false;
  for (const auto& field : state->request.base()) {
    if (!plat::EqualsNoCase(field.name_string(), name)) continue;
    if (found) value += ", ";
    value += field.value();
    found = true;
  }
  // Terminated before the early return, so an absent header leaves an empty string and not the
  // buffer's old content.
  if (size) buffer[0] = '\0';
  if (!found) return 0;
  if (size) {
    const std::size_t copied = std::min<std::size_t>(value.size(), size - 1);
    std::memcpy(buffer, value.data(), copied);
    buffer[copied] = '\0';
  }
  // The terminator needs a byte of its own: a value of 4 characters fits from size 5 on.
  if (value.size() + 1 > size) SetError(error, kFilterErrBufferTooSmall);
  return static_cast<int>(std::min<std::size_t>(value.size(), INT_MAX));
}

// Hands out pointers into the request state and the request, not copies. An empty body is a null
// pointer with length 0; another body may hold NUL bytes, so its length is what counts.
int ReadRequest(FilterContext* context, FilterRequest* out, std::uint32_t* error) {
  SetError(error, 0);
  RequestState* state = StateOf(context);
  if (!state || !out) {
    SetError(error, kFilterErrInvalidArgument);
    return 0;
  }
  out->method = MethodCode(state->request);
  out->url = state->url.c_str();
  const std::string& body = state->request.body();
  out->body = body.empty() ? nullptr : body.data();
  out->body_length = body.size();
  return 1;
}

// The block belongs to the request state and is freed with it; the filter neither frees it nor may
// keep it past the request.
void* Allocate(FilterContext* context, std::uint32_t size, std::uint32_t* error) {
  SetError(error, 0);
  RequestState* state = StateOf(context);
  if (!state) {
    SetError(error, kFilterErrInvalidArgument);
    return nullptr;
  }
  // Subtracting cannot wrap, because allocated never gets above the limit. With 60 MiB held, a
  // request for 4 MiB passes and one byte more is refused.
  if (size > kMaxRequestMemory - state->allocated) {
    SetError(error, kFilterErrMemory);
    return nullptr;
  }
  auto block = std::make_unique<char[]>(size ? size : 1);  // zero-filled
  state->allocated += size;
  state->allocations.push_back(std::move(block));
  return state->allocations.back().get();
}

// Only collects: several writes append to one reply, and it is sent only if an event then returns
// kFilterAnswered. The filter writes the whole HTTP message, status line and headers included,
// since FrameReply looks for the head in these bytes. Bytes written by a filter that never answers
// are dropped in favour of the host's own reply.
int WriteRaw(FilterContext* context, const char* bytes, std::uint32_t length, std::uint32_t, std::uint32_t* error) {
  SetError(error, 0);
  RequestState* state = StateOf(context);
  if (!state || (!bytes && length)) {
    SetError(error, kFilterErrInvalidArgument);
    return 0;
  }
  state->reply.append(bytes ? bytes : "", length);
  return 1;
}

// Serves one question, the user's canonical name, and only when the caller set that bit in fields.
// Until the login has been checked the name is "Anonymous". RunEvents assigns state->user after
// the authentication event, so a pointer fetched in an earlier event must not be used in a later
// one.
int ServerSupport(FilterContext* context, std::uint32_t request, void* data1, void*, std::uint32_t,
                  std::uint32_t* error) {
  SetError(error, 0);
  RequestState* state = StateOf(context);
  if (!state || request != kSupportUserInfo || !data1) {
    SetError(error, kFilterErrInvalidArgument);
    return 0;
  }
  auto* info = static_cast<FilterUserInfo*>(data1);
  if ((info->fields & kUserInfoCanonicalName) == 0) {
    SetError(error, kFilterErrInvalidArgument);
    return 0;
  }
  info->canonical_name = state->user.c_str();
  return 1;
}

std::string HttpDate() {
  char text[64];
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  // gmtime_r fills a local structure; gmtime would share one buffer between the worker threads.
  gmtime_r(&now, &tm);
  std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return text;
}

// A status not listed reads "Error", 200 included, so HostPage suits refusals and failures only.
const char* Reason(unsigned status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Content Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

// Takes the collected bytes out of the state, so it is called once, as the last step of a request
// that the filter answered.
HostReply Answered(RequestState& state, const HttpRequest& request) {
  HostReply reply;
  reply.bytes = std::move(state.reply);
  if (reply.bytes.empty()) {
    reply.close = true;  // the filter answered without writing: nothing can frame a reply
    return reply;
  }
  reply.close = FrameReply(&reply.bytes, request.method() == http::verb::head, request.keep_alive());
  return reply;
}

// For HEAD the page is built whole and then cut after its head, so Content-Length still names the
// size a GET would get. The result of FrameReply is not needed: HostPage has already set close
// from the request.
HostReply Page(const HttpRequest& request, unsigned status, std::string_view text, std::string_view extra = {}) {
  HostReply reply = HostPage(status, text, !request.keep_alive(), extra);
  if (request.method() == http::verb::head) FrameReply(&reply.bytes, true, true);
  return reply;
}

// The URL's path (before any query) appended to the data directory, cut to fit the buffer.
void MappedPath(const std::string& data_directory, std::string_view url, char* out, std::size_t size) {
  // With the data directory "/data", both "/db.nsf?Open" and "db.nsf" become "/data/db.nsf".
  std::string path = data_directory;
  std::string_view url_path = url.substr(0, url.find('?'));
  if (!url_path.empty() && url_path.front() != '/') path += '/';
  path += url_path;
  // One byte is kept for the terminator, so size must be at least 1 or the subtraction wraps.
  const std::size_t n = std::min(path.size(), size - 1);
  std::memcpy(out, path.data(), n);
  out[n] = '\0';
}

// Checks a login that is not cached: nothing when it holds (its canonical name in *canonical); a 503
// when the password checks are queued full; a 401, held back after repeated failures, when it fails.
// A login checked before (`checked`) is taken as it is; its failure's delay was charged when the
// request arrived.
std::optional<HostReply> CheckLogin(const DispatchSettings& settings, const HttpRequest& request,
                                    const BasicCredentials& credentials, std::string_view client,
                                    std::string* canonical, const CheckedLogin* checked) {
  std::optional<LoginOutcome> outcome;
  if (checked) {
    outcome = checked->outcome;
    if (outcome == LoginOutcome::Accepted) *canonical = checked->canonical;
  } else if (settings.authenticator && settings.login_gate) {
    outcome = settings.login_gate->Verify(*settings.authenticator, credentials.login, credentials.password, canonical);
    // An empty outcome means the password was not checked at all, so this is not reported to the
    // gate as a failure.
    if (!outcome) return LoginsBusyReply(request);
  } else if (settings.authenticator) {
    outcome = settings.authenticator->Verify(credentials.login, credentials.password, canonical);
  }
  if (outcome == LoginOutcome::Accepted) {
    if (settings.login_gate) settings.login_gate->Succeeded(client);
    return std::nullopt;
  }
  // LoginOutcome does not say why a login was refused, so an unknown name and a wrong password get
  // the same page.
  HostReply reply = Page(request, 401, "Unauthorized", kChallenge);
  if (settings.login_gate) {
    // The failure is reported to the gate for a login checked earlier too; only the returned delay
    // is left off the reply.
    const auto delay = settings.login_gate->Failed(client, credentials.login);
    if (!checked) reply.delay = delay;
  } else
    std::fprintf(stderr, "quorvel-httpd: login failed for '%s'\n", LoginGate::LogName(credentials.login).c_str());
  return reply;
}

}  // namespace

HostReply LoginsBusyReply(const HttpRequest& request) {
  // Closes the connection: the request's body may not have been read.
  HostReply reply = HostPage(503, "Too many logins are being checked; try again shortly.", true, kRetryLogin);
  if (request.method() == http::verb::head) FrameReply(&reply.bytes, true, true);
  return reply;
}

// Works out the user as RunEvents does, but raises no filter event. Without an Authorization
// header, or with one that is not Basic, the user stays "Anonymous" and body_check decides. With
// DirectoryAuthenticator a login accepted here is normally remembered, so that the later
// DispatchRequest finds it in the cache and does not verify the password twice.
std::optional<HostReply> CheckBeforeBody(const DispatchSettings& settings, const HttpRequest& head,
                                         std::string_view client, const CheckedLogin* checked) {
  std::string user = plat::nsf::kAnonymous;
  const auto authorization = head.base().find(http::field::authorization);
  if (authorization != head.base().end() && ClassifyAuthorization(authorization->value()) == AuthHeaderKind::Basic) {
    const auto credentials = DecodeBasic(authorization->value());
    if (!credentials) return Page(head, 401, "Unauthorized", kChallenge);
    std::string canonical;
    // With an earlier outcome at hand the cache is not asked; CheckLogin takes the outcome over.
    const bool cached = !checked && settings.authenticator &&
                        settings.authenticator->CacheLookup(credentials->login, credentials->password, &canonical);
    if (!cached)
      if (auto refused = CheckLogin(settings, head, *credentials, client, &canonical, checked)) return refused;
    if (settings.authenticator) user = canonical;
  }
  // 401 and 403 are passed on as they are; any other status that is not 0 is answered as 404, so a
  // 405 from body_check would reach the client as 404.
  const unsigned status = settings.body_check ? settings.body_check(head.target(), user) : 0;
  if (status == 0) return std::nullopt;
  if (status == 401) return Page(head, 401, "Unauthorized", kChallenge);
  if (status == 403) return Page(head, 403, "Forbidden");
  return Page(head, 404, "Not Found");
}

std::uint32_t MethodCode(const HttpRequest& request) {
  switch (request.method()) {
    case http::verb::head: return kMethodHead;
    case http::verb::get: return kMethodGet;
    case http::verb::post: return kMethodPost;
    case http::verb::put: return kMethodPut;
    case http::verb::delete_: return kMethodDelete;
    case http::verb::trace: return kMethodTrace;
    case http::verb::connect: return kMethodConnect;
    case http::verb::options: return kMethodOptions;
    case http::verb::patch: return kMethodPatch;
    default: return kMethodUnknown;
  }
}

// The page is finished before the headers, because Content-Length is its size in bytes. The text
// goes into the HTML unescaped, so callers must pass fixed text, never anything taken from a
// request.
HostReply HostPage(unsigned status, std::string_view text, bool close, std::string_view extra_headers) {
  std::string page = "<!DOCTYPE html>\r\n<html><head><title>";
  page += std::to_string(status);
  page += ' ';
  page += Reason(status);
  page += "</title></head><body><p>";
  page += text;  // the host's own fixed texts; nothing of the request is echoed
  page += "</p></body></html>\r\n";
  HostReply reply;
  reply.close = close;
  reply.bytes = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\nDate: " + HttpDate() +
                "\r\nContent-Type: text/html; charset=UTF-8\r\nContent-Length: " + std::to_string(page.size()) +
                "\r\n";
  reply.bytes += extra_headers;
  if (close) reply.bytes += "Connection: close\r\n";
  reply.bytes += "\r\n";
  reply.bytes += page;
  return reply;
}

// Reads the status, Content-Length and Connection from the head to decide whether the client can
// tell where this reply ends. Whenever it cannot, closing the connection marks the end instead. No
// header is added or changed; the only edit is cutting the body for HEAD.
bool FrameReply(std::string* bytes, bool head_request, bool keep_alive) {
  const std::size_t head_end = bytes->find("\r\n\r\n");
  if (head_end == std::string::npos) return true;
  const std::size_t body_at = head_end + 4;
  std::string_view head(bytes->data(), head_end);
  bool close = !keep_alive;
  unsigned status = 0;
  // Reads up to three digits after the first space: "HTTP/1.1 204 No Content" gives 204. A first
  // line of another shape leaves 0, which is treated as a status with a body.
  if (head.size() > 12 && head.substr(0, 5) == "HTTP/") {
    const std::size_t sp = head.find(' ');
    if (sp != std::string_view::npos)
      for (std::size_t i = sp + 1; i < head.size() && i < sp + 4 && head[i] >= '0' && head[i] <= '9'; ++i)
        status = status * 10 + static_cast<unsigned>(head[i] - '0');
  }
  bool has_length = false, bad_length = false;
  std::uint64_t length = 0;
  // The first line break ends the status line, so the loop starts with the first header. The head
  // was cut before its blank line, so the last header has no break after it and runs to the end.
  std::size_t at = head.find("\r\n");
  while (at != std::string_view::npos) {
    const std::size_t start = at + 2;
    const std::size_t next = head.find("\r\n", start);
    std::string_view line = head.substr(start, next == std::string_view::npos ? head.npos : next - start);
    // Moved on before the line is examined, so that a line without a colon, which is skipped by
    // continue, does not loop forever.
    at = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = plat::TrimView(line.substr(0, colon));
    std::string_view value = plat::TrimView(line.substr(colon + 1));
    if (plat::EqualsNoCase(name, "Content-Length")) {
      std::uint64_t v = 0;
      // Eighteen digits stay below 10^18 and fit 64 bits. A longer value may wrap in v, but ok is
      // already false then and the length counts as bad.
      bool ok = !value.empty() && value.size() <= 18;
      for (char c : value) ok = ok && c >= '0' && c <= '9', v = v * 10 + static_cast<unsigned>(c - '0');
      // Repeated headers with the same number are accepted; 10 followed by 12 is bad, and stays
      // bad whatever comes after.
      if (!ok || (has_length && v != length)) bad_length = true;
      has_length = true;
      length = v;
    } else if (plat::EqualsNoCase(name, "Connection")) {
      if (plat::ToLowerAscii(value).find("close") != std::string::npos) close = true;
    }
  }
  // Replies with 1xx, 204 and 304 end at the blank line by the HTTP standard, so they may keep the
  // connection without a Content-Length.
  const bool bodiless = status == 204 || status == 304 || (status >= 100 && status < 200);
  if (!bodiless && (!has_length || bad_length)) close = true;
  // For HEAD the length is not compared with the bytes: it describes the body a GET would get, and
  // that is cut off here.
  if (head_request) {
    bytes->resize(body_at);
  } else if (has_length && !bad_length && bytes->size() - body_at != length) {
    close = true;  // what follows would not frame the next reply
  }
  return close;
}

namespace {

// Raises raw request, URL mapping, authentication and authorisation in this order, and the first
// event answered ends the request with what the filter wrote. The cache lookup comes before the
// authentication event and the password check after it, so a filter that answers there spares the
// check. *user is set only once a login holds; it stays empty for an anonymous request and for
// each earlier return.
HostReply RunEvents(const DispatchSettings& settings, const HttpRequest& request, std::string_view client,
                    const CheckedLogin* checked, std::string* user) {
  RequestState state(request, std::string(request.target()));
  FilterContext context{};
  context.host = &state;
  context.read_request = ReadRequest;
  context.allocate = Allocate;
  context.write_raw = WriteRaw;
  context.server_support = ServerSupport;
  const FilterProcFn proc = settings.filter.proc;
  // Without a filter procedure each event counts as not handled, so the host does the login itself
  // and goes on to ServeRenderedElement.
  auto raise = [&](std::uint32_t event, void* data) { return proc ? proc(&context, event, data) : kFilterNotHandled; };

  FilterRawRequestData raw{MethodCode(request), ReadHeader};
  if (raise(kFilterRawRequest, &raw) == kFilterAnswered) return Answered(state, request);

  const std::string& url = state.url;
  char path[kMappedPathSize];
  MappedPath(settings.data_directory, url, path, sizeof path);
  // The filter gets the writable buffer and its size; the host does not read the path again after
  // this event.
  FilterMapUrlData map{url.c_str(), path, static_cast<std::uint32_t>(sizeof path)};
  if (raise(kFilterMapUrl, &map) == kFilterAnswered) return Answered(state, request);

  // The credentials: a cache hit is known before the authentication event, the full check after it.
  // The login cache and the names list look at the directory once for both.
  const RequestLookups lookups(settings.authenticator);
  std::optional<BasicCredentials> credentials;
  bool bad_credentials = false, cached = false;
  std::string canonical;
  const auto authorization = request.base().find(http::field::authorization);
  if (authorization != request.base().end()) {
    const std::string_view value = authorization->value();
    if (ClassifyAuthorization(value) == AuthHeaderKind::Basic) {
      credentials = DecodeBasic(value);
      // Only noted here: the 401 for undecodable credentials waits until the filter has had its
      // authentication event.
      bad_credentials = !credentials;
    }
  }
  // An earlier check that found the login in the cache counts as a hit. One that did not leaves
  // cached at 0 for the filter, and CheckLogin below takes over its outcome without verifying
  // again. Only a request not checked before asks the cache here.
  if (credentials && checked && checked->cached) {
    cached = true;
    canonical = checked->canonical;
  } else if (credentials && settings.authenticator && !checked) {
    cached = settings.authenticator->CacheLookup(credentials->login, credentials->password, &canonical);
  }

  FilterAuthenticateData authenticate{ReadHeader, 0, cached ? 1u : 0u, 0};
  if (raise(kFilterAuthenticate, &authenticate) == kFilterAnswered) return Answered(state, request);

  if (credentials && !cached) {
    if (auto refused = CheckLogin(settings, request, *credentials, client, &canonical, checked))
      return std::move(*refused);
  }
  if (bad_credentials) return Page(request, 401, "Unauthorized", kChallenge);
  if (credentials) {
    // From here on ServerSupport, the names list and the element server see the logged-in user.
    state.user = canonical;
    *user = canonical;
  }

  std::vector<std::string> names;
  if (settings.authenticator && !settings.authenticator->NamesList(state.user, &names))
    return Page(request, 500, "The user's names list cannot be built.");
  if (!settings.authenticator) names = {state.user};
  // Must exist before the authorisation event and stays alive to the end of the function, so it
  // also spans ServeRenderedElement. The names are moved in and the vector is not used afterwards.
  plat::nsf::NamesListScope scope(state.user, std::move(names));

  // Authorised starts at 1: access is refused only when the filter clears it and returns
  // kFilterNotHandled. With any other result the flag is not looked at.
  FilterAuthorizeData authorize{url.c_str(), 1};
  const unsigned result = raise(kFilterAuthorize, &authorize);
  if (result == kFilterAnswered) return Answered(state, request);
  if (result == kFilterNotHandled && authorize.authorised == 0) {
    // An anonymous user is asked to log in; one who is logged in already gets 403, since the login
    // was accepted and only the access is refused.
    if (plat::EqualsNoCase(state.user, plat::nsf::kAnonymous)) return Page(request, 401, "Unauthorized", kChallenge);
    return Page(request, 403, "Forbidden");
  }
  // What the filter left is what rendered pages refer to, or nothing.
  if (std::optional<HostReply> element = ServeRenderedElement(request, state.user, settings.data_directory))
    return std::move(*element);
  // Also the end for a POST that no event answered, as ServeRenderedElement takes only GET and
  // HEAD.
  return Page(request, 404, "Not Found");
}

}  // namespace

// RunEvents returns from many places, so the user's name is put into the reply here, once for all
// of them.
HostReply DispatchRequest(const DispatchSettings& settings, const HttpRequest& request, std::string_view client,
                          const CheckedLogin* checked) {
  std::string user;
  HostReply reply = RunEvents(settings, request, client, checked, &user);
  reply.user = std::move(user);
  return reply;
}

}  // namespace qvhost
