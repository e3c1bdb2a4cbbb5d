// What the graphics renderer learns of one graphic group and hands to its source stages (embedded
// pictures, image resource references). Internal to the graphics files.
#pragma once
#include <cstdint>
#include <string>
#include "render/optionbits.h"

struct RenderContext;
struct cdrecord_info;

struct GraphicGroup {
  // The last record of each kind inside the group.
  cdrecord_info* graphic = nullptr;        // 153
  cdrecord_info* image_header = nullptr;   // 125
  cdrecord_info* bitmap_header = nullptr;  // 149
  cdrecord_info* names = nullptr;          // 0xFF7A element name block
  cdrecord_info* alt = nullptr;            // 0xFFCA
  cdrecord_info* border = nullptr;         // 0xFFFC
  cdrecord_info* valign = nullptr;         // 223
  cdrecord_info* wrap = nullptr;           // 224
  cdrecord_info* map = nullptr;            // 0xFFF4
  cdrecord_info* source = nullptr;         // 0xFFC4
  cdrecord_info* caption = nullptr;        // 0xFF76
  cdrecord_info* resource = nullptr;       // 0xFFF6
  cdrecord_info* stop = nullptr;           // the record that ended the group, or null
  std::string extra;                       // the prepared extra-attributes text
  std::string db_url_path;                 // the database path as a URL path
  bool src_opened = false, src_complete = false;
  bool height_written = false, width_written = false;
  bool alt_in_source = false;             // a source stage wrote the alternative text
  bool border_in_source = false;          // a bitmap's source text carried border='0'
  std::int8_t bitmap_converts = -1;        // in a message: the bitmap converts to a GIF (1), not (0), not asked (-1)
  std::uint16_t status = 0;                // last status
};


// The longest file path or URL the disk mode forms; a longer name is refused (status 1028, no file).
inline constexpr std::size_t kImageNameMax = 511;

// In a message a bitmap travels as the GIF it converts to. True for a bitmap that will be named by its
// stored-picture source but does not convert: no part can carry it and a server URL means nothing to a
// mail reader, so it is left out of the page.
bool BitmapLeftOutOfMessage(RenderContext* context, GraphicGroup* group);
// Writes the rest of the source attribute of a picture stored in the item (after " src=\"").
void WriteEmbeddedImageSource(RenderContext* context, GraphicGroup* group);
// Writes the source attribute of a reference to a named image resource (after "<img").
void WriteImageResourceSource(RenderContext* context, GraphicGroup* group);
// The note UNID of the rendering as 32 hexadecimal digits.
std::string RenderNoteUnid(const RenderContext* context);
// Adds one to the "LogImprovements=" counter when that option is on.
void CountImprovement(RenderContext* context);
// Flushes the output when a flush size is set and `more` characters would take the buffered text past
// it less 40 characters.
std::uint16_t FlushBefore(RenderContext* context, std::uint32_t more);
