// Binding an item to a field: the opening connects (by note id, id text or universal id), Create and
// CopyItem, the borrowing connects to a caller's note or another item's note, reconnection, and the
// design-element connects by name and flag pattern.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/attachments.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

// Limit in bytes for server, path and item names. A path or item name outside 1 to 256 bytes is
// cleared and sets last_program_code, while a server name outside it just becomes the empty
// string.
constexpr std::size_t kMaxName = 256;
// Longest text a non-rich-text field may hold to be turned into a rich-text field of that text.
constexpr std::size_t kMaxConvertedText = 64830;
// Longest piece of a converted line written as one text run.
constexpr std::size_t kTextRunPiece = 60000;

// Replaces a malloc'ed field with a terminated copy of the text. The old buffer is freed before
// the copy, so `text` must not point into `field` itself. An empty text gives an allocated "",
// which differs from the null left by ClearText or by a failed allocation.
void SetText(char*& field, std::string_view text) {
  std::free(field);
  field = static_cast<char*>(std::malloc(text.size() + 1));
  if (!field) return;
  // An empty view may carry a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!text.empty()) std::memcpy(field, text.data(), text.size());
  field[text.size()] = '\0';
}

// Null marks a name as missing, and the connects test `!FieldName` to find that out. Setting the
// pointer to null also keeps a later SetText or ClearText from freeing the buffer twice.
void ClearText(char*& field) {
  std::free(field);
  field = nullptr;
}

std::size_t Length(const char* text) { return text ? std::strlen(text) : 0; }

// An unsigned hexadecimal number: leading white space allowed, reading stops at the first character that
// is not a hexadecimal digit, and a value beyond 32 bits gives the largest 32-bit value.
std::uint32_t ReadHex(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) ++at;
  // Held in 64 bits so that one more digit on top of the largest 32-bit value cannot overflow
  // before the clamp below sees it.
  std::uint64_t value = 0;
  for (; at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at])); ++at) {
    const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[at])));
    // isxdigit and tolower leave just 0-9 and a-f here, so one comparison tells digits from
    // letters: 'b' gives 98 - 97 + 10 = 11.
    value = value * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
    // Once clamped the value stays clamped, since 0xFFFFFFFF times 16 is again over the limit.
    // "100000000" passes the limit at its ninth digit and reads as 0xFFFFFFFF.
    if (value > 0xFFFFFFFFu) value = 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

// A note-id text: a note id (up to 16 characters, a leading "N" and the character after it dropped; or
// 18 characters that begin with "N") or a universal id of 32 hexadecimal digits in four groups g1 g2 g3
// g4 (file part g1:g2, note part g3:g4). Any other length is no id text.
struct IdText {
  // Tells that the length fits one of the accepted forms. The characters are not checked, so text
  // without leading hexadecimal digits is valid and gives note id 0.
  bool valid = false;
  // Selects which of the two ids below was read; the other one holds nothing of use.
  bool by_unid = false;
  std::uint32_t note_id = 0;
  plat::UNIVERSALNOTEID unid;
};

IdText ReadIdText(const char* text) {
  IdText out;
  // Null is read as the empty text, which falls in the "up to 16 characters" case and gives a
  // valid note id of 0.
  const std::string_view id = text ? text : "";
  const std::size_t n = id.size();
  if (n <= 16 || (n == 18 && id[0] == 'N')) {
    out.valid = true;
    // "NT000008F6" loses "NT" and reads as 0x8F6, which is 2294. The min keeps a lone "N" from
    // asking substr for a start past the end, which would throw; it reads as 0.
    out.note_id = ReadHex(!id.empty() && id[0] == 'N' ? id.substr(std::min<std::size_t>(2, n)) : id);
  } else if (n == 32) {
    out.valid = out.by_unid = true;
    // In each half the first group goes to Innards[1] and the second to Innards[0]. UnidGroups
    // prints in the same order, so an id text of 32 digits survives a round trip.
    out.unid.File.Innards[1] = ReadHex(id.substr(0, 8));
    out.unid.File.Innards[0] = ReadHex(id.substr(8, 8));
    out.unid.Note.Innards[1] = ReadHex(id.substr(16, 8));
    out.unid.Note.Innards[0] = ReadHex(id.substr(24, 8));
  }
  return out;
}

// The universal id as four groups of eight hexadecimal digits, file part first.
std::string UnidGroups(const plat::UNIVERSALNOTEID& unid) {
  // Four groups of eight digits and the terminator take 33 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%08X%08X%08X%08X", unid.File.Innards[1], unid.File.Innards[0],
                unid.Note.Innards[1], unid.Note.Innards[0]);
  return text;
}

// Shows a message through the host status line and writes it to the log.
void Report(const std::string& message) {
  ShowStatusMessage(message.c_str());
  // The message goes in as an argument of "%s", because it can hold names or other text with
  // percent signs that must not be read as a format.
  plat::LogEvent(0, "%s", message.c_str());
}

