// Request framing rules the parser alone does not enforce: a Transfer-Encoding whose last coding is not
// "chunked" leaves the body's length unknown (reading on would take the rest of the bytes for a next
// request), and an HTTP/1.1 request must name exactly one Host. Such requests are answered 400 and the
// connection closes.
#pragma once
#include <optional>

#include "host/dispatch.h"

namespace qvhost {

// The 400 reply (closing the connection) for a request head whose framing is unsafe to serve; nothing
// for a sound one. `chunked` is the parser's view: the last transfer coding is "chunked".
std::optional<HostReply> FramingFault(const http::request_header<>& head, bool chunked);

}  // namespace qvhost
