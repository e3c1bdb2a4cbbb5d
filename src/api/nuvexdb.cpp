// NuvexDatabase and NuvexDocument: construction and opening, the property handler tables and their text
// reading and writing, the current document, notes, connected item and chunk, and folders.
#include "api/nuvexdb.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "collection/colli.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/folders.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

// The ids are the same constants as in the JSON-RPC property table. ReadTextRow finds a row by
// name and passes its id to the switch in GetPropertyText, so a new row also needs a case there.
// The row with the null name ends the scan in WriteTextRow and must stay last.
const PropertyHandler DatabasePropertyHandlers[] = {
    {"DefaultForm", kPropertyText, kPropertyAreaScratch, kDbPropDefaultForm, 1, 0, 1, 0, 0},
    {"FilePath", kPropertyText, kPropertyAreaScratch, kDbPropFilePath, 1, 0, 1, 0, 0},
    {"Server", kPropertyText, kPropertyAreaScratch, kDbPropServer, 1, 0, 1, 0, 0},
    {"Title", kPropertyText, kPropertyAreaScratch, kDbPropTitle, 1, 0, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

// These rows make the two names known: reading one gives an empty text of length 0, and setting
// one is refused with a message instead of being passed over silently.
const PropertyHandler DocumentPropertyHandlers[] = {
    {"Authors", kPropertyText, kPropertyAreaScratch, kDocPropAuthors, 1, 0, 1, 0, 0},
    {"Readers", kPropertyText, kPropertyAreaScratch, kDocPropReaders, 1, 0, 1, 0, 0},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, 0},
};

namespace {

// Longest title in bytes, without the terminator; a title of 200 bytes is answered as its first
// 127.
constexpr std::size_t kTitleLimit = 127;

// Copies at most size - 1 bytes of `text` into `out` and terminates it.
void CopyCut(char* out, std::size_t size, std::string_view text) {
  // `size` must be at least 1, since size - 1 would wrap around for 0. The limit counts bytes, not
  // characters.
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
}

// Empties the session area a text row names.
void ClearArea(LSXLsiSession* session, std::uint16_t category) {
  // The scratch area also has a stored length, which is reset together with its text so that the
  // two agree.
  switch (category) {
    case kPropertyAreaScratch:
      session->scratch[0] = '\0';
      session->scratch_length = 0;
      break;
    case kPropertyAreaMessage: session->message_buffer[0] = '\0'; break;
    case kPropertyAreaWork1: session->work_buffer1[0] = '\0'; break;
    case kPropertyAreaWork2: session->work_buffer2[0] = '\0'; break;
    default: break;
  }
}

// Writes a refusal into the scratch buffer and hands it to the host.
void Refuse(LSXLsiSession* session, const char* format, const char* name) {
  std::snprintf(session->scratch, sizeof session->scratch, format, session->message_prefix, name);
  // The length is measured on the buffer because snprintf returns the untruncated length, which
  // could exceed what was really written.
  session->scratch_length = static_cast<std::uint16_t>(std::strlen(session->scratch));
  ShowStatusMessage(session->scratch);
}

// The reading steps shared by both classes once the row is found: the area cleared, the value produced
// into the scratch buffer by `produce`, its length cut to the maximum and copied to the caller.
template <class Produce>
std::uint16_t ReadTextRow(LSXLsiSession* session, const PropertyHandler* table, const char* name, char* buffer,
                          std::uint16_t max_length, Produce produce) {
  // A null or unknown name returns 0 before any session area is touched.
  const PropertyHandler* row = name ? FindPropertyHandler(table, name) : nullptr;
  if (!row) return 0;
  // Clearing first keeps the text of an earlier call from being answered when `produce` writes
  // nothing, as happens for the document's rows.
  ClearArea(session, row->category);
  produce(row->property_id);
  std::size_t length = std::strlen(session->scratch);
  length = std::min<std::size_t>(length, max_length);
  // A caller may pass the scratch buffer itself, where the value already stands, and copying it
  // onto itself is skipped. Any other buffer needs max_length + 1 bytes, because the terminator
  // goes at buffer[length] and length can equal max_length.
  if (buffer != session->scratch) {
    std::memcpy(buffer, session->scratch, length);
    buffer[length] = '\0';
  }
  return static_cast<std::uint16_t>(length);
}

// The writing steps shared by both classes (every row of their tables is read-only).
int WriteTextRow(LSXLsiSession* session, const PropertyHandler* table, const char* name, const char* value) {
  // The result is 1 in one case, a keyed text in which no settable row's key occurs. Every other
  // path returns 0, refusals included, so a caller learns of a refusal from the message and not
  // from the result.
  if (!name) return 0;
  if (!value) {
    // Keyed form: a Key=Value text; the first settable row whose key is present ends the call.
    if (!std::strchr(name, '=')) return 0;
    char key[140];
    char found[4096];
    // Bounded twice, by the row limit and by the null name, so the scan also ends in a table that
    // fills all its rows.
    for (std::size_t i = 0; i < kMaxPropertyHandlerRows && table[i].name; ++i) {
      if (!table[i].set_op) continue;
      // The key is the row's name with an equals sign: a row named Title is looked up as "Title=".
      std::snprintf(key, sizeof key, "%s=", table[i].name);
      if (GetPropertyValueN(name, key, found)) return 0;
    }
    return 1;
  }
  const PropertyHandler* row = FindPropertyHandler(table, name);
  if (!row) return 0;
  // The read-only mark is tested first, so a row that is read-only and also has no setter gets the
  // read-only message.
  if (row->read_only) {
    Refuse(session, "%s: Unable to set read-only property '%s'", row->name);
  } else if (!row->set_op && !row->direct_write) {
    Refuse(session, "%s: No handler enabled to set property '%s'", row->name);
  }
  return 0;
}

}  // namespace

// ---------------------------------------------------------------- NuvexDatabase

NuvexDatabase::NuvexDatabase(LSXLsiSession* owner, const char* server_name, const char* path) : session(owner) {
  if (server_name) CopyCut(server, sizeof server, server_name);
  if (path) CopyCut(file_path, sizeof file_path, path);
  // The path is looked up in the session only when there is a session and a non-empty path;
  // otherwise entry is null and the constructor stops below with kNuvexBadObject.
  entry = session && *file_path ? session->ValidQuorvelDB(file_path) : nullptr;
  if (!session || !entry) {
    last_status = kNuvexBadObject;
    return;
  }
  std::uint32_t handle = 0;
  // The open is given an empty server name; the server copied above is kept for the Server
  // property.
  last_status = OpenDatabaseByName(session, "", file_path, &handle);
  // The handle is stored only after a successful open, so the other methods can take a nonzero
  // db_handle to mean that the database is open.
  if (last_status == plat::NOERROR) db_handle = handle;
}

// The collection and the document go first: the document's destructor closes its note, which was
// opened through this database handle, so DbClose has to come last.
NuvexDatabase::~NuvexDatabase() {
  delete collection;
  collection = nullptr;
  delete document;
  document = nullptr;
  if (db_handle) plat::nsf::DbClose(db_handle);
  db_handle = 0;
}

// The handler table has only text rows, so the number is 0 whatever the name. A closed database is
// told apart through last_status and last_code.
double NuvexDatabase::GetPropertyNumber(const char*) {
  if (!db_handle) {
    last_status = kNuvexDbNotOpen;
    last_code = kNuvexDbNotOpenCode;
  }
  return 0;
}

std::uint16_t NuvexDatabase::SetPropertyNumber(const char*, double) {
  if (db_handle) return 0;
  last_status = kNuvexDbNotOpen;
  last_code = kNuvexDbNotOpenCode;
  return kNuvexDbNotOpen;
}

// The buffer is emptied before the checks, so a caller that ignores the returned length still
// finds a terminated text after a failure.
std::uint16_t NuvexDatabase::GetPropertyText(const char* name, char* buffer, std::uint16_t max_length) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  if (!db_handle || !session) {
    last_status = kNuvexDbNotOpen;
    last_code = kNuvexDbNotOpenCode;
    return 0;
  }
  return ReadTextRow(session, DatabasePropertyHandlers, name, buffer, max_length, [this](std::uint16_t id) {
    char* out = session->scratch;
    switch (id) {
      case kDbPropDefaultForm: {
        char form[64] = {};
        GetDefaultFormTitle(db_handle, form);
        // The size passed is that of the local array, not of the scratch buffer, so at most 63
        // bytes are answered.
        CopyCut(out, sizeof form, form);
        break;
      }
      // The path names the file (UTF-8); property texts are note text (LMBCS).
      case kDbPropFilePath: CopyCut(out, kScratchSize, plat::charset::Utf8ToLmbcs(file_path)); break;
      case kDbPropServer: CopyCut(out, kScratchSize, server); break;
      case kDbPropTitle: {
        std::string title;
        plat::nsf::DbTitleGet(db_handle, &title);
        // CopyCut takes a size that includes the terminator, hence the + 1.
        CopyCut(out, kTitleLimit + 1, title);
        break;
      }
      default: break;
    }
  });
}

