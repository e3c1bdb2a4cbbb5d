// The host under load, from outside: worker processes (a killed one is replaced, SIGTERM lets requests
// in flight finish), an oversized JSON-RPC batch refused while another client is served, a flood of
// wrong passwords that leaves anonymous requests fast and memory bounded, large bodies refused before
// they are read, and the login cache that checks a password once for many concurrent clients.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webfilter/kelvo_curl.h"

namespace {

using namespace std::chrono_literals;
using qvtest::RunNsf;
using Clock = std::chrono::steady_clock;

constexpr auto Children = qvtest::ChildProcesses;

// Resident memory of a process in MB (0 when it is gone).
long RssMb(int pid) { return qvtest::ResidentKb(pid) / 1024; }

long TotalRssMb(int pid) {
  long total = RssMb(pid);
  for (int child : Children(pid)) total += RssMb(child);
  return total;
}

// A loopback connection to the host's port.
int Connect(const std::string& url) {
  const int port = std::atoi(url.substr(url.rfind(':') + 1).c_str());
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{20, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAll(int fd, const std::string& bytes) {
  return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

class HttpdLoad : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    WriteServedCrmDatabase();
  }
  std::string Title(const std::string& auth = "") {
    return Curl(auth + " -X POST -H 'Content-Type: application/json'", "/apps/crm.nsf/api/kelvo/rpc",
                R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})")
        .body;
  }
  // Lets every worker load its configuration before anything is timed.
  void WarmUp() {
    for (int i = 0; i < 12; ++i) Title();
  }
  static constexpr const char* kTitle = R"({"jsonrpc": "2.0", "result": "CRM", "id": 1})";
};

TEST_F(HttpdLoad, KilledWorkerIsReplacedAndStopFinishesRequestsInFlight) {
  Settings("QuorvelHttpWorkers=3\n");
  StartHost();
  const std::set<int> first = Children(host_.pid());
  ASSERT_EQ(first.size(), 3u);
  ::kill(*first.begin(), SIGKILL);
  std::set<int> now;
  for (int i = 0; i < 300; ++i) {
    now = Children(host_.pid());
    if (now.size() == 3 && !now.count(*first.begin())) break;
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(now.size(), 3u);
  EXPECT_EQ(now.count(*first.begin()), 0u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Title(), kTitle);  // whichever worker takes it

  // A request whose body is on its way when the host is told to stop still gets its whole reply.
  const int fd = Connect(url_);
  ASSERT_GE(fd, 0);
  const std::string body = R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})";
  ASSERT_TRUE(SendAll(fd, "POST /apps/crm.nsf/api/kelvo/rpc HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n"
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 10)));
  std::this_thread::sleep_for(200ms);
  std::thread stopper([&] { EXPECT_EQ(host_.Stop(), 0); });
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(SendAll(fd, body.substr(10)));
  const std::string reply = ReadAll(fd);
  ::close(fd);
  stopper.join();
  EXPECT_EQ(reply.rfind("HTTP/1.1 200", 0), 0u) << reply;
  EXPECT_NE(reply.find(kTitle), std::string::npos) << reply;
  for (int child : now) EXPECT_NE(::kill(child, 0), 0) << "worker " << child << " still runs";
}

TEST_F(HttpdLoad, AWorkerKilledAmidPostsLosesNoCreatedDocument) {
  Settings("QuorvelHttpWorkers=2\n");
  StartHost();
  WarmUp();
  const std::string posts =
      "for i in $(seq 60); do curl -s --noproxy '*' --max-time 20 -o /dev/null -D - -X POST "
      "-H 'Content-Type: application/json' --data '{\"Form\": \"Memo\", \"N\": \"'$i'\"}' '" +
      url_ + "/apps/crm.nsf/api/kelvo/documents' | tr -d '\\r' | sed -n 's|^[Ll]ocation: .*/documents/||p'; done";
  std::string created;
  std::thread posting([&] { created = qvtest::Shell(posts); });
  std::this_thread::sleep_for(700ms);
  const std::set<int> workers = Children(host_.pid());
  ASSERT_FALSE(workers.empty());
  ::kill(*workers.begin(), SIGKILL);
  posting.join();
  std::istringstream in(created);
  int checked = 0;
  for (std::string unid; in >> unid; ++checked) EXPECT_EQ(RunNsf(ini_, "get apps/crm.nsf " + unid).rc, 0) << unid;
  EXPECT_GT(checked, 20);
}

