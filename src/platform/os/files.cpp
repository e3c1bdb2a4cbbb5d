// File and folder services.
#include "platform/os/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/core/ini.h"

namespace fs = std::filesystem;

namespace plat::os {

// A source that is set but empty falls through to the next one, so `dir` has at least one
// character when back() reads it. A value of "C:\Temp" becomes "C:/Temp/".
std::string TempDirectory() {
  std::string dir;
  if (auto ini = IniGetString("$ZaltoTempDirectory"); ini && !ini->empty()) {
    dir = *ini;
  } else if (const char* t = std::getenv("TEMP"); t && *t) {
    dir = t;
  } else if (const char* t2 = std::getenv("TMP"); t2 && *t2) {
    dir = t2;
  } else {
    dir = "/tmp";
  }
  for (char& c : dir)
    if (c == '\\') c = '/';
  if (dir.back() != '/') dir += '/';
  return dir;
}

// The file stays on disk after its descriptor is closed, so the caller has to remove it.
STATUS CreateTempFile(std::string_view prefix, std::string_view suffix, std::string* path) {
  if (!path) return ERR_BAD_PARAM;
  // Separators would let the name leave the temporary directory, and a NUL would cut the path
  // short.
  if (prefix.find_first_of("/\\") != std::string_view::npos || suffix.find_first_of("/\\") != std::string_view::npos ||
      prefix.find('\0') != std::string_view::npos || suffix.find('\0') != std::string_view::npos)
    return ERR_PATH_ESCAPES;
  std::string tmpl = TempDirectory() + std::string(prefix) + "XXXXXX" + std::string(suffix);
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  // mkstemps replaces the six X's in place, hence the writable buffer, and needs the suffix length
  // to find them.
  int fd = mkstemps(buf.data(), static_cast<int>(suffix.size()));
  if (fd < 0) return errno == ENOENT ? ERR_FILE_NOT_FOUND : ERR_FILE_IO;
  ::close(fd);
  *path = buf.data();
  return NOERROR;
}

STATUS CreateDirectories(std::string_view path) {
  if (path.empty()) return ERR_PATH_EMPTY;
  std::error_code ec;
  // The returned bool is false for a folder that already exists, so only `ec` tells of a failure.
  fs::create_directories(fs::path(std::string(path)), ec);
  if (ec) return ERR_FILE_IO;
  return NOERROR;
}

STATUS FileModifiedTime(std::string_view path, std::time_t* modified) {
  struct stat st {};
  if (::stat(std::string(path).c_str(), &st) != 0) return ERR_FILE_NOT_FOUND;
  if (modified) *modified = st.st_mtime;
  return NOERROR;
}

// Sets the access time as well as the modification time, both to a whole second.
STATUS SetFileModifiedTime(std::string_view path, std::time_t modified) {
  struct timespec times[2];
  times[0].tv_sec = modified;
  times[0].tv_nsec = 0;
  times[1] = times[0];
  if (::utimensat(AT_FDCWD, std::string(path).c_str(), times, 0) != 0) return ERR_FILE_IO;
  return NOERROR;
}

// Date 0x5A21 with time 0x6C45 gives 2025-01-01 13:34:10. mktime normalises fields out of range
// rather than refusing them: a zero date word becomes 30 November 1979.
std::time_t DosDateTimeToTime(std::uint16_t dos_date, std::uint16_t dos_time) {
  std::tm tm{};
  // tm_year counts from 1900 and the DOS year from 1980, hence the 80.
  tm.tm_year = ((dos_date >> 9) & 0x7F) + 80;
  tm.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
  tm.tm_mday = dos_date & 0x1F;
  tm.tm_hour = (dos_time >> 11) & 0x1F;
  tm.tm_min = (dos_time >> 5) & 0x3F;
  tm.tm_sec = (dos_time & 0x1F) * 2;
  // A negative value lets mktime work out whether daylight saving time applies on that date.
  tm.tm_isdst = -1;
  return std::mktime(&tm);
}

std::FILE* OpenRegularFile(std::string_view path, const char* mode, std::uint64_t* size) {
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st {};
  // The check is made on the open descriptor, not the path, so it holds for the very file that
  // will be read.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // Non-blocking mode was needed only for the open; the stream gets ordinary blocking reads.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // From here the stream owns the descriptor and fclose closes it. The descriptor is read-only, so
  // `mode` must be a reading mode.
  std::FILE* f = ::fdopen(fd, mode);
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  if (size) *size = static_cast<std::uint64_t>(st.st_size);
  return f;
}

STATUS ReadWholeFile(std::string_view path, std::vector<std::uint8_t>* bytes, std::uint64_t max_bytes) {
  if (!bytes) return ERR_BAD_PARAM;
  bytes->clear();
  // Opened without blocking, so that a pipe with no writer is refused below rather than waited on.
  const int fd = ::open(std::string(path).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? ERR_FILE_NOT_FOUND : ERR_FILE_IO;
  // Closes the descriptor on every return below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return ERR_FILE_IO;
  if (!S_ISREG(st.st_mode)) return ERR_FILE_NOT_REGULAR;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  // Checked before the resize, so that an oversized file costs no allocation.
  if (size > max_bytes || size > bytes->max_size()) return ERR_FILE_TOO_LARGE;
  bytes->resize(static_cast<std::size_t>(size));
  // The file may shrink or grow while it is read: what is there up to its end is taken.
  std::size_t done = 0;
  for (;;) {
    if (done == bytes->size()) {
      // With the buffer at the limit, one byte read aside tells a file that ends exactly there
      // from one that holds more, without growing past `max_bytes`.
      if (bytes->size() >= max_bytes) {
        char probe;
        const ssize_t more = ::read(fd, &probe, 1);
        if (more == 0) break;
        if (more > 0) return ERR_FILE_TOO_LARGE;
        if (errno == EINTR) continue;
        return ERR_FILE_IO;
      }
      // The buffer must grow before the next read: a read of zero bytes returns 0 and would pass
      // for the end of the file.
      bytes->resize(std::min<std::uint64_t>(max_bytes, bytes->size() + 65536));
    }
    const ssize_t n = ::read(fd, bytes->data() + done, bytes->size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      bytes->clear();
      return ERR_FILE_IO;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  bytes->resize(done);
  return NOERROR;
}

// The temporary file lies beside the target because rename replaces a file in one step only within
// a file system; a failed write leaves the old target as it was. mkstemp creates the file with
// mode 0600, so it is widened to 0644 before the rename.
STATUS WriteWholeFile(std::string_view path, std::span<const std::uint8_t> bytes) {
  std::string target(path);
  std::string tmp = target + ".tmpXXXXXX";
  std::vector<char> buf(tmp.begin(), tmp.end());
  buf.push_back('\0');
  int fd = mkstemp(buf.data());
  if (fd < 0) return ERR_FILE_IO;
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(buf.data());
      return ERR_FILE_IO;
    }
    // write may take fewer bytes than asked, so the loop goes on from what was taken.
    done += static_cast<std::size_t>(n);
  }
  ::fchmod(fd, 0644);
  // A failed close can report a write error, so the rename is then skipped and the temporary file
  // removed.
  if (::close(fd) != 0 || ::rename(buf.data(), target.c_str()) != 0) {
    ::unlink(buf.data());
    return ERR_FILE_IO;
  }
  return NOERROR;
}

// True for folders too; a path that can't be examined counts as absent.
bool FileExists(std::string_view path) {
  std::error_code ec;
  return fs::exists(fs::path(std::string(path)), ec);
}

STATUS RemoveFile(std::string_view path) {
  std::error_code ec;
  // remove answers false both for a missing file and for a failure; only a failure sets `ec`.
  if (!fs::remove(fs::path(std::string(path)), ec)) return ec ? ERR_FILE_IO : ERR_FILE_NOT_FOUND;
  return NOERROR;
}

}  // namespace plat::os
