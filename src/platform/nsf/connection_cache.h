// The per-process cache of SQLite connections behind database handles: closing a database hands its
// connection (with its prepared statements) back here, and the next open of the same file takes it
// again instead of opening, checking and configuring a new one. Everything a user's open decides (names
// list, access from the ACL, readers) is still worked out afresh on each open; only the connection is
// kept. A kept connection is closed when the file at its path is another one (replaced or deleted and
// made anew), after 30 s unused, when the database is deleted, and at exit; a page cache grown past a few
// MB (a large write) is emptied, and its file mapping dropped, as its connection is kept. Off unless a program turns it
// on (DbKeepConnections): with it, a closed database's last writes may still sit in its write-ahead log,
// so programs that copy or replace database files behind the store leave it off.
#pragma once
#include <sys/types.h>

#include <string>

#include "platform/nsf/store.h"

namespace plat::nsf::detail {

bool ConnectionCacheEnabled();

// A connection kept for `host_path` whose file is still (device, inode); false when none is kept.
bool ConnectionCacheTake(const std::string& host_path, dev_t device, ino_t inode, sqlite3** db,
                         Database::StatementMap* statements);
// Keeps a connection that holds no transaction; closes it when the cache is full.
void ConnectionCachePut(const std::string& host_path, dev_t device, ino_t inode, sqlite3* db,
                        Database::StatementMap&& statements);
// Closes the connections kept for `host_path` (before the file is deleted or replaced).
void ConnectionCachePurge(const std::string& host_path);

}  // namespace plat::nsf::detail
