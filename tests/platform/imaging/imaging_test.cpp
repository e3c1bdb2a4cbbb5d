// Image size readers against Pillow's own files and sizes, and the bitmap-to-GIF conversion checked by
// opening its GIF with Pillow.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/imaging/bitmapgif.h"
#include "platform/imaging/imagesize.h"
#include "platform/os/filter.h"
#include "support/pillow.h"
#include "support/temp_env.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace plat::imaging;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Pillow writes every format in many sizes (and some JPEGs with a large ICC segment before the frame);
// prints one line per file: name, kind, width, height.
constexpr const char* kMakeImages = R"PY(
import sys
from PIL import Image
out = sys.argv[1]
sizes = [(1, 1), (2, 3), (17, 9), (300, 2), (640, 480), (1023, 77), (3, 4000), (4097, 5), (65500, 1)]
for i, (w, h) in enumerate(sizes):
    im = Image.new("RGB", (w, h), ((i * 40) % 256, 128, 200))
    im.putpixel((0, 0), (255, 0, 0))
    im.convert("P").save(f"{out}/g{i}.gif")
    im.save(f"{out}/b{i}.jpg", "JPEG", quality=80, icc_profile=(b"x" * 3000 if i % 2 else None))
    im.save(f"{out}/p{i}.jpg", "JPEG", progressive=True, quality=70)
    im.save(f"{out}/n{i}.png")
    for name, kind in ((f"g{i}.gif", "gif"), (f"b{i}.jpg", "jpeg"), (f"p{i}.jpg", "jpeg"), (f"n{i}.png", "png")):
        with Image.open(f"{out}/{name}") as check:
            print(name, kind, check.size[0], check.size[1])
)PY";

TEST(ImageSize, ReadersAgreeWithPillow) {
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3 with Pillow (python3-pil)");
  qvtest::TempDir dir;
  bool ok = false;
  const std::string listing = qvtest::RunPython(dir.File("make.py"), kMakeImages, "'" + dir.path() + "'", &ok);
  ASSERT_TRUE(ok) << listing;
  std::istringstream lines(listing);
  std::string name, kind;
  unsigned width = 0, height = 0;
  int files = 0;
  while (lines >> name >> kind >> width >> height) {
    ++files;
    const Bytes data = ReadFile(dir.File(name));
    std::uint16_t w = 0, h = 0;
    if (kind == "gif") {
      ASSERT_TRUE(GifScreenSize(data, true, &w, &h)) << name;
      ASSERT_TRUE(plat::os::ImagePixelSize(data, &w, &h)) << name;
    } else if (kind == "jpeg") {
      ASSERT_TRUE(JpegFrameSize(data, JpegFrames::Baseline, &w, &h)) << name;
      std::uint16_t w2 = 0, h2 = 0;
      ASSERT_TRUE(JpegFrameSize(data, JpegFrames::All, &w2, &h2)) << name;
      EXPECT_EQ(w2, w);
      EXPECT_EQ(h2, h);
      ASSERT_TRUE(plat::os::ImagePixelSize(data, &w2, &h2)) << name;
      EXPECT_EQ(w2, w);
    } else {
      ASSERT_TRUE(HasPngHeaderChunk(data)) << name;
      ASSERT_TRUE(PngHeaderSize(data, &w, &h)) << name;
    }
    EXPECT_EQ(w, width) << name;
    EXPECT_EQ(h, height) << name;
  }
  EXPECT_EQ(files, 36);

  // A frame marker outside the baseline set (0xC9, arithmetic coding): found only by the full set.
  Bytes jpeg = ReadFile(dir.File("b4.jpg"));
  bool patched = false;
  for (std::size_t i = 2; i + 1 < jpeg.size() && !patched; ++i) {
    if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) jpeg[i + 1] = 0xC9, patched = true;
  }
  ASSERT_TRUE(patched);
  std::uint16_t w = 0, h = 0;
  EXPECT_FALSE(JpegFrameSize(jpeg, JpegFrames::Baseline, &w, &h));
  ASSERT_TRUE(JpegFrameSize(jpeg, JpegFrames::All, &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

TEST(ImageSize, EdgesStayInsideTheData) {
  std::uint16_t w = 7, h = 9;
  // A frame marker whose size bytes would lie past the end, truncated headers, no signature.
  const Bytes cut_frame = {0xFF, 0xD8, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xC0, 0x00, 0x11, 0x08};
  EXPECT_FALSE(JpegFrameSize(cut_frame, JpegFrames::All, &w, &h));
  EXPECT_FALSE(JpegFrameSize(Bytes{0xFF, 0xD8}, JpegFrames::All, &w, &h));
  EXPECT_FALSE(JpegFrameSize(Bytes(40, 0xFF), JpegFrames::All, &w, &h));
  EXPECT_FALSE(GifScreenSize(Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1}, false, &w, &h));
  EXPECT_FALSE(GifScreenSize(Bytes(10, 'x'), true, &w, &h));
  EXPECT_FALSE(PngHeaderSize(Bytes(std::begin(kPngSignature), std::end(kPngSignature)), &w, &h));
  EXPECT_EQ(w, 7);
  EXPECT_EQ(h, 9);
  // The spec example of a GIF screen: bytes 6 to 9 = 2C 01 02 00 give 300 x 2, without a signature test.
  EXPECT_TRUE(GifScreenSize(Bytes{0, 0, 0, 0, 0, 0, 0x2C, 0x01, 0x02, 0x00}, false, &w, &h));
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 2);
  // SOF2 after an APP0 segment: height 0x01E0, width 0x0280.
  const Bytes progressive = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46, 0xFF, 0xC2, 0x00, 0x11,
                             0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01};
  EXPECT_TRUE(JpegFrameSize(progressive, JpegFrames::Baseline, &w, &h));
  EXPECT_EQ(w, 640);
  EXPECT_EQ(h, 480);
}

