// nsf folder add|remove DB FOLDER UNID...: puts documents into a folder or takes them out.
#include <string>
#include <vector>

#include "command.h"
#include "json_io.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"

using namespace plat;

namespace nsftool {
namespace {

// Turns every UNID into a note id before the folder is touched, so with three UNIDs of which the
// last is bad, the command fails with none of them added or removed.
int Run(const Args& args) {
  const std::string& what = args.positional[0];
  if (what != "add" && what != "remove") return FailText("folder", "unknown subcommand '" + what + "' (add or remove)");
  nsf::DBHANDLE db = NULLHANDLE;
  if (STATUS s = OpenDatabase(args.positional[1], &db)) return Fail("folder", args.positional[1], s);
  // Locals are destroyed in reverse order: writer, declared after closer, goes first, and the
  // database is closed last, on each return below.
  struct Closer {
    nsf::DBHANDLE db;
    ~Closer() { nsf::DbClose(db); }
  } closer{db};
  // The folder's note is read, changed and saved.
  nsf::DbWriterLock writer;
  if (HoldWriter(db, &writer) != NOERROR) return FailBusy("folder", args.positional[1]);
  nsf::NOTEID folder = 0;
  if (STATUS s = view::ViewFind(db, ToLmbcs(args.positional[2]), &folder)) return Fail("folder", args.positional[2], s);
  std::vector<nsf::NOTEID> ids;
  // Positions 0 to 2 hold the subcommand, DB and FOLDER, so the UNIDs start at 3. A UNID given
  // twice is passed on twice.
  for (std::size_t i = 3; i < args.positional.size(); ++i) {
    UNIVERSALNOTEID unid;
    nsf::NOTEID id = 0;
    if (STATUS s = TextToUnid(args.positional[i], &unid)) return Fail("folder", args.positional[i], s);
    if (STATUS s = nsf::NoteIdFromUnid(db, unid, &id)) return Fail("folder", args.positional[i], s);
    ids.push_back(id);
  }
  const STATUS s = what == "add" ? view::FolderAddDocuments(db, folder, ids) : view::FolderRemoveDocuments(db, folder, ids);
  return s ? Fail("folder", what, s) : 0;
}

// The minimum of 4 stands for subcommand, DB, FOLDER and one UNID; Run indexes the first three
// without checking the size.
const CommandRegistrar registrar({"folder", "folder add|remove DB FOLDER UNID...", {}, {}, 4, 100000, Run});

}  // namespace
}  // namespace nsftool
