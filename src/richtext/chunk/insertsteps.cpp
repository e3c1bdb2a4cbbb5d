// The insertion steps around a target and the replay of the untouched records of a modifying walk
// (see matcher.h). The steps build nothing yet; before a target they copy the records that precede it.
#include "richtext/chunk/matcher.h"

#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/engine.h"
#include "richtext/records/cdrecord.h"
#include "richtext/ops/xmlmark.h"
#include "richtext/records/writer.h"

plat::STATUS ReplayUntouchedRecords(AlterContext* c, const cdrecord_info* stop) {
  if (!c || !c->modifies || c->replay_from == 0) return plat::NOERROR;
  // The paragraph definitions held back by a removal are written by the record writer before the first
  // reference to their id. The pass starts at the node of the first untouched record, which the
  // callback kept, so that a walk with many targets does not go back to the head each time.
  for (cdrecord_info* node = c->replay_node; node && node != stop && node->record_length; node = node->next) {
    const plat::STATUS status =
        AppendCDRecord(node->data, node->signature, static_cast<std::uint16_t>(node->record_length), &c->out);
    if (status != plat::NOERROR) return status;
  }
  c->replay_from = 0;
  c->replay_node = nullptr;
  return plat::NOERROR;
}

plat::STATUS InsertBeforeTarget(AlterContext* c) {
  if (!c) return plat::NOERROR;
  if (c->target_observer) NoteTargetOpened(c);
  c->before_step = 1;
  // Only a modifying walk with untouched records held back has anything to copy.
  const plat::STATUS status =
      c->modifies && c->replay_from ? ReplayUntouchedRecords(c, c->current_record) : plat::NOERROR;
  c->before_step = 0;
  return status;
}

plat::STATUS InsertAfterTarget(AlterContext* c) {
  if (!c) return plat::NOERROR;
  // Ops 89 and 2419: the target's range is complete; the page generator renders it with the others.
  if (IsXmlMarkOp(c->op)) CloseXmlRange(c);
  return plat::NOERROR;
}
