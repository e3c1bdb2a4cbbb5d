// The locate operation and the content tests: record numbers of a chunk's first and last target
// records, and whether a chunk holds anything, or any text.
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"

plat::STATUS ActLocate(const std::uint8_t*, std::uint16_t, std::uint32_t, AlterContext* c, RecordActionOutput*) {
  globalvariables_info* g = c->session->globals;
  if (c->arg1 == ALTER_GET_COUNT) {
    // Counting in one walk: the highest occurrence number a target of the last node started with.
    const chunkdef_info* node = c->current_node ? c->current_node : c->parent_node;
    if (node && node->last_number > g->alteration_values[kCountValue]) g->alteration_values[kCountValue] = node->last_number;
  }
  if (g->record_range_first == 0) {
    g->record_range_first = c->record_counter;
    if (c->arg1 == ALTER_FIRST_RECORD || c->arg1 == ALTER_EXISTS) return plat::ERR_ITEM_NOT_FOUND;
  }
  g->record_range_last = c->record_counter;
  return plat::NOERROR;
}

plat::STATUS ActContainsSomething(const std::uint8_t*, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* c, RecordActionOutput*) {
  const bool nothing = (signature == SIG_CD_TEXT && length == 8) || signature == SIG_CD_PARAGRAPH ||
                       signature == SIG_CD_BEGIN || signature == SIG_CD_END || signature == SIG_CD_COLOR ||
                       signature == SIG_CD_PABREFERENCE || signature == SIG_CD_PABDEFINITION || signature == 65467 ||
                       signature == 188;
  if (nothing) return plat::NOERROR;
  ++c->session->globals->alteration_words[kContentCounterWord];
  return plat::ERR_ITEM_NOT_FOUND;
}

plat::STATUS ActContainsText(const std::uint8_t*, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                             RecordActionOutput*) {
  if (signature != SIG_CD_TEXT || length <= 8) return plat::NOERROR;
  ++c->session->globals->alteration_words[kContentCounterWord];
  return plat::ERR_ITEM_NOT_FOUND;
}
