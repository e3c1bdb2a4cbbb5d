// The import's record list (see capture.h).
#include "htmlimport/capture.h"

#include <cstring>
#include <new>

#include "htmlimport/htmlimport.h"
#include "htmlimport/recordwindow.h"
#include "platform/core/log.h"
#include "platform/cd/header.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/record_arena.h"

namespace {

constexpr std::uint16_t kNoMemory = 263;

void LogNoMemory(int line) { plat::LogEvent(kNoMemory, "Out of memory at %d in %s", line, "html"); }

// The true end of the list from a node.
cdrecord_info* TrueEnd(cdrecord_info* node) {
  while (node && node->next) node = node->next;
  return node;
}

void LinkNode(cdrecord_info* node, htmlimport_info* import) {
  if (import->insert_point) {
    import->insert_point->InsertAfter(node);
    import->insert_point = node;
    if (!import->last_record) {
      import->last_record = node;
      cdrecord_info* first = node;
      while (first->previous) first = first->previous;
      import->first_record = first;
    } else {
      import->last_record = TrueEnd(import->last_record);
    }
  } else {
    cdrecord_info* last = TrueEnd(import->last_record);
    if (last) {
      last->InsertAfter(node);
    } else {
      import->first_record = node;
    }
    import->last_record = node;
  }
  import->current_record = node;
  NoteImportRecordLinked(import, node);
}

// An unlinked node whose data (`length` bytes copied from `data`, or zeros without it, then zeros up to an
// even length) follows it in one piece of the import's record arena: an import captures a record for
// nearly every element, and the pieces released together with the arena cost no allocation each. The
// node owns no data of its own (flags 0); null when memory runs out.
cdrecord_info* NewImportNode(htmlimport_info* import, const void* data, std::uint32_t length) {
  if (!import->record_arena) {
    import->record_arena = new (std::nothrow) RecordArena;
    if (!import->record_arena) return nullptr;
  }
  const std::size_t piece = record_arena_detail::AppendPieceSize(length);
  void* memory = import->record_arena->AllocateAligned(piece);
  if (!memory) return nullptr;
  auto* node = new (memory) cdrecord_info;
  node->in_arena = true;
  node->data = static_cast<std::uint8_t*>(memory) + record_arena_detail::kNodeSize;
  const std::size_t room = piece - record_arena_detail::kNodeSize;
  if (!data) {
    std::memset(node->data, 0, room);
    return node;
  }
  // The room exceeds the length by 1 to kAlign bytes: the last kAlign bytes are zeroed first (one fixed-size
  // store), then the record is copied over their front.
  static_assert(RecordArena::kAlign == 8, "the zeroed tail is one 8-byte store");
  std::memset(node->data + room - RecordArena::kAlign, 0, RecordArena::kAlign);
  if (length) record_arena_detail::CopyRecordBytes(node->data, static_cast<const std::uint8_t*>(data), length);
  return node;
}

}  // namespace

void SetImportStatus(htmlimport_info* import, std::uint16_t status) {
  if (!import) return;
  import->status = status;
  if (status == kNoMemory && !import->memory_failure) import->memory_failure = status;
}

std::uint16_t AppendImportRecord(const void* data, std::uint16_t type, std::uint32_t length, htmlimport_info* import) {
  if (!import) return plat::ERR_BAD_ARGUMENT_SYS;
  cdrecord_info* node = NewImportNode(import, data, length);
  if (!node) {
    LogNoMemory(__LINE__);
    SetImportStatus(import, kNoMemory);
    return kNoMemory;
  }
  // Paragraph definition ids are followed here, so that a new id never needs a walk of the whole list.
  if (type == 0xFF82 && data && length >= 6) {
    const std::uint16_t id = plat::LoadU16(static_cast<const std::uint8_t*>(data) + 4);
    if (id > import->highest_pab_written) import->highest_pab_written = id;
  }
  node->signature = type;
  node->record_length = length;
  LinkNode(node, import);
  return 0;
}

