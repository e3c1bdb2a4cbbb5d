// Password checks on their own pool, delays after failed logins and the failure log with its summary.
#include "host/login_gate.h"

#include <poll.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <future>

#include "platform/core/ini.h"
#include "platform/core/log.h"

namespace qvhost {

namespace {
constexpr std::size_t kMaxClients = 10000;  // addresses remembered; the oldest go first
}

LoginGate::LoginGate(Settings settings) : settings_(settings) {
  // sodium_init gives 1 when the library is already set up, so only a negative value is a failure.
  if (sodium_init() < 0) std::abort();
  // The secret is drawn anew for each gate, so keys made by KeyOf mean nothing outside this
  // object.
  randombytes_buf(secret_.data(), secret_.size());
  // At least one thread starts even when the setting is 0; otherwise queued checks would never run
  // and Check would wait forever.
  for (unsigned i = 0; i < std::max(1u, settings_.threads); ++i)
    threads_.emplace_back([this] {
      // Password checks give way to the threads that serve requests: a flood of them must not take the
      // cores that anonymous and already-verified requests need.
      setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
      Run();
    });
}

LoginGate::~LoginGate() {
  {
    // The flag changes under the mutex so that a thread between testing its wait condition and
    // going to sleep cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

void LoginGate::Run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
      // An empty queue here means the gate is stopping. Tasks still queued at that point are run
      // first, so callers blocked in Check get their result before the threads end.
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
      ++running_;
    }
    // Runs without the mutex, so other threads can queue and take work during a slow password
    // check.
    task();
    std::lock_guard lock(mutex_);
    --running_;
  }
}

std::size_t LoginGate::KeyHash::operator()(const Key& k) const {
  std::size_t h;
  // The key is already a keyed hash, so its leading bytes are spread well enough to serve as the
  // bucket hash.
  std::memcpy(&h, k.data(), sizeof h);
  return h;
}

LoginGate::Key LoginGate::KeyOf(std::string_view login, std::string_view password) const {
  Key key{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, secret_.data(), secret_.size(), key.size());
  // Hashing the login's length first keeps the border between the two strings: "ab" with "c" and
  // "a" with "bc" would otherwise give the same key.
  const std::uint64_t login_size = login.size();
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(&login_size), sizeof login_size);
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(login.data()), login.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(password.data()), password.size());
  crypto_generichash_final(&state, key.data(), key.size());
  return key;
}

// Blocking check in which simultaneous calls with the same login and password share one run. The
// first caller does the work and the others wait on its Flight. No value means the check could not
// be queued, and those waiting get that answer too.
std::optional<LoginOutcome> LoginGate::Verify(Authenticator& authenticator, std::string_view login,
                                              std::string_view password, std::string* canonical) {
  const Key key = KeyOf(login, password);
  std::shared_ptr<Flight> flight;
  bool first = false;
  {
    std::lock_guard lock(flights_mutex_);
    auto& slot = flights_[key];
    if (!slot) {
      slot = std::make_shared<Flight>();
      first = true;
    }
    flight = slot;
  }
  if (!first) {
    std::unique_lock lock(flight->mutex);
    flight->done.wait(lock, [&] { return flight->finished; });
    if (flight->outcome == LoginOutcome::Accepted) *canonical = flight->canonical;
    return flight->outcome;
  }
  std::string found;
  const std::optional<LoginOutcome> outcome = Check(authenticator, login, password, &found);
  {
    std::lock_guard lock(flights_mutex_);
    // The flight leaves the map before its result is published. Callers that already hold it still
    // get the result through their shared_ptr, while later ones start a new check, so no outcome
    // is kept as a cache.
    flights_.erase(key);
  }
  {
    std::lock_guard lock(flight->mutex);
    flight->finished = true;
    flight->outcome = outcome;
    flight->canonical = found;
  }
  flight->done.notify_all();
  if (outcome == LoginOutcome::Accepted) *canonical = std::move(found);
  return outcome;
}

void LoginGate::Counted() {
  std::uint64_t n;
  {
    std::lock_guard lock(clients_mutex_);
    n = ++checks_;
  }
  if (plat::IniGetNumber("QuorvelDebug") > 0)
    plat::LogEvent(0, "DBG quorvel-httpd: password checked (%llu checks in this worker)",
                   static_cast<unsigned long long>(n));
}

