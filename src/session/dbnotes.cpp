// Databases and design notes: opens, finders, working copies, default form and icon-note settings.
#include "session/dbnotes.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;

namespace {

// Opens databases and design notes and hands raw handles to the caller, who must close them. The
// combined openers open the database first and the note second, and close the database again when
// the note fails. The finders by name share one lookup and differ in note class and flag pattern.
// Failures come back as a status or 0, and the openers also show messages and keep texts in the
// session. The names list builder is the only state held here, and replacing it affects each later
// open with a user name.
NamesListBuilder g_names_builder = nsf::NamesListBuild;

// Added to the caller's flags when FindDesignNote opens a note; the openers by universal id pass
// their flags unchanged.
constexpr std::uint16_t kOpenFlagsBase = 0x0100;

// Cuts the text to `size` - 1 bytes and ends it with a NUL; a null area or size 0 is left alone.
void CopyText(char* out, std::size_t size, std::string_view text) {
  if (!out || size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
}

// Leaves the reason of a failed open in the session, where it remains after the message has been
// shown; without a session it does nothing.
void KeepStatusText(LSXLsiSession* session, plat::STATUS status) {
  if (session) CopyText(session->error_text, sizeof session->error_text, plat::StatusText(status));
}

// Only the exact pattern "*" selects the field class. A null pattern reaches this as an empty text
// and so selects the form class.
std::uint16_t DesignClass(std::string_view pattern) { return pattern == "*" ? nsf::NOTE_CLASS_FIELD : nsf::NOTE_CLASS_FORM; }

// Any lookup error reads as not found. *note_id is written only on success and may be null when
// the caller just wants to know whether the note exists.
int Finder(std::uint32_t db, const char* name, std::uint32_t* note_id, std::uint16_t note_class,
           std::string_view pattern) {
  if (!db || !name) return 0;
  nsf::NOTEID id = 0;
  if (nsf::DesignFindByName(db, name, note_class, pattern, &id) != plat::NOERROR) return 0;
  if (note_id) *note_id = id;
  return 1;
}

std::string Cut(std::string text, std::size_t length) {
  if (text.size() > length) text.resize(length);
  return text;
}

// The title of a working copy: the name itself or "%s%d", cut to 63 characters, the first that names no
// design note of class 4 and the pattern. Empty when every candidate is taken.
std::string FreeCopyTitle(std::uint32_t db, const std::string& name, std::string_view pattern) {
  std::string last;
  // NOERROR from the lookup means that the title is taken. With "Main" and "Main1" in use the
  // result is "Main2".
  for (int i = 0; i < kDesignCopyCandidates; ++i) {
    std::string candidate = Cut(i == 0 ? name : name + std::to_string(i), kMaxDesignTitle);
    if (candidate == last) continue;  // a name of 63 characters or more gives the same text every time
    // Only the candidate just before is compared. With a name of 62 characters, 10 to 19 all cut
    // to the ending "1", so that title is looked up once more and the other nine are skipped.
    last = candidate;
    nsf::NOTEID id = 0;
    if (nsf::DesignFindByName(db, candidate, nsf::NOTE_CLASS_FORM, pattern, &id) != plat::NOERROR) return candidate;
  }
  return {};
}

}  // namespace

// Null brings back the note store's builder, so the pointer can be called without a check.
void SetNamesListBuilder(NamesListBuilder builder) { g_names_builder = builder ? builder : nsf::NamesListBuild; }

plat::STATUS OpenDatabaseByName(LSXLsiSession* session, const char* server, const char* path, std::uint32_t* db) {
  // Cleared before the checks, so the caller holds 0 after any failure.
  if (db) *db = 0;
  if (!path || !*path || !db) {
    ShowStatusMessage("ZALTO: Invalid database name");
    return plat::ERR_NOT_FOUND;
  }
  std::string net_path;
  // A server that is null, empty or starts with a blank counts as none, and the path is then used
  // as it stands.
  if (server && *server && *server != ' ') {
    // A net path over 256 characters is refused even when it was built without error; it then gets
    // the bad-path status, since `s` would still say NOERROR.
    if (plat::STATUS s = nsf::NetPathBuild(server, path, &net_path); s != plat::NOERROR || net_path.size() > 256) {
      if (s == plat::NOERROR) s = plat::ERR_NSF_BAD_NETPATH;
      KeepStatusText(session, s);
      ShowStatusMessage("ZALTO: Invalid server-database name");
      return s;
    }
  } else {
    net_path = path;
  }
  const std::string user = session ? std::string(session->user_name) : std::string();
  // The list serves only as a test that the user can be resolved: DbOpenAsUser gets the user name,
  // not these names.
  std::vector<std::string> names;
  // Only a set web user name opens as that user; without one the database opens plainly.
  const plat::STATUS names_status = user.empty() ? plat::NOERROR : g_names_builder(user, &names);
  plat::STATUS status;
  if (user.empty()) {
    status = nsf::DbOpen(net_path, db);
  } else if (names_status == plat::NOERROR) {
    status = nsf::DbOpenAsUser(net_path, user, db);
  } else {
    // A user whose names list cannot be built is never given the process's own rights.
    status = names_status;
  }
  // Covers both a failed open and a names list that could not be built; *db is reset so that no
  // handle from a failed call gets out.
  if (status != plat::NOERROR) {
    *db = 0;
    ShowStatusMessage("ZALTO: Unable to open database.");
    KeepStatusText(session, status);
    return status;
  }
  return plat::NOERROR;
}

// A name takes precedence: the id it finds replaces `note_id`. On success the caller owns *note,
// which is either the opened note or, with a new name, the copy.
plat::STATUS FindDesignNote(LSXLsiSession* session, std::uint32_t db, std::uint32_t note_id, const char* name,
                            const char* pattern, const char* new_name, std::uint32_t* note, std::uint16_t open_flags,
                            int /*decrypt*/, std::uint8_t* note_key) {
  if (!note) return plat::ERR_BAD_ARGUMENT_SYS;
  *note = 0;
  if (note_key) std::memset(note_key, 0, 19);
  const std::string_view flags = pattern ? pattern : "";
  nsf::NOTEID id = note_id;
  if (name) {
    const plat::STATUS s = nsf::DesignFindByName(db, name, DesignClass(flags), flags, &id);
    if (s != plat::NOERROR) {
      // The text is built in the session's buffer, so without a session nothing is shown; the
      // status is returned in each case.
      if (!g_SuppressMessages && session) {
        std::snprintf(session->message_buffer, sizeof session->message_buffer,
                      "ZALTO: Unable to find design element '%s'.", name);
        ShowStatusMessage(session->message_buffer);
      }
      return s;
    }
  }
  nsf::NOTEHANDLE source = 0;
  const plat::STATUS s = nsf::NoteOpen(db, id, static_cast<std::uint16_t>(open_flags | kOpenFlagsBase), &source);
  if (s != plat::NOERROR) {
    ShowStatusMessage("ZALTO: Unable to find note using NoteID.");
    if (session) {
      // Relies on work_buffer1 having at least 1024 bytes.
      CopyText(session->work_buffer1, 1024, plat::StatusText(s));
      ShowStatusMessage(session->work_buffer1);
    }
    return s;
  }
  // Without a new name the opened note itself goes to the caller and nothing is changed in it.
  if (!new_name || !*new_name) {
    *note = source;
    return plat::NOERROR;
  }

  nsf::NOTEHANDLE copy = 0;
  if (plat::STATUS c = nsf::NoteCopy(source, &copy); c != plat::NOERROR) {
    nsf::NoteClose(source);
    return c;
  }
  // From here on two notes are open, and each failure must leave through this function, which
  // closes both. *note stays 0 until the copy is complete.
  auto refuse = [&](plat::STATUS status) {
    nsf::NoteClose(copy);
    nsf::NoteClose(source);
    return status;
  };
  plat::ORIGINATORID oid{};
  // The copy still carries the identity of its source. A new originator id and note id 0 make it a
  // note of its own, so saving it does not overwrite the source.
  if (plat::STATUS c = nsf::DbNewOriginatorId(db, &oid); c != plat::NOERROR) return refuse(c);
  const nsf::NOTEID zero = 0;
  if (plat::STATUS c = nsf::NoteHeaderSet(copy, nsf::NOTE_HDR_OID, &oid); c != plat::NOERROR) return refuse(c);
  if (plat::STATUS c = nsf::NoteHeaderSet(copy, nsf::NOTE_HDR_ID, &zero); c != plat::NOERROR) return refuse(c);

  const char* options = session && session->globals ? session->globals->current_option_string : nullptr;
  char yes_no[16] = {};
  char value[kPropertyValueCap + 1] = {};
  // Once the property is found, only the two letters "no", in any case, switch this off; an empty
  // value counts as yes.
  const bool to_html = options && GetPropertyValue(options, "DesignToHTML=", value) && !(value[0] != 0 &&
                       std::strlen(value) == 2 && std::toupper(static_cast<unsigned char>(value[0])) == 'N' &&
                       std::toupper(static_cast<unsigned char>(value[1])) == 'O');
  std::string title;
  char letter = 0;
  if (to_html) {
    // For HTML the title is taken as given, without a search for a free one. HideFromWeb is asked
    // first and wins when both are set; with neither, `letter` stays 0 and "$Flags" is not
    // touched.
    title = Cut(new_name, kMaxDesignTitle);
    if (GetPropertyYesNo(options, "HideFromWeb=", yes_no, 0)) letter = 'n';
    else if (GetPropertyYesNo(options, "HideFromNotes=", yes_no, 0)) letter = 'w';
  } else {
    title = FreeCopyTitle(db, new_name, flags);
    if (title.empty()) return refuse(plat::PC_OPERATION_FAILED);  // every candidate name is taken
    // A copy outside the HTML case gets 'n' whatever the options say.
    letter = 'n';
  }
  if (letter) {
    std::string old_flags;
    nsf::ItemGetText(copy, "$Flags", &old_flags);
    // Existing 'w' and 'n' are dropped before the new letter is added, so exactly one of them
    // remains: "abw" with 'n' becomes "abn".
    old_flags = Cut(old_flags, 64);
    std::string new_flags;
    for (char ch : old_flags)
      if (ch != 'w' && ch != 'n') new_flags += ch;
    new_flags += letter;
    if (plat::STATUS c = nsf::ItemSetText(copy, "$Flags", new_flags); c != plat::NOERROR) return refuse(c);
  }
  // Both items get the same title, so that the copy does not keep a name of its source in either.
  if (plat::STATUS c = nsf::ItemSetText(copy, "$TITLE", title); c != plat::NOERROR) return refuse(c);
  if (plat::STATUS c = nsf::ItemSetText(copy, "$$ScriptName", title); c != plat::NOERROR) return refuse(c);
  // The source is closed only after the last step that can fail, because refuse closes it too.
  nsf::NoteClose(source);
  *note = copy;
  return plat::NOERROR;
}

// All or nothing: on success the caller owns both handles and can release them with
// CloseNoteAndDatabase; on failure both are 0.
plat::STATUS OpenDatabaseAndFindNote(LSXLsiSession* session, const char* server, const char* path,
                                     std::uint32_t note_id, const char* name, const char* pattern,
                                     const char* new_name, std::uint32_t* db, std::uint32_t* note,
                                     std::uint16_t open_flags, int decrypt, std::uint8_t* note_key) {
  if (!db || !note) return plat::ERR_BAD_ARGUMENT_SYS;
  *note = 0;
  plat::STATUS s = OpenDatabaseByName(session, server, path, db);
  if (s != plat::NOERROR) return s;
  s = FindDesignNote(session, *db, note_id, name, pattern, new_name, note, open_flags, decrypt, note_key);
  if (s != plat::NOERROR) {
    // The database was opened by this call, so it must be closed here; the caller gets no handle
    // to do it with.
    nsf::DbClose(*db);
    *db = 0;
    *note = 0;
  }
  return s;
}

// The session and `decrypt` are not used. The flags go to the store as given, and *note is 0 after
// a failure.
plat::STATUS OpenNoteByUnid(LSXLsiSession* /*session*/, std::uint32_t db, const plat::UNIVERSALNOTEID& unid,
                            std::uint32_t* note, std::uint16_t open_flags, int /*decrypt*/, std::uint8_t* note_key) {
  if (!note) return plat::ERR_BAD_ARGUMENT_SYS;
  *note = 0;
  if (note_key) std::memset(note_key, 0, 19);
  const plat::STATUS s = nsf::NoteOpenByUnid(db, unid, open_flags, note);
  if (s != plat::NOERROR) {
    *note = 0;
    ShowStatusMessage("ZALTO: Unable to find note using Universal ID.");
  }
  return s;
}

plat::STATUS OpenDatabaseNoteByUnid(LSXLsiSession* session, const char* server, const char* path,
                                    const plat::UNIVERSALNOTEID& unid, std::uint32_t* db, std::uint32_t* note,
                                    std::uint16_t open_flags, int decrypt, std::uint8_t* note_key) {
  // Checked before the database is opened, so a null pointer cannot leave an open handle behind.
  if (!db || !note) return plat::ERR_BAD_ARGUMENT_SYS;
  *note = 0;
  plat::STATUS s = OpenDatabaseByName(session, server, path, db);
  if (s != plat::NOERROR) return s;
  s = OpenNoteByUnid(session, *db, unid, note, open_flags, decrypt, note_key);
  if (s != plat::NOERROR) {
    nsf::DbClose(*db);
    *db = 0;
    *note = 0;
  }
  return s;
}

// 0 also stands for a null argument, so the caller cannot tell that from a missing item.
std::uint16_t GetItemValueType(std::uint32_t note, const char* item_name) {
  if (!note || !item_name) return 0;
  nsf::ItemRef ref;
  if (nsf::ItemFind(note, item_name, &ref) != plat::NOERROR) return 0;
  return ref.type;
}

// Closes the note before the database it belongs to. Zero handles are skipped, so it can follow an
// open that gave only one of them.
plat::STATUS CloseNoteAndDatabase(std::uint32_t db, std::uint32_t note) {
  if (note) nsf::NoteClose(note);
  if (db) nsf::DbClose(db);
  return plat::NOERROR;
}

// `name` must be writable, because it is shortened in place during the lookup: "logo.gif?Open" is
// sought as "logo.gif".
int FindImageResourceNote(LSXLsiSession* session, std::uint32_t db, char* name, std::uint32_t* note_id,
                          std::uint16_t* width, std::uint16_t* height) {
  if (!db || !name) return 0;
  // The lookup ignores a trailing "?..." (or, without "?", "!..."); the caller's text is put back.
  char* cut = std::strrchr(name, '?');
  if (!cut) cut = std::strrchr(name, '!');
  const char saved = cut ? *cut : 0;
  if (cut) *cut = 0;
  nsf::NOTEID id = 0;
  const bool found = nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_FORM, "+i", &id) == plat::NOERROR;
  // Put back before the first return after the cut, so the caller's text is whole whether or not
  // the note was found.
  if (cut) *cut = saved;
  if (!found) return 0;
  // Sizes are read only when both pointers and a session are given. Failing to read them does not
  // change the result: the note was found and 1 is returned.
  if (width && height && session) {
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpen(db, id, 0, &note) == plat::NOERROR) {
      {
        auto* item = new NuvexRTItem(session);
        if (item->ConnectBackend(note, "$ImageData", 0) == plat::NOERROR && item->IsConnected) {
          if (NuvexRTChunk* chunk = item->DefineChunk("Graphic 1")) {
            // Only a size of 0 is filled in; one that the caller has already set is kept.
            if (*width == 0) *width = static_cast<std::uint16_t>(chunk->GetPropertyNumber("GraphicWidthPX"));
            if (*height == 0) *height = static_cast<std::uint16_t>(chunk->GetPropertyNumber("GraphicHeightPX"));
            delete chunk;
          }
        }
        // The item is connected to the note, so it is deleted before the note is closed, and the
        // chunk before the item.
        delete item;
      }
      nsf::NoteClose(note);
    }
  }
  if (note_id) *note_id = id;
  return 1;
}

