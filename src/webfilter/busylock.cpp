// The busy lock: a queue of waiters behind one mutex, each woken on its own when the lock is handed to
// it, each waiting at most the whole bound.
#include "webfilter/busylock.h"

#include <sched.h>

#include <algorithm>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "platform/core/log.h"
#include "session/lsxsessi.h"

namespace {

// Tells the core that this is a wait loop (cheaper for the sibling hyper-thread and the memory bus).
inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
  _mm_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace

bool BusyLock::Acquire(int* pauses) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!held_ && !head_) {
    held_ = true;
    holder_cpu_.store(sched_getcpu(), std::memory_order_relaxed);
    return true;
  }
  Waiter self;
  if (tail_) tail_->next = &self;
  else head_ = &self;
  tail_ = &self;

  // Only the first in line can be handed the lock at the next release, so only it stays awake for a
  // few microseconds (a holder that lets go that soon then hands over without a wake-up); it checks
  // with a pause between reads and never yields, so it takes no time slice from the holder or from
  // other processes. Everyone further back goes to sleep at once, and so does a first waiter on the core
  // where the holder took the lock: the holder could only go on (and let go) once the waiter gave that
  // core up, as when a process keeps its request threads on one core.
  const bool first = head_ == &self;
  lock.unlock();
  const int cpu = sched_getcpu();
  if (first && (cpu < 0 || cpu != holder_cpu_.load(std::memory_order_relaxed))) {
    for (int spin = 0; spin < kSpins; ++spin) {
      if (self.granted.load(std::memory_order_acquire)) {
        holder_cpu_.store(cpu, std::memory_order_relaxed);
        return true;
      }
      CpuRelax();
    }
  }
  lock.lock();

  // Then it sleeps until the holder hands the lock over or the whole bound has passed. The bound is
  // counted in pauses: with the debug level above 0 the waiter wakes at each pause to log it (the
  // hand-over still wakes it at once); otherwise it sleeps through in one wait.
  const auto start = std::chrono::steady_clock::now();
  const auto bound = start + pause_ * max_pauses_;
  auto granted = [&] { return self.granted.load(std::memory_order_relaxed); };
  int count = 0;
  self.sleeping = true;
  if (QuorvelDebugLevel() > 0) {
    while (!granted() && count < max_pauses_) {
      ++count;
      lock.unlock();
      plat::LogEvent(0, "DBG Waiting on mutex lock, retry #%d", count);
      lock.lock();
      self.wake.wait_until(lock, std::min(bound, start + pause_ * count), granted);
    }
  } else {
    self.wake.wait_until(lock, bound, granted);
    if (!granted()) count = max_pauses_;
  }
  self.sleeping = false;
  if (self.granted.load(std::memory_order_relaxed)) {
    holder_cpu_.store(sched_getcpu(), std::memory_order_relaxed);
    return true;
  }

  // Gave up: leave the line.
  Waiter* previous = nullptr;
  for (Waiter* w = head_; w; previous = w, w = w->next) {
    if (w != &self) continue;
    if (previous) previous->next = w->next;
    else head_ = w->next;
    if (tail_ == w) tail_ = previous;
    break;
  }
  if (pauses) *pauses = count;
  return false;
}

void BusyLock::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Waiter* next = head_) {
    head_ = next->next;
    if (!head_) tail_ = nullptr;
    // The lock stays held: it passes straight to the first waiter. A waiter that is awake may return
    // and end the moment it sees the grant, so whether to wake it is read before; one that sleeps
    // cannot leave without the mutex held here.
    const bool sleeping = next->sleeping;
    next->granted.store(true, std::memory_order_release);
    if (sleeping) next->wake.notify_one();
    return;
  }
  held_ = false;
}

int BusyLock::Waiters() {
  std::lock_guard<std::mutex> lock(mutex_);
  int n = 0;
  for (Waiter* w = head_; w; w = w->next) ++n;
  return n;
}

BusyLock& KelvoBusyLock() {
  static BusyLock lock;
  return lock;
}
