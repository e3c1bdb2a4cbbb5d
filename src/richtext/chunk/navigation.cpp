// Chunk navigation and narrowing: Exists, Remove, GetCount, the target movers, ZoomIn and ZoomOut, and
// the named-element and text finders (see rtchunki.h).
#include <strings.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/nsf/item.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/item/elementsearch.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/fonts.h"

namespace {

void ClearLocated(LSXLsiSession* session) {
  session->globals->record_range_first = 0;
  session->globals->record_range_last = 0;
}

std::uint32_t LocatedFirst(LSXLsiSession* session) { return session->globals->record_range_first; }

char* HeapCopy(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Types whose elements never hold an element of the same type that the stepped count would reach: for
// them one walk gives the count.
bool CountsInOneWalk(std::uint16_t type) {
  switch (type) {
    case 1: case 5: case 6: case 8: case 9: case 10: case 11: case 12: case 14: case 15: case 19: case 21:
    case 27: case 35: case 36: case 38: case 40: case 41: case 42: case 43: case 44: case 45: case 46:
      return true;
    default:
      return false;
  }
}

std::uint16_t MatchKindWord(const char* word) {
  if (!word) return 0;
  struct Kind {
    const char* prefix;
    std::uint16_t kind;
  };
  static constexpr Kind kKinds[] = {{"EXACT", 1}, {"ENTIR", 1},  {"STARTS", 2}, {"ENDS", 3},
                                    {"SUBSTR", 4}, {"EVENT", 5}, {"NOTFONT", 9}, {"FONT", 8}};
  for (const Kind& k : kKinds) {
    if (strncasecmp(word, k.prefix, std::strlen(k.prefix)) == 0) return k.kind;
  }
  return 0;
}

}  // namespace

// The status of the damage when the item's body did not load whole, else 0. A walk over such a body
// answers it: what it found in the part before the damage is no answer about the item.
std::uint16_t NuvexRTChunk::LoadDamage() const {
  return item && item->state ? item->state->load_damage : 0;
}

int NuvexRTChunk::Exists() {
  ClearLocated(session);
  AlterRichText(ALTER_LOCATE, ALTER_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  last_notes_status = LoadDamage();
  if (item) item->last_notes_status = last_notes_status;
  return !last_notes_status && LocatedFirst(session) ? 1 : 0;
}

std::uint16_t NuvexRTChunk::Remove() {
  last_notes_status = 0;
  ClearLocated(session);
  if (item && item->note_handle && plat::nsf::ItemIsPresent(item->note_handle, "$FILE")) {
    AlterRichText(ALTER_LOCATE, ALTER_LAST_RECORD, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  }
  AlterRichText(ALTER_REMOVE, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return last_notes_status;
}

long NuvexRTChunk::GetCount(const char* type_text) {
  if (!state || !type_text) return -1;
  const std::uint16_t saved_type = TargetType;
  const std::uint32_t saved_single = state->single_target;
  char* text = session->work_buffer1;
  std::snprintf(text, kMessageBufferSize, "%s 1", type_text);
  chunkdef_info* last = LastChunkDefNode(Chain());
  std::uint32_t single = 0;
  chunkdef_info* added = ParseChunkDefinition(session, last, text, &single);
  if (!added) return -1;
  if (last) last->next = added;
  else state->chain = added;
  chunkdef_info* node = LastChunkDefNode(added);
  TargetType = node->target_type;
  long count = 0;
  if (CountsInOneWalk(node->target_type) && added == node) {
    // Every occurrence in one walk: the highest occurrence number a target started with.
    node->range_count = 0;
    state->single_target = 0;
    ClearLocated(session);
    session->globals->alteration_values[kCountValue] = 0;
    AlterRichText(ALTER_LOCATE, ALTER_GET_COUNT, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    count = static_cast<long>(session->globals->alteration_values[kCountValue]);
  } else {
    node->range_start[0] = 1;
    for (;;) {
      ClearLocated(session);
      AlterRichText(ALTER_LOCATE, ALTER_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
      if (!LocatedFirst(session)) break;
      count = static_cast<long>(node->range_start[0]);
      // A target without occurrence numbers ("Everything") is there once; numbers at the end of their
      // range cannot go on. Either way the next walk would locate the same target again, for ever.
      if (node->range_count == 0 || node->range_start[0] == UINT32_MAX) break;
      for (std::uint32_t i = 0; i < node->range_count && i < kMaxChunkRanges; ++i) ++node->range_start[i];
    }
  }
  if (last) last->next = nullptr;
  else state->chain = nullptr;
  FreeChunkDefList(added);
  TargetType = saved_type;
  state->single_target = saved_single;
  ClearLocated(session);
  last_notes_status = LoadDamage();
  return last_notes_status ? -1 : count;
}

namespace {

// Raises (+1) or lowers (-1) the ranges of the chain's last node as the target movers do. False (and
// nothing moved) when a range is at the end of the number range, where a move would wrap around.
bool MoveRanges(chunkdef_info* node, int direction) {
  const std::uint32_t n = node->range_count < kMaxChunkRanges ? node->range_count : kMaxChunkRanges;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (direction > 0 && (node->range_start[i] == UINT32_MAX || node->range_end[i] == UINT32_MAX)) return false;
    if (direction < 0 && node->range_start[i] == 0) return false;
  }
  for (std::uint32_t i = 0; i < node->range_count && i < kMaxChunkRanges; ++i) {
    std::uint32_t& start = node->range_start[i];
    std::uint32_t& end = node->range_end[i];
    if (direction > 0) {
      ++start;
      if (end >= start) ++end;
    } else {
      if (start > 0) --start;
      if (end >= start && end > 0) --end;
    }
  }
  return true;
}

}  // namespace

int NuvexRTChunk::GetNextTarget(int) {
  chunkdef_info* node = LastChunkDefNode(Chain());
  if (!node || node->range_count == 0) return 0;
  if (!MoveRanges(node, +1)) {
    last_notes_status = plat::ERR_ITEM_NOT_FOUND;
    return 0;
  }
  ClearLocated(session);
  RefreshDefinition();
  AlterRichText(ALTER_LOCATE, ALTER_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return LocatedFirst(session) ? 1 : 0;
}

int NuvexRTChunk::GetPreviousTarget(int) {
  chunkdef_info* node = LastChunkDefNode(Chain());
  if (!node || node->range_count == 0) return 0;
  if (!MoveRanges(node, -1)) {
    last_notes_status = plat::ERR_ITEM_NOT_FOUND;
    return 0;
  }
  ClearLocated(session);
  RefreshDefinition();
  AlterRichText(ALTER_LOCATE, ALTER_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  return LocatedFirst(session) ? 1 : 0;
}

int NuvexRTChunk::GetLastTarget(int) {
  chunkdef_info* node = LastChunkDefNode(Chain());
  if (!node || node->range_count == 0) return 0;
  const std::uint32_t n = node->range_count < kMaxChunkRanges ? node->range_count : kMaxChunkRanges;
  auto shift = [&](int direction) {
    for (std::uint32_t i = 0; i < n; ++i) {
      if (direction > 0) ++node->range_start[i];
      else if (node->range_start[i] > 0) --node->range_start[i];
    }
  };
  auto locate = [&]() {
    ClearLocated(session);
    AlterRichText(ALTER_LOCATE, ALTER_EXISTS, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    return LocatedFirst(session) != 0;
  };
  bool found = false;
  do {
    shift(+1);
    found = locate();
  } while (found);
  do {
    shift(-1);
    found = locate();
  } while (!found && node->range_start[0] > 0);
  ClearLocated(session);
  RefreshDefinition();
  return found ? 1 : 0;
}

int NuvexRTChunk::ZoomIn(const char* sub_definition) {
  if (!state) return 0;
  if (!UnzoomedDefinition) UnzoomedDefinition = HeapCopy(ChunkDefinitionText(Chain()));
  chunkdef_info* last = LastChunkDefNode(Chain());
  std::uint32_t single = 0;
  chunkdef_info* added = ParseChunkDefinition(session, last, sub_definition, &single);
  if (!added) return 0;
  state->single_target = state->single_target && single ? 1 : 0;
  if (last) last->next = added;
  else state->chain = added;
  RefreshDefinition();
  return 1;
}

void NuvexRTChunk::ZoomOut() {
  if (!UnzoomedDefinition || !state) return;
  if (!Definition || std::strcmp(UnzoomedDefinition, Definition) != 0) {
    FreeChunkDefList(state->chain);
    std::uint32_t single = 0;
    state->chain = ParseChunkDefinition(session, nullptr, UnzoomedDefinition, &single);
    state->single_target = state->chain ? single : 0;
    RefreshDefinition();
  }
  std::free(UnzoomedDefinition);
  UnzoomedDefinition = nullptr;
}

namespace {

// The chain shapes the finders accept: the single node Everything, or nodes that are Everything,
// Contains, After, or Inside followed by a further node, each but Everything with exactly one range.
bool FinderShape(const chunkdef_info* chain) {
  if (!chain) return false;
  if (!chain->next && chain->scope == kScopeEverything) return true;
  for (const chunkdef_info* n = chain; n; n = n->next) {
    if (n->scope == kScopeEverything) continue;
    const bool scope_ok = n->scope == kScopeContains || n->scope == kScopeAfter ||
                          (n->scope == kScopeInside && n->next);
    if (!scope_ok || n->range_count != 1) return false;
  }
  return true;
}

}  // namespace

unsigned long NuvexRTChunk::FindNamedChunk(int inside, const char* type_name, const char* element_name,
                                           std::uint16_t length, const char* match_kind, const char* further) {
  (void)further;
  if (!FinderShape(Chain())) {
    last_notes_status = plat::PC_ARGUMENT;
    return 0;
  }
  const std::uint16_t kind = MatchKindWord(match_kind);
  const std::uint16_t type = FindTargetTypePrefix(type_name);
  ClearLocated(session);
  AlterRichText(ALTER_LOCATE, ALTER_FIND_CHUNK, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const std::uint32_t first = session->globals->record_range_first;
  const std::uint32_t last = session->globals->record_range_last;
  if (!first) return 0;
  return LocateNamedElement(this, inside, first, last, element_name, length, kind, type, 0);
}

unsigned long NuvexRTChunk::FindTextChunk(int inside, const char* text, std::uint16_t length, const char* match_kind,
                                          const char* font) {
  if (!FinderShape(Chain())) {
    last_notes_status = plat::PC_ARGUMENT;
    return 0;
  }
  const std::uint16_t kind = MatchKindWord(match_kind);
  fontspec_info spec[2]{};
  fontmask_info mask[2]{};
  if (!item || ParseFontSpec("", font ? font : "", item->FaceTable(), spec, mask) != plat::NOERROR) return 0;
  ClearLocated(session);
  AlterRichText(ALTER_LOCATE, ALTER_FIND_CHUNK, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  const std::uint32_t first = session->globals->record_range_first;
  const std::uint32_t last = session->globals->record_range_last;
  return LocateTextInRecords(this, inside, first, last, text, length, kind, &spec[1], &mask[1]);
}
