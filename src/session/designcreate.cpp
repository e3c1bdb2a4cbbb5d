// Design element creation (see designcreate.h).
#include "session/designcreate.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/path.h"
#include "platform/time/time.h"
#include "richtext/item/rtitem.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

namespace nsf = plat::nsf;

// Makes design notes in a database and hands back rich text items connected to them.
// CreateDesignElement leads: it settles the name, the overwrite choice and the source, has
// CreateDesignNote make or clear the note and save it, then connects a new item to the saved
// element and loads the source into it. The kind table steers both stages.
// CreateImageResourceFromGraphic stands apart, filling a note straight from records in a database
// its caller holds open. While a note is being filled, a failed status skips the later writes and
// the save; the clearing code instead carries on past items it cannot remove.
constexpr std::uint16_t kClassForm = 4;
constexpr std::uint16_t kClassSharedField = 1024;
constexpr std::uint8_t kSigDocument = 134;
constexpr std::uint8_t kDocumentRecordSize = 24;  // stored size of the document record structure
constexpr std::uint16_t kSigImageHeader = 125;
constexpr std::uint16_t kSigImageSegment = 124;
constexpr int kStoredSubforms = 24;
constexpr std::uint16_t kNameCap = 4095;

// The words must keep exactly the spelling the IsKind calls test, because that comparison minds
// case. The pattern "*" does more than guide the lookup: CreateDesignNote takes it as the sign to
// search the shared field class instead of the form class.
constexpr std::array<DesignKind, 6> kKinds = {{
    {"Form", "-U-W", "$Body", "", nullptr, kClassForm},
    {"Subform", "+U", "$Body", "CUA3", nullptr, kClassForm},
    {"Page", "(+-*W", "$Body", "C34WQ", nullptr, kClassForm},
    {"Shared Field", "*", "$Body", "", nullptr, kClassSharedField},
    {"Image Resource", "+i", "$ImageData", "34CiQ", "D", kClassForm},
    {"File Resource", "(+g=-/*", "$FileData", nullptr, "D", kClassForm},
}};

bool IsKind(const DesignKind* kind, const char* word) { return kind && std::string_view(kind->word) == word; }

// The dot stays in the result, so "a.tar.gz" gives ".gz". The result is a view into `name` and
// lives only as long as that text does.
std::string_view Extension(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos ? std::string_view() : name.substr(dot);
}

// The text passes through "%s", so a percent sign in a name or path is not read as a format, and
// snprintf cuts it to the size of the session's buffer.
void Message(LSXLsiSession* session, const std::string& text) {
  if (g_SuppressMessages || !session) return;
  std::snprintf(session->message_buffer, sizeof session->message_buffer, "%s", text.c_str());
  ShowStatusMessage(session->message_buffer);
}

// The "$Info" document record; the paper colour from "BackgroundColor=" when it names one.
std::vector<std::uint8_t> DocumentRecord(const char* options) {
  std::uint16_t index = 1, flags = 1;
  PackedRGB rgb = 0;
  bool have_colour = false;
  char value[kPropertyValueCap + 1] = {};
  if (options && GetPropertyValue(options, "BackgroundColor=", value) && value[0]) {
    // Parsing goes into temporaries, so a text that ParseColor rejects leaves the defaults in
    // place: index 1 and no colour value.
    std::uint16_t i = 1, f = 1;
    PackedRGB c = 0xFFFFFF;
    if (ParseColor(value, &i, &c, &f) == plat::NOERROR) {
      index = i;
      flags = f;
      rgb = c;
      have_colour = true;
    }
  }
  std::vector<std::uint8_t> r;
  plat::ByteWriter w(&r);
  w.U8(kSigDocument);
  // The fields written below must add up to this size: 2 bytes of header, seven words (14), four
  // colour bytes and two last words (4) make 24.
  w.U8(kDocumentRecordSize);
  w.U16(index);   // paper colour
  w.U16(0x0080);  // form flags
  w.U16(0);       // note privileges
  w.U16(0);       // form flags 2
  w.U16(0);       // inherited-field-name length
  w.U16(index);   // paper colour, extended
  // A colour of 0 is stored like no colour at all, with zero flags and bytes, though its index
  // still goes into both index fields. Other values go low byte first: 0x112233 is written as 33
  // 22 11, then a zero byte.
  const bool value_set = have_colour && rgb != 0;
  w.U16(value_set ? flags : 0);
  w.U8(value_set ? static_cast<std::uint8_t>(rgb) : 0);
  w.U8(value_set ? static_cast<std::uint8_t>(rgb >> 8) : 0);
  w.U8(value_set ? static_cast<std::uint8_t>(rgb >> 16) : 0);
  w.U8(0);
  w.U16(0);  // form flags 3
  w.U16(0);  // spare
  return r;
}

