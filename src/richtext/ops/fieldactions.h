// The record actions on the fields of a form body and on the shared elements a form refers to: field
// removal by name pattern, the switch of rich-text fields to the web editor, a MIME field made rich
// text again, and the name of the first shared resource or subform referenced.
#pragma once
#include <cstdint>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Op 2430: fields whose whole name matches the pattern (data text; none: every field) are dropped with
// the records of their group.
plat::STATUS ActRemoveFields(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// Op 71: rich-text fields marked for the web editor get it (first argument: also rename and unmark).
plat::STATUS ActSwitchToWebEditor(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* context, RecordActionOutput* out);
// Op 72: the MIME field named by the data text becomes a rich-text field.
plat::STATUS ActFieldNotMime(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, RecordActionOutput* out);
// Op 87: the name of the first shared resource or subform referenced, into the message buffer.
plat::STATUS ActReferencedName(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