TEST_F(HttpdLoad, OversizedBatchIsRefusedWhileOthersAreServed) {
  Settings("QuorvelHttpWorkers=2\n");
  StartHost();
  WarmUp();
  std::string huge = "[1";
  huge.reserve(3200000);
  for (int i = 1; i < 1600000; ++i) huge += ",1";
  huge += "]";
  std::ofstream(ini_.File("huge.json")) << huge;
  const std::string command = "curl -s --noproxy '*' --max-time 20 -o '" + ini_.File("huge.out") +
                              "' -w '%{http_code} %{time_total}' -X POST -H 'Content-Type: application/json' "
                              "--data-binary @'" + ini_.File("huge.json") + "' '" + url_ + "/apps/crm.nsf/api/kelvo/rpc'";
  std::string huge_result;
  std::thread big([&] { huge_result = qvtest::Shell(command); });
  std::vector<double> times;
  for (int i = 0; i < 10; ++i) {
    const std::string out = qvtest::Shell(
        "curl -s --noproxy '*' --max-time 20 -o /dev/null -w '%{time_total}' -X POST -H 'Content-Type: application/json' "
        "--data-binary '{\"jsonrpc\": \"2.0\", \"method\": \"db.getTitle\", \"id\": 1}' '" + url_ +
        "/apps/crm.nsf/api/kelvo/rpc'");
    times.push_back(std::atof(out.c_str()));
  }
  big.join();
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[times.size() / 2], 0.1) << "median of db.getTitle beside the batch";
  std::istringstream fields(huge_result);
  int status = 0;
  double seconds = 99;
  fields >> status >> seconds;
  EXPECT_EQ(status, 400) << huge_result;
  EXPECT_LT(seconds, 2.0) << huge_result;
  EXPECT_EQ(qvtest::Slurp(ini_.File("huge.out")),
            R"x({"jsonrpc":"2.0","error": {"code": -32600, "message": "Invalid JSON request object: )x"
            R"x(a batch holds at most 1000 calls (QuorvelRpcMaxBatch)"}, "id": null})x");
}

TEST_F(HttpdLoad, PasswordFloodLeavesAnonymousRequestsFast) {
  Settings("QuorvelHttpWorkers=2\n");
  StartHost();
  WarmUp();
  // The same request on the idle host first: the bound below allows for a slow (loaded) machine.
  std::vector<double> idle;
  for (int i = 0; i < 15; ++i)
    idle.push_back(std::stod("0" + qvtest::Shell("curl -s --noproxy '*' --max-time 20 -o /dev/null -w '%{time_total}' '" +
                                                 url_ + "/api/kelvo'")));
  std::sort(idle.begin(), idle.end());
  const double bound = std::max(0.05, 5 * idle[idle.size() / 2]);
  // 32 clients sending wrong passwords (each a different one) for 10 seconds.
  const std::string flood = "for i in $(seq 32); do ( end=$((SECONDS+10)); n=0; while [ $SECONDS -lt $end ]; do "
                            "n=$((n+1)); curl -s --noproxy '*' --max-time 15 -o /dev/null -u demo:wrong$i-$n '" +
                            url_ + "/api/kelvo'; done ) & done; wait";
  std::thread flooding([&] { qvtest::Shell(flood); });
  std::this_thread::sleep_for(1s);
  std::vector<double> times;
  long peak = 0;
  for (int i = 0; i < 30; ++i) {
    const std::string out = qvtest::Shell("curl -s --noproxy '*' --max-time 20 -o /dev/null -w '%{http_code} %{time_total}' '" +
                                          url_ + "/api/kelvo'");
    std::istringstream fields(out);
    int status = 0;
    double seconds = 99;
    fields >> status >> seconds;
    EXPECT_EQ(status, 200) << out;
    times.push_back(seconds);
    for (int child : Children(host_.pid())) peak = std::max(peak, RssMb(child));
    std::this_thread::sleep_for(200ms);
  }
  flooding.join();
  std::sort(times.begin(), times.end());
  EXPECT_LT(times[times.size() / 2], bound) << "median of an anonymous GET during the flood (idle median "
                                             << idle[idle.size() / 2] << " s)";
  EXPECT_LT(peak, 300) << "largest worker RSS in MB during the flood";
  // The right password still works afterwards.
  EXPECT_EQ(Title("-u demo:demo"), kTitle);
}

