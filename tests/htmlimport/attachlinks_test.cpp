// Attachment links of the HTML import, through a real database that holds attachments: the file
// hotspot's names, the captioned icon (a GIF that Pillow reads at the size the records give), the
// removal of an attachment's own captioned icon, and links to files the note does not hold.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "import_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "support/pillow.h"
#include "support/temp_env.h"

namespace qvimport {
namespace {

class AttachLinksDb : public ImportDb {
 protected:
  void Attach(const std::string& name, const std::string& bytes = "%PDF-1.4 data") {
    const std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    ASSERT_EQ(plat::nsf::AttachBuffer(note_, data, name, 0), plat::NOERROR);
  }
  bool Holds(const std::string& name) {
    plat::nsf::AttachmentInfo info;
    return plat::nsf::AttachmentFind(note_, name, &info) == plat::NOERROR && info.name == name;
  }
  std::string Unid() {
    plat::UNIVERSALNOTEID unid;
    EXPECT_EQ(plat::nsf::NoteUnidGet(note_, &unid), plat::NOERROR);
    return plat::UnidToText(unid);
  }
  std::string OpenAttachment(const std::string& file) {
    return "xsp/.ibmmodres/domino/OpenAttachment/rt.nsf/" + Unid() + "/Body/" + file;
  }
  // The names of the file hotspot (stored, shown), or empty when there is none.
  static std::vector<std::string> HotspotNames(const std::vector<Record>& records) {
    for (const Record& r : records) {
      if (r.signature != 0xFFA9 || r.raw.size() < 12 || (r.raw[4] | (r.raw[5] << 8)) != 4) continue;
      const std::string data(r.raw.begin() + 12, r.raw.end());
      const std::size_t zero = data.find('\0');
      return {data.substr(0, zero), data.substr(zero + 1, data.find('\0', zero + 1) - zero - 1)};
    }
    return {};
  }
  // The picture's GIF as the image records carry it, and the size its header records.
  static std::string Gif(const std::vector<Record>& records, int* width, int* height) {
    std::string gif;
    for (const Record& r : records) {
      if (r.signature == 125 && r.raw.size() >= 12) {
        *width = r.raw[8] | (r.raw[9] << 8);
        *height = r.raw[10] | (r.raw[11] << 8);
      }
      if (r.signature == 124 && r.raw.size() >= 10) {
        const std::size_t n = r.raw[6] | (r.raw[7] << 8);
        gif.append(r.raw.begin() + 10, r.raw.begin() + 10 + static_cast<long>(std::min(n, r.raw.size() - 10)));
      }
    }
    return gif;
  }
};

TEST_F(AttachLinksDb, DownloadLinkWithImageGivesHotspotAndCaptionedIcon) {
  Attach("report.pdf");
  ASSERT_EQ(Append(3, "<p><a href=\"" + OpenAttachment("report.pdf") +
                          "\"><img src=\"x.gif\" alt=\"Q3 report.pdf\"></a>after</p>"),
            0);
  const auto records = Stored();
  EXPECT_EQ(HotspotNames(records), (std::vector<std::string>{"report.pdf", "Q3 report.pdf"}));
  EXPECT_EQ(Count(records, 174), 1u);
  int width = 0, height = 0;
  const std::string gif = Gif(records, &width, &height);
  ASSERT_GT(gif.size(), 6u);
  EXPECT_EQ(gif.substr(0, 3), "GIF");
  if (!qvtest::HavePillow()) GTEST_SKIP() << "python3-pil is not installed";
  qvtest::TempDir dir;
  std::ofstream(dir.File("icon.gif"), std::ios::binary) << gif;
  bool ok = false;
  const std::string out = qvtest::RunPython(dir.File("size.py"),
                                            "import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                            "im.load()\nprint(im.format, im.size[0], im.size[1])\n",
                                            "'" + dir.File("icon.gif") + "'", &ok);
  ASSERT_TRUE(ok) << out;
  EXPECT_EQ(out, "GIF " + std::to_string(width) + " " + std::to_string(height) + "\n");
}

TEST_F(AttachLinksDb, DownloadLinkWithoutImageKeepsItsTextInTheHotspot) {
  Attach("report.pdf");
  ASSERT_EQ(Append(3, "<p><a href=\"" + OpenAttachment("report.pdf") + "\">Get it</a></p>"), 0);
  const auto records = Stored();
  EXPECT_EQ(HotspotNames(records), (std::vector<std::string>{"report.pdf", "report.pdf"}));
  EXPECT_EQ(Count(records, 125), 0u);
  EXPECT_EQ(Texts(), "Get it");
}

TEST_F(AttachLinksDb, OnlyTheCaptionedIconOfExactlyThatNameIsRemoved) {
  Attach("report.pdf");
  Attach("report.pdf.icon.gif", "GIF89a");
  Attach("report.icon.gif.pdf");
  ASSERT_EQ(Append(3, "<p><a href=\"" + OpenAttachment("report.pdf") +
                          "\"><img src=\"files/REPORT.pdf.icon.gif\" alt=\"report.pdf\"></a></p>"
                          "<p><a href=\"" + OpenAttachment("report.icon.gif.pdf") +
                          "\"><img src=\"files/report.icon.gif.pdf\"></a></p>"),
            0);
  EXPECT_FALSE(Holds("report.pdf.icon.gif"));
  EXPECT_TRUE(Holds("report.pdf"));
  EXPECT_TRUE(Holds("report.icon.gif.pdf"));
}

TEST_F(AttachLinksDb, LinksToFilesTheNoteDoesNotHold) {
  // A download link loses its content; a "$File/" link stays plain content.
  ASSERT_EQ(Append(3, "<p><a href=\"" + OpenAttachment("gone.pdf") + "\">Gone</a>x</p>"), 0);
  auto records = Stored();
  EXPECT_TRUE(HotspotNames(records).empty());
  EXPECT_EQ(Texts(), "x");
  NewNote();
  ASSERT_EQ(Append(3, "<p><a href=\"/rt.nsf/0/" + Unid() + "/$File/gone.xls\">Budget</a></p>"), 0);
  records = Stored();
  EXPECT_TRUE(HotspotNames(records).empty());
  EXPECT_EQ(Texts(), "Budget");
}

TEST_F(AttachLinksDb, FileLinkShowsItsTextAsNameAndAlwaysAnIcon) {
  Attach("budget.xls");
  ASSERT_EQ(Append(3, "<p><a href=\"/rt.nsf/0/" + Unid() + "/$File/budget.xls\">Budget</a></p>"), 0);
  const auto records = Stored();
  EXPECT_EQ(HotspotNames(records), (std::vector<std::string>{"budget.xls", "Budget"}));
  EXPECT_EQ(Count(records, 125), 1u);
  EXPECT_EQ(Texts(), "");  // the icon takes the place of the text
}

// A long shown name is cut to the hotspot's 255 bytes at a whole character: every character kept reads
// back whole. Rows: ASCII, Latin, Greek, CJK and a letter outside the code-page groups.
TEST_F(AttachLinksDb, LongShownNamesAreCutAtWholeCharacters) {
  Attach("report.pdf");
  for (const std::string unit : {"e", "\u00e9", "\u03b1", "\u4e2d", "\u01c5"}) {
    SCOPED_TRACE(unit);
    NewNote();
    Attach("report.pdf");
    std::string text = "x";
    while (text.size() < 400) text += unit;
    ASSERT_EQ(Append(3, "<p><a href=\"/rt.nsf/0/" + Unid() + "/$File/report.pdf\">" + text + "</a></p>"), 0);
    const std::vector<std::string> names = HotspotNames(Stored());
    ASSERT_EQ(names.size(), 2u);
    EXPECT_LE(names[1].size(), 255u);
    const std::string shown = plat::charset::LmbcsToUtf8(names[1]);
    EXPECT_GT(shown.size(), 1u);
    EXPECT_EQ(text.substr(0, shown.size()), shown);
    EXPECT_EQ((shown.size() - 1) % unit.size(), 0u);
  }
}

}  // namespace
}  // namespace qvimport