// Writes the items of the kind in order; the first failure is returned.
plat::STATUS WriteKindItems(const DesignKind* kind, std::uint32_t note, std::string_view name, const char* options) {
  const std::string title(name);
  const bool image = IsKind(kind, "Image Resource"), file = IsKind(kind, "File Resource");
  plat::STATUS st = nsf::ItemSetText(note, "$TITLE", title);
  if (st == plat::NOERROR && !image && !file) {
    // ItemAppend adds an item beside those of the same name, so an old "$Info" has to go first.
    // The status is ignored because a new note has none to delete.
    nsf::ItemDelete(note, "$Info");
    st = nsf::ItemAppend(note, 0, "$Info", nsf::TYPE_COMPOSITE, DocumentRecord(options));
  }
  if (st == plat::NOERROR) st = nsf::ItemSetText(note, "$DesignerVersion", file ? "6" : "8.5.3");
  if (st == plat::NOERROR) st = nsf::ItemSetText(note, "$Flags", kind->flags ? kind->flags : FileResourceFlags(name));
  if (st == plat::NOERROR && kind->flags_ext) st = nsf::ItemSetText(note, "$FlagsExt", kind->flags_ext);
  // The MIME type and flags depend on the extension of the full name, while the file name items
  // below take only its last part: "img/logo.gif" is titled in full but listed as "logo.gif".
  const std::string_view mime = ResourceMimeType(name, image);
  const std::string file_name(ResourceFileName(name));
  if (image) {
    if (st == plat::NOERROR) st = nsf::ItemSetText(note, "$ImageNames", file_name);
    if (st == plat::NOERROR) st = nsf::ItemSetNumber(note, "$ImagesWide", 1);
    if (st == plat::NOERROR) st = nsf::ItemSetNumber(note, "$ImagesHigh", 1);
    if (st == plat::NOERROR) st = nsf::ItemSetNumber(note, "$ImagesColorize", 0);
    if (st == plat::NOERROR) st = nsf::ItemSetTime(note, "$FileModDT", plat::TimeNow());
    if (st == plat::NOERROR && !mime.empty()) st = nsf::ItemSetText(note, "$MimeType", mime);
  } else if (file) {
    if (st == plat::NOERROR) st = nsf::ItemSetText(note, "$FileNames", file_name);
    if (st == plat::NOERROR && !mime.empty()) st = nsf::ItemSetText(note, "$MimeType", mime);
    if (st == plat::NOERROR) st = nsf::ItemSetTime(note, "$FileModDT", plat::TimeNow());
  }
  return st;
}

// Removes one item when present; the delete's status.
plat::STATUS Remove(std::uint32_t note, const std::string& name) { return nsf::ItemDelete(note, name); }

// The numbered series base + 1 .. base + 24, stopping at the first that cannot be removed.
plat::STATUS RemoveSeries(std::uint32_t note, const std::string& base) {
  // The numbers are taken to run without gaps. With items 1 to 3 present, the fourth removal fails
  // and ends the loop, so a status other than 0 is the usual outcome and not a reason to give up.
  plat::STATUS st = plat::NOERROR;
  for (int n = 1; n <= kStoredSubforms; ++n) {
    st = Remove(note, base + std::to_string(n));
    if (st != plat::NOERROR) break;
  }
  return st;
}

// Copies the names out before the caller deletes anything, so removing items cannot disturb the
// walk. Entries that are empty or cannot be read are left out.
std::vector<std::string> ListEntries(std::uint32_t note, const std::string& list) {
  std::vector<std::string> names;
  const std::uint16_t count = nsf::ItemGetTextListCount(note, list);
  for (std::uint16_t i = 0; i < count; ++i) {
    std::string entry;
    if (nsf::ItemGetTextListEntry(note, list, i, &entry, kNameCap) == plat::NOERROR && !entry.empty())
      names.push_back(entry);
  }
  return names;
}

}  // namespace

