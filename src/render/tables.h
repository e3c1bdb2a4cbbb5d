// The table renderer: PrXMLTbl renders one table of the record stream (its start tag, rows, cells,
// caption and column group, the cells' content through the dispatcher, nested tables), and the table
// cases the dispatcher itself handles.
#pragma once
#include <cstdint>

struct RenderContext;
struct cdrecord_info;

// Renders the table that starts at the current record (a table begin, a pre-table record or a BEGIN of
// a pre-table group, or a cell when the chunk starts inside a table). `nested` is the signature of the
// enclosing construct (0 for none), `level` the nesting level. Returns 0, 257 when the record list ends
// while a cell is opened, or the status of a renderer it called. The cursor ends on the first record
// not consumed.
std::uint16_t PrXMLTbl(RenderContext* context, std::uint16_t nested, std::uint16_t level);

// With RespectHiddenFormulas=: 1 when the table that begins at `record` holds only hidden paragraphs
// (the cursor then stands after its end), else 0.
int CollapseHiddenTable(RenderContext* context, cdrecord_info* record);

// The dispatcher's table cases. Closes the lists left open in a cell (down to its "</td>" or "</th>").
void CloseCellLists(RenderContext* context);
// A nested call meeting a cell: when a merged region's holder was rendered out of order, the cursor goes
// back to where the walk resumes (both marks are cleared).
void ResumeAfterRegion(RenderContext* context);
// A table end met by the outermost call: closes the table opened around the chunk, its wrapper, and
// lowers the table level.
void EndTableAtTopLevel(RenderContext* context);
