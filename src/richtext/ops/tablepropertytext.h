// The text of a table's properties from one of its records, for op 2414: a thin bridge to the property
// writers of the record layer, kept apart from the alteration context's declarations.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

class NuvexRTItem;

enum class TablePropertySource { kHead, kBegin, kRowTimer, kHTMLAttributes, kTabs };

// Appends the selected properties (29: all) that `record` holds to the NUL-terminated text in `out`,
// skipping and marking those in `written`; `values` leaves the keys out.
plat::STATUS AppendTablePropertyText(TablePropertySource source, std::span<const std::uint8_t> record,
                                     const NuvexRTItem* item, std::span<char> out, std::uint16_t selector,
                                     std::span<std::uint32_t> written, bool values);
