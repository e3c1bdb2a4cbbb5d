// The item's working state block: initialisation and release, and its attachment list (see
// rtitem_state.h).
#include "richtext/item/rtitem_state.h"

#include <cstring>

// Resets the item's state block, releases it, and removes nodes from its attachment list.
// Resetting overwrites the pointers without freeing anything, so it suits only a block that owns
// nothing yet. On release the list goes first, since the block holds its head.
void InitRTItemState(rtitem_state_info* state) {
  if (!state) return;
  *state = rtitem_state_info{};
  state->ClientPreference = 1;
  state->load_switch = 0;
  state->attachments = nullptr;
}

void DeleteRTItemState(rtitem_state_info* state) {
  if (!state) return;
  FreeAttachmentList(state);
  delete state;
}

rtitem_state_info* FreeAttachmentList(rtitem_state_info* state) {
  if (!state) return state;
  while (attachment_entry_info* entry = state->attachments) {
    state->attachments = entry->next;
    delete entry;
  }
  return state;
}

void* RemoveAttachmentEntry(rtitem_state_info* state, const char* name) {
  if (!state || !name) return state;
  // Walking the links instead of the nodes lets the first entry be unlinked like the others.
  for (attachment_entry_info** link = &state->attachments; *link; link = &(*link)->next) {
    attachment_entry_info* entry = *link;
    if ((entry->display_name[0] && std::strcmp(entry->display_name, name) == 0) ||
        (entry->stored_name[0] && std::strcmp(entry->stored_name, name) == 0)) {
      *link = entry->next;
      delete entry;
      return nullptr;
    }
  }
  return state;
}
