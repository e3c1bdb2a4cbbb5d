// The HTTP host: a listening socket, I/O threads that run the connections and a worker pool that runs
// the filter calls. Start binds and begins serving; Stop closes the listener and idle connections and
// lets requests in flight finish; Wait returns once everything has ended.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/authenticator.h"
#include "host/filter_api.h"
#include "host/options.h"

namespace qvhost {

class Server {
 public:
  Server(HostOptions options, FilterTable filter, Authenticator* authenticator);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Which targets take a large body (see DispatchSettings::body_check); before Start.
  void SetBodyCheck(std::function<unsigned(std::string_view target, std::string_view user)> check);
  // Binds and starts the threads; false with a message when the address cannot be bound.
  bool Start(std::string* error);
  // The bound port (the chosen one when the options asked for 0).
  std::uint16_t port() const;
  const std::string& address() const;
  // Thread-safe; may be called more than once.
  void Stop();
  // Joins the I/O threads and the worker pool (after Stop, or when everything ended).
  void Wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qvhost
