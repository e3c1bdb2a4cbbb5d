// Request framing checks: Transfer-Encoding and Host.
#include "host/framing.h"

namespace qvhost {

std::optional<HostReply> FramingFault(const http::request_header<>& head, bool chunked) {
  if (head.find(http::field::transfer_encoding) != head.end() && !chunked)
    return HostPage(400, "The request's Transfer-Encoding does not end with chunked.", true);
  const auto hosts = head.count(http::field::host);
  if (hosts > 1 || (hosts == 0 && head.version() >= 11))
    return HostPage(400, "The request must name exactly one Host.", true);
  return std::nullopt;
}

}  // namespace qvhost
