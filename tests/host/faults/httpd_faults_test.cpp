// quorvel-httpd as a program under attack and faults, from outside over loopback: a wrong-password flood
// beside an anonymous probe (latency, 503 with Retry-After, memory and connections afterwards, SIGTERM
// during a flood), a worker out of descriptors when it first loads its configuration, the supervisor
// killed, a second host on one data directory, a POST of one object with very many members, and rounds
// of large batches after which the workers give their memory back.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "webfilter/kelvo_curl.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto Children = qvtest::ChildProcesses;

long WorkersRssKb(int pid) {
  long total = 0;
  for (int child : Children(pid)) total += qvtest::ResidentKb(child);
  return total;
}

using qvtest::OpenDescriptors;

// Sockets the worker processes hold open (their listeners and connections).
std::size_t WorkersSockets(int pid) {
  std::size_t total = 0;
  for (int child : Children(pid)) {
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code link_ec;
      if (std::filesystem::read_symlink(it->path(), link_ec).string().rfind("socket:", 0) == 0) ++total;
    }
  }
  return total;
}

// The flood's client threads give way to the probe: an attacker's CPU is not the host's.
void Yield() { setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 19); }

bool Alive(int pid) { return ::kill(pid, 0) == 0 || errno != ESRCH; }

int Connect(int port, int timeout_seconds = 20) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval timeout{timeout_seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string ReadAll(int fd) {
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  return out;
}

// One request on a fresh connection that the request asks to close; the whole reply ("" on failure).
std::string Exchange(int port, const std::string& request, int timeout_seconds = 20) {
  const int fd = Connect(port, timeout_seconds);
  if (fd < 0) return {};
  std::string reply;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()))
    reply = ReadAll(fd);
  ::close(fd);
  return reply;
}

int StatusOf(const std::string& reply) { return reply.size() > 12 ? std::atoi(reply.c_str() + 9) : 0; }

std::string Get(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: a\r\n" + extra + "Connection: close\r\n\r\n";
}

// "demo:wrong<n>" as a Basic header line.
std::string WrongLogin(int n) {
  const std::string plain = "demo:wrong" + std::to_string(n);
  static const char* kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < plain.size(); i += 3) {
    const unsigned a = static_cast<unsigned char>(plain[i]);
    const unsigned b = i + 1 < plain.size() ? static_cast<unsigned char>(plain[i + 1]) : 0;
    const unsigned c = i + 2 < plain.size() ? static_cast<unsigned char>(plain[i + 2]) : 0;
    const unsigned v = (a << 16) | (b << 8) | c;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < plain.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += i + 2 < plain.size() ? kAlphabet[v & 63] : '=';
  }
  return "Authorization: Basic " + out + "\r\n";
}

class HttpdFaults : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    WriteServedCrmDatabase();
    unid_ = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": "Hello"})");
  }
  int Port() const { return std::atoi(url_.substr(url_.rfind(':') + 1).c_str()); }
  std::string DocumentPath() const { return "/apps/crm.nsf/api/kelvo/documents/" + unid_; }

  // Wrong-password traffic until `until`: `waiting` clients that each wait for their reply and send the
  // next, and first a burst of `burst` requests whose clients close at once. Counts the replies seen.
  struct Flood {
    std::atomic<int> busy{0}, busy_with_retry{0}, refused{0}, other{0};
    std::vector<std::thread> threads;
    void Start(int port, int burst, int waiting, Clock::time_point until) {
      threads.emplace_back([port, burst] {
        Yield();
        for (int i = 0; i < burst; ++i) {
          const int fd = Connect(port);
          if (fd < 0) continue;
          const std::string request = Get("/api/kelvo", WrongLogin(100000 + i));
          (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
          ::close(fd);
        }
      });
      for (int c = 0; c < waiting; ++c)
        threads.emplace_back([this, port, c, until] {
          Yield();
          for (int n = 0; Clock::now() < until; ++n) {
            const std::string reply = Exchange(port, Get("/api/kelvo", WrongLogin(c * 10000 + n)), 20);
            const int status = StatusOf(reply);
            if (status == 503) {
              ++busy;
              if (reply.find("\r\nRetry-After: ") != std::string::npos) ++busy_with_retry;
            } else if (status == 401) {
              ++refused;
            } else {
              ++other;
            }
          }
        });
    }
    void Join() {
      for (auto& t : threads) t.join();
      threads.clear();
    }
  };

  std::string unid_;
};

