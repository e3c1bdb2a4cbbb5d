// Path translation, confinement and case-insensitive lookup.
#include "platform/os/path.h"

#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/os/files.h"

namespace fs = std::filesystem;

namespace plat::os {
namespace {

std::vector<std::string_view> SplitComponents(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/' || path[i] == '\\') {
      if (i > start) parts.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool HasDrive(std::string_view p) {
  return p.size() >= 2 && p[1] == ':' && ((p[0] >= 'a' && p[0] <= 'z') || (p[0] >= 'A' && p[0] <= 'Z'));
}

std::string StripTrailing(std::string s) {
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Finds an existing entry of `dir` whose name equals `name` without regard to case.
std::string MatchCase(const std::string& dir, std::string_view name) {
  std::error_code ec;
  if (fs::exists(fs::path(dir) / std::string(name), ec)) return std::string(name);
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    if (EqualsNoCase(entry, name)) return entry;
  }
  return std::string(name);
}

}  // namespace

bool IsWithin(std::string_view root, std::string_view path) {
  std::string r = StripTrailing(fs::path(std::string(root)).lexically_normal().string());
  std::string p = StripTrailing(fs::path(std::string(path)).lexically_normal().string());
  if (r == "/") return !p.empty() && p[0] == '/';
  return p == r || (p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/');
}

STATUS HostPath(std::string_view path, std::string* out) {
  if (!out) return ERR_BAD_PARAM;
  if (path.empty()) return ERR_PATH_EMPTY;
  if (path.find('\0') != std::string_view::npos) return ERR_PATH_NUL;
  std::string result;
  std::string_view rest = path;
  if (HasDrive(path)) {
    rest = path.substr(2);
    auto parts = SplitComponents(rest);
    if (!parts.empty() && (EqualsNoCase(parts[0], "temp") || EqualsNoCase(parts[0], "tmp"))) {
      result = StripTrailing(TempDirectory());
      rest = rest.substr(rest.find(parts[0]) + parts[0].size());
    } else {
      auto root = IniGetString("QuorvelDriveRoot");
      result = StripTrailing(root && !root->empty() ? *root : IniDataDirectory());
    }
    for (auto part : SplitComponents(rest)) {
      result += '/';
      result += part;
    }
    *out = result;
    return NOERROR;
  }
  bool absolute = rest.front() == '/' || rest.front() == '\\';
  for (auto part : SplitComponents(rest)) {
    if (!result.empty() || absolute) result += '/';
    result += part;
  }
  if (result.empty()) result.push_back(absolute ? '/' : '.');
  *out = result;
  return NOERROR;
}

STATUS ConfinedPath(std::string_view root, std::string_view relative, std::string* out) {
  if (!out) return ERR_BAD_PARAM;
  if (relative.empty()) return ERR_PATH_EMPTY;
  if (relative.find('\0') != std::string_view::npos) return ERR_PATH_NUL;
  if (relative.front() == '/' || relative.front() == '\\' || HasDrive(relative)) return ERR_PATH_ABSOLUTE;
  std::string result = StripTrailing(std::string(root));
  bool any = false;
  for (auto part : SplitComponents(relative)) {
    if (part == ".") continue;
    if (part == "..") return ERR_PATH_ESCAPES;
    result += '/';
    result += part;
    any = true;
  }
  if (!any) return ERR_PATH_EMPTY;
  if (result.size() >= 4096) return ERR_PATH_TOO_LONG;
  *out = std::move(result);
  return NOERROR;
}

STATUS DataPath(std::string_view db_path, std::string* out) {
  struct stat found {};
  return DataPath(db_path, out, &found);
}

STATUS DataPath(std::string_view db_path, std::string* out, struct stat* found) {
  if (!out || !found) return ERR_BAD_PARAM;
  *found = {};
  if (db_path.empty()) return ERR_PATH_EMPTY;
  if (db_path.find('\0') != std::string_view::npos) return ERR_PATH_NUL;
  std::string data = IniDataDirectory();
  std::string_view rel = db_path;
  std::string host;
  if (db_path.front() == '/' || HasDrive(db_path)) {
    // An absolute path is allowed only when it already lies inside the data directory.
    STATUS s = HostPath(db_path, &host);
    if (s) return s;
    host = fs::path(host).lexically_normal().string();
    if (!IsWithin(data, host)) return ERR_PATH_ESCAPES;
    rel = std::string_view(host).substr(std::min(host.size(), data.size() + 1));
    if (rel.empty()) return ERR_PATH_EMPTY;
  }
  std::string confined;
  if (STATUS s = ConfinedPath(data, rel, &confined)) return s;
  // A path that exists as written resolves to itself: each component then names an existing entry of
  // the one before, which is what the lookup below would find first. One stat answers that; only a
  // path that does not exist as written is matched component by component.
  struct stat st {};
  if (::stat(confined.c_str(), &st) == 0) {
    *found = st;
    *out = std::move(confined);
    return NOERROR;
  }
  // Resolve each component without regard to case, from the data directory down.
  std::string resolved = data;
  for (auto part : SplitComponents(std::string_view(confined).substr(data.size()))) {
    resolved += '/';
    resolved += MatchCase(resolved.substr(0, resolved.size() - 1), part);
  }
  *out = std::move(resolved);
  return NOERROR;
}

std::string RelativeToData(std::string_view host_path) {
  std::string data = IniDataDirectory();
  std::string p = fs::path(std::string(host_path)).lexically_normal().string();
  if (IsWithin(data, p) && p.size() > data.size()) return p.substr(data.size() + 1);
  return p;
}

}  // namespace plat::os
