// Stand-in for composing a document into the rich text of an export until documents can be rendered
// through their forms: the document's "Body" item is appended to a chunk as it is stored.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class NuvexRTChunk;

// Appends the item `item_name` of `note` (a note of `db`) at the end of `chunk`: the chunk's last status.
plat::STATUS ComposeDocumentBody(NuvexRTChunk* chunk, std::uint32_t db, std::uint32_t note, const char* item_name = "Body");
