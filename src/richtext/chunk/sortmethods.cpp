// The chunk's sort methods: a collecting walk gathers a key per target or table row, a rebuilding walk
// writes the targets back in key order. Table rows sort by up to five secondary keys first and the
// primary key last; each pass keeps equal keys in their order, so the passes give the multi-key order.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "platform/core/text.h"
#include "session/propstr.h"

namespace {

constexpr std::uint16_t kTargetButton = 3;
constexpr std::uint16_t kTargetSection = 4;
constexpr std::uint16_t kTargetOleObject = 13;

const char* ModeText(bool numeric, bool reverse) {
  return numeric && reverse ? "Reverse Numeric" : numeric ? "Numeric" : reverse ? "Reverse" : nullptr;
}

bool YesValue(const char* options, const char* key) {
  char value[16] = {};
  return GetPropertyValueN(options, key, value) && plat::EqualsNoCase(value, "Yes");
}

}  // namespace

std::uint16_t NuvexRTChunk::Sort(const char* sort_by, int numeric, int reverse) {
  const std::string_view by = sort_by ? sort_by : "";
  const char* kind = nullptr;
  if (plat::EqualsNoCase(by, "TEXT")) kind = "TEXT";
  else if (plat::StartsWithNoCase(by, "SECTION")) kind = "SECTION";
  else if (plat::StartsWithNoCase(by, "OLEFileName")) kind = "OLEFILENAME";
  else if (plat::StartsWithNoCase(by, "BUTTON")) kind = "BUTTON";
  else
    kind = TargetType == kTargetSection     ? "SECTION"
           : TargetType == kTargetOleObject ? "OLEFILENAME"
           : TargetType == kTargetButton    ? "BUTTON"
                                            : "TEXT";
  last_notes_status = 0;
  AlterRichText(ALTER_COLLECT_SORT_KEYS, 0, 0, 0, 0, kind, nullptr, nullptr, nullptr);
  if (last_notes_status != 0 && last_notes_status != plat::ERR_NOT_MODIFIED) return last_notes_status;
  last_notes_status = 0;
  AlterRichText(ALTER_SORT, 0, 0, 0, 0, ModeText(numeric != 0, reverse != 0), nullptr, nullptr, this);
  return last_notes_status;
}

std::uint16_t NuvexRTChunk::SortByRow(std::uint16_t row, int skip_title, int numeric, int reverse,
                                      const char* options) {
  if (TargetType != kTargetTable) return last_notes_status = plat::PC_TARGET_TYPE;
  char value[64] = {};
  const char* kind = GetPropertyValueN(options, "SortBy=", value) &&
                             (plat::EqualsNoCase(value, "TabLabel") || plat::EqualsNoCase(value, "RowLabel"))
                         ? "TabLabel"
                         : "TEXT";
  std::uint32_t title_rows = 1;
  if (GetPropertyValueN(options, "TitleRows=", value)) {
    title_rows = static_cast<std::uint32_t>(std::max(0, std::atoi(value)));
    if (title_rows == 0) skip_title = 0;
  }
  // One pass: the keys of the column (1-based; 0 names none), then the rebuilding walk over every row.
  auto pass = [&](std::uint32_t column, bool level_numeric, bool level_reverse) {
    last_notes_status = 0;
    AlterRichText(ALTER_COLLECT_ROW_KEYS, column - 1, skip_title ? 1 : 0, title_rows, 0, kind, nullptr, nullptr,
                  nullptr);
    if (last_notes_status == plat::ERR_NOT_MODIFIED) last_notes_status = 0;
    if (last_notes_status != 0) return;
    AlterRichText(ALTER_SORT, 0, 0, 0, 0, ModeText(level_numeric, level_reverse), options, "Row *", this);
  };
  last_notes_status = 0;
  for (int n = 5; n >= 1; --n) {
    char key[32];
    std::snprintf(key, sizeof key, "SecondaryCol%d=", n);
    bool present = GetPropertyValueN(options, key, value);
    if (!present) {
      std::snprintf(key, sizeof key, "SecondaryRow%d=", n);
      present = GetPropertyValueN(options, key, value);
    }
    if (!present) continue;
    const auto column = static_cast<std::uint32_t>(std::max(0, std::atoi(value)));
    char reverse_key[32], numeric_key[32];
    std::snprintf(reverse_key, sizeof reverse_key, "SecondaryReverse%d=", n);
    std::snprintf(numeric_key, sizeof numeric_key, "SecondaryNumeric%d=", n);
    pass(column, YesValue(options, numeric_key), YesValue(options, reverse_key));
    // A level with nothing to sort is passed over; the remaining levels and the primary key still sort.
    if (last_notes_status == plat::ERR_NOTHING_TO_SORT) last_notes_status = 0;
    if (last_notes_status != 0) return last_notes_status;
  }
  pass(row, numeric != 0, reverse != 0);
  if (last_notes_status == plat::ERR_NOTHING_TO_SORT) last_notes_status = 0;
  return last_notes_status;
}
