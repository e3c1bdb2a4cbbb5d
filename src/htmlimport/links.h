// Links and named anchors of the HTML import: one `a` element of the cleaned tree becomes a named-anchor
// record, a doclink (to an anchor of this document, or from a Notes URL), a file hotspot for a link to
// an attachment (attachlinks.h) or a URL hotspot left open for the walk to close after the content.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// Converts the `a` element at its start tag: 0, 263 when memory ran out, else the status of the last
// writer or builder. Leaves the in-link, link-text-consumed and skip-next-image flags for the walk.
std::uint16_t ConvertHtmlAnchor(AlterContext* c, htmlimport_info* import, cleaner_node_info* node,
                                std::uint16_t depth);
// The walk's end of an `a` element: closes the hotspot the start left open.
std::uint16_t CloseHtmlAnchor(AlterContext* c, htmlimport_info* import);

// The universal id of the item's note as 32 upper-case hexadecimal digits (empty without a note).
std::string ImportNoteUnid(AlterContext* c);
// The point size a CSS font-size gives a URL link's font text: px times 0.77, em times the base point
// size and pc times 12 (at least 2), rounded half up; pt and plain numbers their integer part; keywords
// by the size table. Clamped to 0-255.
int LinkFontPoints(AlterContext* c, const htmlimport_info* import, const char* value);
// Position of `word` in `text` ignoring case, or npos.
std::size_t PositionNoCase(std::string_view text, std::string_view word);
// The text of the element's text nodes in document order (comments and other nodes left out).
std::string ElementText(const htmlimport_info* import, cleaner_node_info* element);
