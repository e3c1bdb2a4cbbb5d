// The MIME part stream writer: the HTML body that a note stored as native MIME already holds, written
// from its MIME part items to a file stream (CR LF as LF, base64 lines ended by LF) or into the session's
// named output buffer "ActOnText" (CR LF kept, base64 lines ended by CR LF; bodies held in attachments as
// reference pieces of kind 1, as they are, or 2, base64-encoded).
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;

inline constexpr const char* kActOnTextBuffer = "ActOnText";
inline constexpr std::uint16_t kMimeSelectHtml = 1;

// Every item of the name through WriteMimePartAlternative, in item order. 0 when done (also with no
// item of the name, or when a later item lookup fails); the status of a part that could not be written
// whole otherwise (parts before it stay written).
plat::STATUS WriteMimeItemToFile(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* item_name,
                                 std::FILE* stream, std::uint16_t selector);
plat::STATUS WriteMimeItemToCache(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* item_name,
                                  std::uint16_t selector);

// One part (`value_block` is the item holding it): HTML body parts (a header text naming "/html", or
// none) are written; other parts are skipped with 0. The status of an attachment extraction, encoding
// or write that left the output short, else 0. The item block and value length are not used.
plat::STATUS WriteMimePartAlternative(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, plat::nsf::ITEMID item_block,
                                      plat::nsf::ITEMID value_block, std::uint32_t value_length,
                                      std::uint16_t* part_counter, std::FILE* stream, std::uint16_t selector);
