// Horizontal rules of the HTML import: an hr element becomes a rule record sized and coloured from its
// CSS, with a two-colour gradient from a CSS linear gradient, between two empty text records.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// 0, or the last failing writer status.
std::uint16_t ConvertHorizontalRule(AlterContext* c, htmlimport_info* import, cleaner_node_info* node);
