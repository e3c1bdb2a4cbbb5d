// Inline elements that the main walk handles without a converter of their own: font elements (face,
// size and colour kept on the import's font stack, so that an element's end restores the font before
// it), passthru spans, round-trip tab keyboard runs and abbreviation popups.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

void ConvertFontStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
void ConvertFontEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
