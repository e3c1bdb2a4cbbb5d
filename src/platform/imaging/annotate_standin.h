// The caption drawing of attachment icons (a stand-in until the imaging work of the element builders):
// an icon GIF for the file extension with the caption drawn under it, written into the caller's buffer.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

// `buffer` holds *size bytes; on success *size is the GIF's length. The flag, point size, extension and
// font name choose the drawing (the stand-in uses the extension only). 0, or ERR_BAD_PARAM when the
// buffer is missing or too small.
std::uint16_t AnnotateGifToBuffer(const char* caption, std::uint8_t* buffer, std::uint32_t* size, int flag,
                                  std::uint32_t point_size, const char* extension, const char* font_name);
