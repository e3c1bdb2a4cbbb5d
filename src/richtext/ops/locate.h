// The locate action inline: the record numbers of a chunk's first and last target records and the
// one-walk count. The walk of a locate that writes and observes nothing calls LocateTargetRecord
// directly, without the generic action frame, with the same result.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/ops/actonrecord.h"
#include "session/lsxsessi.h"

// The locate case over the records numbered first to last, all inside one target (one record: first ==
// last): 546 once the first record is found for a first-record or exists locate.
inline plat::STATUS LocateRecords(AlterContext* c, std::uint32_t first, std::uint32_t last) {
  globalvariables_info* g = c->session->globals;
  if (c->arg1 == ALTER_GET_COUNT) {
    // Counting in one walk: the highest occurrence number a target of the last node started with.
    const chunkdef_info* node = c->current_node ? c->current_node : c->parent_node;
    if (node && node->last_number > g->alteration_values[kCountValue]) g->alteration_values[kCountValue] = node->last_number;
  }
  if (g->record_range_first == 0) {
    g->record_range_first = first;
    if (c->arg1 == ALTER_FIRST_RECORD || c->arg1 == ALTER_EXISTS) return plat::ERR_ITEM_NOT_FOUND;
  }
  g->record_range_last = last;
  return plat::NOERROR;
}

inline plat::STATUS LocateRecord(AlterContext* c) { return LocateRecords(c, c->record_counter, c->record_counter); }

// ActOnRecord's frame for a locate that writes nothing and has no observer: skip-through, the case,
// and the exit's reset of the insertion step (skipped, as there, when the case answers 546).
inline plat::STATUS LocateTargetRecord(AlterContext* c) {
  if (c->skip_through && c->current_record_number <= c->skip_through) {
    c->before_step = 0;
    return plat::NOERROR;
  }
  c->skip_through = 0;
  if (LocateRecord(c) == plat::ERR_ITEM_NOT_FOUND) return plat::ERR_ITEM_NOT_FOUND;
  c->before_step = 0;
  return plat::NOERROR;
}
