// The host's login against the directory names.nsf: the person found through "$Users", the password
// checked against its Argon2id "HTTPPassword", verified logins cached for five minutes under a keyed hash
// of login and password (a random key per process, so the cache holds no password), the names lists
// built for them, and both dropped when names.nsf changes.
#pragma once
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/authenticator.h"

namespace qvhost {

class DirectoryAuthenticator : public Authenticator {
 public:
  explicit DirectoryAuthenticator(std::chrono::seconds lifetime = std::chrono::minutes(5));
  bool CacheLookup(std::string_view login, std::string_view password, std::string* canonical) override;
  bool CacheHolds(std::string_view login, std::string_view password) override;
  LoginOutcome Verify(std::string_view login, std::string_view password, std::string* canonical) override;
  bool NamesList(std::string_view canonical, std::vector<std::string>* names) override;
  // Within a request names.nsf's change stamp is read once, by the first lookup that needs it (reading
  // it costs a file status and a read of the database's modification counter); an anonymous request
  // needs none.
  void BeginRequest() override;
  void EndRequest() override;

 private:
  using Key = std::array<unsigned char, 32>;
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Entry {
    std::string canonical;
    std::chrono::steady_clock::time_point expires;
  };
  Key KeyOf(std::string_view login, std::string_view password) const;
  void DropIfDirectoryChanged();  // with mutex_ held
  void LookOnce();  // with mutex_ held: DropIfDirectoryChanged, once per request on this thread

  std::chrono::seconds lifetime_;
  std::array<unsigned char, 32> secret_{};
  std::mutex mutex_;
  std::unordered_map<Key, Entry, KeyHash> cache_;
  // Names lists by canonical name (the groups of names.nsf that list the user), dropped with the
  // logins when names.nsf changes.
  std::unordered_map<std::string, std::vector<std::string>> names_;
  std::string stamp_;
};

}  // namespace qvhost
