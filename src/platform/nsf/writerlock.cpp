// The writer lock of a database (see writerlock.h).
#include "platform/nsf/writerlock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <thread>

#include "platform/nsf/database.h"

namespace plat::nsf {

DbWriterLock::Result DbWriterLock::Acquire(DBHANDLE db, std::chrono::milliseconds wait) {
  Release();
  std::string absolute;
  if (DbPathGet(db, nullptr, &absolute) != NOERROR || absolute.empty()) return Result::kUnavailable;
  const std::string path = absolute + ".lock";
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
  if (fd < 0) return Result::kUnavailable;
  // Only an empty regular file is ours: a lock on any other file (a database of that name above all,
  // whose own locks a close of this descriptor must not touch) is never taken.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != 0) {
    ::close(fd);
    return Result::kUnavailable;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  auto pause = std::chrono::microseconds(500);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return Result::kHeld;
    }
    if (errno != EWOULDBLOCK && errno != EINTR) {
      ::close(fd);
      return Result::kUnavailable;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      ::close(fd);
      return Result::kBusy;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::microseconds(20000));
  }
}

void DbWriterLock::Release() {
  if (fd_ < 0) return;
  ::close(fd_);  // the lock goes with the descriptor
  fd_ = -1;
}

}  // namespace plat::nsf
