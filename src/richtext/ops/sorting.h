// Sorting of a chunk's targets and table rows: the record actions of the collecting walks (op 2 takes a
// key per target, op 11 one per table row), the order of the entries, and the rebuilding walk's action
// (op 2396), which drops the targets' own records while the insertion step writes the sorted ones in
// their place. Cases of ActOnRecord (see actonrecord.h).
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/chunk/sortentry.h"
#include "richtext/ops/actonrecord.h"

// Longest text key; longer texts are cut before comparing.
inline constexpr std::uint16_t kMaxSortTextKey = 1023;

// Sorts the entries: title entries first in document order, then by key under the comparator (kSortText,
// kSortReverseText, kSortNumeric, kSortReverseNumeric) and the comparison flags (1 accent, 2 case),
// equal keys in document order. A total order: the result does not depend on the algorithm.
void SortSortEntries(SortEntry* entries, std::uint16_t count, std::uint32_t comparator, std::uint32_t flags);

// Adds an entry for a target whose first record is the current one (the insertion step of op 2); 263
// when the array cannot grow.
plat::STATUS AddSortEntry(AlterContext* context);

plat::STATUS ActCollectSortKey(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
plat::STATUS ActCollectRowKey(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
plat::STATUS ActDropSortedRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                 AlterContext* context, RecordActionOutput* out);
