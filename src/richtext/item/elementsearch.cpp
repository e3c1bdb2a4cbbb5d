// Named-element and text-element searches over a chunk item's loaded record list.
#include "richtext/item/elementsearch.h"

#include <cstring>
#include <string_view>

#include "platform/core/bytes.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace {

// Walks the linked list of loaded records from its head and answers with the ordinal of the first
// element that passes a name or text test. LocateNamedElement counts elements and lets ElementName
// look ahead for the name, while LocateTextInRecords carries colour and font along as it goes.
// Both filter record numbers through InRange and hand candidate text to Matches, which applies the
// chunk's search options. Ordinals count from the start of the list, not of the range, and 0 means
// no match.
constexpr std::uint16_t kSigHtmlAttributes = 0xFF7A;
constexpr std::uint16_t kSigNamedKind3 = 0xFFAB;
constexpr std::uint16_t kSigKind29 = 0x006C;
constexpr std::uint16_t kSigFont = 0xFFC3;

// Null at any link of the chain gives null, so the callers' loops run zero times and they answer
// 0.
cdrecord_info* FirstNode(NuvexRTChunk* chunk) {
  if (!chunk || !chunk->item || !chunk->item->state || !chunk->item->state->loaded_body) return nullptr;
  return chunk->item->state->loaded_body->first_record;
}

// Begin and end records carry the signature they bracket in the word at byte 4, hence the minimum
// of 6 bytes. A shorter record gives 0, which equals none of the signatures searched here.
std::uint16_t BegunSignature(const cdrecord_info* node) {
  return node->data && node->record_length >= 6 ? plat::LoadU16(node->data + 4) : 0;
}

bool IsBeginOf(const cdrecord_info* node, std::uint16_t signature) {
  return node->signature == SIG_CD_BEGIN && BegunSignature(node) == signature;
}
bool IsEndOf(const cdrecord_info* node, std::uint16_t signature) {
  return node->signature == SIG_CD_END && BegunSignature(node) == signature;
}

// With first 5 and last 9, in_range accepts 5 to 9; without it, first is ignored and 10 upwards is
// accepted.
bool InRange(std::uint32_t number, int in_range, std::uint32_t first, std::uint32_t last) {
  return in_range ? number >= first && number <= last : number > last;
}

const plat::charset::TranslationTable* NativeCharset(NuvexRTChunk* chunk) {
  return chunk->session && chunk->session->globals ? chunk->session->globals->native_charset : nullptr;
}

bool Matches(NuvexRTChunk* chunk, std::string_view text, const char* pattern, std::uint16_t pattern_length,
             std::uint16_t mode) {
  std::uint16_t length = 0;
  // The matcher takes a 16-bit length, so longer text is cut to 65535 bytes instead of wrapping to
  // a small number.
  const auto n = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF));
  return TextMatchesByMode(text.data(), n, pattern, pattern_length, mode, chunk->TextWildcards, chunk->CaseSensitive,
                           chunk->AccentSensitive, chunk->SearchWordBoundaries, chunk->RegularExpression, &length,
                           NativeCharset(chunk)) != 0;
}

std::string_view RecordText(const cdrecord_info* node, std::uint32_t offset, std::uint32_t length) {
  if (!node->data || offset >= node->record_length) return {};
  // The offset check above keeps this subtraction from wrapping. A record of 30 bytes read at
  // offset 26 for 10 bytes yields 4.
  length = std::min(length, node->record_length - offset);
  return std::string_view(reinterpret_cast<const char*>(node->data) + offset, length);
}

// The name of the element that starts at `start` (kind 1, 29 or 3), or nothing.
bool ElementName(const cdrecord_info* start, std::uint16_t kind, std::uint16_t signature, std::string_view* name) {
  const bool bracketed = start->signature == SIG_CD_BEGIN;
  const std::uint16_t source = kind == 3 ? kSigNamedKind3 : kSigHtmlAttributes;
  // An unbracketed record of kind 3 holds its own name from byte 16, so no look-ahead is needed.
  if (!bracketed && kind == 3) {
    *name = start->record_length >= 16 ? RecordText(start, 16, start->record_length - 16) : std::string_view();
    return true;
  }
  for (const cdrecord_info* n = start->next; n; n = n->next) {
    // A bracketed element ends at the next end record of its signature; a bare one ends where the
    // next element of that signature starts. Without this stop an unnamed element would take the
    // name of a later one.
    if (bracketed ? IsEndOf(n, signature) : (n->signature == signature || IsBeginOf(n, signature))) break;
    if (n->signature != source || !n->data) continue;
    if (kind == 3) {
      *name = n->record_length >= 16 ? RecordText(n, 16, n->record_length - 16) : std::string_view();
    } else {
      *name = RecordText(n, 26, n->record_length >= 6 ? plat::LoadU16(n->data + 4) : 0);
    }
    return true;
  }
  // False means no name record was found, which differs from true with an empty name: the latter
  // still goes to the matcher.
  return false;
}

}  // namespace

