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
STATUS FolderMembersChange(DBHANDLE db, const UNIVERSALNOTEID& folder, std::span<const NOTEID> ids, bool add);

}  // namespace plat::nsf
