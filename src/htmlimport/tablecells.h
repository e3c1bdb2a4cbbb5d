// Tables in the main walk: the table level (raised at a table's start, where its grid is built and its
// skeleton written, and lowered at its end, where the paragraph after it is written), and each td or th:
// the record after which its content goes, and its cell record finished from the HTML (justification,
// border widths and types, vertical alignment, background colour, gradient or image, header scope, and
// the labels of tabbed and caption tables).
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// True when the table is passed over with its content (a tab strip inside a table, an empty table).
bool ConvertTableStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* table);
void ConvertTableEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* table);
// True when a tr is passed over (a tab label row).
bool PassOverRow(htmlimport_info* import, cleaner_node_info* row);
// True when the rest of the cell's row is not converted (the label row of a tabbed or caption table).
bool ConvertCellStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* cell);

// Neighbours of a cell (see the definitions in the .cpp).
cleaner_node_info* NextCell(cleaner_node_info* node);
cleaner_node_info* PreviousCell(cleaner_node_info* node);
cleaner_node_info* CellAbove(cleaner_node_info* node);
cleaner_node_info* CellBelow(cleaner_node_info* node);
const char* GetInheritedAttribute(cleaner_node_info* node, const char* name, const char* first, const char* second);
