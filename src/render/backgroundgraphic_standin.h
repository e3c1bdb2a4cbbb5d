// STAND-IN: reads the first graphic of a document's background item for the page frame until the chunk
// gives a graphic's format (GetPropertyText "GraphicFormat") and its encoded value (GetEncodedValue);
// those chunk operations replace this file.
#pragma once
#include <cstdint>
#include <string>

struct cdrecord_info;
class LSXLsiSession;

// The first graphic of a background item: its format ("GIF", "JPEG", "PNG", those with " Image
// Resource" or " Image Resource (formula)", "Notes Bitmap", "URL reference" or "Undetermined"), its
// image header, and for an image resource the resource's name.
struct BackgroundGraphic {
  std::string format = "Undetermined";
  const cdrecord_info* image_header = nullptr;  // while the records are loaded
  std::string offset;
  std::string encoded;  // the picture's base64 (empty when it has none or it is too long)
};

// The base64 of a background picture is kept only below this length (what the MIME item may hold).
constexpr std::uint32_t kBackgroundEncodedLimit = 64381;

// Connects a temporary item to the background item `item_name` of `note` and reads its first graphic.
// False when the item is not rich text or holds no graphic.
bool ReadBackgroundGraphic(LSXLsiSession* session, std::uint32_t note, const char* item_name, BackgroundGraphic* g);
