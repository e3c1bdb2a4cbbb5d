// CSS lengths of the HTML import: a length text to inches or to whole pixels through the import's unit
// factors, and a length property summed (or inherited) over an element's ancestors.
#pragma once
#include <cstdint>

struct htmlimport_info;
struct cleaner_node_info;

float CssLengthToInches(const htmlimport_info* import, const char* text, float default_inches);
int CssLengthToPixels(const htmlimport_info* import, const char* text, std::uint16_t default_pixels);
// Mode 0: the nearest value up to a table cell; mode 2: the values of the element and its ancestors
// added (a cell without a value ends the sum when `stop_at_cell` is set).
float SumCssLength(htmlimport_info* import, cleaner_node_info* element, const char* property, int mode,
                   int stop_at_cell);
