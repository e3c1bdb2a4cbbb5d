// The rich-text fields of a rendered form: each rich-text field the form body holds is replaced by the
// content of the note's own field of that name.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class NuvexRTItem;
struct cdrecord_info;

// Most rich-text fields one rendering walks: content that brings rich-text fields of its own cannot
// keep the walk going for ever.
inline constexpr int kMaxRichTextPlaceholders = 512;

// For each paragraph of the item's field that holds a rich-text (or MIME) field: the note's item of the
// field's name is appended after the field and the field (with the start of its paragraph) is removed.
// A field the note lacks stays as it is. The status of the first append that failed, else 0.
plat::STATUS PlaceNoteRichTextFields(NuvexRTItem* item, std::uint32_t note);

// False only when the item's records hold none that `wanted` accepts, so that a walk looking for them
// can be left out: the loaded records, else the field's stored composite values read in place (true
// when they cannot be read so, e.g. with output pending or MIME parts).
bool LoadedBodyMayHold(const NuvexRTItem* item, bool (*wanted)(const cdrecord_info* record));
