// The HTTP host driven by test filters: event order, fallbacks, the header reader, the login step, and
// over real loopback sockets the framing cases (pipelining, chunked bodies, limits, HEAD, replies that
// close, keep-alive timeout, a client that never reads).
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/dispatch.h"
#include "host/server.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using qvhost::HttpRequest;

// The test filter: one std::function that each test sets, called from the host's workers.
std::mutex g_mutex;
// Guarded by g_mutex. An empty function is allowed: TestProc then reports the event as not
// handled.
std::function<unsigned(FilterContext*, unsigned, void*)> g_proc;
// Events in the order the filter was called, over all requests since the last SetProc; also
// guarded by g_mutex.
std::vector<unsigned> g_events;

// Records the event before the filter runs, so an event that the filter answers is in the list
// too. The function is copied under the lock and called after it is released: a filter that sleeps
// does not hold up other workers, and replacing g_proc cannot destroy a function that is still
// running.
unsigned TestProc(FilterContext* context, unsigned event, void* data) {
  std::function<unsigned(FilterContext*, unsigned, void*)> proc;
  {
    std::lock_guard lock(g_mutex);
    g_events.push_back(event);
    proc = g_proc;
  }
  return proc ? proc(context, event, data) : kFilterNotHandled;
}

// Swaps the filter and empties the record under one lock, so the new filter's events never mix
// with older ones. A call already running goes on with its own copy of the old function, so
// whatever that function refers to must outlive the call.
void SetProc(std::function<unsigned(FilterContext*, unsigned, void*)> proc) {
  std::lock_guard lock(g_mutex);
  g_proc = std::move(proc);
  g_events.clear();
}

// Returns a copy, because workers may append while the caller is still looking at the list.
std::vector<unsigned> Events() {
  std::lock_guard lock(g_mutex);
  return g_events;
}

// Callers often pass a temporary string, so the tests count on write_raw being done with the bytes
// when it returns. The error value is dropped; a failed write shows up as a wrong reply.
void Write(FilterContext* context, const std::string& bytes) {
  std::uint32_t error = 0;
  context->write_raw(context, bytes.data(), static_cast<std::uint32_t>(bytes.size()), 0, &error);
}

// `extra` goes in just before the blank line that ends the head, so it must consist of whole
// header lines, each with its own CRLF. OkReply("abc") declares Content-Length: 3.
std::string OkReply(const std::string& body, const std::string& extra = "") {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra + "\r\n" + body;
}

// Accepts "user:right" as "CN=User/O=Test"; counts full checks.
class FakeAuthenticator : public qvhost::Authenticator {
 public:
  // Atomic because a running host may verify logins from several workers at once.
  std::atomic<int> verifies{0};
  // Switches CacheLookup on. Verify never sets it, so a successful login alone does not make the
  // next lookup a hit.
  bool cached = false;
  // A miss leaves *canonical untouched; a hit yields the same name as Verify, so a test tells the
  // two paths apart by the `verifies` count and not by the name.
  bool CacheLookup(std::string_view login, std::string_view password, std::string* canonical) override {
    if (!cached || login != "user" || password != "right") return false;
    *canonical = "CN=User/O=Test";
    return true;
  }
  // Counts before it compares, so refused logins raise the count as well as accepted ones.
  qvhost::LoginOutcome Verify(std::string_view login, std::string_view password, std::string* canonical) override {
    ++verifies;
    if (login != "user" || password != "right") return qvhost::LoginOutcome::Refused;
    *canonical = "CN=User/O=Test";
    return qvhost::LoginOutcome::Accepted;
  }
  // The list holds just the user's own name, with no groups, and the call cannot fail.
  bool NamesList(std::string_view canonical, std::vector<std::string>* names) override {
    *names = {std::string(canonical)};
    return true;
  }
};

// Builds an HTTP/1.1 request (version 11) in memory, without any parsing. prepare_payload comes
// last because it derives the length header from the finished body.
HttpRequest Request(http::verb verb, const std::string& target, std::vector<std::pair<std::string, std::string>> headers = {},
                    const std::string& body = "") {
  HttpRequest r{verb, target, 11};
  // insert, unlike set, keeps an earlier field of the same name; the X-Twice row of the header
  // reader test needs two separate fields.
  for (auto& [name, value] : headers) r.insert(name, value);
  r.body() = body;
  r.prepare_payload();
  return r;
}

// Runs one request through DispatchRequest without a socket and returns the reply bytes it gives.
// With the default null `auth` there is no authenticator at all; "/data" is the directory that
// mapped paths start with.
std::string Dispatch(const HttpRequest& request, qvhost::Authenticator* auth = nullptr) {
  qvhost::DispatchSettings settings{FilterTable{nullptr, TestProc, nullptr}, auth, "/data", nullptr, {}};
  return qvhost::DispatchRequest(settings, request).bytes;
}

// Without a CRLF, find gives npos and substr returns the whole text, so a malformed reply appears
// in full in the failure message.
std::string StatusLine(const std::string& reply) { return reply.substr(0, reply.find("\r\n")); }

