// The record actions that move graphic data between its forms: a graphic's image records into a "$FILE"
// attachment and back, Notes bitmaps converted to GIF images, the first image written to a file, and the
// first image written into a zip entry.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"
#include "richtext/ops/actonrecord.h"

struct AlterContext;

// Op 68: "storage" or "inline" (the data text) on each graphic.
plat::STATUS ActSetGraphicStorage(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* context, RecordActionOutput* out);
// Op 2807: each bitmap becomes a GIF image header and segments.
plat::STATUS ActConvertBitmaps(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context, RecordActionOutput* out);
// Op 2367: the first image or bitmap written to a file named after the data text.
plat::STATUS ActExportGraphic(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);
// Op 73: the first image's bytes as one deflated entry of the zip storage (the second text argument).
plat::STATUS ActAddImageToZip(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* context, RecordActionOutput* out);

// The name an export writes for `path` (may be empty, then the item's import-export name without its
// ".cd" part is the stem): kept when it already names the image's kind, else that kind's extension is
// appended. `bitmap` for a Notes bitmap (only ".gif" counts then); `type` is the image header's type.
std::string ExportFileName(const char* path, const char* import_export_name, bool bitmap, std::uint16_t type);
