// One client connection: reads requests with Beast's parser (head and body limits, chunked bodies,
// HTTP/1.0 and 1.1, keep-alive, pipelined requests answered in order), hands each whole request to the
// worker pool, one at a time, and sends each reply in one write (from the worker when the socket takes
// it at once, else from the I/O thread). A template over the stream, so that tests and fuzz targets can
// drive the same code over Beast's test stream.
#pragma once
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <malloc.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <string_view>

#include "host/access_log.h"
#include "host/basic_auth.h"
#include "host/dispatch.h"
#include "host/framing.h"
#include "host/login_gate.h"
#include "host/options.h"
#include "host/worker_pool.h"
#include "richtext/records/arenablocks.h"
#include "session/pool.h"

namespace qvhost {

namespace asio = boost::asio;
namespace beast = boost::beast;

// What every connection shares.
// A request and reply of this many bytes together are followed by a trim of the process's free memory.
inline constexpr std::size_t kTrimAfterBytes = 4u << 20;

struct ConnectionHost {
  HostOptions options;
  DispatchSettings settings;
  WorkerPool* workers = nullptr;  // runs the filter calls
  std::atomic<bool> stopping{false};
};

// Per-connection flag read by a stopping server: an idle connection (waiting for its next request) is
// closed at once, a busy one after its reply.
// The time it went idle picks the connection to close when the host is at its connection cap.
struct ConnectionMark {
  std::atomic<bool> idle{false};
  std::atomic<std::int64_t> idle_since{0};  // steady_clock ticks
  bool closing = false;  // picked to make room at the cap (read and set under the server's lock)
  void SetIdle() {
    idle_since.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    idle.store(true);
  }
};

namespace detail {

constexpr std::size_t kReadSize = 4096;  // what one read of a request's bytes asks for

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

// The client's address for the access log ("-" for streams without a socket).
template <class Stream>
std::string RemoteOf(Stream& stream) {
  if constexpr (requires { stream.socket().remote_endpoint(); }) {
    boost::system::error_code ec;
    const auto endpoint = stream.socket().remote_endpoint(ec);
    if (!ec) return endpoint.address().to_string();
  }
  return "-";
}

template <class Stream>
asio::awaitable<bool> SendReply(Stream& stream, const HostReply& reply, const HostOptions& options) {
  SetTimeout(stream, options.write_timeout);
  auto [ec, n] = co_await asio::async_write(stream, asio::buffer(reply.bytes), asio::as_tuple(asio::use_awaitable));
  (void)n;
  co_return !ec;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QV_HOST_SANITIZER_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define QV_HOST_SANITIZER_HEAP 1
#endif
#endif

// Gives the C library heap's free memory back to the system. Not under a sanitizer: its allocator serves
// every allocation, so the C library's heap is never set up, and the first trims, run on two workers at
// once, would both set it up and read its bins half made.
inline void TrimCHeap() {
#ifndef QV_HOST_SANITIZER_HEAP
  ::malloc_trim(0);
#endif
}

// Returns the free memory of the process (and the record arenas' kept blocks and the pool's memory kept for
// growing blocks) to the system (on a worker
// thread, which may take a few milliseconds) when armed, at the end of the scope.
struct TrimAfter {
  explicit TrimAfter(WorkerPool* pool) : pool(pool) {}
  ~TrimAfter() {
    if (armed && pool)
      pool->Post([] {
        arena_blocks::ReleaseArenaBlocks();
        PoolReleaseRetained();
        TrimCHeap();
      });
  }
  TrimAfter(const TrimAfter&) = delete;
  TrimAfter& operator=(const TrimAfter&) = delete;
  WorkerPool* pool;
  bool armed = false;
};

enum class HeadRead { kReady, kFolded, kEnded };

// Reads until the buffer holds a whole request head (or more than `max_header` bytes, or a bare-LF end
// the parser judges): kFolded when the head folds a header line, kEnded when the client went away or
// the header timeout passed.
template <class Stream>
asio::awaitable<HeadRead> ReadHead(Stream& stream, beast::flat_buffer& buffer, std::size_t max_header) {
  for (;;) {
    const std::string_view bytes(static_cast<const char*>(buffer.cdata().data()), buffer.size());
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end != std::string_view::npos) co_return HeadHasObsFold(bytes.substr(0, end)) ? HeadRead::kFolded : HeadRead::kReady;
    if (bytes.size() > max_header || bytes.find("\n\n") != std::string_view::npos) co_return HeadRead::kReady;
    auto [ec, n] = co_await stream.async_read_some(buffer.prepare(kReadSize), asio::as_tuple(asio::use_awaitable));
    if (ec) co_return HeadRead::kEnded;
    buffer.commit(n);
  }
}

// Sends a reply that was held back (a failed login) once its delay has passed.
template <class Stream, class Outcome>
asio::awaitable<bool> SendDelayed(Stream& stream, const Outcome& done, const HostOptions& options) {
  if (done.reply.delay.count() > 0) {
    asio::steady_timer timer(stream.get_executor());
    timer.expires_after(done.reply.delay);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  if (done.sent >= done.reply.bytes.size()) co_return true;
  HostReply rest{done.reply.bytes.substr(done.sent), done.reply.close, {}, {}};
  co_return co_await SendReply(stream, rest, options);
}

// A request's Basic login checked off the request threads: kNone when there is nothing to check here
// (no Basic login, malformed credentials, no login gate: the dispatcher decides), kChecked with the
// outcome, kBusy when the password checks are queued full (answer 503 at once), kGone when the client
// closed or the host stopped before the check ran (the connection ends without a reply).
struct LoginStep {
  enum Kind { kNone, kChecked, kBusy, kGone } kind = kNone;
  CheckedLogin login;
};

template <class Stream>
int NativeHandle(Stream& stream) {
  if constexpr (requires { stream.socket().native_handle(); }) return stream.socket().native_handle();
  return -1;
}

// A login the cache holds is left to the worker; any other waits (on a timer of the connection's loop,
// holding no thread) first for the delay its address has earned by failures, then for its check on
// the login pool.
template <class Stream>
asio::awaitable<LoginStep> CheckLoginOffThread(Stream& stream, ConnectionHost& host,
                                               const http::request_header<>& head, const std::string& client) {
  Authenticator* authenticator = host.settings.authenticator;
  LoginGate* gate = host.settings.login_gate;
  LoginStep step;
  const auto authorization = head.find(http::field::authorization);
  if (!authenticator || !gate || authorization == head.end() ||
      ClassifyAuthorization(authorization->value()) != AuthHeaderKind::Basic)
    co_return step;
  const auto credentials = DecodeBasic(authorization->value());
  if (!credentials) co_return step;
  // A client that sent its login and left at once (a flood) costs no lookup and no check.
  const int fd = NativeHandle(stream);
  if (LoginGate::ClientClosed(fd)) co_return LoginStep{LoginStep::kGone, {}};
  // A login the cache holds goes on to a worker, whose lookup also looks at whether the directory
  // changed (that reads names.nsf: no work for the I/O thread).
  if (authenticator->CacheHolds(credentials->login, credentials->password)) co_return step;
  step.kind = LoginStep::kChecked;
  if (const auto delay = gate->ArrivalDelay(client); delay.count() > 0) {
    asio::steady_timer timer(stream.get_executor());
    timer.expires_after(delay);
    auto [ec] = co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
    if (host.stopping || LoginGate::ClientClosed(fd)) co_return LoginStep{LoginStep::kGone, {}};
  }
  struct Wait {
    explicit Wait(const typename Stream::executor_type& executor) : timer(executor) {}
    asio::steady_timer timer;
    std::optional<LoginGate::Result> result;
  };
  auto wait = std::make_shared<Wait>(stream.get_executor());
  wait->timer.expires_at(asio::steady_timer::time_point::max());
  const auto executor = asio::prefer(stream.get_executor(), asio::execution::outstanding_work.tracked);
  const bool queued = gate->Submit(*authenticator, credentials->login, credentials->password, fd,
                                   [wait, executor](LoginGate::Result result) {
                                     asio::post(executor, [wait, result = std::move(result)]() mutable {
                                       wait->result = std::move(result);
                                       wait->timer.cancel();
                                     });
                                   });
  if (!queued) co_return LoginStep{LoginStep::kBusy, {}};
  while (!wait->result) {
    auto [ec] = co_await wait->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    (void)ec;
  }
  if (!wait->result->outcome) co_return LoginStep{LoginStep::kGone, {}};
  step.login.outcome = *wait->result->outcome;
  step.login.canonical = std::move(wait->result->canonical);
  co_return step;
}

// Writes as much of `bytes` as the socket takes now, without waiting. Streams without a socket send
// nothing here. Sets `failed` when the socket refuses the bytes for good.
template <class Stream>
std::size_t SendNow(Stream& stream, std::string_view bytes, bool* failed) {
  std::size_t sent = 0;
  if constexpr (requires { stream.socket().native_handle(); }) {
    const int fd = stream.socket().native_handle();
    while (sent < bytes.size()) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        *failed = n < 0 && errno != EAGAIN && errno != EWOULDBLOCK;
        break;  // the rest goes out from the I/O thread, which waits for the socket
      }
    }
  }
  return sent;
}

// A request's trip to a worker and back. The worker runs the filter calls and, while the connection
// waits for it (nothing else reads, writes or closes the socket meanwhile), writes the reply itself when
// the socket takes it whole. The connection meanwhile waits for the client's next bytes rather than for
// the worker: a client that has its reply and sends the next request wakes the I/O thread once, and the
// worker never has to. The worker calls the I/O thread back ("kick") only when it must act: part of the
// reply is left to send, the connection closes, the host stops, or the connection already waits for the
// worker (pipelined bytes arrived, or there is no socket to wait on).
//
// Timeouts: while the worker runs nothing times out; afterwards the keep-alive wait counts from the
// moment the worker finished, as if the I/O thread had sent the reply then.
template <class Stream>
class Handoff : public std::enable_shared_from_this<Handoff<Stream>> {
 public:
  Handoff(Stream& stream, ConnectionHost& host, ConnectionMark& mark)
      : stream_(stream), host_(host), mark_(mark), wake_(stream.get_executor()), watchdog_(stream.get_executor()) {
    if constexpr (requires { stream.socket().remote_endpoint(); }) {
      boost::system::error_code ec;
      const auto peer = stream.socket().remote_endpoint(ec);
      if (!ec) client_ = peer.address().to_string();
    }
  }

