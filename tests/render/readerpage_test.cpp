// What a page writes for the things a reader sees wrong in a browser, one row each, on bodies written
// record by record: a zero-ended URL or popup text ends at its zero; the paragraph break that holds a
// table writes no line into its first cell, and a paragraph inside a cell never closes the table; an
// empty paragraph keeps a line; a blank between two runs stays a blank; a list of hanging paragraphs
// sets its items' text at their margins with no indent of its own. The browser test measures the same
// pages; these rows show the markup without a browser.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "render/construct_records.h"
#include "render/page_fixture.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A table of one row as the table builder writes it: the paragraph (and, with `reference`, the
// reference) that holds it, then each cell with its paragraph, definition, reference and text.
void BuiltTable(CdRecords& r, bool reference, const std::vector<std::string>& texts) {
  r.Paragraph();
  if (reference) r.PabReference(1);
  r.Record(163, 14);
  r.U16(2, 1440).U16(4, 40).U16(6, 60).U16(12, 0x0002);
  std::uint16_t x = 1440;
  for (std::size_t i = 0; i < texts.size(); ++i, x += 1440) {
    r.Record(164, 18);
    r.U8(3, static_cast<std::uint8_t>(i)).U16(4, x).U16(6, x + 1440).U8(10, 0x55).U8(11, 0x02).U16(12, 0x1111);
    r.U8(14, 1).U8(15, 1);
    r.Paragraph();
    r.PabDefinition(static_cast<std::uint16_t>(10 + i)).U16(14, x + 40).U16(18, x + 40).U16(16, x + 1400);
    r.PabReference(static_cast<std::uint16_t>(10 + i));
    r.Text(texts[i]);
  }
  r.Record(165, 6);
  r.Paragraph();
  r.PabReference(1);
  r.Text("");
}

struct Row {
  const char* name;
  std::function<void(CdRecords&)> build;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

class ReaderPageTest : public PageTest {};

TEST_F(ReaderPageTest, WhatTheReaderSees) {
  const std::string url = "https://example.org/a/page.html";
  const Row rows[] = {
      {"URL of a V4 hotspot, zero-ended",
       [&](CdRecords& r) {
         r.Text("See ");
         constructtest::V4(r, 11, 0x1008, url + std::string(3, '\0'));
         r.Text("the page");
         constructtest::EndRecord(r, 174);
       },
       {"href=\"" + url + "\""},
       {"%20", "page.html \""}},
      {"popup text, zero-ended",
       [](CdRecords& r) {
         constructtest::Hotspot(r, 0xFFA9, 1, 0x04, std::string("Shown on a click") + '\0');
         r.Text("anchor");
         constructtest::EndRecord(r, 174);
       },
       {"title=\"Shown on a click\""},
       {"click \"", "bgcolor"}},
      {"paragraph break holding a table",
       [](CdRecords& r) {
         r.PabDefinition(1).PabReference(1).Text("Before");
         BuiltTable(r, false, {"first", "second"});
       },
       {"<td width='95' style=\"vertical-align:top;border:1px solid black;\"><div"},
       {"black;\"><br />"}},
      {"paragraphs in the cells of a table inside a paragraph",
       [](CdRecords& r) {
         r.PabDefinition(1).PabReference(1).Text("Before");
         BuiltTable(r, true, {"first", "second", "third"});
         r.Text("After");
       },
       {"third</span></div></td></tr></table></div>"},
       {}},
      {"empty paragraph without a run",
       [](CdRecords& r) {
         r.PabDefinition(1).PabReference(1).Text("Above").Paragraph();
         r.PabReference(1).Paragraph();
         r.PabReference(1).Text("Below");
       },
       {"<div align='left'><span style=\"font-size:10pt;", "\"><br /></span></div>"},
       {"<div align='left'></div>"}},
      {"blank between two runs, blank at the paragraph's end",
       [](CdRecords& r) {
         r.Text("Alpha bravo ").Text("charlie").U8(5, 0x01).Text(" delta ").Paragraph();
       },
       {"bravo </span>", "> delta&nbsp;</span>"},
       {"bravo&nbsp;"}},
      {"lists of hanging paragraphs",
       [](CdRecords& r) {
         r.PabDefinition(2).U16(14, 2160).U16(18, 1800).U16(62, 0x0400);
         r.PabDefinition(3).U16(14, 2880).U16(18, 2520).U16(62, 0x1000);
         r.PabReference(2).Text("Outer").Paragraph();
         r.PabReference(3).Text("Inner");
       },
       {"margin-left: 0.50in; padding-left: 0in; text-indent: 0in; \"><li", "<ol type=\"1\""},
       {"margin-left: 1.00in; padding-left: 0in"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    CdRecords records;
    row.build(records);
    const std::string page = Render(records, "XHTML 1.0");
    Check(page, row.name);
    for (const std::string& text : row.present) EXPECT_NE(page.find(text), std::string::npos) << text << "\n" << page;
    for (const std::string& text : row.absent) EXPECT_EQ(page.find(text), std::string::npos) << text << "\n" << page;
    if (std::string(row.name).starts_with("paragraphs in the cells")) {
      EXPECT_EQ(Count(page, "<td"), 3u) << page;
    }
  }
}

}  // namespace
