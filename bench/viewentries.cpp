// A page of a large view over REST: GET /bench.nsf/api/kelvo/views/Bench?pagesize=1000&page=50 (1,000
// entries in the middle of a 100,000-document categorised view, as JSON) through the web filter's events
// and the router in-process, next to its floor: SQLite's json_group_array over the same page of the same
// rows of one indexed table (the ordered page read from the index, each row printed as a JSON object).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"
#include "scratch_data.h"
#include "webfilter/filter_harness.h"
#include "webfilter/route_entry.h"

using namespace plat;

namespace {

constexpr int kDocs = 100000;
constexpr char kPage[] = "/bench.nsf/api/kelvo/views/Bench?pagesize=1000&page=50";
// Each entry with the members the router writes: href, UNID, note id, times, authors, form, parent.
constexpr char kFloorQuery[] =
    "SELECT json_group_array(json_object('@href', '/bench.nsf/api/kelvo/documents/' || unid, '@unid', unid, "
    "'@noteid', printf('%x', id), '@created', created, '@modified', modified, '@authors', '', '@form', form, "
    "'@parentunid', '00000000000000000000000000000000', 'Cat', cat, 'Name', name, 'Amount', amount)) FROM "
    "(SELECT * FROM t ORDER BY cat, name, amount DESC LIMIT 1000 OFFSET 49000)";

struct Sample {
  std::string cat, name;
  double amount;
};

Sample Make(int i) {
  char name[32];
  const unsigned h = static_cast<unsigned>(i) * 2654435761u;
  std::snprintf(name, sizeof name, "%c%c%c name %08u", 'a' + h % 26, 'a' + (h >> 5) % 26, 'a' + (h >> 10) % 26, h);
  return {"Category " + std::to_string(h % 50), name, static_cast<double>((h >> 3) % 1000)};
}

void Nsf(const std::string& dir, const std::string& args, const std::string& input = "") {
  const std::string file = dir + "/nsf-input.json";
  std::ofstream(file) << input;
  const std::string command = "NOTES_INI='" + dir + "/notes.ini' '" QUORVEL_BINARY_DIR "/tools/nsf' " + args + " <'" +
                              file + "' >'" + dir + "/nsf-output.txt'";
  if (std::system(command.c_str()) != 0) std::abort();
}

std::string NsfOutput(const std::string& dir) {
  std::ifstream in(dir + "/nsf-output.txt");
  std::string line;
  std::getline(in, line);
  return line;
}

struct Fixture {
  std::string dir;
  sqlite3* sql = nullptr;

  Fixture() {
    dir = MakeScratchDataDirectory();
    std::ofstream(dir + "/notes.ini", std::ios::app)
        << "QuorvelKelvoAPI=1\nQuorvelConfigurationDB=config.nsf\nQuorvelDSAPIAllowAnonymous=1\n";
    IniReload();
    nsf::DbCreate("bench.nsf", "View page bench");
    nsf::DBHANDLE db = NULLHANDLE;
    nsf::DbOpen("bench.nsf", &db);
    nsf::DbBatchBegin(db);
    for (int i = 0; i < kDocs; ++i) {
      const Sample s = Make(i);
      nsf::NOTEHANDLE note;
      nsf::NoteCreate(db, &note);
      nsf::ItemSetText(note, "Form", "Doc");
      nsf::ItemSetText(note, "Cat", s.cat);
      nsf::ItemSetText(note, "Name", s.name);
      nsf::ItemSetNumber(note, "Amount", s.amount);
      nsf::NoteUpdate(note, 0);
      nsf::NoteClose(note);
    }
    nsf::DbBatchCommit(db);
    view::ViewDesign d;
    d.title = "Bench";
    d.selection = "SELECT Form = \"Doc\"";
    view::ViewColumn cat, name, amount;
    cat.flags = view::kColCategory | view::kColSorted;
    cat.item_name = "Cat";
    cat.title = "Cat";
    name.flags = view::kColSorted;
    name.item_name = "Name";
    name.title = "Name";
    amount.flags = view::kColSorted | view::kColDescending;
    amount.item_name = "Amount";
    amount.title = "Amount";
    d.format.columns = {cat, name, amount};
    view::ViewDesignWrite(db, d, nullptr, nullptr);
    nsf::DbClose(db);

    Nsf(dir, "acl set bench.nsf -Default- reader");
    Nsf(dir, "create config.nsf --title Configuration");
    Nsf(dir, "acl set config.nsf -Default- reader");
    Nsf(dir, "put config.nsf", R"({"Form": "Server", "ServerName": "*"})");
    const std::string server = NsfOutput(dir);
    Nsf(dir, "put config.nsf --parent " + server,
        R"({"Form": "Database", "DBPath": "bench.nsf", "KelvoEnabled": ["REST"], "ViewsAllowed": "All"})");
    Nsf(dir, "view create config.nsf", R"js({"name": "Servers", "selection": "SELECT @All",
        "columns": [{"title": "Name", "formula": "@If(Form = \"Server\"; ServerName; DBPath)"}]})js");

