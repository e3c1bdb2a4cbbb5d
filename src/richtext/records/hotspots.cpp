// Hotspot record kinds (see hotspots.h).
#include "richtext/records/hotspots.h"

bool IsHotspotBegin(std::uint16_t signature) {
  return signature == 0xFF74 || signature == 0xFF7E || signature == 0xFFA9 || signature == 0xFFAD;
}

// Compared as whole 16-bit values too, with a zero high byte: 127 (0x007F) matches, while 0xFF7F
// does not.
bool IsHotspotEnd(std::uint16_t signature) { return signature == 127 || signature == 170 || signature == 174; }

bool IsHotspotBeginOrEnd(std::uint16_t signature) { return IsHotspotBegin(signature) || IsHotspotEnd(signature); }
