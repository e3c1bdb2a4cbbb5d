// Test helper: quorvel-httpd run as a program on a data directory, listening on a free loopback port,
// stopped with SIGTERM at the end; and curl against it.
#pragma once
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "support/shell.h"

namespace qvtest {

// The child processes of `pid` (the worker processes of a host).
inline std::set<int> ChildProcesses(int pid) {
  std::set<int> out;
  std::istringstream in(Shell("pgrep -P " + std::to_string(pid)));
  for (int child; in >> child;) out.insert(child);
  return out;
}

// The resident memory of a process in kB (0 when it is gone).
inline long ResidentKb(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The descriptors a process holds open (0 when it is gone).
inline std::size_t OpenDescriptors(pid_t pid) {
  std::error_code ec;
  std::size_t n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return n;
}

class HttpdProcess {
 public:
  HttpdProcess() = default;
  HttpdProcess(const HttpdProcess&) = delete;
  HttpdProcess& operator=(const HttpdProcess&) = delete;
  ~HttpdProcess() { Stop(); }

  // Starts the host on `data_directory`; false (with the line it printed in *line) when it did not come
  // up listening. A `descriptor_limit` other than 0 caps the open files of the host and its workers.
  bool Start(const std::string& data_directory, std::string* line, rlim_t descriptor_limit = 0) {
    int out[2];
    if (::pipe(out) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      if (descriptor_limit != 0) {
        const rlimit limit{descriptor_limit, descriptor_limit};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(126);
      }
      const std::string program = std::string(QUORVEL_BINARY_DIR) + "/src/host/quorvel-httpd";
      ::execl(program.c_str(), program.c_str(), "--data", data_directory.c_str(), "--listen", "127.0.0.1:0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    line->clear();
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') *line += c;
    ::close(out[0]);
    const std::string prefix = "listening on http://127.0.0.1:";
    if (line->rfind(prefix, 0) != 0) return false;
    url_ = line->substr(std::string("listening on ").size());
    if (!url_.empty() && url_.back() == '/') url_.pop_back();
    return true;
  }

  // Sends SIGTERM and waits; the exit status as waitpid gives it (-1 when not running).
  int Stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }

  // The host's process (the supervisor of its worker processes).
  pid_t pid() const { return pid_; }

  // The base URL without a trailing '/'.
  const std::string& url() const { return url_; }

  // curl on `path` (starting with '/') with the extra arguments; what curl printed.
  std::string Curl(const std::string& args, const std::string& path) const {
    return Shell("curl -s --noproxy '*' --max-time 20 " + args + " '" + url_ + path + "'");
  }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace qvtest
