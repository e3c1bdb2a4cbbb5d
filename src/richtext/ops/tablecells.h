// The table and cell record actions that read a table or change cells in place: fit to window (op 33),
// the cell colour (ops 38, 2394), the row label (ops 41, 42), cell borders (ops 2393, 2407), merging and
// splitting cells (ops 2405, 2406) and the table's own properties (ops 2413, 2414). Cases of ActOnRecord (see
// actonrecord.h).
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

plat::STATUS ActTableFitToWindow(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                 AlterContext* context, RecordActionOutput* out);
plat::STATUS ActGetCellColor(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
plat::STATUS ActGetRowLabel(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
plat::STATUS ActSetCellBorders(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
// Op 2394: the session's colour for every cell of the target (an RGB colour in cell colour records).
plat::STATUS ActSetCellColor(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// Op 2413: the table properties text applied to the table head and begin, and its row-cycle interval to
// the timer record (added before the table end when there is none).
plat::STATUS ActChangeTable(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
plat::STATUS ActSplitCells(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);
plat::STATUS ActGetCellBorder(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
// Op 42: the row label of every row of the target (rewritten in place, or a new label before the row's
// second cell); FinishRowLabel adds it at the end of a target that met no second cell.
plat::STATUS ActSetRowLabel(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* context, RecordActionOutput* out);
plat::STATUS FinishRowLabel(AlterContext* context);
// Op 2405: the cells of a range (rows and columns from 1) merged into its top-left cell; a range over a
// cell that is already covered or spanning fails with 257.
plat::STATUS ActMergeCells(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* context, RecordActionOutput* out);
// Op 2414: the table's properties (the first number selects one of the 29, 29 all; the second set gives
// values without their keys) appended to the scratch buffer, each once.
plat::STATUS ActGetTableProperties(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                   AlterContext* context, RecordActionOutput* out);
