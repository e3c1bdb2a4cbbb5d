// Image maps: the map element of a graphic with one area per clickable region (rectangle, circle,
// polygon, default), each with its link, target frame and alternative text.
#pragma once
#include <cstdint>
#include <string>

struct RenderContext;
struct cdrecord_info;

// Writes the map of `record` (a map record, or a begin record grouping a map) at the output cursor.
// Always 0; a missing or foreign record writes nothing.
std::uint16_t ProcessXMLImageMap(RenderContext* context, const cdrecord_info* record, std::uint16_t nested,
                                 std::uint16_t level);
// The name a map is written and referenced by: its own name, else "m", the 16 hexadecimal digits of the
// rendered database's replica id, "-", the item name, "-", the map record's number. Attribute-escaped.
std::string ImageMapName(const RenderContext* context, const cdrecord_info* map);
