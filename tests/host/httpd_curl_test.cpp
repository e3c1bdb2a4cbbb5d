// quorvel-httpd as a program, checked with curl on loopback: the URL it prints, an unknown path, a
// login that holds and one that fails, and a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <string>

#include "platform/directory/users.h"
#include "support/temp_env.h"

namespace {

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> buffer{};
  std::size_t n;
  while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) out.append(buffer.data(), n);
  ::pclose(pipe);
  return out;
}

class HttpdCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (Shell("command -v curl").empty()) GTEST_SKIP() << "curl is not installed";
    plat::UNIVERSALNOTEID unid;
    ASSERT_EQ(plat::directory::DirectoryAddPerson("CN=Demo/O=Quorvel", "demo", "", "demo", &unid), plat::NOERROR);
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    pid_ = ::fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      const std::string program = std::string(QUORVEL_BINARY_DIR) + "/src/host/quorvel-httpd";
      ::execl(program.c_str(), program.c_str(), "--data", ini_.dir().c_str(), "--listen", "127.0.0.1:0", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    ASSERT_EQ(line.rfind("listening on http://127.0.0.1:", 0), 0u) << line;
    url_ = line.substr(std::string("listening on ").size());
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  std::string Curl(const std::string& args, const std::string& path) {
    return Shell("curl -s --noproxy '*' --max-time 20 -o /dev/null -D - " + args + " '" + url_ + path + "'");
  }

  qvtest::TempNotesIni ini_;
  pid_t pid_ = -1;
  std::string url_;
};

TEST_F(HttpdCurl, UnknownPathsLoginsAndChallenges) {
  EXPECT_EQ(Curl("", "no/such/path").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(Curl("-u demo:demo", "no/such/path").rfind("HTTP/1.1 404", 0), 0u);
  EXPECT_EQ(Curl("-u DEMO:demo", "x").rfind("HTTP/1.1 404", 0), 0u);  // the short name without regard to case
  const std::string refused = Curl("-u demo:wrong", "x");
  EXPECT_EQ(refused.rfind("HTTP/1.1 401", 0), 0u) << refused;
  EXPECT_NE(refused.find("WWW-Authenticate: Basic realm=\"Quorvel\""), std::string::npos) << refused;
  EXPECT_EQ(Curl("-u nobody:demo", "x").rfind("HTTP/1.1 401", 0), 0u);
}

}  // namespace
