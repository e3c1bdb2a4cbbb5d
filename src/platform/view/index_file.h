// The file that keeps a database's stored view indexes: an SQLite file beside the database
// ("<database file>.views"). It records the database's replica id and creation time and is emptied when
// they no longer match (a new database made at the same path). Everything in it can be rebuilt from the
// database: a file that SQLite finds damaged is made anew, and each stored index carries a checksum over
// all that is read of it. Folder memberships left in it by earlier versions are moved into the database
// when it is opened. Internal to the view module.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "platform/nsf/types.h"
#include "platform/nsf/valuebytes.h"

struct sqlite3;

namespace plat::view {

// A stored index is read into bytes that are not zeroed first: the load fills them at once.
using StoredBytes = std::vector<std::uint8_t, plat::nsf::NoFillAllocator<std::uint8_t>>;

struct StoredView {
  std::uint64_t signature = 0;  // of the design the index was built for
  std::string collator;         // version of the text collator the keys were made with
  std::uint64_t counter = 0;    // database modification counter the index is up to date with
  StoredBytes docs;  // ViewIndex::Serialize
  StoredBytes seen;  // stamps of every document looked at
};

class IndexFile {
 public:
  ~IndexFile();
  static STATUS Open(nsf::DBHANDLE db, std::unique_ptr<IndexFile>* out);

  // ERR_NOT_FOUND when the view has no stored index, ERR_VIEW_INDEX_UNREADABLE when the stored one does
  // not match its checksum.
  STATUS Load(const UNIVERSALNOTEID& view, StoredView* out);
  STATUS Save(const UNIVERSALNOTEID& view, const StoredView& stored);

 private:
  IndexFile() = default;
  // Opens (creating) the file, brings its tables to the current layout and empties it when it belongs
  // to another database; false when SQLite cannot use the file.
  bool OpenFile();
  // Removes the file and makes it anew.
  bool Recreate();
  // Moves folder memberships of an earlier layout into the database.
  STATUS MoveMembers(nsf::DBHANDLE db);
  sqlite3* db_ = nullptr;
  std::string path_;
  TIMEDATE replica_{}, created_{};
  bool damaged_ = false;
};

}  // namespace plat::view
