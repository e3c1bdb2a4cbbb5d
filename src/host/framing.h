// Request framing and method rules the parser alone does not enforce: a Transfer-Encoding whose last
// coding is not "chunked" leaves the body's length unknown (reading on would take the rest of the bytes
// for a next request), a coding other than "chunked" is one this host cannot undo, a header line folded
// onto the next one (obs-fold) is refused, an HTTP/1.1 request must name exactly one Host, and a method
// the host does not know is not served as a GET. Such requests are answered and the connection closes.
#pragma once
#include <optional>
#include <string_view>

#include "host/dispatch.h"

namespace qvhost {

// The methods some resource of the host takes, as an Allow header line says them.
inline constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS";

// The reply (closing the connection) for a request head whose framing or method is unsafe or impossible
// to serve: 400 for unknown body framing, a missing or doubled Host; 501 for a transfer coding other
// than chunked and for an unknown method; 405 with Allow for TRACE and CONNECT. Nothing for a sound
// head. `chunked` is the parser's view: the last transfer coding is "chunked".
std::optional<HostReply> FramingFault(const http::request_header<>& head, bool chunked);

// Whether the raw request head (its bytes up to the empty line) folds a header line onto the next one:
// a line after the request line that starts with a space or a tab.
bool HeadHasObsFold(std::string_view head);

// The 400 reply for a folded header line.
HostReply ObsFoldReply();

}  // namespace qvhost
