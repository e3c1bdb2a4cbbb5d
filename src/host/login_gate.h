// The host's guard around password checks: Argon2id verifications run on a small pool of their own with
// a bounded queue (past it a login gets 503 at once, so that a flood of passwords never takes the
// workers that serve everyone else); failed logins from one client address get a growing delay before
// their 401; and their log lines, one per failure until more than 10 come from one address within a
// minute, then one summary line per address and minute.
#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "host/authenticator.h"

namespace qvhost {

class LoginGate {
 public:
  struct Settings {
    unsigned threads = 2;                          // NOTES.INI QuorvelHttpLoginThreads
    std::size_t queue = 8;                         // checks waiting for a thread, beyond those running
    std::chrono::milliseconds max_delay{3000};     // NOTES.INI QuorvelHttpLoginDelay (seconds); 0: off
    std::chrono::milliseconds first_delay{200};    // the delay after the second failure; doubles after
    std::chrono::seconds window{60};               // failures older than this are forgotten
    std::size_t logged_per_window = 10;            // failure lines per address and window
  };

  explicit LoginGate(Settings settings);
  ~LoginGate();
  LoginGate(const LoginGate&) = delete;
  LoginGate& operator=(const LoginGate&) = delete;

  // Runs the authenticator's check on the pool and waits for it; nullopt when the queue is full. The
  // same login and password asked again while their check runs wait for that check's outcome.
  std::optional<LoginOutcome> Verify(Authenticator& authenticator, std::string_view login, std::string_view password,
                                     std::string* canonical);

  // What an off-thread check ends with: the outcome, or dropped (the client closed its connection
  // before the check ran, or the host is stopping) without a check.
  struct Result {
    std::optional<LoginOutcome> outcome;  // nullopt: dropped
    std::string canonical;                // the canonical name of an accepted login
  };
  using Done = std::function<void(Result)>;

  // Queues a check off the calling thread: `done` runs once, on a login thread, with its result. False
  // (and `done` never runs) when the queue is full or the gate stops: the caller answers 503 at once.
  // `client_fd` (-1 for none) is the client's socket: a check whose client has closed is dropped before
  // it runs. The same login and password asked again while their check waits or runs share it.
  bool Submit(Authenticator& authenticator, std::string_view login, std::string_view password, int client_fd,
              Done done);
  // How long a login from `client` waits before its check is queued: the delay its next failure
  // would earn, charged when the request arrives so that a client that does not wait for its 401 is
  // slowed as much as one that does.
  std::chrono::milliseconds ArrivalDelay(std::string_view client);
  // Whether the client behind socket `fd` has closed its side (false for -1).
  static bool ClientClosed(int fd);
  // From now on queued off-thread checks are dropped instead of run (the host is stopping).
  void DropQueued();

  // A failed login from `client`: logs it (or counts it for the summary) and gives how long its 401 is
  // held back.
  std::chrono::milliseconds Failed(std::string_view client, std::string_view login);
  // A login that held: the address's failures are forgotten.
  void Succeeded(std::string_view client);

  // Password checks run so far (tests and the debug log).
  std::uint64_t checks() const;

  // The login name as a log line shows it: cut to 64 bytes, controls, quotes and bytes above 0x7E as \xNN.
  static std::string LogName(std::string_view login);

 private:
  using Key = std::array<unsigned char, 32>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Flight {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    std::optional<LoginOutcome> outcome;
    std::string canonical;
  };
  struct Client {
    std::chrono::steady_clock::time_point window_start;
    std::chrono::steady_clock::time_point last_failure;
    std::size_t failures = 0;   // in a row, for the delay
    std::size_t in_window = 0;  // failures in the window, for the log
  };
  struct Waiter {
    int fd = -1;
    Done done;
  };
  struct Shared {
    std::vector<Waiter> waiters;
  };
  void Run();
  void RunShared(Authenticator& authenticator, const Key& key, const std::string& login,
                 const std::string& password);
  std::chrono::milliseconds DelayAfter(std::size_t failures) const;
  void Counted();  // one more password check: counts it and writes the debug line
  std::optional<LoginOutcome> Check(Authenticator& authenticator, std::string_view login, std::string_view password,
                                    std::string* canonical);
  Key KeyOf(std::string_view login, std::string_view password) const;
  void ForgetOldClients(std::chrono::steady_clock::time_point now);  // with clients_mutex_ held

  const Settings settings_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  std::size_t running_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::array<unsigned char, 32> secret_{};  // keys the in-flight table, so that it holds no password
  std::mutex flights_mutex_;
  std::unordered_map<Key, std::shared_ptr<Flight>, KeyHash> flights_;
  mutable std::mutex clients_mutex_;
  std::unordered_map<std::string, Client> clients_;
  std::uint64_t checks_ = 0;
  std::mutex shared_mutex_;
  std::unordered_map<Key, Shared, KeyHash> shared_;  // off-thread checks queued or running
  std::atomic<bool> dropping_{false};
};

}  // namespace qvhost
