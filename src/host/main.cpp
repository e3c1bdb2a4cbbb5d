// quorvel-httpd: serves the data directory's databases over HTTP through the system's web filter.
//   quorvel-httpd --data DIR [--listen ADDR:PORT] [--workers N]
// NOTES.INI is DIR/notes.ini. N worker processes (NOTES.INI QuorvelHttpWorkers, default the number of
// cores) each load the filter and accept on the one address; a supervisor restarts a worker that dies.
// SIGINT and SIGTERM stop the listeners, let requests in flight finish and then unload the filter.
#include <fcntl.h>
#include <malloc.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "host/access_log.h"
#include "host/directory_login.h"
#include "host/filter_api.h"
#include "host/options.h"
#include "host/server.h"
#include "host/supervisor.h"
#include "platform/core/ini.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/view/collection.h"
#include "session/dbnotes.h"
#include "webfilter/body_gate.h"

extern "C" {
unsigned FilterInit(FilterInitData* data);
unsigned HttpFilterProc(FilterContext* context, unsigned event, void* data);
unsigned TerminateFilter(unsigned reserved);
}

namespace {

int Usage() {
  std::fprintf(stderr, "usage: quorvel-httpd --data DIR [--listen ADDR:PORT] [--workers N]\n");
  return 2;
}

bool ParseListen(const std::string& text, std::string* address, std::uint16_t* port) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = text.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  const std::string digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long value = std::strtoul(digits.c_str(), nullptr, 10);
  if (value > 65535) return false;
  *address = host;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

void RaiseFileLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// Says at start when the web API answers nothing, and which setting switches it off, so that a host
// started on the wrong directory does not answer 404 to everything silently.
void ReportWebApiSettings() {
  if (plat::IniGetNumber("QuorvelKelvoAPI") != 1) {
    std::fprintf(stderr,
                 "quorvel-httpd: the web API is switched off (NOTES.INI QuorvelKelvoAPI is not 1): requests below "
                 "/api/kelvo answer 404\n");
  } else if (plat::IniGetString("QuorvelConfigurationDB").value_or("").empty()) {
    std::fprintf(stderr,
                 "quorvel-httpd: the web API serves no database (NOTES.INI QuorvelConfigurationDB is not set)\n");
  }
}

// Takes the data directory for this host: an exclusive lock on the directory itself, held by the
// supervisor and every worker (they inherit the descriptor) until the last of them ends, so that a
// second host never serves the same databases beside them. False with a message when it is taken.
bool LockDataDirectory(const std::string& directory, std::string* error) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    *error = "cannot open the data directory '" + directory + "': " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? "another quorvel-httpd already serves the data directory '" + directory + "'"
                                  : "cannot lock the data directory '" + directory + "': " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  return true;  // the descriptor stays open for the life of the process and its workers
}

// Binds the address once in the supervisor (without listening: no connection queues there) so that a
// port of 0 becomes one port that every worker then binds too; the port, or 0 with a message.
std::uint16_t ReservePort(const qvhost::HostOptions& options, int* fd, std::string* error) {
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  boost::system::error_code ec;
  const auto address = asio::ip::make_address(options.address, ec);
  if (ec) {
    *error = "bad listen address '" + options.address + "'";
    return 0;
  }
  asio::io_context io(1);
  tcp::acceptor reservation(io);
  const tcp::endpoint endpoint(address, options.port);
  reservation.open(endpoint.protocol(), ec);
  if (!ec) reservation.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) reservation.set_option(asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>(true), ec);
  if (!ec) reservation.bind(endpoint, ec);
  if (ec) {
    *error = "cannot listen on " + options.address + ":" + std::to_string(options.port) + ": " + ec.message();
    return 0;
  }
  const std::uint16_t port = reservation.local_endpoint().port();
  *fd = reservation.release();
  return port;
}

// The names list a database is opened with: the one the dispatcher built for the request's user (from
// the login cache, after a look at whether names.nsf changed), else built from the directory. Without
// it every open as a logged-in user would read the directory's groups again.
plat::STATUS RequestNamesList(std::string_view user_name, std::vector<std::string>* names) {
  if (const auto* installed = plat::nsf::NamesListScope::Find(user_name)) {
    *names = *installed;
    return plat::NOERROR;
  }
  return plat::nsf::NamesListBuild(user_name, names);
}

