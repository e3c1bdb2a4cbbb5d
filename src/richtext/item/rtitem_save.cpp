// Writing the item back and storing its note: Commit, Save (with the writer's nesting rules relaxed for
// one save on request), copying a field into another field or from one, and the two small definers
// DefineChunk and DefineFont.
#include <memory>

#include "api/jsonimport.h"
#include "platform/core/status.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/itemcopy.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

constexpr const char* kFileTag = "rtitemi";

// Shows the text of a status through the host status line.
void ShowStatusText(plat::STATUS status) { ShowStatusMessage(plat::StatusText(status & 0x3FFF)); }

}  // namespace

void NuvexRTItem::FreeLoadedBody() {
  if (!state || !state->loaded_body) return;
  FreeRecordBody(session, state->loaded_body);
  PoolFree(session, __LINE__, kFileTag, state->loaded_body);
  state->loaded_body = nullptr;
}

void NuvexRTItem::FreeOutputBody() {
  if (!state || !state->output_body) return;
  FreeRecordBody(session, state->output_body);
  PoolFree(session, __LINE__, kFileTag, state->output_body);
  state->output_body = nullptr;
}

NuvexRTChunk* NuvexRTItem::DefineChunk(const char* definition) {
  if (!IsConnected) return nullptr;
  auto* chunk = new NuvexRTChunk(session, this);
  if (!chunk->DefineChunk(nullptr, definition)) {
    delete chunk;
    return nullptr;
  }
  return chunk;
}

std::uint8_t NuvexRTItem::DefineFont(const char* name) { return IsConnected ? AddToFontTable(name, 0) : 0; }

plat::STATUS NuvexRTItem::Commit() {
  if (!state || !state->loaded_body) return plat::NOERROR;
  if (state->load_damage) {
    // The field did not load whole: writing this body would lose the records that did not load.
    last_notes_status = state->load_damage;
    return state->load_damage;
  }
  const plat::STATUS status = ReplaceItemRecords(state->loaded_body, this);
  if (status != plat::NOERROR) {
    last_notes_status = status;
    return status;
  }
  FreeLoadedBody();
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::Save() {
  if (!note_handle) return plat::ERR_BAD_ARGUMENT_SYS;
  if (state && state->loaded_body && CacheRecords) {
    const plat::STATUS status = Commit();
    if (status != plat::NOERROR) return status;
  }
  if (state && state->design_body) {
    // Design preparation: a stored signature no longer matches the changed design, so it goes; then
    // the note must belong to the database it is saved into.
    plat::nsf::ItemDelete(note_handle, "$Signature");
    if (db_handle && plat::nsf::NoteDb(note_handle) != db_handle) ShowStatusText(plat::ERR_BAD_ARGUMENT_SYS);
  }
  WriteQuorvelAuthors(session, note_handle);
  const plat::STATUS status = plat::nsf::NoteUpdate(note_handle, plat::nsf::NOTE_UPDATE_FORCE);
  if (status != plat::NOERROR) {
    ShowStatusText(status);
    last_notes_status = status;
    return status;
  }
  plat::nsf::NoteIdGet(note_handle, &NoteID);
  if (state && state->design_body) UpdateDesignCollection(db_handle);
  Modified = 0;
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::Save(int allow_malformed) {
  // The writer's fixup switch holds for this save only: later writers keep the nesting rules.
  ScopedWriterFixup fixup(allow_malformed);
  return Save();
}

plat::STATUS NuvexRTItem::CopyBackend(std::uint32_t target_note, const char* field_name, int overwrite) {
  if (!target_note || !field_name || !field_name[0]) return plat::ERR_NOT_FOUND;
  // Whether the target exists is asked before the temporary item binds (and so creates) it: a missing
  // target receives the copy even without overwrite.
  const bool existed = plat::nsf::ItemIsPresent(target_note, field_name);
  auto temp = std::make_unique<NuvexRTItem>(session);
  // An existing target keeps its items until the copy has written the new ones (a blank field is made
  // only where there is none).
  if (temp->ConnectBackend(target_note, field_name, 1) != plat::NOERROR || !temp->IsConnected)
    return plat::ERR_BAD_ARGUMENT_SYS;
  if (!temp->default_chunk) temp->default_chunk = temp->DefineChunk("Everything");
  const bool same_note = temp->db_handle == db_handle && temp->note_handle == note_handle;
  if (existed && !overwrite) return plat::NOERROR;
  temp->IsConnected = 1;
  temp->InitialFontTable();
  plat::STATUS status = CopyItemRecords(this, temp.get(), same_note ? 1 : 0, 0);
  if (status == plat::NOERROR) {
    temp->Modified = 1;
    if (temp->AutoSave || (same_note && AutoSave)) plat::nsf::NoteUpdate(target_note, plat::nsf::NOTE_UPDATE_FORCE);
  } else if (status == plat::ERR_NOT_MODIFIED) {
    status = plat::NOERROR;
  } else if (temp->last_program_code) {
    last_program_code = temp->last_program_code;
  }
  return status;
}

plat::STATUS NuvexRTItem::CopyFromBackend(std::uint32_t source_note, const char* field_name, int) {
  if (!source_note || !field_name || !field_name[0]) return plat::ERR_NOT_FOUND;
  auto temp = std::make_unique<NuvexRTItem>(session);
  temp->ConnectBackend(source_note, field_name, 0);
  if (!temp->IsConnected) return plat::ERR_BAD_ARGUMENT_SYS;
  if (!temp->default_chunk) temp->default_chunk = temp->DefineChunk("Everything");
  const bool same_note = temp->db_handle == db_handle && temp->note_handle == note_handle;
  plat::STATUS status = CopyItemRecords(temp.get(), this, same_note ? 1 : 0, 0);
  if (status == plat::ERR_NOT_MODIFIED) status = plat::NOERROR;
  if (status == plat::NOERROR) FreeLoadedBody();  // the next operation loads the copied field
  return status;
}

void NuvexRTItem::RepairDamagedBody() {
  if (state) state->load_damage = 0;
}
