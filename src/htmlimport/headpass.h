// The head pass of the HTML import: before the body is converted, the document's style elements and
// linked style sheets become the import's rules, the title is stored in the item that TitleField= names
// and, with StoreMetaData=Yes, each named meta element's content in a text list item of that name.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// Runs over the node and its following siblings; statuses go to the import's status. Returns the status.
std::uint16_t ConvertHtmlHead(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth);
