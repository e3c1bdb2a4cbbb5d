// Rich-text bitmap to GIF conversion (see bitmapgif.h): the records are checked and the scanlines decoded
// into pixel rows as they are added; libgd encodes the GIF.
#include "platform/imaging/bitmapgif.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/imaging/gdlib.h"

namespace plat::imaging {
namespace {

// Turns a stream of bitmap records into one GIF, holding all state between calls in a
// BitmapConversion. BitmapConversionAdd creates that context from the header record and passes
// later records to the Add functions, which check sizes before they read. Segments are expanded at
// once by DecodeScanline into rows of 16-bit units, so a pattern table has to arrive before the
// first scanline that refers to it. BitmapConversionWriteGif runs once every row is present: it
// builds a libgd image from the units, marks one transparent colour and hands the encoded bytes to
// the sink.
constexpr std::size_t kHeaderLength = 38;
constexpr std::size_t kSegmentDataOffset = 18;
constexpr std::size_t kTableOffset = 6;
constexpr std::size_t kTransparentOffset = 10;
// Eight pixels of three bytes each; an 8-bit bitmap reads only the first eight bytes of an entry,
// but entries are still 24 bytes apart.
constexpr std::size_t kPatternEntry = 24;
constexpr int kPelsPerPattern = 8;

// The 16 standard Windows colours, used by 8-bit bitmaps stored without a colour table.
constexpr std::array<std::array<std::uint8_t, 3>, 16> kStandardColors = {{
    {0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0}, {0, 0, 128}, {128, 0, 128}, {0, 128, 128}, {192, 192, 192},
    {128, 128, 128}, {255, 0, 0}, {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255},
}};

// Fixes how a scanline unit is read and which image builder runs: Mono and Mapped units are bytes,
// Rgb15 units are words.
enum class Form : std::uint8_t { Mono, Mapped, Rgb15 };

// Calls through Gd() without a null test: an image exists only after BitmapConversionWriteGif has
// found the library loaded, and unique_ptr does not run its deleter on a null pointer.
struct GdImageFree {
  void operator()(gdImagePtr image) const { Gd()->ImageDestroy(image); }
};
using GdImage = std::unique_ptr<gdImage, GdImageFree>;

}  // namespace

// Between calls, units holds exactly rows * units_per_row values and rows never exceeds height.
// AddSegment keeps this true, and the image builders rely on it when they index rows without
// further checks.
struct BitmapConversion {
  Form form = Form::Mapped;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint16_t color_count = 0;
  std::uint16_t pattern_count = 0;
  std::size_t units_per_row = 0;  // bytes (monochrome, 8-bit) or words (16-bit) in one scanline
  std::vector<std::array<std::uint8_t, 3>> colors;
  std::vector<std::uint8_t> patterns;  // pattern_count entries of 24 bytes
  std::vector<std::array<std::uint8_t, 3>> transparent;
  // Bytes are widened to 16 bits here so that one decoder serves all three forms.
  std::vector<std::uint16_t> units;  // decoded scanlines, units_per_row each
  std::uint32_t rows = 0;
  // Tells a table that was added from one that never came, which color_count alone cannot show; it
  // also blocks a second table.
  bool have_colors = false;
  bool have_patterns = false;
};

namespace {

// Creates the context only after every check has passed, so a refused header leaves *context null.
// A second header is refused because *context is already set.
STATUS AddHeader(BitmapConversion** context, std::span<const std::uint8_t> record) {
  if (*context != nullptr || record.size() < kHeaderLength) return ERR_BITMAP_DAMAGED;
  const std::uint8_t* p = record.data();
  const std::uint16_t width = LoadU16(p + 22), height = LoadU16(p + 24);
  const std::uint16_t bits = LoadU16(p + 26), samples = LoadU16(p + 28), per_sample = LoadU16(p + 30);
  const std::uint16_t colors = LoadU16(p + 34), patterns = LoadU16(p + 36);
  Form form;
  if (bits == 1 && samples == 1 && per_sample == 1) {
    form = Form::Mono;
  } else if (bits == 8 && samples == 1 && per_sample == 8) {
    form = Form::Mapped;
  } else if (bits == 16 && samples == 3 && per_sample == 5) {
    form = Form::Rgb15;
  } else {
    return ERR_BITMAP_UNSUPPORTED;
  }
  // These limits bound the later table sizes: at most 256 * 3 = 768 colour bytes and 64 * 24 =
  // 1536 pattern bytes.
  if (width == 0 || height == 0 || colors > 256 || patterns > 64) return ERR_BITMAP_DAMAGED;
  // Widening to 32 bits is enough: 65535 * 65535 is 4294836225, just below 2^32. A 4096 x 4096
  // bitmap is exactly at the limit and passes. This check also caps the memory AddSegment can ask
  // for.
  if (std::uint32_t{width} * height > kMaxBitmapPixels) return ERR_BITMAP_TOO_LARGE;
  auto bitmap = std::make_unique<BitmapConversion>();
  bitmap->form = form;
  bitmap->width = width;
  bitmap->height = height;
  bitmap->color_count = colors;
  bitmap->pattern_count = patterns;
  // Monochrome rows round up to whole bytes: a width of 10 gives (10 + 7) / 8 = 2 bytes, the last
  // 6 bits being padding that PaletteImage never reads.
  bitmap->units_per_row = form == Form::Mono ? (width + 7u) / 8u : width;
  *context = bitmap.release();
  return NOERROR;
}

// Takes the entry count from the header, not from the record, so a record that is too short is
// refused and extra bytes at its end are ignored.
STATUS AddColorTable(BitmapConversion* bitmap, std::span<const std::uint8_t> record) {
  if (bitmap->have_colors || bitmap->rows > 0) return ERR_BITMAP_DAMAGED;
  if (record.size() < kTableOffset + std::size_t{3} * bitmap->color_count) return ERR_BITMAP_DAMAGED;
  for (std::size_t i = 0; i < bitmap->color_count; ++i) {
    const std::uint8_t* c = record.data() + kTableOffset + 3 * i;
    bitmap->colors.push_back({c[0], c[1], c[2]});
  }
  bitmap->have_colors = true;
  return NOERROR;
}

// Refused once rows exist, because DecodeScanline expands pattern references while segments are
// being added and does not go back over finished rows.
STATUS AddPatternTable(BitmapConversion* bitmap, std::span<const std::uint8_t> record) {
  if (bitmap->have_patterns || bitmap->rows > 0) return ERR_BITMAP_DAMAGED;
  const std::size_t bytes = kPatternEntry * bitmap->pattern_count;
  if (record.size() < kTableOffset + bytes) return ERR_BITMAP_DAMAGED;
  bitmap->patterns.assign(record.begin() + kTableOffset, record.begin() + static_cast<std::ptrdiff_t>(kTableOffset + bytes));
  bitmap->have_patterns = true;
  return NOERROR;
}

// Carries its own count, unlike the other tables. It may come before or after segments, since the
// colours are used only when the GIF is written; their order matters there, as the first match
// wins.
STATUS AddTransparentTable(BitmapConversion* bitmap, std::span<const std::uint8_t> record) {
  if (record.size() < kTransparentOffset) return ERR_BITMAP_DAMAGED;
  const std::uint16_t count = LoadU16(record.data() + 8);
  if (count > 256 || record.size() < kTransparentOffset + std::size_t{3} * count) return ERR_BITMAP_DAMAGED;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* c = record.data() + kTransparentOffset + 3 * i;
    bitmap->transparent.push_back({c[0], c[1], c[2]});
  }
  return NOERROR;
}

// The unit of a pattern's pixel `k`: a colour index (8-bit) or a 5-5-5 word made from the pattern's
// red, green and blue bytes (16-bit).
std::uint16_t PatternUnit(const BitmapConversion& bitmap, std::size_t pattern, int k) {
  const std::uint8_t* entry = bitmap.patterns.data() + kPatternEntry * pattern;
  if (bitmap.form == Form::Mapped) return entry[k];
  const std::uint8_t* rgb = entry + 3 * k;
  // Keeps the top five bits of each byte: red 255, green 128, blue 8 become 31, 16 and 1, giving
  // 31744 + 512 + 1 = 32257.
  return static_cast<std::uint16_t>(((rgb[0] >> 3) << 10) | ((rgb[1] >> 3) << 5) | (rgb[2] >> 3));
}

// Decodes one scanline from `reader` into `row`; false when the data runs out or a run leaves the line.
bool DecodeScanline(const BitmapConversion& bitmap, ByteReader& reader, std::span<std::uint16_t> row) {
  const bool words = bitmap.form == Form::Rgb15;
  // Data units and pattern indexes both go through this, so a pattern index takes two bytes in a
  // 16-bit bitmap and one byte otherwise.
  auto unit = [&]() -> std::uint16_t { return words ? reader.U16() : reader.U8(); };
  std::size_t filled = 0;
  // filled never passes row.size(), so the subtractions below cannot wrap. A run with count 0
  // fills nothing but still consumes input, so the loop ends at the latest when the reader fails.
  while (filled < row.size()) {
    const std::uint8_t first = reader.U8();
    if (reader.failed()) return false;
    const int flag = first >> 6;
    std::size_t count = first & 0x3Fu;
    // The byte 0xC5 has flag 3 and count 5. The bytes 0x81 0x2C have flag 2 and count (1 << 8) |
    // 44 = 300.
    if (flag == 2 || flag == 1) count = (count << 8) | reader.U8();
    if (flag == 1) {
      // A pattern reference: `count` repetitions of the pattern's 8 pixels.
      const std::uint16_t index = unit();
      // The index is checked before PatternUnit is called, because that function reads the pattern
      // table without any bounds check of its own.
      if (reader.failed() || bitmap.form == Form::Mono || !bitmap.have_patterns || index >= bitmap.pattern_count) {
        return false;
      }
      // The count is in patterns, not pixels: a count of 3 needs 24 free places in the row. The
      // largest count, 16383, gives 131064, so the product cannot overflow.
      if (count * kPelsPerPattern > row.size() - filled) return false;
      for (std::size_t r = 0; r < count; ++r) {
        for (int k = 0; k < kPelsPerPattern; ++k) row[filled++] = PatternUnit(bitmap, index, k);
      }
      continue;
    }
    if (count > row.size() - filled) return false;
    if (flag == 0) {
      for (std::size_t i = 0; i < count; ++i) row[filled++] = unit();
    } else {
      const std::uint16_t value = unit();
      for (std::size_t i = 0; i < count; ++i) row[filled++] = value;
    }
    // One test after the whole run is enough: values stored after a failed read stay in a row that
    // the caller discards.
    if (reader.failed()) return false;
  }
  return true;
}

// Decodes a segment completely or not at all. All its lines share one reader, so each line starts
// at the byte where the previous one stopped.
STATUS AddSegment(BitmapConversion* bitmap, std::span<const std::uint8_t> record) {
  if (record.size() < kSegmentDataOffset) return ERR_BITMAP_DAMAGED;
  const std::uint16_t scanlines = LoadU16(record.data() + 14);
  const std::uint16_t data_size = LoadU16(record.data() + 16);
  if (data_size > record.size() - kSegmentDataOffset) return ERR_BITMAP_DAMAGED;
  // The subtraction cannot go below zero because rows never exceeds height. With height 100 and 90
  // rows stored, a segment of 11 lines is refused.
  if (scanlines > bitmap->height - bitmap->rows) return ERR_BITMAP_DAMAGED;
  ByteReader reader(record.subspan(kSegmentDataOffset, data_size));
  const std::size_t start = bitmap->units.size();
  bitmap->units.resize(start + bitmap->units_per_row * scanlines);
  for (std::size_t line = 0; line < scanlines; ++line) {
    std::span<std::uint16_t> row(bitmap->units.data() + start + line * bitmap->units_per_row, bitmap->units_per_row);
    if (!DecodeScanline(*bitmap, reader, row)) {
      // Drops the partly decoded lines so that units again matches rows.
      bitmap->units.resize(start);
      return ERR_BITMAP_DAMAGED;
    }
  }
  bitmap->rows += scanlines;
  return NOERROR;
}

// Compares the listed colours with the image's palette in table order; libgd answers -1 for a
// colour that has no exact match. The result is a palette index, so the image must be a palette
// image by now.
int FindTransparentIndex(const BitmapConversion& bitmap, gdImagePtr image) {
  for (const auto& c : bitmap.transparent) {
    const int index = Gd()->ImageColorExact(image, c[0], c[1], c[2]);
    if (index >= 0) return index;
  }
  return -1;
}

// A palette image of the monochrome or 8-bit bitmap; null (with the status) when a pixel names a colour
// the bitmap does not have.
GdImage PaletteImage(const BitmapConversion& bitmap, STATUS* status) {
  GdImage image(Gd()->ImageCreate(bitmap.width, bitmap.height));
  if (!image) {
    *status = ERR_BITMAP_TOO_LARGE;
    return nullptr;
  }
  std::size_t palette = 0;
  if (bitmap.form == Form::Mono) {
    // A new libgd image gives out palette indexes in order from 0, so white is 0 and black is 1,
    // the same as the bit values stored below.
    Gd()->ImageColorAllocate(image.get(), 255, 255, 255);
    Gd()->ImageColorAllocate(image.get(), 0, 0, 0);
    palette = 2;
  } else if (bitmap.have_colors && !bitmap.colors.empty()) {
    // Duplicate colours are allocated again rather than merged, which keeps each table position
    // equal to its palette index.
    for (const auto& c : bitmap.colors) Gd()->ImageColorAllocate(image.get(), c[0], c[1], c[2]);
    palette = bitmap.colors.size();
  } else {
    for (const auto& c : kStandardColors) Gd()->ImageColorAllocate(image.get(), c[0], c[1], c[2]);
    palette = kStandardColors.size();
  }
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    const std::uint16_t* row = bitmap.units.data() + std::size_t{y} * bitmap.units_per_row;
    for (std::uint32_t x = 0; x < bitmap.width; ++x) {
      std::uint16_t index;
      if (bitmap.form == Form::Mono) {
        // The leftmost pixel is the high bit: x = 10 reads byte 1 and shifts it by 7 - 2 = 5.
        index = static_cast<std::uint16_t>((row[x / 8] >> (7 - x % 8)) & 1u);
      } else {
        index = row[x];
        if (index >= palette) {
          *status = ERR_BITMAP_DAMAGED;
          return nullptr;
        }
      }
      image->pixels[y][x] = static_cast<unsigned char>(index);
    }
  }
  return image;
}