// This finder and those below pass a fixed class and pattern to Finder. Both must fit the kind of
// note, since a note of the same name in another class is not what the caller asked for.
int FindCustomControlNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "*g;");
}
int FindFileResourceNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "+g-K[];`,");
}
int FindFolderNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "(+-04n*F");
}
int FindFormNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "-FQMUGXWy#i:|@0nK;g~%z^");
}
// Script libraries are sought in the agent class, unlike the resources and forms above.
int FindScriptLibraryNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_AGENT, "(+s-jh.*");
}
// `flag` chooses between two kinds of library under one name: nonzero uses the pattern "+h", 0
// uses "+.".
int FindJavaScriptLibraryNote(std::uint32_t db, const char* name, std::uint32_t* id, int flag) {
  return Finder(db, name, id, nsf::NOTE_CLASS_AGENT, flag ? "+h" : "+.");
}
int FindPageNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "(+-*W");
}
int FindSharedFieldNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FIELD, "");
}
int FindStyleSheetNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "+=");
}
int FindSubformNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "(+U-40n*");
}
int FindThemeNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_FORM, "*~Cg");
}
int FindViewNote(std::uint32_t db, const char* name, std::uint32_t* id) {
  return Finder(db, name, id, nsf::NOTE_CLASS_VIEW, "-G40n^");
}

