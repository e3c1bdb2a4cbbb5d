// Stand-in for the bitmap conversion that design element creation calls on the chunk "Everything" until
// the chunk engine provides it (to be replaced by NuvexRTChunk::ConvertBitmaps), and the interim answers
// of the properties whose get operations come later.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"

class NuvexRTChunk;

// STAND-IN: converting bitmaps needs the image builders; answers ERR_FEATURE_UNAVAILABLE.
plat::STATUS ChunkConvertBitmaps(NuvexRTChunk* chunk, const char* options);

// STAND-IN answers of three chunk properties whose get operations have not landed: "Text" (the chunk's
// plain-text rendering) and "GraphicWidth" / "GraphicHeight" (pixels of the first image or bitmap header
// of the item's body). True when `property_id`/`get_op` is one of them and the answer is filled.
bool InterimChunkProperty(NuvexRTChunk* chunk, std::uint16_t get_op, std::string* text, double* number);
