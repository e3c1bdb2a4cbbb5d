// Removal of what removed rich text referred to: walks the stored records of a rich-text field straight
// from the note (not the loaded record list) and, for each file hotspot and OLE object record in a range
// of records, deletes the "$FILE" attachment or OLE object it names.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/core/status.h"

class NuvexRTChunk;
struct cdrecord_info;
class NuvexRTItem;
struct AlterContext;

// Status a record walk may end with that counts as a normal end.
inline constexpr plat::STATUS kWalkEndStatus = 1540;

// Walks every item of the chunk's item name in the item's note over the context's record range (first
// record 0: the whole item), the record counter running on across items. 0 when done (also when the
// note has no item of the name); 257 with program code 20026 in the context when an item of the name is
// not rich text; else the first failing deletion.
plat::STATUS DeleteReferencedAttachments(NuvexRTChunk* chunk, AlterContext* context);

// The same over every record of the item's field; a first item of 120 bytes or less deletes nothing.
// Attachments named in `keep` (any case) stay. 257 for a null item, 263 when no context can be had.
plat::STATUS DeleteItemReferencedAttachments(NuvexRTItem* item, const std::vector<std::string>* keep = nullptr);

// The values of every item of a name (type and value, type word included), in order: what a later
// removal walks after the items themselves were replaced.
struct StoredItemValue {
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;
};
std::vector<StoredItemValue> SnapshotItemValues(std::uint32_t note, const char* name);
// The whole-item walk of DeleteItemReferencedAttachments over such values (the 120-byte first-item rule
// included), deleting in `note`.
plat::STATUS DeleteValuesReferencedAttachments(std::uint32_t note, const std::vector<StoredItemValue>& values,
                                               const std::vector<std::string>* keep);

// The per-record step: counts the record; within the range, an OLE object record removes the OLE object
// it names and a file hotspot (type 4 or 10) deletes the "$FILE" of its text. A name that the note does
// not hold is passed over.
plat::STATUS DeleteReferencedAttachmentCallback(const std::uint8_t* record, std::uint16_t signature,
                                                std::uint32_t length, AlterContext* context);

// What a record refers to: the "$FILE" attachment of a file hotspot or an OLE object (empty name: none).
struct AttachmentReference {
  bool ole = false;
  std::string name;
};
AttachmentReference RecordAttachmentReference(std::span<const std::uint8_t> record, std::uint16_t signature);
// Deletes the attachment or OLE object referred to; a name the note does not hold is passed over.
plat::STATUS DeleteAttachmentReference(std::uint32_t note, const AttachmentReference& reference);
// What removed records referred to (`dropped`, each once) that no record of the list from `remaining` on
// still refers to (names in any case).
std::vector<AttachmentReference> UnreferencedAttachments(const std::vector<AttachmentReference>& dropped,
                                                         const cdrecord_info* remaining);
// Deletes each; every deletion is tried and the first failure is returned.
plat::STATUS DeleteAttachmentReferences(std::uint32_t note, const std::vector<AttachmentReference>& references);

// The attachment name a file hotspot record (0xFFA9 or 0xFFAD of type 4 or 10) carries; empty for any
// other record. The name ends at its NUL or at the record's end.
std::string FileHotspotName(std::span<const std::uint8_t> record, std::uint16_t signature);
// The object name an OLE object record (0xFFA7) carries, bounded by the record; empty for any other.
std::string OleObjectName(std::span<const std::uint8_t> record, std::uint16_t signature);
