// Captioned attachment icons: an icon GIF (given, or the one the system keeps for the caption's file
// extension, or the built-in file icon) with a caption drawn under or beside it, as a new GIF in the
// caller's output area. Drawn with libgd and FreeType; font names are fontconfig patterns, and a face
// that cannot be found falls back to DejaVu Sans.
#pragma once
#include <cstdint>

// `icon`: "CUSTOM," followed by the base64 of a GIF, or null/empty for the extension's icon. `buffer`
// holds *size bytes; on success *size is the GIF's length and *width / *height (each may be null) its
// size. `layout` 1 puts the caption under the icon, 0 beside it. `point_size` is clamped to 1-72 (0
// gives 12). `extension` (may be null) chooses the icon when none is given. `colour` is an
// "rgba(r,g,b,a)" text for the background (white without it; alpha 0 makes it transparent).
// `font_name` may be null or empty (DejaVu Sans). Returns 0, ERR_BAD_PARAM for a missing output,
// ERR_ICON_TEXT when no font can draw the caption, ERR_IMAGE_ENCODE when libgd is missing or fails, or
// ERR_ICON_TOO_LARGE when the GIF is longer than the area.
std::uint16_t AnnotateGifToBuffer(const char* icon, const char* caption, std::uint8_t* buffer, std::uint32_t* size,
                                  int layout, std::uint32_t point_size, const char* extension, const char* colour,
                                  const char* font_name, std::uint16_t* width, std::uint16_t* height);
