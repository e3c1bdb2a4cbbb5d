// Hotspot record kinds: which record signatures open and close a hotspot (links, buttons, pop-ups,
// sections and the like) in any of the generations of rich text, so that callers can find a hotspot's
// bounds without listing the signatures themselves.
#pragma once
#include <cstdint>

// 0xFF74, 0xFF7E, 0xFFA9 and 0xFFAD, compared as whole 16-bit signatures.
bool IsHotspotBegin(std::uint16_t signature);
// 127, 170 and 174.
bool IsHotspotEnd(std::uint16_t signature);
bool IsHotspotBeginOrEnd(std::uint16_t signature);
