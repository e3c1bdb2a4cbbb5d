// Item copy (see itemcopy.h).
#include "richtext/item/itemcopy.h"

#include <algorithm>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/cd/walk.h"
#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "richtext/item/copier.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/refattachments.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kSigLink = 0xFF91;
constexpr std::uint16_t kSigOleObject = 0xFFA7;
constexpr const char* kOleInfoItem = "$OLEOBJINFO";

bool IsResourceRecord(std::uint16_t sig) { return sig == 0xFFF6 || sig == 0xFF71 || sig == 0xFF78 || sig == 0xFF5A; }

// The ids of the note's attachment and OLE information items, to take back what a failed copy carried.
std::vector<plat::nsf::ITEMID> CarriedItemIds(std::uint32_t note) {
  std::vector<plat::nsf::ITEMID> ids;
  for (const char* name : {plat::nsf::kAttachmentItem, kOleInfoItem}) {
    plat::nsf::ItemRef ref;
    for (plat::STATUS st = plat::nsf::ItemFind(note, name, &ref); st == plat::NOERROR;
         st = plat::nsf::ItemFindNext(note, ref.id, name, &ref))
      ids.push_back(ref.id);
  }
  return ids;
}

void RemoveCarriedSince(std::uint32_t note, const std::vector<plat::nsf::ITEMID>& before) {
  for (plat::nsf::ITEMID id : CarriedItemIds(note)) {
    if (std::find(before.begin(), before.end(), id) == before.end()) plat::nsf::ItemDeleteById(note, id);
  }
}

}  // namespace

plat::STATUS CopyItemRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            itemcopy_info* copy) {
  if (!record || !copy) return plat::ERR_BAD_ARGUMENT_SYS;
  ++copy->record_counter;
  AlterContext* c = &copy->alter;
  const std::span<const std::uint8_t> bytes(record, length);
  if (signature == kSigLink) {
    // Unresolved, the link is left out and the copy goes on.
    const plat::STATUS st = CopierCarryLink(c, bytes, 1, 1);
    return st == plat::ERR_NO_MEMORY ? st : plat::NOERROR;
  }
  if (IsResourceRecord(signature) && length >= 10 && plat::LoadU16(record + 8) == 2 &&
      !(plat::LoadU32(record + 4) & 0x2)) {
    const plat::STATUS st = CopierCarryResource(c, bytes, signature, 1, 1);
    return st == plat::ERR_NO_MEMORY ? st : plat::NOERROR;
  }
  if (length > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
  // From another note, a face id names a face of the source's font table: it takes the id that face has
  // in the target's table after the merge (in a copy of the record; the source stays as it is).
  const std::uint32_t font = copy->same_note ? 0 : GetRecordFontId(signature, record, length);
  const std::uint8_t face = MapForeignFace(copy->session ? copy->session->globals : nullptr,
                                           static_cast<std::uint8_t>(font));
  plat::STATUS st;
  if (font && face != static_cast<std::uint8_t>(font)) {
    std::vector<std::uint8_t> mapped(record, record + length);
    SetRecordFontId(signature, mapped.data(), length, (font & ~0xFFu) | face);
    st = AppendCDRecord(mapped.data(), signature, static_cast<std::uint16_t>(length), &c->out);
  } else {
    st = AppendCDRecord(record, signature, static_cast<std::uint16_t>(length), &c->out);
  }
  if (st != plat::NOERROR) return st;
  // What the new body names is kept when the target's old references go.
  if (std::string name = OleObjectName(bytes, signature); !name.empty()) copy->named.push_back(name);
  if (std::string name = FileHotspotName(bytes, signature); !name.empty()) copy->named.push_back(name);
  if (copy->same_note) return plat::NOERROR;
  if (signature == kSigOleObject) {
    st = CopierCarryOleObject(c, bytes);
  } else if (!FileHotspotName(bytes, signature).empty()) {
    st = CopierCarryFileHotspot(c, bytes);
  }
  // Missing in the source note: nothing is carried and the copy goes on.
  return st == plat::ERR_ITEM_NOT_FOUND ? plat::NOERROR : st;
}

plat::STATUS CopyItemRecords(NuvexRTItem* source, NuvexRTItem* target, int same_note, int fourth) {
  if (!source || !target || !source->note_handle || !target->note_handle || !source->FieldName ||
      !target->FieldName || !target->state)
    return plat::ERR_BAD_ARGUMENT_SYS;
  const std::uint32_t from = source->note_handle, to = target->note_handle;
  plat::nsf::ItemRef ref;
  if (plat::nsf::ItemFind(from, source->FieldName, &ref) != plat::NOERROR) return plat::ERR_NOT_MODIFIED;
  if (from != to) target->MergeFontTables(from);

  std::unique_ptr<itemcopy_info> copy(new (std::nothrow) itemcopy_info{});
  if (!copy) return plat::ERR_NO_MEMORY;
  copy->session = target->session;
  copy->source = source;
  copy->target = target;
  copy->same_note = same_note;
  copy->fourth = fourth;
  AlterContext* c = &copy->alter;
  c->session = target->session;
  c->item = target;
  c->source_note = from;
  c->note = to;
  c->out.session = target->session;
  c->out.target_item = target;
  c->out.note = to;
  c->out.item_name = target->FieldName;
  c->out.raw_mode = 1;
  target->FreeOutputBody();
  const std::vector<plat::nsf::ITEMID> carried_before = CarriedItemIds(to);
  plat::STATUS status = StartOutputSegment(&c->out);
  for (plat::STATUS found = plat::NOERROR; status == plat::NOERROR && found == plat::NOERROR;
       found = plat::nsf::ItemFindNext(from, ref.id, source->FieldName, &ref)) {
    if (ref.type != plat::nsf::TYPE_COMPOSITE) {
      source->last_program_code = plat::PC_NOT_RICH_TEXT;
      status = plat::ERR_BAD_ARGUMENT_SYS;
      break;
    }
    std::span<const std::uint8_t> value;
    status = plat::nsf::ItemValue(from, ref.id, &value);
    if (status == plat::NOERROR) {
      status = plat::cd::WalkItemValue(value, [&copy](const std::uint8_t* r, std::uint16_t sig, std::uint32_t len) {
        return CopyItemRecord(r, sig, len, copy.get());
      });
    }
    if (status == kWalkEndStatus) status = plat::NOERROR;
  }
  if (status == plat::NOERROR) status = CloseOutputSegment(&c->out);
  bool written = false;
  if (status == plat::NOERROR) {
    // The new body goes in first; only then do the old items go, and with them what they alone named.
    const std::vector<StoredItemValue> old_values = SnapshotItemValues(to, target->FieldName);
    status = ReplaceItemRecords(target->state->output_body, target);
    written = status == plat::NOERROR;
    if (written) status = DeleteValuesReferencedAttachments(to, old_values, &copy->named);
  }
  if (!written) {
    ReleaseOutputHandles(&c->out, 0);
    RemoveCarriedSince(to, carried_before);
  }
  target->FreeOutputBody();
  if (target->session && target->session->globals) target->session->globals->face_map_count = 0;
  return status;
}
