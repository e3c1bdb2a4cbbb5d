// The host library under the benchmark: quorvel-httpd's server driven by a filter that answers every
// request with the same fixed reply as the Beast baseline at its first event.
//   bench_http_host_fixed PORT IO_THREADS WORKERS
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/server.h"

namespace {

constexpr char kReply[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 12\r\n\r\nHello world\n";

unsigned Proc(FilterContext* context, unsigned event, void*) {
  if (event != kFilterRawRequest) return kFilterNotHandled;
  std::uint32_t error = 0;
  context->write_raw(context, kReply, sizeof kReply - 1, 0, &error);
  return kFilterAnswered;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s PORT IO_THREADS WORKERS\n", argv[0]);
    return 2;
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  qvhost::HostOptions options;
  options.port = static_cast<std::uint16_t>(std::atoi(argv[1]));
  options.io_threads = static_cast<unsigned>(std::atoi(argv[2]));
  options.worker_threads = static_cast<unsigned>(std::atoi(argv[3]));
  qvhost::Server server(options, FilterTable{nullptr, Proc, nullptr}, nullptr);
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int signal = 0;
  sigwait(&signals, &signal);
  server.Stop();
  server.Wait();
}
