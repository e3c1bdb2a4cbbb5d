// The host's worker pool: a locked queue, a few briefly spinning idle workers and LIFO parking.
#include "host/worker_pool.h"
#include "host/supervisor.h"

#include <chrono>

namespace qvhost {

namespace {

// How long an idle worker watches the queue before it parks, and how many may watch at once: enough to
// catch the next request of a busy server, short enough not to take the I/O threads' cores.
constexpr auto kSpinTime = std::chrono::microseconds(50);
constexpr int kMaxSpinning = 1;

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

}  // namespace

WorkerPool::WorkerPool(unsigned threads) : spin_(WorkerCore() < 0) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    slots_.push_back(std::make_unique<Parked>());
    threads_.emplace_back([this, slot = slots_.back().get()] {
      KeepOnWorkerCore();
      Work(*slot);
    });
  }
}

WorkerPool::~WorkerPool() { Join(); }

void WorkerPool::Enqueue(std::unique_ptr<Task> task) {
  if (threads_.empty()) {
    task->Run();
    return;
  }
  std::unique_lock lock(mutex_);
  queue_.push_back(std::move(task));
  queued_.fetch_add(1, std::memory_order_release);
  // A spinning worker takes it without a wake-up call; more waiting than watchers wakes a parked one.
  if (MoreThanWatched()) WakeOneLocked(lock);
}

bool WorkerPool::MoreThanWatched() const {
  const int spinning = spinning_.load(std::memory_order_acquire);
  return queue_.size() > static_cast<std::size_t>(spinning < 0 ? 0 : spinning);
}

void WorkerPool::WakeOneLocked(std::unique_lock<std::mutex>& lock) {
  if (parked_.empty()) return;
  Parked* p = parked_.back();
  parked_.pop_back();
  p->woken = true;
  lock.unlock();
  p->wake.notify_one();
}

std::unique_ptr<WorkerPool::Task> WorkerPool::Pop(std::unique_lock<std::mutex>& lock) {
  if (queue_.empty()) return nullptr;
  std::unique_ptr<Task> task = std::move(queue_.front());
  queue_.pop_front();
  queued_.fetch_sub(1, std::memory_order_relaxed);
  // More waiting than watchers: pass the wake-up on so that the queue drains in parallel.
  if (MoreThanWatched()) WakeOneLocked(lock);
  return task;
}

void WorkerPool::Work(Parked& self) {
  for (;;) {
    std::unique_ptr<Task> task;
    {
      std::unique_lock lock(mutex_);
      task = Pop(lock);
    }
    if (task) {
      task->Run();
      continue;
    }
    // Watch the queue for a moment before parking. Not when the serving threads share one core: the I/O
    // thread that posts the next request could only run once the watcher gives the core up, so the
    // watch would only keep it and the rest of the process waiting.
    if (spin_) {
      if (spinning_.fetch_add(1, std::memory_order_acq_rel) < kMaxSpinning) {
        const auto until = std::chrono::steady_clock::now() + kSpinTime;
        for (unsigned i = 1; queued_.load(std::memory_order_acquire) == 0; ++i) {
          CpuRelax();
          if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) break;
        }
      }
      spinning_.fetch_sub(1, std::memory_order_acq_rel);
    }
    std::unique_lock lock(mutex_);
    if (!queue_.empty()) continue;  // taken on the next pass
    if (stopping_) return;
    self.woken = false;
    parked_.push_back(&self);
    self.wake.wait(lock, [&] { return self.woken; });
  }
}

void WorkerPool::Join() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    for (Parked* p : parked_) p->woken = true;
    for (Parked* p : parked_) p->wake.notify_one();
    parked_.clear();
  }
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

}  // namespace qvhost
