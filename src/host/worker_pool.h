// The worker pool that runs the filter calls, apart from the I/O threads. A request hands its work over
// with Post; an idle worker first spins for a short while (a request arriving meanwhile needs no wake-up
// call) and then parks; posting wakes the most recently parked worker, whose cache is still warm. Under a
// steady stream of requests this keeps the cross-thread wake-ups, which dominate a small request's cost,
// far below one per request; an idle pool sleeps. A worker process whose serving threads keep to one core
// parks at once: there the poster needs the very core a watcher would hold.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace qvhost {

class WorkerPool {
 public:
  // `threads` 0 runs each posted task at once on the poster's thread (tests and fuzzing).
  explicit WorkerPool(unsigned threads);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Runs `work` (a move-only callable) on a worker.
  template <class F>
  void Post(F&& work) {
    struct Holder final : Task {
      explicit Holder(F&& g) : f(std::forward<F>(g)) {}
      void Run() override { f(); }
      std::decay_t<F> f;
    };
    Enqueue(std::make_unique<Holder>(std::forward<F>(work)));
  }

  // Runs what was posted, then ends the threads; no Post after it.
  void Join();

 private:
  struct Task {
    virtual ~Task() = default;
    virtual void Run() = 0;
  };
  struct Parked {
    std::condition_variable wake;
    bool woken = false;
  };

  void Enqueue(std::unique_ptr<Task> task);
  void Work(Parked& self);
  std::unique_ptr<Task> Pop(std::unique_lock<std::mutex>& lock);
  void WakeOneLocked(std::unique_lock<std::mutex>& lock);
  bool MoreThanWatched() const;  // with the lock held

  std::mutex mutex_;
  std::deque<std::unique_ptr<Task>> queue_;
  std::vector<std::unique_ptr<Parked>> slots_;  // one per worker, alive as long as the pool
  std::vector<Parked*> parked_;                 // most recently parked last
  std::atomic<std::size_t> queued_{0};
  std::atomic<int> spinning_{0};
  const bool spin_;  // idle workers watch the queue before parking (not when the process keeps to one core)
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace qvhost
