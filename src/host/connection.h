// One client connection: reads requests with Beast's parser (head and body limits, chunked bodies,
// HTTP/1.0 and 1.1, keep-alive, pipelined requests answered in order), hands each whole request to the
// worker pool, and sends the reply in one write. A template over the stream, so that tests and fuzz
// targets can drive the same code over Beast's test stream.
#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>

#include "host/dispatch.h"
#include "host/options.h"
#include "host/worker_pool.h"

namespace qvhost {

namespace asio = boost::asio;
namespace beast = boost::beast;

// What every connection shares.
struct ConnectionHost {
  HostOptions options;
  DispatchSettings settings;
  WorkerPool* workers = nullptr;  // runs the filter calls
  std::atomic<bool> stopping{false};
};

// Per-connection flag read by a stopping server: an idle connection (waiting for its next request) is
// closed at once, a busy one after its reply.
struct ConnectionMark {
  std::atomic<bool> idle{false};
};

namespace detail {

template <class Stream>
void SetTimeout(Stream& stream, std::chrono::milliseconds timeout) {
  if constexpr (requires { stream.expires_after(timeout); }) stream.expires_after(timeout);
}

template <class Stream>
void ClearTimeout(Stream& stream) {
  if constexpr (requires { stream.expires_never(); }) stream.expires_never();
}

// The host's answer to a request it could not read whole, or nothing for a connection that just ends.
inline std::optional<HostReply> ReadFailureReply(const boost::system::error_code& ec) {
  if (ec == http::error::body_limit) return HostPage(413, "The request body is too large.", true);
  if (ec == http::error::header_limit) return HostPage(431, "The request header is too large.", true);
  if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == beast::error::timeout ||
      ec == asio::error::operation_aborted || ec == asio::error::eof || ec == asio::error::connection_reset ||
      ec == asio::error::bad_descriptor)
    return std::nullopt;
  if (ec.category() == http::make_error_code(http::error::bad_target).category() || ec == http::error::buffer_overflow)
    return HostPage(400, "The request is malformed.", true);
  return std::nullopt;
}

template <class Stream>
asio::awaitable<bool> SendReply(Stream& stream, const HostReply& reply, const HostOptions& options) {
  SetTimeout(stream, options.write_timeout);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(reply.bytes), asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return !ec;
}

// Runs the request's filter calls on a worker thread and resumes the connection on its own executor
// with the reply: one hop each way, no extra coroutine.
template <class Token>
auto RunOnWorkers(ConnectionHost& host, const HttpRequest& request, Token&& token) {
  return asio::async_initiate<Token, void(HostReply)>(
      [&host, &request](auto handler) {
        auto resume = asio::get_associated_executor(handler);
        auto work = asio::make_work_guard(resume);  // the connection's executor waits for the reply
        host.workers->Post([&host, &request, handler = std::move(handler), work = std::move(work)]() mutable {
          HostReply reply = DispatchRequest(host.settings, request);
          auto resume = work.get_executor();
          asio::post(resume, [handler = std::move(handler), reply = std::move(reply)]() mutable {
            std::move(handler)(std::move(reply));
          });
          work.reset();
        });
      },
      token);
}

}  // namespace detail

// Serves requests on `stream` until the client closes, a timeout passes, a reply closes the connection or
// the host stops.
template <class Stream>
asio::awaitable<void> ServeConnection(Stream& stream, ConnectionHost& host, ConnectionMark& mark) {
  const HostOptions& options = host.options;
  beast::flat_buffer buffer;
  bool first = true;
  for (;;) {
    if (host.stopping) co_return;
    if (buffer.size() == 0) {
      // Wait for the first bytes of the next request (idle: a stopping host closes the connection now).
      mark.idle = true;
      if (host.stopping) {
        mark.idle = false;
        co_return;
      }
      detail::SetTimeout(stream, first ? options.header_timeout : options.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(4096), asio::as_tuple(asio::use_awaitable));
      mark.idle = false;
      if (ec) co_return;
      buffer.commit(n);
    }
    first = false;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_header));
    parser.body_limit(options.max_body);
    detail::SetTimeout(stream, options.header_timeout);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (!ec) {
      const auto expect = parser.get().find(http::field::expect);
      if (expect != parser.get().end() && beast::iequals(expect->value(), "100-continue") && !parser.is_done()) {
        static const HostReply kContinue{"HTTP/1.1 100 Continue\r\n\r\n", false};
        if (!co_await detail::SendReply(stream, kContinue, options)) co_return;
      }
    }
    while (!ec && !parser.is_done()) {
      detail::SetTimeout(stream, options.body_timeout);
      std::tie(ec, n) = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    }
    if (ec) {
      if (auto page = detail::ReadFailureReply(ec)) co_await detail::SendReply(stream, *page, options);
      co_return;
    }
    detail::ClearTimeout(stream);
    HttpRequest request = parser.release();
    HostReply reply = co_await detail::RunOnWorkers(host, request, asio::use_awaitable);
    if (!reply.bytes.empty() && !co_await detail::SendReply(stream, reply, options)) co_return;
    if (reply.close) co_return;
  }
}

}  // namespace qvhost
