// Collapsible sections of an imported page: recognition of the section headers that our renderer (and
// older mail templates) write — a header division of class "sctnh-RRGGBB<font>" holding a twisty glyph and
// the title, a header table with a twisty, a three-cell header table with a collapse image, or a collapse
// image before the title — with the title, the two further texts of a three-cell header and the title's
// colour and font; and the three tree searches the recognition uses.
#pragma once
#include <cstdint>

#include "richtext/records/colors.h"

struct htmlimport_info;
struct cleaner_node_info;
struct cleaner_parser_info;

inline constexpr std::uint16_t kSectionTitleSize = 100;  // title buffer, terminating zero included
inline constexpr std::uint16_t kSectionTextSize = 64;    // first and second text buffers

// The twisty glyphs (expanded, collapsed) as UTF-8.
inline constexpr const char* kTwistyExpanded = "\xE2\x96\xBC";
inline constexpr const char* kTwistyCollapsed = "\xE2\x96\xB6";

// The nearest ancestor (not the node itself) named `name`, ignoring case; null when none or an argument
// is missing.
cleaner_node_info* FindAncestorByName(const cleaner_node_info* node, const char* name);

// The first text node at or under `node`, in document order, that is not empty, ends above `min_end`
// (any end when 0) and holds a character other than blank, line feed and carriage return. `pass` is
// never taken; once met, only texts ending after it count.
cleaner_node_info* FindVisibleText(const cleaner_parser_info* parser, cleaner_node_info* node,
                                   const cleaner_node_info* pass, std::uint32_t min_end);

// A text node equal to `text` (or, with `prefix`, beginning with it) at or under `node`; `pass` is passed
// over. At each level a text of the right length decides (its bytes match or the level gives nothing),
// and a visible text of another length ends the level's search.
cleaner_node_info* FindTextWithPrefix(const cleaner_parser_info* parser, cleaner_node_info* node,
                                      const cleaner_node_info* pass, const char* text, bool prefix);

// 1 when `node` (a div, or a table inside a header div) is a section header, else 0. Buffers may be null:
// `first_text` and `second_text` hold kSectionTextSize bytes, `title` kSectionTitleSize. A text not found
// leaves its buffer as it was; the font and colour outputs are written only when the header's class gives
// them.
int RecognizeSection(htmlimport_info* import, cleaner_node_info* node, char* first_text, char* title,
                     char* second_text, std::uint32_t* title_font, PackedRGB* title_colour,
                     std::uint16_t* colour_flags);

// The section begin and end of a `div` in the walk (sections_records.cpp). The begin returns true when the div was claimed as a
// section (its records written); `titled` tells whether the title it found is not empty.
struct AlterContext;
bool ConvertSectionStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* div, bool* titled);
// Closes the section a div of class "RTSection..." opened: the paragraph id of the section's own
// paragraph comes back and the section's hotspot is ended.
void ConvertSectionEnd(AlterContext* c, htmlimport_info* import);
