// Settings of the HTTP host: where it listens, its limits, timeouts, thread and process counts.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

namespace qvhost {

struct HostOptions {
  std::string address = "127.0.0.1";
  std::uint16_t port = 8080;            // 0 picks a free port
  std::string data_directory;           // the mapped path of a URL starts with it
  std::size_t max_body = 32u << 20;     // NOTES.INI QuorvelHttpMaxBody; a larger body is answered 413
  std::size_t max_header = 16u << 10;   // a larger request head is answered 431
  unsigned io_threads = 1;
  unsigned worker_threads = 2;          // NOTES.INI QuorvelHttpThreads (per worker process): the filter calls
  std::chrono::milliseconds header_timeout{30000};
  std::chrono::milliseconds body_timeout{30000};    // idle time between pieces of the body
  std::chrono::milliseconds idle_timeout{60000};    // keep-alive wait for the next request
  std::chrono::milliseconds write_timeout{30000};   // a client that stops reading is dropped after it
  std::chrono::milliseconds body_deadline{60000};   // NOTES.INI QuorvelHttpBodySeconds: the whole body
  std::size_t max_connections = 10000;  // NOTES.INI QuorvelHttpMaxConnections; past it a connection is closed
  std::size_t checked_body = 1u << 20;  // a larger body waits for the login and path check before it is read
  unsigned workers = 1;                 // NOTES.INI QuorvelHttpWorkers or --workers: worker processes
  bool reuse_port = false;              // bind with SO_REUSEPORT (worker processes share the address)
  unsigned login_threads = 2;           // NOTES.INI QuorvelHttpLoginThreads: the password checks' pool
  std::chrono::milliseconds login_delay{3000};  // NOTES.INI QuorvelHttpLoginDelay (seconds); 0: no delay
};

// Reads the limits, thread and process counts from NOTES.INI (the platform's settings file) into
// `options`. `workers` above 0 (--workers) takes the place of QuorvelHttpWorkers; the default thread
// counts share the cores among the worker processes.
void ReadIniOptions(HostOptions* options, unsigned workers = 0);

}  // namespace qvhost