bool IsUnsearchedElementKind(std::uint16_t kind) {
  switch (kind) {
    case 4: case 7: case 13: case 14: case 16: case 17: case 18: case 19: case 23: case 31: case 46: return true;
    default: return false;
  }
}

std::uint16_t LocateNamedElement(NuvexRTChunk* chunk, int in_range, std::uint32_t first, std::uint32_t last,
                                 const char* pattern, std::uint16_t pattern_length, std::uint16_t mode,
                                 std::uint16_t kind, int) {
  if (first == 0 || last == 0 || IsUnsearchedElementKind(kind)) return 0;
  std::uint16_t signature = 0;
  if (kind == 1) signature = SIG_CD_PRETABLEBEGIN;
  else if (kind == 29) signature = kSigKind29;
  else if (kind == 3) signature = kSigNamedKind3;
  else return 0;
  std::uint16_t ordinal = 0;
  int depth = 0;  // inside begin/end pairs of the kind's signature
  for (cdrecord_info* n = FirstNode(chunk); n; n = n->next) {
    const bool begin = IsBeginOf(n, signature);
    if (IsEndOf(n, signature)) {
      if (depth > 0) --depth;
      continue;
    }
    // A bare record inside an open begin/end pair belongs to that element and is not counted
    // again.
    if (!begin && !(n->signature == signature && depth == 0)) continue;
    if (begin) ++depth;
    // Counting precedes the range and name tests. If the third table is the first to pass both,
    // the answer is 3 even when the first two lie outside the range.
    ++ordinal;
    std::string_view name;
    if (!InRange(n->record_number, in_range, first, last) || !ElementName(n, kind, signature, &name)) continue;
    if (Matches(chunk, name, pattern, pattern_length, mode)) return ordinal;
  }
  return 0;
}

std::uint16_t LocateTextInRecords(NuvexRTChunk* chunk, int in_range, std::uint32_t first, std::uint32_t last,
                                  const char* pattern, std::uint16_t pattern_length, std::uint16_t mode,
                                  const fontspec_info* spec, const fontmask_info* mask) {
  if (first == 0 || last == 0 || !spec || !mask) return 0;
  std::uint16_t ordinal = 0;
  bool in_element = false;  // inside a bracketed text element
  bool have_colour = false;
  COLOR_VALUE colour;
  bool have_font = false;
  FONTID current;
  for (cdrecord_info* n = FirstNode(chunk); n; n = n->next) {
    const bool begin = IsBeginOf(n, SIG_CD_TEXT);
    if (begin) {
      in_element = true;
      // Colour belongs to one element: it is dropped at begin and end, and the first usable colour
      // record inside the element wins.
      have_colour = false;
      ++ordinal;
    } else if (IsEndOf(n, SIG_CD_TEXT)) {
      in_element = false;
      have_colour = false;
    } else if (in_element && n->signature == SIG_CD_COLOR && n->data && n->record_length >= 8 && !have_colour) {
      colour.flags = plat::LoadU16(n->data + 2);
      colour.red = n->data[4];
      colour.green = n->data[5];
      colour.blue = n->data[6];
      colour.reserved = n->data[7];
      have_colour = true;
    } else if (n->signature == SIG_CD_TEXT && !in_element) {
      ++ordinal;
    }
    // The range test follows the bookkeeping above, so ordinals, nesting and colour stay right
    // when an element begins before the range. Font records are handled below it and count only
    // within the range.
    if (!InRange(n->record_number, in_range, first, last)) continue;
    if (n->signature == kSigFont && n->data && n->record_length >= 8) {
      current = LoadFontId(n->data + 4);
      have_font = true;
      continue;
    }
    if (begin) continue;
    if (n->signature != SIG_CD_TEXT || !n->data || n->record_length < 8) {
      // A remembered font survives begin records and consecutive usable text records; other
      // records in the range clear it, after which text falls back to the font stored at its own
      // byte 4.
      have_font = false;
      continue;
    }
    const FONTID font = have_font ? current : LoadFontId(n->data + 4);
    if (!MatchFontSpecEx(font, in_element && have_colour ? &colour : nullptr, *spec, *mask)) continue;
    if (mode == 0 || Matches(chunk, RecordText(n, 8, n->record_length - 8), pattern, pattern_length, mode)) {
      return ordinal;
    }
  }
  return 0;
}
