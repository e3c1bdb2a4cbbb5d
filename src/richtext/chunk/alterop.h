// The operation code space of the alteration engine: which operations rewrite the item (the modifies
// tables of the chunk's method ids and the internal operations) and the codes the engine itself tests.
#pragma once
#include <cstdint>

#include "richtext/chunk/altercontext.h"

// Codes the engine, the matcher and the record actions test.
inline constexpr AlterOp ALTER_COLLECT_SORT_KEYS = 2;
inline constexpr AlterOp ALTER_SET_TEXT = 10;
inline constexpr AlterOp ALTER_COLLECT_ROW_KEYS = 11;
inline constexpr AlterOp ALTER_SET_HIDE_FORMULA = 25;
inline constexpr AlterOp ALTER_TIDY_TEXT = 49;
inline constexpr AlterOp ALTER_MD5_TEXT = 80;
inline constexpr AlterOp ALTER_MD5_RICHTEXT = 81;
inline constexpr AlterOp ALTER_RENDER_NOTE = 88;
inline constexpr AlterOp ALTER_XML_STEP = 89;
inline constexpr AlterOp ALTER_CONTAINS_SOMETHING = 2304;
inline constexpr AlterOp ALTER_CONTAINS_TEXT = 2305;
inline constexpr AlterOp ALTER_EXISTS = 2315;
inline constexpr AlterOp ALTER_FIRST_RECORD = 2316;
inline constexpr AlterOp ALTER_LAST_RECORD = 2321;
inline constexpr AlterOp ALTER_APPEND_LINK = 2353;
inline constexpr AlterOp ALTER_APPEND_NEWLINES = 2354;
inline constexpr AlterOp ALTER_APPEND_TABS = 2360;
inline constexpr AlterOp ALTER_APPEND_TEXT = 2361;
inline constexpr AlterOp ALTER_CHANGE_PARAGRAPH = 2364;
inline constexpr AlterOp ALTER_REMOVE = 2366;
inline constexpr AlterOp ALTER_SET_TEXT_VALUE = 2395;
inline constexpr AlterOp ALTER_USER_ACT_ON_TEXT = 2398;
inline constexpr AlterOp ALTER_MERGE_CELLS = 2405;
inline constexpr AlterOp ALTER_APPEND_FIELD = 2411;
inline constexpr AlterOp ALTER_APPEND_PARAGRAPH = 2417;
inline constexpr AlterOp ALTER_GENERATE_XML = 2419;
inline constexpr AlterOp ALTER_APPEND_HOTSPOT = 2423;
inline constexpr AlterOp ALTER_FIND_CHUNK = 2427;
inline constexpr AlterOp ALTER_GET_COUNT = 2435;
inline constexpr AlterOp ALTER_APPEND_LAYER = 2442;
inline constexpr AlterOp ALTER_SET_IMAGE_HOTSPOT = 2447;
inline constexpr AlterOp ALTER_COMPLEX_TEXT = 2644;
inline constexpr AlterOp ALTER_KEYWORD_MATCHING = 2804;
inline constexpr AlterOp ALTER_WIKI_MATCHING = 2816;
inline constexpr AlterOp ALTER_REGEX_KEYWORDS = 2818;
inline constexpr AlterOp ALTER_REGEX_LINK = 2819;

// One row of a modifies table: op id, flag, one reserved word.
struct AlterOpModifiesRow {
  std::uint16_t op;
  std::uint32_t modifies;
  std::uint16_t reserved;
};

// The chunk method ids 2351 to 2449 (99 rows) and 2801 to 2828 (28 rows), in id order.
extern const AlterOpModifiesRow AlterOpModifies[99];
extern const AlterOpModifiesRow AlterOpModifies2[28];

// Whether the operation rewrites the item: the tables above for method ids, the internal list for the
// other codes, then the two exceptions (keyword matching through LinkMatching, RegexKeywords through
// op 2819) that only read.
bool AlterOpModifiesItem(AlterOp op, std::uint32_t first_number);