TEST_F(HttpdLoad, LargeBodiesAreCheckedBeforeTheyAreRead) {
  // One password check at a time: its own memory (64 MB for Argon2id) stays apart from the bodies'.
  Settings("QuorvelHttpWorkers=2\nQuorvelHttpLoginThreads=1\n");
  StartHost();
  const long idle = TotalRssMb(host_.pid());
  {
    std::ofstream out(ini_.File("big.json"), std::ios::binary);
    std::string block(1 << 20, 'x');
    for (int i = 0; i < 31; ++i) out << block;
  }
  // 10 clients post to a target that takes no body, 10 with a wrong password to one that does.
  std::string clients;
  for (int i = 0; i < 20; ++i) {
    // The wrong passwords wait for one Argon2 check after another: on a loaded machine that takes minutes.
    clients += "curl -s --noproxy '*' --max-time " + std::string(i < 10 ? "30" : "240") +
               " -o /dev/null -w '%{http_code}\\n' -X POST --data-binary @'" +
               ini_.File("big.json") + "' " + (i < 10 ? "'" + url_ + "/apps/crm.nsf/nothing'" :
                                                       "-u demo:wrong" + std::to_string(i) + " '" + url_ +
                                                           "/apps/crm.nsf/api/kelvo/rpc'") + " & ";
  }
  std::string statuses;
  std::thread posting([&] { statuses = qvtest::Shell(clients + "wait"); });
  long peak = 0;
  for (int i = 0; i < 40; ++i) {
    peak = std::max(peak, TotalRssMb(host_.pid()));
    std::this_thread::sleep_for(50ms);
  }
  posting.join();
  peak = std::max(peak, TotalRssMb(host_.pid()));
  EXPECT_LT(peak - idle, 200) << "RSS in MB above idle (" << idle << ") while 20 clients post 31 MB";
  std::istringstream in(statuses);
  int n404 = 0, refused_login = 0, other = 0;
  for (std::string line; std::getline(in, line);)
    (line == "404" ? n404 : line == "401" || line == "503" ? refused_login : other)++;
  EXPECT_EQ(n404, 10) << statuses;
  EXPECT_EQ(refused_login, 10) << statuses;  // 401, or 503 when the password checks are queued full
  EXPECT_EQ(other, 0) << statuses;
  // A large body the API takes is still read and answered.
  std::string batch = "[";
  for (int i = 0; i < 20000; ++i) batch += std::string(i ? "," : "") + "{\"jsonrpc\": \"2.0\", \"method\": \"db.getTitle\"}";
  batch += "]";
  const qvtest::CurlReply reply =
      Curl("-X POST -H 'Content-Type: application/json'", "/apps/crm.nsf/api/kelvo/rpc", batch);
  EXPECT_EQ(reply.status, 400);  // more than 1,000 elements, though all of it arrived
}

TEST_F(HttpdLoad, LoginCacheChecksThePasswordOnceForConcurrentClients) {
  Settings("QuorvelHttpWorkers=1\nQuorvelDebug=1\nQuorvelLogFile=" + ini_.File("host.log") + "\n");
  StartHost();
  std::string clients;
  for (int i = 0; i < 16; ++i)
    clients += "( for n in 1 2 3 4 5; do curl -s --noproxy '*' --max-time 20 -o /dev/null -w '%{http_code}\\n' "
               "-u demo:demo '" + url_ + "/api/kelvo'; done ) & ";
  const std::string statuses = qvtest::Shell(clients + "wait");
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), '\n'), 80) << statuses;
  EXPECT_EQ(statuses.find_first_not_of("200\n"), std::string::npos) << statuses;
  const std::string log = qvtest::Slurp(ini_.File("host.log"));
  std::size_t checks = 0;
  for (std::size_t at = 0; (at = log.find("DBG quorvel-httpd: password checked", at)) != std::string::npos; ++at)
    ++checks;
  EXPECT_EQ(checks, 1u) << log;
}

}  // namespace
