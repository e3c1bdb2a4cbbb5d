// The field writer: writes the record group held in a chunk's field work buffers into the output, makes
// the field's name unique among the note's items and lists it in the form's "$Fields", reserves the name
// with a placeholder item, and writes the field's event code from the chunk's event return strings.
#pragma once
#include <cstdint>

struct AlterContext;

// `name` null: the definition's own name (either at most 63 characters). `font` null: the definition's
// font stays; else the item's current text font, changed by the font text when it is not empty. `wrap`
// nonzero: begin and end records around the group and an empty text after it. `mode`: "Add" (a new
// field), "Modify" (no name work), "Raw" (a name in use is kept) or "Copy". Returns 0, the first failed
// write, the status of a failed item call, 257 for an unknown script event word, or 20017 when no free
// name was found in 9,999 tries (nothing written then).
std::uint16_t UpdateFieldsItem(const char* name, const char* font, int wrap, const char* mode, AlterContext* context);
