// Table records and the walk over them: bounded readers of the fields of table begins, cells and
// pre-table records, and the navigation the table renderer uses to find the cells of one table (nested
// tables between them passed over), the holder of a merged region, row starts and header flags.
#pragma once
#include <cstdint>

#include "render/recordfields.h"
#include "richtext/records/cdrecord.h"

struct RenderContext;

inline constexpr std::uint16_t kSigDataFlags = 87;
inline constexpr std::uint16_t kSigHtmlAttributesTable = 0xFF7A;
inline constexpr std::uint16_t kSigHtmlAttributesCell = 0xFF7B;
inline constexpr std::uint16_t kSigBorderInfo = 0xFFFC;
inline constexpr std::uint16_t kSigTabFont = 0xFF5C;
inline constexpr std::uint16_t kSigCellColour = 211;
inline constexpr std::uint16_t kSigTextColour = 210;
inline constexpr std::uint16_t kSigImageResource = 0xFF78;
inline constexpr std::uint16_t kSigImageResourceAlt = 0xFF5A;
inline constexpr std::uint16_t kSigImageRepeat = 0xFFEE;

bool IsTableBegin(const cdrecord_info* r);
bool IsTableCell(const cdrecord_info* r);
bool IsTableEnd(const cdrecord_info* r);
bool IsTextRecord(const cdrecord_info* r);
std::uint16_t BeginSignature(const cdrecord_info* r);  // construct of a BEGIN, 0 for anything else
std::uint16_t EndSignature(const cdrecord_info* r);

// A cell's fields.
inline int CellRow(const cdrecord_info* c) { return RecordU8(c, 2); }
inline int CellColumn(const cdrecord_info* c) { return RecordU8(c, 3); }
inline int CellLeft(const cdrecord_info* c) { return RecordU16(c, 4); }
inline int CellRight(const cdrecord_info* c) { return RecordU16(c, 6); }
inline int CellFlags(const cdrecord_info* c) { return RecordU8(c, 11); }
int CellRowSpan(const cdrecord_info* c);     // at least 1
int CellColumnSpan(const cdrecord_info* c);  // at least 1
// Border widths left, right, top, bottom (four-bit word with flag 0x02, else the two-bit byte).
void CellBorders(const cdrecord_info* c, int out[4]);
// The table begin and pre-table record the body loader linked the cell to (null when none).
cdrecord_info* CellTableBegin(const cdrecord_info* c);
cdrecord_info* CellPreTable(const cdrecord_info* c);
// The row and column counts the loader found for a table begin.
int TableRowCount(const cdrecord_info* begin);
int TableColumnCount(const cdrecord_info* begin);

cdrecord_info* NextCellOrEnd(const cdrecord_info* cell);
cdrecord_info* PreviousCellOrBegin(const cdrecord_info* cell, int also_ends);
cdrecord_info* SkipToTableEnd(const cdrecord_info* record);
cdrecord_info* FindSpanHolder(const cdrecord_info* cell);
int IsSpanHolderOf(const cdrecord_info* cell, const cdrecord_info* other);
int StartsNewRow(const cdrecord_info* cell);
int RowIsFullyCovered(const cdrecord_info* cell);
std::uint32_t GetCellHeaderFlags(const cdrecord_info* first);
// The first record after a table begin (nested tables counted) that ends it, or null.
cdrecord_info* TableEndOf(const cdrecord_info* begin);