// Returns 0 for a closed database as well as for a refused set; last_status and last_code are set
// only in the first case.
int NuvexDatabase::SetPropertyText(const char* name, const char* value, std::uint16_t) {
  if (!db_handle || !session) {
    last_status = kNuvexDbNotOpen;
    last_code = kNuvexDbNotOpenCode;
    return 0;
  }
  return WriteTextRow(session, DatabasePropertyHandlers, name, value);
}

plat::nsf::NOTEHANDLE NuvexDatabase::CurrentNoteHandle() const { return document ? document->note_handle : 0; }

// The document object is made on first use and then reused for later notes. If the open fails, the
// object stays with a zero note handle and the next call tries again with it. The result is 0
// exactly when a note is open.
std::uint16_t NuvexDatabase::OpenNote(const plat::UNIVERSALNOTEID& unid) {
  if (!document) {
    document = new (std::nothrow) NuvexDocument(session, this, &unid);
    if (!document) return kNuvexCannotMake;
  } else {
    document->OpenNote(unid);
  }
  return document->note_handle ? 0 : document->last_status;
}

// Deleting the document also releases its chunk and item and closes its note, so pointers to any
// of them are invalid afterwards. Without a document the call does nothing.
std::uint16_t NuvexDatabase::CloseNote() {
  delete document;
  document = nullptr;
  return 0;
}