std::optional<LoginOutcome> LoginGate::Check(Authenticator& authenticator, std::string_view login,
                                             std::string_view password, std::string* canonical) {
  std::packaged_task<LoginOutcome()> check([&] {
    const LoginOutcome outcome = authenticator.Verify(login, password, canonical);
    Counted();
    return outcome;
  });
  std::future<LoginOutcome> result = check.get_future();
  {
    std::lock_guard lock(mutex_);
    // A full queue refuses at once instead of letting callers pile up behind it.
    if (stopping_ || queue_.size() >= settings_.queue) return std::nullopt;
    queue_.emplace_back([&check] { check(); });
  }
  wake_.notify_one();
  return result.get();  // the task refers to this frame: it has run once the result is here
}

bool LoginGate::ClientClosed(int fd) {
  if (fd < 0) return false;
  // A zero timeout makes this a look at the socket's state without waiting. A peer that has shut
  // down only its sending side also counts as gone, and a negative descriptor counts as still
  // there.
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Queues a check without blocking. On true, `done` is called later on a login thread; on false it
// is never called and the caller must answer itself. The authenticator is held by reference and
// must outlive the queued task.
bool LoginGate::Submit(Authenticator& authenticator, std::string_view login, std::string_view password,
                       int client_fd, Done done) {
  if (dropping_) return false;
  const Key key = KeyOf(login, password);
  {
    std::lock_guard lock(shared_mutex_);
    // Joining a pending check takes no queue place, so it works even when the queue is full.
    if (auto it = shared_.find(key); it != shared_.end()) {
      it->second.waiters.push_back(Waiter{client_fd, std::move(done)});
      return true;
    }
  }
  // Held across both the waiter's entry and the queueing, so an entry is not left without a task.
  // The lock order is mutex_, then shared_mutex_; code holding shared_mutex_ must not take mutex_.
  std::lock_guard lock(mutex_);
  if (stopping_ || queue_.size() >= settings_.queue) return false;
  {
    std::lock_guard shared_lock(shared_mutex_);
    shared_[key].waiters.push_back(Waiter{client_fd, std::move(done)});
  }
  // Login and password are copied because the views may end with the caller's request, before the
  // task runs.
  queue_.emplace_back([this, &authenticator, key, l = std::string(login), p = std::string(password)] {
    RunShared(authenticator, key, l, p);
  });
  wake_.notify_one();
  return true;
}

// On a login thread: drops the waiters whose clients have gone, runs the check when one is left and
// hands its result to every waiter (those that joined meanwhile too).
void LoginGate::RunShared(Authenticator& authenticator, const Key& key, const std::string& login,
                          const std::string& password) {
  std::vector<Waiter> gone;
  bool wanted = false;
  {
    std::lock_guard lock(shared_mutex_);
    auto it = shared_.find(key);
    // Two Submit calls can both miss the entry and queue a task for the same key. The first task
    // then serves both waiters and the second finds nothing to do.
    if (it == shared_.end()) return;
    auto& waiters = it->second.waiters;
    for (auto w = waiters.begin(); w != waiters.end();) {
      if (dropping_ || ClientClosed(w->fd)) {
        gone.push_back(std::move(*w));
        w = waiters.erase(w);
      } else {
        ++w;
      }
    }
    wanted = !waiters.empty();
    // Erased under the same lock that found it empty, so a client arriving now queues a fresh task
    // instead of joining an entry nobody will serve.
    if (!wanted) shared_.erase(it);
  }
  // Callbacks run with no lock held, so they may call back into the gate and do not hold up other
  // logins.
  for (Waiter& w : gone) w.done(Result{});
  if (!wanted) return;
  Result result;
  // The entry stays in the map during the check so that later requests can join it; its waiters
  // are collected only afterwards.
  result.outcome = authenticator.Verify(login, password, &result.canonical);
  Counted();
  std::vector<Waiter> waiters;
  {
    std::lock_guard lock(shared_mutex_);
    auto it = shared_.find(key);
    if (it != shared_.end()) {
      waiters = std::move(it->second.waiters);
      shared_.erase(it);
    }
  }
  for (Waiter& w : waiters) w.done(result);
}

// From here Submit refuses, and queued tasks answer their waiters with an empty Result instead of
// checking. A check already running still delivers its real outcome.
void LoginGate::DropQueued() { dropping_ = true; }

std::chrono::milliseconds LoginGate::DelayAfter(std::size_t failures) const {
  if (settings_.max_delay.count() <= 0 || failures < 2) return std::chrono::milliseconds(0);
  auto delay = settings_.first_delay;
  // The first failure costs nothing, the second first_delay, and each further one doubles it. With
  // 1 s and a limit of 5 s, failures 2 to 5 give 1, 2, 4 and 5 s. Stopping at the limit also keeps
  // the doubling from overflowing.
  for (std::size_t i = 2; i < failures && delay < settings_.max_delay; ++i) delay *= 2;
  return std::min(delay, settings_.max_delay);
}

std::chrono::milliseconds LoginGate::ArrivalDelay(std::string_view client) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(clients_mutex_);
  const auto it = clients_.find(std::string(client));
  if (it == clients_.end() || it->second.failures == 0 || now - it->second.last_failure > settings_.window)
    return std::chrono::milliseconds(0);
  // Counts the arriving attempt as if it had failed, so a client with one recent failure already
  // waits first_delay. Nothing is recorded here.
  return DelayAfter(it->second.failures + 1);
}