  struct Outcome {
    HostReply reply;
    std::size_t sent = 0;  // bytes of the reply the worker wrote
    bool failed = false;   // the socket refused the reply: the connection ends
    bool timed_out = false;   // the keep-alive wait after it ran out
    bool read_error = false;  // the client's side ended meanwhile: the connection ends after the reply
    bool proceed = false;     // a check before the body passed: read the body (no reply)
  };

  // Hands `request` to a worker and waits until it has finished with it and the connection has
  // something to do; `request` stays untouched until then. When nothing of a next request is buffered
  // (the client owes it) the wait reads its first bytes into `buffer`, as the keep-alive wait would.
  // With `before_body` only the checks of a request whose body is still to come run.
  asio::awaitable<Outcome> Run(const HttpRequest& request, beast::flat_buffer& buffer, bool before_body = false,
                               const CheckedLogin* login = nullptr) {
    const bool read_ahead = buffer.size() == 0;
    login_ = login ? std::optional<CheckedLogin>(*login) : std::nullopt;
    bool read_error = false;
    ++generation_;
    phase_.store(kRunning, std::memory_order_relaxed);
    outcome_ = Outcome{};
    host_.workers->Post([self = this->shared_from_this(), &request, generation = generation_, before_body] {
      self->Work(request, generation, before_body);
    });
    if constexpr (!std::is_void_v<Socket>) {
      if (read_ahead && phase_.load(std::memory_order_acquire) == kRunning) {
        ArmWatchdog(host_.options.idle_timeout);
        awaiting_ = kAwaitReadable;
        auto [ec, n] = co_await stream_.socket().async_read_some(buffer.prepare(kReadSize),
                                                                 asio::as_tuple(asio::use_awaitable));
        awaiting_ = kAwaitNothing;
        watchdog_.cancel();
        buffer.commit(n);
        // A cancel comes from the worker's kick or a stopping host (which the caller checks next).
        if (ec && ec != asio::error::operation_aborted) read_error = true;
      }
    }
    int expected = kRunning;
    if (phase_.compare_exchange_strong(expected, kIoWaiting, std::memory_order_acq_rel)) {
      awaiting_ = kAwaitWorker;
      wake_.expires_at(asio::steady_timer::time_point::max());
      auto [ec] = co_await wake_.async_wait(asio::as_tuple(asio::use_awaitable));
      (void)ec;  // the worker's kick cancels the wait
      awaiting_ = kAwaitNothing;
    }
    mark_.idle = false;
    (void)phase_.load(std::memory_order_acquire);  // the worker's outcome is visible from here on
    outcome_.read_error = read_error;
    co_return std::move(outcome_);
  }

