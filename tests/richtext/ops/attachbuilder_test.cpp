// Attachment builder: the file hotspot's records, the drawn icon against the size its image header
// claims, the built-in icon when no caption can be drawn, signing, the icon's font and size settings, and
// the attach and import-filter failures.
#include <sodium.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <fstream>
#include <string>

#include "builder_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/status.h"
#include "platform/directory/idfile.h"
#include "platform/imaging/fileicon.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/attachbuilder.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

using buildfix::BeginRecord;
using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::EndRecord;
using buildfix::Expect;

namespace {

class AttachBuilderTest : public BuilderTest {
 protected:
  static Bytes HotspotBegin(const std::string& attachment, const std::string& display, std::uint32_t flags) {
    const std::string data = attachment + std::string(1, '\0') + display + std::string(1, '\0');
    Expect e;
    e.U16(0xFFA9).U16(static_cast<std::uint16_t>(12 + data.size())).U16(4).U32(flags)
        .U16(static_cast<std::uint16_t>(data.size())).Text(data);
    return e;
  }
  static Bytes HotspotEnd() { return Expect().U8(170).U8(2); }
  // The built-in icon's records, written when the caption cannot be drawn.
  bool WritesBuiltInIcon(const std::string& conf) {
    ::setenv("FONTCONFIG_FILE", conf.c_str(), 1);
    const std::uint16_t s = AttachFileWithIcon("a.txt", "a.txt", "notes.txt", 1,
                                               "AlreadyAttached=Yes Sign=No", ctx());
    const auto icon = plat::imaging::BuiltInFileIcon();
    const Bytes segment = Expect().U16(124).U32(190).U16(180).U16(180);
    Bytes with_data = segment;
    with_data.insert(with_data.end(), icon.begin(), icon.end());
    const std::vector<Bytes> expected = {
        BeginRecord(0xFFAD, 0),
        HotspotBegin("a.txt", "notes.txt", 0x08),
        Expect().U16(153).U32(28).Zeros(18).U8(2).U8(0).U16(0),
        Expect().U16(125).U32(28).U16(1).U16(23).U16(32).U32(180).U32(1).U32(0).U32(0),
        with_data,
    };
    std::vector<Bytes> w = Written();
    const bool good = s == 0 && w.size() == 8 && std::vector<Bytes>(w.begin(), w.begin() + 5) == expected &&
                      Signatures()[5] == 0xFF85 && w[6] == HotspotEnd() && w[7] == EndRecord(174, 0) &&
                      std::string(w[5].end() - 12, w[5].end()) == " - notes.txt";
    return good;
  }

  qvtest::TempNotesIni ini_;
};

bool Have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

TEST_F(AttachBuilderTest, DrawnIconInsideTheFileHotspot) {
  ASSERT_EQ(AttachFileWithIcon("c:\\files\\report.final.pdf", "report.final.pdf", nullptr, 1,
                               "AlreadyAttached='yes' Sign='No' UseText='see'", ctx()),
            0);
  const std::vector<Bytes> w = Written();
  ASSERT_GE(w.size(), 7u);
  EXPECT_EQ(w[0], BeginRecord(0xFFAD, 0));
  EXPECT_EQ(w[1], HotspotBegin("report.final.pdf", "report.final.pdf", 0x08));
  EXPECT_EQ(plat::LoadU16(w[2].data()), 153u);  // graphic
  const Bytes& header = w[3];
  ASSERT_EQ(plat::LoadU16(header.data()), 125u);
  EXPECT_EQ(plat::LoadU16(header.data() + 6), 1u);  // GIF
  const unsigned width = plat::LoadU16(header.data() + 8), height = plat::LoadU16(header.data() + 10);
  // The segments hold the GIF; giftext and identify must find the size the header claims.
  Bytes gif;
  std::size_t i = 4;
  for (; i < w.size() && plat::LoadU16(w[i].data()) == 124; ++i)
    gif.insert(gif.end(), w[i].begin() + 10, w[i].begin() + 10 + plat::LoadU16(w[i].data() + 6));
  ASSERT_EQ(gif.size(), plat::LoadU32(header.data() + 12));
  EXPECT_EQ(Signatures()[i], 0xFF85u);  // UseText=
  EXPECT_EQ(w[i + 1], HotspotEnd());
  EXPECT_EQ(w[i + 2], EndRecord(174, 0));
  EXPECT_EQ(i + 3, w.size());
  EXPECT_GT(width, plat::imaging::kFileIconWidth);  // the caption is wider than the icon

  QV_REQUIRE_TOOL(Have("giftext") && Have("identify"), "giftext (giflib-tools) and identify (imagemagick)");
  const std::string path = ini_.File("icon.gif");
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()),
                                             static_cast<std::streamsize>(gif.size()));
  EXPECT_EQ(std::system(("giftext '" + path + "' >/dev/null").c_str()), 0);
  const std::string expected = std::to_string(width) + " " + std::to_string(height);
  EXPECT_EQ(std::system(("test \"$(identify -format '%w %h' '" + path + "')\" = '" + expected + "'").c_str()), 0);
}

