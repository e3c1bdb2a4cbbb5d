// The record action of wiki matching (op 2816): a text record that holds one whole delimited reference
// is replaced by a URL, search or help link, an attachment icon, or a link to the page of the view whose
// key is the referenced name; a page that is not found, and an attachment the note does not have, keep
// their text.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// The first text of the operation names the view (none: "$VRWL"), the second the tag (may be null).
plat::STATUS ActWikiMatching(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
