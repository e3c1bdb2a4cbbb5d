// The text of a target's properties from one of its records, for op 2436 (all target kinds but the
// table's tab list): a thin bridge to the property writers of the record layer, kept apart from the
// alteration context's declarations.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

struct cdrecord_info;

enum class TargetPropertySource {
  kTableHead,       // pre-table record
  kTableBegin,      // table begin
  kRowTimer,        // row timer
  kHTMLAttributes,  // names record (prefix, first index and "all" count given)
  kAltText,
  kCaption,
  kHorizontalRule,
  kLayerPosition,
  kImageMap,
  kArea,
};

// Appends the selected properties that the record of `node` holds to the NUL-terminated text in `out`,
// skipping and marking those in `written`.
plat::STATUS AppendTargetPropertyText(TargetPropertySource source, const cdrecord_info* node, std::span<char> out,
                                      std::uint16_t selector, std::span<std::uint32_t> written,
                                      const char* prefix = nullptr, std::uint16_t first = 0, std::uint16_t all = 0);
