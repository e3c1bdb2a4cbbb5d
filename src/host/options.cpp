// NOTES.INI settings of the host.
#include "host/options.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/core/ini.h"

namespace qvhost {

void ReadIniOptions(HostOptions* options) {
  if (const long body = plat::IniGetNumber("QuorvelHttpMaxBody"); body > 0)
    options->max_body = static_cast<std::size_t>(body);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const long threads = plat::IniGetNumber("QuorvelHttpThreads");
  options->worker_threads = threads > 0 && threads <= 1024 ? static_cast<unsigned>(threads) : 2 * cores;
  options->io_threads = std::max(1u, cores / 2);
  if (const long seconds = plat::IniGetNumber("QuorvelHttpBodySeconds"); seconds > 0)
    options->body_deadline = std::chrono::seconds(std::min(seconds, 86400L));
  if (const long n = plat::IniGetNumber("QuorvelHttpMaxConnections"); n > 0)
    options->max_connections = static_cast<std::size_t>(n);
  const long workers = plat::IniGetNumber("QuorvelHttpWorkers");
  options->workers = workers > 0 && workers <= 1024 ? static_cast<unsigned>(workers) : cores;
  if (const long n = plat::IniGetNumber("QuorvelHttpLoginThreads"); n > 0 && n <= 256)
    options->login_threads = static_cast<unsigned>(n);
  if (const auto delay = plat::IniGetString("QuorvelHttpLoginDelay"))
    options->login_delay = std::chrono::seconds(std::clamp(std::strtol(delay->c_str(), nullptr, 10), 0L, 60L));
}

}  // namespace qvhost
