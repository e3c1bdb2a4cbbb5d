// Redrawn and renamed attachment icons: the stored hotspot records after each op, the new icon pictures
// read by giftext, and the begin record of a renamed hotspot.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "render/graphics_records.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/ops/attachicons.h"
#include "support/record_chain.h"
#include "support/required_tool.h"
#include "support/shell.h"

using namespace enginetest;

namespace {

// A 1 x 1 GIF: the icon the hotspots start with.
const Bytes kOldIcon = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF,
                        0x21, 0xF9, 4, 1, 0, 0, 0, 0, 0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 1, 0, 0x3B};

// A file hotspot with its icon picture and caption record.
std::vector<Bytes> Attachment(const std::string& stored, const std::string& display) {
  std::vector<Bytes> r = {grtest::AttachmentHotspotBegin(stored, display), grtest::Graphic(),
                          grtest::ImageHeader(1, 1, 1, static_cast<std::uint32_t>(kOldIcon.size()))};
  for (const Bytes& s : grtest::Segments(kOldIcon)) r.push_back(s);
  r.push_back(grtest::Rec(0xFF76, 12));  // caption
  r.push_back(HotspotEnd());
  return r;
}

struct Hotspot {
  std::string stored, display;
  int graphics = 0, headers = 0, captions = 0;
  Bytes picture;  // the segments' bytes
};

class AttachmentIcons : public EngineDb {
 protected:
  NuvexRTChunk* TwoAttachments() {
    std::vector<Bytes> records = {Paragraph(), Text("Files: ")};
    for (const auto& a : {Attachment("ATT1.pdf", "report.pdf"), Attachment("b.txt", "notes.txt")})
      records.insert(records.end(), a.begin(), a.end());
    records.push_back(Text(" end"));
    return Chunk(Body(records), "Everything");
  }
  std::vector<Hotspot> Hotspots() {
    std::vector<Hotspot> out;
    const Bytes stored = Stored();
    Hotspot* open = nullptr;
    for (const auto& r : qvtest::SplitRecords(stored)) {
      const std::uint16_t sig = r[1] == 0 || r[1] == 0xFF ? plat::LoadU16(r.data()) : r[0];
      if (sig == 0xFFA9) {
        out.emplace_back();
        open = &out.back();
        const std::string data(r.begin() + 12, r.begin() + 12 + plat::LoadU16(r.data() + 10));
        open->stored = data.substr(0, data.find('\0'));
        open->display = data.substr(data.find('\0') + 1);
        open->display.resize(open->display.find('\0'));
      } else if (sig == 170 || sig == 174) {
        open = nullptr;
      } else if (open && sig == 153) {
        ++open->graphics;
      } else if (open && sig == 125) {
        ++open->headers;
      } else if (open && sig == 0xFF76) {
        ++open->captions;
      } else if (open && sig == 124) {
        const std::uint16_t n = plat::LoadU16(r.data() + 6);
        open->picture.insert(open->picture.end(), r.begin() + 10, r.begin() + 10 + n);
      }
    }
    return out;
  }
  // giftext's view of a picture: "" when it is no GIF.
  static std::string GifText(const Bytes& picture) {
    // One file per test process: ctest runs this fixture's tests side by side.
    const std::string path = ::testing::TempDir() + "/icon-" + std::to_string(::getpid()) + ".gif";
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(picture.data()),
                                                static_cast<std::streamsize>(picture.size()));
    int status = -1;
    const std::string out = qvtest::Shell("giftext '" + path + "' 2>&1", &status);
    return status == 0 ? out : "";
  }
};

TEST_F(AttachmentIcons, RenamingKeepsTheStoredNamesAndRedrawsEveryIcon) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("giftext"), "giftext");
  NuvexRTChunk* chunk = TwoAttachments();
  ASSERT_EQ(chunk->RenameAttachment("Quarterly résumé.pdf", "SuffixText='draft'"), 0);
  const std::vector<Hotspot> spots = Hotspots();
  ASSERT_EQ(spots.size(), 2u);
  for (const Hotspot& h : spots) {
    SCOPED_TRACE(h.stored);
    EXPECT_EQ(plat::charset::LmbcsToUtf8(h.display), "Quarterly résumé.pdf");
    EXPECT_EQ(h.graphics, 1);
    EXPECT_EQ(h.headers, 1);
    EXPECT_EQ(h.captions, 1);  // renaming keeps the caption record
    EXPECT_NE(h.picture, kOldIcon);
    EXPECT_NE(GifText(h.picture), "") << "the new icon is no GIF";
  }
  EXPECT_EQ(spots[0].stored, "ATT1.pdf");
  EXPECT_EQ(spots[1].stored, "b.txt");
}

TEST_F(AttachmentIcons, RefreshingDrawsTheDisplayNameAndDropsTheCaption) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("giftext"), "giftext");
  for (const char* options : {"", "PrefixText='New' SuffixText='ignored'", "SuffixText='v2' SuffixColor='rgba(0,0,255,1)'"}) {
    SCOPED_TRACE(options);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTChunk* chunk = TwoAttachments();
    ASSERT_EQ(chunk->RefreshAttachmentIcon(1, options), 0);
    const std::vector<Hotspot> spots = Hotspots();
    ASSERT_EQ(spots.size(), 2u);
    for (const Hotspot& h : spots) {
      EXPECT_EQ(h.captions, 0);
      EXPECT_EQ(h.headers, 1);
      EXPECT_NE(GifText(h.picture), "");
    }
    EXPECT_EQ(spots[0].display, "report.pdf");
  }
}

TEST(AttachmentRename, BeginRecordsAsRows) {
  const Bytes begin = grtest::AttachmentHotspotBegin("ATT1.pdf", "old name.pdf");
  const std::basic_string_view<std::uint8_t> r(begin.data(), begin.size());
  const auto renamed = RenamedHotspotBegin(r, "new.pdf");
  ASSERT_FALSE(renamed.empty());
  const std::string data(renamed.begin() + 12, renamed.end());
  EXPECT_EQ(data, std::string("ATT1.pdf\0new.pdf\0", 17));
  EXPECT_EQ(plat::LoadU16(renamed.data() + 10), 17);
  EXPECT_EQ(plat::LoadU16(renamed.data() + 2), 29);
  // Not a file hotspot (a URL hotspot, kind 1), or a short record: nothing to rebuild.
  Bytes url = begin;
  plat::StoreU16(url.data() + 4, 1);
  EXPECT_TRUE(RenamedHotspotBegin({url.data(), url.size()}, "x").empty());
  EXPECT_TRUE(RenamedHotspotBegin(r.substr(0, 8), "x").empty());
  // A name that would overflow the record's length word.
  EXPECT_TRUE(RenamedHotspotBegin(r, std::string(70000, 'n')).empty());
}

}  // namespace
