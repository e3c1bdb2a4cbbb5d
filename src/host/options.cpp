// NOTES.INI settings of the host.
#include "host/options.h"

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
}

}  // namespace qvhost