// ---------------------------------------------------------------- NuvexDocument

NuvexDocument::NuvexDocument(LSXLsiSession* owner, NuvexDatabase* db, const plat::UNIVERSALNOTEID* id)
    : session(owner), database(db) {
  if (!database || !database->db_handle || !id) {
    last_status = kNuvexBadObject;
    return;
  }
  // The id is stored before the open, so that OpenNote() without arguments can try the same note
  // again after a failure.
  unid = *id;
  last_status = plat::nsf::NoteOpenByUnid(database->db_handle, unid, 0, &note_handle);
  // A zero handle keeps the destructor from closing a note that was never opened.
  if (last_status != plat::NOERROR) note_handle = 0;
}

// Takes over a note that is already open: the destructor or CloseNote will close it, so the caller
// must not. When the checks fail the handle is not taken and remains the caller's.
NuvexDocument::NuvexDocument(LSXLsiSession* owner, NuvexDatabase* db, plat::nsf::NOTEHANDLE note)
    : session(owner), database(db) {
  if (!database || !database->db_handle || !note) {
    last_status = kNuvexBadObject;
    return;
  }
  note_handle = note;
  plat::nsf::NoteUnidGet(note, &unid);
}

NuvexDocument::~NuvexDocument() {
  ReleaseItemAndChunk();
  if (note_handle) plat::nsf::NoteClose(note_handle);
  note_handle = 0;
}

// Called before the note is closed or replaced and before another item is connected, since the
// item and chunk belong to the note that was open when they were made. The chunk must be deleted
// before the item; the other way round, the item could free a default chunk that `chunk` still
// points to.
void NuvexDocument::ReleaseItemAndChunk() {
  // Deleting the item's default chunk clears the item's pointer to it.
  delete chunk;
  chunk = nullptr;
  delete item;
  item = nullptr;
}

double NuvexDocument::GetPropertyNumber(const char*) { return 0; }
std::uint16_t NuvexDocument::SetPropertyNumber(const char*, double) { return 0; }

std::uint16_t NuvexDocument::GetPropertyText(const char* name, char* buffer, std::uint16_t max_length) {
  if (!buffer) return 0;
  buffer[0] = '\0';
  if (!session) return 0;
  // Authors and Readers produce no value.
  return ReadTextRow(session, DocumentPropertyHandlers, name, buffer, max_length, [](std::uint16_t) {});
}

int NuvexDocument::SetPropertyText(const char* name, const char* value, std::uint16_t) {
  return session ? WriteTextRow(session, DocumentPropertyHandlers, name, value) : 0;
}

// Keeps unid, so OpenNote() can open the same note again. A second call finds a zero handle and
// returns 0.
std::uint16_t NuvexDocument::CloseNote() {
  ReleaseItemAndChunk();
  last_status = note_handle ? plat::nsf::NoteClose(note_handle) : 0;
  note_handle = 0;
  return last_status;
}

