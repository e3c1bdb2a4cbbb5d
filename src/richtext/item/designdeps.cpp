// What a design element depends on (the script libraries and file resources its XSP source names, the
// style sheets of the database's theme), reported as status messages, and the copy of the element with
// those dependencies into another database.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "htmlimport/xpagedeps.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/fileresource.h"
#include "session/dbnotes.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;

namespace {

// Reports or copies what one design element leans on: the names in its XSP source and the style
// sheets listed by the database's theme. Both public methods read the XSP, hand it to
// ProcessXPageDependencies, then run WalkThemeStyleSheets with a callback of their own, so the
// walk itself neither checks nor copies a sheet. The copy first opens the target, compares replica
// ids and deals with an existing element of the same name; only then does it write the element,
// followed by its dependencies and sheets. The lookups go through finders that give a note id, and
// the notes opened here are closed here.
constexpr std::size_t kThemeNameMax = 64;
constexpr std::size_t kTitleMax = 63;
constexpr plat::STATUS kReplicaRefused = 1283;

void Show(const std::string& text) { ShowStatusMessage(text.c_str()); }

// A step of the copy: shown to the user and written to the server log.
void Step(const std::string& text) {
  Show(text);
  plat::LogEvent(0, "%s", text.c_str());
}

// Reads entry 0 of a text list. A missing item, a failed read and an empty entry all come back as
// an empty string, so callers can test only for emptiness.
std::string FirstText(nsf::NOTEHANDLE note, const char* item, std::size_t max) {
  std::string text;
  if (nsf::ItemGetTextListEntry(note, item, 0, &text, max) != plat::NOERROR) return {};
  if (text.size() > max) text.resize(max);
  return text;
}

// The XSP source of the element: its "$FileData" as one text (malloc'd; the caller frees it).
std::string ReadSource(nsf::NOTEHANDLE note) {
  char* data = nullptr;
  std::uint32_t length = 0;
  ReadFileResource(note, "$FileData", &data, &length, 0, 1, 0, 0);
  // The text ends at the first zero byte or at length, whichever comes first, so the data need not
  // be terminated. Null data gives an empty string, which the copy takes as having no XSP to
  // process.
  std::string text = data ? std::string(data, ::strnlen(data, length)) : std::string();
  std::free(data);
  return text;
}

// Each style sheet of the theme that the database's icon note names (plain name first, then the name
// with ".theme" when it has no point) goes to `sheet`. The status of the last call.
plat::STATUS WalkThemeStyleSheets(nsf::DBHANDLE db, const std::function<void(const std::string&)>& sheet) {
  nsf::NOTEID icon_id = 0;
  plat::STATUS status = nsf::DbSpecialNoteId(db, nsf::SPECIAL_ICON, &icon_id);
  if (status != plat::NOERROR) return status;
  nsf::NOTEHANDLE icon = 0;
  status = nsf::NoteOpen(db, icon_id, 0, &icon);
  if (status != plat::NOERROR) return status;
  const std::string theme = FirstText(icon, "$DBTheme", kThemeNameMax);
  // The icon note is needed only for the theme name, so it is closed before any of the later
  // returns.
  nsf::NoteClose(icon);
  if (theme.empty()) return plat::NOERROR;
  nsf::NOTEID theme_id = 0;
  std::string found_as;
  // With a theme "blue" the lookups are "blue", then "blue.theme"; with "blue.x" only the first is
  // made. No theme found is not an error: the walk ends with NOERROR and the callback is never
  // run.
  if (FindThemeNote(db, theme.c_str(), &theme_id)) {
    Show(FormatText("Theme(1) for database ='%s' exists", theme.c_str()));
  } else if (theme.find('.') != std::string::npos) {
    Show(FormatText("Theme for database ='%s' does not exist", theme.c_str()));
    return plat::NOERROR;
  } else if (const std::string named = theme + ".theme"; FindThemeNote(db, named.c_str(), &theme_id)) {
    Show(FormatText("Theme(2) for database ='%s' exists", named.c_str()));
  } else {
    Show(FormatText("Theme for database ='%s' does not exist", theme.c_str()));
    return plat::NOERROR;
  }
  nsf::NOTEHANDLE note = 0;
  status = nsf::NoteOpen(db, theme_id, 0, &note);
  // Unlike a missing theme, a theme that was found but cannot be opened does fail the walk.
  if (status != plat::NOERROR) {
    Show("Unable to determine CSS files");
    return status;
  }
  const std::uint16_t count = nsf::ItemGetTextListCount(note, "$CSSFILES");
  for (std::uint16_t i = 0; i < count; ++i) {
    std::string name;
    // An unreadable entry is passed over and the walk goes on, so its status never reaches the
    // caller.
    if (nsf::ItemGetTextListEntry(note, "$CSSFILES", i, &name, kThemeNameMax) != plat::NOERROR) continue;
    if (name.size() > kThemeNameMax) name.resize(kThemeNameMax);
    // The callback returns nothing; a caller that wants a result per sheet must capture a
    // variable, as both callers do with their status. The theme note stays open while it runs.
    if (!name.empty()) sheet(name);
  }
  nsf::NoteClose(note);
  return plat::NOERROR;
}

// The finder of a design kind: 1 and the note id when the database has an element of that kind and name.
int FindByKind(LSXLsiSession* session, nsf::DBHANDLE db, std::uint16_t kind, const std::string& name,
               nsf::NOTEID* id) {
  // The kinds are single bits but are matched as whole values: a combination such as 3 (1 and 2)
  // matches no case and returns 0, the same answer as an element that is not found.
  switch (kind) {
    case 1: {
      // The image finder gets a local copy of the name, cut to 255 bytes plus the terminator.
      char buffer[256] = {};
      std::snprintf(buffer, sizeof buffer, "%s", name.c_str());
      return FindImageResourceNote(session, db, buffer, id, nullptr, nullptr);
    }
    case 2: return FindXPageOrFileResource(session, db, name.c_str(), id);
    case 4: return FindCustomControlNote(db, name.c_str(), id);
    case 8: return FindPageNote(db, name.c_str(), id);
    case 16: return FindFormNote(db, name.c_str(), id);
    case 32: return FindSubformNote(db, name.c_str(), id);
    case 64: return FindStyleSheetNote(db, name.c_str(), id);
    case 128: return FindSharedFieldNote(db, name.c_str(), id);
    case 256: return FindJavaScriptLibraryNote(db, name.c_str(), id, 0);  // "+."
    case 512: return FindJavaScriptLibraryNote(db, name.c_str(), id, 1);  // "+h"
    case 1024: return FindScriptLibraryNote(db, name.c_str(), id);        // "(+s-jh.*"
    case 2048: return FindThemeNote(db, name.c_str(), id);
    case 4096: return FindFileResourceNote(db, name.c_str(), id);
    default: return 0;
  }
}

// Copies a note of the source into the target and saves the copy.
plat::STATUS CopyNoteInto(nsf::DBHANDLE source_db, nsf::NOTEID id, nsf::DBHANDLE target_db) {
  nsf::NOTEHANDLE source = 0;
  plat::STATUS status = nsf::NoteOpen(source_db, id, 0, &source);
  if (status != plat::NOERROR) return status;
  nsf::NOTEHANDLE copy = 0;
  status = nsf::NoteCopyToDatabase(source, target_db, &copy);
  // Closed before the status is tested, so the source note is released whether or not the copy
  // succeeded.
  nsf::NoteClose(source);
  if (status != plat::NOERROR) return status;
  status = nsf::NoteUpdate(copy, nsf::NOTE_UPDATE_FORCE);
  // Closing does not touch status, so the result of the save is what the caller gets.
  nsf::NoteClose(copy);
  return status;
}

// Closes the target on every way out of the copy, early returns included. A handle still 0 means
// nothing was opened and nothing is closed.
struct TargetDb {
  nsf::DBHANDLE db = 0;
  ~TargetDb() {
    if (db) nsf::DbClose(db);
  }
};

}  // namespace

