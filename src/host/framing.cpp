// Request framing checks: Transfer-Encoding, obs-fold, Host and the method.
#include "host/framing.h"

#include "platform/core/text.h"

namespace qvhost {

namespace {

// Whether every coding of a Transfer-Encoding value is "chunked" (the parser has already seen that the
// last one is).
bool OnlyChunked(std::string_view value) {
  // An example: "gzip, chunked" fails at its first coding, while "chunked" passes. On the last
  // coding find gives npos, so substr takes the rest and the loop ends below.
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    const std::string_view coding = plat::TrimView(value.substr(0, comma));
    // Empty list members, as in "chunked, ,chunked", are skipped, and the names compare without
    // regard to case.
    if (!coding.empty() && !plat::EqualsNoCase(coding, "chunked")) return false;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return true;
}

}  // namespace

std::optional<HostReply> FramingFault(const http::request_header<>& head, bool chunked) {
  const auto codings = head.equal_range(http::field::transfer_encoding);
  if (codings.first != codings.second) {
    // The last coding is judged before the names: "gzip" alone gets 400 because the body's end is
    // unknown, while "gzip, chunked" has a known end and gets 501 below.
    if (!chunked) return HostPage(400, "The request's Transfer-Encoding does not end with chunked.", true);
    // The header may be repeated, so each of its lines is checked.
    for (auto it = codings.first; it != codings.second; ++it)
      if (!OnlyChunked(it->value()))
        return HostPage(501, "The request's Transfer-Encoding names a coding this server does not implement.", true);
  }
  const auto hosts = head.count(http::field::host);
  // version() is 11 for HTTP/1.1. An HTTP/1.0 request may leave Host out, but two Host lines are
  // refused in any version.
  if (hosts > 1 || (hosts == 0 && head.version() >= 11))
    return HostPage(400, "The request must name exactly one Host.", true);
  switch (head.method()) {
    case http::verb::get:
    case http::verb::head:
    case http::verb::post:
    case http::verb::put:
    case http::verb::patch:
    case http::verb::delete_:
    case http::verb::options: return std::nullopt;
    case http::verb::trace:
    case http::verb::connect:
      return HostPage(405, "The request's method is not allowed here.", true,
                      "Allow: " + std::string(kAllowedMethods) + "\r\n");
    // Methods the parser does not recognise land here, and so do those it knows but the cases
    // above leave out.
    default: return HostPage(501, "The request's method is not implemented by this server.", true);
  }
}

bool HeadHasObsFold(std::string_view head) {
  // Looking only behind a newline leaves the request line itself untested. The bound on at + 1
  // keeps a head that ends in a newline from being read past its end.
  for (std::size_t at = head.find('\n'); at != std::string_view::npos && at + 1 < head.size();
       at = head.find('\n', at + 1)) {
    const char next = head[at + 1];
    if (next == ' ' || next == '\t') return true;
  }
  return false;
}

HostReply ObsFoldReply() { return HostPage(400, "The request folds a header line (obs-fold).", true); }

}  // namespace qvhost
