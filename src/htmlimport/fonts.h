// Fonts of the HTML import: face names from HTML and CSS to face ids (the five standard faces by name,
// other names through the import's ten-entry cache and the item's font table), CSS font sizes and size
// keywords to point sizes, HTML size steps over the import's seven-step size table, and the font of one
// element from its own inline style. Also the item's current font, which text records take, and a
// holder for style values that a lookup may return as allocated copies.
#pragma once
#include <cstdint>
#include <string_view>

#include "htmlimport/cleaner_memory.h"
#include "htmlimport/preamble.h"
#include "richtext/records/fonts.h"

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;
class NuvexRTItem;

// A style lookup's answer; an allocated copy is released with CleanerFree when the holder goes. Inline:
// the text runs make and reset several per run, and most answers are borrowed texts or none.
struct StyleValue {
  const char* text = nullptr;
  int allocated = 0;
  StyleValue() = default;
  StyleValue(const StyleValue&) = delete;
  StyleValue& operator=(const StyleValue&) = delete;
  ~StyleValue() { Reset(); }
  void Reset() {
    if (allocated && text) CleanerFree(const_cast<char*>(text));
    text = nullptr;
    allocated = 0;
  }
  explicit operator bool() const { return text != nullptr; }
};

bool ContainsNoCase(std::string_view text, std::string_view word);

// The item's current text font (the default font face 1, 10 points when the item has none yet).
FONTID CurrentItemFont(AlterContext* c);
// Sets the font of the item's current text header (giving the header its text signature when empty).
void SetItemFont(AlterContext* c, FONTID font);
// The default font of the import: face 1, no attributes, colour 0, the base point size.
FONTID DefaultImportFont(const htmlimport_info* import);

// A point size computed from CSS, clamped to 1..255 so that it never wraps in its byte.
std::uint8_t ClampPoints(double points);
// Rounds half up (a fraction of 0.5 or more goes up).
double RoundHalfUp(double value);
// The leading decimal number of a text (0 when it has none).
double LeadingNumber(std::string_view text);

std::uint8_t ResolveFaceName(const char* text, AlterContext* c, htmlimport_info* import);
std::uint8_t CssSizeKeywordToPoints(const htmlimport_info* import, const char* keyword, std::uint8_t current);
// A CSS font-size to points; `current` for keywords, `percent_base` for percentages.
std::uint8_t CssFontSizeToPoints(const htmlimport_info* import, const char* text, std::uint8_t current,
                                 std::uint8_t percent_base);
// `sign` is '+', '-' or 0.
std::uint8_t HtmlSizeToPoints(const htmlimport_info* import, int number, char sign, std::uint8_t current);
// Applies a font element's size attribute value ("+2", "-1", "5") to a point size.
std::uint8_t HtmlSizeValueToPoints(const htmlimport_info* import, const char* value, std::uint8_t current);
void FontFromInlineStyle(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, FONTID* font,
                         COLOR_VALUE* colour, int reset);
