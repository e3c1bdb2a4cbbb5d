// Folder memberships, kept in the database file itself: they travel with the file and do not depend on
// any index built from it. A folder is named by the universal id of its design note.
#pragma once
#include <span>
#include <vector>

#include "platform/nsf/types.h"

namespace plat::nsf {

// The note ids put into the folder, ascending.
STATUS FolderMembersGet(DBHANDLE db, const UNIVERSALNOTEID& folder, std::vector<NOTEID>* ids);
// Adds (an id already there stays once) or removes (an id not there is no error) in one transaction.
// On a database opened as a user below Author access: ERR_ACL_NO_UPDATE and nothing changes.
STATUS FolderMembersChange(DBHANDLE db, const UNIVERSALNOTEID& folder, std::span<const NOTEID> ids, bool add);
// Adds members that the store already held elsewhere (kept beside the database by an earlier version),
// whoever opened it: they are no user's change.
STATUS FolderMembersMoveIn(DBHANDLE db, const UNIVERSALNOTEID& folder, std::span<const NOTEID> ids);

}  // namespace plat::nsf
