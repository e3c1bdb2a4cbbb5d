// A real browser reads our pages: a note with styled paragraphs, a nested list, a table with a merged
// cell, an expanded section, a URL link and an attachment (attached by the nsf tool) is rendered as
// XHTML and HTML and opened by Debian's headless chromium: its DOM holds the paragraphs, list items,
// cells, the section's content, the links and the icon image; the page printed to PDF and read back by
// pdftotext holds every stored text in order; a screenshot is a PNG. Skipped with a message when
// chromium is not installed (outside CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "render/construct_records.h"
#include "render/page_fixture.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

void ListDefinition(CdRecords& r, std::uint16_t id, std::uint16_t kind, std::uint16_t margin) {
  r.PabDefinition(id).U16(14, margin).U16(18, margin).U16(62, kind);
}

// Stored texts in reading order; the CJK ones as UTF-8 for the comparison.
struct Note {
  CdRecords records;
  std::vector<std::string> texts;
};

Note BuildNote() {
  Note n;
  CdRecords& r = n.records;
  ListDefinition(r, 2, 0x0400, 1440);
  ListDefinition(r, 3, 0x0400, 1800);
  r.PabDefinition(1).PabReference(1);
  const auto text = [&](const std::string& t, std::uint8_t attributes = 0) {
    r.Text(t).U8(5, attributes);
    n.texts.push_back(t);
  };
  text("Plain opening paragraph.");
  r.Paragraph();
  text("Bold words", 0x01);
  text(" and italic words", 0x02);
  r.Paragraph();
  std::string cjk;
  plat::charset::AppendLmbcsChar(cjk, U'\u6F22');
  plat::charset::AppendLmbcsChar(cjk, U'\u5B57');
  r.Text("Wide " + cjk + " text");
  n.texts.push_back("Wide \u6F22\u5B57 text");
  r.Paragraph().PabReference(2);
  text("Outer item one");
  r.Paragraph().PabReference(3);
  text("Inner item");
  r.Paragraph().PabReference(2);
  text("Outer item two");
  r.Paragraph().PabReference(1);
  // A table whose one shown cell is merged over two rows and two columns (the others are covered).
  r.Record(163, 24);
  const auto cell = [&](int row, int column, int flags, int row_span, int column_span) {
    r.Record(164, 18);
    r.U8(2, row).U8(3, column).U16(4, column * 1440).U16(6, (column + 1) * 1440).U8(11, flags);
    r.U8(14, row_span).U8(15, column_span);
  };
  cell(0, 0, 0x04, 0, 0);
  cell(0, 1, 0x04, 0, 0);
  cell(1, 0, 0x04, 0, 0);
  cell(1, 1, 0, 2, 2);
  text("Merged cell");
  r.Record(165, 4);
  text("Between table and section");
  r.Paragraph();
  constructtest::V4(r, 13);
  constructtest::Bar(r, 0x2, "Section title");
  n.texts.push_back("Section title");
  text("Section content shown");
  r.Paragraph();
  constructtest::EndRecord(r, 174);
  constructtest::V4(r, 11, 0x1000, "https://example.org/page");
  text("Example link");
  constructtest::EndRecord(r, 174);
  r.Paragraph();
  text("Before the attachment ");
  constructtest::Hotspot(r, 0xFFA9, 4, 0, std::string("notes.txt") + '\0' + "notes.txt" + '\0');
  constructtest::EndRecord(r, 170);
  text(" closing words.");
  return n;
}

class BrowserTest : public PageTest {
 protected:
  std::string Chromium(const std::string& args) {
    const std::string out = ini_.File("chromium.out");
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars " +
                                args + " >'" + out + "' 2>'" + ini_.File("chromium.err") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << qvtest::Slurp(ini_.File("chromium.err"));
    return qvtest::Slurp(out);
  }
};

std::string Squeeze(const std::string& text) {
  std::string out;
  for (char ch : text)
    if (!std::isspace(static_cast<unsigned char>(ch))) out += ch;
  return out;
}

TEST_F(BrowserTest, ChromiumReadsThePages) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("chromium"), "chromium");
  QV_REQUIRE_TOOL(qvtest::HaveTool("pdftotext"), "pdftotext (poppler-utils)");
  Note note = BuildNote();
  const std::string unid = qvtest::StoreRichTextNote(db_, note.records);
  std::ofstream(ini_.File("notes.txt")) << "attached notes\n";
  ASSERT_EQ(qvtest::RunNsf(ini_, "attach page.nsf " + unid + " '" + ini_.File("notes.txt") + "'").rc, 0);
  plat::UNIVERSALNOTEID id{};
  ASSERT_TRUE(ParseUnidText(&id, unid, 0, 0, 0));
  ASSERT_EQ(plat::nsf::NoteOpenByUnid(db_, id, 0, &note_), plat::NOERROR);
  item_ = new NuvexRTItem(session_.get());
  ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  plat::STATUS load = 0;
  item_->state->loaded_body = LoadItemRecords(item_, 1, nullptr, 0, nullptr, &load);
  ASSERT_EQ(load, 0u);
  chunk_ = item_->DefineChunk("Everything");
  ASSERT_NE(chunk_, nullptr);
  for (const auto& [type, file] : {std::pair<std::string, std::string>{"XHTML 1.0", "page.xhtml"},
                                   std::pair<std::string, std::string>{"HTML", "page.html"}}) {
    const std::string path = SavePage(Render(type, "ExpandAll=Yes UsePTags=Yes"), file);
    const std::string dom = Chromium("--dump-dom 'file://" + path + "'");
    for (const char* element : {"<p", "<li", "<td", "<a ", "<img"})
      EXPECT_NE(dom.find(element), std::string::npos) << type << " lacks " << element << "\n" << dom;
    EXPECT_NE(dom.find("rowspan=\"2\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("Section content shown"), std::string::npos) << dom;
    EXPECT_NE(dom.find("$FILE/notes.txt"), std::string::npos) << dom;

    const std::string pdf = ini_.File("page.pdf");
    Chromium("--print-to-pdf='" + pdf + "' --no-pdf-header-footer 'file://" + path + "'");
    ASSERT_EQ(std::system(("pdftotext -raw -enc UTF-8 '" + pdf + "' '" + ini_.File("page.txt") + "'").c_str()), 0);
    const std::string printed = Squeeze(qvtest::Slurp(ini_.File("page.txt")));
    std::size_t at = 0;
    for (const std::string& t : note.texts) {
      const std::size_t found = printed.find(Squeeze(t), at);
      EXPECT_NE(found, std::string::npos) << type << ": \"" << t << "\" not in order in\n" << printed;
      if (found != std::string::npos) at = found;
    }

    const std::string shot = ini_.File("page.png");
    Chromium("--screenshot='" + shot + "' --window-size=1000,900 'file://" + path + "'");
    EXPECT_EQ(qvtest::Slurp(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A copy for the reader when asked for (outside the checkout).
    if (const char* keep = std::getenv("QUORVEL_KEEP_SCREENSHOT"); keep && *keep && type == "XHTML 1.0")
      std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
