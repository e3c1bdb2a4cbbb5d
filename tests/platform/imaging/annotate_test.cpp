// Captioned attachment icons and the built-in file icon, checked by giflib's giftext and ImageMagick's
// identify: each GIF must read as a whole and have the size the drawing reported.
#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/status.h"
#include "platform/imaging/annotate.h"
#include "platform/imaging/fileicon.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Run(const std::string& command, int* status) {
  std::string out;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  if (!pipe) return out;
  std::array<char, 512> chunk{};
  while (std::fgets(chunk.data(), chunk.size(), pipe.get())) out += chunk.data();
  *status = ::pclose(pipe.release());
  return out;
}

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// giftext and identify agree with the size given, and the file reads to its end.
void ExpectGifOfSize(const Bytes& gif, unsigned width, unsigned height, const std::string& label) {
  qvtest::TempDir dir;
  const std::string path = dir.File("icon.gif");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                             static_cast<std::streamsize>(gif.size()));
  int status = -1;
  const std::string text = Run("giftext '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << label << text;
  EXPECT_NE(text.find("Screen Size - Width = " + std::to_string(width) + ", Height = " + std::to_string(height)),
            std::string::npos)
      << label << text;
  EXPECT_NE(text.find("GIF file terminated normally"), std::string::npos) << label << text;
  const std::string size = Run("identify -format '%w %h %m' '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << label << size;
  EXPECT_EQ(size, std::to_string(width) + " " + std::to_string(height) + " GIF") << label;
}

std::string Base64(const Bytes& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);
  return text;
}

struct Drawn {
  std::uint16_t status = 0;
  Bytes gif;
  std::uint16_t width = 0, height = 0;
};

Drawn Draw(const char* icon, const char* caption, int layout, const char* colour, std::uint32_t area = 65406) {
  Drawn d;
  d.gif.resize(area);
  std::uint32_t size = area;
  d.status = AnnotateGifToBuffer(icon, caption, d.gif.data(), &size, layout, 12, "pdf", colour, "Arial", &d.width,
                                 &d.height);
  d.gif.resize(d.status == 0 ? size : 0);
  return d;
}

TEST(AnnotateGif, BuiltInIconHeaderDescribesIt) {
  const auto icon = plat::imaging::BuiltInFileIcon();
  ASSERT_EQ(icon.size(), 180u);
  EXPECT_EQ(std::string(icon.begin(), icon.begin() + 6), "GIF89a");
  EXPECT_EQ(icon[6] | (icon[7] << 8), 23);
  EXPECT_EQ(icon[8] | (icon[9] << 8), 32);
  QV_REQUIRE_TOOL(Have("giftext") && Have("identify"), "giftext (giflib-tools) and identify (imagemagick)");
  ExpectGifOfSize(Bytes(icon.begin(), icon.end()), 23, 32, "built-in");
}

TEST(AnnotateGif, DrawnIconsReadBackWithTheirSize) {
  QV_REQUIRE_TOOL(Have("giftext") && Have("identify"), "giftext (giflib-tools) and identify (imagemagick)");
  const auto builtin = plat::imaging::BuiltInFileIcon();
  const std::string custom = "CUSTOM," + Base64(Bytes(builtin.begin(), builtin.end()));
  struct Row {
    const char* label;
    const char* icon;
    const char* caption;
    int layout;
    const char* colour;
  } rows[] = {
      {"extension icon", nullptr, "report.final.pdf", 1, nullptr},
      {"custom icon", custom.c_str(), "a & b.pdf", 1, nullptr},
      {"colour", nullptr, "Quarterly figures.pdf", 1, "rgba(239,239,239,1)"},
      {"beside", custom.c_str(), "x.pdf", 0, "rgba(0,0,0,0)"},
      {"no caption", nullptr, "", 1, nullptr},
  };
  for (const Row& r : rows) {
    const Drawn d = Draw(r.icon, r.caption, r.layout, r.colour);
    ASSERT_EQ(d.status, 0) << r.label;
    EXPECT_GT(d.width, 0) << r.label;
    ExpectGifOfSize(d.gif, d.width, d.height, r.label);
  }
  // The caption lies under the icon with layout 1, beside it with 0.
  const Drawn under = Draw(custom.c_str(), "caption.pdf", 1, nullptr);
  const Drawn beside = Draw(custom.c_str(), "caption.pdf", 0, nullptr);
  EXPECT_GT(under.height, 32 + 8);
  EXPECT_GT(beside.width, under.width);
  EXPECT_LT(beside.height, under.height);
}

TEST(AnnotateGif, FitsThePageRenderersArea) {
  // A page renderer hands 4,095 bytes: a usual caption fits, a long one in fewer colours.
  for (const char* caption : {"report.final.pdf", "Minutes of the annual general meeting, 2026.docx"}) {
    const Drawn d = Draw(nullptr, caption, 1, nullptr, 4095);
    EXPECT_EQ(d.status, 0) << caption;
    EXPECT_LE(d.gif.size(), 4095u) << caption;
  }
}

TEST(AnnotateGif, RefusesWhatDoesNotFit) {
  EXPECT_EQ(Draw(nullptr, "report.pdf", 1, nullptr, 40).status, plat::ERR_ICON_TOO_LARGE);
  std::uint32_t size = 10;
  EXPECT_EQ(AnnotateGifToBuffer(nullptr, "a", nullptr, &size, 1, 12, nullptr, nullptr, nullptr, nullptr, nullptr),
            plat::ERR_BAD_PARAM);
  // A caption far longer than an icon's is cut, and a damaged custom icon gives way to the extension's.
  const Drawn long_caption = Draw("CUSTOM,%%%not base64", std::string(5000, 'W').c_str(), 1, "rgba(1,2,3");
  ASSERT_EQ(long_caption.status, 0);
  EXPECT_LT(long_caption.width, 5000 * 4);
}

}  // namespace
