// Removal of attachments and OLE objects referenced by removed rich text (see refattachments.h).
#include "richtext/records/refattachments.h"

#include <algorithm>
#include <memory>
#include <new>

#include "platform/cd/walk.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr std::uint16_t kSigOleObject = 0xFFA7;
constexpr std::size_t kHotspotFixedPart = 12;
constexpr std::size_t kOleFixedPart = 18;
constexpr std::uint16_t kHotspotFile = 4;
constexpr std::uint16_t kHotspotFileV4 = 10;
constexpr std::uint32_t kShortFirstItem = 120;

using KeepList = std::vector<std::string>;

bool Kept(const KeepList* keep, std::string_view name) {
  return keep && std::any_of(keep->begin(), keep->end(), [&](const std::string& k) { return plat::EqualsNoCase(k, name); });
}

// The record step; names in `keep` (the item copy's new body names them) stay.
plat::STATUS DeleteStep(std::span<const std::uint8_t> bytes, std::uint16_t signature, AlterContext* context,
                        const KeepList* keep) {
  ++context->record_counter;
  if (context->range_first != 0 &&
      (context->record_counter < context->range_first || context->record_counter > context->range_last))
    return plat::NOERROR;
  const AttachmentReference reference = RecordAttachmentReference(bytes, signature);
  if (reference.name.empty() || Kept(keep, reference.name)) return plat::NOERROR;
  return DeleteAttachmentReference(context->note, reference);
}

// Steps 2 to 5 of the walk over the values of every item of the name; a first value of `min_first`
// bytes or less (type word included) is not walked. The values are copies, so that deletions in the note
// never touch what is being walked.
plat::STATUS WalkValues(AlterContext* context, const std::vector<StoredItemValue>& values, std::uint32_t min_first,
                        const KeepList* keep) {
  context->record_counter = 0;
  plat::STATUS status = plat::NOERROR;
  bool first = true;
  for (const StoredItemValue& item : values) {
    if (item.type != plat::nsf::TYPE_COMPOSITE) {
      context->program_code = plat::PC_NOT_RICH_TEXT;
      return plat::ERR_BAD_ARGUMENT_SYS;
    }
    if (first && item.value.size() <= min_first) return plat::NOERROR;
    status = plat::cd::WalkItemValue(item.value, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t len) {
      return DeleteStep(std::span(r, len), sig, context, keep);
    });
    if (status != plat::NOERROR && (first || status != plat::ERR_ITEM_NOT_FOUND)) break;
    first = false;
    status = plat::NOERROR;
  }
  return status == plat::ERR_ITEM_NOT_FOUND || status == kWalkEndStatus ? plat::NOERROR : status;
}

}  // namespace

std::string FileHotspotName(std::span<const std::uint8_t> record, std::uint16_t signature) {
  if ((signature != SIG_CD_HOTSPOTBEGIN && signature != SIG_CD_V4HOTSPOTBEGIN) || record.size() <= kHotspotFixedPart)
    return {};
  const std::uint16_t type = plat::LoadU16(record.data() + 4);
  if (type != kHotspotFile && type != kHotspotFileV4) return {};
  const auto text = record.subspan(kHotspotFixedPart);
  const auto end = std::find(text.begin(), text.end(), std::uint8_t{0});
  return std::string(text.begin(), end);
}

AttachmentReference RecordAttachmentReference(std::span<const std::uint8_t> record, std::uint16_t signature) {
  if (std::string name = OleObjectName(record, signature); !name.empty()) return {true, std::move(name)};
  return {false, FileHotspotName(record, signature)};
}

plat::STATUS DeleteAttachmentReference(std::uint32_t note, const AttachmentReference& reference) {
  if (reference.ole) {
    const plat::STATUS st = plat::nsf::OleObjectRemove(note, reference.name);
    return st == plat::ERR_ITEM_NOT_FOUND ? plat::NOERROR : st;
  }
  plat::nsf::AttachmentInfo info;
  if (plat::nsf::AttachmentFind(note, reference.name, &info) != plat::NOERROR ||
      info.name.size() != reference.name.size())
    return plat::NOERROR;  // not in the note: nothing to delete
  return plat::nsf::ItemDeleteById(note, info.item);
}

