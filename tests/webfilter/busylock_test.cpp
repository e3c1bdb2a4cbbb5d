// The busy lock and the filter under load: waiters served in their order, the lock handed over at
// release rather than at the end of a pause, the bound and its count, the debug lines; then many
// requests through the four events at once, each router seeing only its own request's values, never
// two routers at a time, and a holder kept past the bound sending the waiter a 503.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"
#include "webfilter/busylock.h"
#include "webfilter/filter_events.h"
#include "webfilter/filter_harness.h"

namespace {

using namespace std::chrono_literals;
using qvtest::FakeRequest;
using qvtest::ParseReply;

// Waits until `ready` holds, polling; false after 20 seconds.
template <typename F>
bool Eventually(F ready) {
  for (int i = 0; i < 2000; ++i) {
    if (ready()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(BusyLock, WaitersAreServedInTheirOrderAtRelease) {
  BusyLock lock(1000, 10s);  // pauses far longer than the test: only a hand-over can wake a waiter
  ASSERT_TRUE(lock.Acquire());
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      EXPECT_TRUE(lock.Acquire());
      {
        std::lock_guard<std::mutex> g(m);
        order.push_back(i);
      }
      lock.Release();
    });
    // Each waiter joins the line only after the one before it.
    ASSERT_TRUE(Eventually([&] { return lock.Waiters() == i + 1; }));
  }
  const auto released = std::chrono::steady_clock::now();
  lock.Release();
  for (auto& t : threads) t.join();
  EXPECT_LT(std::chrono::steady_clock::now() - released, 5s);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(lock.Acquire());  // free again once the line is empty
  lock.Release();
}

TEST(BusyLock, GivesUpAfterTheBoundAndLogsEachPauseWhenDebugging) {
  BusyLock lock(5, 2ms);
  ASSERT_TRUE(lock.Acquire());
  SetQuorvelDebugLevel(1);
  plat::ScopedLogCapture log;
  int pauses = 0;
  std::thread waiter([&] { EXPECT_FALSE(lock.Acquire(&pauses)); });
  waiter.join();
  SetQuorvelDebugLevel(0);
  EXPECT_EQ(pauses, 5);
  std::vector<std::string> lines;
  for (const std::string& l : log.Lines())
    if (l.find("DBG Waiting on mutex lock, retry #") != std::string::npos) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_NE(lines[0].find("retry #1"), std::string::npos);
  EXPECT_NE(lines[4].find("retry #5"), std::string::npos);

  // The waiter that gave up left the line: the next release frees the lock.
  lock.Release();
  EXPECT_TRUE(lock.Acquire());
  lock.Release();
}

// Threads of one process kept on one core (as a worker process keeps its request threads): a waiter there
// does not spin on the holder's core but sleeps, and is still handed the lock at each release, in order.
TEST(BusyLock, WaitersOnTheHoldersCoreAreHandedTheLockAtRelease) {
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
  auto keep_on_core = [&] { return pthread_setaffinity_np(pthread_self(), sizeof one, &one) == 0; };
  BusyLock lock(1000, 10s);  // only a hand-over can end a wait within the test
  constexpr int kThreads = 3, kRounds = 200;
  std::atomic<int> ready{0};
  std::atomic<bool> pinned{true};
  int inside = 0, overlaps = 0, total = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      if (!keep_on_core()) pinned = false;
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        ASSERT_TRUE(lock.Acquire());
        if (inside++ != 0) ++overlaps;
        ++total;
        std::this_thread::yield();  // lets the others queue behind the holder on the one core
        --inside;
        lock.Release();
      }
    });
  }
  const auto started = std::chrono::steady_clock::now();
  for (auto& t : threads) t.join();
  EXPECT_TRUE(pinned.load()) << "the threads could not be kept on one core";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(overlaps, 0);
  EXPECT_EQ(total, kThreads * kRounds);
  EXPECT_EQ(lock.Waiters(), 0);
}

// Routers under load: each checks that the session holds its own request's values and that it is alone.
std::atomic<int> g_inside{0};
std::atomic<int> g_overlaps{0};
std::atomic<int> g_mismatches{0};
std::atomic<int> g_routed{0};