    sqlite3_open((dir + "/floor.sqlite").c_str(), &sql);
    sqlite3_exec(sql, "CREATE TABLE t (id INTEGER PRIMARY KEY, unid TEXT, created TEXT, modified TEXT, form TEXT, cat TEXT, "
                 "name TEXT, amount REAL); BEGIN", nullptr,
                 nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(sql,
                       "INSERT INTO t (unid, created, modified, form, cat, name, amount) VALUES "
                       "(printf('%032X', ?), '2026-12-13T10:00:00.00+00:00', '2026-12-13T10:00:00.00+00:00', "
                       "'Doc', ?, ?, ?)",
                       -1, &ins, nullptr);
    for (int i = 0; i < kDocs; ++i) {
      const Sample s = Make(i);
      sqlite3_bind_int64(ins, 1, i);
      sqlite3_bind_text(ins, 2, s.cat.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(ins, 3, s.name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(ins, 4, s.amount);
      sqlite3_step(ins);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(sql, "COMMIT; CREATE INDEX t_order ON t (cat, name, amount DESC)", nullptr, nullptr, nullptr);
  }
  ~Fixture() {
    sqlite3_close(sql);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

[[gnu::noinline]] std::size_t RoutePage() {
  qvtest::FakeRequest request(kPage);
  request.Run();
  return request.reply().size();
}

[[gnu::noinline]] std::size_t FloorPage(sqlite3* sql) {
  sqlite3_stmt* q = nullptr;
  sqlite3_prepare_v2(sql, kFloorQuery, -1, &q, nullptr);
  std::size_t n = 0;
  if (sqlite3_step(q) == SQLITE_ROW) n = static_cast<std::size_t>(sqlite3_column_bytes(q, 0));
  sqlite3_finalize(q);
  return n;
}

void BM_ViewPageThroughRouter(benchmark::State& state) {
  Shared();
  // As the host serves: database connections and the decoded indexes of unchanged views are kept
  // between requests.
  nsf::DbKeepConnections(true);
  view::CollectionKeepIndexes(true);
  qvtest::FilterScope filter(RouteKelvoRequest);
  qvtest::FakeRequest first(kPage);
  first.Run();
  const qvtest::ParsedReply reply = qvtest::ParseReply(first.reply());
  if (reply.status_line != "HTTP/1.1 200 OK" || reply.body.find("\"Cat\"") == std::string::npos) {
    state.SkipWithError(("the page was not served: " + first.reply().substr(0, 300)).c_str());
    return;
  }
  std::size_t bytes = 0;
  for (auto _ : state) bytes += RoutePage();
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["reply_bytes"] = static_cast<double>(reply.body.size());
  view::CollectionKeepIndexes(false);
  nsf::DbKeepConnections(false);
}
BENCHMARK(BM_ViewPageThroughRouter)->Unit(benchmark::kMillisecond);

void BM_SqliteJsonGroupArrayFloor(benchmark::State& state) {
  sqlite3* sql = Shared().sql;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += FloorPage(sql);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.counters["reply_bytes"] = static_cast<double>(FloorPage(sql));
}
BENCHMARK(BM_SqliteJsonGroupArrayFloor)->Unit(benchmark::kMillisecond);

}  // namespace
