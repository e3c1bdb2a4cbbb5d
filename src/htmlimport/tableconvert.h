// Conversion of one HTML table into the record skeleton of a rich-text table: the paragraph that holds
// it, the begin/end block with the pre-table record (and tab data and border information), the table
// begin record, every grid cell with its paragraph, definition, reference and empty text, the table end
// record and the paragraph that follows. The cells' contents are written later by the walk.
#pragma once
#include <cstdint>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;
struct cdrecord_info;

// Record signatures of tables.
inline constexpr std::uint16_t kSigTableBegin = 163;
inline constexpr std::uint16_t kSigTableCell = 164;
inline constexpr std::uint16_t kSigTableEnd = 165;
inline constexpr std::uint16_t kSigNestedTableBegin = 207;
inline constexpr std::uint16_t kSigNestedTableCell = 208;
inline constexpr std::uint16_t kSigNestedTableEnd = 209;
inline constexpr std::uint16_t kSigPreTable = 0xFFFB;
inline constexpr std::uint16_t kSigCellColour = 211;
inline constexpr std::size_t kCellRecordLength = 18;

inline bool IsCellSignature(std::uint16_t s) { return s == kSigTableCell || s == kSigNestedTableCell; }
inline bool IsTableBeginSignature(std::uint16_t s) { return s == kSigTableBegin || s == kSigNestedTableBegin; }
inline bool IsTableEndSignature(std::uint16_t s) { return s == kSigTableEnd || s == kSigNestedTableEnd; }

// Converts the table (its grid already built for the current table level). The status of the last
// record appended.
std::uint16_t ConvertHtmlTable(std::uint8_t columns, std::uint8_t rows, htmlimport_info* import, AlterContext* c,
                               cleaner_node_info* table);

// Takes a record out of the import's record list (the context's pointers moved off it first); the insert
// point, when it was the record, becomes the record before it.
void RemoveImportRecord(htmlimport_info* import, cdrecord_info* node);
