// Image resources (design notes whose "$ImageData" item holds a picture) read as base64 text, to a
// stream or into a new text area, and the base64 length of their image.
#pragma once
#include <cstdint>
#include <cstdio>

#include "platform/core/status.h"

class LSXLsiSession;
struct RenderContext;

// Text areas above this size come from the general heap when the caller allows it (big flag).
inline constexpr std::uint32_t kImageResourcePoolLimit = 64893;

// The image of the resource `name` in base64 (line mode and breaks as the base64 writers take them),
// after `prefix` (may be null). With `stream`, the prefix and the text are written there and the result
// is null. Otherwise the result is a new area (null on any failure) holding the prefix and the text, and
// *count (when given) the characters of the text. When `big` is given it is set to 0, or to 1 when the
// area is larger than 64,893 bytes and was taken from the general heap. Release the area with
// FreeImageResourceText and the flag that came back.
char* ReadImageResource(LSXLsiSession* session, std::uint32_t db, const char* name, std::FILE* stream,
                        std::int32_t* count, std::int32_t* big, const char* prefix, std::uint16_t mode,
                        std::uint32_t breaks, RenderContext* context);
// Releases an area from ReadImageResource, whichever allocator it came from.
void FreeImageResourceText(LSXLsiSession* session, char* text, std::int32_t big);

// The base64 length of the resource's image, 0 when the resource or its image is not found.
std::uint32_t GetImageResourceSize(LSXLsiSession* session, std::uint32_t db, const char* name, std::uint16_t mode,
                                   std::uint32_t breaks);
