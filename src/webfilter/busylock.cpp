// The busy lock: a queue of waiters behind one mutex, each woken on its own when the lock is handed to
// it, each pause bounded by its own deadline.
#include "webfilter/busylock.h"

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

  int count = 0;
  while (!self.granted && count < max_pauses_) {
    ++count;
    if (QuorvelDebugLevel() > 0) {
      lock.unlock();
      plat::LogEvent(0, "DBG Waiting on mutex lock, retry #%d", count);
      lock.lock();
      if (self.granted) break;
    }
    const auto deadline = std::chrono::steady_clock::now() + pause_;
    self.wake.wait_until(lock, deadline, [&] { return self.granted; });
  }
  if (self.granted) return true;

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
    next->granted = true;   // stays held: handed straight to the first waiter
    next->wake.notify_one();  // under the mutex, so the waiter cannot leave before it is woken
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