// The items of a field as stored, kept so that they can be put back when their replacement fails.
struct SavedItem {
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;  // without the type word
};

// Collects the items stored under the name, as a field may consist of several, in the order in
// which they are found. The bytes are copied because the span owns nothing and the caller deletes
// the items next.
std::vector<SavedItem> SaveField(std::uint32_t note, const char* name) {
  std::vector<SavedItem> saved;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(note, name, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(note, ref.id, name, &ref)) {
    std::span<const std::uint8_t> value;
    if (plat::nsf::ItemValue(note, ref.id, &value) != plat::NOERROR || value.size() < 2) continue;
    // The type word takes the first two bytes of the value. It is left out here because
    // RestoreField hands the type to ItemAppend separately.
    saved.push_back({ref.flags, ref.type, {value.begin() + 2, value.end()}});
  }
  return saved;
}

// Deletes whatever now stands under the name first, so that a blank or half-filled replacement
// does not remain beside the restored items. They are appended in the order in which SaveField
// found them.
void RestoreField(std::uint32_t note, const char* name, const std::vector<SavedItem>& saved) {
  plat::nsf::ItemDelete(note, name);
  for (const SavedItem& item : saved) plat::nsf::ItemAppend(note, item.flags, name, item.type, item.value);
}

}  // namespace

// ---- opening connects ----

plat::STATUS NuvexRTItem::Connect(const char* server, const char* path, const char* id_text, const char* item_name,
                                  int create, const char*) {
  const IdText id = ReadIdText(id_text);
  // Refused before anything is touched: the item keeps its handles, names and codes from the
  // previous connect.
  if (!id.valid) return plat::ERR_ITEM_NOT_FOUND;
  // The address of the unid is passed for both forms of id; by_unid decides whether it is looked
  // at.
  return OpeningConnect(server, path, id.note_id, &id.unid, id.by_unid, item_name, create);
}

// Steps shared by the opening connects, Create and CopyItem: the names and the open. `unid` null means
// by note id. Returns the open's status (also kept as the item's status).
plat::STATUS NuvexRTItem::OpenForConnect(const char* server, const char* path, std::uint32_t note_id,
                                         const plat::UNIVERSALNOTEID* unid, bool by_unid, const char* item_name) {
  if (state) state->container_type = 0;
  const std::size_t server_length = Length(server), path_length = Length(path), name_length = Length(item_name);
  SetText(Server, server_length >= 1 && server_length <= kMaxName ? std::string_view(server) : std::string_view());
  if (path_length >= 1 && path_length <= kMaxName) {
    SetText(FilePath, path);
  } else {
    ClearText(FilePath);
    // Just noted here. The open below still goes ahead, and FinishOpeningConnect turns the code
    // into an error if the open itself succeeds.
    last_program_code = plat::PC_NAME_TOO_LONG;
  }
  if (!by_unid) NoteID = note_id;
  if (by_unid && !unid) {
    ClearText(Server);
    ClearText(FilePath);
    ClearText(FieldName);
    return plat::ERR_NOT_FOUND;
  }
  if (name_length >= 1 && name_length <= kMaxName) {
    SetText(FieldName, item_name);
  } else {
    ClearText(FieldName);
    last_program_code = plat::PC_NAME_TOO_LONG;
  }
  // Must come before the open, which writes new values over db_handle and note_handle; the old
  // handles would otherwise be lost without being closed.
  ReleaseHandles();
  plat::STATUS status;
  if (by_unid) {
    status = OpenDatabaseNoteByUnid(session, Server, FilePath, *unid, &db_handle, &note_handle, 0,
                                             AutoDecrypt, note_key);
    // Opening by universal id does not go through NoteID, so it is read back from the note to keep
    // the member in step with note_handle.
    if (status == plat::NOERROR) plat::nsf::NoteIdGet(note_handle, &NoteID);
  } else {
    status = OpenDatabaseAndFindNote(session, Server, FilePath, NoteID, nullptr, nullptr, nullptr,
                                              &db_handle, &note_handle, 0, AutoDecrypt, note_key);
  }
  // The handles just opened belong to this item, so the next ReleaseHandles has to close them.
  if (state) state->borrowed_handles = 0;
  last_notes_status = status;
  // An open note is not yet a connected item. The callers set this once they have found or created
  // the field.
  IsConnected = 0;
  return status;
}

