// The busy lock: a queue of waiters behind one mutex, each woken on its own when the lock is handed to
// it, each pause bounded by its own deadline.
#include "webfilter/busylock.h"

#include <thread>

#include "platform/core/log.h"
#include "session/lsxsessi.h"

bool BusyLock::Spin(Waiter& self) {
  for (int spin = 0; spin < kSpins; ++spin) {
    if (self.granted.load(std::memory_order_acquire)) return true;
    if (spin % 64 == 63) std::this_thread::yield();
  }
  return self.granted.load(std::memory_order_acquire);
}

bool BusyLock::Acquire(int* pauses) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!held_ && !head_) {
    held_ = true;
    return true;
  }
  Waiter self;
  if (tail_) tail_->next = &self;
  else head_ = &self;
  tail_ = &self;

  // A holder that lets go within microseconds hands over to a waiter that is still awake, which saves
  // the wake-up; after that the waiter sleeps in counted pauses, woken early when it becomes first in
  // line (to wait awake again) and when the lock is handed to it.
  const bool first = head_ == &self;
  lock.unlock();
  if (first && Spin(self)) return true;
  lock.lock();

  int count = 0;
  while (!self.granted.load(std::memory_order_relaxed) && count < max_pauses_) {
    ++count;
    if (QuorvelDebugLevel() > 0) {
      lock.unlock();
      plat::LogEvent(0, "DBG Waiting on mutex lock, retry #%d", count);
      lock.lock();
    }
    const auto deadline = std::chrono::steady_clock::now() + pause_;
    while (!self.granted.load(std::memory_order_relaxed)) {
      self.sleeping = true;
      const bool woken = self.wake.wait_until(
          lock, deadline, [&] { return self.granted.load(std::memory_order_relaxed) || self.nudged; });
      self.sleeping = false;
      if (!woken) break;  // the pause is over
      if (self.nudged) {
        self.nudged = false;
        lock.unlock();
        const bool got = Spin(self);
        lock.lock();
        if (got) break;
      }
    }
  }
  if (self.granted.load(std::memory_order_relaxed)) return true;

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
  Waiter* next = head_;
  if (!next) {
    held_ = false;
    return;
  }
  head_ = next->next;
  if (!head_) tail_ = nullptr;
  // The one now first in line waits awake for its turn. It sleeps (checked under the mutex held here),
  // so it cannot leave meanwhile.
  if (head_ && head_->sleeping) {
    head_->nudged = true;
    head_->wake.notify_one();
  }
  // The lock stays held: it passes straight to the first waiter. A waiter that is awake may return and
  // end the moment it sees the grant, so whether to wake it is read before; one that sleeps cannot leave
  // without the mutex held here.
  const bool sleeping = next->sleeping;
  next->granted.store(true, std::memory_order_release);
  if (sleeping) next->wake.notify_one();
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
