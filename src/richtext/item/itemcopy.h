// Item copy: the contents of one rich-text field (the target) replaced by a copy of another field's
// records (the source), possibly in another note or database. The records pass through the writer in its
// raw mode, unchanged, except what must point into the target note: links stored by index become links
// holding the note link, and between different notes the OLE objects and file attachments the records
// name are carried into the target note. The target keeps its old items until the new body is written;
// then the attachments that only the old body named go with them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/core/status.h"
#include "richtext/chunk/altercontext.h"

class LSXLsiSession;
class NuvexRTItem;

// The copy context of one call.
struct itemcopy_info {
  LSXLsiSession* session = nullptr;
  AlterContext alter;  // the record writer state (raw mode) and the notes the carrying works between
  NuvexRTItem* source = nullptr;
  NuvexRTItem* target = nullptr;
  int same_note = 0;
  int fourth = 0;  // kept as given
  std::uint32_t record_counter = 0;
  std::vector<std::string> named;  // attachments and OLE objects the new body names
};

// 0 when copied; 1298 when the source note has no item of the source name (the target is left alone);
// 257 (program code 20026 on the source) for a source item that is not rich text; else the writer's,
// carrying's or write-back's status, with the target as it was.
plat::STATUS CopyItemRecords(NuvexRTItem* source, NuvexRTItem* target, int same_note, int fourth);

// The record step of the copy walk.
plat::STATUS CopyItemRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            itemcopy_info* copy);
