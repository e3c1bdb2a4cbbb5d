// The busy lock: a queue of waiters behind one mutex, each woken on its own when the lock is handed to
// it, each pause bounded by its own deadline.
#include "webfilter/busylock.h"

#include <thread>

#include "platform/core/log.h"
#include "session/lsxsessi.h"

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

  // A holder that lets go within a few microseconds hands over to a waiter that is still awake, which
  // saves the wake-up; after that the waiter sleeps in counted pauses.
  lock.unlock();
  for (int spin = 0; spin < kSpins; ++spin) {
    if (self.granted.load(std::memory_order_acquire)) return true;
    if (spin % 64 == 63) std::this_thread::yield();
  }
  lock.lock();

  int count = 0;
  while (!self.granted.load(std::memory_order_relaxed) && count < max_pauses_) {
    ++count;
    if (QuorvelDebugLevel() > 0) {
      lock.unlock();
      plat::LogEvent(0, "DBG Waiting on mutex lock, retry #%d", count);
      lock.lock();
      if (self.granted.load(std::memory_order_relaxed)) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + pause_;
    self.sleeping = true;
    self.wake.wait_until(lock, deadline, [&] { return self.granted.load(std::memory_order_relaxed); });
    self.sleeping = false;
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
