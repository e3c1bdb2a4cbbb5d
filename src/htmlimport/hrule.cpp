// Horizontal rules (see hrule.h).
#include "htmlimport/hrule.h"

#include <cstring>
#include <string>
#include <string_view>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/walk.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/records/colors.h"

namespace {

// Turns an hr element into a 16-byte rule record, followed by a 14-byte colour record when a
// usable start colour is found. The colour comes from a linear gradient in the background style,
// else from background-color; height and width come from CSS with defaults. Flags and the two
// colour indexes depend on how the colours parse, so the rule's fields are filled in last. Empty
// text records go before and after, and a failed write does not stop the later ones.
constexpr std::uint16_t kSigRule = 0xFFC9;
constexpr std::uint16_t kSigColour = 210;
constexpr std::size_t kColourMax = 29;

std::string_view SkipBlanks(std::string_view v) {
  while (!v.empty() && v.front() == ' ') v.remove_prefix(1);
  return v;
}

// The start and end colours of a CSS linear gradient ("linear-gradient(to bottom, a, b)").
void GradientColours(std::string_view value, std::string* start, std::string* end) {
  *end = "#000000";
  const std::size_t comma = value.find(',');
  // Each early return leaves start as it was, empty for this caller, which then writes a rule
  // without a colour record.
  if (comma == std::string_view::npos) return;
  std::string_view rest = SkipBlanks(value.substr(comma + 1));
  std::size_t stop;
  // An rgb colour has commas of its own, so it is cut at its closing parenthesis. In
  // "linear-gradient(to bottom, rgb(1, 2, 3), #fff 100%)" the start becomes "rgb(1, 2, 3)", and
  // the end "#fff", cut at the blank.
  if (plat::StartsWithNoCase(rest, "rgb")) {
    const std::size_t close = rest.find(')');
    if (close == std::string_view::npos) return;
    std::string_view after = SkipBlanks(rest.substr(close + 1));
    if (after.empty() || after.front() != ',') return;
    *start = std::string(rest.substr(0, std::min(close + 1, kColourMax)));
    rest = SkipBlanks(after.substr(1));
  } else {
    stop = rest.find(',');
    if (stop == std::string_view::npos) return;
    *start = std::string(rest.substr(0, std::min(stop, kColourMax)));
    rest = SkipBlanks(rest.substr(stop + 1));
  }
  if (plat::StartsWithNoCase(rest, "rgb")) {
    const std::size_t close = rest.find(')');
    if (close != std::string_view::npos && close + 1 < 29) *end = std::string(rest.substr(0, close + 1));
    else if (close != std::string_view::npos) *end = std::string(rest.substr(0, kColourMax));
  } else {
    stop = rest.find_first_of(" ;");
    if (stop != std::string_view::npos && stop < 19) *end = std::string(rest.substr(0, stop));
  }
}

// Fills five bytes of a six-byte colour slot: the flags word, then the three colour bytes from the
// lowest up. The sixth byte keeps the caller's zero.
void StoreColour(std::uint8_t* at, std::uint16_t flags, PackedRGB rgb) {
  plat::StoreU16(at, flags);
  at[2] = static_cast<std::uint8_t>(rgb & 0xFF);
  at[3] = static_cast<std::uint8_t>((rgb >> 8) & 0xFF);
  at[4] = static_cast<std::uint8_t>((rgb >> 16) & 0xFF);
}

}  // namespace

