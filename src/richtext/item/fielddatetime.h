// A form field's own date and time display: the settings of its second extended field record (0xFFFE:
// day-of-week, year, month and day forms, which date parts show, "Today", four-digit years, hiding the
// current year, and which time parts show) applied to one time value.
#pragma once
#include <cstdint>
#include <span>
#include <string>

#include "platform/formula/field_format.h"
#include "platform/time/timedate.h"

// Bytes of the second extended field record that the display reads (through byte 66).
inline constexpr std::size_t kFieldDateTimeRecordSize = 67;

// True when the record selects its own display: it holds the settings, bit 0x1 of its u32 at 52 is clear
// and at least one setting is chosen. False otherwise (the field's stored time format applies).
bool UsesFieldDateTimeDisplay(std::span<const std::uint8_t> record);

// The value in the record's display. The field's stored time format decides whether date and time show
// (its structure) and stands in for the settings the record leaves unchosen (0): which date parts, the
// four-digit year and which time parts. Empty when the value cannot be read.
std::string FormatFieldDateTime(std::span<const std::uint8_t> record, const plat::TIMEDATE& value,
                                const plat::formula::StoredTimeFormat& stored);