cdrecord_info* MakeImportTextNode(htmlimport_info* import, const char* text, std::uint32_t length,
                                  const std::uint8_t* header, std::uint32_t right_to_left) {
  const std::uint32_t record_length = length + 8;
  cdrecord_info* node = nullptr;
  if (import) {
    node = NewImportNode(import, nullptr, record_length);
  } else if ((node = new (std::nothrow) cdrecord_info)) {
    // No import to hold the record: node and data from the heap.
    node->data = NewRecordData(record_length);
    node->flags = kRecordOwnsData;
    if (!node->data) {
      delete node;
      node = nullptr;
    }
  }
  if (!node) {
    LogNoMemory(__LINE__);
    return nullptr;
  }
  std::uint8_t* block = node->data;
  const std::uint16_t signature = right_to_left ? kSigImportTextRtl : kSigImportText;
  if (header) {
    std::memcpy(block, header, 8);
  } else {
    block[4] = 1;  // face 1, attributes 0, colour 0, the base point size
    block[7] = import ? import->base_point_size : 10;
  }
  plat::StoreU16(block, signature);
  plat::StoreU16(block + 2, static_cast<std::uint16_t>(record_length));
  if (text && length) std::memcpy(block + 8, text, length);
  node->signature = signature;
  node->record_length = record_length;
  node->record_number = 1;
  return node;
}

std::uint16_t AppendImportText(const char* text, std::uint32_t length, const std::uint8_t* header,
                               htmlimport_info* import) {
  if (!import) return plat::ERR_BAD_ARGUMENT_SYS;
  // A text record holds at most 65,535 bytes with its header.
  if (length > 0xFFFFu - 8) length = 0xFFFFu - 8;
  import->paragraph_text_bytes += length + 20;
  if (!import->insert_point && import->last_record && !import->last_record->next)
    import->insert_point = import->last_record;
  cdrecord_info* at = import->insert_point;
  if (at && (at->signature == kSigImportText || at->signature == kSigImportTextRtl) && at->record_length == 8) {
    // An empty text record at the insert point gives way to the new text.
    cdrecord_info* before = at->previous;
    import->insert_point = before;
    if (before) {
      if (import->last_record == at) import->last_record = before;
      if (import->first_record == at) import->first_record = before;
      if (import->current_record == at) import->current_record = before;
      NoteImportRecordRemoving(import, at);
      RemoveRecordNode(at);
    }
  }
  cdrecord_info* node = MakeImportTextNode(import, text, length, header, import->right_to_left);
  if (!node) {
    SetImportStatus(import, kNoMemory);
    return kNoMemory;
  }
  LinkNode(node, import);
  return 0;
}

namespace {
std::uint16_t BeginEnd(std::uint8_t kind, std::uint16_t signature, std::uint16_t version, htmlimport_info* import) {
  std::uint8_t record[6] = {kind, 6, 0, 0, 0, 0};
  plat::StoreU16(record + 2, version);
  plat::StoreU16(record + 4, signature);
  return AppendImportRecord(record, kind, 6, import);
}
}  // namespace

std::uint16_t AppendImportBegin(std::uint16_t signature, std::uint16_t version, htmlimport_info* import) {
  return BeginEnd(static_cast<std::uint8_t>(kSigImportBegin), signature, version, import);
}

std::uint16_t AppendImportEnd(std::uint16_t signature, std::uint16_t version, htmlimport_info* import) {
  return BeginEnd(static_cast<std::uint8_t>(kSigImportEnd), signature, version, import);
}

plat::STATUS CaptureImportRecord(void* target, const std::uint8_t* record, std::uint16_t signature,
                                 std::uint16_t length) {
  return AppendImportRecord(record, signature, length, static_cast<htmlimport_info*>(target));
}

void ReleaseImportRecords(htmlimport_info* import) {
  if (!import) return;
  cdrecord_info* node = import->last_record;
  while (node && node->previous) node = node->previous;
  if (!node) node = import->first_record;
  while (node) {
    cdrecord_info* next = node->next;
    node->next = nullptr;
    node->previous = nullptr;
    RemoveRecordNode(node);
    node = next;
  }
  import->insert_point = import->last_record = import->first_record = import->current_record = nullptr;
  delete import->record_arena;
  import->record_arena = nullptr;
  ReleaseRecordWindow(import);
}
