// The records of an imported collapsible section (see sections.h): the section begin of a header the
// recognition claims — its title, border style and colour handed to the section start builder — and the
// section end at the close of the section's division.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "htmlimport/attributes.h"
#include "htmlimport/blocks.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/paragraphstate.h"
#include "htmlimport/preamble.h"
#include "htmlimport/sections.h"
#include "htmlimport/treesearch.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/records/fonts.h"
#include "richtext/records/section.h"
#include "session/lsxsessi.h"

namespace {

// Longest colour value, in bytes, copied from the page into a BorderColor property; the class
// suffix used as a border style has its own limit of 64.
constexpr std::size_t kMaxBorderColour = 29;

// A property value taken from the page ends before a quote, so that it cannot close the quoted value
// early and add properties of its own.
std::string QuoteSafe(std::string_view value, std::size_t limit) {
  // Without a quote find_first_of gives npos, the largest size, so the limit wins; substr then
  // clamps to what the value really holds.
  value = value.substr(0, std::min(limit, value.find_first_of("'\"")));
  return std::string(value);
}

bool StartsWithSection(const char* cls) { return cls && plat::StartsWithNoCase(cls, "RTSection"); }

// The colour of a section's own border: a gradient header cell's first colour or its background
// colour, else the content division's border colour.
std::string BorderColour(htmlimport_info* import, cleaner_node_info* div, const char* cls) {
  cleaner_node_info* table = FindDescendantByTag(div->content, "table", 2, true);
  // The header cell counts only for a div whose class starts with "RTSection"; for others the cell
  // stays null and the div's own border colour decides.
  cleaner_node_info* cell = table && StartsWithSection(cls) ? FindDescendantByTag(table, "td", 3, true) : nullptr;
  if (cell) {
    StyleValue background;
    background.text = GetStyleValue(cell, "background", &background.allocated, import->style_rules);
    if (background && ContainsNoCase(background.text, "linear-gradient(")) {
      std::string_view rest(background.text);
      // Takes what follows the first comma: "linear-gradient(to bottom, #aabbcc 0%, #fff)" leaves
      // " #aabbcc 0%, #fff)", and dropping the blanks and cutting at the next blank gives
      // "#aabbcc". A value such as "rgb(1,2,3) 0%" is cut after its closing parenthesis instead,
      // since it holds commas itself.
      const std::size_t comma = rest.find(',');
      if (comma != std::string_view::npos) {
        rest.remove_prefix(comma + 1);
        // With nothing but blanks left, npos is clamped to the size and the rest becomes empty, so
        // the search goes on with background-color.
        rest.remove_prefix(std::min(rest.size(), rest.find_first_not_of(' ')));
        if (!rest.empty() && rest[0] == '#') rest = rest.substr(0, rest.find_first_of("; "));
        else if (!plat::StartsWithNoCase(rest, "rgba")) {
          const std::size_t close = rest.find(')');
          if (close != std::string_view::npos) rest = rest.substr(0, close + 1);
        }
        if (!rest.empty()) return QuoteSafe(rest, kMaxBorderColour);
      }
    }
    StyleValue colour;
    colour.text = GetStyleValue(cell, "background-color", &colour.allocated, import->style_rules);
    if (colour && *colour.text) return QuoteSafe(colour.text, kMaxBorderColour);
  }
  StyleValue own;
  own.text = GetSectionStyleValue(div, "border-color", &own.allocated);
  // An empty result tells ConvertSectionStart to try its other colour sources.
  return own ? QuoteSafe(own.text, kMaxBorderColour) : std::string();
}

}  // namespace

