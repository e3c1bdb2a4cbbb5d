// What the graphics renderer learns of one graphic group and hands to its source stages (embedded
// pictures, image resource references). Internal to the graphics files.
#pragma once
#include <cstdint>
#include <string>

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
  std::uint16_t status = 0;                // last status
};

inline constexpr std::uint32_t kGrOF1StandardFontTags = 0x8;
inline constexpr std::uint32_t kGrOF1Wai = 0x200;
inline constexpr std::uint32_t kGrOF2RelativeToPage = 0x4;
inline constexpr std::uint32_t kGrOF3AutoQuote = 0x2;
inline constexpr std::uint32_t kGrOF3SuppressImages = 0x10;
inline constexpr std::uint32_t kGrOF4LogImprovements = 0x8000;
inline constexpr std::uint32_t kGrOF5Epub = 0x200;
inline constexpr std::uint32_t kGrOF5VarnLinks = 0x4000;
inline constexpr std::uint32_t kGrOF6Md5Name = 0x4;
inline constexpr std::uint32_t kGrOF6ResourceRef = 0x80;
inline constexpr std::uint32_t kGrOF6AttachCaption = 0x200;
inline constexpr std::uint32_t kGrOF6CaptionFigure = 0x400;
inline constexpr std::uint32_t kGrOF7UnidFolder = 0x1;
inline constexpr std::uint32_t kGrOF7UseName = 0x2;
inline constexpr std::uint32_t kGrOF7NoOverwrite = 0x4;
inline constexpr std::uint32_t kGrOF7ResourceToDisk = 0x8;
inline constexpr std::uint32_t kGrOF7UnidPrefix = 0x100;
inline constexpr std::uint32_t kGrOF7NamesEvent = 0x200;
inline constexpr std::uint32_t kGrOF7UnidFldFolder = 0x2000;

// The longest file path or URL the disk mode forms; a longer name is refused (status 1028, no file).
inline constexpr std::size_t kImageNameMax = 511;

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