// Repeats the top bits in the low ones so that the full range is reached: 31 gives 248 | 7 = 255,
// 16 gives 128 | 4 = 132, and 0 stays 0.
int FiveBitLevel(unsigned five) { return static_cast<int>((five << 3) | (five >> 2)); }

// The 16-bit bitmap: an exact palette image when it uses at most 256 colours, else a true-colour image
// reduced to a palette of 256.
GdImage RgbImage(const BitmapConversion& bitmap, STATUS* status) {
  // Maps each 15-bit colour to its palette index, with -1 for a colour not met yet. The masks with
  // 0x7FFF drop the unused top bit, which would otherwise index past the end.
  std::vector<std::int16_t> slot(1u << 15, -1);
  std::vector<std::uint16_t> used;
  for (const std::uint16_t v : bitmap.units) {
    std::int16_t& s = slot[v & 0x7FFFu];
    if (s >= 0) continue;
    // Reached only when a 257th colour turns up; that colour keeps slot -1, which the test for
    // exact looks for.
    if (used.size() == 256) break;
    s = static_cast<std::int16_t>(used.size());
    used.push_back(v & 0x7FFFu);
  }
  // With 256 entries, used alone cannot tell a bitmap of exactly 256 colours from one with more,
  // so every unit is looked up again in that case.
  const bool exact = used.size() < 256 || std::all_of(bitmap.units.begin(), bitmap.units.end(),
                                                      [&](std::uint16_t v) { return slot[v & 0x7FFFu] >= 0; });
  GdImage image(exact ? Gd()->ImageCreate(bitmap.width, bitmap.height) : Gd()->ImageCreateTrueColor(bitmap.width, bitmap.height));
  if (!image) {
    *status = ERR_BITMAP_TOO_LARGE;
    return nullptr;
  }
  if (exact) {
    // Allocated in the order of first use, so libgd's index for each colour equals the number kept
    // in slot.
    for (const std::uint16_t v : used) {
      Gd()->ImageColorAllocate(image.get(), FiveBitLevel((v >> 10) & 31u), FiveBitLevel((v >> 5) & 31u), FiveBitLevel(v & 31u));
    }
  }
  for (std::uint32_t y = 0; y < bitmap.height; ++y) {
    const std::uint16_t* row = bitmap.units.data() + std::size_t{y} * bitmap.units_per_row;
    for (std::uint32_t x = 0; x < bitmap.width; ++x) {
      const std::uint16_t v = row[x] & 0x7FFFu;
      if (exact) {
        image->pixels[y][x] = static_cast<unsigned char>(slot[v]);
      } else {
        image->tpixels[y][x] = gdTrueColor(FiveBitLevel((v >> 10) & 31u), FiveBitLevel((v >> 5) & 31u), FiveBitLevel(v & 31u));
      }
    }
  }
  // Reduces without dithering. It must run before the return, because the transparent colour is
  // looked up in a palette.
  if (!exact && !Gd()->ImageTrueColorToPalette(image.get(), 0, 256)) {
    *status = ERR_IMAGE_ENCODE;
    return nullptr;
  }
  return image;
}

}  // namespace

