// The web API's answer to the host's check before a large body: the same URL and anonymous rules as
// the request events apply, without the session or the busy lock.
#include "webfilter/body_gate.h"

#include "platform/core/ini.h"
#include "platform/core/text.h"

unsigned KelvoBodyCheck(std::string_view url, std::string_view user) {
  const std::string lower = plat::ToLowerAscii(url);
  if (lower.find("/api/kelvo") == std::string::npos || plat::IniGetNumber("QuorvelKelvoAPI") != 1) return 404;
  if (plat::EqualsNoCase(user, "Anonymous") && plat::IniGetNumber("QuorvelDSAPIAllowAnonymous") == 0) return 401;
  return 0;
}
