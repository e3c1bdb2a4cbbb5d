// What the MIME conversions of the item share: the decoded text part of a MIME field, and the note's
// list of attachments that an attachment synchronisation added ("$SVSynchAtt").
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/status.h"

inline constexpr char kSynchListField[] = "$SVSynchAtt";

// The first part of the field's MIME items that decodes as `type` (remote images allowed when `remote`);
// 1028 when none does. The line ends of HTML text are line feeds (the decoder's NUL bytes replaced).
plat::STATUS DecodeMimeFieldText(std::uint32_t note, const char* name, const char* type, int remote,
                                 std::string* text);

// True when `name` is listed in the note's "$SVSynchAtt" (entries of up to 256 bytes, equal length,
// compared without case).
bool InSynchList(std::uint32_t note, std::string_view name);
