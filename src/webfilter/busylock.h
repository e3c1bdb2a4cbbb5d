// The busy lock that lets one request at a time run the router on the shared session. A request that
// finds it held waits in line (asleep, for at most a bound counted in pauses of a fixed length) and gets
// it handed over the moment the holder lets go (first come, first served; the lock is never free while someone waits). A request that
// has waited the whole bound gives up instead of taking the lock from its holder, so there is never more
// than one holder.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

class BusyLock {
 public:
  static constexpr int kMaxPauses = 150;
  static constexpr std::chrono::milliseconds kPause{50};

  explicit BusyLock(int max_pauses = kMaxPauses, std::chrono::milliseconds pause = kPause)
      : max_pauses_(max_pauses), pause_(pause) {}
  BusyLock(const BusyLock&) = delete;
  BusyLock& operator=(const BusyLock&) = delete;

  // Takes the lock. While it is held elsewhere the caller sleeps until it is handed over; when the debug
  // level is above 0 each pause of the wait is logged as "DBG Waiting on mutex lock, retry #N". False when the lock did not come within the
  // bound (the count of pauses waited then goes to *pauses when given).
  bool Acquire(int* pauses = nullptr);
  // Lets go: the first waiter becomes the holder at once, else the lock is free.
  void Release();
  // How many requests wait in line now.
  int Waiters();

 private:
  struct Waiter {
    std::condition_variable wake;
    std::atomic<bool> granted{false};  // set by the releasing holder, under the mutex
    bool sleeping = false;             // in its wait (under the mutex): needs a wake-up
    Waiter* next = nullptr;
  };

  static constexpr int kSpins = 256;  // checks of the grant by the first in line before it sleeps

  const int max_pauses_;
  const std::chrono::milliseconds pause_;
  std::mutex mutex_;
  bool held_ = false;
  Waiter* head_ = nullptr;
  Waiter* tail_ = nullptr;
  std::atomic<int> holder_cpu_{-1};  // the core the holder took the lock on (-1: not known)
};

// The web filter's one process-wide busy lock.
BusyLock& KelvoBusyLock();

// The answer to a request that waited the whole bound for a lock (503).
inline constexpr char kBusyReplyText[] = "Quorvel Kelvo is busy - please try again later.";
// That bound.
inline constexpr std::chrono::milliseconds kBusyWait = BusyLock::kPause * BusyLock::kMaxPauses;

// Holds a busy lock for a scope once Acquire succeeded.
class BusyLockHold {
 public:
  explicit BusyLockHold(BusyLock& lock, int* pauses = nullptr) : lock_(lock), held_(lock.Acquire(pauses)) {}
  ~BusyLockHold() {
    if (held_) lock_.Release();
  }
  BusyLockHold(const BusyLockHold&) = delete;
  BusyLockHold& operator=(const BusyLockHold&) = delete;
  bool held() const { return held_; }

 private:
  BusyLock& lock_;
  bool held_;
};
