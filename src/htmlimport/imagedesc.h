// What an image element says about its graphic (size, source, map, border, alignment, alternate text,
// spacing), read once per element, and the procedures the image source rules share: a picture embedded
// from bytes, a graphic referring to an image resource, a picture from a note's attachment, and the
// lookup of an image resource. Also the two later steps of the image converter: the fallback that copies
// a graphic of the source rich text or writes a deferred graphic, and the image map.
#pragma once
#include <cstdint>
#include <string>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

inline constexpr std::uint16_t kSigGraphic = 153;
inline constexpr std::uint16_t kSigBorderInfo = 0xFFFC;
inline constexpr std::uint16_t kBorderInfoLength = 58;
inline constexpr std::size_t kBorderSetMax = 1023;
inline constexpr std::uint16_t kStatusNoMemory = 263;

// Image kinds of the writers.
inline constexpr std::uint16_t kImageGif = 1;
inline constexpr std::uint16_t kImageJpeg = 2;
inline constexpr std::uint16_t kImagePng = 3;

struct ImageDescription {
  cleaner_node_info* node = nullptr;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  bool width_given = false;
  bool height_given = false;
  std::string source;
  bool has_usemap = false;
  std::string usemap;
  bool has_border = false;
  std::uint16_t border = 0;
  std::string border_text;
  bool has_align = false;
  std::string align;
  bool has_alt = false;
  std::string alt;
  bool has_hspace = false;
  std::string hspace;
  bool has_vspace = false;
  std::string vspace;

  const char* Alt() const { return has_alt ? alt.c_str() : nullptr; }
  const char* Align() const { return has_align ? align.c_str() : nullptr; }
  const char* HSpace() const { return has_hspace ? hspace.c_str() : nullptr; }
  const char* VSpace() const { return has_vspace ? vspace.c_str() : nullptr; }
  const char* Border() const { return has_border ? border_text.c_str() : nullptr; }
};

// Size, attributes and float of the element (the source with its leading blanks and line ends skipped).
void ReadImageDescription(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, ImageDescription* d);

// The text cut to at most `max` bytes without splitting a UTF-8 character.
std::string CutAtCharacter(std::string text, std::size_t max);

// The element's border set (at most 1,023 characters, cut at a character boundary).
std::string ImageBorderSet(htmlimport_info* import, cleaner_node_info* node, int omit_zero);

// An embedded picture from the bytes, bracketed with a border record when it carries presentation.
std::uint16_t WriteBufferImage(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                               const std::uint8_t* bytes, std::uint32_t count, std::uint16_t kind);
// A graphic that refers to the image resource `name` (class 19); `options` null for the import's
// "ReplicaID=" text. `with_alt` false writes it without alternate text.
std::uint16_t WriteResourceGraphic(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                                   const std::string& name, const char* options, bool with_alt = true);
// A picture from the attachment `name` of the note.
std::uint16_t WriteAttachmentImage(AlterContext* c, const ImageDescription& d, std::uint32_t db, std::uint32_t note,
                                   const std::string& name);
// True when the image resource exists in the resource database; a width or height of 0 is then filled
// from the resource.
bool LookUpImageResource(AlterContext* c, htmlimport_info* import, ImageDescription* d, const std::string& name);

// The kind by the name's extension: ".gif" 1, ".jpeg"/".jpg" 2, ".png" 3 (ignoring case), else `other`.
std::uint16_t ImageKindOfName(const std::string& name, std::uint16_t other);

// The last rule: a graphic of the source rich text copied, else a deferred graphic that refers to the
// address. `*stop` is set when the conversion must end without the image map (the option text could not
// be had).
std::uint16_t ConvertImageFallback(AlterContext* c, htmlimport_info* import, ImageDescription* d, bool* stop);

// The image map of the element's usemap; the status of the last area written, or `status` unchanged.
std::uint16_t ConvertImageMap(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                              std::uint16_t status);
