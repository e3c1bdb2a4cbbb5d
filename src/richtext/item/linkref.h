// Link references: rich text keeps many document links as a 16-bit index into the note's link tables
// ("$Links", or "$FormLinks" in forms, subforms and pages). ResolveLinksReference turns an index into the
// 40-byte note link it stands for.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

inline constexpr std::uint32_t kNoteLinkSize = 40;  // replica id (8), view UNID (16), note UNID (16)

// Fills `link` (40 bytes) with entry `index`, numbered across the items of the searched table in item
// order; "$Links" first when searched, then "$FormLinks" when searched. 0, 257 (no note or buffer, both
// switches clear, or an entry past its item), or the lookup's status. Messages go to the host unless
// messages are suppressed or the session's lookups are quiet (its QuietLookupFlag).
class LSXLsiSession;
plat::STATUS ResolveLinksReference(std::uint32_t note, std::uint8_t* link, std::uint16_t index, int search_links,
                                   int search_form_links, const LSXLsiSession* session = nullptr);
