// quorvel-httpd: serves the data directory's databases over HTTP through the system's web filter.
//   quorvel-httpd --data DIR [--listen ADDR:PORT]
// NOTES.INI is DIR/notes.ini. SIGINT and SIGTERM stop the listener, let requests in flight finish and
// then unload the filter.
#include <sys/resource.h>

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
#include "platform/core/ini.h"

extern "C" {
unsigned FilterInit(FilterInitData* data);
unsigned HttpFilterProc(FilterContext* context, unsigned event, void* data);
unsigned TerminateFilter(unsigned reserved);
}

namespace {

int Usage() {
  std::fprintf(stderr, "usage: quorvel-httpd --data DIR [--listen ADDR:PORT]\n");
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

}  // namespace

int main(int argc, char** argv) {
  std::string data, listen = "127.0.0.1:8080";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--data" || arg == "--listen") && i + 1 < argc) {
      (arg == "--data" ? data : listen) = argv[++i];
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
  qvhost::ReadIniOptions(&options);
  RaiseFileLimit();
  std::string log_error;
  if (!qvhost::EnableAccessLog(options.data_directory, &log_error)) {
    std::fprintf(stderr, "quorvel-httpd: %s\n", log_error.c_str());
    return 1;
  }
  ReportWebApiSettings();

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

  FilterInitData init{};
  init.server_version = kFilterInterfaceVersion;
  FilterInit(&init);
  qvhost::DirectoryAuthenticator authenticator;
  qvhost::Server server(options, FilterTable{FilterInit, HttpFilterProc, TerminateFilter}, &authenticator);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "quorvel-httpd: %s\n", error.c_str());
    TerminateFilter(0);
    return 1;
  }
  std::printf("listening on http://%s:%u/\n", server.address().c_str(), static_cast<unsigned>(server.port()));
  std::fflush(stdout);
  int signal = 0;
  sigwait(&signals, &signal);
  std::fprintf(stderr, "quorvel-httpd: stopping\n");
  server.Stop();
  server.Wait();
  TerminateFilter(0);
  return 0;
}