std::uint16_t ConvertHorizontalRule(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node) return 0;
  const char* cls = GetAttributeValue(node, "class");
  // Compares the first nine characters with case, so longer class names starting this way also
  // write nothing.
  if (cls && std::strncmp(cls, "RTSection", 9) == 0) return 0;
  const std::uint8_t* header = CurrentTextHeader(c);
  std::uint16_t status = AppendImportText("", 0, header, import);
  const CssRuleList* rules = import->style_rules;
  std::string start, end;
  bool gradient = false;
  {
    StyleValue background;
    background.text = GetStyleValue(node, "background", &background.allocated, rules);
    // A background without a gradient is not used here; background-color is asked for instead.
    if (background && ContainsNoCase(background.text, "linear-gradient(")) {
      gradient = true;
      GradientColours(background.text, &start, &end);
    } else {
      StyleValue colour;
      colour.text = GetStyleValue(node, "background-color", &colour.allocated, rules);
      if (colour) start.assign(colour.text, strnlen(colour.text, kColourMax));
    }
  }
  std::uint8_t rule[16] = {};
  plat::StoreU16(rule, kSigRule);
  plat::StoreU16(rule + 2, 16);
  // 0x04 goes with a width in percent. It stays for the default of 100 and is cleared below when
  // the width is converted to twips.
  std::uint32_t flags = 0x01 | 0x04;
  std::uint16_t width = 100, height = 25, colour_index = 0, gradient_index = 0xFFFF;
  const float multiplier = import->pixel_multiplier > 0 ? import->pixel_multiplier : 15.0f;
  const auto twips = [multiplier](double n) {
    // The fraction is dropped before scaling: with the fallback of 15, 10.7 gives 150. Results are
    // held to 16 bits, so 5000 gives 65535 instead of wrapping. The default height of 25 is not
    // scaled.
    const double t = static_cast<double>(static_cast<long long>(n)) * multiplier;
    return static_cast<std::uint16_t>(t < 0 ? 0 : t > 0xFFFF ? 0xFFFF : t);
  };
  {
    StyleValue h;
    h.text = GetStyleValue(node, "height", &h.allocated, rules);
    if (h) height = twips(LeadingNumber(h.text));
    StyleValue w;
    w.text = GetStyleValue(node, "width", &w.allocated, rules);
    if (w && std::strchr(w.text, '%')) {
      const double percent = LeadingNumber(w.text);
      width = static_cast<std::uint16_t>(percent < 0 ? 0 : percent > 0xFFFF ? 0xFFFF : percent);
    } else if (w) {
      width = twips(LeadingNumber(w.text));
      flags &= ~0x04u;
    }
  }
  const char* noshade = GetAttributeValue(node, "noshade");
  if (noshade && plat::EqualsNoCase(noshade, "noshade")) flags |= 0x08;
  std::uint16_t index = 0, start_flags = 0;
  PackedRGB rgb = 0;
  // With no start colour, or one that does not parse, the rule goes out alone with colour index 0
  // and gradient index 0xFFFF, even if a gradient was found.
  if (start.empty() || ParseColor(start.c_str(), &index, &rgb, &start_flags) != 0) {
    plat::StoreU32(rule + 4, flags);
    plat::StoreU16(rule + 8, width);
    plat::StoreU16(rule + 10, height);
    plat::StoreU16(rule + 12, colour_index);
    plat::StoreU16(rule + 14, gradient_index);
    if (const std::uint16_t s = AppendImportRecord(rule, kSigRule, 16, import)) status = s;
  } else {
    colour_index = index;
    // Two header bytes, then colour slots at offsets 2 and 8. Without a gradient the second slot
    // stays zero.
    std::uint8_t colour[14] = {static_cast<std::uint8_t>(kSigColour), 14};
    StoreColour(colour + 2, start_flags, rgb);
    if (gradient) {
      // Rewrites just the flags word that StoreColour wrote; the colour bytes after it stay.
      plat::StoreU16(colour + 2, static_cast<std::uint16_t>(start_flags | 0x10));
      flags |= 0x02;
      std::uint16_t end_index = 0, end_flags = 0;
      PackedRGB end_rgb = 0;
      if (ParseColor(end.c_str(), &end_index, &end_rgb, &end_flags) == 0) {
        gradient_index = end_index;
        StoreColour(colour + 8, end_flags, end_rgb);
      } else {
        // An end colour that does not parse becomes white, with index 1.
        gradient_index = 1;
        StoreColour(colour + 8, 0, PackRGB(255, 255, 255));
      }
    }
    // Stored only now because the gradient branch may have changed flags and gradient_index.
    plat::StoreU32(rule + 4, flags);
    plat::StoreU16(rule + 8, width);
    plat::StoreU16(rule + 10, height);
    plat::StoreU16(rule + 12, colour_index);
    plat::StoreU16(rule + 14, gradient_index);
    // A braced list is evaluated left to right, so the records are captured as begin, rule,
    // colour, end. All four calls are made before a status is looked at, and the last nonzero one
    // is kept.
    for (std::uint16_t s : {AppendImportBegin(kSigRule, 1, import), AppendImportRecord(rule, kSigRule, 16, import),
                            AppendImportRecord(colour, kSigColour, 14, import), AppendImportEnd(kSigRule, 1, import)})
      if (s) status = s;
  }
  // Uses the same header as the text before the rule, and is written even after a failure.
  if (const std::uint16_t s = AppendImportText("", 0, header, import)) status = s;
  return status;
}
