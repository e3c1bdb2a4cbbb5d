// Target property readers: property strings written into the CD records of an element, either into a
// record being built (new-record mode: defaults first) or into an existing one (modify mode). This file
// owns the horizontal rule (0xFFC9) and colour record (210) readers, the HTML attribute record (0xFF7A)
// builder, and the border record (0xFFFC) reader with its style words and width units.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

class LSXLsiSession;
struct AlterContext;

inline constexpr std::uint16_t SIG_CD_BORDERINFO = 0xFFFC;
// Bytes of the border record that the reader writes (up to the blue of its colour).
inline constexpr std::size_t kBorderRecordSize = 47;

inline constexpr std::size_t kHRuleRecordSize = 16;
inline constexpr std::size_t kColourRecordSize = 14;   // with the gradient value
inline constexpr std::size_t kHTMLAttributeHeaderSize = 26;

// Writes FitToWindow=, No3DShadow=, Color= and GradientColor= into a horizontal rule (0xFFC9), or Color=
// and GradientColor= into a colour record (210); other signatures, and records shorter than those
// sizes, are left alone. Always 0.
plat::STATUS ApplyHRuleOrColorProperties(LSXLsiSession* session, std::uint16_t signature,
                                         std::span<std::uint8_t> record, const char* properties, int new_record);

// Fills the HTML attribute record (arriving zeroed with signature 0xFF7A and length 26) from the keys
// "<prefix>HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=" and "HTMLName=" (else
// "<prefix>Name="). A text that does not fit in the record's capacity is left out. 1 when an attribute
// got a non-empty value, else 0.
int BuildHTMLAttributeRecord(LSXLsiSession* session, std::span<std::uint8_t> record, const char* prefix,
                             const char* properties);

// Writes the table keys into a table begin record (163, 207), a pre-table record (0xFFFB, which must hold
// its 44-byte fixed part; TableName= goes only as far as the record's capacity), a tab record (0xFF5C;
// TabFont= through the context's work font pair and its item's face table, or a private pair without a
// context) or a border record (0xFFFC, through ParseBorderProperties). Other signatures are ignored. 0,
// or the font parser's status for TabFont=.
plat::STATUS ParseTableProperties(LSXLsiSession* session, AlterContext* context, std::uint16_t signature,
                                  std::span<std::uint8_t> record, const char* properties, int new_record);

struct BorderStyleRow {
  const char* word;
  std::uint16_t style;
};
inline constexpr BorderStyleRow BorderStyleTable[12] = {
    {"NONE", 0},   {"SOLID", 1},  {"DOUBLE", 2}, {"INSET", 3},    {"OUTSET", 4}, {"RIDGE", 5},
    {"GROOVE", 6}, {"DOTTED", 7}, {"DASHED", 8}, {"PICTURE", 9}, {"IMAGE", 10}, {"GRAPHIC", 10},
};

// A border width in pixels (96 per inch): "thin" 2, "medium" 4, "thick" 6; a number with the first
// unit found of in, cm, mm, pt, px, em/ex; a plain positive integer; else the default. Results are
// truncated and kept within 0 .. 65,535.
std::uint16_t ParseBorderWidth(const char* text, std::uint16_t default_width);

// Writes the border keys of the property string into a border record (signature 0xFFFC only; other
// signatures and records shorter than the border fields are left alone). Always 0.
plat::STATUS ParseBorderProperties(LSXLsiSession* session, std::uint16_t signature, std::span<std::uint8_t> record,
                                   const char* properties, int new_record);
