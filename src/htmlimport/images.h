// The image elements of the HTML import: `ConvertHtmlImage` turns one `img` or `v:imagedata` element into
// the records of a graphic, embedded from bytes, a file or an attachment, or referring to an image
// resource, an attachment or an address, and then converts the element's image map.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// Status 0, or that of the last builder, writer or platform call that ran; 263 when a work text cannot
// be had. `depth` is not used.
std::uint16_t ConvertHtmlImage(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth);
