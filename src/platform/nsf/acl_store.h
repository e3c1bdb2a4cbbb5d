// Internal to the note store: the access checks its entry points make on a database opened as a user.
// Every check passes at once for a plain open.
#pragma once
#include "platform/nsf/store.h"

namespace plat::nsf::detail {

// Computes the access of a user open from the stored list (after its names list is set); ERR_ACL_NO_ACCESS
// for No Access.
STATUS AclApplyOnOpen(Database& d);
// A loaded note may be read: ERR_NOT_FOUND for a document below Reader or one its readers items hide.
STATUS AclCheckRead(Database& d, const Note& n);
// A save may go ahead (creation, update or design change); with the database locked.
STATUS AclCheckWrite(Database& d, const Note& n);
// A deletion may go ahead (ERR_NOTE_DELETE_ACCESS otherwise); with the database locked.
STATUS AclCheckDelete(Database& d, NOTEID note_id);
// Only a Manager changes the list.
STATUS AclCheckManager(Database& d);

}  // namespace plat::nsf::detail