// One worker process: loads the filter, listens and serves until SIGINT or SIGTERM.
int RunWorker(const qvhost::HostOptions& options, int ready_fd) {
  // SIGINT and SIGTERM are taken by this thread only (sigwait below); every thread started later
  // inherits the blocked mask.
  // A shell starts background programs with SIGINT ignored, which would discard it before sigwait.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  // Large blocks (request bodies, replies, batch buffers) are mapped on their own and given back when
  // freed, whatever sizes came before: a fixed threshold keeps glibc from raising it after each large
  // free, which would leave the next large blocks in the heap for good.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Each request opens its databases: the connections of the last ones are kept for it.
  plat::nsf::DbKeepConnections(true);
  plat::view::CollectionKeepIndexes(true);
  SetNamesListBuilder(RequestNamesList);
  FilterInitData init{};
  init.server_version = kFilterInterfaceVersion;
  FilterInit(&init);
  qvhost::DirectoryAuthenticator authenticator;
  qvhost::Server server(options, FilterTable{FilterInit, HttpFilterProc, TerminateFilter}, &authenticator);
  server.SetBodyCheck(KelvoBodyCheck);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "quorvel-httpd: %s\n", error.c_str());
    TerminateFilter(0);
    return 1;
  }
  if (ready_fd >= 0) {
    const char byte = 1;
    if (::write(ready_fd, &byte, 1) != 1) {}
    ::close(ready_fd);
  }
  int signal = 0;
  sigwait(&signals, &signal);
  server.Stop();
  server.Wait();
  TerminateFilter(0);
  plat::view::CollectionKeepIndexes(false);
  plat::nsf::DbKeepConnections(false);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string data, listen = "127.0.0.1:8080";
  long workers = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--data" || arg == "--listen") && i + 1 < argc) {
      (arg == "--data" ? data : listen) = argv[++i];
    } else if (arg == "--workers" && i + 1 < argc) {
      const std::string digits = argv[++i];
      if (digits.empty() || digits.size() > 4 || digits.find_first_not_of("0123456789") != std::string::npos)
        return Usage();
      workers = std::strtol(digits.c_str(), nullptr, 10);
      if (workers < 1 || workers > 1024) return Usage();
    } else if (arg == "--help") {
      Usage();
      return 0;
    } else {
      return Usage();
    }
  }
  if (data.empty()) return Usage();
  std::error_code ec;
  const std::filesystem::path dir = std::filesystem::absolute(data, ec);
  if (ec || !std::filesystem::is_directory(dir, ec)) {
    std::fprintf(stderr, "quorvel-httpd: '%s' is not a directory\n", data.c_str());
    return 2;
  }
  qvhost::HostOptions options;
  if (!ParseListen(listen, &options.address, &options.port)) {
    std::fprintf(stderr, "quorvel-httpd: --listen takes ADDR:PORT\n");
    return 2;
  }
  ::setenv("NOTES_INI", (dir / "notes.ini").c_str(), 1);
  plat::IniReload();
  options.data_directory = plat::IniDataDirectory();
  qvhost::ReadIniOptions(&options, workers > 0 ? static_cast<unsigned>(workers) : 0);
  RaiseFileLimit();
  if (std::string lock_error; !LockDataDirectory(options.data_directory.empty() ? dir.string() : options.data_directory,
                                                 &lock_error)) {
    std::fprintf(stderr, "quorvel-httpd: %s\n", lock_error.c_str());
    return 1;
  }
  std::string log_error;
  if (!qvhost::EnableAccessLog(options.data_directory, &log_error)) {
    std::fprintf(stderr, "quorvel-httpd: %s\n", log_error.c_str());
    return 1;
  }
  ReportWebApiSettings();

  std::string error;
  int reservation = -1;
  options.port = ReservePort(options, &reservation, &error);
  if (options.port == 0) {
    std::fprintf(stderr, "quorvel-httpd: %s\n", error.c_str());
    return 1;
  }
  options.reuse_port = true;
  const int status = qvhost::Supervise(
      options.workers,
      [&](int ready_fd) {
        ::close(reservation);
        return RunWorker(options, ready_fd);
      },
      [&] {
        std::printf("listening on http://%s:%u/\n", options.address.c_str(), static_cast<unsigned>(options.port));
        std::fflush(stdout);
        std::fprintf(stderr, "quorvel-httpd: %u worker processes\n", options.workers);
      });
  ::close(reservation);
  if (status != 0) std::fprintf(stderr, "quorvel-httpd: the worker processes did not start\n");
  return status;
}
