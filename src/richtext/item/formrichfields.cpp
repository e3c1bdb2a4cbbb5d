// Rich-text fields of a rendered form filled from the note (see formrichfields.h).
#include "richtext/item/formrichfields.h"

#include <algorithm>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/cd/walk.h"
#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/fieldtext.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr std::size_t kFieldNameLimit = 131;
constexpr std::uint16_t kSigField = 0xFF8A;

// The name of the first field record among the chunk's target records (at most 131 bytes); empty
// when there is none. The name follows the three formulas of the record.
std::string FieldNameOf(NuvexRTChunk* chunk) {
  if (!chunk) return {};
  const std::vector<std::uint32_t> ordinals = ChunkTargetOrdinals(chunk);
  const rtbody_info* body = chunk->item && chunk->item->state ? chunk->item->state->loaded_body : nullptr;
  if (!body) return {};
  std::size_t index = 0;
  for (const cdrecord_info* r = body->first_record; r && index < ordinals.size(); r = r->next, ++index) {
    if (!ordinals[index] || r->signature != kSigField || r->record_length < kFieldRecordFixed) continue;
    const std::uint8_t* d = r->data;
    const std::uint32_t at = kFieldRecordFixed + plat::LoadU16(d + 22) + plat::LoadU16(d + 24) + plat::LoadU16(d + 28);
    const std::uint32_t length = plat::LoadU16(d + 30);
    if (at + length > r->record_length) return {};
    return std::string(reinterpret_cast<const char*>(d + at), std::min<std::size_t>(length, kFieldNameLimit));
  }
  return {};
}

bool IsRichTextField(const cdrecord_info* r) {
  if (r->signature != kSigField || r->record_length < kFieldRecordFixed) return false;
  const std::uint16_t data_type = plat::LoadU16(r->data + 6);
  return data_type == 1 || data_type == 25;
}

}  // namespace

bool LoadedBodyMayHold(const NuvexRTItem* item, bool (*wanted)(const cdrecord_info* record)) {
  if (!item || !item->state) return true;
  if (const rtbody_info* body = item->state->loaded_body) {
    for (const cdrecord_info* r = body->first_record; r; r = r->next)
      if (wanted(r)) return true;
    return false;
  }
  // Not loaded: the stored values the engine would load (every item of the field's name), read in place,
  // so that a walk finding nothing need not load the body first. Anything but plain composite values
  // already stored (pending output, MIME parts, damage) may hold anything.
  if (item->state->output_body || item->state->load_mode == kLoadModeMimeParts || !item->note_handle ||
      !item->FieldName || item->FieldName[0] == '0') {
    return true;
  }
  plat::nsf::ItemRef ref;
  std::span<const std::uint8_t> value;
  if (plat::nsf::ItemFindValue(item->note_handle, item->FieldName, &ref, &value) != plat::NOERROR) return true;
  cdrecord_info node;
  bool found = false;
  const plat::cd::RecordFunction look = [&](const std::uint8_t* record, std::uint16_t signature,
                                            std::uint32_t length) -> plat::STATUS {
    node.signature = signature;
    node.record_length = length;
    node.data = const_cast<std::uint8_t*>(record);
    found = wanted(&node);
    return found ? plat::ERR_NOT_FOUND : plat::NOERROR;  // any status stops the walk
  };
  for (;;) {
    if (ref.type != plat::nsf::TYPE_COMPOSITE) return true;
    const plat::STATUS walked = plat::cd::WalkItemValue(value, look);
    if (found || walked != plat::NOERROR) return true;
    const plat::STATUS next = plat::nsf::ItemFindNext(item->note_handle, ref.id, item->FieldName, &ref);
    if (next == plat::ERR_ITEM_NOT_FOUND) return false;
    if (next != plat::NOERROR || plat::nsf::ItemValue(item->note_handle, ref.id, &value) != plat::NOERROR) return true;
  }
}

namespace {

// Appends the note's item `name` after `field`, then `remove_placeholder` takes the field away. False
// when nothing was inserted: the note lacks the item, or the placeholder stays.
template <typename Remove>
bool FillField(NuvexRTItem* item, std::uint32_t note, const std::string& name, NuvexRTChunk* field,
               plat::STATUS* status, Remove&& remove_placeholder) {
  NuvexRTItem source(item->session);
  if (source.ConnectBackend(note, name.c_str(), 0) != plat::NOERROR || !source.IsConnected) return false;
  field->last_notes_status = 0;
  const std::uint16_t appended = field->AppendRTItemInternal(&source, 1, 0);
  if (appended != 0 && *status == plat::NOERROR) *status = appended;
  return remove_placeholder() == 0;  // a placeholder that stays is passed, not filled again
}

}  // namespace

plat::STATUS PlaceNoteRichTextFields(NuvexRTItem* item, std::uint32_t note) {
  if (!item || !item->IsConnected || !note) return plat::NOERROR;
  if (!LoadedBodyMayHold(item, IsRichTextField)) return plat::NOERROR;
  plat::STATUS status = plat::NOERROR;
  int visited = 0;
  if (std::unique_ptr<NuvexRTChunk> walk{item->DefineChunk("PreRTFieldParagraph 1")}) {
    for (; walk->Exists() && visited < kMaxRichTextPlaceholders; ++visited) {
      std::unique_ptr<NuvexRTChunk> field(walk->DefineSubChunk("RTField 1"));
      const bool present = field && field->Exists();
      // The rich-text field's own name; the paragraph's first field only when that cannot be read.
      std::string name = present ? FieldNameOf(field.get()) : std::string();
      if (name.empty()) name = FieldNameOf(walk.get());
      bool inserted = false;
      if (!name.empty() && present) {
        inserted = FillField(item, note, name, field.get(), &status, [&]() -> std::uint16_t {
          std::unique_ptr<NuvexRTChunk> placeholder(walk->DefineSubChunk("EndsWith RTField 1"));
          // The paragraph's start goes with the field only when no text of the form (a label) stands
          // before the field in it.
          char label[2] = {};
          const bool bare = placeholder && placeholder->Exists() &&
                            placeholder->GetTextValue(nullptr, label, sizeof label, 0, nullptr) == 0;
          return bare ? placeholder->Remove() : field->Remove();
        });
      }
      if (!inserted && !walk->GetNextTarget(0)) break;
    }
  }
  // Rich-text fields outside any paragraph of the body (records before its first paragraph start, as a
  // body written without one has them) are no paragraph's: they are filled on their own, labels kept.
  if (std::unique_ptr<NuvexRTChunk> field{item->DefineChunk("RTField 1")}) {
    for (; field->Exists() && visited < kMaxRichTextPlaceholders; ++visited) {
      const std::string name = FieldNameOf(field.get());
      const bool inserted =
          !name.empty() && FillField(item, note, name, field.get(), &status, [&] { return field->Remove(); });
      if (!inserted && !field->GetNextTarget(0)) break;
    }
  }
  return status;
}
