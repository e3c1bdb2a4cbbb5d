// nsf put DB [--unid U [--replace]] [--class N] < note.json: creates a note, or with --replace replaces every
// item and attachment of the stored note with that universal id (a deleted note of that id comes back
// without --replace). Prints the universal id. Bad input stores nothing.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <iterator>

#include "command.h"
#include "json_io.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/values.h"

namespace nsftool {
namespace {

using namespace plat;
using namespace plat::nsf;

// The note to fill: the stored note of that id emptied of its items (only when `replace`), else a new
// note (with that id). `exists` tells that a stored note was refused for want of `replace`.
STATUS Target(DBHANDLE db, const std::string& unid_text, bool replace, NOTEHANDLE* note, bool* exists) {
  if (unid_text.empty()) return NoteCreate(db, note);
  UNIVERSALNOTEID unid;
  if (STATUS s = TextToUnid(unid_text, &unid)) return s;
  STATUS s = NoteOpenByUnid(db, unid, 0, note);
  if (s == NOERROR && !replace) {
    NoteClose(*note);
    *note = NULLHANDLE;
    *exists = true;
    return ERR_BAD_PARAM;
  }
  if (s == NOERROR) {
    std::vector<ITEMID> ids;
    ItemScan(*note, [&](const ItemView& item) {
      ids.push_back(item.id);
      return NOERROR;
    });
    for (ITEMID id : ids) ItemDeleteById(*note, id);
    return NOERROR;
  }
  if (s != ERR_NOT_FOUND && s != ERR_NOTE_DELETED) return s;
  if ((s = NoteCreate(db, note)) != NOERROR) return s;
  ORIGINATORID oid{unid.File, unid.Note, 0, unid.Note};
  return NoteHeaderSet(*note, NOTE_HDR_OID, &oid);
}

// Makes the note a response to the live document `parent_text` ("$REF" names its universal id).
STATUS MakeResponse(DBHANDLE db, NOTEHANDLE note, const std::string& parent_text) {
  UNIVERSALNOTEID parent;
  NOTEID parent_id = 0;
  if (STATUS s = TextToUnid(parent_text, &parent)) return s;
  if (STATUS s = NoteIdFromUnid(db, parent, &parent_id)) return s;
  std::vector<std::uint8_t> value{1, 0};
  AppendRaw(value, parent);
  ItemDelete(note, "$REF");
  return ItemAppend(note, ITEM_SUMMARY, "$REF", TYPE_NOTEREF_LIST, value);
}

int Run(const Args& args) {
  const std::string& path = args.positional[0];
  if (args.Has("--replace") && !args.Has("--unid")) return FailText("put", "--replace needs --unid");
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  // Input that could not be read whole is not taken for what was read of it.
  if (std::ferror(stdin)) return FailText("put", "standard input cannot be read");
  JsonPtr json;
  std::string error;
  if (!ParseJsonInput(text, &json, &error)) return FailText("put", error);
  std::uint16_t note_class = NOTE_CLASS_DOCUMENT;
  if (args.Has("--class")) {
    std::string text = args.Get("--class");
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || !end || *end || v > 0xFFFF) return FailText("put", "--class takes a number");
    note_class = static_cast<std::uint16_t>(v);
  }
  DBHANDLE db;
  STATUS s = OpenDatabase(path, &db);
  if (s) return Fail("put", path, s);
  DbWriterLock writer;  // from before the stored note is read until it is saved
  if (HoldWriter(db, &writer) != NOERROR) {
    DbClose(db);
    return FailBusy("put", path);
  }
  NOTEHANDLE note = NULLHANDLE;
  UNIVERSALNOTEID unid{};
  bool exists = false;
  if ((s = Target(db, args.Get("--unid"), args.Has("--replace"), &note, &exists)) != NOERROR) {
    if (exists) {
      DbClose(db);
      return FailText("put", "note " + args.Get("--unid") +
                                 " exists: --replace replaces all its items and attachments with the input");
    }
    error = "note " + args.Get("--unid");
  }
  if (!s && (s = NoteClassSet(note, note_class)) != NOERROR) error = "--class";
  if (!s) s = JsonToNote(json.get(), note, &error);
  if (!s && args.Has("--parent") && (s = MakeResponse(db, note, args.Get("--parent"))) != NOERROR)
    error = "--parent " + args.Get("--parent");
  if (!s && (s = NoteUpdate(note, NOTE_UPDATE_FORCE)) != NOERROR) error = "save";
  if (!s) NoteUnidGet(note, &unid);
  if (note) NoteClose(note);
  DbClose(db);
  if (s) return Fail("put", error, s);
  std::printf("%s\n", UnidToText(unid).c_str());
  return 0;
}

const CommandRegistrar registrar(
    {"put",
     "put DB [--unid U [--replace]] [--class N] [--parent UNID] < note.json",
     {"--unid", "--class", "--parent"},
     {"--replace"},
     1,
     1,
     Run,
     {"Creates a note from the JSON object on standard input (nsf help notes) and prints its universal id. "
      "Input that is not one valid JSON note stores nothing.",
      {{"DB", "the database (nsf help data)"},
       {"--unid U", "give the note this universal id (32 hexadecimal digits); a deleted note of that id comes "
                    "back. A stored note of that id is refused without --replace"},
       {"--replace", "with --unid: replace every item and attachment of the stored note with the input (what "
                     "the input does not hold is removed)"},
       {"--class N", "the note class (default 1, a document; 4 a form, 8 a view, ...)"},
       {"--parent UNID", "make the note a response to the stored document of that universal id"}},
      {"notes", "data"}}});

}  // namespace
}  // namespace nsftool