// Without any usable font the caption cannot be drawn: the built-in icon and " - name" stand in. Run in
// a fresh process whose font configuration lists no fonts.
TEST_F(AttachBuilderTest, BuiltInIconWhenNoCaptionCanBeDrawn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string conf = ini_.File("fonts.conf");
  std::ofstream(conf) << "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
  EXPECT_EXIT(std::exit(WritesBuiltInIcon(conf) ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST_F(AttachBuilderTest, SignsUnlessSignNo) {
  // No key file: the status, nothing written.
  EXPECT_EQ(AttachFileWithIcon("a.pdf", "a.pdf", "a.pdf", 1, "AlreadyAttached=Yes", ctx()), plat::ERR_NO_SIGNING_KEY);
  EXPECT_TRUE(Written().empty());
  std::string public_key;
  ASSERT_EQ(plat::directory::CreateIdFile("CN=Signer/O=Test", false, &public_key), 0);
  ASSERT_EQ(AttachFileWithIcon("a.pdf", "a.pdf", "shown.pdf", 1, "AlreadyAttached=Yes UseGraphic=x.nofilter", ctx()),
            0);
  const std::vector<Bytes> w = Written();
  ASSERT_EQ(w.size(), 4u);  // begin, hotspot, (no filter: no picture), end, end
  const Bytes& begin = w[1];
  EXPECT_EQ(plat::LoadU32(begin.data() + 6), 0x10008u);
  const std::string data = std::string("a.pdf") + '\0' + "shown.pdf" + '\0';
  ASSERT_EQ(plat::LoadU16(begin.data() + 10), data.size());
  const std::size_t block_length = plat::LoadU16(begin.data() + 12 + data.size());
  ASSERT_EQ(begin.size(), 14 + data.size() + block_length);
  std::string name, key_text;
  ASSERT_EQ(plat::directory::ReadIdPublic(&name, &key_text), 0);
  Bytes key(32);
  std::size_t length = 0;
  ASSERT_EQ(sodium_base642bin(key.data(), key.size(), key_text.c_str(), key_text.size(), nullptr, &length, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  const Bytes signed_data(begin.begin() + 12, begin.begin() + 12 + static_cast<long>(data.size()));
  const Bytes block(begin.begin() + 14 + static_cast<long>(data.size()), begin.end());
  EXPECT_TRUE(plat::directory::VerifySignatureBlock(signed_data, block, key, &name));
  EXPECT_EQ(name, "CN=Signer/O=Test");
}

TEST_F(AttachBuilderTest, AttachFailureWritesNothing) {
  plat::ScopedLogCapture log;
  EXPECT_NE(AttachFileWithIcon("/no/such/file.pdf", "file.pdf", nullptr, 1, "Sign=No", ctx()), 0);
  EXPECT_TRUE(Written().empty());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_TRUE(log.Contains("Failed to attach '/no/such/file.pdf'"));
}

// A failing import filter: its status comes back with the hotspot closed, and the chunk's second status
// says the import failed.
TEST_F(AttachBuilderTest, FilterFailureClosesTheHotspot) {
  plat::IniOverride("EDITIMP1", "Broken,0,_INOSUCH,,.XYZ,");
  auto* chunk = new NuvexRTChunk(&session_, item_);  // the session deletes it
  ctx()->chunk = chunk;
  const std::uint16_t s = AttachFileWithIcon("a.pdf", "a.pdf", "a.pdf", 1,
                                             "AlreadyAttached=Yes Sign=No UseGraphic=picture.xyz", ctx());
  ctx()->chunk = nullptr;
  EXPECT_NE(s, 0);
  EXPECT_EQ(chunk->last_program_code, 20014u);
  const std::vector<Bytes> w = Written();
  ASSERT_GE(w.size(), 4u);
  EXPECT_EQ(w[w.size() - 2], HotspotEnd());
  EXPECT_EQ(w.back(), EndRecord(174, 0));
}

// The picture named by UseGraphic= comes in the caller's stored text (LMBCS), as the file's own path does:
// a picture under a non-ASCII name is found and imported like one under a plain name.
TEST_F(AttachBuilderTest, UseGraphicUnderANonAsciiName) {
  plat::IniOverride("EDITIMP1", "Picture,0,_IGIF,,.GIF,");
  const unsigned char gif[] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00,
                               0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
                               0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};
  std::size_t pictures = 0;
  for (const std::string name : {"plain.gif", "ñé-çà.gif", "日本語の画像.gif"}) {
    const std::string utf8 = ini_.File(name);
    std::ofstream(std::filesystem::path(std::u8string(utf8.begin(), utf8.end())), std::ios::binary)
        .write(reinterpret_cast<const char*>(gif), sizeof gif);
    const std::string options = "AlreadyAttached=Yes Sign=No UseGraphic=" + plat::charset::Utf8ToLmbcs(utf8);
    EXPECT_EQ(AttachFileWithIcon("a.pdf", "a.pdf", "a.pdf", 1, options.c_str(), ctx()), 0) << name;
    const std::vector<std::uint16_t> s = Signatures();
    EXPECT_EQ(static_cast<std::size_t>(std::count(s.begin(), s.end(), 125)), ++pictures) << name;  // its image header
  }
}

TEST_F(AttachBuilderTest, IconFontAndSize) {
  struct Row {
    const char* properties;
    const char* ini_size;
    const char* ini_font;
    std::uint16_t points;
    const char* font;
  } rows[] = {
      {"IconPtSize=100", nullptr, nullptr, 72, "Arial"},
      {"IconPtSize=5", nullptr, nullptr, 8, "Arial"},
      {"", "20", nullptr, 20, "Arial"},
      {"IconPtSize=0", "20", "Verdana", 20, "Verdana"},
      {"", nullptr, nullptr, 12, "Arial"},
      {"IconFont=Courier IconPtSize=9", "30", "Verdana", 9, "Courier"},
  };
  for (const Row& r : rows) {
    plat::IniOverride("QuorvelIconPtSize", r.ini_size ? std::optional<std::string>(r.ini_size) : std::nullopt);
    plat::IniOverride("QuorvelIconFont", r.ini_font ? std::optional<std::string>(r.ini_font) : std::nullopt);
    std::string font;
    EXPECT_EQ(AttachmentIconSettings(r.properties, &font), r.points) << r.properties;
    EXPECT_EQ(font, r.font) << r.properties;
  }
  EXPECT_EQ(AttachmentIconResource("", "report.final.pdf"), "custom/fileicon/pdf.gif");
  EXPECT_EQ(AttachmentIconResource("FileIcon=mine.gif", "report.final.pdf"), "mine.gif");
  EXPECT_EQ(AttachmentIconResource("", "README"), "");
}

}  // namespace
