// Settings of the HTTP host: where it listens, its limits, timeouts and thread counts.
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
  unsigned worker_threads = 2;          // NOTES.INI QuorvelHttpThreads; they run the filter calls
  std::chrono::milliseconds header_timeout{30000};
  std::chrono::milliseconds body_timeout{30000};    // idle time between pieces of the body
  std::chrono::milliseconds idle_timeout{60000};    // keep-alive wait for the next request
  std::chrono::milliseconds write_timeout{30000};   // a client that stops reading is dropped after it
};

// Reads the limits and the worker count from NOTES.INI (the platform's settings file) into `options`.
void ReadIniOptions(HostOptions* options);

}  // namespace qvhost
