// Deleting several items of a note in one step, so that the note's name index is built again once
// instead of after each item (a write-back replaces all the items of a field at once).
#pragma once
#include <span>

#include "platform/nsf/types.h"

namespace plat::nsf {

// Deletes the items of the note whose ids are listed (an id with no item is passed over): the same
// items as ItemDeleteById for each id, in one pass over the note.
STATUS ItemDeleteByIds(NOTEHANDLE note, std::span<const ITEMID> items);

}  // namespace plat::nsf
