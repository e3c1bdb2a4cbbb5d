// The host's worker pool: every task posted from many threads runs exactly once, also when posts come in
// bursts while workers spin or park (a lost wake-up would leave a task behind and Join would hang or
// the count would fall short); Join runs what was queued; a pool without threads runs tasks at once.
#include "host/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace {

TEST(WorkerPoolTest, EveryTaskRunsOnceAcrossBurstsAndPauses) {
  constexpr int kPosters = 4, kPerPoster = 20000;
  std::atomic<int> ran{0};
  std::vector<std::atomic<int>> seen(kPosters * kPerPoster);
  {
    qvhost::WorkerPool pool(16);
    std::vector<std::thread> posters;
    for (int p = 0; p < kPosters; ++p)
      posters.emplace_back([&, p] {
        for (int i = 0; i < kPerPoster; ++i) {
          // A move-only task, as the connections post.
          auto token = std::make_unique<int>(p * kPerPoster + i);
          pool.Post([&, token = std::move(token)] {
            seen[*token].fetch_add(1);
            ran.fetch_add(1);
          });
          // Pauses long enough for the workers to park now and then.
          if (i % 5000 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
      });
    for (auto& t : posters) t.join();
    pool.Join();
    EXPECT_EQ(ran.load(), kPosters * kPerPoster);
  }
  for (const auto& s : seen) ASSERT_EQ(s.load(), 1);
}

TEST(WorkerPoolTest, TasksPostedFromWorkersAndJoinTwice) {
  std::atomic<int> ran{0};
  qvhost::WorkerPool pool(3);
  for (int i = 0; i < 100; ++i)
    pool.Post([&] {
      ran.fetch_add(1);
      pool.Post([&] { ran.fetch_add(1); });  // a task may hand on work
    });
  // Give the chained posts time to be queued before the pool stops.
  for (int i = 0; i < 1000 && ran.load() < 200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  pool.Join();
  pool.Join();
  EXPECT_EQ(ran.load(), 200);
}

TEST(WorkerPoolTest, WithoutThreadsATaskRunsOnThePostersThread) {
  qvhost::WorkerPool pool(0);
  std::thread::id where;
  pool.Post([&] { where = std::this_thread::get_id(); });
  EXPECT_EQ(where, std::this_thread::get_id());
}

}  // namespace