// The result points into the constant table, so it stays valid for the whole run and nobody frees
// it. Callers pass on its `word` to get the table's spelling whatever case they were given.
const DesignKind* FindDesignKind(std::string_view word) {
  for (const DesignKind& k : kKinds) {
    if (plat::EqualsNoCase(k.word, word)) return &k;
  }
  return nullptr;
}

const char* FileResourceFlags(std::string_view name) {
  const std::string_view ext = Extension(name);
  if (plat::EqualsNoCase(ext, ".css")) return "D34C=Q";
  if (plat::EqualsNoCase(ext, ".htm") || plat::EqualsNoCase(ext, ".html")) return "345Cg>Q";
  return "345CgQ";
}

std::string_view ResourceMimeType(std::string_view name, bool image) {
  const std::string_view ext = Extension(name);
  if (image) {
    if (plat::EqualsNoCase(ext, ".jpg") || plat::EqualsNoCase(ext, ".jpeg")) return "image/jpeg";
    if (plat::EqualsNoCase(ext, ".gif")) return "image/gif";
    if (plat::EqualsNoCase(ext, ".png")) return "image/png";
    return {};
  }
  if (plat::EqualsNoCase(ext, ".htm") || plat::EqualsNoCase(ext, ".html")) return "text/html";
  if (plat::EqualsNoCase(ext, ".txt")) return "text/plain";
  return {};
}

// A backslash counts only when there is no "/" at all: "a\b/c\d" gives "c\d", and "icons/" comes
// back whole because nothing follows the slash.
std::string_view ResourceFileName(std::string_view name) {
  std::size_t cut = name.rfind('/');
  if (cut == std::string_view::npos) cut = name.rfind('\\');
  if (cut == std::string_view::npos) return name;
  const std::string_view last = name.substr(cut + 1);
  return last.empty() ? name : last;
}

plat::STATUS CreateDesignNote(LSXLsiSession* session, const char* kind_word, const char* server, const char* path,
                              const char* name, const char* pattern, const char* body_item, int overwrite,
                              const char* options) {
  const DesignKind* kind = FindDesignKind(kind_word ? kind_word : "");
  // The kind and the arguments are checked before the database is opened, so these returns have no
  // handle to close.
  if (!kind) return plat::ERR_UNKNOWN_DESIGN_KIND;
  if (!name || !pattern || !body_item) return plat::ERR_BAD_ARGUMENT_SYS;
  std::uint32_t db = 0;
  plat::STATUS st = OpenDatabaseByName(session, server, path, &db);
  if (st != plat::NOERROR) {
    Message(session, std::string("ZALTO: Database '") + (path ? path : "") + "' on server '" + (server ? server : "") +
                         "' could not be accessed.");
    return st;
  }
  const std::uint16_t lookup_class = std::string_view(pattern) == "*" ? kClassSharedField : kClassForm;
  nsf::NOTEID id = 0;
  // Every lookup failure counts as "not found", whatever its status, and leads to a new note.
  const bool found = nsf::DesignFindByName(db, name, lookup_class, pattern, &id) == plat::NOERROR;
  if (found && !overwrite) {
    Message(session, std::string("ZALTO: ") + kind->word + " '" + name + "' already exists.");
    nsf::DbClose(db);
    return plat::NOERROR;
  }
  nsf::NOTEHANDLE note = 0;
  st = found ? nsf::NoteOpen(db, id, 0, &note) : nsf::NoteCreate(db, &note);
  if (st != plat::NOERROR) {
    nsf::DbClose(db);
    return st;
  }
  bool write_items = true;
  // An existing form or subform is stripped and then gets its items written afresh. The other
  // kinds lose only their body item and keep title, flags and the rest, so a reused file resource
  // just drops "$FileData".
  if (found) {
    if (IsKind(kind, "Form") || IsKind(kind, "Subform")) {
      RemoveDataFields(session, note, "RemoveFields='yes' ");
    } else {
      nsf::ItemDelete(note, body_item);
      write_items = false;
    }
  }
  if (write_items) {
    st = WriteKindItems(kind, note, name, options);
    if (st == plat::NOERROR) st = nsf::NoteClassSet(note, kind->note_class);
  }
  // An item that could not be written skips the save, so a half-filled note is not stored. Both
  // handles are closed either way.
  if (st == plat::NOERROR) st = nsf::NoteUpdate(note, 0);
  CloseNoteAndDatabase(db, note);
  return st;
}

