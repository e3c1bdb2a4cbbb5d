// What an image element says about its graphic (size, source, map, border, alignment, alternate text,
// spacing), read once per element, and the procedures the image source rules share: a picture embedded
// from bytes, a graphic referring to an image resource, a picture from a note's attachment, and the
// lookup of an image resource. Also the two later steps of the image converter: the fallback that copies
// a graphic of the source rich text or writes a deferred graphic, and the image map.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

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
  std::string alt;         // as the element gives it, in the import's character set
  std::string alt_native;  // what the alternate-text record stores: LMBCS
  std::string alt_stand_in;  // alt_native as the writers' zero-terminated texts can carry it (AltStandIn)
  bool has_hspace = false;
  std::string hspace;
  bool has_vspace = false;
  std::string vspace;

  // For the writers: the stand-in of the native text; RestoreAltText puts the true bytes back afterwards.
  const char* Alt() const { return has_alt ? alt_stand_in.c_str() : nullptr; }
  const char* Align() const { return has_align ? align.c_str() : nullptr; }
  const char* HSpace() const { return has_hspace ? hspace.c_str() : nullptr; }
  const char* VSpace() const { return has_vspace ? vspace.c_str() : nullptr; }
  const char* Border() const { return has_border ? border_text.c_str() : nullptr; }
};

// Size, attributes and float of the element (the source with its leading blanks and line ends skipped).
void ReadImageDescription(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, ImageDescription* d);

// The text in LMBCS, the character set of stored rich text, translated from the import's character set
// (UTF-8 when none is set); its bytes as they are when the translation gives nothing.
std::string ImportTextToNative(const htmlimport_info* import, std::string_view text);
// A text of the same length as the native text that a zero-terminated text, and a quoted option value,
// can carry: LMBCS writes some characters with a zero byte (U+4E00 is 0x14 0x4E 0x00) or with a quote
// or '=' byte, which would end the text, end the quoted value or start another option key. Those bytes
// become '_'; every other byte stays.
std::string AltStandIn(std::string_view native);
// After a writer was handed the stand-in: the alternate-text record of the graphic just captured (from
// the current record back to the graphic's begin record) gets the native bytes. Nothing happens when
// the two are equal or no such record is found.
void RestoreAltText(htmlimport_info* import, const std::string& stand_in, const std::string& native);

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
std::uint16_t WriteAttachmentImage(AlterContext* c, htmlimport_info* import, const ImageDescription& d,
                                   std::uint32_t db, std::uint32_t note, const std::string& name);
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
