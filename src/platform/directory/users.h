// The directory database names.nsf: persons (form "Person": "FullName" entries, the first canonical,
// "ShortName", "InternetAddress", "HTTPPassword") and groups (form "Group": "ListName", "Members"), and
// the lookup of a login through its view "$Users", whose first column holds every lower-cased name of
// each person and group.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

namespace plat::directory {

inline constexpr const char* kDirectoryPath = "names.nsf";
inline constexpr const char* kUsersView = "$Users";
// Server documents (form "Server") keyed by their lower-cased "ServerName".
inline constexpr const char* kServersLookupView = "($ServersLookup)";

struct Person {
  std::string canonical;      // first "FullName" entry
  std::string password_hash;  // "HTTPPassword"; empty when absent
};

// One note that a directory lookup matched: for each item asked for, in the order asked, its entries as
// stored (LMBCS text; numbers and times as text), and whether the note has the item at all.
struct LookupMatch {
  std::vector<std::vector<std::string>> items;
  std::vector<bool> present;
};

// Creates names.nsf and its "$Users" and "($ServersLookup)" views when any is missing.
STATUS DirectoryEnsure();

// The one person whose "FullName" entries, "ShortName" or "InternetAddress" equal `login` (without regard
// to case). ERR_NOT_FOUND when nobody matches (or names.nsf is missing), ERR_DIR_AMBIGUOUS for two or
// more persons.
STATUS DirectoryFindPerson(std::string_view login, Person* person);

// The notes that the lookup view `view` ("$Users" or "($ServersLookup)") lists under `key` (stored text,
// compared lower-cased), in note order, each with the named items read. ERR_NOT_FOUND when nothing
// matches or names.nsf is missing; the status of a failed open or view read otherwise.
STATUS DirectoryLookup(std::string_view view, std::string_view key, const std::vector<std::string>& items,
                       std::vector<LookupMatch>* matches);

// Adds a person with the password's Argon2id form. ERR_DIR_USER_EXISTS when a person already answers to
// the full name, short name or address.
STATUS DirectoryAddPerson(std::string_view full_name, std::string_view short_name, std::string_view internet_address,
                          std::string_view password, UNIVERSALNOTEID* unid);

// Text that changes whenever a note of names.nsf is saved or deleted (the database's own modification
// counter) or the file is replaced: caches of what was read from it compare it. Reads of the directory
// and its write-ahead log coming and going leave it alone.
std::string DirectoryChangeStamp();

// Sets a text item on the server's document (form "Server", found by "ServerName" through
// "($ServersLookup)"; made when missing). ERR_DIR_AMBIGUOUS when two documents answer to the name.
STATUS DirectorySetServerItem(std::string_view server_name, std::string_view item, std::string_view value);

}  // namespace plat::directory