// Lets go of the present note before trying the new one, so after a failure the document has no
// note at all and does not fall back to the old one.
std::uint16_t NuvexDocument::OpenNote(const plat::UNIVERSALNOTEID& id) {
  ReleaseItemAndChunk();
  if (note_handle) plat::nsf::NoteClose(note_handle);
  note_handle = 0;
  if (!database || !database->db_handle) return last_status = kNuvexBadObject;
  last_status = plat::nsf::NoteOpenByUnid(database->db_handle, id, 0, &note_handle);
  if (last_status != plat::NOERROR) note_handle = 0;
  return last_status;
}

// With a note already open this only resets the status; the connected item and chunk are left as
// they are.
std::uint16_t NuvexDocument::OpenNote() {
  if (note_handle) return last_status = 0;
  if (!database || !database->db_handle) return last_status = kNuvexBadObject;
  last_status = plat::nsf::NoteOpenByUnid(database->db_handle, unid, 0, &note_handle);
  if (last_status != plat::NOERROR) note_handle = 0;
  return last_status;
}

std::uint16_t NuvexDocument::ConnectRTItem(const char* field_name, int create) {
  // An empty field name is the way to disconnect: item and chunk are released and the call
  // succeeds.
  if (!field_name || !*field_name) {
    ReleaseItemAndChunk();
    return 0;
  }
  // Asking again for the connected field keeps the item and the current chunk, even one that
  // DefineRTChunk narrowed. Names are compared without case, so "BODY" matches a connected "Body".
  // The note handle is compared too, because the same field name in another note is another item.
  if (item && item->IsConnected && item->note_handle == note_handle && item->FieldName &&
      plat::EqualsNoCase(item->FieldName, field_name)) {
    return 0;
  }
  ReleaseItemAndChunk();
  item = new (std::nothrow) NuvexRTItem(session);
  if (!item) return kNuvexCannotMake;
  const plat::STATUS status = item->ConnectBackend(note_handle, field_name, create);
  if (status != plat::NOERROR) {
    // An item that could not be connected is not kept, so a non-null `item` means a connected one
    // to DefineRTChunk.
    delete item;
    item = nullptr;
    return status;
  }
  chunk = item->DefineChunk("Everything");
  return 0;
}

std::uint16_t NuvexDocument::DefineRTChunk(const char* definition) {
  if (!definition || !*definition) definition = "Everything";
  if (!item) {
    // Without a connected item the field "Body" is used, with the create flag set.
    const std::uint16_t status = ConnectRTItem("Body", 1);
    if (status != 0) return status;
    if (!item) return kNuvexCannotMake;
  }
  // The item's default chunk is kept for reuse and must survive a change of definition. Any other
  // chunk belongs to the document and is deleted before it is replaced.
  if (chunk != item->default_chunk) delete chunk;
  chunk = nullptr;
  if (plat::EqualsNoCase(definition, "Everything")) {
    // The default chunk is made once and remembered in the item, so going from "Everything" to
    // another definition and back gives the same object again.
    if (!item->default_chunk) item->default_chunk = item->DefineChunk("Everything");
    chunk = item->default_chunk;
  } else {
    chunk = item->DefineChunk(definition);
  }
  return chunk ? 0 : item->last_notes_status;
}

// Works in three steps: the folder's name gives its note id, that id gives the folder's universal
// id, and the open note's own id is then added or removed. A failed name lookup is reported as
// kNuvexNotFound whatever its cause, while later failures return their own status.
std::uint16_t NuvexDocument::FolderChange(const char* folder, bool add) {
  if (!folder || !*folder || !note_handle || !database || !database->db_handle) return kNuvexNotFound;
  plat::nsf::NOTEID folder_id = 0;
  // Folders are stored as view design notes, hence the search by the view class.
  if (plat::nsf::DesignFindByName(database->db_handle, folder, plat::nsf::NOTE_CLASS_VIEW, "", &folder_id) !=
      plat::NOERROR) {
    return kNuvexNotFound;
  }
  plat::UNIVERSALNOTEID folder_unid{};
  plat::STATUS status = plat::nsf::NoteUnidFromId(database->db_handle, folder_id, &folder_unid);
  if (status != plat::NOERROR) return status;
  plat::nsf::NOTEID id = 0;
  if ((status = plat::nsf::NoteIdGet(note_handle, &id)) != plat::NOERROR) return status;
  // The call takes a list of note ids; the span makes a list of one from the local variable.
  return plat::nsf::FolderMembersChange(database->db_handle, folder_unid, std::span(&id, 1), add);
}

std::uint16_t NuvexDocument::AddToFolder(const char* folder) { return FolderChange(folder, true); }
std::uint16_t NuvexDocument::RemoveFromFolder(const char* folder) { return FolderChange(folder, false); }
