// NOTES.INI settings of the host.
#include "host/options.h"

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/core/ini.h"

namespace qvhost {

namespace {

// The cores this process may run on (a host started under taskset or in a container limited to some
// cores counts those), else the cores online.
unsigned AvailableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace

void ReadIniOptions(HostOptions* options, unsigned workers) {
  if (const long body = plat::IniGetNumber("QuorvelHttpMaxBody"); body > 0)
    options->max_body = static_cast<std::size_t>(body);
  const unsigned cores = AvailableCores();
  if (const long seconds = plat::IniGetNumber("QuorvelHttpBodySeconds"); seconds > 0)
    options->body_deadline = std::chrono::seconds(std::min(seconds, 86400L));
  if (const long n = plat::IniGetNumber("QuorvelHttpMaxConnections"); n > 0)
    options->max_connections = static_cast<std::size_t>(n);
  const long ini_workers = plat::IniGetNumber("QuorvelHttpWorkers");
  options->workers = workers > 0             ? workers
                     : ini_workers > 0 && ini_workers <= 1024 ? static_cast<unsigned>(ini_workers)
                                                               : cores;
  // The thread counts are per worker process. The web filter runs one request at a time per process
  // (its busy lock), so threads past the one that holds it and the one that waits for it only queue
  // on the lock, and with a process per core they take the cores from the other processes' holders.
  // The defaults share the cores out: a process gets two threads per core of its share (at least two)
  // and an I/O thread per two cores of it (at least one).
  const unsigned share = std::max(1u, cores / options->workers);
  const long threads = plat::IniGetNumber("QuorvelHttpThreads");
  options->worker_threads = threads > 0 && threads <= 1024 ? static_cast<unsigned>(threads) : std::max(2u, 2 * share);
  options->io_threads = std::max(1u, share / 2);
  if (const long n = plat::IniGetNumber("QuorvelHttpLoginThreads"); n > 0 && n <= 256)
    options->login_threads = static_cast<unsigned>(n);
  if (const auto delay = plat::IniGetString("QuorvelHttpLoginDelay"))
    options->login_delay = std::chrono::seconds(std::clamp(std::strtol(delay->c_str(), nullptr, 10), 0L, 60L));
}

}  // namespace qvhost