plat::STATUS NuvexRTItem::FindDependencies(const char* properties) {
  if (!state || !session || !note_handle || !db_handle) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string source = ReadSource(note_handle);
  // A target handle of 0 and null replica ids mark this as the run without a target database;
  // CopyWithDependencies passes real ones.
  plat::STATUS status = ProcessXPageDependencies(session, db_handle, 0, nullptr, nullptr, nullptr, source.data(),
                                                 source.size(), properties);
  const nsf::DBHANDLE db = db_handle;
  const plat::STATUS walked = WalkThemeStyleSheets(db, [&](const std::string& name) {
    nsf::NOTEID id = 0;
    status = FindStyleSheetNote(db, name.c_str(), &id) ? plat::NOERROR : plat::ERR_NOT_FOUND;
    Show(name + (status == plat::NOERROR ? " stylesheet exists" : " stylesheet does not exist"));
  });
  // A failed walk takes precedence. Otherwise the result is that of the last style sheet looked
  // up, or of the XSP processing when the walk met no sheet.
  return walked != plat::NOERROR ? walked : status;
}

plat::STATUS NuvexRTItem::CopyWithDependencies(const char* server, const char* path, const char* name,
                                               const char* properties) {
  const std::string element_given = name ? name : "";
  // The steps are logged ahead of the checks they lead to: a log that stops at step 2 means the
  // arguments were refused, and one that stops at step 5 means the target did not open.
  Step(FormatText("CwD: Entering with '%s'", element_given.c_str()));
  Step("CwD: Step 1");
  Step("CwD: Step 2");
  if (!state || !session || !note_handle || !db_handle || !state->design_body || !path || !*path)
    return plat::ERR_BAD_ARGUMENT_SYS;
  Step("CwD: Step 3");
  char value[16] = {};
  // True only for the value "Yes", in any case. The length passed is one less than the zeroed
  // buffer, which leaves room for the terminator; null properties mean no overwrite.
  const bool overwrite = properties && GetPropertyValueN(properties, "Overwrite=", value, sizeof value - 1) == 1 &&
                         plat::EqualsNoCase(value, "Yes");
  Step(FormatText("CwD: Step 4 - properties=%s", properties ? properties : ""));
  plat::TIMEDATE source_replica{};
  plat::STATUS status = nsf::DbReplicaIdGet(db_handle, &source_replica);
  if (status != plat::NOERROR) return status;
  TargetDb target;
  status = OpenDatabaseByName(session, server ? server : "", path, &target.db);
  Step("CwD: Step 5");
  if (status != plat::NOERROR) {
    plat::LogEvent(status, "ZALTO: CopyWithDependencies unable to open destination database");
    return status;
  }
  Step("CwD: Step 6");
  plat::TIMEDATE target_replica{};
  status = nsf::DbReplicaIdGet(target.db, &target_replica);
  if (status != plat::NOERROR) return status;
  Step("CwD: Step 7");
  // This must come before any write: within one database the search below could find the source
  // element itself, and an overwrite would delete it before it was copied.
  if (std::memcmp(&source_replica, &target_replica, sizeof source_replica) == 0) {
    plat::LogEvent(kReplicaRefused, "ZALTO: CopyWithDependencies source and target databases must not be same or "
                                    "replicas");
    return kReplicaRefused;
  }
  Step("CwD: Step 8");
  std::string element = element_given;
  if (element.empty()) {
    element = FirstText(note_handle, "$TITLE", kTitleMax);
    // Only the part before the first comma names the element: "Order, Main" gives "Order", and a
    // title without a comma is kept whole. An empty result ends the call with NOERROR and nothing
    // copied.
    element = element.substr(0, element.find(','));
    if (element.empty()) return plat::NOERROR;
  }
  Step(FormatText("CwD: Step 9 formname='%s'", element.c_str()));
  nsf::NOTEID existing = 0;
  // state->image_resource supplies the kind code that FindByKind switches on.
  const bool found = FindByKind(session, target.db, state->image_resource, element, &existing) == 1;
  Step(FormatText("CwD: Step 10 - found=%s", found ? "True" : "False"));
  // Stops the whole operation, dependencies and style sheets included, yet returns NOERROR; only
  // the log tells this apart from a finished copy.
  if (found && !overwrite) {
    Step("CwD: Step 13 - Aborting since no overwrite");
    plat::LogEvent(0, "Design element '%s' was found, but not overwritten.", element.c_str());
    return plat::NOERROR;
  }
  if (found) {
    Step("CwD: Step 11 - About to delete existing design element");
    status = nsf::NoteDelete(target.db, existing, 1);
    // A failed delete ends the call before the copy, so no second element of that name is put
    // beside the old one.
    if (status != plat::NOERROR) {
      plat::LogEvent(status, "Attempt to delete design element '%s' failed.", element.c_str());
      return status;
    }
    Step("CwD: Step 12 - Deleted existing design element");
  }
  Step("CwD: Step 14 - Ready to copy main design element");
  // The element is opened again by NoteID rather than copied from note_handle, while the XSP below
  // is read from note_handle.
  status = CopyNoteInto(db_handle, NoteID, target.db);
  if (status != plat::NOERROR) return status;
  Step("CwD: Step 15 - Ready to retrieve XSP");
  const std::string source = ReadSource(note_handle);
  Step(FormatText("CwD: Step 16 - Retrieved XSP with total length of %ld", static_cast<long>(source.size())));
  if (!source.empty()) {
    status = ProcessXPageDependencies(session, db_handle, target.db, &target_replica, &source_replica,
                                      &target_replica, source.data(), source.size(), properties);
  }
  const nsf::DBHANDLE source_db = db_handle;
  WalkThemeStyleSheets(source_db, [&](const std::string& sheet) {
    nsf::NOTEID in_source = 0, in_target = 0;
    // Looked up in the source first: a sheet the theme lists but the source lacks is reported, and
    // the walk moves on to the next.
    if (!FindStyleSheetNote(source_db, sheet.c_str(), &in_source)) {
      Show(sheet + " stylesheet does not exist");
      return;
    }
    // The old sheet's id is taken before the copy is made. Afterwards the target holds two sheets
    // of this name, and a new search by name could not be relied on to give the old one.
    if (FindStyleSheetNote(target.db, sheet.c_str(), &in_target) && overwrite) {
      // The copy is stored before the old one goes, so a failed copy keeps the target's style sheet.
      status = CopyNoteInto(source_db, in_source, target.db);
      // Ends the work on this sheet only; the walk carries on with the next one.
      if (status != plat::NOERROR) {
        plat::LogEvent(status, "Attempt to overwrite style sheet '%s' - copy failed.", sheet.c_str());
        return;
      }
      status = nsf::NoteDelete(target.db, in_target, 1);
      // Both formats take the sheet name as their one argument, so a single call serves success
      // and failure.
      plat::LogEvent(status, status != plat::NOERROR ? "Attempt to overwrite style sheet '%s' - deletion failed."
                                                     : "Successfully overwrote style sheet '%s'.",
                     sheet.c_str());
      return;
    }
    plat::LogEvent(0, "Style sheet '%s' exists - not overwritten.", sheet.c_str());
  });
  return status;
}