// Anonymous GETs every 100 ms keep their latency while 500 wrong-password clients that close at once
// and 32 that wait for their answers attack for 10 s; the checks past the queue are answered 503 with
// Retry-After, and afterwards memory and connections are back to their idle size.
TEST_F(HttpdFaults, ALoginFloodLeavesAnonymousRequestsFastAndEndsClean) {
  // The access log goes to a file, as on a server: thousands of lines through the test's output pipe
  // would measure the pipe.
  Settings("QuorvelHttpWorkers=2\nQuorvelHttpAccessLog=access.log\n");
  StartHost();
  const int port = Port();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(StatusOf(Exchange(port, Get("/api/kelvo"))), 200);
  const long idle_rss = WorkersRssKb(host_.pid());
  const std::size_t idle_sockets = WorkersSockets(host_.pid());

  // `count` anonymous GETs, one every 100 ms: the seconds each took, sorted.
  int probe_failures = 0;
  auto run_probe = [&](int count) {
    std::vector<double> seconds;
    for (int i = 0; i < count; ++i) {
      const auto started = Clock::now();
      if (StatusOf(Exchange(port, Get("/api/kelvo"))) != 200) ++probe_failures;
      seconds.push_back(std::chrono::duration<double>(Clock::now() - started).count());
      std::this_thread::sleep_until(started + 100ms);
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
  };
  // The probe on the idle host first: on a machine that others load, its slowest answer widens the
  // 100 ms bound below.
  const std::vector<double> idle_probe = run_probe(30);
  const double bound = std::max(0.1, 2 * idle_probe.back());

  Flood flood;
  flood.Start(port, 500, 32, Clock::now() + 10s);
  const std::vector<double> probe = run_probe(100);  // 10 s
  flood.Join();
  const double p99 = probe[98];  // nearest rank of 100
  EXPECT_EQ(probe_failures, 0);
  EXPECT_LT(p99, bound) << "p99 of the anonymous probe in seconds (slowest idle probe " << idle_probe.back() << " s)";
  EXPECT_LT(probe.back(), 1.0) << "slowest anonymous probe in seconds";
  EXPECT_GT(flood.busy, 0) << "no login was turned away past the queue";
  EXPECT_EQ(flood.busy, flood.busy_with_retry);
  EXPECT_GT(flood.refused, 0);
  EXPECT_EQ(flood.other, 0);
  std::printf("login flood: %zu probes, p50 %.1f ms, p99 %.1f ms, max %.1f ms (idle max %.1f ms); %d x 401, "
              "%d x 503\n", probe.size(), 1000 * probe[probe.size() / 2], 1000 * p99, 1000 * probe.back(),
              1000 * idle_probe.back(), flood.refused.load(), flood.busy.load());

  // Back to idle: connections closed, memory given back. Under the address sanitizer freed memory is
  // held in its quarantine on purpose, so the resident size says nothing there and is not compared.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kRssComparable = false;
#else
  constexpr bool kRssComparable = true;
#endif
  std::size_t sockets = 0;
  long rss = 0;
  for (int i = 0; i < 100; ++i) {
    sockets = WorkersSockets(host_.pid());
    rss = WorkersRssKb(host_.pid());
    if (sockets <= idle_sockets && (!kRssComparable || rss <= idle_rss * 3 / 2)) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_LE(sockets, idle_sockets) << "open sockets of the workers after the flood";
  if (kRssComparable) {
    EXPECT_LE(rss, idle_rss * 3 / 2) << "RSS in kB of the workers after the flood (idle " << idle_rss << ")";
  }
  EXPECT_EQ(StatusOf(Exchange(port, Get("/api/kelvo", "Authorization: Basic ZGVtbzpkZW1v\r\n"))), 200);

  // SIGTERM during a flood stops the host within 5 s.
  Flood again;
  again.Start(port, 200, 32, Clock::now() + 8s);
  std::this_thread::sleep_for(1s);
  const auto stopping = Clock::now();
  const int status = host_.Stop();
  const double took = std::chrono::duration<double>(Clock::now() - stopping).count();
  again.Join();
  EXPECT_LT(took, 5.0) << "seconds from SIGTERM to the host's end";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// A worker that runs out of descriptors as it first loads its configuration answers 503 and loads it
// on a later request; a document it cannot open the database of is never answered with a success.
TEST_F(HttpdFaults, AConfigurationThatCannotBeOpenedIsLoadedAgain) {
#if defined(__SANITIZE_ADDRESS__)
  // The sanitized build also checks dynamic types, and that check probes memory through a pipe: in a
  // host starved of descriptors every probe fails and is reported as a fault. The optimised build runs it.
  GTEST_SKIP() << "a host starved of descriptors cannot run the sanitizers' dynamic type check";
#endif
  Settings("QuorvelHttpWorkers=1\nQuorvelHttpThreads=2\n");
  constexpr rlim_t kLimit = 64;
  std::string line;
  ASSERT_TRUE(host_.Start(ini_.dir(), &line, kLimit)) << line;
  url_ = host_.url();
  int port = Port();
  const std::set<int> workers = Children(host_.pid());
  ASSERT_EQ(workers.size(), 1u);
  int worker = *workers.begin();

  // Idle connections until the worker holds its last descriptor; the next one waits in the queue.
  auto fill = [&](std::vector<int>* clients) {
    for (int i = 0; i < 2 * static_cast<int>(kLimit) && OpenDescriptors(worker) < kLimit; ++i) {
      const std::size_t before = OpenDescriptors(worker);
      clients->push_back(Connect(port));
      for (int w = 0; w < 100 && OpenDescriptors(worker) == before; ++w) std::this_thread::sleep_for(5ms);
    }
    return OpenDescriptors(worker) >= kLimit;
  };
  // Frees one descriptor for a queued request, which then finds none for the databases.
  auto starved = [&](const std::string& path) {
    std::vector<int> clients;
    EXPECT_TRUE(fill(&clients)) << "the worker never reached its descriptor limit";
    const int fd = Connect(port);
    const std::string request = Get(path);
    (void)::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    ::close(clients.front());
    const std::string reply = ReadAll(fd);
    ::close(fd);
    for (std::size_t i = 1; i < clients.size(); ++i) ::close(clients[i]);
    std::this_thread::sleep_for(300ms);
    return reply;
  };

  const std::string first = starved(DocumentPath());
  EXPECT_EQ(StatusOf(first), 503) << first;
  EXPECT_NE(first.find("\r\nRetry-After: "), std::string::npos) << first;
  std::string reply;
  for (int i = 0; i < 20 && StatusOf(reply = Exchange(port, Get(DocumentPath()))) != 200; ++i)
    std::this_thread::sleep_for(100ms);
  EXPECT_EQ(StatusOf(reply), 200) << reply;


  // A fresh worker that has loaded its configuration (which opened the document's database once) and
  // then finds no descriptor for the second open a document's HTML rendering needs. (Its data readings
  // read through the database the route opened: they need no second open, and answer the document.)
  host_.Stop();
  ASSERT_TRUE(host_.Start(ini_.dir(), &line, kLimit)) << line;
  url_ = host_.url();
  const int fresh_port = Port();
  ASSERT_EQ(StatusOf(Exchange(fresh_port, Get("/api/kelvo"))), 200);
  const std::set<int> fresh = Children(host_.pid());
  ASSERT_EQ(fresh.size(), 1u);
  worker = *fresh.begin();
  port = fresh_port;
  const std::string later = starved(DocumentPath() + "?format=html");
  EXPECT_EQ(StatusOf(later), 503) << later;
  EXPECT_NE(later.find("\r\nRetry-After: "), std::string::npos) << later;
  const std::string data = starved(DocumentPath());
  EXPECT_EQ(StatusOf(data), 200) << data;
  EXPECT_NE(data.find(unid_), std::string::npos) << data;
  EXPECT_EQ(StatusOf(Exchange(port, Get(DocumentPath() + "?format=html"))), 200);
}

// kill -9 of the supervisor takes its workers with it; while they live no second host starts on the
// data directory, and it says why in one line.
TEST_F(HttpdFaults, WorkersEndWithTheirSupervisorAndOneHostServesADirectory) {
  Settings("QuorvelHttpWorkers=3\n");
  StartHost();
  const std::set<int> workers = Children(host_.pid());
  ASSERT_EQ(workers.size(), 3u);

  const std::string second = qvtest::Shell("timeout 20 '" + std::string(QUORVEL_BINARY_DIR) +
                                            "/src/host/quorvel-httpd' --data '" + ini_.dir() +
                                            "' --listen 127.0.0.1:0 2>&1; echo \"exit $?\"");
  EXPECT_EQ(second, "quorvel-httpd: another quorvel-httpd already serves the data directory '" + ini_.dir() +
                        "'\nexit 1\n");
  std::string line;

  ASSERT_EQ(::kill(host_.pid(), SIGKILL), 0);
  const auto killed = Clock::now();
  bool gone = false;
  while (!gone && Clock::now() - killed < 2s) {
    gone = std::none_of(workers.begin(), workers.end(), [](int pid) {
      if (!Alive(pid)) return false;
      std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
      std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const std::size_t paren = all.rfind(')');
      return paren != std::string::npos && paren + 2 < all.size() && all[paren + 2] != 'Z';
    });
    if (!gone) std::this_thread::sleep_for(20ms);
  }
  EXPECT_TRUE(gone) << "a worker outlived its supervisor by 2 s";
  host_.Stop();

  qvtest::HttpdProcess third;
  ASSERT_TRUE(third.Start(ini_.dir(), &line)) << line;
  EXPECT_EQ(third.Curl("-o /dev/null -w '%{http_code}'", "/api/kelvo"), "200");
}

// One object with 100,000 members is stored in about the time 12,500 take, times eight: the note is
// built without a scan per member. While it is built and stored another writer's small POST is answered
// 201 within 1 s, and a GET of the big document (JSON, XML or CSV) says that it serves only part of the
// items.
TEST_F(HttpdFaults, APostOfManyMembersTakesLinearTimeAndLeavesOtherWritersServed) {
  Settings("QuorvelHttpWorkers=2\n");
  StartHost();
  auto body_file = [&](int members) {
    const std::string path = ini_.File("members" + std::to_string(members) + ".json");
    std::ofstream out(path);
    out << "{\"Form\": \"Memo\"";
    for (int i = 0; i < members; ++i) out << ",\"M" << i << "\": \"v" << i << "\"";
    out << "}";
    return path;
  };
  // Status and seconds of a POST of the file.
  auto post = [&](const std::string& file) {
    const auto start = Clock::now();
    const std::string code =
        qvtest::Shell("curl -s --noproxy '*' --max-time 120 -o /dev/null -w '%{http_code}' -H 'Content-Type: "
                      "application/json' --data-binary @'" + file + "' '" + url_ + "/apps/crm.nsf/api/kelvo/documents'");
    return std::pair(code, std::chrono::duration<double>(Clock::now() - start).count());
  };
  const std::string small = body_file(12500), big = body_file(100000), tiny = body_file(2);
  const auto [small_code, small_seconds] = post(small);
  ASSERT_EQ(small_code, "201");

  // Small POSTs every 100 ms for as long as the big one runs.
  std::atomic<bool> big_done{false};
  std::pair<std::string, double> big_result;
  std::thread big_post([&] {
    big_result = post(big);
    big_done = true;
  });
  std::vector<std::pair<std::string, double>> others;
  while (!big_done) {
    std::this_thread::sleep_for(100ms);
    others.push_back(post(tiny));
  }
  big_post.join();
  double slowest = 0;
  for (const auto& [code, seconds] : others) {
    EXPECT_EQ(code, "201");
    slowest = std::max(slowest, seconds);
  }
  std::printf("12,500 members %.3f s; 100,000 members %.3f s; %zu small POSTs during it, slowest %.3f s\n",
              small_seconds, big_result.second, others.size(), slowest);
  ASSERT_EQ(big_result.first, "201");
  // A worker runs one request at a time, so a small POST that lands on the big one's worker waits for it:
  // the bounds hold for the optimised build (the test command runs this suite in it too); under the
  // sanitizers every step is several times slower, and the figures are only printed.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(slowest, 1.0);
  EXPECT_LT(big_result.second, 8 * small_seconds + 2.0);
#endif

  // The 12,500 members are more than a GET serves: the answer says how many it left out.
  const std::string unid = qvtest::Shell(
      "curl -s --noproxy '*' -D - -o /dev/null -H 'Content-Type: application/json' --data-binary @'" + small +
      "' '" + url_ + "/apps/crm.nsf/api/kelvo/documents' | tr -d '\\r' | sed -n 's|^[Ll]ocation: .*/documents/||p'");
  ASSERT_GE(unid.size(), 32u);
  const qvtest::CurlReply got = Curl("", "/apps/crm.nsf/api/kelvo/documents/" + unid.substr(0, 32));
  ASSERT_EQ(got.status, 200);
  const std::string counts = qvtest::Shell(
      "jq -r '[(keys | map(select(startswith(\"M\"))) | length), .[\"@itemsomitted\"]] | @tsv' '" +
      ini_.File("body.txt") + "'");
  std::istringstream in(counts);
  int served = 0, omitted = 0;
  in >> served >> omitted;
  EXPECT_GT(served, 0);
  EXPECT_EQ(served + omitted, 12500) << counts;

  // XML and CSV answers say it too, and a document under the cap gets neither attribute nor column.
  const std::string big_path = "/apps/crm.nsf/api/kelvo/documents/" + unid.substr(0, 32);
  const std::string body = ini_.File("body.txt");
  for (const auto& [path, cut] : {std::pair(big_path, omitted), std::pair(DocumentPath(), 0)}) {
    ASSERT_EQ(Curl("", path + "?format=xml").status, 200);
    EXPECT_EQ(qvtest::Shell("xmllint --xpath 'count(//document)' '" + body + "'"), "1\n");
    EXPECT_EQ(qvtest::Shell("xmllint --xpath 'string(//document/@itemsomitted)' '" + body + "'"),
              (cut ? std::to_string(cut) : "") + "\n");
    ASSERT_EQ(Curl("", path + "?format=csv").status, 200);
    // Header and row: the count's column (or "-" without one), and how many item columns there are.
    EXPECT_EQ(qvtest::Shell("python3 -c 'import csv,sys; h,r=list(csv.reader(open(sys.argv[1], newline=\"\")))[:2]; "
                            "i=h.index(\"ITEMSOMITTED\") if \"ITEMSOMITTED\" in h else -1; "
                            "print(r[i] if i>=0 else \"-\", len(h)==len(r))' '" + body + "'"),
              (cut ? std::to_string(cut) : "-") + " True\n");
  }
}

// Three rounds of 20 batches of about 30 MB each, each round posted at once: afterwards the workers hold about what
// they held idle (their bodies, trees, notes and replies given back), and the host still serves.
TEST_F(HttpdFaults, LargeBatchesGiveTheirMemoryBack) {
  Settings("QuorvelHttpWorkers=4\nQuorvelHttpAccessLog=access.log\n");
  StartHost();
  const int port = Port();
  for (int i = 0; i < 40; ++i) ASSERT_EQ(StatusOf(Exchange(port, Get(DocumentPath()))), 200);
  for (int i = 0; i < 8; ++i)
    ASSERT_EQ(qvtest::Shell("curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -H 'Content-Type: application/json' "
                            "--data-binary '{\"Form\": \"Memo\", \"Subject\": \"warm\"}' '" + url_ +
                            "/apps/crm.nsf/api/kelvo/documents'"), "201");
  std::this_thread::sleep_for(500ms);
  const long idle_rss = WorkersRssKb(host_.pid());

  // One file, posted 60 times: an array of documents of about 3 kB each, 30 MB in all.
  const std::string batch = ini_.File("batch.json");
  {
    std::ofstream out(batch, std::ios::binary);
    const std::string text(2900, 'x');
    out << "[";
    for (int i = 0; out.tellp() < (30 << 20) - 4096; ++i)
      out << (i ? ",\n" : "") << "{\"Form\": \"Memo\", \"Subject\": \"Batch document " << i << "\", \"Count\": " << i
          << ", \"Body\": \"" << text << "\"}";
    out << "]";
  }
  // Freed memory is held in the address sanitizer's quarantine on purpose: there the memory is not
  // compared, only printed, and one round checks the paths.
#if defined(__SANITIZE_ADDRESS__)
  constexpr bool kRssComparable = false;
#else
  constexpr bool kRssComparable = true;
#endif
  constexpr int kRounds = kRssComparable ? 3 : 1, kClients = 20;
  long peak = 0;
  for (int round = 0; round < kRounds; ++round) {
    const auto started = Clock::now();
    std::vector<std::string> codes(kClients);
    std::vector<std::thread> clients;
    std::atomic<bool> done{false};
    std::thread sampler([&] {
      while (!done) {
        peak = std::max(peak, WorkersRssKb(host_.pid()));
        std::this_thread::sleep_for(50ms);
      }
    });
    for (int c = 0; c < kClients; ++c)
      clients.emplace_back([&, c] {
        codes[c] = qvtest::Shell("curl -s --noproxy '*' --max-time 300 -o /dev/null -w '%{http_code}' -H "
                                 "'Content-Type: application/json' --data-binary @'" + batch + "' '" + url_ +
                                 "/apps/crm.nsf/api/kelvo/documents'");
      });
    for (auto& t : clients) t.join();
    done = true;
    sampler.join();
    std::string all;
    for (const std::string& code : codes) all += code + " ";
    std::printf("round %d: %.1f s, statuses %s\n", round + 1,
                std::chrono::duration<double>(Clock::now() - started).count(), all.c_str());
    // A worker runs one request at a time: a batch is stored, or refused whole when the worker or the
    // database's write lock stays busy past its wait (503 and 400 "Database is busy").
    for (const std::string& code : codes) EXPECT_TRUE(code == "201" || code == "400" || code == "503") << code;
    EXPECT_NE(std::find(codes.begin(), codes.end(), "201"), codes.end()) << "no batch of the round was stored";
  }

  long rss = 0;
  for (int i = 0; i < 50; ++i) {
    rss = WorkersRssKb(host_.pid());
    if (rss <= idle_rss * 3 / 2) break;
    std::this_thread::sleep_for(100ms);
  }
  std::printf("workers' RSS: idle %ld kB, peak %ld kB, after the batches %ld kB\n", idle_rss, peak, rss);
  if (kRssComparable) {
    EXPECT_LE(rss, idle_rss * 3 / 2) << "RSS in kB of the workers after the batches (idle " << idle_rss << ")";
  }
  EXPECT_EQ(StatusOf(Exchange(port, Get(DocumentPath()))), 200);
}

}  // namespace
