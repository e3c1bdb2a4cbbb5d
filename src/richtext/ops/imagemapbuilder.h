// Image maps: one clickable area (default, rectangle, circle or polygon) added to the image map of a
// graphic, starting the map when the graphic has none and closing it when asked; and the parser of an
// area's shape data from an HTML-style coordinate list or from separate options.
#pragma once
#include <cstdint>

class LSXLsiSession;
struct AlterContext;

inline constexpr int kMaxMapPoints = 100;
// Bytes the shape data can take: a point count and 100 points of two 32-bit values.
inline constexpr std::size_t kShapeDataSize = 2 + 8 * kMaxMapPoints;

// Fills `output` (kShapeDataSize bytes) and returns the length: 16 for a rectangle (left, top, right,
// bottom, signed 32-bit), 2 + 8 x points for a polygon, 0 when a polygon cannot be made. `properties`
// holds the separate options (NumPoints=, x1=, y1=, left=, top=, width=, ...) read without a list.
std::uint16_t ParseImageMapShape(LSXLsiSession* session, const char* shape, const char* coordinates,
                                 const char* properties, std::uint8_t* output);

// The area's code kind left by the set-image-hotspot method in the session's element value: 1 a
// compiled formula in the scratch buffer (the only kind written as an action).
inline constexpr std::uint16_t kImageMapFormulaCode = 1;

// Adds the area after the context's current record (the graphic, or the end of its map). 1028 without
// one, nothing written; otherwise the status of the first failed write, or 0.
std::uint16_t BuildImageMap(const char* shape, const char* coordinates, const char* url, const char* id_text,
                            const char* target, int continue_map, int close_map, const char* properties, int unused,
                            AlterContext* context);
