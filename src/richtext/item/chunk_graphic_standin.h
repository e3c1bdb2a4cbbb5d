// Stand-ins for chunk operations that design element creation calls on the chunks "Graphic 1" and
// "Everything" until the chunk engine provides them (to be replaced by NuvexRTChunk::AppendGraphic and
// ConvertBitmaps).
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class NuvexRTChunk;

// STAND-IN: appends a GIF, JPEG or PNG file ("File") at the end of the item and writes the item back;
// other files wait for the graphic builder (ERR_FEATURE_UNAVAILABLE).
plat::STATUS ChunkAppendGraphic(NuvexRTChunk* chunk, const char* kind, const char* path, const char* options);
// STAND-IN: converting bitmaps needs the image builders; answers ERR_FEATURE_UNAVAILABLE.
plat::STATUS ChunkConvertBitmaps(NuvexRTChunk* chunk, const char* options);

// STAND-IN for NuvexRTChunk::GetPropertyText (name, buffer, maximum length, default text, second option
// text, extra properties text, separator): the length of the text of the chunk's property; today only
// "Text" (the chunk's plain-text rendering) and the "GraphicWidth" and "GraphicHeight" numbers as text,
// 0 (an empty buffer) for every other name.
std::uint16_t ChunkGetPropertyText(NuvexRTChunk* chunk, const char* name, char* buffer, std::uint16_t max_length,
                                   const char* default_text, const char* second_options, const char* extra,
                                   const char* separator);
// STAND-IN for the two-argument NuvexRTChunk::GetPropertyNumber (name, extra properties text).
double ChunkGetPropertyNumber(NuvexRTChunk* chunk, const char* name, const char* extra);
