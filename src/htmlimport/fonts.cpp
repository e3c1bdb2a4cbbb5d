// Fonts and sizes of the HTML import (see fonts.h).
#include "htmlimport/fonts.h"

#include <cmath>
#include <cstring>
#include <string>

#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/preamble.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"

// Turns font wording from HTML and CSS into the one-byte fields of a FONTID. On the CSS side
// FontFromInlineStyle looks up a node's own properties and hands the family to ResolveFaceName and
// the size to CssFontSizeToPoints, which reads numbers with LeadingNumber and passes words on to
// CssSizeKeywordToPoints. On the HTML side HtmlSizeValueToPoints splits off the sign and
// HtmlSizeToPoints picks the step. Relative sizes on both sides go through CurrentStep and so
// depend on the import's size table. Face lookups share the import's name cache, and the item's
// current text header holds the font that CurrentItemFont and SetItemFont read and write.
bool ContainsNoCase(std::string_view text, std::string_view word) {
  if (word.empty()) return true;
  if (text.size() < word.size()) return false;
  // Only places whose first letter agrees are compared whole.
  const char first = plat::AsciiLower(word[0]);
  for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
    if (plat::AsciiLower(text[i]) == first && plat::EqualsNoCase(text.substr(i, word.size()), word)) return true;
  return false;
}

FONTID CurrentItemFont(AlterContext* c) {
  NuvexRTItem* item = ImportTargetItem(c);
  if (!item || !item->state) return FONTID{1, 0, 0, 10};
  const std::uint8_t* header = item->state->current_text_header;
  // Two zero bytes where the signature belongs mean that no text header has been set up, so the
  // bytes at offset 4 are not read as a font.
  if (!header[0] && !header[1]) return FONTID{1, 0, 0, 10};
  return LoadFontId(header + 4);
}

// Does nothing when there is no target item or the item has no state, so a caller cannot assume
// that CurrentItemFont will return this font afterwards.
void SetItemFont(AlterContext* c, FONTID font) {
  NuvexRTItem* item = ImportTargetItem(c);
  if (!item || !item->state) return;
  std::uint8_t* header = item->state->current_text_header;
  // An existing signature and length are kept; a blank header needs both words, or CurrentItemFont
  // would go on reporting its default despite the font stored here.
  if (!header[0] && !header[1]) {
    plat::StoreU16(header, 0xFF85);
    plat::StoreU16(header + 2, 8);
  }
  StoreFontId(header + 4, font);
}

FONTID DefaultImportFont(const htmlimport_info* import) {
  // A base size of zero counts as unset and becomes 10 points.
  return FONTID{1, 0, 0, import && import->base_point_size ? import->base_point_size : std::uint8_t{10}};
}

// Halves go up below zero too: 2.5 gives 3 and -2.5 gives -2, where std::round would give -3.
double RoundHalfUp(double value) { return std::floor(value + 0.5); }

std::uint8_t ClampPoints(double points) {
  if (!(points >= 1)) return 1;  // also NaN
  if (points > 255) return 255;
  // The cast drops any fraction, so callers choose rounding or truncation before they call.
  return static_cast<std::uint8_t>(points);
}

// Stops at the first character that does not fit, so a unit may follow directly: "-1.5em" gives
// -1.5. Exponents are not read.
double LeadingNumber(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  double value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9' && value < 1e9) value = value * 10 + (text[i++] - '0');
  if (i < text.size() && text[i] == '.') {
    double scale = 0.1;
    // Each digit weighs a tenth of the one before: ".25" adds 2 * 0.1 and then 5 * 0.01.
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, scale /= 10) value += (text[i] - '0') * scale;
  }
  return negative ? -value : value;
}