std::string LoginGate::LogName(std::string_view login) {
  constexpr std::size_t kMax = 64;
  std::string out;
  for (std::size_t i = 0; i < login.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(login[i]);
    // Escaping control bytes, quotes and the backslash keeps a name from breaking out of its
    // quotes or starting a new log line: a newline becomes \x0A.
    if (c < 0x20 || c > 0x7E || c == '\'' || c == '"' || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  if (login.size() > kMax) out += "...";
  return out;
}

// Makes room before a new entry; the caller holds clients_mutex_. If dropping the expired entries
// is not enough, the whole map is emptied, which also resets the delays of clients still within
// their window.
void LoginGate::ForgetOldClients(std::chrono::steady_clock::time_point now) {
  if (clients_.size() < kMaxClients) return;
  for (auto it = clients_.begin(); it != clients_.end();)
    it = now - it->second.last_failure > settings_.window ? clients_.erase(it) : std::next(it);
  if (clients_.size() >= kMaxClients) clients_.clear();
}

std::chrono::milliseconds LoginGate::Failed(std::string_view client, std::string_view login) {
  const auto now = std::chrono::steady_clock::now();
  std::size_t summary = 0, failures = 0;
  bool log_line = false;
  {
    std::lock_guard lock(clients_mutex_);
    ForgetOldClients(now);
    auto [it, fresh] = clients_.try_emplace(std::string(client));
    Client& c = it->second;
    // Failures reset after a quiet window, measured from the last failure, while the log count
    // below runs in windows measured from their first failure. Steady failures therefore keep
    // raising the delay across log windows.
    if (fresh || now - c.last_failure > settings_.window) c.failures = 0;
    if (fresh || now - c.window_start >= settings_.window) {
      // A new minute: what the last one left unlogged goes out as one line.
      if (c.in_window > settings_.logged_per_window) summary = c.in_window - settings_.logged_per_window;
      c.window_start = now;
      c.in_window = 0;
    }
    c.last_failure = now;
    failures = ++c.failures;
    log_line = ++c.in_window <= settings_.logged_per_window;
  }
  // The log is written after the lock is released, so slow output does not hold up other clients.
  const std::string address = LogName(client);
  if (summary)
    plat::LogEvent(0, "quorvel-httpd: %zu more failed logins from %s in the last minute", summary, address.c_str());
  if (log_line) plat::LogEvent(0, "quorvel-httpd: login failed for '%s' from %s", LogName(login).c_str(), address.c_str());
  return DelayAfter(failures);
}

void LoginGate::Succeeded(std::string_view client) {
  std::lock_guard lock(clients_mutex_);
  // Only the delay is cleared; in_window stays, so a success between failures does not renew the
  // allowance of log lines.
  if (auto it = clients_.find(std::string(client)); it != clients_.end()) it->second.failures = 0;
}

std::uint64_t LoginGate::checks() const {
  std::lock_guard lock(clients_mutex_);
  return checks_;
}

}  // namespace qvhost