 private:
  template <class S>
  struct SocketOf {
    using type = void;
  };
  template <class S>
    requires requires(S& s) { s.socket(); }
  struct SocketOf<S> {
    using type = std::remove_reference_t<decltype(std::declval<S&>().socket())>;
  };
  using Socket = typename SocketOf<Stream>::type;

  enum : int { kRunning, kIoWaiting, kDone, kNeedIo };
  enum Awaiting { kAwaitNothing, kAwaitReadable, kAwaitWorker };

  // On the worker.
  void Work(const HttpRequest& request, std::uint64_t generation, bool before_body) {
    const auto started = std::chrono::steady_clock::now();
    if (before_body) {
      auto refused = CheckBeforeBody(host_.settings, request, client_, login_ ? &*login_ : nullptr);
      outcome_.proceed = !refused;
      if (refused) {
        outcome_.reply = std::move(*refused);
        outcome_.reply.close = true;  // the body is never read
        LogAccess(client_.empty() ? "-" : client_, request.base(), outcome_.reply, started);
      }
    } else {
      outcome_.reply = DispatchRequest(host_.settings, request, client_, login_ ? &*login_ : nullptr);
      LogAccess(client_.empty() ? "-" : client_, request.base(), outcome_.reply, started);
    }
    // A reply held back goes out from the I/O thread once its delay has passed.
    if (!outcome_.proceed && outcome_.reply.delay.count() == 0)
      outcome_.sent = SendNow(stream_, outcome_.reply.bytes, &outcome_.failed);
    bool need_io = outcome_.proceed || outcome_.failed || outcome_.sent < outcome_.reply.bytes.size() ||
                   outcome_.reply.close;
    if (!need_io) {
      // Between requests now: a stopping host closes the connection at once. Marked before stopping is
      // read (and the host sets stopping before it reads the marks), so one of the two sees the other.
      mark_.SetIdle();
      need_io = host_.stopping;
    }
    done_at_.store(std::chrono::steady_clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    // Taken before the phase is set: the connection may end as soon as it sees it. The loop is kept
    // running for the kick then (when the connection waits for the worker, its wait keeps it running).
    auto self = this->shared_from_this();
    const auto executor = need_io ? asio::prefer(stream_.get_executor(), asio::execution::outstanding_work.tracked)
                                  : stream_.get_executor();
    const int before = phase_.exchange(need_io ? kNeedIo : kDone, std::memory_order_acq_rel);
    if (before == kIoWaiting || need_io)
      asio::post(executor, [self = std::move(self), generation, executor] { self->Kick(generation); });
  }

  // On the I/O thread: wakes the connection if it still waits for this request's worker.
  void Kick(std::uint64_t generation) {
    if (generation != generation_) return;
    boost::system::error_code ignored;
    if (awaiting_ == kAwaitWorker) wake_.cancel();
    if constexpr (!std::is_void_v<Socket>)
      if (awaiting_ == kAwaitReadable) stream_.socket().cancel(ignored);
  }

  void ArmWatchdog(std::chrono::steady_clock::duration after) {
    watchdog_.expires_after(after);
    watchdog_.async_wait([self = this->shared_from_this(), generation = generation_](boost::system::error_code ec) {
      if (!ec) self->Watch(generation);
    });
  }

  // On the I/O thread: the keep-alive wait of a read-ahead ends once idle_timeout has passed since the
  // worker finished (never while it runs or while the I/O thread still has the reply to send).
  void Watch(std::uint64_t generation) {
    if (generation != generation_ || awaiting_ != kAwaitReadable) return;
    const int phase = phase_.load(std::memory_order_acquire);
    if (phase != kDone) {
      ArmWatchdog(host_.options.idle_timeout);
      return;
    }
    const auto done = std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(done_at_.load(std::memory_order_relaxed)));
    const auto deadline = done + host_.options.idle_timeout;
    const auto now = std::chrono::steady_clock::now();
    if (now < deadline) {
      ArmWatchdog(deadline - now);
      return;
    }
    outcome_.timed_out = true;
    if constexpr (!std::is_void_v<Socket>) {
      boost::system::error_code ignored;
      stream_.socket().close(ignored);  // as a timed-out read does
    }
  }