// Every record other than the header needs an existing context. A refused record does not free the
// context; the caller still has to call BitmapConversionFree.
STATUS BitmapConversionAdd(BitmapConversion** context, std::uint16_t signature, std::span<const std::uint8_t> record) {
  if (context == nullptr) return ERR_BITMAP_DAMAGED;
  if (signature == kSigBitmapHeader) return AddHeader(context, record);
  BitmapConversion* bitmap = *context;
  if (bitmap == nullptr) return ERR_BITMAP_DAMAGED;  // the header comes first
  switch (signature) {
    case kSigColorTable:
      return AddColorTable(bitmap, record);
    case kSigPatternTable:
      return AddPatternTable(bitmap, record);
    case kSigTransparentTable:
      return AddTransparentTable(bitmap, record);
    case kSigBitmapSegment:
      return AddSegment(bitmap, record);
    default:
      return ERR_BITMAP_DAMAGED;
  }
}

// Reads the context without changing it. The sink is called at most once, and only with a
// complete, non-empty GIF.
STATUS BitmapConversionWriteGif(BitmapConversion* context, ConvertedImageSink sink, void* sink_context) {
  if (context == nullptr || sink == nullptr) return ERR_BITMAP_DAMAGED;
  if (context->rows < context->height) return ERR_BITMAP_INCOMPLETE;
  if (!Gd()) return ERR_IMAGE_ENCODE;
  STATUS status = NOERROR;
  GdImage image = context->form == Form::Rgb15 ? RgbImage(*context, &status) : PaletteImage(*context, &status);
  if (!image) return status;
  const int transparent = FindTransparentIndex(*context, image.get());
  if (transparent >= 0) Gd()->ImageColorTransparent(image.get(), transparent);
  int size = 0;
  void* gif = Gd()->ImageGifPtr(image.get(), &size);
  if (gif == nullptr || size <= 0) {
    if (gif) Gd()->Free(gif);
    return ERR_IMAGE_ENCODE;
  }
  status = sink(sink_context, static_cast<const std::uint8_t*>(gif), static_cast<std::uint32_t>(size));
  // The buffer belongs to libgd and goes back through its own free function once the sink returns,
  // whatever its status, so the sink must not keep the pointer.
  Gd()->Free(gif);
  return status;
}

void BitmapConversionFree(BitmapConversion* context) { delete context; }

}  // namespace plat::imaging
