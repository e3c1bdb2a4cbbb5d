// The floor of the API benchmark: the least server that answers like db.getTitle does. Each request
// (whatever it asks) is answered with one SQLite point read of the database's title row, printed as a
// JSON-RPC result with cJSON; one connection per I/O thread, opened once, the statement prepared once;
// each I/O thread on a core of its own when there is one for each. Given a note id, the floor of a
// document read instead: the note's packed items (its notes row's `items` blob) read with one prepared
// statement, decoded, and printed as one JSON object of name and stored value (the value's bytes after
// its type word, as text).
//   bench_http_sqlite_floor PORT THREADS FILE.nsf [NOTEID]
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cJSON.h>
#include <sqlite3.h>

#include <pthread.h>
#include <sched.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "document_floor.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// One SQLite connection and its prepared point read, per I/O thread.
struct TitleReader {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  long note_id = 0;  // 0: the title row; else the packed items of this note
  TitleReader(const char* file, long note) : note_id(note) {
    // The host opening the same file at the same moment may hold it briefly: wait for it as the host does.
    const char* query = note_id ? "SELECT items FROM notes WHERE note_id = ?"
                                : "SELECT title FROM database WHERE id = 1";
    if (sqlite3_open_v2(file, &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_busy_timeout(db, 5000) != SQLITE_OK || sqlite3_prepare_v2(db, query, -1, &stmt, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "cannot read %s\n", file);
      std::exit(1);
    }
  }
  std::string DocumentReply() {
    bool well_formed = true;
    std::string out = PrintNoteItems(stmt, note_id, &well_formed);
    if (!well_formed) std::fprintf(stderr, "note %ld: malformed items\n", note_id);
    return out;
  }
  ~TitleReader() {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
  std::string Reply() {
    if (note_id) return DocumentReply();
    std::string title;
    if (sqlite3_step(stmt) == SQLITE_ROW) title = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_reset(stmt);
    cJSON* reply = cJSON_CreateObject();
    cJSON_AddStringToObject(reply, "jsonrpc", "2.0");
    cJSON_AddStringToObject(reply, "result", title.c_str());
    cJSON_AddNumberToObject(reply, "id", 1);
    char* text = cJSON_PrintUnformatted(reply);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(reply);
    return out;
  }
};

asio::awaitable<void> Session(tcp::socket socket, TitleReader& reader) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request<http::string_body> request;
    auto [ec, n] = co_await http::async_read(stream, buffer, request, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return;
    http::response<http::string_body> reply{http::status::ok, request.version()};
    reply.set(http::field::content_type, "application/json");
    reply.body() = reader.Reply();
    reply.keep_alive(request.keep_alive());
    reply.prepare_payload();
    auto [wec, wn] = co_await http::async_write(stream, reply, asio::as_tuple(asio::use_awaitable));
    if (wec || !request.keep_alive()) co_return;
  }
}

// Each thread runs its own loop with its own listener (SO_REUSEPORT) and its own reader, on a core of
// its own (`core`, -1 for any), as the host keeps each worker process's serving threads on one.
void Serve(unsigned short port, const char* file, long note, int core) {
  if (core >= 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(core, &set);
    pthread_setaffinity_np(pthread_self(), sizeof set, &set);
  }
  asio::io_context io(1);
  TitleReader reader(file, note);
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(tcp::acceptor::reuse_address(true));
  acceptor.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (;;) {
          auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
          if (ec) continue;
          socket.set_option(tcp::no_delay(true));
          asio::co_spawn(io, Session(std::move(socket), reader), asio::detached);
        }
      },
      asio::detached);
  io.run();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT THREADS FILE.nsf [NOTEID]\n", argv[0]);
    return 2;
  }
  const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
  const int threads = std::max(1, std::atoi(argv[2]));
  const long note = argc > 4 ? std::atol(argv[4]) : 0;
  // With a core for each thread, thread i runs on the i-th core this process may use.
  std::vector<int> cores;
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (sched_getaffinity(0, sizeof allowed, &allowed) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &allowed)) cores.push_back(c);
  const bool pin = threads >= 2 && static_cast<std::size_t>(threads) <= cores.size();
  std::vector<std::thread> pool;
  for (int i = 1; i < threads; ++i) pool.emplace_back([&, i] { Serve(port, argv[3], note, pin ? cores[i] : -1); });
  Serve(port, argv[3], note, pin ? cores[0] : -1);
}
