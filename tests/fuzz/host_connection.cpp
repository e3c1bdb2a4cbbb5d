// Fuzz target: raw bytes from a client through the host's connection code (Beast's parser with the
// host's limits, framing of the filter's replies, pipelining) over Beast's test stream, with a filter that
// reads headers into small buffers and echoes the request. Nothing may crash, hang or read out of bounds.
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/_experimental/test/stream.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/connection.h"

namespace {

unsigned Proc(FilterContext* context, unsigned event, void* data) {
  std::uint32_t error = 0;
  if (event == kFilterRawRequest) {
    auto* raw = static_cast<FilterRawRequestData*>(data);
    char small[8];
    raw->read_header(context, "Host", small, sizeof small, &error);
    raw->read_header(context, "X-Many", small, 0, &error);
    return kFilterNotHandled;
  }
  if (event != kFilterAuthorize) return kFilterNotHandled;
  FilterRequest request{};
  if (!context->read_request(context, &request, &error)) return kFilterNotHandled;
  const std::string body = std::string(request.url) + std::string(request.body ? request.body : "", request.body_length);
  // Every third request answers without a Content-Length, which closes the connection.
  const std::string reply = body.size() % 3 == 0
                                ? "HTTP/1.1 200 OK\r\n\r\n" + body
                                : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  context->write_raw(context, reply.data(), static_cast<std::uint32_t>(reply.size()), 0, &error);
  return kFilterAnswered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace beast = boost::beast;
  boost::asio::io_context io;
  qvhost::ConnectionHost host;
  host.options.max_body = 4096;
  host.options.max_header = 2048;
  host.settings.filter = FilterTable{nullptr, Proc, nullptr};
  host.settings.data_directory = "/data";
  qvhost::WorkerPool inline_workers(0);  // filter calls run on the test's own thread
  host.workers = &inline_workers;
  beast::test::stream server(io), client(io);
  server.connect(client);
  server.append(std::string_view(reinterpret_cast<const char*>(data), size));
  client.close();  // the server reads the bytes, then the end of the stream
  qvhost::ConnectionMark mark;
  boost::asio::co_spawn(io, qvhost::ServeConnection(server, host, mark), boost::asio::detached);
  io.run();
  return 0;
}