// Bitmap records as stored (long headers).
Bytes Record(std::uint16_t signature, std::size_t fixed, const Bytes& tail = {}) {
  Bytes r(fixed, 0);
  plat::StoreU16(r.data(), signature);
  r.insert(r.end(), tail.begin(), tail.end());
  plat::StoreU32(r.data() + 2, static_cast<std::uint32_t>(r.size()));
  return r;
}
Bytes Header(std::uint16_t width, std::uint16_t height, std::uint16_t bits, std::uint16_t samples,
             std::uint16_t per_sample, std::uint16_t segments, std::uint16_t colors, std::uint16_t patterns) {
  Bytes r = Record(kSigBitmapHeader, 38);
  for (auto [at, v] : {std::pair<int, std::uint16_t>{22, width}, {24, height}, {26, bits}, {28, samples},
                       {30, per_sample}, {32, segments}, {34, colors}, {36, patterns}}) {
    plat::StoreU16(r.data() + at, v);
  }
  return r;
}
Bytes Segment(std::uint16_t scanlines, const Bytes& data) {
  Bytes r = Record(kSigBitmapSegment, 18, data);
  plat::StoreU16(r.data() + 14, scanlines);
  plat::StoreU16(r.data() + 16, static_cast<std::uint16_t>(data.size()));
  return r;
}

struct Converted {
  plat::STATUS status = 0;
  Bytes gif;
};

Converted Convert(const std::vector<Bytes>& records) {
  BitmapConversion* context = nullptr;
  Converted result;
  for (const Bytes& r : records) {
    result.status = BitmapConversionAdd(&context, plat::LoadU16(r.data()), r);
    if (result.status) break;
  }
  if (!result.status) {
    result.status = BitmapConversionWriteGif(
        context,
        [](void* sink, const std::uint8_t* bytes, std::uint32_t length) -> plat::STATUS {
          static_cast<Bytes*>(sink)->assign(bytes, bytes + length);
          return plat::NOERROR;
        },
        &result.gif);
  }
  BitmapConversionFree(context);
  return result;
}

