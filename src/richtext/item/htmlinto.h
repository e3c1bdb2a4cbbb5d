// HTML text imported into a connected rich-text item through its default chunk, and the item's
// records written back: the way JSON members of the "html" and "richtext" kinds become rich text.
#pragma once
#include <cstdint>

class NuvexRTItem;

// Appends `html` (UTF-8) to the item's default chunk and commits the item. 0 on success; the importer's
// status (257 when it gave none) when the import failed, then nothing is committed; the chunk's or the
// commit's status otherwise.
std::uint16_t ImportHtmlIntoItem(NuvexRTItem* item, const char* html);
