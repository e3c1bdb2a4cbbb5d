// The directory database names.nsf: persons (form "Person": "FullName" entries, the first canonical,
// "ShortName", "InternetAddress", "HTTPPassword") and groups (form "Group": "ListName", "Members"), and
// the lookup of a login through its view "$Users", whose first column holds every lower-cased name of
// each person and group.
#pragma once
#include <string>
#include <string_view>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

namespace plat::directory {

inline constexpr const char* kDirectoryPath = "names.nsf";
inline constexpr const char* kUsersView = "$Users";

struct Person {
  std::string canonical;      // first "FullName" entry
  std::string password_hash;  // "HTTPPassword"; empty when absent
};

// Creates names.nsf and its "$Users" view when either is missing.
STATUS DirectoryEnsure();

// The one person whose "FullName" entries, "ShortName" or "InternetAddress" equal `login` (without regard
// to case). ERR_NOT_FOUND when nobody matches (or names.nsf is missing), ERR_DIR_AMBIGUOUS for two or
// more persons.
STATUS DirectoryFindPerson(std::string_view login, Person* person);

// Adds a person with the password's Argon2id form. ERR_DIR_USER_EXISTS when a person already answers to
// the full name, short name or address.
STATUS DirectoryAddPerson(std::string_view full_name, std::string_view short_name, std::string_view internet_address,
                          std::string_view password, UNIVERSALNOTEID* unid);

// Text that changes whenever a note of names.nsf is saved or deleted (the database's own modification
// counter) or the file is replaced: caches of what was read from it compare it. Reads of the directory
// and its write-ahead log coming and going leave it alone.
std::string DirectoryChangeStamp();

}  // namespace plat::directory