plat::STATUS UpdateDesignCollection(std::uint32_t db) {
  // The mode is thrown away; the call is made for its status, which tells whether the handle can
  // be used.
  std::uint16_t mode = 0;
  return nsf::DbOpenModeGet(db, &mode);
}

plat::STATUS GetDefaultFormTitle(std::uint32_t db, char* text) {
  if (!db || !text) return plat::ERR_BAD_ARGUMENT_SYS;
  // Emptied first, so a failure after the argument check leaves an empty text.
  text[0] = 0;
  nsf::NOTEID id = 0;
  plat::STATUS s = nsf::DbSpecialNoteId(db, nsf::SPECIAL_DEFAULT_FORM, &id);
  if (s != plat::NOERROR) return s;
  nsf::NOTEHANDLE note = 0;
  if ((s = nsf::NoteOpen(db, id, 0, &note)) != plat::NOERROR) return s;
  std::string title;
  // The entries are joined with commas and cut at the first one: "Main,Alias" gives "Main". A
  // comma within the first entry ends the title too.
  nsf::ItemConvertToText(note, "$TITLE", ",", &title);
  title = title.substr(0, title.find(','));
  CopyText(text, 64, title);
  nsf::NoteClose(note);
  return plat::NOERROR;
}

// Opens and closes the database itself. When the open fails, `text` is left as it was, since it is
// emptied only in GetDefaultFormTitle.
plat::STATUS GetDefaultFormTitleByPath(LSXLsiSession* session, const char* server, const char* path, char* text) {
  if (!path || !*path || !text) return plat::ERR_BAD_ARGUMENT_SYS;
  std::uint32_t db = 0;
  plat::STATUS s = OpenDatabaseByName(session, server, path, &db);
  if (s != plat::NOERROR) return s;
  s = GetDefaultFormTitle(db, text);
  nsf::DbClose(db);
  return s;
}

