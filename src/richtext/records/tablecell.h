// Table cell lookup: the row and column of a table cell named by its record number (its position among
// all records of the item, counted from 1 across the item's values), and the merged cell that covers it
// when one spans several rows or columns. Read from the note's stored values through the record walk.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct AlterContext;

// Fills the context's cell fields (target row and column, found row and column of a covering spanning
// cell, 0 when none) for the item of the context's chunk. 0 after a complete or stopped walk; 257 with
// program code 20026 when an item of the name is not rich text.
plat::STATUS LocateTableCell(std::uint16_t target_record, AlterContext* context);

// The per-record step: 0 to go on, 257 to stop (a covering cell found, or the table's end passed).
plat::STATUS TableCellCallback(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context);
