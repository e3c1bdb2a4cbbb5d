// Access control of a database: its access control list (stored in the database row, layout below), the
// access a names list has through it, and the checks the note store and the view module make on a
// database opened as a user. A plain open has this server's rights: Manager with every flag.
//
// Stored layout of the list (the "acl" column of the database row), little-endian:
//   4 bytes "QACL", u16 layout version (1), u16 entry count, then per entry:
//   u16 name length, u8 level (0..6), u8 flags (0x01 may delete documents, 0x02 may create documents),
//   the name (UTF-8, 1 to 255 bytes).
// A database without a stored list (or an empty column) has the default list: this server Manager with
// both flags, "-Default-" and "Anonymous" No Access.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nsf/types.h"

namespace plat::nsf {

inline constexpr std::uint16_t ACL_LEVEL_NOACCESS = 0;
inline constexpr std::uint16_t ACL_LEVEL_DEPOSITOR = 1;
inline constexpr std::uint16_t ACL_LEVEL_READER = 2;
inline constexpr std::uint16_t ACL_LEVEL_AUTHOR = 3;
inline constexpr std::uint16_t ACL_LEVEL_EDITOR = 4;
inline constexpr std::uint16_t ACL_LEVEL_DESIGNER = 5;
inline constexpr std::uint16_t ACL_LEVEL_MANAGER = 6;

inline constexpr const char* kAclDefaultEntry = "-Default-";
inline constexpr const char* kAnonymous = "Anonymous";

struct AclEntry {
  std::string name;
  std::uint16_t level = ACL_LEVEL_NOACCESS;
  bool can_delete = false;
  bool can_create = false;
  friend bool operator==(const AclEntry&, const AclEntry&) = default;
};

struct Acl {
  std::vector<AclEntry> entries;
  // The entry of this name (without regard to case, canonical or abbreviated); null when none.
  AclEntry* Find(std::string_view name);
  const AclEntry* Find(std::string_view name) const;
};

struct AclAccess {
  std::uint16_t level = ACL_LEVEL_NOACCESS;
  bool can_delete = false;
  bool can_create = false;
};

// "noaccess", "depositor", "reader", "author", "editor", "designer", "manager" (any case) and back
// ("No Access", "Depositor", ...).
bool AclLevelFromText(std::string_view text, std::uint16_t* level);
const char* AclLevelName(std::uint16_t level);

STATUS AclEncode(const Acl& acl, std::vector<std::uint8_t>* out);
// ERR_ACL_DAMAGED for anything that is not a whole list of the layout above.
STATUS AclDecode(std::span<const std::uint8_t> bytes, Acl* acl);
Acl AclDefault();

// The stored list, else the default one.
STATUS AclRead(DBHANDLE db, Acl* acl);
// Stores the list (a Manager's change on a user open; ERR_ACL_NOT_MANAGER otherwise).
STATUS AclWrite(DBHANDLE db, const Acl& acl);

// The access of a names list (its first entry the user's canonical name, or "Anonymous" alone): the
// user's own entry, else the highest entry that names a member of the list, else "-Default-" (for
// Anonymous: the "Anonymous" entry, else "-Default-").
AclAccess AclAccessFor(const Acl& acl, std::span<const std::string> names);
// The access of an open database: as computed when it was opened as a user; Manager for a plain open.
STATUS DbAccessGet(DBHANDLE db, AclAccess* access);

// The documents a user open may not see: all of them (`all`) below Reader, else those whose readers
// items name nobody of its names list, in note id order. Nothing for a plain open.
STATUS DbHiddenDocuments(DBHANDLE db, bool* all, std::vector<NOTEID>* hidden);

// True when `name` (canonical or abbreviated, without regard to case) is one of `names`.
bool NamesListHas(std::span<const std::string> names, std::string_view name);

// Installs a names list, built once, for the opens as `user` that the current thread makes while the
// scope lives (a request handler builds it once and hands it to every open).
class NamesListScope {
 public:
  NamesListScope(std::string_view user, std::vector<std::string> names);
  ~NamesListScope();
  NamesListScope(const NamesListScope&) = delete;
  NamesListScope& operator=(const NamesListScope&) = delete;
  // The list installed on this thread for `user`, or null.
  static const std::vector<std::string>* Find(std::string_view user);

 private:
  std::string user_;
  std::vector<std::string> names_;
  NamesListScope* previous_;
};

}  // namespace plat::nsf
