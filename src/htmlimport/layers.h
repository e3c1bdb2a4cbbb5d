// Positioned elements of an imported page: a div placed by its own inline position, offsets or z-index
// becomes a layer of rich text, its placement and identity handed to the layer builder as a property
// text.
#pragma once
#include <cstdint>
#include <string>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

inline constexpr std::size_t kLayerPropertyTextSize = 2048;

// 1 when the element has a z-index other than 999 or any of position, left, top, bottom, right (with
// `use_rules` 0, its inline style only).
int IsPositionedElement(htmlimport_info* import, cleaner_node_info* element, int use_rules);
// The layer's property text (placement, size, background, class and id), at most
// kLayerPropertyTextSize - 1 characters.
std::string LayerPropertyText(htmlimport_info* import, cleaner_node_info* div);
// Writes the layer's opening records for the div; BuildLayer's status.
std::uint16_t ConvertHtmlLayer(AlterContext* c, htmlimport_info* import, cleaner_node_info* div);
// True when the walk turns the div into a layer (positioned by its inline style and not hidden).
bool IsLayerDiv(htmlimport_info* import, cleaner_node_info* div);
