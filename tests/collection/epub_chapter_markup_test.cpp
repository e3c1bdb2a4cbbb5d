// Chapter pages of an EPUB book with right-to-left text, bulleted and numbered lists and a table whose
// cells align vertically: the book passes epubcheck without an error or a warning, and the pages state
// direction, list numbering and cell alignment in the forms a book's pages may use (the dir attribute,
// list-style-type and vertical-align).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "collection/collection_fixture.h"
#include "collection/epub.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/object.h"
#include "support/cdrecords.h"
#include "support/epubcheck.h"
#include "support/required_tool.h"

namespace colltest {
namespace {

using qvtest::CdRecords;

int Shell(const std::string& command, std::string* out) {
  std::FILE* p = ::popen(command.c_str(), "r");
  if (!p) return -1;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out->append(buffer, n);
  const int status = ::pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A body of plain, right-to-left and plain paragraphs (the last with a right-to-left run), two bulleted and two numbered (right-to-left) items, and a table
// of one row whose cells stand at the top, the bottom and in the middle.
CdRecords ChapterBody() {
  CdRecords b;
  b.PabDefinition(1).PabDefinition(2, 0, true);
  b.PabDefinition(3).U16(14, 1440).U16(18, 1440).U16(62, 0x0400);  // bullets
  b.PabDefinition(4, 0, true).U16(14, 1440).U16(18, 1440).U16(62, 0x1000);  // numbers, right to left
  b.PabDefinition(5, 3).U16(16, 2880);  // centred
  const std::string hebrew = plat::charset::Utf8ToLmbcs("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D right to left");
  b.PabReference(1).Text("Before").Paragraph().PabReference(2).Text(hebrew).Paragraph();
  b.PabReference(1).Text("After, with ").Text(hebrew, 0xFFE4).Text(" inside").Paragraph();
  b.PabReference(3).Text("Bullet one").Paragraph().PabReference(3).Text("Bullet two").Paragraph();
  b.PabReference(4).Text("Number one").Paragraph().PabReference(4).Text("Number two").Paragraph();
  b.PabReference(1);
  b.Record(163, 14);
  const std::uint8_t flags[] = {0x00, 0x80, 0x20};
  for (std::uint8_t column = 0; column < 3; ++column) {
    b.Record(164, 18);
    b.U8(2, 0).U8(3, column).U16(6, 2880).U8(11, flags[column]);
    b.Text("cell " + std::to_string(column + 1)).Paragraph();
  }
  b.Record(165, 4);
  b.PabReference(1).Text("Closing").Paragraph();
  // A right-to-left paragraph holding sections whose titles are a tab, a gradient and a framed bar (bar
  // flags, then the style record of the first two).
  b.PabReference(2);
  const std::string title = "Section " + hebrew;
  for (const int extended : {1, 0, -1}) {
    b.Record(0xFFAD, 12);
    b.U16(4, 13);
    b.Record(0xFFAC, static_cast<std::uint32_t>(12 + title.size() + 1));
    b.U32(4, 0x2).U8(8, 1).U8(11, 10).Chars(12, title);
    if (extended >= 0) {
      b.Record(98, 14);
      b.U16(4, 128).U32(10, static_cast<std::uint32_t>(extended));
    }
    b.Text("Section content").Paragraph();
    b.Record(174, 2);
  }
  // A table whose first row leaves its columns without a width: the second row's cell spanning both takes
  // its width and its (centred) alignment from its paragraph.
  b.PabReference(1);
  b.Record(163, 24);
  const std::uint8_t places[][2] = {{0, 0}, {0, 1}, {1, 0}};
  for (const auto& place : places) {
    b.Record(164, 18);
    b.U8(2, place[0]).U8(3, place[1]);
    if (place[0] == 1) b.U16(6, 1440).U8(11, 0x04);
    b.Text("narrow").Paragraph();
  }
  b.Record(164, 18);
  b.U8(2, 1).U8(3, 1).U16(6, 2880).U8(14, 1).U8(15, 2);
  b.PabReference(5).Paragraph().Text("spanned cell");
  b.Record(165, 4);
  // A layout region with a right-to-left and a left-to-right text element.
  b.PabReference(1);
  b.Record(183, 28);
  b.U16(4, 2880).U16(6, 1440);
  const std::string texts[] = {"region rtl", "region ltr"};
  const std::uint32_t directions[] = {0x02000000, 0x01000000};
  for (int i = 0; i < 2; ++i) {
    b.Record(184, static_cast<std::uint32_t>(42 + texts[i].size()));
    b.U16(6, 1440).U16(8, 360).U32(22, directions[i]).Chars(42, texts[i]);
  }
  b.Record(185, 4);
  b.Text("After the region").Paragraph();
  return b;
}

class EpubChapterMarkupTest : public CollectionTest {};

// Also with "ForceDirection=" on, which has every run state its direction: in a book by dir="ltr"; and with
// "ForceParagraphs=" off, which lets a cell take the alignment of its paragraph.
TEST_F(EpubChapterMarkupTest, DirectionListsAndCellAlignmentPassEpubcheck) {
  const std::string unid =
      qvtest::StoreRichTextNote(db_[0], ChapterBody(), "Body", {{"Form", "Memo"}, {"Subject", "Directions"}});
  ASSERT_FALSE(unid.empty());
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], unid.c_str()));
  for (const char* extra : {"", " ForceDirection='Yes'", " ForceParagraphs='No'"}) {
    SCOPED_TRACE(*extra ? extra : "default");
    const bool forced = std::string(extra).find("ForceDirection") != std::string::npos;
    const bool cell_aligned = std::string(extra).find("ForceParagraphs") != std::string::npos;
    nsf::NOTEHANDLE receiver = 0;
    ASSERT_EQ(nsf::NoteCreate(db_[2], &receiver), plat::NOERROR);
    const std::string options = std::string("RenderWithForm='No'") + extra +
                                " AttachDBHandle='" + std::to_string(db_[2]) + "' AttachNoteHandle='" +
                                std::to_string(receiver) + "'";
    ASSERT_TRUE(c.ExportToEPub("book.epub", "XHTML", options.c_str(), 0, nullptr, nullptr, nullptr)) << c.last_error;
    nsf::AttachmentInfo info;
    ASSERT_EQ(nsf::AttachmentFind(receiver, "book.epub", &info), plat::NOERROR);
    std::vector<std::uint8_t> bytes;
    ASSERT_EQ(nsf::AttachmentRead(receiver, info.item, &bytes), plat::NOERROR);
    nsf::NoteClose(receiver);
    const std::string book = ini_.File(std::to_string(std::strlen(extra)) + ".epub");
    std::ofstream(book, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    std::string page;
    Shell("unzip -p '" + book + "' 'EPUB/xhtml/" + unid + ".xhtml'", &page);
    ASSERT_NE(page.find("Number two"), std::string::npos) << page;
    // Direction is an attribute of the element, never a style; the paragraphs after the right-to-left one
    // need no statement of their own.
    EXPECT_EQ(page.find("direction"), std::string::npos) << page;
    const std::size_t rtl = page.find("dir=\"rtl\"");
    ASSERT_NE(rtl, std::string::npos) << page;
    EXPECT_LT(rtl, page.find("right to left"));
    EXPECT_GT(rtl, page.find("Before"));
    EXPECT_NE(page.find("<span dir=\"rtl\"", page.find("After")), std::string::npos) << page;
    EXPECT_NE(page.find("<li dir=\"rtl\"", page.find("Bullet two")), std::string::npos) << page;
    EXPECT_EQ(page.find("<span dir=\"ltr\"") != std::string::npos, forced) << page;
    // The section's title tab in the right-to-left paragraph runs right to left.
    EXPECT_NE(page.find("<table class='RTSection8' dir='rtl'"), std::string::npos) << page;
    EXPECT_NE(page.find("linear-gradient(to left, #000000, #ffffff); background-color:#000000;"), std::string::npos)
        << page;
    // Layout text elements state their direction by dir too.
    EXPECT_NE(page.find("<div class=\"RTLayoutTxt\" dir=\"rtl\""), std::string::npos) << page;
    EXPECT_NE(page.find("<div class=\"RTLayoutTxt\" dir=\"ltr\""), std::string::npos) << page;
    // Unless paragraphs are forced, the spanning cell takes its paragraph's alignment.
    EXPECT_EQ(page.find("text-align:center;", page.find("colspan=")) != std::string::npos, cell_aligned) << page;
    // Lists and cells keep their look through styles.
    for (const char* attribute : {" type=", " valign=", " align=", " bgcolor=", " cellspacing=", " cellpadding="})
      EXPECT_EQ(page.find(attribute), std::string::npos) << attribute << page;
    for (const char* style : {"list-style-type: disc", "list-style-type: decimal", "vertical-align:bottom",
                              "vertical-align:middle"})
      EXPECT_NE(page.find(style), std::string::npos) << style << "\n" << page;

    QV_REQUIRE_TOOL(qvtest::HaveTool("epubcheck") && qvtest::HaveTool("java"), "epubcheck");
    std::string out;
    const int rc = Shell(qvtest::EpubcheckCommand(book) + " 2>&1", &out);
    EXPECT_EQ(rc, 0) << out.substr(0, 4000);
    EXPECT_EQ(out.find("WARNING"), std::string::npos) << out.substr(0, 4000);
  }
}

}  // namespace
}  // namespace colltest
