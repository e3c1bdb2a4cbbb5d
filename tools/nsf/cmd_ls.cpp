// nsf ls DB [--design]: one JSON line per document (or, with --design, per design note).
#include "command.h"
#include "json_io.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/note.h"

namespace nsftool {
namespace {

// Both branches leave their outcome in s and meet at the single DbClose. Lines are printed as the
// loops go, so an error can follow output that has already been written, and a caller has to look
// at the exit code as well as the lines.
int Run(const Args& args) {
  using namespace plat;
  using namespace plat::nsf;
  const std::string& path = args.positional[0];
  DBHANDLE db;
  STATUS s = OpenDatabase(path, &db);
  if (s) return Fail("ls", path, s);
  if (args.Has("--design")) {
    std::vector<DesignEntry> entries;
    s = DesignCollection(db, &entries);
    // The status of DesignCollection stays in s during this loop, which does not change it, and is
    // reported after the database is closed.
    for (const auto& e : entries) {
      JsonPtr line(cJSON_CreateObject());
      cJSON_AddStringToObject(line.get(), "unid", UnidToText(e.unid).c_str());
      cJSON_AddNumberToObject(line.get(), "noteid", e.id);
      cJSON_AddNumberToObject(line.get(), "class", e.note_class);
      cJSON_AddStringToObject(line.get(), "title", ToUtf8ForOutput(e.title, "design title").c_str());
      cJSON_AddStringToObject(line.get(), "flags", ToUtf8ForOutput(e.flags, "design flags").c_str());
      PrintJson(line.get(), false);
    }
  } else {
    std::vector<NOTEID> ids;
    s = NoteIdsGet(db, NOTE_CLASS_DOCUMENT, &ids);
    for (NOTEID id : ids) {
      UNIVERSALNOTEID unid;
      // A failed lookup ends the listing instead of skipping the note. If the third of five ids
      // fails, two lines have been printed, the last two ids are not tried, and s carries the
      // failure past the loop.
      if ((s = NoteUnidFromId(db, id, &unid)) != NOERROR) break;
      // Each line has its own object, freed at the end of the pass, so a long listing does not
      // build up one large tree in memory.
      JsonPtr line(cJSON_CreateObject());
      cJSON_AddStringToObject(line.get(), "unid", UnidToText(unid).c_str());
      cJSON_AddNumberToObject(line.get(), "noteid", id);
      PrintJson(line.get(), false);
    }
  }
  // Closing comes before the check of s so that a listing cut short by the break releases the
  // handle too.
  DbClose(db);
  if (s) return Fail("ls", path, s);
  return 0;
}

// "--design" stands in the second list, for options without a value, as "--force" does for the id
// command; it does not count towards the one positional argument that Run reads.
const CommandRegistrar registrar({"ls",
                                  "ls DB [--design]",
                                  {},
                                  {"--design"},
                                  1,
                                  1,
                                  Run,
                                  {"Lists the documents, one JSON object a line: {\"unid\": ..., \"noteid\": N}.",
                                   {{"DB", "the database (nsf help data)"},
                                    {"--design", "list the design notes instead (forms, views, folders ...), with "
                                                 "their class, title and flags"}},
                                   {"data"}}});

}  // namespace
}  // namespace nsftool
