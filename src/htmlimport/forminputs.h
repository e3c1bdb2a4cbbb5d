// Form inputs of the HTML import: an `input` (of any type) or a `textarea` becomes an embedded edit
// control of the rich text: a hotspot of type 28 holding the control's initial text, its control record
// (size and colours from CSS) and its edit-control record (plain, multi-line or password style).
#pragma once
#include <cstddef>
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// The initial text of a value is read only when it is shorter than this many characters.
inline constexpr std::size_t kFormValueLimit = 2048;
// The translated initial text never exceeds this many bytes.
inline constexpr std::size_t kFormTextLimit = 4095;

// Writes the control for an `input` or `textarea` element; 0 and nothing written for any other node.
// The status is that of the hotspot's closing. A textarea whose text became the initial text sets the
// import's skip-children flag, so that the walk does not write the text a second time.
std::uint16_t ConvertHtmlFormControl(AlterContext* c, htmlimport_info* import, cleaner_node_info* node,
                                     std::uint16_t depth);