bool ConvertSectionStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* div, bool* titled) {
  if (titled) *titled = false;
  if (!c || !import || !div) return false;
  // The buffers start zeroed because RecognizeSection leaves a buffer untouched when it finds no
  // text for it; the tests on the first byte below rely on that.
  char first[kSectionTextSize] = {};
  char title[kSectionTitleSize] = {};
  char second[kSectionTextSize] = {};
  // Face 1, plain, colour 0, 10 points unless the header's class names the title font.
  std::uint32_t font_number = 1u | (10u << 24);
  PackedRGB colour = 0;
  std::uint16_t colour_flags = 0;
  // Nothing has been written up to here, so a false return leaves the record list as it was.
  if (!RecognizeSection(import, div, first, title, second, &font_number, &colour, &colour_flags)) return false;
  if (titled) *titled = title[0] != '\0';

  std::string section_title;
  std::string properties;
  // The texts are joined with "---", the title last: "A", "B" and title "T" give "A---B---T";
  // without a second text it is "A---T", or just "T".
  if (second[0]) {
    section_title = std::string(first) + "---" + second + "---" + title;
    properties = "BorderStyle='PostReply' ";
  } else {
    section_title = first[0] ? std::string(first) + "---" + title : std::string(title);
    properties = "BorderStyle='None' ";
  }
  const char* cls = GetAttributeValue(div, "class");
  // Replaces the style chosen above by the class text after the nine characters of "RTSection":
  // "RTSectionfoo" gives BorderStyle='#foo'.
  if (StartsWithSection(cls)) properties = "BorderStyle='#" + QuoteSafe(cls + 9, 64) + "' ";

  std::string border = BorderColour(import, div, cls);
  cleaner_node_info* rule = FindDescendantByTag(div, "hr", 2, false);
  const char* rule_colour = rule ? GetAttributeValue(rule, "color") : nullptr;
  // First match wins: the border colour from the page, the colour of the header's class (0 counts
  // as none), the color attribute of a rule in the div, then the fixed default.
  if (!border.empty()) {
    properties += "BorderColor='" + border + "' ";
  } else if (colour) {
    char hex[32];
    std::snprintf(hex, sizeof hex, "BorderColor='#%02x%02x%02x'", RedOf(colour), GreenOf(colour), BlueOf(colour));
    properties += hex;
  } else if (rule_colour && *rule_colour) {
    properties += "BorderColor='" + QuoteSafe(rule_colour, kMaxBorderColour) + "' ";
  } else {
    properties += "BorderColor='#008080' ";
  }

  NuvexRTItem* item = ImportTargetItem(c);
  globalvariables_info* globals = c->session ? c->session->globals : nullptr;
  // The div still counts as claimed here, though no records are written.
  if (!item || !item->state) return true;
  const _CDPABDEFEXT pab = CurrentPab(c);
  std::uint8_t pab_bytes[sizeof pab];
  std::memcpy(pab_bytes, &pab, sizeof pab);
  // The counter starts one below the next id: a next id of 12 gives 11. The builder gets its
  // address, and the value it leaves is merged into highest_pab_id below.
  std::uint16_t counter = static_cast<std::uint16_t>(NextImportPabId(c, import) - 1);
  SectionStartContext start;
  // The context holds pointers to locals (properties, pab_bytes, counter, section_title), so these
  // must stay alive and unchanged until AppendSectionStart returns.
  start.writer = &c->out;
  start.item = item;
  start.options = properties.c_str();
  start.current_pab = pab_bytes;
  start.paragraph = c->paragraph_record;
  start.pab_reference = c->pab_reference_record;
  start.pab_id_counter = &counter;
  start.title = section_title.c_str();
  const char* saved_options = globals ? globals->current_option_string : nullptr;
  // The shared option string points into the local properties only during the build; it must be
  // restored before returning, or it would dangle.
  if (globals) globals->current_option_string = properties.c_str();
  std::uint8_t font_bytes[4];
  plat::StoreU32(font_bytes, font_number);
  const FONTID font = LoadFontId(font_bytes);
  SetImportStatus(import, AppendSectionStart(start, &font, colour));
  if (globals) globals->current_option_string = saved_options;
  // Taking the maximum keeps the highest id from ever going down.
  c->highest_pab_id = std::max(c->highest_pab_id, counter);
  // Content goes after the empty text the builder wrote after the section record.
  cdrecord_info* from = import->current_record ? import->current_record->previous : nullptr;
  // The nearest text or end record before the current one becomes the insert point; if none is
  // met, the insert point stays where it was.
  for (; from; from = from->previous) {
    const std::uint16_t s = from->signature;
    if (s == kSigImportText || s == kSigImportTextRtl || s == kSigImportEnd) {
      import->insert_point = from;
      break;
    }
  }
  import->paragraph_text_bytes = 0;
  return true;
}

void ConvertSectionEnd(AlterContext* c, htmlimport_info* import) {
  if (!c || !import) return;
  // Starts at 1 because the section's own hotspot end is written only after this walk. Going back,
  // an end record adds one and a begin record takes one away, so nested hotspots cancel out and 0
  // means the section's own begin has been passed. Only then does a record 131 count; those inside
  // the section are skipped.
  int depth = 1;
  const cdrecord_info* from = import->current_record ? import->current_record : import->last_record;
  for (const cdrecord_info* n = from; n; n = n->previous) {
    if (n->signature == SIG_CD_V4HOTSPOTEND) ++depth;
    else if (n->signature == SIG_CD_V4HOTSPOTBEGIN) --depth;
    else if (depth == 0 && n->signature == 131 && n->data && n->record_length >= 4) {
      // The id is read from bytes 2 and 3, hence the length test of at least 4. If no record
      // qualifies, the paragraph id is left alone.
      SetParagraphId(c, plat::LoadU16(n->data + 2));
      break;
    }
  }
  // Runs whether or not an id was found, and must follow the walk, whose starting depth assumes
  // this end record is not yet in the list.
  SetImportStatus(import, EndHotspot(c, SIG_CD_V4HOTSPOTEND, 1));
}
