// The writer lock of a database: serialises, across processes, the requests that open a note, change
// it and save it. Two such writers that overlap would each save over the other's changes (a save
// replaces the whole note), so each holds this lock from before it opens the note until it has saved.
// The lock is an flock() on an empty file beside the database ("<file>.lock"); it goes with the
// holder's descriptor, so a process that dies lets go of it (and a child forked while it is held shares
// it until the child closes that descriptor or ends).
#pragma once
#include <chrono>

#include "platform/nsf/types.h"

namespace plat::nsf {

class DbWriterLock {
 public:
  enum class Result {
    kHeld,         // the lock is held
    kBusy,         // another writer held it for the whole wait
    kUnavailable,  // no lock file could be used (see Acquire): the caller goes on without the lock
  };

  DbWriterLock() = default;
  ~DbWriterLock() { Release(); }
  DbWriterLock(const DbWriterLock&) = delete;
  DbWriterLock& operator=(const DbWriterLock&) = delete;

  // Takes the writer lock of the open database `db`, waiting up to `wait` while another holder has it.
  // The lock file is made when missing; one that is not an empty regular file (a directory, a link, a
  // file with content such as a database of that name) is never locked: kUnavailable.
  Result Acquire(DBHANDLE db, std::chrono::milliseconds wait);
  // Lets go (nothing when not held).
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace plat::nsf
