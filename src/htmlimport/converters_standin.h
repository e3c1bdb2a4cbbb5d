// STAND-IN converters of the main walk: the element converters that later work brings (text runs, block
// paragraphs and headings, inline elements and the body, horizontal rules, images, the head pass). Each
// takes the walk's arguments, answers a status and writes nothing.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// The walk's start and end handling of one element (the end may be null); `depth` is the child depth.
// A start handling answers a status; it may set the import's skip-children flag.
using WalkHandler = std::uint16_t (*)(AlterContext* c, htmlimport_info* import, cleaner_node_info* node,
                                      std::uint16_t depth);

// Converters that write nothing yet: image and its end handling.
std::uint16_t ConverterStandIn(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::uint16_t depth);
