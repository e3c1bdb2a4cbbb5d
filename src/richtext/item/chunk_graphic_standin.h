// Stand-ins for chunk operations that design element creation calls on the chunks "Graphic 1" and
// "Everything" until the chunk engine provides them (to be replaced by NuvexRTChunk::Exists, Remove,
// AppendGraphic and ConvertBitmaps).
#pragma once
#include "platform/core/status.h"

class NuvexRTChunk;

// STAND-IN: whether the chunk's item holds a graphic record.
bool ChunkExists(NuvexRTChunk* chunk);
// STAND-IN: removes the item's first graphic (its graphic record and the image records after it).
plat::STATUS ChunkRemove(NuvexRTChunk* chunk);
// STAND-IN: appends a GIF, JPEG or PNG file ("File") at the end of the item and writes the item back;
// other files wait for the graphic builder (ERR_FEATURE_UNAVAILABLE).
plat::STATUS ChunkAppendGraphic(NuvexRTChunk* chunk, const char* kind, const char* path, const char* options);
// STAND-IN: converting bitmaps needs the image builders; answers ERR_FEATURE_UNAVAILABLE.
plat::STATUS ChunkConvertBitmaps(NuvexRTChunk* chunk, const char* options);
