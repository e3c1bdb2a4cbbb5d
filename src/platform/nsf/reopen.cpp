// Reopening a database (see reopen.h).
#include "platform/nsf/reopen.h"

#include <string>
#include <vector>

#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"

namespace plat::nsf {

STATUS DbReopen(DBHANDLE db, DBHANDLE* reopened) {
  if (!reopened) return ERR_BAD_PARAM;
  *reopened = NULLHANDLE;
  std::string path;
  std::uint16_t mode = DB_OPEN_PLAIN;
  if (STATUS s = DbPathGet(db, &path, nullptr)) return s;
  if (STATUS s = DbOpenModeGet(db, &mode)) return s;
  if (mode != DB_OPEN_AS_USER) return DbOpen(path, reopened);
  std::vector<std::string> names;
  if (STATUS s = DbNamesGet(db, &names)) return s;
  if (names.empty()) return ERR_BAD_PARAM;
  // The names list the first open was given, not one built anew.
  const std::string user = names.front();
  NamesListScope scope(user, names);
  return DbOpenAsUser(path, user, reopened);
}

}  // namespace plat::nsf
