// The chunk-definition language: the parsed form of a definition such as "Table 2; Row 3; Column 1"
// (a chain of chunkdef_info nodes, one per element), the parser that builds a chain from a text, the
// canonical printer that writes a chain back as text, and the names of the target types.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class LSXLsiSession;

// Limits of the language: a definition (and its canonical text) holds at most 4,095 characters and a
// node at most 100 index ranges. Longer texts and longer index lists are refused, never cut.
inline constexpr std::size_t kMaxDefinitionLength = 4095;
inline constexpr int kMaxChunkRanges = 100;
inline constexpr std::uint16_t kMaxTargetType = 46;

// Scopes of a node.
enum : std::uint16_t {
  kScopeEverything = 1,
  kScopeContains = 2,
  kScopeInside = 3,
  kScopeOutside = 4,
  kScopeBefore = 5,
  kScopeAfter = 6,
  kScopeStartsWith = 7,
  kScopeEndsWith = 8,
};

// Target types the parser itself tests (the whole list is TargetTypeNames).
enum : std::uint16_t {
  kTargetEverything = 0,
  kTargetTable = 1,
  kTargetRow = 5,
  kTargetColumn = 6,
  kTargetGraphic = 15,
  kTargetHorizontalRule = 27,
  kTargetGraphicHotspot = 33,
};

// Match kinds of a node's quoted text.
enum : std::uint16_t {
  kMatchNone = 0,
  kMatchExact = 1,
  kMatchStarts = 2,
  kMatchEnds = 3,
  kMatchSubstring = 4,
  kMatchId = 6,
  kMatchName = 7,
  kMatchFont = 8,
  kMatchNotFont = 9,
};

// One element of a definition. Nodes are fixed-size, with room for every range, so that matching
// needs no further allocation. The chain owns the match texts (plain heap memory).
struct chunkdef_info {
  std::uint16_t scope = 0;
  std::uint16_t target_type = 0;
  std::uint32_t range_count = 0;  // 0: every occurrence ("*")
  std::uint32_t range_start[kMaxChunkRanges] = {};
  std::uint32_t range_end[kMaxChunkRanges] = {};  // 0 or not above the start: the start alone
  char* match_text = nullptr;                      // case as written, or null
  std::uint16_t match_kind = kMatchNone;
  std::uint8_t font_criteria[32] = {};         // filled by the engine from a Font / NotFont text
  std::uint8_t font_colour_criteria[36] = {};  // filled by the engine
  chunkdef_info* next = nullptr;

  // Run-time match state, owned by the matcher and reset by the engine before every walk.
  std::uint32_t occurrence = 0;
  std::uint32_t open = 0;
  std::uint32_t inside = 0;
  std::uint32_t advance_at = 0;
  std::uint32_t nesting[5] = {};  // hotspot, layer, table depth, region flag, begin depth when entered
  std::uint32_t entered_at = 0;   // record number at which the node was stepped past
  std::uint32_t last_number = 0;  // occurrence number of the last start that lay in the ranges
  std::uint8_t first_run_font[4] = {};
  chunkdef_info* walk_next = nullptr;
  chunkdef_info* walk_previous = nullptr;
};

// The names of the 47 target types by code ("Everything" ... "RTField").
extern const char* const TargetTypeNames[kMaxTargetType + 1];

// Parses a definition into a new chain (null on any error: the chain is all or nothing). `parent`, when
// given, is the node the first element follows (for the rule that Row and Column need a Table, Row or
// Column node before them); it is not linked to the result. `single_target`, when given, is set to 1
// when every node selects exactly one element, else 0. The session is not used as a work area: each
// parse keeps its own, so parses on different sessions and threads never meet.
chunkdef_info* ParseChunkDefinition(LSXLsiSession* session, const chunkdef_info* parent, const char* text,
                                    std::uint32_t* single_target);

// The canonical text of a chain ("Everything" for none), nodes joined by "; ".
std::string ChunkDefinitionText(const chunkdef_info* chain);

// Frees every node of the chain, head to tail, each with its match text.
void FreeChunkDefList(chunkdef_info* first);

// The last node of a chain (null for none).
chunkdef_info* LastChunkDefNode(chunkdef_info* chain);

// True when two chains select the same elements: scope, type, kind, text and ranges node by node (a
// range end not above its start counts as no end).
bool SameChunkDefinition(const chunkdef_info* a, const chunkdef_info* b);
