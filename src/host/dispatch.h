// One request through the filter: the per-request services a filter calls back, the four events in
// order with the host's login between the authentication and the authorisation event, the fallback
// replies, and the framing of what the filter wrote. Runs on a worker thread; knows nothing of sockets.
#pragma once
#include <boost/beast/http.hpp>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "host/authenticator.h"
#include "host/filter_api.h"

namespace qvhost {

namespace http = boost::beast::http;
using HttpRequest = http::request<http::string_body>;

class LoginGate;

struct HostReply {
  std::string bytes;   // sent in one write
  bool close = false;  // close the connection after sending
  std::string user;    // the authenticated user's canonical name (empty: anonymous), for the access log
  std::chrono::milliseconds delay{0};  // held back this long before it is sent (a failed login)
};

struct DispatchSettings {
  FilterTable filter;
  Authenticator* authenticator = nullptr;  // null: every request is anonymous
  std::string data_directory;
  LoginGate* login_gate = nullptr;  // null: passwords are checked on the calling thread
  // Whether a large body to this target, from this user (canonical name or "Anonymous"), is read at all:
  // 0 when it is, else the status that refuses it. Null: every body is read.
  std::function<unsigned(std::string_view target, std::string_view user)> body_check;
};

// A request's Basic login as checked before it reached a worker (off the request threads): the
// outcome, the canonical name when it held, and whether the login cache knew it.
struct CheckedLogin {
  LoginOutcome outcome = LoginOutcome::Refused;
  std::string canonical;
  bool cached = false;
};

// The method code of a request.
std::uint32_t MethodCode(const HttpRequest& request);

// Runs the filter's events for one whole request and gives the reply to send. `client` is the peer's
// address (failed logins are counted and slowed by it).
// `checked`, when given, is the outcome of the request's Basic login, which is then not checked again.
HostReply DispatchRequest(const DispatchSettings& settings, const HttpRequest& request, std::string_view client = {},
                          const CheckedLogin* checked = nullptr);

// Checks a request whose large body has not been read yet: its login and whether its target takes a
// body. Nothing when the body may be read; else the reply that refuses it (the connection then closes).
std::optional<HostReply> CheckBeforeBody(const DispatchSettings& settings, const HttpRequest& head,
                                         std::string_view client = {}, const CheckedLogin* checked = nullptr);

// The reply of the host when the password checks are queued full: 503 with Retry-After, closing the
// connection.
HostReply LoginsBusyReply(const HttpRequest& request);

// A reply page of the host itself (status line, Date, Content-Type, Content-Length, optional extra header
// lines each ending "\r\n", "Connection: close" when closing, a small HTML page).
HostReply HostPage(unsigned status, std::string_view text, bool close, std::string_view extra_headers = {});

// Frames raw reply bytes: gives whether the connection must close after them (no Content-Length outside
// 204 and 304, a body that does not match it, "Connection: close", a request that does not keep the
// connection alive, a reply without a whole head) and, for HEAD, drops everything after the head.
bool FrameReply(std::string* bytes, bool head_request, bool keep_alive);

}  // namespace qvhost