std::uint8_t ResolveFaceName(const char* text, AlterContext* c, htmlimport_info* import) {
  if (!text) return 1;
  // At most 32 bytes are looked at, and the cut comes before the comma search, so longer names
  // that agree in those bytes resolve to the same face.
  std::string_view name(text, strnlen(text, 32));
  // Only the first family of a list counts: "'Foo', serif" becomes Foo once the quotes are
  // trimmed, and the fallback is ignored.
  name = name.substr(0, name.find(','));
  const auto trim = [](char ch) { return ch == ' ' || ch == '\'' || ch == '"'; };
  while (!name.empty() && trim(name.back())) name.remove_suffix(1);
  while (!name.empty() && trim(name.front())) name.remove_prefix(1);
  struct Standard {
    const char* name;
    std::uint8_t face;
  };
  static constexpr Standard kStandard[] = {
      {"sans-serif", 1}, {"Default Sans Serif", 1}, {"Swiss", 1}, {"serif", 0}, {"Default Serif", 0},
      {"Roman", 0}, {"Default MultiLingual", 2}, {"Courier", 4}, {"Default Monospace", 4},
      {"Default User Interface", 3}};
  // Standard names are matched first, so they take neither a cache slot nor an entry in the item's
  // font table.
  for (const Standard& s : kStandard)
    if (plat::EqualsNoCase(name, s.name)) return s.face;
  if (import)
    for (std::uint16_t i = 0; i < import->face_cache_count && i < 10; ++i)
      if (plat::EqualsNoCase(name, import->face_cache_names[i])) return import->face_cache_ids[i];
  NuvexRTItem* item = ImportTargetItem(c);
  const std::string copy(name);
  const std::uint8_t face = item ? item->DefineFont(copy.c_str()) : 0;
  // Once ten names are cached, further ones still get a face but go through DefineFont each time
  // they occur.
  if (import && import->face_cache_count < 10) {
    char* slot = import->face_cache_names[import->face_cache_count];
    const std::size_t n = std::min<std::size_t>(copy.size(), 32);
    std::memcpy(slot, copy.data(), n);
    // The terminator can land at index 32, so a cache slot must have room for 33 bytes.
    slot[n] = '\0';
    import->face_cache_ids[import->face_cache_count++] = face;
  }
  return face;
}

namespace {
// The current step of a point size over the size table.
int CurrentStep(const htmlimport_info* import, std::uint8_t size) {
  if (size < import->size_table[0]) return 1;
  int step = 1;
  // The last entry not above the size wins, which relies on an ascending table: with 8, 10, 12,
  // 14, 18, 24, 36 a size of 13 is step 3.
  for (int i = 1; i <= 7; ++i)
    if (import->size_table[i - 1] <= size) step = i;
  return step;
}
}  // namespace

std::uint8_t CssSizeKeywordToPoints(const htmlimport_info* import, const char* keyword, std::uint8_t current) {
  if (!keyword || !*keyword || !import) return current;
  const std::uint8_t* t = import->size_table;
  const std::string_view k(keyword);
  if (plat::EqualsNoCase(k, "xx-small")) return t[0];
  // Halfway between the first two entries, rounded down: 8 and 10 give 9. Without a whole size
  // between them the first entry is used.
  if (plat::EqualsNoCase(k, "x-small"))
    return t[1] > t[0] + 1 ? static_cast<std::uint8_t>(t[0] + (t[1] - t[0]) / 2) : t[0];
  if (plat::EqualsNoCase(k, "small")) return t[1];
  if (plat::EqualsNoCase(k, "medium")) return t[2];
  if (plat::EqualsNoCase(k, "large")) return t[3];
  if (plat::EqualsNoCase(k, "x-large")) return t[4];
  if (plat::EqualsNoCase(k, "xx-large")) return t[5];
  if (plat::EqualsNoCase(k, "smaller")) {
    const int step = CurrentStep(import, current);
    // Steps count from 1 and the table from 0, so the next smaller entry is at step - 2: step 3
    // gives t[1].
    return step <= 1 ? t[0] : t[step - 2];
  }
  return current;
}

std::uint8_t CssFontSizeToPoints(const htmlimport_info* import, const char* text, std::uint8_t current,
                                 std::uint8_t percent_base) {
  if (!text || !import) return current;
  const std::string_view v(text);
  const double number = LeadingNumber(v);
  // Units are searched for anywhere in the text and before the keyword test. "16px" is 12.32 and
  // rounds to 12.
  if (ContainsNoCase(v, "px")) return ClampPoints(RoundHalfUp(number * 0.77));
  if (ContainsNoCase(v, "pt")) return ClampPoints(std::trunc(number));
  if (ContainsNoCase(v, "pc")) return ClampPoints(RoundHalfUp(number * 0.77 * 12));
  if (ContainsNoCase(v, "em")) {
    const double points = number * import->base_point_size;
    // Em sizes scale the import's base size, not `current`, and have a floor of 2 points instead
    // of 1.
    return points < 2 ? 2 : ClampPoints(RoundHalfUp(points));
  }
  if (!v.empty() && ((v[0] >= 'a' && v[0] <= 'z') || (v[0] >= 'A' && v[0] <= 'Z')))
    return CssSizeKeywordToPoints(import, text, current);
  // Percentages are cut, not rounded: "125%" of 10 is 12.5 and gives 12.
  if (v.find('%') != std::string_view::npos) return ClampPoints(std::trunc(number / 100 * percent_base));
  return ClampPoints(std::trunc(number));
}

