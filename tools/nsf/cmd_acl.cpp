// nsf acl set DB NAME LEVEL [--delete] [--create]: adds or changes one entry of a database's access
// control list (levels noaccess, depositor, reader, author, editor, designer, manager).
#include <cstdio>
#include <string>

#include "command.h"
#include "json_io.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"

namespace nsftool {
namespace {

using namespace plat;
using namespace plat::nsf;

// Checks the arguments before opening the database, then reads the whole access list, changes one
// entry in memory and writes the whole list back under one writer lock. Once the database is open,
// each way out closes it.
int Run(const Args& args) {
  // The word "set" is itself a positional, so DB, NAME and LEVEL sit at 1 to 3.
  if (args.positional.size() != 4 || args.positional[0] != "set")
    return FailText("acl", "usage: nsf acl set DB NAME LEVEL [--delete] [--create]");
  const std::string& path = args.positional[1];
  const std::string& name = args.positional[2];
  std::uint16_t level = 0;
  if (!AclLevelFromText(args.positional[3], &level))
    return FailText("acl", "LEVEL must be noaccess, depositor, reader, author, editor, designer or manager");
  DBHANDLE db;
  if (STATUS s = OpenDatabase(path, &db)) return Fail("acl", path, s);
  // The list is read, changed and written back.
  DbWriterLock writer;
  // Taken before AclRead, so that another writer's change cannot fall between the read and the
  // write and be lost.
  if (HoldWriter(db, &writer) != NOERROR) {
    DbClose(db);
    return FailBusy("acl", path);
  }
  Acl acl;
  STATUS s = AclRead(db, &acl);
  if (!s) {
    // Both rights come from this command line alone: setting an entry again without --delete
    // clears that right, because the old entry is replaced whole.
    AclEntry entry{name, level, args.Has("--delete"), args.Has("--create")};
    if (AclEntry* existing = acl.Find(name)) *existing = entry;
    else acl.entries.push_back(entry);
    s = AclWrite(db, acl);
  }
  // Reached after success, a failed read (which skips the write) or a failed write.
  DbClose(db);
  if (s) return Fail("acl", name, s);
  return 0;
}

const CommandRegistrar registrar(
    {"acl",
     "acl set DB NAME LEVEL [--delete] [--create]",
     {},
     {"--delete", "--create"},
     4,
     4,
     Run,
     {"Adds or changes one entry of the database's access control list (nsf info shows the list). A "
      "database without a stored list lets this server in as Manager and nobody else.",
      {{"set DB", "the database (nsf help data)"},
       {"NAME", "a person's canonical name, a group of names.nsf, \"-Default-\" or \"Anonymous\""},
       {"LEVEL", "noaccess, depositor, reader, author, editor, designer or manager"},
       {"--delete", "the entry may delete documents"},
       {"--create", "the entry may create documents (for an Author)"}},
      {"data"}}});

}  // namespace
}  // namespace nsftool
