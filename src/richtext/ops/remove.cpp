// The removal operation: drops the records of a chunk's targets, keeping the frame of an Inside target
// and the paragraph definitions that later paragraphs still refer to.
#include <algorithm>
#include <cstring>
#include <span>
#include <utility>

#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/refattachments.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

plat::STATUS KeepSupersededPab(AlterContext* c, const std::uint8_t* record, std::uint32_t length) {
  globalvariables_info* g = c->session->globals;
  if (c->deleted_pab_count >= kMaxDeletedPabs || g->pending_paragraph_count >= kMaxPendingParagraphDefinitions) {
    ShowStatusMessage(kMsgDeletedPabsFull);
    c->deleted_pabs_overflow = 1;
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  void* copy = PoolAllocatePointer(c->session, __LINE__, "rtproc.cpp", kPabImageSize, 1);
  if (!copy) return plat::ERR_NO_MEMORY;
  std::memcpy(copy, record, std::min<std::uint32_t>(length, kPabImageSize));
  c->deleted_pabs[c->deleted_pab_count++] = copy;
  g->pending_paragraph_definitions[g->pending_paragraph_count++] = copy;
  return plat::NOERROR;
}

plat::STATUS ActRemove(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                       RecordActionOutput* out) {
  // 1. A definition is kept for the references after the removed range. When no more can be kept the
  // paragraphs after the range would lose their formatting: the operation fails and the body stays.
  if (signature == SIG_CD_PABDEFINITION) {
    if (const plat::STATUS s = KeepSupersededPab(c, record, out->length); s) return s;
  }
  // 2. Inside a target only the content goes: the element's own records stay.
  const chunkdef_info* first = c->first_node;
  if (first && first->scope == kScopeInside) {
    if (const TargetTypeDescriptor* d = TargetDescriptor(first->target_type);
        d && IsShortInList(d->members, 8, signature))
      return plat::NOERROR;
  }
  // A cell target's own cell record stays as well: without it the row's later cells would slide into
  // the row before, so a removed cell leaves an empty cell.
  if (c->chunk && c->chunk->TargetType == kTargetColumn && (signature == 164 || signature == 208) &&
      c->current_record_number == c->target_first_record)
    return plat::NOERROR;
  // 3. A definition dropped inside a table cell of the first row still gives the cell's column its
  // definition, as the writer would have collected it.
  if (signature == SIG_CD_PABDEFINITION) {
    const int level = std::clamp(c->out.table_depth, 0, kWriterMaxDepth);
    if (c->out.in_table[level]) {
      const bool fit = !c->out.fit_only_when_forced || c->out.forced_fit[level];
      CollectColumnDefinition(&c->out, record, static_cast<std::uint16_t>(std::min<std::uint32_t>(length, kPabImageSize)), fit);
    }
  }
  // 4. A dropped record inside the located range may refer to an attachment: noted, so that the engine
  // can delete it once the new body is in place.
  if (c->range_first != 0 && c->record_counter >= c->range_first && c->record_counter <= c->range_last) {
    AttachmentReference reference = RecordAttachmentReference(std::span(record, length), signature);
    if (!reference.name.empty()) c->dropped_references.push_back(std::move(reference));
  }
  out->length = 0;
  return plat::NOERROR;
}
