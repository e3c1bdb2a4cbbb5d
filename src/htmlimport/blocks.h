// Block elements of the main walk: the preformatted state of pre, and the font state of headings (the
// heading point size that text runs take, and the fixed-font mode of imports without style rules, which
// keeps the font in force before the heading and brings it back at the heading's end).
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

void ConvertBlockStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertBlockEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertHeadingStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertHeadingEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
