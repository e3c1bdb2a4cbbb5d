// Databases of the note store: network paths, open (plainly or as a user), close, create, delete,
// database information, replica id, paths, locate by replica id, batches of saves and the stored ACL.
// Every open handle has its own connection, so handles can be used from different threads; one handle
// is used by one thread at a time.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nsf/types.h"

namespace plat::nsf {

// Open modes reported by DbOpenModeGet.
inline constexpr std::uint16_t DB_OPEN_PLAIN = 0;
inline constexpr std::uint16_t DB_OPEN_AS_USER = 1;  // opened with a names list

// "server!!path". An empty server (or one that starts with a blank) gives the path alone.
STATUS NetPathBuild(std::string_view server, std::string_view path, std::string* out);
// Splits a network path; a path without "!!" has an empty server. ERR_NSF_BAD_NETPATH for an empty path.
STATUS NetPathSplit(std::string_view net_path, std::string* server, std::string* path);

// Opens a database by (network) path relative to the data directory. The server part must name this
// server (ERR_NSF_REMOTE_SERVER otherwise); the path is confined to the data directory.
STATUS DbOpen(std::string_view net_path, DBHANDLE* db);
// The same, as a user: the database carries the user's names list (the name, "*", and the groups of
// names.nsf that list the user).
STATUS DbOpenAsUser(std::string_view net_path, std::string_view user_name, DBHANDLE* db);
// The names list of a user as DbOpenAsUser builds it.
STATUS NamesListBuild(std::string_view user_name, std::vector<std::string>* names);
STATUS DbClose(DBHANDLE db);
// Keeps the connections of closed databases for the next open of the same file in this process (a
// server's requests then do not reopen what the previous one used). Off by default: a closed
// database's file is then whole on disk. Turning it off closes what is kept.
void DbKeepConnections(bool keep);

// Creates a new database file (ERR_FILE_EXISTS when the file exists); folders are made as needed.
STATUS DbCreate(std::string_view net_path, std::string_view title);
// Deletes a database file (with its journal files).
STATUS DbDelete(std::string_view net_path);

STATUS DbTitleGet(DBHANDLE db, std::string* title);
STATUS DbTitleSet(DBHANDLE db, std::string_view title);
// The replica id; the database id is the same value.
STATUS DbReplicaIdGet(DBHANDLE db, TIMEDATE* replica_id);
STATUS DbCreatedGet(DBHANDLE db, TIMEDATE* created);
// Raised by every note save and delete.
STATUS DbModCounterGet(DBHANDLE db, std::uint64_t* counter);
// Canonical path (as opened, without the server part) and the absolute host path; either may be null.
STATUS DbPathGet(DBHANDLE db, std::string* canonical, std::string* absolute);
STATUS DbOpenModeGet(DBHANDLE db, std::uint16_t* mode);
// The names list of the open (empty for a plain open).
STATUS DbNamesGet(DBHANDLE db, std::vector<std::string>* names);

// Finds the database with this replica id below the data directory; gives its path relative to the data
// directory ('/' separators). ERR_NOT_FOUND when none has it.
STATUS DbLocateByReplicaId(const TIMEDATE& replica_id, std::string* path);

// The stored access control list (opaque bytes until access control is enforced).
STATUS DbAclGet(DBHANDLE db, std::vector<std::uint8_t>* acl);
STATUS DbAclSet(DBHANDLE db, std::span<const std::uint8_t> acl);

// Batches: saves and deletes between begin and commit are made durable together at the commit (each
// save is still all-or-nothing). Batches nest; only the outermost commit writes, and a rollback
// discards the whole batch. Closing the database with a batch open discards it.
STATUS DbBatchBegin(DBHANDLE db);
STATUS DbBatchCommit(DBHANDLE db);
STATUS DbBatchRollback(DBHANDLE db);

// Counts of live notes: documents and design notes (everything that is not a document).
STATUS DbNoteCounts(DBHANDLE db, std::uint32_t* documents, std::uint32_t* design);

}  // namespace plat::nsf