// Closes what the item owns and forgets borrowed handles.
void NuvexRTItem::ReleaseHandles() {
  // An item without state counts as the owner of its handles.
  const bool borrowed = state && state->borrowed_handles;
  if (note_handle && !borrowed) {
    // Other items of the session may have borrowed this very note. They are cleaned up before the
    // close, since afterwards their handles would refer to a closed note. Both the note and the
    // database must match.
    for (NuvexRTItem* other = session ? session->live_items : nullptr; other; other = other->next_item) {
      if (other != this && other->state && other->state->borrowed_handles && other->note_handle == note_handle &&
          other->db_handle == db_handle)
        other->CleanupTraces();
    }
    plat::nsf::NoteClose(note_handle);
  }
  // The note is closed before the database it was opened from.
  if (db_handle && !borrowed) plat::nsf::DbClose(db_handle);
  note_handle = 0;
  db_handle = 0;
  if (state) {
    // The loaded body belongs to the note being given up and must not be taken for that of the
    // next one.
    FreeLoadedBody();
    state->borrowed_handles = 0;
    state->connect_scratch = 0;
  }
}

plat::STATUS NuvexRTItem::FinishOpeningConnect(plat::STATUS status) {
  // A status from the open or the field step wins over a bad name. The program code matters just
  // when everything else succeeded, and it stays readable in last_program_code.
  if (status != plat::NOERROR) return status;
  if (last_program_code) return plat::ERR_BAD_ARGUMENT_SYS;
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::OpeningConnect(const char* server, const char* path, std::uint32_t note_id,
                                         const plat::UNIVERSALNOTEID* unid, bool by_unid, const char* item_name,
                                         int create) {
  // The steps below set this code but do not clear it, so one left from an earlier call would make
  // a good connect end in ERR_BAD_ARGUMENT_SYS.
  last_program_code = 0;
  plat::STATUS status = OpenForConnect(server, path, note_id, unid, by_unid, item_name);
  // OpenForConnect has refused this case before releasing anything. Going on would reach the
  // FieldName test, which would release the handles held from before.
  if (by_unid && !unid) return status;
  // Without a usable item name the note just opened serves no purpose and is closed again. For a
  // name of 257 bytes and a good open, status is NOERROR and the result is ERR_BAD_ARGUMENT_SYS.
  if (!FieldName) {
    if (note_handle) ReleaseHandles();
    return status ? status : plat::ERR_BAD_ARGUMENT_SYS;
  }
  if (status == plat::NOERROR) {
    // `create` is looked at just when the field is missing, so an existing field is not replaced
    // here. If the field is neither there nor created, IsConnected stays 0 while status remains
    // NOERROR; callers have to check IsConnected as well as the result.
    if (plat::nsf::ItemIsPresent(note_handle, FieldName) || (create && CreateBlankRichTextItem() == plat::NOERROR)) {
      IsConnected = 1;
      status = InitialFontTable();
      last_notes_status = status;
    }
  }
  return FinishOpeningConnect(status);
}

plat::STATUS NuvexRTItem::Connect(const char* server, const char* path, std::uint32_t note_id, const char* item_name,
                                  int create, const char*) {
  return OpeningConnect(server, path, note_id, nullptr, false, item_name, create);
}

plat::STATUS NuvexRTItem::Connect(const char* server, const char* path, const plat::UNIVERSALNOTEID* unid,
                                  const char* item_name, int create, const char*) {
  return OpeningConnect(server, path, 0, unid, true, item_name, create);
}

// Works like OpeningConnect except for the field: a missing field is made even without `create`,
// and with `create` a blank item is made even when the field is there.
plat::STATUS NuvexRTItem::CreateConnect(const char* server, const char* path, std::uint32_t note_id,
                                        const plat::UNIVERSALNOTEID* unid, bool by_unid, const char* item_name,
                                        int create) {
  last_program_code = 0;
  plat::STATUS status = OpenForConnect(server, path, note_id, unid, by_unid, item_name);
  if (status != plat::NOERROR) return status;
  if (!FieldName) return FinishOpeningConnect(status);
  if (create || !plat::nsf::ItemIsPresent(note_handle, FieldName)) status = CreateBlankRichTextItem();
  last_notes_status = status;
  // Presence decides the connection, not the status of the creation. If creating fails while a
  // field of that name is there, the item is connected and the failing status is still returned.
  if (plat::nsf::ItemIsPresent(note_handle, FieldName)) {
    IsConnected = 1;
    InitialFontTable();
  }
  return FinishOpeningConnect(status);
}

plat::STATUS NuvexRTItem::Create(const char* server, const char* path, const char* id_text, const char* item_name,
                                 int create, const char*) {
  const IdText id = ReadIdText(id_text);
  if (!id.valid) return plat::ERR_ITEM_NOT_FOUND;
  return CreateConnect(server, path, id.note_id, &id.unid, id.by_unid, item_name, create);
}

plat::STATUS NuvexRTItem::Create(const char* server, const char* path, std::uint32_t note_id, const char* item_name,
                                 int create, const char*) {
  return CreateConnect(server, path, note_id, nullptr, false, item_name, create);
}

plat::STATUS NuvexRTItem::Create(const char* server, const char* path, const plat::UNIVERSALNOTEID* unid,
                                 const char* item_name, int create, const char*) {
  return CreateConnect(server, path, 0, unid, true, item_name, create);
}

plat::STATUS NuvexRTItem::CopyItemOpen(const char* path, std::uint32_t note_id, const plat::UNIVERSALNOTEID* unid,
                                       bool by_unid, const char* item_name) {
  // These checks stand before ReleaseHandles, so a refused call leaves the held note and
  // last_program_code as they were.
  if (!Length(path) || !Length(item_name)) return plat::PC_NAME_TOO_LONG;
  if (by_unid && !unid) return plat::ERR_NOT_FOUND;
  last_program_code = 0;
  if (!by_unid) NoteID = note_id;
  ReleaseHandles();
  plat::STATUS status;
  if (by_unid) {
    status = OpenDatabaseNoteByUnid(session, Server, FilePath, *unid, &db_handle, &note_handle, 0,
                                             AutoDecrypt, note_key);
    if (status == plat::NOERROR) plat::nsf::NoteIdGet(note_handle, &NoteID);
  } else {
    status = OpenDatabaseAndFindNote(session, Server, FilePath, NoteID, nullptr, nullptr, nullptr,
                                              &db_handle, &note_handle, 0, AutoDecrypt, note_key);
  }
  last_notes_status = status;
  // No field is looked up in this path, so the item ends with an open note but not connected.
  IsConnected = 0;
  return FinishOpeningConnect(status);
}

plat::STATUS NuvexRTItem::CopyItem(const char*, const char* path, const char* id_text, const char* item_name,
                                   int) {
  const IdText id = ReadIdText(id_text);
  if (!id.valid) return plat::ERR_ITEM_NOT_FOUND;
  return CopyItemOpen(path, id.note_id, &id.unid, id.by_unid, item_name);
}

plat::STATUS NuvexRTItem::CopyItem(const char*, const char* path, std::uint32_t note_id, const char* item_name, int) {
  return CopyItemOpen(path, note_id, nullptr, false, item_name);
}

plat::STATUS NuvexRTItem::CopyItem(const char*, const char* path, const plat::UNIVERSALNOTEID* unid,
                                   const char* item_name, int) {
  return CopyItemOpen(path, 0, unid, true, item_name);
}

// ---- borrowing connects ----

// Steps shared by the borrowing connects: take the caller's note, its database and id, the path of that
// database, and the item name (1 to 256 characters, else 20012).
void NuvexRTItem::TakeNote(std::uint32_t note, const char* item_name, bool limit_name) {
  // Closes handles the item owns. The note passed in must therefore not be one this item owns,
  // unless it has been marked as borrowed first, as ConnectBackendInternalExt does.
  ReleaseHandles();
  note_handle = note;
  db_handle = plat::nsf::NoteDb(note);
  // Cleared first so that the id of the previous note does not stay behind if the read below
  // fails.
  NoteID = 0;
  plat::nsf::NoteIdGet(note, &NoteID);
  SetText(Server, "");
  std::string canonical, absolute;
  if (db_handle) plat::nsf::DbPathGet(db_handle, &canonical, &absolute);
  // The canonical path is kept and the absolute one dropped. Without a database handle the path
  // becomes the empty string, not null.
  SetText(FilePath, canonical);
  const std::size_t n = Length(item_name);
  if (!limit_name) {
    // Without the limit a name of any length is taken, and null keeps the present FieldName. The
    // comparison is more than a saving: ConnectBackend passes FieldName itself down to here, and
    // SetText would free that text before copying it.
    if (item_name && (!FieldName || std::strcmp(FieldName, item_name) != 0)) SetText(FieldName, item_name);
  } else if (n >= 1 && n <= kMaxName) {
    SetText(FieldName, item_name);
  } else {
    ClearText(FieldName);
    last_program_code = plat::PC_NAME_TOO_LONG;
  }
  // Set after ReleaseHandles, which clears the flag. From here on the note and database are the
  // caller's to close, and ReleaseHandles merely forgets them.
  if (state) state->borrowed_handles = 1;
  IsConnected = 0;
}

plat::STATUS NuvexRTItem::FinishBorrowingConnect(plat::STATUS status, bool define_default) {
  if (status != plat::NOERROR) return status;
  if (last_program_code) return plat::ERR_BAD_ARGUMENT_SYS;
  // An existing default chunk is kept; one is defined just when the item has none.
  if (define_default && !default_chunk) default_chunk = DefineChunk("Everything");
  return plat::NOERROR;
}

// Converts a MIME field in place; 14409 passes back, anything else leaves the field as it is when the
// conversion could not make rich text of it.
plat::STATUS NuvexRTItem::ConvertMimeField(const char* caller) {
  if (QuorvelDebugLevel() > 1)
    plat::LogEvent(0, "Serivane ConvertFromMIMEBackend by %s converted %s [line %d]", caller, FieldName, __LINE__);
  return ConvertFromMIMEBackend(note_handle, FieldName, "", 0, "", 0);
}

plat::STATUS NuvexRTItem::ConnectBackend(std::uint32_t note, const char* item_name, int create) {
  last_program_code = 0;
  last_notes_status = 0;
  // Refused before TakeNote, so the item stays bound to its previous note.
  if (!note) return plat::ERR_BAD_ARGUMENT_SYS;
  TakeNote(note, item_name, true);
  if (state) state->container_type = 0;
  plat::STATUS status = plat::NOERROR;
  if (FieldName && plat::nsf::ItemIsPresent(note, FieldName)) {
    const std::uint16_t type = GetItemValueType(note, FieldName);
    if (type == plat::nsf::TYPE_COMPOSITE) {
      IsConnected = 1;
    } else if (type == plat::nsf::TYPE_MIME_PART) {
      RemoveAttachmentsBySuffix(note, ".icon.gif");
      status = ConvertMimeField("ConnectBackend");
      // The one conversion failure that is returned. Any other status is dropped, and the type
      // read again below decides whether the field is now rich text.
      if (status == plat::ERR_TABLES_TOO_DEEP) {
        last_notes_status = status;
        return status;
      }
      status = plat::NOERROR;
      const std::uint16_t now = GetItemValueType(note, FieldName);
      if (now == plat::nsf::TYPE_COMPOSITE) {
        IsConnected = 1;
      } else {
        plat::UNIVERSALNOTEID unid;
        plat::nsf::NoteUnidGet(note, &unid);
        Report("Cannot connect to item of type " + std::to_string(now) + " in note " + UnidGroups(unid) +
               ".  Not rich text!");
        // Not being rich text is reported to the user but is no error to the caller, who sees it
        // from IsConnected being 0.
        return plat::NOERROR;
      }
    } else {
      // Neither rich text nor MIME: this item is passed as its own "other" item, and the shared
      // routine replaces the field with a rich-text field holding its text.
      return ConnectBackendInternal(this, FieldName);
    }
  } else if (FieldName && create) {
    // Reached just when the field is missing, so nothing existing is overwritten.
    if (CreateBlankRichTextItem() == plat::NOERROR) IsConnected = 1;
  }
  if (IsConnected) InitialFontTable();
  // A default chunk kept from an earlier connect has to point at this item before it is used
  // again.
  if (default_chunk) default_chunk->item = this;
  return FinishBorrowingConnect(status, true);
}

plat::STATUS NuvexRTItem::ConnectMimeBackend(std::uint32_t note, const char* item_name, int, const char*) {
  last_program_code = 0;
  last_notes_status = 0;
  if (!note) return plat::ERR_BAD_ARGUMENT_SYS;
  TakeNote(note, item_name, true);
  // The same value as the mode with which ConnectBackendInternalExt accepts MIME fields; 0 goes
  // with rich text.
  if (state) state->container_type = 3;
  if (FieldName && plat::nsf::ItemIsPresent(note, FieldName)) {
    const std::uint16_t type = GetItemValueType(note, FieldName);
    // Just MIME is accepted and nothing is converted. A field of another type is reported, a
    // missing one is not, and neither makes the call fail by itself: IsConnected stays 0.
    if (type == plat::nsf::TYPE_MIME_PART) IsConnected = 1;
    else Report("Cannot connect to item of type " + std::to_string(type) + ".  Not MIME!");
  }
  if (IsConnected) InitialFontTable();
  if (last_program_code) return plat::ERR_BAD_ARGUMENT_SYS;
  // The default chunk is defined again (none while the item is not connected).
  delete default_chunk;
  default_chunk = DefineChunk("Everything");
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::CreateBackend(std::uint32_t note, const char* item_name, int create) {
  last_program_code = 0;
  last_notes_status = 0;
  if (!note) return plat::ERR_BAD_ARGUMENT_SYS;
  TakeNote(note, item_name, true);
  if (state) state->container_type = 0;
  plat::STATUS status = plat::NOERROR;
  if (FieldName) {
    // With `create` a blank item is made even if the field exists; without it, just when the field
    // is missing.
    if (create || !plat::nsf::ItemIsPresent(note, FieldName)) status = CreateBlankRichTextItem();
    if (plat::nsf::ItemIsPresent(note, FieldName)) {
      IsConnected = 1;
      InitialFontTable();
    }
  }
  last_notes_status = status;
  if (default_chunk) default_chunk->item = this;
  return FinishBorrowingConnect(status, true);
}

plat::STATUS NuvexRTItem::ConnectBackendInternal(NuvexRTItem* other, const char* item_name) {
  // Mode 0 asks for rich text, with MIME and other field types converted on the way.
  return ConnectBackendInternalExt(other, item_name, 0);
}

// Binds the default chunk to this item with the whole-item definition.
void NuvexRTItem::ResetDefaultChunk() {
  if (!default_chunk) default_chunk = DefineChunk("Everything");
  if (!default_chunk) return;
  default_chunk->item = this;
  const chunkdef_info* chain = default_chunk->Chain();
  // The chunk counts as whole-item just when its chain is a single link of scope kScopeEverything.
  // A longer chain or another scope is defined anew; a fitting one is left alone.
  if (!chain || chain->next || chain->scope != kScopeEverything) default_chunk->DefineChunk(this, "Everything");
  // Back to the start, as a position reached in an earlier binding has no meaning for this one.
  default_chunk->position = 0;
}

// Appends `text` to the (blank) field through the chunk "Everything": each line (ended by LF or CR LF)
// is a paragraph of its own, as a person typing the text would get; a line longer than a text record is
// appended in several runs, cut between LMBCS groups. The records are kept in memory while the lines go
// in and written back once.
plat::STATUS NuvexRTItem::AppendTextRun(const std::string& text) {
  // Nothing to append: the field stays blank, and no chunk is made.
  if (text.empty()) return plat::NOERROR;
  NuvexRTChunk* chunk = DefineChunk("Everything");
  if (!chunk) return plat::ERR_BAD_ARGUMENT_SYS;
  // Neither written back nor saved per line: the note is saved by its owner, as before the conversion.
  const std::uint16_t cache = CacheRecords;
  const std::uint16_t autosave = AutoSave;
  CacheRecords = 1;
  AutoSave = 0;
  plat::STATUS status = plat::NOERROR;
  std::string_view rest(text);
  while (status == plat::NOERROR) {
    // "a\r\nb\n" gives the run "a", a new line, the run "b", a new line, and then an empty rest
    // that ends the loop. A closing LF thus leaves an empty last paragraph, while "a\r\nb" ends
    // right after "b".
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    // The CR is dropped just as part of CR LF. A last line without LF keeps a CR at its end.
    if (!line.empty() && line.back() == '\r' && lf != std::string_view::npos) line.remove_suffix(1);
    while (status == plat::NOERROR && !line.empty()) {
      std::size_t piece = plat::charset::MeasureLmbcsText(line, kTextRunPiece);
      // A measured length of 0 would leave the line as long as it was and the loop would not end,
      // so a plain cut is made instead.
      if (piece == 0) piece = std::min<std::size_t>(line.size(), kTextRunPiece);
      const std::string run(line.substr(0, piece));
      // The length parameter has 16 bits, and kTextRunPiece of 60000 stays below 65535. A line of
      // 64830 bytes needs two runs, 60000 and 4830 if the cut falls between two groups.
      status = chunk->AppendText(run.c_str(), static_cast<std::uint16_t>(piece), nullptr);
      line.remove_prefix(piece);
    }
    // The last line has no LF, so the loop ends before a paragraph break is added.
    if (lf == std::string_view::npos) break;
    rest.remove_prefix(lf + 1);
    if (status == plat::NOERROR) status = chunk->AppendNewLines(0, 1);
  }
  // Put back on failure as well, and before Commit, which thus runs under the caller's own
  // settings.
  CacheRecords = cache;
  AutoSave = autosave;
  if (status == plat::NOERROR) status = Commit();
  delete chunk;
  return status;
}

plat::STATUS NuvexRTItem::ConnectBackendInternalExt(NuvexRTItem* other, const char* item_name, int mode) {
  // Mode 0 binds to rich text and mode 3 to MIME. Any other value is refused with the handles
  // untouched.
  if (mode != 0 && mode != 3) {
    IsConnected = 0;
    last_notes_status = plat::ERR_BAD_ARGUMENT_SYS;
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  // Copied to a local because TakeNote releases this item's handles, which sets note_handle to 0
  // if `other` is this item.
  const std::uint32_t note = other ? other->note_handle : 0;
  if (!note) {
    IsConnected = 0;
    last_notes_status = plat::ERR_UNKNOWN_DESIGN_KIND;
    return plat::ERR_UNKNOWN_DESIGN_KIND;
  }
  // The other item may be this one: keep its handles while taking them over.
  if (other == this) {
    FreeLoadedBody();
    // Marked as borrowed so that ReleaseHandles inside TakeNote forgets the handles instead of
    // closing the note that is about to be taken over.
    if (state) state->borrowed_handles = 1;
  }
  TakeNote(note, item_name, false);
  if (state) {
    const std::string_view name = FieldName ? FieldName : "";
    state->image_resource = 0;
    // Just the first five characters count, in any case, so "$Body1" is a design body too.
    // "$ImageData" must match in full and sets both flags below.
    state->design_body = name.size() >= 5 && plat::EqualsNoCase(name.substr(0, 5), "$Body") ? 1 : 0;
    if (plat::EqualsNoCase(name, "$ImageData")) state->design_body = state->image_resource = 1;
    state->container_type = static_cast<std::uint16_t>(mode);
  }
  plat::STATUS status = plat::NOERROR;
  std::string kept_text;
  bool have_text = false;
  if (FieldName && plat::nsf::ItemIsPresent(note, FieldName)) {
    const std::uint16_t type = GetItemValueType(note, FieldName);
    if ((mode == 0 && type == plat::nsf::TYPE_COMPOSITE) || (mode == 3 && type == plat::nsf::TYPE_MIME_PART)) {
      IsConnected = 1;
    } else if (mode == 0 && type == plat::nsf::TYPE_MIME_PART) {
      ConvertMimeField("ConnectBackendInternal");
      // The status of the conversion is not used; the type the field has afterwards decides.
      if (GetItemValueType(note, FieldName) == plat::nsf::TYPE_COMPOSITE) IsConnected = 1;
    } else if (mode == 0) {
      // A field of another type becomes a rich-text field holding its text. It is replaced only when its
      // whole text fits, and put back as it was when the new field cannot be written.
      std::string text;
      const plat::STATUS read =
          plat::nsf::ItemConvertToText(note, FieldName, ",", &text, kMaxConvertedText + 1);
      if (read != plat::NOERROR || text.size() > kMaxConvertedText) {
        status = read != plat::NOERROR ? read : plat::ERR_BAD_ARGUMENT_SYS;
        last_program_code = plat::PC_NOT_RICH_TEXT;
      } else {
        // Saved before the delete, since after it there is nothing left to restore from.
        const std::vector<SavedItem> saved = SaveField(note, FieldName);
        plat::nsf::ItemDelete(note, FieldName);
        status = CreateBlankRichTextItem();
        if (status == plat::NOERROR) {
          // Has to be set before AppendTextRun, which works through a chunk, and DefineChunk gives
          // none while the item is not connected.
          IsConnected = 1;
          kept_text = std::move(text);
          have_text = true;
        } else {
          RestoreField(note, FieldName, saved);
        }
        if (have_text) {
          const plat::STATUS written = AppendTextRun(kept_text);
          if (written != plat::NOERROR) {
            RestoreField(note, FieldName, saved);
            // Takes back the connection set above: the field has its old type again, so the item
            // must not be treated as rich text.
            IsConnected = 0;
            status = written;
            have_text = false;
          }
        }
      }
    }
    // Names the type read before any conversion. It also appears when the text was too long or
    // could not be written, besides the returned status.
    if (!IsConnected) Report("Cannot connect to item of type " + std::to_string(type) + ".  Not rich text");
  }
  last_notes_status = status;
  // A MIME binding gets neither a font table nor a default chunk here.
  if (mode == 3) return status;
  if (IsConnected) {
    InitialFontTable();
    ResetDefaultChunk();
  }
  return status;
}

plat::STATUS NuvexRTItem::ReconnectBackendInternal() {
  // Dropped before the checks, so after a refused or failed reconnect the item has no default
  // chunk and is not connected.
  delete default_chunk;
  default_chunk = nullptr;
  IsConnected = 0;
  if (!note_handle || !FieldName) return plat::ERR_BAD_ARGUMENT_SYS;
  // Makes later reads load the field from the note again instead of using the body held in memory.
  FreeLoadedBody();
  if (!plat::nsf::ItemIsPresent(note_handle, FieldName)) {
    const plat::STATUS status = CreateBlankRichTextItem();
    if (status != plat::NOERROR) return status;
  }
  IsConnected = 1;
  InitialFontTable();
  // The default chunk is null by now, so this defines a new one.
  ResetDefaultChunk();
  return plat::NOERROR;
}

// ---- design-element connects ----

plat::STATUS NuvexRTItem::BindDesignNote(const char* design_name, const char* copy_name, const char* pattern,
                                         const char* item_name, bool in_current_db) {
  // Opens or finds the design note and binds to `item_name` in it. Server and FilePath must be set
  // beforehand unless the search runs in the database already held.
  if (state) state->design_body = 1;
  if (!Length(item_name)) {
    ClearText(FieldName);
    last_program_code = plat::PC_NAME_TOO_LONG;
    return plat::PC_NAME_TOO_LONG;
  }
  SetText(FieldName, item_name);
  if (state) {
    state->image_resource = plat::EqualsNoCase(FieldName, "$ImageData") ? 1 : 0;
    state->container_type = 0;
  }
  // An empty copy name is passed on as null, so the lookup sees one form of "no copy name".
  const char* copy = Length(copy_name) ? copy_name : nullptr;
  plat::STATUS status;
  if (in_current_db) {
    std::uint32_t note = 0;
    status = db_handle ? FindDesignNote(session, db_handle, NoteID, design_name, pattern, copy, &note, 0,
                                                 AutoDecrypt, note_key)
                       : plat::ERR_DATABASE_NOT_OPEN;
    if (status == plat::NOERROR) {
      // The old note is closed just after the new one has been found, so a failed search leaves
      // the item holding its previous note. A borrowed note is not closed, as it belongs to
      // someone else.
      if (note_handle && state && !state->borrowed_handles) plat::nsf::NoteClose(note_handle);
      note_handle = note;
    }
  } else {
    // Here the database changes too, so the old handles go before the open writes new ones.
    ReleaseHandles();
    status = OpenDatabaseAndFindNote(session, Server, FilePath, 0, design_name, pattern, copy, &db_handle,
                                              &note_handle, 0, AutoDecrypt, note_key);
  }
  last_notes_status = status;
  if (status != plat::NOERROR) return status;
  if (state) state->borrowed_handles = 0;
  plat::nsf::NoteIdGet(note_handle, &NoteID);
  IsConnected = 0;
  // There is no create switch in this path: a field missing from the design note is made blank. If
  // that fails, the result is NOERROR with IsConnected 0.
  if (plat::nsf::ItemIsPresent(note_handle, FieldName) || CreateBlankRichTextItem() == plat::NOERROR) {
    IsConnected = 1;
    return InitialFontTable();
  }
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::ConnectFormBody(const char* server, const char* path, const char* design_name,
                                          const char* copy_name, const char* pattern, const char* item_name) {
  last_program_code = 0;
  // Done before the names change, and BindDesignNote may release again without harm because the
  // handles are 0 by then.
  ReleaseHandles();
  SetText(Server, server ? server : "");
  SetText(FilePath, path ? path : "");
  return BindDesignNote(design_name, copy_name, pattern, item_name, false);
}

plat::STATUS NuvexRTItem::ConnectFormBodyInDB(std::uint32_t, const char* design_name, const char* copy_name,
                                              const char* pattern, const char* item_name) {
  // The design note is searched in the database the item holds; the handle argument is not consulted.
  last_program_code = 0;
  return BindDesignNote(design_name, copy_name, pattern, item_name, true);
}

plat::STATUS NuvexRTItem::ConnectFormBody(const char* server, const char* path, const char* design_name,
                                          const char* copy_name) {
  // The short forms from here on differ just in the flag pattern and the item name they pass. The
  // pattern goes to the design lookup unchanged.
  return ConnectFormBody(server, path, design_name, copy_name, "-U-W", "$Body");
}
plat::STATUS NuvexRTItem::ConnectForm(const char* server, const char* path, const char* design_name,
                                      const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "-U-W", "$Body");
}
plat::STATUS NuvexRTItem::ConnectSubform(const char* server, const char* path, const char* design_name,
                                         const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "+U", "$Body");
}
plat::STATUS NuvexRTItem::ConnectSubformBody(const char* server, const char* path, const char* design_name,
                                             const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "+U", "$Body");
}
plat::STATUS NuvexRTItem::ConnectPage(const char* server, const char* path, const char* design_name,
                                      const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "(+-*W", "$Body");
}
plat::STATUS NuvexRTItem::ConnectPageBody(const char* server, const char* path, const char* design_name,
                                          const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "(+-*W", "$Body");
}
plat::STATUS NuvexRTItem::ConnectSharedField(const char* server, const char* path, const char* design_name,
                                             const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "*", "$Body");
}
plat::STATUS NuvexRTItem::ConnectFrameSet(const char* server, const char* path, const char* design_name,
                                          const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "(+-*#", "$FrameSet");
}
plat::STATUS NuvexRTItem::ConnectImageResource(const char* server, const char* path, const char* design_name,
                                               const char* copy_name) {
  // The item name matters beyond the lookup: BindDesignNote sets image_resource when it is
  // "$ImageData".
  return ConnectFormBody(server, path, design_name, copy_name, "+i", "$ImageData");
}
plat::STATUS NuvexRTItem::ConnectFileResource(const char* server, const char* path, const char* design_name,
                                              const char* copy_name) {
  return ConnectFormBody(server, path, design_name, copy_name, "(+g=-/*", "$FileData");
}

namespace {

// The name with ".xsp" appended unless it is longer than four characters and already ends in ".xsp"
// (any case).
std::string XspName(const char* design_name) {
  const std::string_view name = design_name ? design_name : "";
  // "Home" becomes "Home.xsp" and "Home.XSP" stays as it is. A name of just ".xsp" has four
  // characters and becomes ".xsp.xsp".
  if (name.size() > 4 && plat::EqualsNoCase(name.substr(name.size() - 4), ".xsp")) return std::string(name);
  return std::string(name) + ".xsp";
}

}  // namespace

plat::STATUS NuvexRTItem::ConnectXPage(const char* server, const char* path, const char* design_name,
                                       const char* copy_name) {
  // The temporary string lives until the whole call has returned, so the pointer from c_str stays
  // valid throughout the connect. It must not be kept beyond it.
  return ConnectFormBody(server, path, XspName(design_name).c_str(), copy_name, "*gK", "$FileData");
}
plat::STATUS NuvexRTItem::ConnectCustomControl(const char* server, const char* path, const char* design_name,
                                               const char* copy_name) {
  return ConnectFormBody(server, path, XspName(design_name).c_str(), copy_name, "*g;", "$FileData");
}
