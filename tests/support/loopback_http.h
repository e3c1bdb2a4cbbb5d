// Test helper: the loopback HTTP server of tests/support/loopback_http.py (python3's http.server) in a
// process of its own for the life of the object. It serves a scratch folder's files under /files/ and a
// few generated bodies (see the script).
#pragma once
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace qvtest {

class LoopbackHttp {
 public:
  // `dir`: the folder served under /files/; the port file is written inside it.
  explicit LoopbackHttp(const std::string& dir) {
    const std::string script = std::string(QUORVEL_SOURCE_DIR) + "/tests/support/loopback_http.py";
    const std::string port_file = dir + "/.http-port";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execlp("python3", "python3", script.c_str(), port_file.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    for (int i = 0; i < 200 && pid_ > 0; ++i) {
      std::ifstream in(port_file);
      if (in >> port_) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  ~LoopbackHttp() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  bool Running() const { return port_ > 0; }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace qvtest
