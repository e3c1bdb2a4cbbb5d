// Text runs of the HTML import: one text node of the cleaned tree becomes text records in the font that
// its enclosing elements and styles give (headings, font elements, b/i/u/s, sub/sup, links, CSS), with
// an RGB colour record where the colour needs one, and attachment markers in the text ("((name))",
// "(See attached file: name)") become the icon of an attachment the note already holds.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// 0, or the status of the last record or icon written (263 when memory ran out). The item's current
// font is the import's default font on return.
std::uint16_t ConvertHtmlTextRun(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
