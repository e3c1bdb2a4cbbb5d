// Folder memberships in the note store (see folders.h).
#include "platform/nsf/folders.h"

#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/nsf/store.h"

namespace plat::nsf {

using namespace detail;

STATUS FolderMembersGet(DBHANDLE db, const UNIVERSALNOTEID& folder, std::vector<NOTEID>* ids) {
  if (!ids) return ERR_BAD_PARAM;
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  Stmt st(*d, "SELECT note_id FROM folder_members WHERE folder_unid = ? ORDER BY note_id");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.BindRaw(1, folder);
  ids->clear();
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) ids->push_back(static_cast<NOTEID>(st.Int(0)));
  return SqlStatus(rc);
}

namespace {

STATUS ChangeMembers(DBHANDLE db, const UNIVERSALNOTEID& folder, std::span<const NOTEID> ids, bool add, bool checked) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  // A folder's members are shared data: a user who may only read (or only deposit) does not change them.
  if (checked && d->open_mode == DB_OPEN_AS_USER && d->access_level < ACL_LEVEL_AUTHOR) return ERR_ACL_NO_UPDATE;
  Transaction tx(*d);
  if (tx.status()) return tx.status();
  for (NOTEID id : ids) {
    Stmt st(*d, add ? "INSERT OR IGNORE INTO folder_members (folder_unid, note_id) VALUES (?, ?)"
                    : "DELETE FROM folder_members WHERE folder_unid = ? AND note_id = ?");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.BindRaw(1, folder);
    st.Bind(2, static_cast<std::int64_t>(id));
    if (STATUS s = SqlStatus(st.Step())) return s;
  }
  return tx.Commit();
}

}  // namespace

STATUS FolderMembersChange(DBHANDLE db, const UNIVERSALNOTEID& folder, std::span<const NOTEID> ids, bool add) {
  return ChangeMembers(db, folder, ids, add, true);
}

STATUS FolderMembersMoveIn(DBHANDLE db, const UNIVERSALNOTEID& folder, std::span<const NOTEID> ids) {
  return ChangeMembers(db, folder, ids, true, false);
}

}  // namespace plat::nsf
