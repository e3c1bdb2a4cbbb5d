// Stand-in of the field writer: records the mode and the field records of the owning chunk.
#include "richtext/ops/fielditem.h"

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"

std::vector<UpdateFieldsItemCall>& UpdateFieldsItemCalls() {
  static std::vector<UpdateFieldsItemCall> calls;
  return calls;
}

std::uint16_t UpdateFieldsItem(std::uint32_t, std::uint32_t, std::uint32_t, const char* mode, AlterContext* context) {
  UpdateFieldsItemCall call;
  call.mode = mode ? mode : "";
  if (context && context->chunk && context->chunk->state) {
    const chunkstate_info* st = context->chunk->state;
    for (int i = 0; i < kFieldRecordBuffers; ++i) {
      const std::uint8_t* r = st->field_records[i];
      if (!r) continue;
      // Each buffer holds one stored record: its length is read from its header.
      const std::uint16_t length = (r[1] == 0xFF) ? plat::cd::LoadU16(r + 2) : r[1];
      call.records[i].assign(r, r + length);
    }
  }
  UpdateFieldsItemCalls().push_back(std::move(call));
  return 0;
}
