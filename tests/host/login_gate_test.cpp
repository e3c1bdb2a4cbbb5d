// The guard around password checks: the pool's queue bound, one check for concurrent identical
// logins, the growing delay after failures and its reset, the failure log with its per-address
// summary, and the login name as the log shows it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/login_gate.h"
#include "platform/core/log.h"

namespace {

using namespace std::chrono_literals;
using qvhost::LoginGate;
using qvhost::LoginOutcome;

// Accepts "user"/"right"; each check waits until the test opens the gate.
class SlowAuthenticator : public qvhost::Authenticator {
 public:
  // Atomic because tests poll it from their own thread without taking the mutex.
  std::atomic<int> started{0};
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    wake_.notify_all();
  }
  // Reports a miss for each lookup, so a login cannot be answered from this cache and has to go
  // through Verify.
  bool CacheLookup(std::string_view, std::string_view, std::string*) override { return false; }
  LoginOutcome Verify(std::string_view login, std::string_view password, std::string* canonical) override {
    // Counted before the wait, so a test can see that a check is running while it is still held at
    // the gate.
    ++started;
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups and checks that start after Open: open_ is never set
    // back, so those pass straight through.
    wake_.wait(lock, [&] { return open_; });
    if (login != "user" || password != "right") return LoginOutcome::Refused;
    *canonical = "CN=User/O=Test";
    return LoginOutcome::Accepted;
  }
  bool NamesList(std::string_view, std::vector<std::string>*) override { return true; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool open_ = false;
};

// Polls up to 1000 times, 10 ms apart, so a condition that never holds gives false after roughly
// ten seconds instead of hanging the test.
template <typename F>
bool Eventually(F ready) {
  for (int i = 0; i < 1000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(LoginGate, PastTheQueueBoundALoginIsTurnedAwayAtOnce) {
  LoginGate::Settings settings;
  settings.threads = 1;
  settings.queue = 2;
  LoginGate gate(settings);
  SlowAuthenticator auth;
  std::vector<std::thread> waiting;
  std::atomic<int> refused{0};
  for (int i = 0; i < 3; ++i) {  // one runs, two wait in the queue
    waiting.emplace_back([&, i] {
      std::string canonical;
      // Each thread sends a different password (wrong0, wrong1, wrong2), since identical
      // concurrent logins would share one check and leave the queue short.
      const auto outcome = gate.Verify(auth, "user", "wrong" + std::to_string(i), &canonical);
      EXPECT_EQ(outcome, LoginOutcome::Refused);
      if (outcome == LoginOutcome::Refused) ++refused;
    });
    // The first check must occupy the only pool thread before the others arrive. Otherwise all
    // three could compete for the two queue places and one would be turned away.
    if (i == 0) {
      ASSERT_TRUE(Eventually([&] { return auth.started == 1; }));
    }
  }
  std::this_thread::sleep_for(100ms);  // the other two are queued by now
  std::string canonical;
  // One running plus two queued fills the gate, so even the right password gets nullopt, which is
  // distinct from Refused: no check took place.
  EXPECT_EQ(gate.Verify(auth, "user", "right", &canonical), std::nullopt);
  auth.Open();
  for (auto& t : waiting) t.join();
  EXPECT_EQ(refused, 3);
  EXPECT_EQ(gate.Verify(auth, "user", "right", &canonical), LoginOutcome::Accepted);
  EXPECT_EQ(canonical, "CN=User/O=Test");
  // Three refused checks and the final accepted one; the login that was turned away is not
  // counted.
  EXPECT_EQ(gate.checks(), 4u);
}

TEST(LoginGate, ConcurrentIdenticalLoginsShareOneCheck) {
  LoginGate gate(LoginGate::Settings{});
  SlowAuthenticator auth;
  std::vector<std::thread> clients;
  std::atomic<int> accepted{0};
  for (int i = 0; i < 16; ++i) {
    clients.emplace_back([&] {
      std::string canonical;
      if (gate.Verify(auth, "user", "right", &canonical) == LoginOutcome::Accepted && canonical == "CN=User/O=Test")
        ++accepted;
    });
  }
  ASSERT_TRUE(Eventually([&] { return auth.started == 1; }));
  // Gives the remaining clients time to join the check in progress before it finishes.
  std::this_thread::sleep_for(100ms);
  auth.Open();
  for (auto& t : clients) t.join();
  EXPECT_EQ(accepted, 16);
  EXPECT_EQ(auth.started, 1);
  EXPECT_EQ(gate.checks(), 1u);
}

TEST(LoginGate, FailuresGrowTheDelayUpToItsCapUntilALoginHolds) {
  LoginGate::Settings settings;
  settings.max_delay = 1000ms;
  LoginGate gate(settings);
  plat::ScopedLogCapture log;
  // The first failure costs nothing, then the delay doubles from 200 ms; the step after 800 would
  // be 1600 and is held at the 1000 ms cap.
  const std::vector<long> expected = {0, 200, 400, 800, 1000, 1000};
  for (long ms : expected) EXPECT_EQ(gate.Failed("10.0.0.1", "jane").count(), ms);
  EXPECT_EQ(gate.Failed("10.0.0.2", "jane").count(), 0);  // another address counts apart
  gate.Succeeded("10.0.0.1");
  EXPECT_EQ(gate.Failed("10.0.0.1", "jane").count(), 0);
  EXPECT_EQ(gate.Failed("10.0.0.1", "jane").count(), 200);

  settings.max_delay = 0ms;  // switched off
  LoginGate off(settings);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(off.Failed("10.0.0.1", "jane").count(), 0);
}

TEST(LoginGate, MoreThanTenFailuresAMinuteBecomeOneSummaryLine) {
  LoginGate::Settings settings;
  settings.window = 1s;
  LoginGate gate(settings);
  plat::ScopedLogCapture log;
  // Of these 15 failures, 10 get their own line and 5 are left for the summary.
  for (int i = 0; i < 15; ++i) gate.Failed("10.0.0.9", "bad\nname'");
  auto count = [&](const char* fragment) {
    int n = 0;
    // Adds 0 or 1 per line, so a line counts once however often it contains the fragment.
    for (const std::string& line : log.Lines()) n += line.find(fragment) != std::string::npos;
    return n;
  };
  EXPECT_EQ(count("login failed for 'bad\\x0Aname\\x27' from 10.0.0.9"), 10);
  EXPECT_EQ(count("more failed logins"), 0);
  // Outlasts the one-second window set above; the summary text says "minute" whatever the window's
  // length.
  std::this_thread::sleep_for(1100ms);
  gate.Failed("10.0.0.9", "x");
  EXPECT_EQ(count("quorvel-httpd: 5 more failed logins from 10.0.0.9 in the last minute"), 1);
  EXPECT_EQ(count("login failed for 'x' from 10.0.0.9"), 1);  // a new minute logs again
}

// Quotes, backslashes, control bytes and non-ASCII bytes appear as \x and two uppercase hex
// digits, byte by byte, so the two-byte UTF-8 letter gives two escapes. A 70-character name is cut
// to 64 plus three dots.
TEST(LoginGate, LogNameRows) {
  struct Row {
    std::string login;
    std::string shown;
  } rows[] = {
      {"jane", "jane"},
      {"CN=Jane Doe/O=Acme", "CN=Jane Doe/O=Acme"},
      {"a\"b\\c'd", "a\\x22b\\x5Cc\\x27d"},
      {"\x1b[31mred", "\\x1B[31mred"},
      {"\xc3\xa9", "\\xC3\\xA9"},
      {std::string(70, 'a'), std::string(64, 'a') + "..."},
  };
  for (const Row& row : rows) EXPECT_EQ(LoginGate::LogName(row.login), row.shown) << row.login;
}

}  // namespace
