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
  // Checks the credentials (and remembers them when they hold).
  virtual LoginOutcome Verify(std::string_view login, std::string_view password, std::string* canonical) = 0;
  // The names list of a canonical name ("Anonymous" for no login); false when it cannot be built.
  virtual bool NamesList(std::string_view canonical, std::vector<std::string>* names) = 0;
};

}  // namespace qvhost