// Prints the GIF's size, its transparent palette index (or -1) and every pixel as "r,g,b".
constexpr const char* kReadGif = R"PY(
import sys
from PIL import Image
with Image.open(sys.argv[1]) as im:
    assert im.format == "GIF", im.format
    print(im.size[0], im.size[1], im.info.get("transparency", -1))
    rgb = im.convert("RGB")
    print(" ".join("%d,%d,%d" % rgb.getpixel((x, y)) for y in range(im.size[1]) for x in range(im.size[0])))
)PY";

std::string PillowView(const qvtest::TempDir& dir, const Bytes& gif) {
  std::ofstream(dir.File("out.gif"), std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                                             static_cast<std::streamsize>(gif.size()));
  bool ok = false;
  std::string out = qvtest::RunPython(dir.File("read.py"), kReadGif, "'" + dir.File("out.gif") + "'", &ok);
  EXPECT_TRUE(ok) << out;
  return out;
}

std::string Repeat(const std::string& pixel, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += pixel + " ";
  return s;
}

TEST(BitmapGif, EightBitBitmapOpensInPillowWithItsPixels) {
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3 with Pillow (python3-pil)");
  const Bytes colors = Record(kSigColorTable, 6, {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255});
  Bytes pattern(24, 0);
  for (int k = 0; k < 8; ++k) pattern[k] = static_cast<std::uint8_t>(k % 4);
  const Bytes patterns = Record(kSigPatternTable, 6, pattern);
  Bytes transparent = Record(kSigTransparentTable, 10, {255, 255, 255});
  plat::StoreU16(transparent.data() + 8, 1);
  // Row 0: a 6-bit repeat of colour 0. Row 1: four raw pixels, then pattern 0 twice. Row 2: a 14-bit
  // repeat of colour 2. Rows 0 and 1 in one segment, row 2 in a second.
  const Bytes first = Segment(2, {0xC0 | 20, 0, 0x04, 1, 2, 3, 0, 0x40, 0x02, 0x00});
  const Bytes second = Segment(1, {0x80, 20, 2});
  const Converted c = Convert({Header(20, 3, 8, 1, 8, 2, 4, 1), transparent, colors, patterns, first, second});
  ASSERT_EQ(c.status, 0);
  ASSERT_GE(c.gif.size(), 6u);
  EXPECT_EQ(std::string(c.gif.begin(), c.gif.begin() + 3), "GIF");

  qvtest::TempDir dir;
  const std::string view = PillowView(dir, c.gif);
  const std::string red = "255,0,0", green = "0,255,0", blue = "0,0,255", white = "255,255,255";
  std::string row1 = green + " " + blue + " " + white + " " + red + " ";
  for (int i = 0; i < 4; ++i) row1 += red + " " + green + " " + blue + " " + white + " ";
  const std::string expected = "20 3 3\n" + Repeat(red, 20) + row1 + Repeat(blue, 20);
  EXPECT_EQ(view.substr(0, view.size() - 1), expected.substr(0, expected.size() - 1));
}