// Changes only the open note; the caller must save it. Removal is best effort, since many of these
// items may be absent, and the returned status speaks only for the last step taken.
plat::STATUS RemoveDataFields(LSXLsiSession* session, std::uint32_t note, const char* options) {
  if (!note) return plat::ERR_BAD_ARGUMENT_SYS;
  char yes[11] = {};
  if (options && GetPropertyYesNo(options, "RemoveFields=", yes, 0)) {
    for (const char* list : {"$Fields", "$Fields_StoredForm"}) {
      for (const std::string& field : ListEntries(note, list)) {
        // Each field has a companion item to remove as well: "Subject" goes together with
        // "$Subject_O".
        Remove(note, field);
        Remove(note, "$" + field + "_O");
      }
    }
    // The first missing list ends the search: with lists 1 and 2 present, the loop stops at 3.
    for (int n = 1; n <= kStoredSubforms; ++n) {
      const std::string list = "$Fields_StoredSubform" + std::to_string(n);
      if (!nsf::ItemIsPresent(note, list)) break;
      for (const std::string& field : ListEntries(note, list)) {
        Remove(note, field);
        if (Remove(note, "$" + field + "_O") != plat::NOERROR) break;
      }
    }
  }
  // From here each status overwrites the one before, so an item that is not there does not keep
  // the rest from being removed.
  plat::STATUS st = Remove(note, "$Body");
  st = RemoveSeries(note, "$Body_StoredSubform");
  for (const char* name : {"$Body_StoredForm", "$StoredFormCRC", "$Info", "$Info_StoredForm"}) st = Remove(note, name);
  st = RemoveSeries(note, "$Info_StoredSubform");
  for (const char* base : {"$Comment", "$DesignerVersion", "$HTMLCode", "$$ScriptName"}) {
    st = Remove(note, std::string(base) + "_StoredForm");
    st = RemoveSeries(note, std::string(base) + "_StoredSubform");
  }
  for (const char* name : {"$Flags", "$TITLE", "$Fields", "$$FormScript", "$Script", "$$Script_O", "$$FormAction",
                           "$ACTIONS", "$V5ACTIONS", "$$ScriptName"})
    st = Remove(note, name);
  char form[kPropertyValueCap + 1] = {};
  // A "Form" item already on the note wins over the option. When this write happens, its status
  // replaces that of the last removal.
  if (!nsf::ItemIsPresent(note, "Form") && options && GetPropertyValue(options, "Form=", form))
    st = nsf::ItemSetText(note, "Form", form);
  (void)session;
  return st;
}

