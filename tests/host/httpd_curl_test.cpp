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
#include "support/httpd_process.h"
#include "support/temp_env.h"

namespace {

class HttpdCurl : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qvtest::Shell("command -v curl").empty()) GTEST_SKIP() << "curl is not installed";
    plat::UNIVERSALNOTEID unid;
    ASSERT_EQ(plat::directory::DirectoryAddPerson("CN=Demo/O=Quorvel", "demo", "", "demo", &unid), plat::NOERROR);
    std::string line;
    ASSERT_TRUE(httpd_.Start(ini_.dir(), &line)) << line;
  }
  void TearDown() override {
    const int status = httpd_.Stop();
    if (status != -1) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
  }
  std::string Curl(const std::string& args, const std::string& path) {
    return httpd_.Curl("-o /dev/null -D - " + args, "/" + path);
  }

  qvtest::TempNotesIni ini_;
  qvtest::HttpdProcess httpd_;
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
