// nsf rm DB UNID [--no-stub]: deletes a note, leaving a deletion stub unless --no-stub is given.
#include "command.h"
#include "json_io.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"

namespace nsftool {
namespace {

// Turns the universal id into a note id and deletes that note under the database's writer lock,
// with one status carried through lookup and deletion so that a failed lookup skips the delete.
int Run(const Args& args) {
  using namespace plat;
  using namespace plat::nsf;
  const std::string& path = args.positional[0];
  UNIVERSALNOTEID unid;
  // Parsed before the database is opened, so a malformed id fails with no handle to close.
  STATUS s = TextToUnid(args.positional[1], &unid);
  if (s) return Fail("rm", args.positional[1], s);
  DBHANDLE db;
  if ((s = OpenDatabase(path, &db)) != NOERROR) return Fail("rm", path, s);
  DbWriterLock writer;
  if (HoldWriter(db, &writer) != NOERROR) {
    DbClose(db);
    return FailBusy("rm", path);
  }
  NOTEID id = 0;
  s = NoteIdFromUnid(db, unid, &id);
  // Without --no-stub the status stays set, so a second rm of the same note reports
  // ERR_NOTE_DELETED. Clearing it relies on the lookup having filled in id for a stub too.
  if (s == ERR_NOTE_DELETED && args.Has("--no-stub")) s = NOERROR;  // purges the stub itself
  if (!s) s = NoteDelete(db, id, args.Has("--no-stub") ? NOTE_DELETE_NOSTUB : 0);
  // Closes on success and failure alike; s still holds the lookup's or deletion's result for the
  // report below.
  DbClose(db);
  if (s) return Fail("rm", args.positional[1], s);
  return 0;
}

// The two 2s are the least and most positional arguments, which lets Run index DB and UNID
// unchecked.
const CommandRegistrar registrar({"rm",
                                  "rm DB UNID [--no-stub]",
                                  {},
                                  {"--no-stub"},
                                  2,
                                  2,
                                  Run,
                                  {"Deletes a note, leaving a deletion stub (which replication needs).",
                                   {{"DB", "the database (nsf help data)"},
                                    {"UNID", "the note's universal id"},
                                    {"--no-stub", "leave no stub; on a stub, remove the stub itself"}},
                                   {"data"}}});

}  // namespace
}  // namespace nsftool
