// The access log: line composition and the one descriptor lines are appended to.
#include "host/access_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <filesystem>

#include "platform/core/ini.h"

namespace qvhost {

namespace {

constexpr const char* kSetting = "QuorvelHttpAccessLog";
constexpr std::size_t kMaxTarget = 2048;  // longer request targets are cut in the log
constexpr std::size_t kMaxUser = 128;

std::atomic<int> g_fd{-1};  // -1: the log is off

// The status code of a framed reply, 0 when the bytes do not start with a status line.
unsigned StatusOf(std::string_view bytes) {
  if (bytes.size() < 12 || bytes.substr(0, 5) != "HTTP/") return 0;
  const std::size_t sp = bytes.find(' ');
  unsigned status = 0;
  for (std::size_t i = sp + 1; sp != std::string_view::npos && i < sp + 4 && i < bytes.size(); ++i) {
    if (bytes[i] < '0' || bytes[i] > '9') return 0;
    status = status * 10 + static_cast<unsigned>(bytes[i] - '0');
  }
  return status;
}

std::size_t BodySize(std::string_view bytes) {
  const std::size_t head_end = bytes.find("\r\n\r\n");
  return head_end == std::string_view::npos ? 0 : bytes.size() - head_end - 4;
}

}  // namespace

std::string LogSafe(std::string_view text, std::size_t limit) {
  std::string out;
  const bool cut = text.size() > limit;
  if (cut) text = text.substr(0, limit);
  out.reserve(text.size() + 3);
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    } else {
      out += ch;
    }
  }
  if (cut) out += "...";
  return out;
}

std::string AccessLogLine(std::string_view remote, const http::request_header<>& request, const HostReply& reply,
                          std::time_t when, long long millis) {
  // The local time text changes once a second: each thread keeps the one of the last second it logged.
  thread_local std::time_t cached_second = static_cast<std::time_t>(-1);
  thread_local char date[40] = "";
  if (when != cached_second) {
    std::tm tm{};
    localtime_r(&when, &tm);
    if (std::strftime(date, sizeof date, "%d/%b/%Y:%H:%M:%S %z", &tm) == 0) date[0] = '\0';
    cached_second = when;
  }
  std::string user = reply.user.empty() ? "-" : LogSafe(reply.user, kMaxUser);
  for (char& c : user)
    if (c == ' ') c = '_';  // the field ends at a blank
  const unsigned status = StatusOf(reply.bytes);
  std::string line = LogSafe(remote.empty() ? "-" : remote, 64);
  line += " - ";
  line += user;
  line += " [";
  line += date;
  line += "] \"";
  // A head that did not parse whole may lack its method or target.
  line += request.method_string().empty() ? "-" : LogSafe(request.method_string(), 32);
  line += ' ';
  line += request.target().empty() ? "-" : LogSafe(request.target(), kMaxTarget);
  line += request.version() == 10 ? " HTTP/1.0\" " : " HTTP/1.1\" ";
  line += status ? std::to_string(status) : "-";
  line += ' ';
  const std::size_t body = BodySize(reply.bytes);
  line += body ? std::to_string(body) : "-";
  line += ' ';
  line += std::to_string(millis);
  line += '\n';
  return line;
}

bool EnableAccessLog(const std::string& data_directory, std::string* error) {
  const std::string name = plat::IniGetString(kSetting).value_or("");
  if (name.empty()) {
    g_fd = STDERR_FILENO;
    return true;
  }
  std::filesystem::path path(name);
  if (path.is_relative()) path = std::filesystem::path(data_directory) / path;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
  if (fd < 0) {
    if (error) *error = "the access log '" + path.string() + "' (NOTES.INI " + kSetting + ") cannot be opened";
    return false;
  }
  g_fd = fd;
  return true;
}

void LogAccess(std::string_view remote, const http::request_header<>& request, const HostReply& reply,
               std::chrono::steady_clock::time_point started) {
  const int fd = g_fd.load(std::memory_order_relaxed);
  if (fd < 0) return;
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  const std::string line = AccessLogLine(remote, request, reply, std::time(nullptr), millis);
  // One write per line: lines of concurrent requests never interleave in a file opened for appending.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qvhost
