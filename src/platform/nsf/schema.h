// The on-disk layout of a database file: the SQLite schema and its version. A file carries the
// application id below (so that other SQLite files are told apart) and the schema version in
// user_version; a file of a newer version is refused rather than misread, and a file of an older
// version is brought up to this one when it is opened.
#pragma once
#include <cstdint>

namespace plat::nsf::schema {

inline constexpr std::int32_t kApplicationId = 0x51564E53;  // "QVNS"
inline constexpr std::int32_t kVersion = 4;

// A new file is made with kCreateSql, the first layout, followed by every upgrade below, so that each
// table is defined in one place.
// Binary columns: TIMEDATEs as 8 bytes and universal ids as 16 bytes, little-endian as in item values.
inline constexpr const char* kCreateSql = R"sql(
CREATE TABLE database (
  id INTEGER PRIMARY KEY CHECK (id = 1),
  title BLOB NOT NULL,
  replica_id BLOB NOT NULL,
  created BLOB NOT NULL,
  mod_counter INTEGER NOT NULL DEFAULT 0,
  acl BLOB
);
CREATE TABLE notes (
  note_id INTEGER PRIMARY KEY AUTOINCREMENT,
  unid BLOB NOT NULL UNIQUE,
  sequence INTEGER NOT NULL,
  sequence_time BLOB NOT NULL,
  class INTEGER NOT NULL,
  modified BLOB NOT NULL,
  parent_unid BLOB,
  deleted INTEGER NOT NULL DEFAULT 0,
  design_title BLOB,
  design_flags BLOB
);
CREATE INDEX notes_parent ON notes (parent_unid) WHERE parent_unid IS NOT NULL;
CREATE INDEX notes_design ON notes (class) WHERE class <> 1;
CREATE TABLE items (
  note_id INTEGER NOT NULL,
  seq INTEGER NOT NULL,
  name BLOB NOT NULL,
  type INTEGER NOT NULL,
  flags INTEGER NOT NULL,
  value BLOB NOT NULL,
  PRIMARY KEY (note_id, seq)
) WITHOUT ROWID;
CREATE TABLE objects (
  object_id INTEGER PRIMARY KEY AUTOINCREMENT,
  class INTEGER NOT NULL,
  data BLOB NOT NULL
);
)sql";

// `changed` of a note is the modification counter its last save or deletion raised the database to;
// `purged` remembers the notes deleted without a stub, with the counter of their deletion. Together they
// tell which notes changed since a given counter value.
//
// Notes of a version 1 file are all marked as changed at the current counter, so that a reader who
// knows an older counter value looks at every note again once.
inline constexpr const char* kUpgrade1To2Sql = R"sql(
ALTER TABLE notes ADD COLUMN changed INTEGER NOT NULL DEFAULT 0;
UPDATE notes SET changed = (SELECT mod_counter FROM database WHERE id = 1);
CREATE INDEX notes_changed ON notes (changed);
CREATE TABLE purged (
  note_id INTEGER PRIMARY KEY,
  unid BLOB NOT NULL,
  class INTEGER NOT NULL,
  changed INTEGER NOT NULL
);
CREATE INDEX purged_changed ON purged (changed);
PRAGMA user_version = 2;
)sql";

// Folder memberships live in the database file, so that they travel with it: one row per document of a
// folder (the folder by its universal id).
inline constexpr const char* kUpgrade2To3Sql = R"sql(
CREATE TABLE folder_members (
  folder_unid BLOB NOT NULL,
  note_id INTEGER NOT NULL,
  PRIMARY KEY (folder_unid, note_id)
) WITHOUT ROWID;
PRAGMA user_version = 3;
)sql";

// A note's items live in its notes row, packed into one blob in their order (the layout is in
// packed.h), so that opening a note reads one row instead of a row per item; `item_flags` is the OR of
// the items' flags, so that the notes with readers items are found without unpacking every note.
// The upgrade adds the columns (kUpgrade3To4Sql), packs each note's item rows into its row, then drops
// the item rows with their table (kUpgrade3To4EndSql), all in one transaction.
inline constexpr const char* kUpgrade3To4Sql = R"sql(
ALTER TABLE notes ADD COLUMN items BLOB;
ALTER TABLE notes ADD COLUMN item_flags INTEGER NOT NULL DEFAULT 0;
)sql";
inline constexpr const char* kUpgrade3To4EndSql = R"sql(
DROP TABLE items;
PRAGMA user_version = 4;
)sql";

}  // namespace plat::nsf::schema
