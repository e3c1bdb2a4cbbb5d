// NOTES.INI reader and writer with a process-wide cache.
#include "platform/core/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <vector>

#include "platform/core/text.h"

namespace plat {
namespace {

// Looked up by a key's text as given: no copy of the key is made for a lookup.
struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

struct IniState {
  std::mutex mutex;
  bool loaded = false;
  std::string path;
  std::map<std::string, std::string, CaseLess> values;
  std::map<std::string, std::optional<std::string>, CaseLess> overrides;
};

IniState& State() {
  static IniState state;
  return state;
}

std::string ResolvePath() {
  const char* env = std::getenv("NOTES_INI");
  std::filesystem::path p = (env && *env) ? std::filesystem::path(env) : std::filesystem::path("notes.ini");
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p.string() : abs.lexically_normal().string();
}

void LoadLocked(IniState& s) {
  if (s.loaded) return;
  s.loaded = true;
  s.path = ResolvePath();
  s.values.clear();
  std::ifstream in(s.path);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view v = TrimView(line);
    if (v.empty() || v.front() == '[' || v.front() == ';' || v.front() == '#') continue;
    auto eq = v.find('=');
    if (eq == std::string_view::npos) continue;
    std::string key(TrimView(v.substr(0, eq)));
    if (key.empty()) continue;
    s.values[key] = std::string(v.substr(eq + 1));
  }
}

}  // namespace

std::optional<std::string> IniGetString(std::string_view key) {
  IniState& s = State();
  std::lock_guard lock(s.mutex);
  if (auto it = s.overrides.find(key); it != s.overrides.end()) return it->second;
  LoadLocked(s);
  if (auto it = s.values.find(key); it != s.values.end()) return it->second;
  return std::nullopt;
}

long IniGetNumber(std::string_view key) {
  auto text = IniGetString(key);
  if (!text) return 0;
  return std::strtol(text->c_str(), nullptr, 10);
}

namespace {

// Reads the file's lines as they are now on disk (another process may have written it since it was
// cached).
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// An advisory lock held while the file is read, changed and replaced, so that writers in other
// processes (which take the same lock) never replace it with a copy that misses their keys. The lock is
// on a companion file, since the settings file itself is replaced by each write.
class WriteLock {
 public:
  explicit WriteLock(const std::string& path) {
    fd_ = ::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) return;
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~WriteLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  WriteLock(const WriteLock&) = delete;
  WriteLock& operator=(const WriteLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes the lines to a temporary file of a unique name beside `path` and renames it over `path`, so
// that readers see the old file or the new one, never a part.
STATUS ReplaceFile(const std::string& path, const std::vector<std::string>& lines) {
  std::string tmp = path + ".XXXXXX";
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return ERR_INI_WRITE;
  struct stat st{};
  ::fchmod(fd, ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644);
  std::string text;
  for (const auto& line : lines) text.append(line).push_back('\n');
  bool ok = true;
  for (std::size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return ERR_INI_WRITE;
  }
  return NOERROR;
}

}  // namespace

STATUS IniSetString(std::string_view key, std::string_view value) {
  if (key.empty() || key.find_first_of("=\r\n") != std::string_view::npos ||
      value.find_first_of("\r\n") != std::string_view::npos)
    return ERR_BAD_PARAM;
  IniState& s = State();
  std::lock_guard lock(s.mutex);
  LoadLocked(s);
  WriteLock file_lock(s.path);
  if (!file_lock.held()) return ERR_INI_WRITE;
  // Rewrite the file keeping its other lines in place; replace the key's line or append one.
  std::vector<std::string> lines = ReadLines(s.path);
  bool replaced = false;
  for (auto& line : lines) {
    std::string_view v = TrimView(line);
    auto eq = v.find('=');
    if (eq == std::string_view::npos) continue;
    if (EqualsNoCase(TrimView(v.substr(0, eq)), key)) {
      line = std::string(key) + "=" + std::string(value);
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    if (lines.empty()) lines.emplace_back("[Notes]");
    lines.push_back(std::string(key) + "=" + std::string(value));
  }
  if (STATUS st = ReplaceFile(s.path, lines)) return st;
  // The cache takes what the file now holds, other processes' keys included.
  s.loaded = false;
  LoadLocked(s);
  return NOERROR;
}

std::string IniFilePath() {
  IniState& s = State();
  std::lock_guard lock(s.mutex);
  LoadLocked(s);
  return s.path;
}

std::string IniDataDirectory() {
  std::filesystem::path dir;
  if (auto d = IniGetString("Directory"); d && !TrimView(*d).empty()) {
    dir = std::string(TrimView(*d));
  } else {
    dir = std::filesystem::path(IniFilePath()).parent_path();
  }
  std::error_code ec;
  auto abs = std::filesystem::absolute(dir, ec);
  std::string out = (ec ? dir : abs).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

void IniOverride(std::string_view key, std::optional<std::string> value) {
  IniState& s = State();
  std::lock_guard lock(s.mutex);
  s.overrides[std::string(key)] = std::move(value);
}

void IniClearOverrides() {
  IniState& s = State();
  std::lock_guard lock(s.mutex);
  s.overrides.clear();
}

void IniReload() {
  IniState& s = State();
  std::lock_guard lock(s.mutex);
  s.loaded = false;
}

}  // namespace plat
