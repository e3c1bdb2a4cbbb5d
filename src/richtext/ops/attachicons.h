// The record actions that redraw the icons of file attachments: the icon of every file hotspot drawn again
// from its icon picture and the file name (op 2814), or with a new display name that the hotspot then
// carries (op 2815); the "$FILE" item keeps its stored name.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Op 2814: each file hotspot's icon redrawn with its display name (PrefixText=/SuffixText= around it).
plat::STATUS ActRefreshAttachmentIcon(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                      AlterContext* context, RecordActionOutput* out);
// Op 2815: each file hotspot renamed to the second text, and its icon redrawn with that name.
plat::STATUS ActRenameAttachment(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                 AlterContext* context, RecordActionOutput* out);

// The begin record of a file hotspot with a new display name: its first 12 bytes, the stored name, NUL,
// the new name, NUL; the data length and record length words set to match. Empty when the record is no
// file hotspot begin or the result would not fit a record.
std::basic_string<std::uint8_t> RenamedHotspotBegin(std::basic_string_view<std::uint8_t> record,
                                                    std::string_view new_name);
