// quorvel-httpd as a program, checked with curl on loopback: the URL it prints, an unknown path, a
// login that holds and one that fails, and a clean stop on SIGTERM.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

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

namespace {

// The single cores the threads of a process are kept on (threads that may run on more are left out),
// with how many threads are kept on each.
std::map<std::string, int> PinnedCores(pid_t pid) {
  std::map<std::string, int> cores;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
      std::string list = line.substr(line.find(':') + 1);
      list.erase(0, list.find_first_not_of(" \t"));
      if (list.find_first_of(",-") == std::string::npos) ++cores[list];
    }
  }
  return cores;
}

std::set<pid_t> Workers(pid_t supervisor) {
  std::set<pid_t> out;
  std::istringstream in(qvtest::Shell("pgrep -P " + std::to_string(supervisor)));
  for (pid_t child; in >> child;) out.insert(child);
  return out;
}

// Two worker processes keep their serving threads on a core each, a replaced worker on the core of the
// one it replaces; the rest of a worker (its main thread, password checks) and a lone worker are not
// held to one core.
TEST(HttpdCores, EachWorkerServesFromACoreOfItsOwn) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
  if (CPU_COUNT(&allowed) < 2) GTEST_SKIP() << "one core only";
  if (qvtest::Shell("command -v curl").empty()) GTEST_SKIP() << "curl is not installed";
  qvtest::TempNotesIni ini("QuorvelHttpWorkers=2\nQuorvelHttpThreads=2\n");
  qvtest::HttpdProcess httpd;
  std::string line;
  ASSERT_TRUE(httpd.Start(ini.dir(), &line)) << line;
  std::set<pid_t> workers = Workers(httpd.pid());
  ASSERT_EQ(workers.size(), 2u);
  std::map<pid_t, std::string> core_of;
  for (pid_t w : workers) {
    const auto cores = PinnedCores(w);
    ASSERT_EQ(cores.size(), 1u) << "worker " << w;
    EXPECT_GE(cores.begin()->second, 3) << "two request threads and an I/O thread";
    core_of[w] = cores.begin()->first;
    // The main thread may run anywhere.
    std::ifstream in("/proc/" + std::to_string(w) + "/status");
    for (std::string l; std::getline(in, l);) {
      if (l.rfind("Cpus_allowed_list:", 0) == 0) {
        EXPECT_NE(l.find_first_of(",-"), std::string::npos) << l;
      }
    }
  }
  EXPECT_NE(core_of.begin()->second, core_of.rbegin()->second);

  const pid_t killed = *workers.begin();
  ASSERT_EQ(::kill(killed, SIGKILL), 0);
  std::set<pid_t> now;
  for (int i = 0; i < 100; ++i) {
    now = Workers(httpd.pid());
    if (now.size() == 2 && !now.count(killed)) break;
    ::usleep(50000);
  }
  ASSERT_EQ(now.size(), 2u);
  ASSERT_FALSE(now.count(killed));
  pid_t fresh = 0;
  for (pid_t w : now) {
    if (!workers.count(w)) fresh = w;
  }
  ASSERT_NE(fresh, 0);
  std::map<std::string, int> cores;
  for (int i = 0; i < 100 && (cores = PinnedCores(fresh)).empty(); ++i) ::usleep(50000);
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_EQ(cores.begin()->first, core_of[killed]);
  EXPECT_EQ(httpd.Curl("-o /dev/null -w '%{http_code}'", "/no/such/path"), "404");
  const int status = httpd.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // One worker process: its threads run on any core.
  std::ofstream(ini.IniPath()) << "[Notes]\nDirectory=" << ini.dir() << "\nQuorvelHttpWorkers=1\n";
  qvtest::HttpdProcess lone;
  ASSERT_TRUE(lone.Start(ini.dir(), &line)) << line;
  workers = Workers(lone.pid());
  ASSERT_EQ(workers.size(), 1u);
  EXPECT_TRUE(PinnedCores(*workers.begin()).empty());
}

// CPU time a process has used so far, user and system, in clock ticks.
long CpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(all.substr(all.rfind(')') + 2));  // after the command name
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return utime + stime;
}

using qvtest::OpenDescriptors;

// A worker out of descriptors leaves further connections queued and waits before it tries to accept
// again: it must not spin on the failing accept, and it serves again once descriptors are free.
TEST(HttpdDescriptors, AtTheLimitAcceptWaitsInsteadOfSpinning) {
  if (qvtest::Shell("command -v curl").empty()) GTEST_SKIP() << "curl is not installed";
  qvtest::TempNotesIni ini("QuorvelHttpWorkers=1\nQuorvelHttpThreads=2\n");
  qvtest::HttpdProcess httpd;
  std::string line;
  constexpr rlim_t kLimit = 64;
  ASSERT_TRUE(httpd.Start(ini.dir(), &line, kLimit)) << line;
  const std::set<pid_t> workers = Workers(httpd.pid());
  ASSERT_EQ(workers.size(), 1u);
  const pid_t worker = *workers.begin();
  const int port = std::stoi(httpd.url().substr(httpd.url().rfind(':') + 1));

  // Idle connections, more than the worker can hold open; the rest wait in the listen queue.
  std::vector<int> clients;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (rlim_t i = 0; i < 2 * kLimit; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
    ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0) << "client " << i;
  }
  std::size_t open = 0;
  for (int i = 0; i < 100 && (open = OpenDescriptors(worker)) < kLimit; ++i) ::usleep(20000);
  ASSERT_GE(open, kLimit) << "the worker never reached its descriptor limit";

  // Two seconds at the limit: a spinning accept loop would use about all of them.
  const long before = CpuTicks(worker);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const double used = static_cast<double>(CpuTicks(worker) - before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_LT(used, 0.5) << "CPU seconds used by the worker while out of descriptors";

  for (int fd : clients) ::close(fd);
  std::string code;
  for (int i = 0; i < 50 && (code = httpd.Curl("-o /dev/null -w '%{http_code}'", "/no/such/path")) != "404"; ++i)
    ::usleep(100000);
  EXPECT_EQ(code, "404");
  const int status = httpd.Stop();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
