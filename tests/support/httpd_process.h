// Test helpers: run a shell command and take its output, and run quorvel-httpd as a program on a data
// directory at a free loopback port, stopped with SIGTERM.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <string>

namespace qvtest {

inline std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

class HttpdProcess {
 public:
  HttpdProcess() = default;
  ~HttpdProcess() { Stop(); }
  HttpdProcess(const HttpdProcess&) = delete;
  HttpdProcess& operator=(const HttpdProcess&) = delete;

  // Starts the host on `data_dir`; the first line it prints ("listening on http://127.0.0.1:PORT/" when
  // it runs). url() is then the base URL without the trailing '/'.
  std::string Start(const std::string& data_dir) {
    int out[2];
    if (::pipe(out) != 0) return {};
    pid_ = ::fork();
    if (pid_ < 0) return {};
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string program = std::string(QUORVEL_BINARY_DIR) + "/src/host/quorvel-httpd";
      ::execl(program.c_str(), program.c_str(), "--data", data_dir.c_str(), "--listen", "127.0.0.1:0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix + "http://127.0.0.1:", 0) == 0) {
      url_ = line.substr(prefix.size());
      if (!url_.empty() && url_.back() == '/') url_.pop_back();
    }
    return line;
  }
  // Stops the host with SIGTERM; its wait status (-1 when it was not running).
  int Stop() {
    int status = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    return status;
  }
  const std::string& url() const { return url_; }

 private:
  pid_t pid_ = -1;
  std::string url_;
};

}  // namespace qvtest