unsigned CheckingRouter(FilterContext* context, FilterAuthorizeData*) {
  if (g_inside.fetch_add(1) != 0) ++g_overlaps;
  RequestContext* rc = RequestOf(context);
  LSXLsiSession* s = rc->session;
  // The request's number is in its URL, its user, its headers and its items list.
  const std::string n = std::string(rc->url).substr(std::string(rc->url).rfind('/') + 1);
  for (int round = 0; round < 3; ++round) {
    if (std::string(s->user_name) != "CN=User" + n + "/O=Test" || std::string(s->accept_header) != "type/" + n ||
        std::string(s->json_format_header) != "format" + n || std::string(s->domino_form_header) != "Form" + n ||
        !s->items_list_header || std::string(s->items_list_header) != "Item" + n + ",Body" ||
        s->request_flags != static_cast<std::uint32_t>(std::stoi(n)))
      ++g_mismatches;
    std::this_thread::yield();
  }
  ++g_routed;
  g_inside.fetch_sub(1);
  return kFilterNotHandled;
}

class FilterUnderLoad : public ::testing::Test {
 protected:
  qvtest::TempNotesIni ini_;
  qvtest::FilterScope filter_{CheckingRouter};
};

TEST_F(FilterUnderLoad, EachRouterSeesItsOwnRequestAndIsAlone) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 40;
  std::vector<std::thread> threads;
  std::atomic<int> answered{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        const std::string n = std::to_string(t * 1000 + i + 1);
        FakeRequest r("/apps/db.nsf/api/kelvo/documents/" + n, kMethodPut);
        r.User("CN=User" + n + "/O=Test");
        r.Header("Accept", "type/" + n).Header("X-JSON-Format", "format" + n).Header("X-Domino-Form", "Form" + n)
            .Header("X-Items-List", "Item" + n + ",Body").Header("X-Kelvo-Flags", n);
        // The events of different requests interleave freely; only the router runs under the lock.
        if (r.Run() != kFilterNotHandled || r.authorised() != 1) ++answered;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answered.load(), 0);
  EXPECT_EQ(g_routed.load(), kThreads * kPerThread);
  EXPECT_EQ(g_overlaps.load(), 0);
  EXPECT_EQ(g_mismatches.load(), 0);
}

// A router that holds the lock until told to go.
std::mutex g_hold_mutex;
std::condition_variable g_hold_cv;
bool g_hold_release = false;
std::atomic<bool> g_holding{false};

unsigned HoldingRouter(FilterContext*, FilterAuthorizeData*) {
  g_holding = true;
  std::unique_lock<std::mutex> lock(g_hold_mutex);
  g_hold_cv.wait(lock, [] { return g_hold_release; });
  return kFilterNotHandled;
}

TEST_F(FilterUnderLoad, HolderKeptPastTheBoundSendsTheWaiter503) {
  SetKelvoRouter(HoldingRouter);
  plat::IniOverride("QuorvelDebug", "1");  // read when the shared session is made
  plat::ScopedLogCapture log;
  FakeRequest holder("/apps/db.nsf/api/kelvo/documents/1");
  std::thread first([&] { EXPECT_EQ(holder.Run(), 0u); });
  ASSERT_TRUE(Eventually([] { return g_holding.load(); }));

  FakeRequest waiter("/apps/db.nsf/api/kelvo/documents/2");
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(waiter.Run(), 1u);
  const auto waited = std::chrono::steady_clock::now() - started;
  {
    std::lock_guard<std::mutex> lock(g_hold_mutex);
    g_hold_release = true;
  }
  g_hold_cv.notify_all();
  first.join();
  SetQuorvelDebugLevel(0);

  EXPECT_GE(waited, 150 * 50ms);  // 150 pauses of 50 milliseconds
  const auto reply = ParseReply(waiter.reply());
  EXPECT_EQ(reply.status_line, "HTTP/1.1 503 Service Unavailable");
  EXPECT_EQ(reply.Get("Retry-After"), "120");
  EXPECT_EQ(reply.Get("Content-Length"), std::to_string(reply.body.size()));
  int debug_lines = 0;
  bool refused = false;
  for (const std::string& l : log.Lines()) {
    debug_lines += l.find("DBG Waiting on mutex lock, retry #") != std::string::npos;
    refused = refused || l.find("Quorvel Kelvo: Mutex lock still held after #150 retries") != std::string::npos;
  }
  EXPECT_EQ(debug_lines, 150);
  EXPECT_TRUE(refused);
}

}  // namespace
