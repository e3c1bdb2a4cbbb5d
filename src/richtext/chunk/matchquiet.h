// The matcher's quick answers: records that cannot start an element of a node's type, records that
// cannot end one, and from those the set of records that can wake the matcher at all. Inline, so that
// the record callback passes every other record (most records of a walk) without calling the matcher.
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

// True when the node and every node before it select Everything: the matcher's end steps pass such nodes
// without a test.
inline bool EverythingChain(const chunkdef_info* node) {
  for (; node; node = node->walk_previous) {
    if (node->scope != kScopeEverything) return false;
  }
  return true;
}

// The matcher's state changes only inside the matcher, so after each call the walk works out once which
// records could change anything from there (the wake set) and passes every other record with one bit
// test: a node past its step-forward record, a node the record could start (the cell rule of rows and
// columns included) or an element the record could end. Where the present state allows no such set, every
// record wakes the matcher. The first record of a walk always wakes it (it sets up the paragraph counts).
inline void SetWakeAll(AlterContext* c) {
  for (std::uint64_t& word : c->match_wake) word = ~std::uint64_t{0};
  c->match_wake_pabref = 0;
  c->match_wake_past = nullptr;
}

// Past the chain inside a target, the set depends on the parent alone: a walk from target to target keeps
// the one it has.
[[gnu::always_inline]] inline bool WakeStillHolds(const AlterContext* c) {
  return !c->current_node && c->in_target && c->parent_node && c->parent_node == c->match_wake_past;
}

inline void RefreshWake(AlterContext* c) {
  static constexpr std::uint64_t kNone[9] = {};
  const std::uint64_t* start = kNone;
  const std::uint64_t* end = kNone;
  // The observed walk is the reference that the filtered walks are tested against: it wakes on every record.
  if (c->target_observer) return SetWakeAll(c);
  const bool past_chain = !c->current_node && c->in_target;
  c->match_wake_past = nullptr;
  if (const chunkdef_info* node = c->current_node) {
    if (node->advance_at > c->record_counter) return SetWakeAll(c);  // a node to step past
    if (!node->open) {
      if (node->scope != kScopeContains && node->scope != kScopeInside) return SetWakeAll(c);
      if (TargetDescriptor(node->target_type)) {  // rows and columns always have one (the cell rule)
        if (InsideMemberTest(node)) return SetWakeAll(c);
        start = TargetSignatureTable[node->target_type - 1].wake_start;
      }
    }
  } else if (!c->in_target) {
    return SetWakeAll(c);  // the chain was passed: a target begins
  }
  std::uint32_t pabref = 0;
  if (const chunkdef_info* parent = c->parent_node; parent && !EverythingChain(parent)) {
    if (parent->scope != kScopeContains && parent->scope != kScopeInside) return SetWakeAll(c);
    if (TargetDescriptor(parent->target_type)) {
      const TargetSignatureBits& bits = TargetSignatureTable[parent->target_type - 1];
      end = bits.wake_end;
      pabref = bits.end_after_reference ? 1 : 0;
    }
  }
  for (int i = 0; i < 9; ++i) c->match_wake[i] = start[i] | end[i];
  c->match_wake_pabref = pabref;
  if (past_chain) c->match_wake_past = c->parent_node;
}

// Whether the record may change the matcher's state (false: the matcher would leave everything as it is).
[[gnu::always_inline]] inline bool Wakes(std::uint16_t sig, std::uint16_t previous, const AlterContext* c) {
  if (HasSignature(c->match_wake, sig)) return true;
  return sig == SIG_CD_PABREFERENCE && c->match_wake_pabref && previous != SIG_CD_PARAGRAPH &&
         previous != SIG_CD_PABDEFINITION;
}

}  // namespace matchquiet
