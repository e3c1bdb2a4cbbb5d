// Appending rich text from elsewhere at the chunk's targets: another item (as an object, or opened by
// server, path, note id and item name), another chunk (as an object, or defined on an item opened for
// the call) and a note rendered through its form. Each method puts the source in the session's append
// slots, finds the paragraph-id base and runs one copy operation of the engine.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "platform/core/status.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rendernote.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kPcOperationFailed = plat::PC_OPERATION_FAILED;

// The source slots of the session for the life of one call, put back afterwards so that a later append
// never reads a note this call closed.
class SourceSlots {
 public:
  explicit SourceSlots(globalvariables_info* g)
      : g_(g), db_(g->append_source_db), note_(g->append_source_note), item_(g->append_source_item) {}
  ~SourceSlots() {
    g_->append_source_db = db_;
    g_->append_source_note = note_;
    g_->append_source_item = item_;
  }
  SourceSlots(const SourceSlots&) = delete;
  SourceSlots& operator=(const SourceSlots&) = delete;

 private:
  globalvariables_info* g_;
  std::uint32_t db_, note_;
  const char* item_;
};

// A note id in hexadecimal; false for an empty text or one holding anything but hexadecimal digits.
bool ParseHexNoteId(const char* text, std::uint32_t* id) {
  if (!text || !*text) return false;
  std::uint64_t value = 0;
  for (const char* p = text; *p; ++p) {
    const char ch = *p;
    int digit = -1;
    if (ch >= '0' && ch <= '9') digit = ch - '0';
    else if (ch >= 'a' && ch <= 'f') digit = ch - 'a' + 10;
    else if (ch >= 'A' && ch <= 'F') digit = ch - 'A' + 10;
    if (digit < 0) return false;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  *id = static_cast<std::uint32_t>(value);
  return true;
}

// Finds the paragraph-id base on the chunk (op 37): it lands in the session's next-append slot.
void PrepareAppend(NuvexRTChunk* chunk) {
  chunk->AlterRichText(ALTER_PREPARE_APPEND, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

std::uint16_t NuvexRTChunk::AppendRTItem(const char* server, const char* path, const char* id_text,
                                         const char* item_name) {
  if (!id_text) return plat::ERR_ITEM_NOT_FOUND;
  std::size_t length = std::strlen(id_text);
  if (length > 16 && !(length == 18 && id_text[0] == 'N')) return plat::ERR_ITEM_NOT_FOUND;
  // The "NT" prefix of a note id goes.
  if (id_text[0] == 'N') {
    id_text += length >= 2 ? 2 : length;
    length -= length >= 2 ? 2 : length;
  }
  std::uint32_t id = 0;
  if (!ParseHexNoteId(id_text, &id)) return plat::ERR_ITEM_NOT_FOUND;
  return AppendRTItem(server, path, id, item_name);
}

std::uint16_t NuvexRTChunk::AppendRTItem(const char* server, const char* path, std::uint32_t note_id,
                                         const char* item_name) {
  if (!path || !item_name) return plat::PC_ARGUMENT;
  if (!session || !session->globals || !item) return plat::PC_ARGUMENT;
  globalvariables_info* g = session->globals;
  SourceSlots slots(g);
  g->append_source_item = item_name;
  std::uint32_t db = 0, note = 0;
  const plat::STATUS opened = OpenDatabaseAndFindNote(session, server, path, note_id, nullptr, nullptr, nullptr, &db,
                                                      &note, 0, item->AutoDecrypt, item->note_key);
  if (opened != plat::NOERROR) return static_cast<std::uint16_t>(opened);
  g->append_source_db = db;
  g->append_source_note = note;
  std::uint16_t result = plat::ERR_NOT_FOUND;
  if (plat::nsf::ItemIsPresent(note, item_name)) {
    PrepareAppend(this);
    last_notes_status = 0;
    AlterRichText(ALTER_APPEND_RTITEM, g->paragraph_id_base, 0, 0, 0, item_name, nullptr, nullptr, nullptr);
    result = last_notes_status;
    if (result && !last_program_code) last_program_code = kPcOperationFailed;
  }
  CloseNoteAndDatabase(db, note);
  return result;
}

std::uint16_t NuvexRTChunk::AppendRTItem(NuvexRTItem* source) { return AppendRTItemInternal(source, 1, 0); }
std::uint16_t NuvexRTChunk::InsertRTItem(NuvexRTItem* source) { return AppendRTItemInternal(source, 0, 0); }

std::uint16_t NuvexRTChunk::AppendRTItemInternal(NuvexRTItem* source, int at, std::uint16_t base) {
  if (!source || !source->IsConnected || !source->db_handle || !source->note_handle || !source->FieldName)
    return plat::PC_ARGUMENT;
  if (!session || !session->globals || !item) return plat::PC_ARGUMENT;
  globalvariables_info* g = session->globals;
  SourceSlots slots(g);
  g->append_source_db = source->db_handle;
  g->append_source_note = source->note_handle;
  g->append_source_item = source->FieldName;
  // The source's pending changes are what it holds: write them to its note before the copy reads it.
  if (source != item) source->Commit();
  if (base == 0) {
    PrepareAppend(item->default_chunk ? item->default_chunk : this);
    base = g->paragraph_id_base;
  }
  position = at ? 1 : 0;
  last_notes_status = 0;
  AlterRichText(ALTER_APPEND_RTITEM, base, 1, 0, 0, source->FieldName, nullptr, nullptr, nullptr);
  position = 1;
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendRTChunk(NuvexRTChunk* source, int keep_base) {
  return AppendRTChunkInternal(source, keep_base, 1);
}
std::uint16_t NuvexRTChunk::InsertRTChunk(NuvexRTChunk* source, int keep_base) {
  return AppendRTChunkInternal(source, keep_base, 0);
}

std::uint16_t NuvexRTChunk::CopyChunkRecords(NuvexRTChunk* source, int keep_base) {
  if (!source || !source->item || !session || !session->globals) return plat::PC_ARGUMENT;
  globalvariables_info* g = session->globals;
  link_kind = 0;
  g->record_range_first = g->record_range_last = 0;
  if (!keep_base) PrepareAppend(this);
  source->AlterRichText(ALTER_LOCATE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  last_notes_status = 0;
  if (g->record_range_first == 0) {
    last_notes_status = plat::ERR_ITEM_NOT_FOUND;
    return last_notes_status;
  }
  // The source's pending changes are what it holds: write them to its note before the copy reads it.
  if (source->item != item) source->item->Commit();
  AlterRichText(ALTER_APPEND_RTCHUNK, g->paragraph_id_base, static_cast<std::uint32_t>(keep_base), 0, 0, nullptr,
                nullptr, nullptr, source);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::AppendRTChunkInternal(NuvexRTChunk* source, int keep_base, int at) {
  position = at ? 1 : 0;
  const std::uint16_t status = CopyChunkRecords(source, keep_base);
  position = 1;
  return status;
}

std::uint16_t NuvexRTChunk::AppendRTChunk(const char* server, const char* path, std::uint32_t note_id,
                                          const char* item_name, const char* definition, int keep_base) {
  if (!session) return plat::ERR_NO_MEMORY;
  auto source_item = std::make_unique<NuvexRTItem>(session);
  const plat::STATUS connected = source_item->Connect(server, path, note_id, item_name, 0, nullptr);
  if (connected != plat::NOERROR) return static_cast<std::uint16_t>(connected);
  std::unique_ptr<NuvexRTChunk> source(source_item->DefineChunk(definition));
  if (!source) return plat::ERR_NO_MEMORY;
  const std::uint16_t status = CopyChunkRecords(source.get(), keep_base);
  source.reset();
  return status;
}

std::uint16_t NuvexRTChunk::AppendRenderedNote(std::uint32_t note, const char* form_name, const char*) {
  if (!session || !session->globals || !item) return plat::PC_ARGUMENT;
  globalvariables_info* g = session->globals;
  SourceSlots slots(g);
  link_kind = 0;
  g->append_source_db = note ? plat::nsf::NoteDb(note) : 0;
  std::string form = form_name ? form_name : "";
  if (form.empty() && note) form = FormNameOfNote(note, 131);
  PrepareAppend(this);
  last_notes_status = 0;
  AlterRichText(ALTER_APPEND_FORM_BODY, g->paragraph_id_base, 0, 0, 0, form.c_str(), nullptr, nullptr, this);
  if (last_notes_status) return last_notes_status;
  return RenderFieldsOfNote(this, note, form.c_str(), 0);
}
