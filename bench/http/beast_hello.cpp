// The baseline of the host benchmark: the least Beast server that gives the same replies (a fixed
// 200 with a 12-byte body, keep-alive, pipelining), on the same number of I/O threads. Given a file and
// a content type it answers that file's bytes instead (the floor of a picture GET).
//   bench_http_beast_hello PORT THREADS [FILE TYPE]
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

std::string g_body = "Hello world\n";
std::string g_type = "text/plain";

asio::awaitable<void> Session(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    http::response<http::string_body> reply{http::status::ok, request.version()};
    reply.set(http::field::content_type, g_type);
    reply.body() = g_body;
    reply.keep_alive(request.keep_alive());
    reply.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, reply, asio::as_tuple(asio::use_awaitable));
    if (wec || !request.keep_alive()) co_return;
  }
}

asio::awaitable<void> Listen(tcp::acceptor& acceptor, asio::io_context& io) {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(asio::make_strand(io), asio::as_tuple(asio::use_awaitable));
    if (ec) continue;
    socket.set_option(tcp::no_delay(true));
    auto executor = socket.get_executor();
    asio::co_spawn(executor, Session(std::move(socket)), asio::detached);
  }
}

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: %s PORT THREADS [FILE TYPE]\n", argv[0]);
    return 2;
  }
  if (argc == 5) {
    std::ifstream file(argv[3], std::ios::binary);
    g_body.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    g_type = argv[4];
    if (!file) {
      std::fprintf(stderr, "%s: cannot read %s\n", argv[0], argv[3]);
      return 1;
    }
  }
  asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                           static_cast<unsigned short>(std::atoi(argv[1]))));
  asio::co_spawn(io, Listen(acceptor, io), asio::detached);
  std::vector<std::thread> threads;
  for (int i = 1; i < std::atoi(argv[2]); ++i) threads.emplace_back([&] { io.run(); });
  io.run();
}
