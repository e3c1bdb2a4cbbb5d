// The host's login step as the request dispatcher sees it: a cache lookup (cheap, before the
// authentication event) and the full check of a login and password, then the names list of the user.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qvhost {

enum class LoginOutcome { Accepted, Refused };

class Authenticator {
 public:
  virtual ~Authenticator() = default;
  // True and the canonical name when these credentials were verified a short while ago.
  virtual bool CacheLookup(std::string_view login, std::string_view password, std::string* canonical) = 0;
  // Whether the cache holds these credentials, from memory alone (no look at whether the directory
  // changed): cheap enough for an I/O thread, which then leaves the request to CacheLookup on a worker.
  virtual bool CacheHolds(std::string_view login, std::string_view password) {
    (void)login;
    (void)password;
    return false;
  }
  // Checks the credentials (and remembers them when they hold).
  virtual LoginOutcome Verify(std::string_view login, std::string_view password, std::string* canonical) = 0;
  // The names list of a canonical name ("Anonymous" for no login); false when it cannot be built.
  virtual bool NamesList(std::string_view canonical, std::vector<std::string>* names) = 0;
  // Bracket one request's lookups on the calling thread: what they depend on (the directory) is looked
  // at once at the start, and CacheLookup and NamesList trust that look until the end.
  virtual void BeginRequest() {}
  virtual void EndRequest() {}
};

// BeginRequest and EndRequest for a scope.
class RequestLookups {
 public:
  explicit RequestLookups(Authenticator* authenticator) : authenticator_(authenticator) {
    if (authenticator_) authenticator_->BeginRequest();
  }
  ~RequestLookups() {
    if (authenticator_) authenticator_->EndRequest();
  }
  RequestLookups(const RequestLookups&) = delete;
  RequestLookups& operator=(const RequestLookups&) = delete;

 private:
  Authenticator* authenticator_;
};

}  // namespace qvhost
