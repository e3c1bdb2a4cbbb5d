// The main walk of the HTML import: visits the cleaned tree in document order, hands each node to its
// converter by the element's tag entry, handles text, style text and line breaks itself, and passes
// nodes over where a converter says so. It runs with an explicit stack, so a deep document never
// deepens the call stack.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// Converts the node and its following siblings (with their subtrees); statuses go to the import's status.
void ConvertHtmlNodes(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth);
// The debug level the walk read when it began (the converters it calls use it rather than read it again).
int ImportDebugLevel();
// The debug level for code that the walk calls many times per node (the style lookups): while a walk
// runs on this thread, the walk's copy; otherwise the setting read afresh.
int LookupDebugLevel();

// A text node of the walk or the head pass: style text into the rules while in a style element, nothing
// else while in the head, otherwise a text run.
void ConvertTextNode(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, int debug);

// The item's current 8-byte text header (the font every text record of the walk copies), or null for the
// default font.
const std::uint8_t* CurrentTextHeader(AlterContext* c);

// Limit of paragraph text bytes after which a line break starts a new paragraph.
inline constexpr std::uint32_t kParagraphTextLimit = 16000;