TEST(BitmapGif, MonochromeAndSixteenBitForms) {
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3 with Pillow (python3-pil)");
  qvtest::TempDir dir;
  // 10 x 2 monochrome: 2 bytes a line, a set bit black.
  const Converted mono = Convert({Header(10, 2, 1, 1, 1, 1, 0, 0), Segment(2, {0x02, 0xF0, 0x00, 0xC2, 0xAA})});
  ASSERT_EQ(mono.status, 0);
  const std::string b = "0,0,0", w = "255,255,255";
  std::string expected = "10 2 -1\n" + Repeat(b, 4) + Repeat(w, 6);
  for (int i = 0; i < 5; ++i) expected += b + " " + w + " ";
  std::string view = PillowView(dir, mono.gif);
  EXPECT_EQ(view.substr(0, view.size() - 1), expected.substr(0, expected.size() - 1));

  // 3 x 1 sixteen-bit: red, green, blue as 5-5-5 words.
  const Converted rgb = Convert({Header(3, 1, 16, 3, 5, 1, 0, 0), Segment(1, {0x03, 0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00})});
  ASSERT_EQ(rgb.status, 0);
  view = PillowView(dir, rgb.gif);
  EXPECT_EQ(view, "3 1 -1\n255,0,0 0,255,0 0,0,255\n");

  // An 8-bit bitmap without a colour table uses the 16 standard colours: index 12 is blue.
  const Converted standard = Convert({Header(2, 1, 8, 1, 8, 1, 0, 0), Segment(1, {0xC2, 12})});
  ASSERT_EQ(standard.status, 0);
  EXPECT_EQ(PillowView(dir, standard.gif), "2 1 -1\n0,0,255 0,0,255\n");
}

TEST(BitmapGif, RefusalsAreStatuses) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    plat::STATUS status;
  };
  const Bytes h8 = Header(4, 2, 8, 1, 8, 1, 2, 0);
  const Bytes colors = Record(kSigColorTable, 6, {0, 0, 0, 9, 9, 9});
  const Case cases[] = {
      {"24-bit form", {Header(4, 2, 24, 3, 8, 1, 0, 0)}, plat::ERR_BITMAP_UNSUPPORTED},
      {"4-bit form", {Header(4, 2, 4, 1, 4, 1, 0, 0)}, plat::ERR_BITMAP_UNSUPPORTED},
      {"no header first", {colors}, plat::ERR_BITMAP_DAMAGED},
      {"short header", {Record(kSigBitmapHeader, 20)}, plat::ERR_BITMAP_DAMAGED},
      {"zero width", {Header(0, 2, 8, 1, 8, 1, 0, 0)}, plat::ERR_BITMAP_DAMAGED},
      {"too large", {Header(8192, 4096, 8, 1, 8, 1, 0, 0)}, plat::ERR_BITMAP_TOO_LARGE},
      {"short colour table", {h8, Record(kSigColorTable, 6, {0, 0, 0})}, plat::ERR_BITMAP_DAMAGED},
      {"run past the line", {h8, colors, Segment(2, {0xC5, 0, 0xC4, 0})}, plat::ERR_BITMAP_DAMAGED},
      {"data runs out", {h8, colors, Segment(2, {0xC4, 0, 0x03, 1})}, plat::ERR_BITMAP_DAMAGED},
      {"data size past the record", {h8, colors, [] { Bytes s = Segment(1, {0xC4, 0}); s[16] = 200; return s; }()},
       plat::ERR_BITMAP_DAMAGED},
      {"more lines than the height", {h8, colors, Segment(3, {0xC4, 0, 0xC4, 0, 0xC4, 0})}, plat::ERR_BITMAP_DAMAGED},
      {"pattern without a table", {h8, colors, Segment(1, {0x40, 0x01, 0x00})}, plat::ERR_BITMAP_DAMAGED},
      {"fewer lines than the height", {h8, colors, Segment(1, {0xC4, 0})}, plat::ERR_BITMAP_INCOMPLETE},
      {"index past the colour table", {h8, colors, Segment(2, {0xC4, 0, 0xC4, 5})}, plat::ERR_BITMAP_DAMAGED},
      {"unknown record", {h8, Record(153, 28)}, plat::ERR_BITMAP_DAMAGED},
  };
  for (const Case& c : cases) EXPECT_EQ(Convert(c.records).status, c.status) << c.name;
  EXPECT_STRNE(plat::StatusText(plat::ERR_BITMAP_UNSUPPORTED), "");
}

}  // namespace