namespace {

// False covers a zero handle, no icon note, a note that does not open and an item that cannot be
// read; the settings below answer each of these with their default.
bool IconText(std::uint32_t db, const char* item, std::string* text) {
  if (!db) return false;
  nsf::NOTEID id = 0;
  if (nsf::DbSpecialNoteId(db, nsf::SPECIAL_ICON, &id) != plat::NOERROR) return false;
  nsf::NOTEHANDLE note = 0;
  if (nsf::NoteOpen(db, id, 0, &note) != plat::NOERROR) return false;
  const bool ok = nsf::ItemGetText(note, item, text) == plat::NOERROR;
  nsf::NoteClose(note);
  return ok;
}

}  // namespace

int GetAllowPost8HTML(std::uint32_t db, int default_value) {
  std::string text;
  if (!IconText(db, "$AllowPost8HTML", &text) || text.empty()) return default_value;
  // Only the first character counts, and anything but '1' or '0' gives the default.
  if (text[0] == '1') return 1;
  if (text[0] == '0') return 0;
  return default_value;
}

std::uint16_t GetAllowRESTDbAPI(std::uint32_t db, std::uint16_t default_value) {
  std::string text;
  if (!IconText(db, "$AllowRESTDbAPI", &text) || text.empty()) return default_value;
  // At most two characters are read, so "123" gives 12. A text that does not start with a number
  // gives 0, not the default.
  return static_cast<std::uint16_t>(std::atoi(text.substr(0, 2).c_str()));
}