std::uint8_t HtmlSizeToPoints(const htmlimport_info* import, int number, char sign, std::uint8_t current) {
  if (!import) return current;
  int step = number;
  if (sign == '+' || sign == '-') {
    const int b = CurrentStep(import, current);
    // Relative steps stay within 1 to 7: from step 3, +2 gives 5, +6 gives 7 and -5 gives 1.
    step = sign == '+' ? std::min(b + number, 7) : (b > number ? b - number : 1);
  }
  // Only an unsigned number can fall outside the table here; 0 or 8 gives the base size.
  return step >= 1 && step <= 7 ? import->size_table[step - 1] : import->base_point_size;
}

std::uint8_t HtmlSizeValueToPoints(const htmlimport_info* import, const char* value, std::uint8_t current) {
  if (!value) return current;
  const std::string_view v(value);
  char sign = 0;
  std::string_view digits = v;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    sign = v[0];
    digits.remove_prefix(1);
  }
  const double n = LeadingNumber(digits);
  // The cap comes before the cast because LeadingNumber can return more than an int holds; it also
  // keeps the step addition from overflowing.
  const int number = n > 1000 ? 1000 : static_cast<int>(n);
  return HtmlSizeToPoints(import, number, sign, current);
}

void FontFromInlineStyle(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, FONTID* font,
                         COLOR_VALUE* colour, int reset) {
  if (!font || !import || !node) return;
  // Without a reset the caller's font is the starting point, and properties the node lacks leave
  // their fields unchanged.
  if (reset) {
    *font = FONTID{1, 0, 0, 10};
    if (colour) *colour = COLOR_VALUE{};
  }
  // The node's own inline style only: no rule lists, no ancestors.
  const auto own = [node](const char* name, StyleValue& out) {
    std::uint16_t how = 0;
    out.text = StyleAttrElem(node, name, nullptr, nullptr, nullptr, nullptr, nullptr, &how, 0, &out.allocated, nullptr);
  };
  StyleValue family, size, colour_text, decoration;
  own("font-family", family);
  if (family) font->face = ResolveFaceName(family.text, c, import);
  own("font-size", size);
  // Keywords such as "smaller" work from the font being built, percentages from the item's current
  // text font.
  if (size) font->size = CssFontSizeToPoints(import, size.text, font->size, CurrentItemFont(c).size);
  own("color", colour_text);
  if (colour_text) {
    std::uint16_t index = 0, flags = 0;
    PackedRGB rgb = 0;
    if (ParseColor(colour_text.text, &index, &rgb, &flags) == 0) {
      font->color = static_cast<std::uint8_t>(index);
      if (colour) *colour = COLOR_VALUE{flags, static_cast<std::uint8_t>(rgb & 0xFF),
                                        static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                                        static_cast<std::uint8_t>((rgb >> 16) & 0xFF), 0};
    }
  }
  // Only the node's first child is examined, so a "u" or "strike" after other content has no
  // effect.
  const cleaner_node_info* first = node->content;
  if (IsElement(first, "u")) font->attrib |= ATTRIB_UNDERLINE;
  if (IsElement(first, "s") || IsElement(first, "strike")) font->attrib |= ATTRIB_STRIKE;
  // Read after the child elements so that "none" also clears the underline or strike they have
  // just set.
  own("text-decoration", decoration);
  if (decoration) {
    if (ContainsNoCase(decoration.text, "none")) {
      font->attrib &= static_cast<std::uint8_t>(~(ATTRIB_UNDERLINE | ATTRIB_STRIKE));
    } else {
      if (ContainsNoCase(decoration.text, "underline")) font->attrib |= ATTRIB_UNDERLINE;
      if (ContainsNoCase(decoration.text, "line-through")) font->attrib |= ATTRIB_STRIKE;
    }
  }
  if (IsElement(first, "em")) font->attrib |= ATTRIB_BOLD;
}