std::vector<AttachmentReference> UnreferencedAttachments(const std::vector<AttachmentReference>& dropped,
                                                         const cdrecord_info* remaining) {
  auto same = [](const AttachmentReference& a, const AttachmentReference& b) {
    return a.ole == b.ole && plat::EqualsNoCase(a.name, b.name);
  };
  std::vector<AttachmentReference> pending;
  for (const AttachmentReference& reference : dropped) {
    if (reference.name.empty()) continue;
    if (std::none_of(pending.begin(), pending.end(), [&](const AttachmentReference& p) { return same(p, reference); }))
      pending.push_back(reference);
  }
  for (const cdrecord_info* node = remaining; node && !pending.empty(); node = node->next) {
    if (!node->data) continue;
    const AttachmentReference kept =
        RecordAttachmentReference(std::span(node->data, node->record_length), node->signature);
    if (kept.name.empty()) continue;
    std::erase_if(pending, [&](const AttachmentReference& p) { return same(p, kept); });
  }
  return pending;
}

plat::STATUS DeleteAttachmentReferences(std::uint32_t note, const std::vector<AttachmentReference>& references) {
  plat::STATUS first_failure = plat::NOERROR;
  for (const AttachmentReference& reference : references) {
    const plat::STATUS st = DeleteAttachmentReference(note, reference);
    if (st != plat::NOERROR && first_failure == plat::NOERROR) first_failure = st;
  }
  return first_failure;
}

std::string OleObjectName(std::span<const std::uint8_t> record, std::uint16_t signature) {
  if (signature != kSigOleObject || record.size() < kOleFixedPart) return {};
  const std::size_t n = std::min<std::size_t>(plat::LoadU16(record.data() + 12), record.size() - kOleFixedPart);
  const auto name = record.subspan(kOleFixedPart, n);
  return std::string(name.begin(), std::find(name.begin(), name.end(), std::uint8_t{0}));
}

plat::STATUS DeleteReferencedAttachmentCallback(const std::uint8_t* record, std::uint16_t signature,
                                                std::uint32_t length, AlterContext* context) {
  if (!record || !context) return plat::ERR_BAD_ARGUMENT_SYS;
  return DeleteStep(std::span(record, length), signature, context, nullptr);
}

plat::STATUS DeleteReferencedAttachments(NuvexRTChunk* chunk, AlterContext* context) {
  if (!chunk || !chunk->item || !context || !chunk->item->FieldName) return plat::ERR_BAD_ARGUMENT_SYS;
  NuvexRTItem* item = chunk->item;
  chunk->last_notes_status = 0;
  context->db = item->db_handle;
  context->note = item->note_handle;
  return WalkValues(context, SnapshotItemValues(context->note, item->FieldName), 0, nullptr);
}

plat::STATUS DeleteItemReferencedAttachments(NuvexRTItem* item, const std::vector<std::string>* keep) {
  if (!item || !item->FieldName || !item->note_handle) return plat::ERR_BAD_ARGUMENT_SYS;
  std::unique_ptr<AlterContext> context(new (std::nothrow) AlterContext{});
  if (!context) return plat::ERR_NO_MEMORY;
  context->session = item->session;
  context->range_first = 0;
  context->db = item->db_handle;
  context->note = item->note_handle;
  context->item = item;
  return WalkValues(context.get(), SnapshotItemValues(context->note, item->FieldName), kShortFirstItem, keep);
}

std::vector<StoredItemValue> SnapshotItemValues(std::uint32_t note, const char* name) {
  std::vector<StoredItemValue> values;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(note, name, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(note, ref.id, name, &ref)) {
    std::span<const std::uint8_t> value;
    if (plat::nsf::ItemValue(note, ref.id, &value) != plat::NOERROR) continue;
    values.push_back({ref.type, std::vector<std::uint8_t>(value.begin(), value.end())});
  }
  return values;
}

plat::STATUS DeleteValuesReferencedAttachments(std::uint32_t note, const std::vector<StoredItemValue>& values,
                                               const std::vector<std::string>* keep) {
  std::unique_ptr<AlterContext> context(new (std::nothrow) AlterContext{});
  if (!context) return plat::ERR_NO_MEMORY;
  context->note = note;
  return WalkValues(context.get(), values, kShortFirstItem, keep);
}
