// Appending an item whose value the caller built in place, in the store's own value type, so that the
// value's bytes are written once instead of being written to a buffer and then copied by the store.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/nsf/types.h"
#include "platform/nsf/valuebytes.h"

namespace plat::nsf {

// Appends an item after the existing ones whose value is `value`: its type word, then the value. The
// same checks as ItemAppend (name, size, the layout of the type); on success the value is moved into the
// note, on failure the note and `value` are unchanged.
STATUS ItemAppendValue(NOTEHANDLE note, std::uint16_t flags, std::string_view name, ValueBytes&& value,
                       ITEMID* item = nullptr);

}  // namespace plat::nsf