plat::STATUS CreateImageResourceFromGraphic(const char* name, const cdrecord_info* first, std::uint32_t db,
                                            int overwrite) {
  // The first three records must be graphic, header and segment in that order. After them, the run
  // lasts until the first record of another signature or the end of the list.
  if (!name || !first || first->signature != SIG_CD_GRAPHIC || !first->next ||
      first->next->signature != kSigImageHeader || !first->next->next ||
      first->next->next->signature != kSigImageSegment)
    return plat::ERR_NOT_FOUND;
  auto in_graphic = [](const cdrecord_info* r) {
    return r->signature == SIG_CD_GRAPHIC || r->signature == kSigImageHeader || r->signature == kSigImageSegment;
  };
  // A record that no item can hold is refused before anything is written.
  for (const cdrecord_info* r = first; r && in_graphic(r); r = r->next) {
    if (!r->data || plat::cd::StoredSpan(r->record_length) > kImageDataPiece) return plat::ERR_NOT_FOUND;
  }
  nsf::NOTEID id = 0;
  if (nsf::DesignFindByName(db, name, kClassForm, "+i", &id) == plat::NOERROR) {
    if (!overwrite) return plat::NOERROR;
    // The old note is deleted, not cleared, so the resource gets a new note below.
    nsf::NoteDelete(db, id, 0);
  }
  nsf::NOTEHANDLE note = 0;
  plat::STATUS st = nsf::NoteCreate(db, &note);
  if (st != plat::NOERROR) return st;
  const std::string title(name);
  st = nsf::ItemSetText(note, "$TITLE", title);
  if (st == plat::NOERROR) st = nsf::ItemSetText(note, "$ImageNames", title);
  if (st == plat::NOERROR) st = nsf::ItemSetText(note, "$Flags", "34CiQP");
  if (st == plat::NOERROR) st = nsf::ItemSetNumber(note, "$ImagesWide", 1);
  if (st == plat::NOERROR) st = nsf::ItemSetNumber(note, "$ImagesHigh", 1);
  if (st == plat::NOERROR) st = nsf::ItemSetNumber(note, "$ImagesColorize", 0);
  std::vector<std::uint8_t> gathered;
  // After a failure the gathered bytes are dropped unwritten, which keeps the final flush harmless
  // when the loop ended on an error.
  auto flush = [&] {
    if (st == plat::NOERROR && !gathered.empty())
      st = nsf::ItemAppend(note, 0, "$ImageData", nsf::TYPE_COMPOSITE, gathered);
    gathered.clear();
  };
  for (const cdrecord_info* r = first; st == plat::NOERROR && r && in_graphic(r); r = r->next) {
    // Records are never split. With 40,000 bytes gathered, a record of 10,001 would pass 49,022,
    // so the 40,000 go out as one item and the record starts the next. The offset `at` is taken
    // after this flush because the flush empties the buffer.
    if (gathered.size() + r->record_length > kImageDataPiece) flush();
    const std::size_t at = gathered.size();
    gathered.insert(gathered.end(), r->data, r->data + r->record_length);
    // The length check covers the last word cleared, at bytes 22 and 23. Only the gathered copy
    // changes; the caller's records stay as they are.
    if (r->signature == SIG_CD_GRAPHIC && r->record_length >= 24) {
      // The destination size and the resize flag go: the resource keeps the image's own size.
      plat::StoreU16(gathered.data() + at + 6, 0);
      plat::StoreU16(gathered.data() + at + 8, 0);
      plat::StoreU16(gathered.data() + at + 22, 0);
    }
    // Padding keeps every record at an even offset. It cannot push an item past the limit: the
    // limit is even, so an odd total that fits is at most 49,021.
    if (r->record_length & 1) gathered.push_back(0);
  }
  flush();
  if (st == plat::NOERROR) st = nsf::NoteClassSet(note, kClassForm);
  if (st == plat::NOERROR) st = nsf::NoteUpdate(note, 0);
  // Closes the note on success and failure alike; the database stays open for the caller.
  nsf::NoteClose(note);
  if (st == plat::NOERROR) UpdateDesignCollection(db);
  return st;
}

// ---- the session's members ----

