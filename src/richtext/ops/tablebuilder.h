// The table builder: one complete new table written through the context's writer (the paragraph that
// holds it, the optional pre-table group, the table begin, every cell with its paragraph and text, an
// optional row timer, the table end and a closing paragraph), from the table description the table
// method leaves in the session (level 0 of the table widths, the column flags and the column property
// strings) and the context's property string.
#pragma once
#include <cstdint>

struct AlterContext;

// Switches the table method sets for the next build: the table fits the window, and a compiled hide
// formula waits in the session's scratch buffer (its length in the scratch length word).
void SetTableFitToWindow(int on);
int TableFitToWindow();
void SetHideFormulaPending(int on);
int HideFormulaPending();

// 0 on success; 263 without a work block; otherwise the status of the first failed write, after which
// nothing more is written.
std::uint16_t BuildTable(std::uint16_t columns, std::uint16_t rows, AlterContext* context);

// The cell border rule: the border byte and the V4.2 border word for a CellBorder= value, starting from
// the template's (0x55 and 0x1111).
void ApplyCellBorder(const char* value, std::uint8_t* border_byte, std::uint16_t* border_word);
