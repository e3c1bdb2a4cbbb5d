// Paragraph property texts of the HTML import: the CSS and attributes of one block element (spacing,
// line spacing, justification, direction, margins and first-line indent) written as the property text
// that the item's paragraph string parser turns into a paragraph definition; and the border property
// texts of elements and tables. A value taken from the document stops at a quote character, so that it
// cannot add keys of its own to the text.
#pragma once
#include <string>
#include <string_view>

struct htmlimport_info;
struct cleaner_node_info;

void BuildParagraphProperties(htmlimport_info* import, cleaner_node_info* node, std::string* text);

// Border thicknesses, style, colour, image margins and paddings (see the .cpp); `omit_zero` leaves out
// thicknesses that begin with "0".
void CalcBorderSetFromHTML(htmlimport_info* import, cleaner_node_info* node, std::string* text, int omit_zero);
// Appends the table's cell border colour and style; 1 when the text then holds both keys.
int CalcCellBorderFromHTML(htmlimport_info* import, cleaner_node_info* table, std::string* text);

// A document value as it may stand inside Key='...': cut at its first quote character.
std::string_view QuoteSafe(const char* value);