NuvexRTItem* LSXLsiSession::CreateDesignElement(const char* kind_word, const char* server, const char* path,
                                                const char* element_name, const char* options) {
  // On success the item passes to the caller; every later failure must leave through `fail` so
  // that it is freed.
  auto* item = new (std::nothrow) NuvexRTItem(this);
  if (!item) return nullptr;
  // A failed creation takes its item with it at once.
  auto fail = [item]() -> NuvexRTItem* {
    delete item;
    return nullptr;
  };
  std::string name = element_name ? element_name : "";
  const std::string_view opts = options ? options : "";
  char value[kPropertyValueCap + 1] = {};
  if (!opts.empty() && GetPropertyYesNo(options, "URLEncode=", value, 0)) {
    // Only the element name is rewritten, not the server or path: "a b\c:d" becomes "a+b/c_d". It
    // comes before the note is made, so creation and the connect calls below use the same name.
    for (char& c : name) {
      if (c == '\\') c = '/';
      else if (c == ' ') c = '+';
      else if (c == ':') c = '_';
    }
  }
  // Options without "=" are a bare source path and also turn overwriting on, so "C:\pics\logo.gif"
  // replaces an existing element with that file.
  const bool has_equals = opts.find('=') != std::string_view::npos;
  const bool overwrite = !opts.empty() && (!has_equals || GetPropertyYesNo(options, "Overwrite=", value, 0));
  const DesignKind* kind = FindDesignKind(kind_word ? kind_word : "");
  if (!kind) return fail();
  plat::STATUS st = CreateDesignNote(this, kind->word, server, path, name.c_str(), kind->pattern, kind->body_item,
                                     overwrite ? 1 : 0, options);
  // Status 0 also covers an element that existed with overwrite off; the steps below then connect
  // to that existing element.
  if (st != plat::NOERROR) return fail();
  // The source file: the "SourceFile=" value, or the whole options text when it holds no "=".
  std::string source;
  if (!opts.empty() && !has_equals) {
    source = opts;
  } else if (!opts.empty() && GetPropertyValue(options, "SourceFile=", value) && value[0]) {
    source = value;
  }
  const bool image = IsKind(kind, "Image Resource"), file = IsKind(kind, "File Resource");
  if (file) {
    if (source.empty()) return item;  // no source: the element is made, the item stays unconnected
    std::string host;
    st = plat::os::HostPath(source, &host);
    if (st == plat::NOERROR) st = item->ConnectFileResource(server, path, name.c_str(), nullptr);
    if (st == plat::NOERROR && item->IsConnected) {
      const std::string_view ext = Extension(name);
      // The type comes from the element's name, not the source file: "site.css" gives "css", and a
      // name without a dot gives "txt".
      const std::string extension = ext.empty() ? std::string("txt") : std::string(ext.substr(1));
      st = item->CreateFileResourceRichTextItem(extension.c_str(), host.c_str());
      // With "OverrideSave=" Yes the item is returned unsaved and saving is left to the caller.
      if (st == plat::NOERROR && !GetPropertyYesNo(options, "OverrideSave=", value, 0)) st = item->Save();
    }
    return st == plat::NOERROR ? item : fail();
  }
  if (IsKind(kind, "Form")) st = item->ConnectForm(server, path, name.c_str(), nullptr);
  else if (IsKind(kind, "Subform")) st = item->ConnectSubform(server, path, name.c_str(), nullptr);
  else if (IsKind(kind, "Page")) st = item->ConnectPage(server, path, name.c_str(), nullptr);
  else if (IsKind(kind, "Shared Field")) st = item->ConnectSharedField(server, path, name.c_str(), nullptr);
  else st = item->ConnectImageResource(server, path, name.c_str(), nullptr);
  if (st == plat::NOERROR && image && !source.empty()) {
    std::string host;
    st = plat::os::HostPath(source, &host);
    if (st == plat::NOERROR) {
      // The old graphic goes first so that the new one takes its place. This chunk is freed at the
      // end of the `if`, before "Everything" is defined.
      if (std::unique_ptr<NuvexRTChunk> graphic(item->DefineChunk("Graphic 1")); graphic && graphic->Exists())
        graphic->Remove();
      std::unique_ptr<NuvexRTChunk> everything(item->DefineChunk("Everything"));
      if (everything) {
        // `host` serves only to check that the path converts; the source is passed on as given. A
        // bare path is not handed over as options.
        st = everything->AppendGraphic("File", source.c_str(), has_equals ? options : nullptr);
        // Converts only when the name does not ask for a bitmap: "logo.bmp" loaded into "logo.gif"
        // is converted, into "logo.bmp" it is not.
        if (st == plat::NOERROR && has_equals && FindNoCase(source.c_str(), ".bmp") &&
            !FindNoCase(name.c_str(), ".bmp"))
          everything->ConvertBitmaps(nullptr);
      }
    }
  }
  return st == plat::NOERROR ? item : fail();
}

NuvexRTItem* LSXLsiSession::CreateForm(const char* server, const char* path, const char* name, const char* options) {
  return CreateDesignElement("Form", server, path, name, options);
}
NuvexRTItem* LSXLsiSession::CreateSubform(const char* server, const char* path, const char* name,
                                         const char* options) {
  return CreateDesignElement("Subform", server, path, name, options);
}
NuvexRTItem* LSXLsiSession::CreatePage(const char* server, const char* path, const char* name, const char* options) {
  return CreateDesignElement("Page", server, path, name, options);
}
NuvexRTItem* LSXLsiSession::CreateSharedField(const char* server, const char* path, const char* name,
                                             const char* options) {
  return CreateDesignElement("Shared Field", server, path, name, options);
}
NuvexRTItem* LSXLsiSession::CreateImageResource(const char* server, const char* path, const char* name,
                                               const char* options) {
  return CreateDesignElement("Image Resource", server, path, name, options);
}
NuvexRTItem* LSXLsiSession::CreateFileResource(const char* server, const char* path, const char* name,
                                              const char* options) {
  return CreateDesignElement("File Resource", server, path, name, options);
}