  Stream& stream_;
  ConnectionHost& host_;
  ConnectionMark& mark_;
  asio::steady_timer wake_;      // the connection waits on it for the worker's kick
  asio::steady_timer watchdog_;  // the keep-alive timeout of a read-ahead
  std::atomic<int> phase_{kDone};
  std::atomic<std::int64_t> done_at_{0};
  Outcome outcome_;  // written by the worker before it sets the phase, read by the connection after
  std::string client_;  // the peer's address, read once for the connection (its requests' log lines)
  std::optional<CheckedLogin> login_;  // the request's login checked before the handoff, set before posting
 public:
  const std::string& client() const { return client_; }
 private:
  // Only on the I/O thread:
  std::uint64_t generation_ = 0;
  Awaiting awaiting_ = kAwaitNothing;
};

}  // namespace detail

// Serves requests on `stream` until the client closes, a timeout passes, a reply closes the connection or
// the host stops.
// g++ 12 takes the coroutine frame's allocation (Asio's aligned_alloc) and its class operator delete for
// a mismatched pair; they are Asio's own matching pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
template <class Stream>
asio::awaitable<void> ServeConnection(Stream& stream, ConnectionHost& host, ConnectionMark& mark) {
  const HostOptions& options = host.options;
  beast::flat_buffer buffer;
  bool first = true;
  const auto handoff = std::make_shared<detail::Handoff<Stream>>(stream, host, mark);
  for (;;) {
    if (host.stopping) co_return;
    if (buffer.size() == 0) {
      // Wait for the first bytes of the next request (idle: a stopping host closes the connection now).
      mark.SetIdle();
      if (host.stopping) {
        mark.idle = false;
        co_return;
      }
      detail::SetTimeout(stream, first ? options.header_timeout : options.idle_timeout);
      auto [ec, n] = co_await stream.async_read_some(buffer.prepare(detail::kReadSize), asio::as_tuple(asio::use_awaitable));
      mark.idle = false;
      if (ec) co_return;
      buffer.commit(n);
    }
    first = false;

    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options.max_header));
    parser.body_limit(options.max_body);
    detail::SetTimeout(stream, options.header_timeout);
    // The whole head is read before the parser takes it: a folded header line shows only in the raw
    // bytes (the parser joins it to the line before).
    switch (co_await detail::ReadHead(stream, buffer, options.max_header)) {
      case detail::HeadRead::kFolded: {
        const HostReply fault = ObsFoldReply();
        LogAccess(detail::RemoteOf(stream), http::request_header<>{}, fault, std::chrono::steady_clock::now());
        co_await detail::SendReply(stream, fault, options);
        co_return;
      }
      case detail::HeadRead::kEnded: co_return;
      case detail::HeadRead::kReady: break;
    }
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    (void)n;
    // The login is checked before any worker takes the request, without holding a thread meanwhile.
    detail::LoginStep login;
    if (!ec && !FramingFault(parser.get().base(), parser.chunked())) {
      detail::ClearTimeout(stream);
      login = co_await detail::CheckLoginOffThread(stream, host, parser.get().base(), handoff->client());
      if (login.kind == detail::LoginStep::kGone) co_return;
      if (login.kind == detail::LoginStep::kBusy) {
        const HostReply busy = LoginsBusyReply(parser.get());
        LogAccess(detail::RemoteOf(stream), parser.get().base(), busy, std::chrono::steady_clock::now());
        co_await detail::SendReply(stream, busy, options);
        co_return;
      }
    }
    const CheckedLogin* checked_login = login.kind == detail::LoginStep::kChecked ? &login.login : nullptr;
    // A large body (or one of unknown length) is read only once the login and the target allow it.
    if (!ec && !parser.is_done() &&
        (parser.chunked() || !parser.content_length() || *parser.content_length() > options.checked_body)) {
      detail::ClearTimeout(stream);
      auto checked = co_await handoff->Run(parser.get(), buffer, true, checked_login);
      if (host.stopping || checked.failed || checked.timed_out) co_return;
      if (!checked.proceed) {
        co_await detail::SendDelayed(stream, checked, options);
        co_return;
      }
      if (checked.read_error) co_return;
    }
    if (!ec) {
      if (auto fault = FramingFault(parser.get().base(), parser.chunked())) {
        LogAccess(detail::RemoteOf(stream), parser.get().base(), *fault, std::chrono::steady_clock::now());
        co_await detail::SendReply(stream, *fault, options);
        co_return;
      }
      const auto expect = parser.get().find(http::field::expect);
      if (expect != parser.get().end() && beast::iequals(expect->value(), "100-continue") && !parser.is_done()) {
        static const HostReply kContinue{"HTTP/1.1 100 Continue\r\n\r\n", false, {}};
        if (!co_await detail::SendReply(stream, kContinue, options)) co_return;
      }
    }
    // The body must arrive within the overall deadline besides the gap between its pieces.
    const auto body_deadline = std::chrono::steady_clock::now() + options.body_deadline;
    while (!ec && !parser.is_done()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(body_deadline -
                                                                              std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        ec = beast::error::timeout;
        break;
      }
      detail::SetTimeout(stream, std::min(options.body_timeout, left));
      std::tie(ec, n) = co_await http::async_read_some(stream, buffer, parser, asio::as_tuple(asio::use_awaitable));
    }
    if (ec) {
      if (auto page = detail::ReadFailureReply(ec)) {
        LogAccess(detail::RemoteOf(stream), parser.get().base(), *page, std::chrono::steady_clock::now());
        co_await detail::SendReply(stream, *page, options);
      }
      co_return;
    }
    detail::ClearTimeout(stream);
    // After a large request the worker gives its memory back, once the request and its reply are gone.
    detail::TrimAfter trim(host.workers);
    HttpRequest request = parser.release();
    auto done = co_await handoff->Run(request, buffer, false, checked_login);
    trim.armed = request.body().size() + done.reply.bytes.size() >= kTrimAfterBytes;
    if (done.failed || done.timed_out) co_return;
    if (done.reply.delay.count() > 0) {
      if (!co_await detail::SendDelayed(stream, done, options)) co_return;
    } else if (done.sent < done.reply.bytes.size()) {
      done.reply.bytes.erase(0, done.sent);
      if (!co_await detail::SendReply(stream, done.reply, options)) co_return;
    }
    if (done.reply.close || done.read_error) co_return;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace qvhost
