// CSS lengths (see csslength.h).
#include "htmlimport/csslength.h"

#include <cctype>
#include <cstdlib>
#include <string_view>

#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"

namespace {

using sv = std::string_view;

// Turns CSS length texts into inches or whole pixels and adds up a length property over an
// element's ancestors. Both converters take their unit factors from the import, with defaults for
// those it leaves unset, then try the units in a fixed order until UnitCounts accepts one. A text
// without a unit is read as pixels by UnitlessPixels, or else gives the caller's default.
// SumCssLength climbs the parent links, asks the style lookup for each element's value and
// converts it through CssLengthToInches.
struct Factors {
  // `pixel` is in 1/1440 inch, so 15 makes 96 pixels to the inch; the other factors are inches per
  // unit.
  float pixel = 15.0f, em = 0.15f, cm = 0.39370078f, mm = 0.03937008f, point = 0.013888889f;
  bool allow_zero = false;
};

Factors FactorsOf(const htmlimport_info* import) {
  Factors f;
  if (!import) return f;
  // Only a positive factor replaces its default, which also keeps CssLengthToPixels from dividing
  // by a zero pixel size.
  if (import->pixel_multiplier > 0) f.pixel = import->pixel_multiplier;
  if (import->em_multiplier > 0) f.em = import->em_multiplier;
  if (import->inches_per_cm > 0) f.cm = import->inches_per_cm;
  if (import->inches_per_mm > 0) f.mm = import->inches_per_mm;
  if (import->inches_per_point > 0) f.point = import->inches_per_point;
  f.allow_zero = import->allow_zero_size != 0;
  return f;
}

float Number(const char* text) { return std::strtof(text, nullptr); }
// Stops at a decimal point, so "12.7px" counts as 12 pixels.
long LeadingInteger(const char* text) { return std::strtol(text, nullptr, 10); }

// Whether a unit counts: its letters occur in the text, and either the text has no blank after its first
// word or they occur before the end of that word.
bool UnitCounts(sv text, sv unit, bool first_word_rule) {
  const std::size_t at = text.find(unit);
  if (at == sv::npos) return false;
  if (!first_word_rule) return true;
  std::size_t start = 0;
  while (start < text.size() && text[start] == ' ') ++start;
  const std::size_t blank = text.find(' ', start);
  if (blank == sv::npos) return true;
  // In "10px 2in" the first word ends at 4: "in" ends at 8 and is refused, "px" ends at 4 and
  // counts.
  return at + unit.size() <= blank;
}

// The unitless form: digits at both ends and (unless zero sizes are allowed) at least 1 pixel.
bool UnitlessPixels(sv text, const Factors& f, long* pixels) {
  // Refuses "-5", "50%" and "auto". The number is then read up to the terminating zero, so `text`
  // must view a whole C string.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front())) ||
      !std::isdigit(static_cast<unsigned char>(text.back())))
    return false;
  *pixels = LeadingInteger(text.data());
  return f.allow_zero || *pixels >= 1;
}

}  // namespace

float CssLengthToInches(const htmlimport_info* import, const char* text, float default_inches) {
  if (!text) return default_inches;
  const Factors f = FactorsOf(import);
  const sv t = text;
  if (UnitCounts(t, "in", true)) return Number(text);
  if (UnitCounts(t, "cm", true)) return Number(text) * f.cm;
  if (UnitCounts(t, "mm", true)) return Number(text) * f.mm;
  if (UnitCounts(t, "pt", true)) return Number(text) * f.point;
  if (UnitCounts(t, "pc", true)) return Number(text) * f.point * 12.0f;
  // 96px gives 96 * 15 / 1440 = 1 inch.
  if (UnitCounts(t, "px", true)) return static_cast<float>(LeadingInteger(text)) * f.pixel / 1440.0f;
  if (UnitCounts(t, "em", true)) return Number(text) * f.em;
  if (UnitCounts(t, "ex", true)) return Number(text) * f.em * 0.5f;
  long pixels = 0;
  // The zero rule concerns unitless texts alone: "0px" has already returned 0 above, while "0"
  // gives the default unless zero sizes are allowed.
  if (UnitlessPixels(t, f, &pixels)) return static_cast<float>(pixels) * f.pixel / 1440.0f;
  return default_inches;
}

int CssLengthToPixels(const htmlimport_info* import, const char* text, std::uint16_t default_pixels) {
  if (!text) return default_pixels;
  const Factors f = FactorsOf(import);
  const sv t = text;
  const float per_inch = 1440.0f / f.pixel;
  float pixels = 0;
  if (UnitCounts(t, "in", false)) pixels = Number(text) * per_inch;
  else if (UnitCounts(t, "cm", false)) pixels = Number(text) * f.cm * per_inch;
  else if (UnitCounts(t, "mm", false)) pixels = Number(text) * f.mm * per_inch;
  else if (UnitCounts(t, "pt", false)) pixels = Number(text) * f.point * per_inch;
  else if (UnitCounts(t, "pc", false)) pixels = Number(text) * f.point * 12.0f * per_inch;
  else if (UnitCounts(t, "px", false)) return static_cast<int>(LeadingInteger(text));
  else if (UnitCounts(t, "em", false) || UnitCounts(t, "ex", false)) pixels = Number(text) * f.em * per_inch;
  else {
    long whole = 0;
    return UnitlessPixels(t, f, &whole) ? static_cast<int>(whole) : default_pixels;
  }
  // The fraction is cut off, not rounded: 1cm is 37.8 pixels at the default factors and gives 37.
  return static_cast<int>(pixels);
}

float SumCssLength(htmlimport_info* import, cleaner_node_info* element, const char* property, int mode,
                   int stop_at_cell) {
  // A loop up the ancestors: a deep document never deepens the stack.
  float sum = 0;
  const CssRuleList* rules = import ? import->style_rules : nullptr;
  for (cleaner_node_info* e = element; e; e = e->parent) {
    // Text nodes and the root have no element name and carry no style; a start at a text node
    // simply moves on to its parent.
    if (!e->element) {
      if (!e->parent) break;
      continue;
    }
    std::uint16_t how = 0;
    int allocated = 0;
    const char* value = StyleAttrElem(e, property, nullptr, nullptr, nullptr, nullptr, nullptr, &how, 0, &allocated,
                                      rules);
    if (value) {
      // A percentage counts 0.075 inch per percent, so 50% adds 3.75 inches. Any other value that
      // cannot be converted adds 0, yet still counts as found and ends a mode 0 search.
      const float inches = sv(value).find('%') != sv::npos ? static_cast<float>(std::strtof(value, nullptr)) * 0.075f
                                                          : CssLengthToInches(import, value, 0.0f);
      // The text is ours only when the lookup set `allocated`, and it may go only now that
      // `inches` has been computed from it.
      if (allocated) CleanerFree(const_cast<char*>(value));
      sum += inches;
      if (mode == 0) return sum;
      ++mode;
      // Skips the cell test below, so a cell with a value of its own does not end the sum.
      continue;
    }
    if (IsElement(e, "td") || IsElement(e, "th")) {
      if (mode == 0 || stop_at_cell) return sum;
      ++mode;
      stop_at_cell = 0;
    }
  }
  return sum;
}
