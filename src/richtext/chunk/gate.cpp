// NuvexRTChunk::AlterRichText: the gate through which every chunk operation runs (see rtchunki.h).
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"

// Checks that the item can be walked, narrows the chunk definition by an optional sub-definition,
// runs the engine and saves the note when AutoSave is on. The outcome is left in
// last_notes_status, which callers read afterwards. The extra definition nodes and the changed
// single_target last for this one call.
void NuvexRTChunk::AlterRichText(std::uint16_t op, std::uint32_t n1, std::uint32_t n2, std::uint32_t n3,
                                 std::uint32_t n4, const char* data, const char* second, const char* sub_definition,
                                 NuvexRTChunk* other) {
  last_notes_status = 0;
  if (!item || !item->state || !state) {
    last_notes_status = plat::ERR_NOT_FOUND;
    return;
  }
  // An item whose field is missing runs nothing and saves nothing.
  const bool present = item->note_handle && item->FieldName &&
                       plat::nsf::ItemIsPresent(item->note_handle, item->FieldName);
  if (!present && item->state->load_mode != kLoadModeMimeParts) {
    last_notes_status = kStatusNotConnected;
    return;
  }
  const std::uint32_t saved_single = state->single_target;
  chunkdef_info* extra = nullptr;
  if (sub_definition && sub_definition[0]) {
    std::uint32_t single = 0;
    extra = ParseChunkDefinition(session, LastChunkDefNode(Chain()), sub_definition, &single);
    // The walk stays limited to a single target only if both the chunk's own definition and the
    // sub-definition ask for one: 1 and 0 give 0.
    if (extra) state->single_target = saved_single && single ? 1 : 0;
  }
  const plat::STATUS status =
      AlterRichTextEngine(this, item->note_handle, item->FieldName, op, n1, n2, n3, n4, data, second, extra, other);
  FreeChunkDefList(extra);
  state->single_target = saved_single;
  if (status != plat::NOERROR && status != plat::ERR_NOT_MODIFIED) {
    last_notes_status = status;
    return;
  }
  // The walk can leave its own status in last_notes_status even when the engine returns success;
  // the note is then not saved.
  if (last_notes_status == 0 && item->AutoSave) {
    const plat::STATUS saved = plat::nsf::NoteUpdate(item->note_handle, plat::nsf::NOTE_UPDATE_FORCE);
    if (saved != plat::NOERROR) last_notes_status = saved;  // a failed save is the outcome
  }
  if (last_notes_status == plat::ERR_NOT_MODIFIED) last_notes_status = 0;
}
