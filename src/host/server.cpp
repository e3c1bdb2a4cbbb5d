// The listener, the connections' lifetime and the thread pools of the host.
#include "host/server.h"
#include "host/supervisor.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/connection.h"
#include "host/login_gate.h"

namespace qvhost {

namespace {

using tcp = asio::ip::tcp;

struct Connection {
  explicit Connection(tcp::socket socket) : stream(std::move(socket)) {}
  beast::tcp_stream stream;
  ConnectionMark mark;
};

// Ends a connection so that the client reads the last reply: half-close, drain what the client still
// sends for a short while (closing with unread data would reset the connection), then close.
asio::awaitable<void> Linger(beast::tcp_stream& stream) {
  boost::system::error_code ec;
  stream.socket().shutdown(tcp::socket::shutdown_send, ec);
  if (ec) co_return;
  char sink[4096];
  std::size_t drained = 0;
  stream.expires_after(std::chrono::seconds(1));
  while (drained < (1u << 20)) {
    auto [error, n] = co_await stream.async_read_some(asio::buffer(sink), asio::as_tuple(asio::use_awaitable));
    if (error) break;
    drained += n;
  }
  stream.socket().close(ec);
}

}  // namespace

// Each I/O thread runs its own event loop and the connections handed to it for their whole life: a
// connection's handlers never run on two threads (no strand needed), and the workers' replies to one
// loop contend only with that loop.
struct Server::Impl {
  using Guard = asio::executor_work_guard<asio::io_context::executor_type>;

  Impl(HostOptions options, FilterTable filter, Authenticator* authenticator)
      : loops(MakeLoops(options.io_threads)), workers(std::max(1u, options.worker_threads)) {
    host.options = std::move(options);
    host.settings.filter = filter;
    host.settings.authenticator = authenticator;
    host.settings.data_directory = host.options.data_directory;
    host.workers = &workers;
    if (authenticator) {
      LoginGate::Settings gate;
      gate.threads = host.options.login_threads;
      gate.max_delay = host.options.login_delay;
      login_gate = std::make_unique<LoginGate>(gate);
      host.settings.login_gate = login_gate.get();
    }
    for (auto& loop : loops) guards.emplace_back(loop->get_executor());  // a loop waits for connections
  }

  static std::vector<std::unique_ptr<asio::io_context>> MakeLoops(unsigned n) {
    std::vector<std::unique_ptr<asio::io_context>> loops;
    for (unsigned i = 0; i < std::max(1u, n); ++i) loops.push_back(std::make_unique<asio::io_context>(1));
    return loops;
  }

  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::vector<Guard> guards;
  std::size_t next_loop = 0;  // the accepting loop hands connections out in turn
  asio::io_context& io = *loops.front();
  WorkerPool workers;
  std::unique_ptr<LoginGate> login_gate;
  ConnectionHost host;
  tcp::acceptor acceptor{io};
  std::vector<std::thread> threads;
  std::mutex mutex;
  std::unordered_map<Connection*, std::weak_ptr<Connection>> connections;
  std::uint16_t port = 0;
  bool waited = false;

  asio::awaitable<void> Serve(std::shared_ptr<Connection> c) {
    co_await ServeConnection(c->stream, host, c->mark);
    co_await Linger(c->stream);
    std::lock_guard lock(mutex);
    connections.erase(c.get());
  }

  // At the cap: ends the keep-alive connection that has waited longest for its next request, so that
  // idle clients cannot lock new ones out. False when none is idle. With the mutex held.
  bool CloseLongestIdle() {
    std::shared_ptr<Connection> oldest;
    std::int64_t since = 0;
    for (auto& [key, weak] : connections) {
      if (key->mark.closing || !key->mark.idle.load()) continue;
      const std::int64_t t = key->mark.idle_since.load(std::memory_order_relaxed);
      if (!oldest || t < since) {
        if (auto c = weak.lock()) {
          oldest = std::move(c);
          since = t;
        }
      }
    }
    if (!oldest) return false;
    oldest->mark.closing = true;
    asio::post(oldest->stream.get_executor(), [oldest] {
      // Shutting the socket down ends its pending read (the connection then ends as after the client's
      // close) and tells the client with a FIN, so that it opens a new connection for its next request.
      boost::system::error_code ignored;
      if (oldest->mark.idle && oldest->stream.socket().is_open())
        oldest->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    });
    return true;
  }

