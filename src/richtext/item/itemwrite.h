// Replacing the items of one name in a note: the new item is appended first and the old items of the name
// are removed (by id) only when that succeeded, so that a failed append keeps the old items.
#pragma once
#include <cstdint>
#include <span>

#include "platform/core/status.h"

plat::STATUS ReplaceNamedItem(std::uint32_t note, const char* name, std::uint16_t flags, std::uint16_t type,
                              std::span<const std::uint8_t> value);