// The filter handles nothing, so the request passes through all four events and the host has to
// write the reply itself.
TEST(HostDispatch, EventsComeInOrderAndTheLeftoverIsA404) {
  std::string mapped;
  SetProc([&](FilterContext*, unsigned event, void* data) {
    // The path is copied into a std::string during the event, since the event data belongs to the
    // host.
    if (event == kFilterMapUrl) mapped = static_cast<FilterMapUrlData*>(data)->path;
    return kFilterNotHandled;
  });
  EXPECT_EQ(StatusLine(Dispatch(Request(http::verb::get, "/apps/db.nsf/x?y=1"))), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(Events(), (std::vector<unsigned>{kFilterRawRequest, kFilterMapUrl, kFilterAuthenticate, kFilterAuthorize}));
  // The data directory is put in front of the URL path and the query is cut off:
  // "/apps/db.nsf/x?y=1" becomes "/data/apps/db.nsf/x".
  EXPECT_EQ(mapped, "/data/apps/db.nsf/x");
}

TEST(HostDispatch, AnAnsweredEventEndsTheRequestWithWhatTheFilterWrote) {
  // Each of the four events in turn is the one that answers; those before it are passed over as
  // not handled.
  for (unsigned stop : {kFilterRawRequest, kFilterMapUrl, kFilterAuthenticate, kFilterAuthorize}) {
    SetProc([&](FilterContext* context, unsigned event, void*) {
      if (event != stop) return kFilterNotHandled;
      Write(context, OkReply("part one,"));
      Write(context, " part two");  // two writes go out as one reply
      return kFilterAnswered;
    });
    const std::string reply = Dispatch(Request(http::verb::get, "/x"));
    // The 4 skips the blank line's own CRLF CRLF. The head declares 9 bytes, the length of "part
    // one,", while 18 follow; the comparison is on the raw bytes from dispatch, so it shows that
    // both writes are there in order, whatever the declared length.
    EXPECT_EQ(reply.substr(reply.find("\r\n\r\n") + 4), "part one, part two") << stop;
    // The answering event is the last one recorded, so nothing was called after it.
    EXPECT_EQ(Events().back(), stop);
  }
}

// The filter refuses through the event data and still returns not handled, which leaves the reply
// to the host. The same refusal gives 401 without a login, where logging in could help, and 403
// once a user is known.
TEST(HostDispatch, RefusalGivesAChallengeToAnonymousAndForbiddenToAUser) {
  FakeAuthenticator auth;
  std::string seen;
  SetProc([&](FilterContext* context, unsigned event, void* data) {
    if (event != kFilterAuthorize) return kFilterNotHandled;
    FilterUserInfo info{kUserInfoCanonicalName, nullptr};
    std::uint32_t error = 0;
    // The name is copied into `seen` at once, because it is read after the request has ended.
    if (context->server_support(context, kSupportUserInfo, &info, nullptr, 0, &error)) seen = info.canonical_name;
    // This field alone carries the refusal; the return value below is the same as for an event the
    // filter ignores.
    static_cast<FilterAuthorizeData*>(data)->authorised = 0;
    return kFilterNotHandled;
  });
  std::string reply = Dispatch(Request(http::verb::get, "/x"), &auth);
  EXPECT_EQ(StatusLine(reply), "HTTP/1.1 401 Unauthorized");
  EXPECT_NE(reply.find("WWW-Authenticate: Basic realm=\"Quorvel\"\r\n"), std::string::npos);
  EXPECT_EQ(seen, "Anonymous");

  reply = Dispatch(Request(http::verb::get, "/x", {{"Authorization", "Basic dXNlcjpyaWdodA=="}}), &auth);  // user:right
  EXPECT_EQ(StatusLine(reply), "HTTP/1.1 403 Forbidden");
  EXPECT_EQ(seen, "CN=User/O=Test");
}

TEST(HostDispatch, LoginFailuresAndTheCacheFlag) {
  FakeAuthenticator auth;
  // Starts at 99, which is neither flag value, so the later checks for 0 and 1 can only pass if an
  // authenticate event really stored something.
  std::uint32_t in_cache = 99;
  SetProc([&](FilterContext*, unsigned event, void* data) {
    if (event == kFilterAuthenticate) in_cache = static_cast<FilterAuthenticateData*>(data)->found_in_cache;
    return kFilterNotHandled;
  });
  // A Basic header that is wrong or unreadable is refused rather than treated as anonymous, while
  // a scheme other than Basic goes on as anonymous. The 404 rows therefore mean that the login
  // step let the request through.
  struct Row {
    const char* authorization;
    const char* status;
  } rows[] = {
      {"Basic dXNlcjp3cm9uZw==", "HTTP/1.1 401 Unauthorized"},  // user:wrong
      {"Basic !!!", "HTTP/1.1 401 Unauthorized"},               // not base64
      {"Basic dXNlcg==", "HTTP/1.1 401 Unauthorized"},          // no colon
      {"Basic dXNlcjpyaWdodA==", "HTTP/1.1 404 Not Found"},     // accepted, nothing serves /x
      {"Bearer abc", "HTTP/1.1 404 Not Found"},                 // another scheme: anonymous
  };
  for (const Row& row : rows) {
    const std::string reply = Dispatch(Request(http::verb::get, "/x", {{"Authorization", row.authorization}}), &auth);
    EXPECT_EQ(StatusLine(reply), row.status) << row.authorization;
    // Only refusals must carry the challenge; a client needs it to know that it may ask for a
    // login.
    if (std::string(row.status).find("401") != std::string::npos) {
      EXPECT_NE(reply.find("WWW-Authenticate: Basic"), std::string::npos);
    }
  }
  // The cache was off for the whole loop, so the last authenticate event must have reported 0.
  EXPECT_EQ(in_cache, 0u);
  auth.cached = true;
  // The loop above has already raised the count, so the cache check compares with this value and
  // not with zero.
  const int before = auth.verifies;
  Dispatch(Request(http::verb::get, "/x", {{"Authorization", "Basic dXNlcjpyaWdodA=="}}), &auth);
  EXPECT_EQ(in_cache, 1u);
  EXPECT_EQ(auth.verifies, before);  // a cache hit skips the full check
}

TEST(HostDispatch, HeaderReaderRows) {
  // `length` is the expected return value: the full length of the header value without its NUL,
  // even when less was copied. "application/json" has 16 characters, so 17 bytes just hold it,
  // while 5 bytes hold "appl" and the NUL.
  struct Row {
    const char* name;
    std::uint32_t size;
    int length;
    const char* copied;
    std::uint32_t error;
  } rows[] = {
      {"accept", 64, 16, "application/json", 0},   // name without regard to case
      {"X-Missing", 64, 0, "", 0},                  // absent
      {"Accept", 5, 16, "appl", 1001},              // cut: the whole length, as much as fits, 1001
      {"X-Twice", 64, 4, "a, b", 0},                // repeated headers joined
      {"Accept", 17, 16, "application/json", 0},    // exactly fits with its NUL
  };
  std::vector<std::string> results;
  SetProc([&](FilterContext* context, unsigned event, void* data) {
    if (event != kFilterRawRequest) return kFilterNotHandled;
    auto* raw = static_cast<FilterRawRequestData*>(data);
    for (const Row& row : rows) {
      // Filled with 'x' so that the NUL on which EXPECT_STREQ stops has to come from the reader,
      // also for the absent header.
      std::vector<char> buffer(row.size, 'x');
      // Starts at a value no row expects, so the rows with error 0 prove that the reader sets it
      // on success too.
      std::uint32_t error = 77;
      const int length = raw->read_header(context, row.name, buffer.data(), row.size, &error);
      EXPECT_EQ(length, row.length) << row.name;
      EXPECT_STREQ(buffer.data(), row.copied) << row.name;
      EXPECT_EQ(error, row.error) << row.name;
    }
    return kFilterNotHandled;
  });
  Dispatch(Request(http::verb::get, "/x", {{"Accept", "application/json"}, {"X-Twice", "a"}, {"X-Twice", "b"}}));
}

TEST(HostDispatch, ReadRequestGivesMethodUrlAndWholeBody) {
  // Outlives the request, but the pointers inside it do not. After Dispatch only its plain values,
  // such as the method, may be read; the texts are copied within the filter.
  FilterRequest seen{};
  std::string body;
  std::string url;  // the request's texts live only as long as the request
  SetProc([&](FilterContext* context, unsigned event, void*) {
    if (event != kFilterRawRequest) return kFilterNotHandled;
    std::uint32_t error = 0;
    EXPECT_EQ(context->read_request(context, &seen, &error), 1);
    // Copied by the stated length and not up to a NUL, which is how a filter gets a body whole
    // even if it contains zero bytes.
    body.assign(seen.body, seen.body_length);
    url.assign(seen.url ? seen.url : "");
    void* memory = context->allocate(context, 64, &error);
    EXPECT_NE(memory, nullptr);
    // The last of the 64 bytes is zero, so the memory is handed out cleared up to its end.
    EXPECT_EQ(static_cast<char*>(memory)[63], 0);
    // The largest 32-bit size must fail with null and an error code, not wrap round to a small
    // block if the host adds anything to it.
    EXPECT_EQ(context->allocate(context, 0xFFFFFFFFu, &error), nullptr);
    EXPECT_EQ(error, kFilterErrMemory);
    return kFilterNotHandled;
  });
  Dispatch(Request(http::verb::patch, "/a?b=c", {}, "payload"));
  EXPECT_EQ(seen.method, kMethodPatch);
  EXPECT_GT(seen.method, 10u);
  EXPECT_EQ(url, "/a?b=c");
  EXPECT_EQ(body, "payload");
}

TEST(HostFraming, FrameReplyRows) {
  // `close` is the expected return value, true when the connection must end after the reply.
  // `kept` is the expected size after framing, and 0 means the size is not checked. The HEAD row
  // loses the 3 bytes of "abc" but keeps its head, and stays open.
  struct Row {
    std::string reply;
    bool head, keep_alive, close;
    std::size_t kept;
  } rows[] = {
      {OkReply("abc"), false, true, false, OkReply("abc").size()},
      {OkReply("abc"), true, true, false, OkReply("abc").size() - 3},
      {OkReply("abc"), false, false, true, OkReply("abc").size()},                  // HTTP/1.0 or close asked
      {OkReply("abc", "Connection: close\r\n"), false, true, true, 0},
      {"HTTP/1.1 200 OK\r\n\r\nbody", false, true, true, 0},                        // no Content-Length
      {"HTTP/1.1 204 No Content\r\n\r\n", false, true, false, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nshort", false, true, true, 0},  // body does not match
      {"HTTP/1.1 200 OK\r\nContent-Length: x\r\n\r\n", false, true, true, 0},
      {"HTTP/1.1 200 OK\r\nContent-Length: 1", false, true, true, 0},              // no whole head
  };
  for (Row& row : rows) {
    // FrameReply edits the string in place, so it gets a copy and the row's text stays whole for
    // the failure messages.
    std::string bytes = row.reply;
    EXPECT_EQ(qvhost::FrameReply(&bytes, row.head, row.keep_alive), row.close) << row.reply;
    if (row.kept) {
      EXPECT_EQ(bytes.size(), row.kept) << row.reply;
    }
  }
}

// A running host on loopback with the test filter and short timeouts.
class HostServer : public ::testing::Test {
 protected:
  // Starts a host for one test. `tweak` runs after the defaults and so can override each of them,
  // and the body check is installed before the host starts taking connections. The filter may be
  // set before or after, since TestProc looks it up for each event.
  void Start(std::size_t max_body = 1 << 20, const std::function<void(qvhost::HostOptions&)>& tweak = {},
             std::function<unsigned(std::string_view, std::string_view)> body_check = {}) {
    qvhost::HostOptions options;
    // Port 0 lets the system pick a free port, so test runs cannot collide; Connect asks the
    // server which one it got.
    options.port = 0;
    options.data_directory = "/data";
    options.max_body = max_body;
    options.io_threads = 2;
    options.worker_threads = 2;
    // Much shorter than the header and body timeouts, so that the keep-alive tests finish quickly.
    // Tests that measure the idle close compare with this 300 ms.
    options.idle_timeout = std::chrono::milliseconds(300);
    options.header_timeout = std::chrono::milliseconds(2000);
    options.body_timeout = std::chrono::milliseconds(2000);
    options.write_timeout = std::chrono::milliseconds(3000);
    if (tweak) tweak(options);
    server_ = std::make_unique<qvhost::Server>(options, FilterTable{nullptr, TestProc, nullptr}, &auth_);
    if (body_check) server_->SetBodyCheck(std::move(body_check));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  // The server is stopped and waited for before the filter is cleared, so a late request cannot
  // put an event into the next test's record. A test may already have called Stop and Wait itself,
  // so both have to bear a second call.
  void TearDown() override {
    if (server_) {
      server_->Stop();
      server_->Wait();
    }
    SetProc(nullptr);
  }
  // A successful connect only means that the system has queued the connection; the host may accept
  // it later. Tests that depend on the order of accepts therefore sleep after connecting.
  tcp::socket Connect() {
    tcp::socket socket(io_);
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server_->port()));
    return socket;
  }
  // Reads may take in bytes of the following reply, and these stay in `buffer`. All calls for one
  // socket must therefore share one buffer, or a pipelined reply loses its beginning. A connection
  // that breaks inside a reply makes http::read throw, which fails the test.
  static http::response<http::string_body> ReadReply(tcp::socket& socket, beast::flat_buffer& buffer, bool head = false) {
    http::response_parser<http::string_body> parser;
    // The reply to HEAD announces a body length but sends no body; without skip the parser would
    // wait for bytes that never come.
    parser.skip(head);
    // Beast's default limit for response bodies is 8 MB, too little for the 16 MiB reply in the
    // ordering test.
    parser.body_limit(64 << 20);
    http::read(socket, buffer, parser);
    return parser.release();
  }
  // True when the server closed the connection (reads EOF) within `wait`.
  static bool ClosedWithin(tcp::socket& socket, std::chrono::milliseconds wait) {
    // Splits the wait into seconds and microseconds: 15000 ms gives 15 and 0, 100 ms gives 0 and
    // 100000. The option stays set on the socket afterwards.
    timeval tv{static_cast<time_t>(wait.count() / 1000), static_cast<suseconds_t>((wait.count() % 1000) * 1000)};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char c;
    // Only an orderly close returns 0. A timeout or a reset gives -1 and a waiting byte gives 1,
    // and both count as not closed. That byte is consumed, so call this only when no further reply
    // is wanted from the socket.
    const ssize_t n = ::recv(socket.native_handle(), &c, 1, 0);
    return n == 0;
  }

  // Never run: the clients use blocking calls only and need the context just to create their
  // sockets.
  asio::io_context io_;
  // Declared before server_ and so destroyed after it, because the server holds a pointer to it.
  FakeAuthenticator auth_;
  std::unique_ptr<qvhost::Server> server_;
};

// Answers at the first event with the URL, a bar and the body, so a test sees from the reply which
// request it belongs to and what body arrived: POST /2 with "abc" gives "/2|abc". Later events,
// and with them the login, are never reached.
unsigned EchoProc(FilterContext* context, unsigned event, void*) {
  if (event != kFilterRawRequest) return kFilterNotHandled;
  FilterRequest request{};
  std::uint32_t error = 0;
  context->read_request(context, &request, &error);
  // The body pointer may be null for a request without one; an empty literal with length 0 then
  // stands in for it.
  Write(context, OkReply(std::string(request.url) + "|" + std::string(request.body ? request.body : "", request.body_length)));
  return kFilterAnswered;
}

TEST_F(HostServer, ThreePipelinedRequestsInOneWriteAreAnsweredInOrder) {
  SetProc(EchoProc);
  Start();
  tcp::socket socket = Connect();
  // "abc" runs straight into the next "GET", so only the Content-Length of 3 tells where the third
  // request starts.
  asio::write(socket, asio::buffer(std::string("GET /1 HTTP/1.1\r\nHost: a\r\n\r\n"
                                               "POST /2 HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc"
                                               "GET /3 HTTP/1.1\r\nHost: a\r\n\r\n")));
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/1|");
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/2|abc");
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/3|");
}

TEST_F(HostServer, AChunkedBodyReachesTheFilterWhole) {
  SetProc(EchoProc);
  Start();
  tcp::socket socket = Connect();
  // The chunks of 5 and 6 bytes must reach the filter as the 11 bytes of "hello world", without
  // the size lines.
  asio::write(socket, asio::buffer(std::string("POST /c HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n"
                                               "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")));
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/c|hello world");
}

TEST_F(HostServer, LimitsAndFramingFaultsAreAnsweredAndTheFilterNeverRuns) {
  SetProc(EchoProc);
  // A body limit of 100 bytes, so the first row is over it by a single byte. In the chunked row
  // hex 64 is exactly 100 and still allowed; the 1-byte chunk after it breaks the limit.
  Start(100);
  // Some rows would hide a second request if the host guessed where the body ends: the gzip row
  // has a complete "GET /c" behind its head. It must get 400 and a close, not have those bytes run
  // as a request.
  struct Row {
    std::string request;
    unsigned status;
  } rows[] = {
      {"POST /b HTTP/1.1\r\nHost: a\r\nContent-Length: 101\r\n\r\n" + std::string(101, 'x'), 413},
      {"POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n64\r\n" + std::string(100, 'x') +
           "\r\n1\r\nx\r\n0\r\n\r\n", 413},
      {"GET /h HTTP/1.1\r\nHost: a\r\nX-Big: " + std::string(17000, 'y') + "\r\n\r\n", 431},
      {"GET / HTTP/1.1\r\nHost: a\r\nX-Bad header\r\n\r\n", 400},
      // Framing the parser leaves to the host: a body whose end is unknown, and Host missing or twice.
      {"POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\n\r\nGET /c HTTP/1.1\r\nHost: a\r\n\r\n", 400},
      {"POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked, identity\r\n\r\n0\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      // A coding the host cannot undo, a folded header line, methods it does not serve.
      {"POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n", 501},
      {"POST /b HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
      {"GET / HTTP/1.1\r\nHost: a\r\nX-Folded: one\r\n two\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\nHost: a\r\nX-Folded: one\r\n\ttwo\r\n\r\n", 400},
      {"FOO /d HTTP/1.1\r\nHost: a\r\n\r\n", 501},
      {"PROPFIND /d HTTP/1.1\r\nHost: a\r\n\r\n", 501},
      {"TRACE /d HTTP/1.1\r\nHost: a\r\n\r\n", 405},
  };
  for (const Row& row : rows) {
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(row.request));
    beast::flat_buffer buffer;
    auto reply = ReadReply(socket, buffer);
    EXPECT_EQ(reply.result_int(), row.status) << row.request;
    if (row.status == 405) {
      EXPECT_EQ(reply[http::field::allow], "GET, HEAD, POST, PUT, PATCH, DELETE, OPTIONS");
    }
    // After a framing fault the host cannot know where the next request begins, so each of these
    // replies must be followed by a close.
    EXPECT_TRUE(ClosedWithin(socket, std::chrono::milliseconds(15000)));
  }
  // The record was last cleared by SetProc, before the first row, so this one check covers all of
  // them.
  EXPECT_TRUE(Events().empty());
}

TEST_F(HostServer, HeadRepliesCarryTheHeadOnly) {
  SetProc(EchoProc);
  Start();
  tcp::socket socket = Connect();
  asio::write(socket, asio::buffer(std::string("HEAD /h HTTP/1.1\r\nHost: a\r\n\r\nGET /g HTTP/1.1\r\nHost: a\r\n\r\n")));
  beast::flat_buffer buffer;
  // The filter writes a full reply for HEAD as well; the host has to cut the body off.
  auto head = ReadReply(socket, buffer, true);
  EXPECT_EQ(head.result_int(), 200u);
  // The length still describes the body that was cut, the 3 characters of "/h|".
  EXPECT_EQ(head[http::field::content_length], "3");
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/g|");  // the next reply follows the head directly
}

TEST_F(HostServer, RepliesThatCannotBeFramedOrAskToCloseEndTheConnection) {
  // The three reasons to close: the reply asks for it, the reply has no length so that its end is
  // the end of the connection, and the request is HTTP/1.0. The last one needs no Host header,
  // unlike an HTTP/1.1 request.
  struct Row {
    std::string reply;
    std::string request;
  } rows[] = {
      {OkReply("x", "Connection: close\r\n"), "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nuntil the end", "GET / HTTP/1.1\r\nHost: a\r\n\r\n"},
      {OkReply("x"), "GET / HTTP/1.0\r\n\r\n"},
  };
  for (const Row& row : rows) {
    SetProc([&](FilterContext* context, unsigned event, void*) {
      if (event != kFilterRawRequest) return kFilterNotHandled;
      Write(context, row.reply);
      return kFilterAnswered;
    });
    // The server starts with the first row and serves all of them; only the filter is exchanged
    // between rows.
    if (!server_) Start();
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(row.request));
    beast::flat_buffer buffer;
    // For the reply without a length this returns only once the host closes, as nothing else marks
    // the end of the body.
    auto reply = ReadReply(socket, buffer);
    EXPECT_EQ(reply.result_int(), 200u);
    EXPECT_TRUE(ClosedWithin(socket, std::chrono::milliseconds(15000))) << row.reply;
  }
}

TEST_F(HostServer, AnIdleKeepAliveConnectionIsClosedAfterItsTimeout) {
  SetProc(EchoProc);
  Start();
  tcp::socket socket = Connect();
  // Taken before the request: the host's idle wait starts after its reply, so at least the whole
  // timeout lies between this moment and the close, however the threads are scheduled.
  const auto start = std::chrono::steady_clock::now();
  asio::write(socket, asio::buffer(std::string("GET /k HTTP/1.1\r\nHost: a\r\n\r\n")));
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/k|");
  EXPECT_TRUE(ClosedWithin(socket, std::chrono::milliseconds(15000)));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
}

TEST_F(HostServer, AClientThatNeverReadsStallsNobody) {
  // Static: the filter may still run for the stuck client's pipelined requests after the test body.
  static const std::string big(1 << 20, 'z');
  SetProc([&](FilterContext* context, unsigned event, void*) {
    if (event != kFilterRawRequest) return kFilterNotHandled;
    Write(context, OkReply(big));
    return kFilterAnswered;
  });
  Start();
  tcp::socket stuck = Connect();
  int size = 4096;
  // A small receive buffer, so that the 32 replies of 1 MiB each cannot disappear into the socket
  // buffers and the host really gets stuck on this client.
  setsockopt(stuck.native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  std::string many;
  for (int i = 0; i < 32; ++i) many += "GET /big HTTP/1.1\r\nHost: a\r\n\r\n";
  asio::write(stuck, asio::buffer(many));  // and never read the replies
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Four clients, twice the number of workers, so that a single worker left free by chance would
  // not be enough of an explanation.
  for (int i = 0; i < 4; ++i) {
    const auto start = std::chrono::steady_clock::now();
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(std::string("GET /other HTTP/1.1\r\nHost: a\r\n\r\n")));
    beast::flat_buffer buffer;
    EXPECT_EQ(ReadReply(socket, buffer).body().size(), big.size());
    // Below the write timeout of 3 s, so a client that was served only after the stuck one had
    // timed out would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  }
}

// The worker writes a reply itself only when the socket takes it whole; the rest goes out from the I/O
// thread before the next request runs. Rows: a large reply the client does not read at first, pipelined
// with a small one; and a slow filter whose next request arrives while it still runs.
TEST_F(HostServer, RepliesStayInOrderWhoeverWritesThem) {
  static const std::string big(16 << 20, 'b');  // more than the socket buffers take
  SetProc([&](FilterContext* context, unsigned event, void*) {
    if (event != kFilterRawRequest) return kFilterNotHandled;
    FilterRequest request{};
    std::uint32_t error = 0;
    context->read_request(context, &request, &error);
    // Copied because the request's texts are the host's and the reply is built after the sleep.
    const std::string url = request.url;
    if (url == "/slow") std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Write(context, OkReply(url == "/big" ? big : url));
    return kFilterAnswered;
  });
  Start();
  {
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(std::string("GET /big HTTP/1.1\r\nHost: a\r\n\r\nGET /small HTTP/1.1\r\nHost: a\r\n\r\n")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the socket's buffers fill meanwhile
    beast::flat_buffer buffer;
    EXPECT_EQ(ReadReply(socket, buffer).body().size(), big.size());
    // The small reply is ready long before the client starts reading, yet must not overtake or cut
    // into the large one.
    EXPECT_EQ(ReadReply(socket, buffer).body(), "/small");
  }
  {
    tcp::socket socket = Connect();
    asio::write(socket, asio::buffer(std::string("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n")));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the filter runs now
    // Arrives about 50 ms into the 200 ms sleep, so the host takes in this request while the reply
    // to the first is still to be written.
    asio::write(socket, asio::buffer(std::string("GET /next HTTP/1.1\r\nHost: a\r\n\r\n")));
    beast::flat_buffer buffer;
    EXPECT_EQ(ReadReply(socket, buffer).body(), "/slow");
    EXPECT_EQ(ReadReply(socket, buffer).body(), "/next");
  }
}

// Many keep-alive clients at once, some pipelining two requests: each reply answers its own request, in
// order (the worker that wrote one reply and the I/O thread reading the next request share the socket).
TEST_F(HostServer, ConcurrentKeepAliveClientsGetTheirOwnRepliesInOrder) {
  SetProc(EchoProc);
  Start();
  std::atomic<int> wrong{0};
  std::vector<std::thread> clients;
  // Eight clients compete for two workers. `t` is captured by value because the loop changes it
  // while the threads run; the rest is shared by reference and outlives them, as they are joined
  // below.
  for (int t = 0; t < 8; ++t)
    clients.emplace_back([&, t] {
      tcp::socket socket = Connect();
      beast::flat_buffer buffer;
      for (int i = 0; i < 200; ++i) {
        // Every third round sends two requests in one write. Of the 200 rounds 67 do so (0, 3, up
        // to 198), which makes 267 requests for each client.
        const int count = i % 3 == 0 ? 2 : 1;
        std::string requests;
        for (int k = 0; k < count; ++k)
          requests += "GET /" + std::to_string(t) + "/" + std::to_string(i) + "/" + std::to_string(k) +
                      " HTTP/1.1\r\nHost: a\r\n\r\n";
        asio::write(socket, asio::buffer(requests));
        for (int k = 0; k < count; ++k)
          if (ReadReply(socket, buffer).body() !=
              "/" + std::to_string(t) + "/" + std::to_string(i) + "/" + std::to_string(k) + "|")
            ++wrong;
      }
    });
  for (auto& c : clients) c.join();
  EXPECT_EQ(wrong, 0);
}

// A filter that runs longer than the keep-alive timeout still gets its reply out; the keep-alive wait
// counts from the reply.
TEST_F(HostServer, TheKeepAliveTimeoutCountsFromTheReplyNotFromTheRequest) {
  SetProc([&](FilterContext* context, unsigned event, void*) {
    if (event != kFilterRawRequest) return kFilterNotHandled;
    std::this_thread::sleep_for(std::chrono::milliseconds(700));  // over twice the 300 ms timeout
    Write(context, OkReply("late"));
    return kFilterAnswered;
  });
  Start();
  tcp::socket socket = Connect();
  asio::write(socket, asio::buffer(std::string("GET /late HTTP/1.1\r\nHost: a\r\n\r\n")));
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(socket, buffer).body(), "late");
  const auto replied = std::chrono::steady_clock::now();
  EXPECT_TRUE(ClosedWithin(socket, std::chrono::milliseconds(15000)));
  // Checked against 200 ms and not the full 300, because `replied` is taken only after the client
  // has read the reply, a little later than the host began its wait.
  EXPECT_GE(std::chrono::steady_clock::now() - replied, std::chrono::milliseconds(200));
}

TEST_F(HostServer, StopFinishesTheRequestInFlight) {
  // Set by the filter so that Stop is called while the request is certainly inside it; stopping
  // earlier might catch the request before it has begun.
  std::atomic<bool> entered{false};
  SetProc([&](FilterContext* context, unsigned event, void*) {
    if (event != kFilterRawRequest) return kFilterNotHandled;
    entered = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Write(context, OkReply("done"));
    return kFilterAnswered;
  });
  Start();
  // Never sends anything. It shows that Stop closes quiet connections too, while the busy one
  // still gets its reply.
  tcp::socket idle = Connect();
  tcp::socket busy = Connect();
  asio::write(busy, asio::buffer(std::string("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n")));
  while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  server_->Stop();
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(busy, buffer).body(), "done");
  server_->Wait();
  EXPECT_TRUE(ClosedWithin(idle, std::chrono::milliseconds(10000)));
}

// At the cap a new client is served: the connection idle longest is closed (a FIN, so its client
// opens a new one), the others stay. Only when every connection is inside a request is the new one
// turned away at once.
TEST_F(HostServer, AtTheConnectionCapTheLongestIdleConnectionMakesRoom) {
  SetProc(EchoProc);
  // With 30 s for both timeouts, a connection that closes within this test's short waits was
  // closed because of the cap and not for being idle.
  Start(1 << 20, [](qvhost::HostOptions& o) {
    o.max_connections = 3;
    o.idle_timeout = std::chrono::milliseconds(30000);
    o.header_timeout = std::chrono::milliseconds(30000);
  });
  std::vector<tcp::socket> held;
  for (int i = 0; i < 3; ++i) {
    held.push_back(Connect());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // accepted, in this order
  }
  // held[1] has had a request: idle again since its reply, later than held[2].
  asio::write(held[1], asio::buffer(std::string("GET /1 HTTP/1.1\r\nHost: a\r\n\r\n")));
  beast::flat_buffer buffer1;
  EXPECT_EQ(ReadReply(held[1], buffer1).body(), "/1|");
  // Each new client takes the place of one idle connection, so the count stays at three. When "/x"
  // comes the idle order is held[0], held[2], held[1]; when "/y" comes it is held[2], held[1],
  // then the "/x" connection.
  for (const char* target : {"/x", "/y"}) {
    tcp::socket extra = Connect();
    asio::write(extra, asio::buffer("GET " + std::string(target) + " HTTP/1.1\r\nHost: a\r\n\r\n"));
    beast::flat_buffer buffer;
    EXPECT_EQ(ReadReply(extra, buffer).body(), std::string(target) + "|");
    held.push_back(std::move(extra));
  }
  // held[0] and held[2] made room, in that order; held[1] still serves.
  EXPECT_TRUE(ClosedWithin(held[0], std::chrono::milliseconds(2000)));
  EXPECT_TRUE(ClosedWithin(held[2], std::chrono::milliseconds(2000)));
  asio::write(held[1], asio::buffer(std::string("GET /2 HTTP/1.1\r\nHost: a\r\n\r\n")));
  EXPECT_EQ(ReadReply(held[1], buffer1).body(), "/2|");
  held.clear();
  // Closing the clients' sockets frees no place until the host notices it; without the pause the
  // connections below could still meet the old ones.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  // Three connections inside a request head: nothing idle to close, the new one is closed at once.
  std::vector<tcp::socket> busy;
  // Only the request line is sent. That is enough to make the connection count as inside a
  // request, so it may not be closed to make room.
  for (int i = 0; i < 3; ++i) {
    busy.push_back(Connect());
    asio::write(busy.back(), asio::buffer(std::string("GET /slow HTTP/1.1\r\n")));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  tcp::socket refused = Connect();
  timeval tv{5, 0};
  setsockopt(refused.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  const auto started = std::chrono::steady_clock::now();
  EXPECT_LE(::recv(refused.native_handle(), &c, 1, 0), 0);  // closed or reset, not a timeout
  // The receive timeout is 5 s and would also give a result below 0, so the elapsed time is what
  // tells a refusal from a timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  // Completing the head shows that the connections inside a request were left alone when the new
  // client was turned away.
  asio::write(busy[0], asio::buffer(std::string("Host: a\r\n\r\n")));
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(busy[0], buffer).body(), "/slow|");
}

TEST_F(HostServer, ABodyMustArriveWithinItsOverallDeadline) {
  SetProc(EchoProc);
  Start(1 << 20, [](qvhost::HostOptions& o) { o.body_deadline = std::chrono::milliseconds(600); });
  tcp::socket socket = Connect();
  asio::write(socket, asio::buffer(std::string("POST /t HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n")));
  // A byte every 100 ms keeps each gap far below the gap timeout (2 s), but not the whole body in time.
  const auto started = std::chrono::steady_clock::now();
  bool closed = false;
  // At most 40 of the announced 100 bytes are sent, so the body can never be complete, and the
  // loop ends by itself if the host does not close.
  for (int i = 0; i < 40 && !closed; ++i) {
    boost::system::error_code ec;
    asio::write(socket, asio::buffer(std::string("x")), ec);
    // ClosedWithin also serves as the 100 ms pause between bytes. It reports a reset as not
    // closed, but then the next write fails and sets `ec`.
    closed = ec || ClosedWithin(socket, std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(closed);
  // Ending before 2 s shows that the 600 ms deadline closed the connection and not the gap
  // timeout.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000));
  EXPECT_TRUE(Events().empty());
}

TEST_F(HostServer, ALargeBodyIsCheckedBeforeItIsRead) {
  SetProc(EchoProc);
  // A body announced as larger than 1000 bytes is put to the check before it is read. The 500000
  // bytes used below stay under the 1 MiB body limit, so a refusal cannot be a 413.
  Start(1 << 20, [](qvhost::HostOptions& o) { o.checked_body = 1000; },
        [](std::string_view target, std::string_view user) -> unsigned {
          // The check returns the status to refuse with, or 0 to let the body in. An unknown
          // target is refused before the user matters, which is why "/nothing" gives 404 and not
          // 401.
          if (target != "/takes") return 404;
          return user == "Anonymous" ? 401 : 0;
        });
  struct Row {
    const char* target;
    const char* authorization;
    unsigned status;
  } rows[] = {
      {"/nothing", nullptr, 404},
      {"/takes", nullptr, 401},
      {"/takes", "Basic dXNlcjp3cm9uZw==", 401},  // user:wrong
      {"/takes", "Basic !!!", 401},
  };
  for (const Row& row : rows) {
    // Only the head is sent: the refusal comes without the body.
    tcp::socket socket = Connect();
    std::string head = std::string("POST ") + row.target + " HTTP/1.1\r\nHost: a\r\nContent-Length: 500000\r\n";
    if (row.authorization) head += std::string("Authorization: ") + row.authorization + "\r\n";
    asio::write(socket, asio::buffer(head + "\r\n"));
    beast::flat_buffer buffer;
    EXPECT_EQ(ReadReply(socket, buffer).result_int(), row.status) << row.target;
  }
  // The refusals came from the host alone; the filter saw none of these requests.
  EXPECT_TRUE(Events().empty());
  // Accepted: the body is read and the request runs; a small body is never held for the check.
  tcp::socket socket = Connect();
  const std::string body(5000, 'b');
  // The 5000 bytes are above the threshold, and the login turns the user into "CN=User/O=Test", so
  // the check returns 0 and the body is read.
  asio::write(socket, asio::buffer("POST /takes HTTP/1.1\r\nHost: a\r\nAuthorization: Basic dXNlcjpyaWdodA==\r\n"
                                   "Content-Length: 5000\r\n\r\n" + body));
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/takes|" + body);
  // The same target was refused with 404 above, but 3 bytes are below the threshold, so the check
  // is not asked and the filter answers. It also shows that the connection stays usable after a
  // checked body.
  asio::write(socket, asio::buffer(std::string("POST /nothing HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\nabc")));
  EXPECT_EQ(ReadReply(socket, buffer).body(), "/nothing|abc");
}

TEST_F(HostServer, RepeatedLoginFailuresAreAnsweredLaterAndLaterWithoutHoldingWorkers) {
  SetProc([](FilterContext* context, unsigned event, void*) {
    if (event != kFilterRawRequest) return kFilterNotHandled;
    FilterRequest request{};
    std::uint32_t error = 0;
    context->read_request(context, &request, &error);
    // EchoProc would answer at the first event and no login would ever be tried, so this filter
    // lets every URL but "/free" go on.
    if (std::string_view(request.url) != "/free") return kFilterNotHandled;  // on to the login
    Write(context, OkReply("/free|"));
    return kFilterAnswered;
  });
  Start(1 << 20, [](qvhost::HostOptions& o) {
    o.login_delay = std::chrono::milliseconds(400);
    // With a single worker, a delay spent sleeping on the worker would hold up the "/free" request
    // below.
    o.worker_threads = 1;
  });
  // Opens a new connection for each try, so the growing delay cannot depend on the failures
  // sharing one connection. The clock starts after the connect and measures only the wait for the
  // reply.
  auto timed = [&](const char* authorization) {
    tcp::socket socket = Connect();
    const auto started = std::chrono::steady_clock::now();
    asio::write(socket, asio::buffer(std::string("GET /x HTTP/1.1\r\nHost: a\r\nAuthorization: ") + authorization +
                                     "\r\n\r\n"));
    beast::flat_buffer buffer;
    const unsigned status = ReadReply(socket, buffer).result_int();
    return std::make_pair(status, std::chrono::steady_clock::now() - started);
  };
  EXPECT_EQ(timed("Basic dXNlcjp3cm9uZw==").first, 401u);  // the first failure is answered at once
  // The second waits 200 ms, the third 400 ms (the cap); meanwhile the one worker serves others.
  std::pair<unsigned, std::chrono::steady_clock::duration> second, third;
  std::thread slow([&] {
    second = timed("Basic dXNlcjp3cm9uZw==");
    third = timed("Basic dXNlcjp3cm9uZw==");
  });
  // Gives the second failure time to reach the host and begin its 200 ms wait.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  tcp::socket other = Connect();
  const auto started = std::chrono::steady_clock::now();
  asio::write(other, asio::buffer(std::string("GET /free HTTP/1.1\r\nHost: a\r\n\r\n")));
  beast::flat_buffer buffer;
  EXPECT_EQ(ReadReply(other, buffer).body(), "/free|");
  // 50 ms of sleep and at most 150 ms here add up to the 200 ms delay, so this answer comes while
  // the second failure is still being held back.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(150));
  // `second` and `third` are written by the thread, so they may be read only after the join.
  slow.join();
  EXPECT_EQ(second.first, 401u);
  EXPECT_GE(second.second, std::chrono::milliseconds(200));
  EXPECT_EQ(third.first, 401u);
  EXPECT_GE(third.second, std::chrono::milliseconds(400));
}

}  // namespace
