// The matcher's quick answers: records that cannot start an element of a node's type, records that
// cannot end one, and from those the records for which the matcher would change nothing at all. Inline,
// so that the record callback passes such records (most records of a walk) without calling the matcher.
#pragma once
#include <cstdint>

#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/records/cdrecord.h"

namespace matchquiet {

inline bool Cell(std::uint16_t s) { return s == 164 || s == 208; }

// Step 9's case of the start test: a node already inside its element tests membership instead.
inline bool InsideMemberTest(const chunkdef_info* node) {
  const bool row_with_column = node->scope == kScopeContains && node->target_type == kTargetRow && node->walk_next &&
                               node->walk_next->target_type == kTargetColumn && node->walk_next->inside;
  return (node->scope == kScopeInside && node->inside) || row_with_column;
}

// A record that is no begin record and none of the type's start records fails step 11 of the start
// test, and the steps before it only test: the walk turns it away without them.
inline bool CannotStart(const chunkdef_info* node, std::uint16_t sig, const AlterContext* c) {
  const std::uint16_t type = node->target_type;
  return !HasSignature(TargetSignatureTable[type - 1].may_start, sig) && !InsideMemberTest(node) &&
         !(IsParagraphLikeType(type) && c->record_counter == 1);
}

// A record that cannot end an element of the node's type: the end test would answer false for it
// without changing anything. Types with rules of their own (text, rows, columns, graphics, end texts)
// and end records always go through the test. A paragraph reference right after a paragraph record or
// a definition belongs to the paragraph those began.
inline bool CannotEnd(const chunkdef_info* node, std::uint16_t sig, std::uint16_t prev) {
  const std::uint16_t type = node->target_type;
  if (!HasSignature(TargetSignatureTable[type - 1].may_end, sig)) return true;
  return sig == SIG_CD_PABREFERENCE && IsParagraphLikeType(type) &&
         (prev == SIG_CD_PARAGRAPH || prev == SIG_CD_PABDEFINITION);
}

// Whether the matcher would leave everything as it is for this record: no node to step past, no node
// that the record can start and no element that it can end.
[[gnu::always_inline]] inline bool LeavesMatchUnchanged(std::uint16_t sig, const AlterContext* c) {
  if (c->record_counter == 1) return false;  // the first record sets up the paragraph counts
  if (const chunkdef_info* node = c->current_node) {
    if (node->advance_at && node->advance_at == c->record_counter) return false;  // a node to step past
    if (!node->open) {  // a node the record could start, or the cell rule of rows and columns
      if (node->scope != kScopeContains && node->scope != kScopeInside) return false;
      if (TargetDescriptor(node->target_type) && !CannotStart(node, sig, c)) return false;
      if (Cell(sig) && (node->target_type == kTargetRow || node->target_type == kTargetColumn)) return false;
    }
  } else if (!c->in_target) {
    return false;  // the chain was passed: a target begins
  }
  // An element the record could end.
  const chunkdef_info* parent = c->parent_node;
  if (!parent) return true;
  if (parent->scope != kScopeContains && parent->scope != kScopeInside) return false;
  return !TargetDescriptor(parent->target_type) || CannotEnd(parent, sig, c->previous_signature);
}

}  // namespace matchquiet