  asio::awaitable<void> Accept() {
    for (;;) {
      asio::io_context& loop = *loops[next_loop++ % loops.size()];
      auto [ec, socket] = co_await acceptor.async_accept(loop, asio::as_tuple(asio::use_awaitable));
      if (ec) {
        if (host.stopping || ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
        if (ec == asio::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
            ec == asio::error::no_buffer_space || ec == asio::error::no_memory) {
          // Out of descriptors or memory: the connection stays queued; pause rather than spin.
          asio::steady_timer pause(io, std::chrono::milliseconds(100));
          co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
        }
        continue;
      }
      boost::system::error_code ignored;
      auto c = std::make_shared<Connection>(std::move(socket));
      {
        std::lock_guard lock(mutex);
        if (host.stopping) continue;
        if (connections.size() >= host.options.max_connections && !CloseLongestIdle()) {
          // At the cap with every connection busy a new connection is closed at once (a reset: nothing
          // of it was read).
          c->stream.socket().set_option(asio::socket_base::linger(true, 0), ignored);
          c->stream.socket().close(ignored);
          continue;
        }
        connections.emplace(c.get(), c);
      }
      c->stream.socket().set_option(tcp::no_delay(true), ignored);
      const auto executor = c->stream.get_executor();
      asio::co_spawn(executor, Serve(std::move(c)), asio::detached);
    }
  }
};

Server::Server(HostOptions options, FilterTable filter, Authenticator* authenticator)
    : impl_(std::make_unique<Impl>(std::move(options), filter, authenticator)) {}

Server::~Server() {
  Stop();
  Wait();
}

void Server::SetBodyCheck(std::function<unsigned(std::string_view target, std::string_view user)> check) {
  impl_->host.settings.body_check = std::move(check);
}

bool Server::Start(std::string* error) {
  Impl& s = *impl_;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(s.host.options.address, ec);
  if (ec) {
    if (error) *error = "bad listen address '" + s.host.options.address + "'";
    return false;
  }
  const tcp::endpoint endpoint(address, s.host.options.port);
  s.acceptor.open(endpoint.protocol(), ec);
  if (!ec) s.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec && s.host.options.reuse_port)
    s.acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
  if (!ec) s.acceptor.bind(endpoint, ec);
  if (!ec) s.acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = "cannot listen on " + s.host.options.address + ":" + std::to_string(s.host.options.port) +
                        ": " + ec.message();
    return false;
  }
  s.port = s.acceptor.local_endpoint().port();
  asio::co_spawn(s.io, s.Accept(), asio::detached);
  for (auto& loop : s.loops)
    s.threads.emplace_back([&loop = *loop] {
      KeepOnWorkerCore();
      loop.run();
    });
  return true;
}

std::uint16_t Server::port() const { return impl_->port; }
const std::string& Server::address() const { return impl_->host.options.address; }

void Server::Stop() {
  Impl& s = *impl_;
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(s.mutex);
    if (s.host.stopping.exchange(true)) return;
    if (s.login_gate) s.login_gate->DropQueued();  // their connections end without a check
    for (auto& [key, weak] : s.connections)
      if (auto c = weak.lock()) live.push_back(std::move(c));
  }
  asio::post(s.io, [&s] {
    boost::system::error_code ignored;
    s.acceptor.close(ignored);
  });
  for (auto& c : live) {
    asio::post(c->stream.get_executor(), [c] {
      // The connection may have ended meanwhile (its socket closed): cancelling then is a no-op, never
      // an exception on an I/O thread.
      boost::system::error_code ignored;
      if (c->mark.idle && c->stream.socket().is_open()) c->stream.socket().cancel(ignored);
    });
  }
  // Each loop ends once its connections (and, on the accepting loop, the acceptor) have ended.
  for (auto& guard : s.guards) asio::post(guard.get_executor(), [&guard] { guard.reset(); });
}

void Server::Wait() {
  Impl& s = *impl_;
  if (s.waited) return;
  s.waited = true;
  for (auto& t : s.threads) t.join();
  s.threads.clear();
  s.workers.Join();
}

}  // namespace qvhost
