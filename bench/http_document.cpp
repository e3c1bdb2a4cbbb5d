// The document GET of the web API in-process, beside its floor: what a worker's request thread runs for
// an anonymous GET /apps/crm.nsf/api/kelvo/documents/<unid> (the web filter's four events with the
// host's services, a names list installed for the request as the dispatcher does, kept connections
// and view indexes as a worker keeps them), without the socket and the HTTP framing both servers share;
// and the floor of bench/http/run.sh's document runs: the same note's item row read with one prepared
// SQLite statement and printed with cJSON. The data directory is the one bench/http/run.sh builds, made
// with the nsf tool of the same build. The reply of the first GET is checked (200 and the memo's items).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/filter_api.h"
#include "http/document_floor.h"
#include "platform/core/ini.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/view/collection.h"
#include "session/dbnotes.h"
#include "webfilter/filter_entry.h"

namespace {

namespace fs = std::filesystem;

std::string Run(const std::string& command, const std::string& input = "") {
  const fs::path in = fs::temp_directory_path() / ("qvbench_in_" + std::to_string(::getpid()));
  std::ofstream(in) << input;
  const std::string line = command + " <'" + in.string() + "'";
  std::string out;
  if (FILE* pipe = ::popen(line.c_str(), "r")) {
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (::pclose(pipe) != 0) throw std::runtime_error("failed: " + command);
  }
  fs::remove(in);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The data directory of bench/http/run.sh: apps/crm.nsf with one memo, the configuration database that
// enables it for REST and RPC, anonymous access allowed.
struct DataDirectory {
  std::string dir, unid, file;
  long note_id = 0;

  DataDirectory() {
    std::string tmpl = (fs::temp_directory_path() / "qvbench_httpXXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    const std::string ini = dir + "/notes.ini";
    std::ofstream(ini) << "[Notes]\nDirectory=" << dir
                       << "\nQuorvelKelvoAPI=1\nQuorvelConfigurationDB=config.nsf\nQuorvelDSAPIAllowAnonymous=1\n";
    ::setenv("NOTES_INI", ini.c_str(), 1);
    plat::IniReload();
    const std::string nsf = "NOTES_INI='" + ini + "' '" +
                            (fs::canonical("/proc/self/exe").parent_path().parent_path() / "tools/nsf").string() + "' ";
    Run(nsf + "create apps/crm.nsf --title 'CRM Accounts'");
    Run(nsf + "acl set apps/crm.nsf Anonymous editor");
    Run(nsf + "create config.nsf --title Configuration");
    Run(nsf + "acl set config.nsf -Default- reader");
    Run(nsf + "acl set config.nsf Anonymous reader");
    const std::string server = Run(nsf + "put config.nsf", R"({"Form": "Server", "ServerName": "*"})");
    Run(nsf + "put config.nsf --parent " + server,
        R"({"Form": "Database", "DBPath": "apps/crm.nsf", "KelvoEnabled": ["REST", "RPC"]})");
    Run(nsf + "view create config.nsf", R"js({"name": "Servers", "selection": "SELECT @All", "columns":
        [{"title": "Name", "formula": "@If(Form = \"Server\"; ServerName; DBPath)"}]})js");
    unid = Run(nsf + "put apps/crm.nsf", R"({"Form": "Memo", "Subject": "Hello", "Body": "A short memo."})");
    file = dir + "/apps/crm.nsf";
  }
  ~DataDirectory() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

DataDirectory& Data() {
  static DataDirectory data;
  return data;
}

// One request as the host's dispatcher raises it to the filter.
struct Request {
  std::string url;
  std::string user = plat::nsf::kAnonymous;
  std::vector<std::unique_ptr<char[]>> allocations;
  std::string reply;

  static Request* Of(FilterContext* context) { return static_cast<Request*>(context->host); }
  static int ReadRequest(FilterContext* context, FilterRequest* out, std::uint32_t* error) {
    *error = 0;
    out->method = kMethodGet;
    out->url = Of(context)->url.c_str();
    out->body = nullptr;
    out->body_length = 0;
    return 1;
  }
  static void* Allocate(FilterContext* context, std::uint32_t size, std::uint32_t* error) {
    *error = 0;
    auto& blocks = Of(context)->allocations;
    blocks.push_back(std::make_unique<char[]>(size ? size : 1));  // zero-filled, as the host's
    return blocks.back().get();
  }
  static int WriteRaw(FilterContext* context, const char* bytes, std::uint32_t length, std::uint32_t,
                      std::uint32_t* error) {
    *error = 0;
    Of(context)->reply.append(bytes, length);
    return 1;
  }
  static int ServerSupport(FilterContext* context, std::uint32_t request, void* data1, void*, std::uint32_t,
                           std::uint32_t* error) {
    *error = 0;
    if (request != kSupportUserInfo) {
      *error = kFilterErrInvalidArgument;
      return 0;
    }
    static_cast<FilterUserInfo*>(data1)->canonical_name = Of(context)->user.c_str();
    return 1;
  }
  static int ReadHeader(FilterContext*, const char*, char* buffer, std::uint32_t size, std::uint32_t* error) {
    *error = 0;
    if (size) buffer[0] = '\0';
    return 0;  // no header
  }
};

// The events in the dispatcher's order; the reply's bytes.
std::string Dispatch(const std::string& url) {
  Request state;
  state.url = url;
  FilterContext context{};
  context.host = &state;
  context.read_request = Request::ReadRequest;
  context.allocate = Request::Allocate;
  context.write_raw = Request::WriteRaw;
  context.server_support = Request::ServerSupport;
  FilterRawRequestData raw{kMethodGet, Request::ReadHeader};
  if (HttpFilterProc(&context, kFilterRawRequest, &raw) == kFilterAnswered) return state.reply;
  std::string path = Data().dir + url.substr(0, url.find('?'));
  path.resize(4096, '\0');
  FilterMapUrlData map{url.c_str(), path.data(), static_cast<std::uint32_t>(path.size())};
  if (HttpFilterProc(&context, kFilterMapUrl, &map) == kFilterAnswered) return state.reply;
  FilterAuthenticateData authenticate{Request::ReadHeader, 0, 0, 0};
  if (HttpFilterProc(&context, kFilterAuthenticate, &authenticate) == kFilterAnswered) return state.reply;
  std::vector<std::string> names;
  plat::nsf::NamesListBuild(state.user, &names);
  plat::nsf::NamesListScope scope(state.user, std::move(names));
  FilterAuthorizeData authorize{url.c_str(), 1};
  HttpFilterProc(&context, kFilterAuthorize, &authorize);
  return state.reply;
}

// The names list the dispatcher installed for the request, as a worker's opens take it.
plat::STATUS RequestNamesList(std::string_view user_name, std::vector<std::string>* names) {
  if (const auto* installed = plat::nsf::NamesListScope::Find(user_name)) {
    *names = *installed;
    return plat::NOERROR;
  }
  return plat::nsf::NamesListBuild(user_name, names);
}

// The filter loaded as a worker loads it, once, and warmed by a few GETs; the note id of the memo
// from its first GET.
void StartFilter() {
  static const bool started = [] {
    Data();
    plat::nsf::DbKeepConnections(true);
    plat::view::CollectionKeepIndexes(true);
    SetNamesListBuilder(RequestNamesList);
    FilterInitData init{};
    init.server_version = kFilterInterfaceVersion;
    FilterInit(&init);
    const std::string url = "/apps/crm.nsf/api/kelvo/documents/" + Data().unid;
    const std::string reply = Dispatch(url);
    // A worker's steady state: each connection the request takes from the cache has run its open's
    // statements before.
    for (int i = 0; i < 8; ++i) Dispatch(url);
    if (reply.rfind("HTTP/1.1 200 ", 0) != 0 || reply.find("\"Subject\"") == std::string::npos ||
        reply.find("Hello") == std::string::npos)
      throw std::runtime_error("the document GET did not answer the memo: " + reply.substr(0, 400));
    const std::size_t key = reply.find("\"@noteid\"");
    const std::size_t value = key == std::string::npos ? key : reply.find('"', reply.find(':', key));
    if (value == std::string::npos) throw std::runtime_error("no @noteid in the reply");
    Data().note_id = std::strtol(reply.c_str() + value + 1, nullptr, 16);
    return true;
  }();
  (void)started;
}

__attribute__((noinline)) std::size_t DocumentGetOnce(const std::string& url) { return Dispatch(url).size(); }

void BM_DocumentGet(benchmark::State& state) {
  StartFilter();
  const std::string url = "/apps/crm.nsf/api/kelvo/documents/" + Data().unid;
  for (auto _ : state) benchmark::DoNotOptimize(DocumentGetOnce(url));
}
BENCHMARK(BM_DocumentGet)->Unit(benchmark::kMicrosecond);

struct FloorReader {
  sqlite3* db = nullptr;
  sqlite3_stmt* stmt = nullptr;
  long note_id = 0;
  FloorReader() {
    StartFilter();
    if (sqlite3_open_v2(Data().file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK ||
        sqlite3_prepare_v2(db, "SELECT items FROM notes WHERE note_id = ?", -1, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot read " + Data().file);
    note_id = Data().note_id;
  }
  ~FloorReader() {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
};

__attribute__((noinline)) std::size_t DocumentFloorOnce(sqlite3_stmt* stmt, long note_id) {
  bool well_formed = true;
  return PrintNoteItems(stmt, note_id, &well_formed).size();
}

void BM_DocumentFloor(benchmark::State& state) {
  static FloorReader reader;
  for (auto _ : state) benchmark::DoNotOptimize(DocumentFloorOnce(reader.stmt, reader.note_id));
}
BENCHMARK(BM_DocumentFloor)->Unit(benchmark::kMicrosecond);

}  // namespace
