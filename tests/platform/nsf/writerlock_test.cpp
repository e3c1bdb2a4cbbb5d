// The writer lock of a database: one holder at a time (two opens of one process, and another process),
// let go on release and on the holder's death, and never taken on a lock file that is not ours.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>

#include "nsf_fixture.h"
#include "platform/nsf/writerlock.h"

using namespace plat::nsf;
using namespace std::chrono_literals;
using Result = DbWriterLock::Result;

namespace {

class WriterLockTest : public nsftest::StoreTest {
 protected:
  std::string LockPath() {
    std::string absolute;
    EXPECT_EQ(DbPathGet(db_, nullptr, &absolute), plat::NOERROR);
    return absolute + ".lock";
  }
};

TEST_F(WriterLockTest, OneHolderAtATime) {
  DbWriterLock first, second;
  ASSERT_EQ(first.Acquire(db_, 0ms), Result::kHeld);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(second.Acquire(db_, 50ms), Result::kBusy);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);
  EXPECT_FALSE(second.held());
  first.Release();
  EXPECT_EQ(second.Acquire(db_, 0ms), Result::kHeld);

  second.Release();

  // Another process waits while this one holds the lock, and takes it once it is let go of. (The child
  // is made before the lock is taken: a descriptor it inherited would hold the lock for it.)
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    char byte = 0;
    if (::read(go[0], &byte, 1) != 1) ::_exit(2);
    DbWriterLock lock;
    const bool busy = lock.Acquire(db_, 10ms) == Result::kBusy;
    (void)!::write(ready[1], "x", 1);
    const bool held = lock.Acquire(db_, 5s) == Result::kHeld;
    ::_exit(busy && held ? 0 : 1);
  }
  ASSERT_EQ(second.Acquire(db_, 0ms), Result::kHeld);
  ASSERT_EQ(::write(go[1], "x", 1), 1);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  second.Release();
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);

  // A holder that dies lets go.
  const pid_t dying = ::fork();
  if (dying == 0) {
    DbWriterLock lock;
    if (lock.Acquire(db_, 1s) == Result::kHeld) ::_exit(0);  // exits holding it
    ::_exit(1);
  }
  ASSERT_EQ(::waitpid(dying, &status, 0), dying);
  EXPECT_EQ(first.Acquire(db_, 1s), Result::kHeld);
}

TEST_F(WriterLockTest, OnlyAnEmptyRegularFileIsLocked) {
  const std::string path = LockPath();
  DbWriterLock lock;
  // A file with content (a database named like the lock file, say) is left alone, and kept as it was.
  std::ofstream(path) << "SQLite format 3";
  EXPECT_EQ(lock.Acquire(db_, 0ms), Result::kUnavailable);
  EXPECT_FALSE(lock.held());
  std::string kept;
  std::getline(std::ifstream(path), kept);
  EXPECT_EQ(kept, "SQLite format 3");
  ASSERT_EQ(::unlink(path.c_str()), 0);
  ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_EQ(lock.Acquire(db_, 0ms), Result::kUnavailable);
  ASSERT_EQ(::rmdir(path.c_str()), 0);
  ASSERT_EQ(::symlink("/dev/null", path.c_str()), 0);
  EXPECT_EQ(lock.Acquire(db_, 0ms), Result::kUnavailable);
  ASSERT_EQ(::unlink(path.c_str()), 0);
  EXPECT_EQ(lock.Acquire(db_, 0ms), Result::kHeld);
  EXPECT_EQ(DbWriterLock().Acquire(0, 0ms), Result::kUnavailable);  // no database
}

}  // namespace
