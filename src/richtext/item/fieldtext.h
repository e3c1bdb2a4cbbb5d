// Field values as text: the text a form field shows for a note, from the note's item of the field's
// name or from the field's default-value formula evaluated on the note (optionally stored in the note),
// written with the field's own number and time formats and list separator.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class LSXLsiSession;
struct AlterContext;
struct cdrecord_info;

// Fixed part of a field record (0xFF8A) before its formulas and item name.
inline constexpr std::uint32_t kFieldRecordFixed = 36;

// Leaves the field's text in the session's scratch text (length in scratch_length, NUL-terminated, at
// most 65,341 bytes). 257 without a field record or for one that does not hold its formulas and name;
// else 0. Times show in the second extended field record's own date and time display when it selects
// one (fielddatetime.h). The extended field and control nodes are accepted and not read.
plat::STATUS GetFieldOrFormulaText(LSXLsiSession* session, AlterContext* context, std::uint32_t note,
                                   const cdrecord_info* field, const cdrecord_info* extended,
                                   const cdrecord_info* extended2, const cdrecord_info* control, int store);
