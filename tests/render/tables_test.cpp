// Tables over real notes (records stored, loaded by the body loader, rendered through the chunk
// "Everything"): start tags, column groups, rows and cells, merged regions, nested tables beyond the
// kept levels, data tables, cell colours and borders, tabbed, caption and click tables; XHTML pages
// checked by xmllint (well-formed, and against the DTD where the markup allows it), texts read back in
// order by python's html.parser, and hostile table texts that must not become markup.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "render/page_fixture.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/note.h"
#include "platform/core/ini.h"
#include "collection/colli.h"
#include "render/graphics_records.h"
#include "render/tablecolor.h"
#include "session/zipstor.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {
#pragma GCC diagnostic ignored "-Wunused-function"

using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";

struct CellSpec {
  int row, column, left, right;
  int flags = 0;
  int borders = 0;  // two bits a side: left, right, top, bottom
  int row_span = 0, column_span = 0, colour = 0;
  std::uint16_t wide_borders = 0;
};

// Table records: begin (163/207), cell (164/208), end (165/209), pre-table (0xFFFB), attributes (0xFF7A /
// 0xFF7B), tab label (0xFFE3), data flags (87).
void Begin(CdRecords& r, bool nested, std::uint16_t flags = 0, std::uint16_t hspace = 0, std::uint16_t vspace = 0) {
  r.Record(nested ? 207 : 163, 24);
  r.U16(8, hspace).U16(10, vspace).U16(12, flags);
}
void Cell(CdRecords& r, bool nested, const CellSpec& c) {
  r.Record(nested ? 208 : 164, 18);
  r.U8(2, c.row).U8(3, c.column).U16(4, c.left).U16(6, c.right).U8(10, c.borders).U8(11, c.flags);
  r.U16(12, c.wide_borders).U8(14, c.row_span).U8(15, c.column_span).U16(16, c.colour);
}
void End(CdRecords& r, bool nested) { r.Record(nested ? 209 : 165, 4); }
void PreTable(CdRecords& r, std::uint32_t flags, int columns, int kind, std::uint16_t min_height = 0,
              std::uint32_t colour1 = 0, std::uint32_t colour2 = 0) {
  r.Record(0xFFFB, 40);
  r.U32(4, flags).U8(9, columns).U8(18, kind).U16(20, min_height).U32(24, colour1).U32(28, colour2);
}
void Attributes(CdRecords& r, bool cell, const std::string& id, const std::string& cls, const std::string& style,
                const std::string& title, const std::string& other, const std::string& name = "") {
  const std::string all = id + cls + style + title + other + name;
  r.Record(cell ? 0xFF7B : 0xFF7A, static_cast<std::uint32_t>(26 + all.size()));
  r.U16(4, id.size()).U16(6, cls.size()).U16(8, style.size()).U16(10, title.size()).U16(12, other.size());
  r.U16(14, name.size()).Chars(26, all);
}
void Label(CdRecords& r, const std::string& text, std::uint16_t flags = 2) {
  r.Record(0xFFE3, 140);
  r.Chars(4, text.substr(0, 130)).U16(138, flags);
}
void HeaderFlags(CdRecords& r, std::uint32_t flags) {
  r.Record(87, 14);
  r.U16(2, 1).U16(4, 131).U32(10, flags);
}

// A plain table of rows x columns cells of 1,440 twips whose texts are "r<row>c<column>".
void PlainTable(CdRecords& r, int rows, int columns, bool nested = false, std::uint16_t flags = 0) {
  Begin(r, nested, flags);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      Cell(r, nested, {i, j, j * 1440, (j + 1) * 1440});
      r.Text("r" + std::to_string(i) + "c" + std::to_string(j));
    }
  End(r, nested);
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class TablePageTest : public PageTest {
 protected:
  // 0 when xmllint accepts the page (with `valid`, against its DTD through the catalog).
  void Lint(const std::string& page, bool valid, const std::string& what) {
    const std::string path = SavePage(page, "lint.xhtml");
    const std::string command = std::string("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --nonet ") +
                                (valid ? "--valid " : "") + "'" + path + "' 2>'" + ini_.File("lint.txt") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << what << "\n" << qvtest::Slurp(ini_.File("lint.txt")) << page;
  }
  // onsgmls against the HTML 4.01 DTD and tidy find no error in an HTML page.
  void CheckHtml(const std::string& page, const std::string& what) {
    const std::string path = SavePage(page, "page.html");
    const std::string catalog = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc";
    EXPECT_EQ(std::system(("SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 SGML_CATALOG_FILES='" + catalog + "' onsgmls -s '" +
                           path + "' 2>'" + ini_.File("sgml.txt") + "'")
                              .c_str()),
              0)
        << what << "\n" << qvtest::Slurp(ini_.File("sgml.txt")) << page;
    for (const std::string& file : {path, SavePage(page, "page.xhtml")}) {
      const int rc = std::system(("tidy -errors -q '" + file + "' 2>'" + ini_.File("tidy.txt") + "'").c_str());
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) < 2) << what << "\n" << qvtest::Slurp(ini_.File("tidy.txt"));
    }
  }
};

// The plain 2x2 table, a fitting table whose column group gives the share of each column, and a 2x2
// region merged into one cell: one td with both spans at the region's place, an empty row for the
// covered one.
TEST_F(TablePageTest, PlainFittingAndMergedTables) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords plain;
  PlainTable(plain, 2, 2);
  std::string page = Render(plain, "XHTML 1.0", kPlain);
  // A table without a paragraph before it starts on a line of its own.
  EXPECT_EQ(Body(page),
            "<br /><table cellspacing='0' cellpadding='0' style='width:192px;border-spacing:0;border:none;"
            "table-layout:fixed; overflow-wrap:break-word;'><colgroup><col style=\"width:96px;\" />"
            "<col style=\"width:96px;\" /></colgroup>"
            "<tr><td width='96' style=\"vertical-align:top;border:none;\">r0c0</td>"
            "<td width='96' style=\"vertical-align:top;border:none;\">r0c1</td></tr>"
            "<tr><td width='96' style=\"vertical-align:top;border:none;\">r1c0</td>"
            "<td width='96' style=\"vertical-align:top;border:none;\">r1c1</td></tr></table>");
  Lint(page, true, "plain");
  EXPECT_EQ(ReadBack(page), "r0c0r0c1r1c0r1c1");
  QV_REQUIRE_TOOL(qvtest::HaveTool("onsgmls"), "onsgmls (opensp)");
  QV_REQUIRE_TOOL(qvtest::HaveTool("tidy"), "tidy");
  CheckHtml(Render("HTML", kPlain), "plain");

  CdRecords fit;
  PreTable(fit, 0x01, 3, 0);
  Begin(fit, false, 0x0001);
  const int edges[4] = {0, 1440, 4320, 5760};
  for (int j = 0; j < 3; ++j) {
    Cell(fit, false, {0, j, edges[j], edges[j + 1]});
    fit.Text(std::string(1, static_cast<char>('a' + j)));
  }
  End(fit, false);
  page = Render(fit, "XHTML 1.0", kPlain);
  EXPECT_NE(Body(page).find("style='width:100%;"), std::string::npos) << page;
  EXPECT_NE(Body(page).find("<colgroup><col style=\"width:25%;\" /><col style=\"width:50%;\" />"
                            "<col style=\"width:25%;\" /></colgroup>"),
            std::string::npos)
      << page;
  EXPECT_NE(Body(page).find("<td width='50%' style=\"vertical-align:top;border:none;\">b</td>"), std::string::npos);
  Lint(page, true, "fit");
  EXPECT_EQ(ReadBack(page), "abc");

  CdRecords merged;
  Begin(merged, false);
  Cell(merged, false, {0, 0, 0, 1440, 0x04});
  Cell(merged, false, {0, 1, 1440, 2880, 0x04});
  Cell(merged, false, {1, 0, 0, 1440, 0x04});
  Cell(merged, false, {1, 1, 1440, 2880, 0, 0, 2, 2});
  merged.Text("merged");
  End(merged, false);
  merged.Text("after");
  page = Render(merged, "XHTML 1.0", kPlain);
  EXPECT_NE(Body(page).find("<tr><td width='192' colspan='2' rowspan='2' style=\"vertical-align:top;border:none;\">"
                            "merged</td></tr><tr></tr></table>after"),
            std::string::npos)
      << page;
  EXPECT_EQ(Count(page, "<td"), 1u);
  Lint(page, false, "merged");  // "<tr></tr>" has no cell, which the DTD refuses
  EXPECT_EQ(ReadBack(page), "mergedafter");
}

// A table inside a cell, and eleven tables nested in each other: every level is closed, the texts come
// in reading order, and the tables beyond the kept levels leave the enclosing ones intact.
TEST_F(TablePageTest, NestedTablesAndElevenLevels) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords r;
  Begin(r, false);
  Cell(r, false, {0, 0, 0, 1440});
  r.Text("outer");
  PlainTable(r, 1, 2, true);
  r.Text("tail");
  Cell(r, false, {0, 1, 1440, 2880});
  r.Text("second");
  End(r, false);
  std::string page = Render(r, "XHTML 1.0", kPlain);
  EXPECT_NE(Body(page).find(">outer<br /><table "), std::string::npos) << page;
  EXPECT_NE(Body(page).find("r0c1</td></tr></table>tail</td><td width='96'"), std::string::npos) << page;
  EXPECT_EQ(ReadBack(page), "outerr0c0r0c1tailsecond");
  Lint(page, true, "nested");
  QV_REQUIRE_TOOL(qvtest::HaveTool("onsgmls"), "onsgmls (opensp)");
  QV_REQUIRE_TOOL(qvtest::HaveTool("tidy"), "tidy");
  CheckHtml(Render("HTML", kPlain), "nested");

  CdRecords deep;
  std::string expected;
  for (int level = 0; level < 11; ++level) {
    Begin(deep, level > 0);
    Cell(deep, level > 0, {0, 0, 0, 7200 - level * 100});
    deep.Text("in" + std::to_string(level));
    expected += "in" + std::to_string(level);
  }
  for (int level = 10; level >= 0; --level) {
    deep.Text("out" + std::to_string(level));
    expected += "out" + std::to_string(level);
    Cell(deep, level > 0, {0, 1, 7200 - level * 100, 7300 - level * 100});
    deep.Text("next" + std::to_string(level));
    expected += "next" + std::to_string(level);
    End(deep, level > 0);
  }
  deep.Text("end");
  expected += "end";
  page = Render(deep, "XHTML 1.0", kPlain);
  EXPECT_EQ(Count(page, "<table"), 11u);
  EXPECT_EQ(Count(page, "</table>"), 11u);
  EXPECT_EQ(Count(page, "<td"), 22u);
  EXPECT_EQ(Count(page, "</td>"), 22u);
  EXPECT_EQ(ReadBack(page), expected);
  EXPECT_NE(page.find("</table>end"), std::string::npos) << page;
  Lint(page, true, "eleven levels");
}

struct DataCase {
  const char* value;
  std::vector<const char*> present, absent;
};

// "ZaltoDataTable=": header cells with ids and headers (1), row scopes (3), nothing for values above 4.
TEST_F(TablePageTest, DataTables) {
  const DataCase cases[] = {
      {"1",
       {"<th width='96' id='c1'", "<th width='96' id='c2'", "<td width='96' headers='c1'", "<td width='96' headers='c2'"},
       {"ZaltoDataTable", "scope"}},
      {"3", {"<th width='96' scope='row'"}, {"<th id=", "headers=", "ZaltoDataTable"}},
      {"7", {"<td width='96' style"}, {"<th", "headers=", "scope=", "ZaltoDataTable"}},
  };
  for (const DataCase& c : cases) {
    CdRecords r;
    Attributes(r, false, "", "", "", "", std::string("ZaltoDataTable=") + c.value);
    PlainTable(r, 2, 2);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    for (const char* text : c.present) EXPECT_NE(page.find(text), std::string::npos) << c.value << " " << text << page;
    for (const char* text : c.absent) EXPECT_EQ(page.find(text), std::string::npos) << c.value << " " << text << page;
    Lint(page, true, c.value);
    EXPECT_EQ(ReadBack(page), "r0c0r0c1r1c0r1c1") << c.value;
  }
}

// The start tags of a page's cells, in order ("th" or "td" each).
std::string CellTags(const std::string& page) {
  std::string tags;
  for (std::size_t at = page.find("<t"); at != std::string::npos; at = page.find("<t", at + 1)) {
    const std::string name = page.substr(at + 1, 2);
    if ((name == "th" || name == "td") && at + 3 < page.size() && (page[at + 3] == ' ' || page[at + 3] == '>'))
      tags += (tags.empty() ? "" : " ") + name;
  }
  return tags;
}

// "AutoTHFont=": a cell whose last text run has the named font is a header cell; the font of a text
// property record in front of the run (directly or through a BEGIN) stands for the run's; "ZaltoTH=" of
// the cell's other text counts only without a font, and a font text that names nothing is no font.
TEST_F(TablePageTest, HeaderCellsByTheFontOfTheirText) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  constexpr std::uint8_t kBold = 0x01;
  CdRecords r;
  Begin(r, false);
  Cell(r, false, {0, 0, 0, 1440});
  r.Text("plain").Text("bold").U8(5, kBold);
  Cell(r, false, {0, 1, 1440, 2880});
  r.Text("bold").U8(5, kBold).Text("plain");
  Cell(r, false, {0, 2, 2880, 4320});
  r.Record(0xFFC3, 8);
  r.U8(4, 1).U8(5, kBold).U8(7, 10);
  r.Begin(0xFF85).Text("property").End(0xFF85);
  Cell(r, false, {0, 3, 4320, 5760});
  r.Text("asked");
  Attributes(r, true, "", "", "", "", "ZaltoTH=Yes");
  End(r, false);
  const struct {
    const char* options;
    const char* tags;
  } cases[] = {
      {"", "td td td th"},
      {" AutoTHFont=+Bold", "th td th td"},
      {" AutoTHFont=nonsense", "td td td th"},
  };
  for (const auto& k : cases) {
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + k.options);
    EXPECT_EQ(CellTags(Body(page)), k.tags) << k.options << "\n" << page;
    EXPECT_EQ(page.find("ZaltoTH"), std::string::npos) << page;
    EXPECT_EQ(ReadBack(page), "plainboldboldplainpropertyasked") << k.options;
    Lint(page, true, k.options);
  }
}

// A cell whose width the column grid does not give (it spans columns the first row leaves without a
// width) takes it from its paragraph definition: the span of the margins; from the right edge of its cell
// when the left margin is not below the right one; 96 pixels when the definition lies outside the table.
// The definition's alignment then becomes the cell's (unless paragraphs are forced); a cell with a width
// of its own takes no alignment from its paragraphs.
TEST_F(TablePageTest, CellWidthFromItsParagraphDefinition) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  struct Case {
    const char* what;
    int left_margin, right_margin, align;
    bool before_table;
    const char* tag;  // the start of the spanning cell's tag; "" for one with neither width nor align
  };
  const Case cases[] = {
      {"margins", 0, 2880, 3, false, "<td width='192' align='center'"},
      {"right edge of the cell", 720, 0, 1, false, "<td width='144' align='right'"},
      {"defined before the table", 720, 0, 2, true, "<td width='96' align='justify'"},
      {"no definition", -1, 0, 0, false, ""},
  };
  for (const Case& k : cases) {
    CdRecords r;
    const auto definition = [&] {
      r.PabDefinition(7, static_cast<std::uint16_t>(k.align));
      r.U16(14, static_cast<std::uint16_t>(k.left_margin)).U16(16, static_cast<std::uint16_t>(k.right_margin));
    };
    if (k.before_table) {
      definition();
      r.PabReference(7).Paragraph().Text("first");
    }
    Begin(r, false);
    // The first row gives no column widths.
    Cell(r, false, {0, 0, 0, 0});
    r.PabDefinition(3, 3).PabReference(3).Paragraph().Text("a");
    Cell(r, false, {0, 1, 0, 0});
    r.Text("b");
    Cell(r, false, {1, 0, 0, 1440, 0x04});
    Cell(r, false, {1, 1, 0, 2880, 0, 0, 1, 2});
    if (k.left_margin >= 0 && !k.before_table) definition();
    if (k.left_margin >= 0) r.PabReference(7);
    r.Paragraph().Text("wide");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + " ForceParagraphs=No");
    const std::string body = Body(page);
    const std::size_t span = body.find(" colspan='2'");
    ASSERT_NE(span, std::string::npos) << k.what << "\n" << body;
    const std::size_t open = body.rfind("<td", span);
    const std::string tag = body.substr(open, body.find('>', open) - open);
    if (*k.tag) {
      EXPECT_EQ(tag.rfind(k.tag, 0), 0u) << k.what << "\n" << tag;
    } else {
      EXPECT_EQ(tag.find("width="), std::string::npos) << tag;
      EXPECT_EQ(tag.find(" align="), std::string::npos) << tag;
    }
    EXPECT_EQ(body.find("<td width='0' align"), std::string::npos) << k.what << "\n" << body;
    EXPECT_EQ(Count(body, "<td"), 3u) << k.what;
    EXPECT_EQ(ReadBack(page), std::string(k.before_table ? "first" : "") + "abwide") << k.what;
    Lint(page, true, k.what);
  }
}

// What cells and tables take from their records and options: a cell's own width=, header rows from the
// data flags, the border of the first cell without CSSBorders=, a style holding an apostrophe, the
// column group switched off in NOTES.INI, and the border two neighbours agree on.
TEST_F(TablePageTest, CellAndTableAttributes) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440});
    Attributes(r, true, "", "", "", "", "width='50'");
    r.Text("own");
    Cell(r, false, {0, 1, 1440, 2880});
    r.Text("gen");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    EXPECT_NE(page.find("<td width='50' style=\"vertical-align:top;border:none;\">own"), std::string::npos) << page;
    EXPECT_NE(page.find("<td width='96' style=\"vertical-align:top;border:none;\">gen"), std::string::npos) << page;
    Lint(page, true, "width=");
    EXPECT_EQ(ReadBack(page), "owngen");
  }
  {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440});
    HeaderFlags(r, 0x1);
    r.Text("head");
    Cell(r, false, {1, 0, 0, 1440});
    r.Text("body");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    EXPECT_NE(page.find("<thead><tr><th scope=\"col\" width='96'"), std::string::npos) << page;
    EXPECT_NE(page.find("head</th></tr></thead><tbody><tr><td"), std::string::npos) << page;
    EXPECT_NE(page.find("body</td></tr></tbody></table>"), std::string::npos) << page;
    Lint(page, true, "thead");
    EXPECT_EQ(ReadBack(page), "headbody");
  }
  {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440, 0, 0x20});  // top border 2
    r.Text("x");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + " CSSBorders=No");
    EXPECT_NE(page.find("<table border='2'"), std::string::npos) << page;
    Lint(page, true, "border 2");
    EXPECT_EQ(ReadBack(page), "x");
  }
  {
    CdRecords r;
    Attributes(r, false, "", "", "font-family:'Times New Roman'", "", "");
    PlainTable(r, 1, 1);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    EXPECT_NE(page.find(" style=\"font-family:'Times New Roman';"), std::string::npos) << page;
    Lint(page, true, "apostrophe");
    EXPECT_EQ(ReadBack(page), "r0c0");
  }
  {
    plat::IniSetString("QuorvelDisableColgroup", "1");
    CdRecords r;
    PlainTable(r, 1, 2);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    plat::IniSetString("QuorvelDisableColgroup", "0");
    EXPECT_EQ(page.find("colgroup"), std::string::npos) << page;
    Lint(page, true, "no column group");
    EXPECT_EQ(ReadBack(page), "r0c0r0c1");
  }
  {
    // The left cell's right edge is 2 wide, the right cell's left edge 1: the right cell takes 2.
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440, 0, 0x0 | (2 << 2)});
    r.Text("l");
    Cell(r, false, {0, 1, 1440, 2880, 0, 1});
    r.Text("r");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    EXPECT_NE(page.find("border-top:none; border-left:2px solid black; border-right:none; border-bottom:none;\">r"),
              std::string::npos)
        << page;
    Lint(page, true, "adjacent");
    EXPECT_EQ(ReadBack(page), "lr");
  }
}

// Cell colours: the table colour style 0x0800 (odd rows colour 1, even rows colour 2), a palette index,
// and gradients whose plain colour is the end that contrasts more with the text.
// Cell borders under "CSSBorders=": a combination the frame made a border class for is written as that
// class, whose rule stands in the head's style element (or, with inline styles, as its declarations);
// the page stays valid.
TEST_F(TablePageTest, CellBordersUseTheFramesClasses) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords r;
  Begin(r, false);
  Cell(r, false, {0, 0, 0, 1440, 0, 0x55});
  r.Text("ones");
  Cell(r, false, {0, 1, 1440, 2880, 0, 0xA0});
  r.Text("twos");
  End(r, false);
  std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + " CSSBorders=Yes MoveStylesInline=No");
  EXPECT_NE(page.find("td.brdr1111 {border:1px solid black}"), std::string::npos) << page;
  EXPECT_LT(page.find("td.brdr1111"), page.find("</head>")) << page;
  EXPECT_NE(page.find("class='brdr1111'"), std::string::npos) << page;
  EXPECT_EQ(ReadBack(page), "onestwos");
  Lint(page, true, "border classes");
  page = Render(r, "XHTML 1.0", std::string(kPlain) + " CSSBorders=Yes MoveStylesInline=Yes");
  EXPECT_EQ(page.find("brdr"), std::string::npos) << page;
  EXPECT_NE(page.find("border:1px solid black;"), std::string::npos) << page;
  Lint(page, true, "inline border classes");
  // A shared edge 2 wide on the left cell's right and 1 on the right cell's left: the right cell is
  // drawn 2 wide there, and the head holds a class for the widths it is drawn with.
  CdRecords shared;
  Begin(shared, false);
  Cell(shared, false, {0, 0, 0, 1440, 0, 0x59});
  shared.Text("left");
  Cell(shared, false, {0, 1, 1440, 2880, 0, 0x55});
  shared.Text("right");
  End(shared, false);
  page = Render(shared, "XHTML 1.0", std::string(kPlain) + " CSSBorders=Yes MoveStylesInline=No");
  EXPECT_NE(page.find("td.brdr1112 {"), std::string::npos) << page;
  EXPECT_NE(page.find("class='brdr1112'"), std::string::npos) << page;
  EXPECT_EQ(page.find("border-width:"), std::string::npos) << page;
  Lint(page, true, "adjacent borders");
}

TEST_F(TablePageTest, CellColours) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  {
    CdRecords r;
    PreTable(r, 0, 1, 0, 0, 0x0000FF, 0x00FF00);  // colour 1 red, colour 2 green
    Begin(r, false, 0x0800);
    for (int i = 0; i < 4; ++i) {
      Cell(r, false, {i, 0, 0, 1440});
      r.Text("row" + std::to_string(i));
    }
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    EXPECT_NE(page.find("bgcolor=\"#00ff00\" style=\"vertical-align:top;border:none;\">row0"), std::string::npos)
        << page;
    EXPECT_NE(page.find("bgcolor=\"#ff0000\" style=\"vertical-align:top;border:none;\">row1"), std::string::npos);
    EXPECT_NE(page.find("bgcolor=\"#00ff00\" style=\"vertical-align:top;border:none;\">row2"), std::string::npos);
    EXPECT_NE(page.find("bgcolor=\"#ff0000\" style=\"vertical-align:top;border:none;\">row3"), std::string::npos);
    Lint(page, true, "colour style");
    EXPECT_EQ(ReadBack(page), "row0row1row2row3");
  }
  {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440, 0, 0, 0, 0, 2});
    r.Text("red");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    EXPECT_NE(page.find(" bgcolor='#ff0000'"), std::string::npos) << page;
    Lint(page, true, "colour index");
  }
  // White to dark blue: black text takes white, white text takes the dark blue.
  struct Gradient {
    std::uint8_t text;
    const char* bgcolor;
    const char* background;
  } gradients[] = {{0, "#ffffff", "rgb(255,255,255)"}, {255, "#000080", "rgb(0,0,128)"}};
  for (const Gradient& g : gradients) {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440, 0x10});
    r.Record(211, 14);
    r.U16(2, 0x0001).U8(4, 255).U8(5, 255).U8(6, 255).U16(8, 0x0001).U8(10, 0).U8(11, 0).U8(12, 128);
    r.Colour(0x0001, g.text, g.text, g.text).Text("grad");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + " CSS3=gradient");
    EXPECT_NE(page.find(std::string(" bgcolor=\"") + g.bgcolor + "\""), std::string::npos) << page;
    EXPECT_NE(page.find(std::string("background:linear-gradient(to bottom, rgb(255,255,255), rgb(0,0,128)); "
                                    "background-color:") + g.background + ";"),
              std::string::npos)
        << page;
    Lint(page, true, "gradient");
    EXPECT_EQ(ReadBack(page), "grad");
  }
  EXPECT_DOUBLE_EQ(ContrastRatio(0, 0, 0, 0, 0, 0), 1.0);
  EXPECT_DOUBLE_EQ(ContrastRatio(255, 255, 255, 0, 0, 0), 256.0);
  COLOR_VALUE none;
  none.flags = COLOR_FLAG_NONE;
  EXPECT_EQ(FormatCssColor(none, true, PackRGB(1, 2, 3)), "rgba(1,2,3,0)");
  COLOR_VALUE system;
  system.flags = COLOR_FLAG_SYSTEM;
  EXPECT_EQ(FormatCssColor(system, false, 0), "rgb(240,240,240)");
}

// A tabbed table of three labelled rows: the tab list calls switchTab with the row count, the table's
// number and the tab (or carries the numbers in a class under the pseudo form), the first tab has the
// selected colours, each row its id and display; a row without a label; caption and click tables.
TEST_F(TablePageTest, TabbedCaptionAndClickTables) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const auto tabbed = [](bool third_label) {
    CdRecords r;
    PreTable(r, 0, 1, 4);
    Begin(r, false);
    for (int i = 0; i < 3; ++i) {
      Cell(r, false, {i, 0, 0, 1440});
      if (i < 2 || third_label) Label(r, "Tab <" + std::to_string(i + 1) + ">");
      r.Text("row" + std::to_string(i + 1));
    }
    End(r, false);
    return r;
  };
  std::string page = Render(tabbed(true), "XHTML 1.0", std::string(kPlain) + " UseJavaScript=Yes ExpandAll=No");
  std::string body = Body(page);
  EXPECT_NE(body.find("<div id=\"ttbl1\"></div><ul class=\"RTTabUL\" id=\"tabnav\">"), std::string::npos) << body;
  for (int i = 1; i <= 3; ++i)
    EXPECT_NE(body.find("onclick=\"switchTab(3, 1, " + std::to_string(i) + ")\""), std::string::npos) << body;
  EXPECT_NE(body.find("\nstyle=\"color:#000000;background:#f7f7f7\">Tab &lt;1&gt;</a></li>"), std::string::npos);
  EXPECT_NE(body.find("\nstyle=\"color:#0e0e0e;background:#e0e0e0;\">Tab &lt;2&gt;</a></li>"), std::string::npos);
  EXPECT_NE(body.find("<tr title=\"Tab &lt;1&gt;\" id='ttbl1row1' style=\"display:block;vertical-align:top;\">"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("id='ttbl1row2' style=\"display:none;"), std::string::npos);
  EXPECT_EQ(ReadBack(page), "Tab <1>\nTab <2>\nTab <3>\nrow1row2row3");
  Lint(page, false, "tabbed");
  // HTML keeps the spelling of the event attribute.
  EXPECT_NE(Render("HTML", std::string(kPlain) + " UseJavaScript=Yes ExpandAll=No").find("onClick=\"switchTab(3, 1, 1)\""),
            std::string::npos);
  // Pseudo: the class form, and a tab row before each row; a row without a label says so.
  page = Render(tabbed(false), "XHTML 1.0", std::string(kPlain) + " UseJavaScript=Pseudo ExpandAll=No");
  body = Body(page);
  EXPECT_NE(body.find("class=\"switchTab_3_1_1\""), std::string::npos) << body;
  EXPECT_NE(body.find("class=\"switchTab_3_1_2\""), std::string::npos) << body;
  EXPECT_EQ(body.find("switchTab("), std::string::npos);
  EXPECT_NE(body.find("&#x2302;</font>&lt;No&nbsp;tab&nbsp;label&gt;"), std::string::npos) << body;
  EXPECT_NE(body.find("<tr class='RTTabTR' style='padding-top:4px;display:none;'>"), std::string::npos);
  Lint(page, false, "pseudo");
  // ExpandAll= (the default) shows every row.
  page = Render(tabbed(true), "XHTML 1.0", std::string(kPlain) + " UseJavaScript=Yes ExpandAll=Yes");
  EXPECT_EQ(Count(page, "style=\"display:block;"), 3u) << page;
  EXPECT_EQ(Count(page, "style=\"display:none;"), 0u);

  CdRecords caption;
  PreTable(caption, 0, 1, 8);
  Begin(caption, false);
  for (int i = 0; i < 2; ++i) {
    Cell(caption, false, {i, 0, 0, 1440});
    Label(caption, "Cap" + std::to_string(i + 1));
    caption.Text("text" + std::to_string(i + 1));
  }
  End(caption, false);
  page = Render(caption, "XHTML 1.0", std::string(kPlain) + " UseJavaScript=Yes ExpandAll=No");
  body = Body(page);
  EXPECT_NE(body.find("<table class='RTCapTbl' id='ctbl1'"), std::string::npos) << body;
  EXPECT_NE(body.find("<tr onclick=\"switchCaption(2,1,2)\">"), std::string::npos) << body;
  EXPECT_NE(body.find("id='ctbl1row2' style=\"display:none;"), std::string::npos) << body;
  EXPECT_EQ(ReadBack(page), "Cap1\u00a0text1Cap2\u00a0text2");  // a no-break space follows each caption
  Lint(page, false, "caption");

  CdRecords click;
  PreTable(click, 0, 1, 1);
  PlainTable(click, 2, 1);
  page = Render(click, "XHTML 1.0", std::string(kPlain) + " UseJavaScript=Yes ExpandAll=No");
  body = Body(page);
  EXPECT_NE(body.find("<table class='RTClkTbl' id='ktbl1'"), std::string::npos) << body;
  EXPECT_NE(body.find("<tr onclick=\"clickTblForward(2,1,1)\" id='ktbl1row1' style=\"display:block;"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("id='ktbl1row2' style=\"display:none;"), std::string::npos) << body;
  Lint(page, true, "click");
  EXPECT_EQ(ReadBack(page), "r0c0r1c0");
}

// An image resource reference of a cell (kind 3, class 19) naming `name`, and a repeat record.
void CellImage(CdRecords& r, const std::string& name, int repeat = -1) {
  r.Record(0xFF78, static_cast<std::uint32_t>(34 + name.size()));
  r.U16(8, 3).U16(10, 19).U16(12, static_cast<std::uint16_t>(name.size())).Chars(34, name);
  if (repeat >= 0) {
    r.Record(0xFFEE, 6);
    r.U8(4, static_cast<std::uint8_t>(repeat));
  }
}

// Stores the GIF `gif` as the image resource `title` of the database.
bool StoreImageResource(plat::nsf::DBHANDLE db, const char* title, const std::vector<std::uint8_t>& gif) {
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteCreate(db, &note) != plat::NOERROR) return false;
  plat::nsf::NoteClassSet(note, plat::nsf::NOTE_CLASS_FORM);
  plat::nsf::ItemSetText(note, "$TITLE", title);
  plat::nsf::ItemSetText(note, "$Flags", "i");
  const grtest::Bytes records = grtest::ImageResourceRecords(gif);
  const bool stored = plat::nsf::ItemAppend(note, 0, "$ImageData", plat::nsf::TYPE_COMPOSITE, records) == plat::NOERROR &&
                      plat::nsf::NoteUpdate(note, 0) == plat::NOERROR;
  plat::nsf::NoteClose(note);
  return stored;
}

// A cell's background picture is kept whatever its borders are (a borderless cell lost it), and with
// the images saved to disk the resource is written below the image directory, named in the page by its
// file name; a web request writes no file.
TEST_F(TablePageTest, CellBackgroundImages) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  struct Case {
    const char* what;
    const char* options;
    int borders;
    std::vector<std::string> has;
    bool image = true;
  };
  const Case cases[] = {
      {"no borders", "", 0, {"style=\"vertical-align:top;background-image: url(pic.gif);background-repeat:repeat;border:none;\""}},
      {"one-pixel borders", "", 0x55, {"background-image: url(pic.gif);background-repeat:repeat;border:1px solid black;"}},
      {"border classes", " CSSBorders=Yes MoveStylesInline=No", 0x61,
       {"class='brdr2011' style=\"vertical-align:top;background-image: url(pic.gif);background-repeat:repeat;\""}},
      {"inline border css", " CSSBorders=Yes MoveStylesInline=Yes", 0x61,
       {"background-image: url(pic.gif);background-repeat:repeat;border-top:2px solid black;"}},
      {"image URL directory", " ImageURLDirectory=/img", 0, {"background-image: url(/img/pic.gif);"}},
      {"font tags", " StandardFontTags=Yes", 0, {"<td"}, false},
  };
  for (const Case& c : cases) {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440, 0, c.borders});
    CellImage(r, "pic.gif");
    r.Text("cell");
    Cell(r, false, {0, 1, 1440, 2880, 0, c.borders & 0x0F});
    r.Text("next");
    End(r, false);
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + c.options);
    for (const std::string& h : c.has) EXPECT_NE(page.find(h), std::string::npos) << c.what << ": " << h << "\n" << page;
    EXPECT_EQ(page.find("url(pic.gif)") != std::string::npos || page.find("/pic.gif)") != std::string::npos, c.image)
        << c.what << "\n" << page;
    EXPECT_NE(page.find(">cell</td>"), std::string::npos) << c.what;
    Lint(page, c.image, c.what);  // the font-tag form's border attribute on a cell is none of the DTD's
    EXPECT_EQ(ReadBack(page), "cellnext") << c.what;
  }

  // Saved to disk: the resource "pic" of this database becomes img/pic.gif.
  const std::vector<std::uint8_t> gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x3B};
  ASSERT_TRUE(StoreImageResource(db_, "pic.gif", gif));
  qvtest::TempDir dir;
  const std::string img = dir.File("img");
  const std::string disk = std::string(kPlain) + " ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + img;
  CdRecords r;
  Begin(r, false);
  Cell(r, false, {0, 0, 0, 1440});
  CellImage(r, "pic", 6);
  r.Text("a");
  Cell(r, false, {0, 1, 1440, 2880});
  CellImage(r, "../../outside");
  r.Text("b");
  End(r, false);
  ASSERT_TRUE(Load(r));
  {
    WebRunScope web(session_.get());
    Render("XHTML 1.0", disk);
  }
  EXPECT_FALSE(std::filesystem::exists(img + "/pic.gif"));
  const std::string page = Render("XHTML 1.0", disk);
  EXPECT_NE(page.find("background-image: url(pic.gif);background-repeat:no-repeat;background-position:center;"),
            std::string::npos)
      << page;
  std::ifstream saved(img + "/pic.gif", std::ios::binary);
  EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(saved), {}), gif);
  EXPECT_NE(page.find("url(.._.._outside)"), std::string::npos) << page;
  EXPECT_FALSE(std::filesystem::exists(dir.File("outside.gif")));
  EXPECT_EQ(ReadBack(page), "ab");
}

// Rendered for a collection, a cell's picture saved to disk is searched in the database of the
// collection's current document first, then in the chunk's own: each picture comes from the first
// database that holds it.
TEST_F(TablePageTest, CellBackgroundImagesSavedFromTheCollectionsDatabases) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const std::vector<std::uint8_t> own = {'G', 'I', 'F', '8', '9', 'a', 'o', 'w', 'n'};
  const std::vector<std::uint8_t> shared = {'G', 'I', 'F', '8', '9', 'a', 's', 'h', 'a', 'r', 'e', 'd'};
  const std::vector<std::uint8_t> other = {'G', 'I', 'F', '8', '9', 'a', 'o', 't', 'h', 'e', 'r'};
  ASSERT_TRUE(StoreImageResource(db_, "own.gif", own));
  ASSERT_TRUE(StoreImageResource(db_, "both.gif", own));
  ASSERT_EQ(plat::nsf::DbCreate("other.nsf", "Other"), plat::NOERROR);
  plat::nsf::DBHANDLE other_db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("other.nsf", &other_db), plat::NOERROR);
  ASSERT_TRUE(StoreImageResource(other_db, "both.gif", shared));
  ASSERT_TRUE(StoreImageResource(other_db, "other.gif", other));
  CdRecords doc;
  doc.Paragraph().Text("document");
  const std::string doc_unid = qvtest::StoreRichTextNote(other_db, doc);
  plat::nsf::DbClose(other_db);

  CdRecords r;
  Begin(r, false);
  const char* names[] = {"own", "both", "other"};
  for (int i = 0; i < 3; ++i) {
    Cell(r, false, {0, i, i * 1440, (i + 1) * 1440});
    CellImage(r, names[i]);
    r.Text(names[i]);
  }
  End(r, false);
  ASSERT_TRUE(Load(r));
  NuvexCollection collection(session_.get());
  ASSERT_EQ(collection.AddDoc("", "other.nsf", doc_unid.c_str()), 1);
  qvtest::TempDir dir;
  const std::string img = dir.File("img");
  const std::string options = std::string(kPlain) + " ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + img;
  char* text = chunk_->GenerateHTML("Everything", "XHTML 1.0", options.c_str(), 0, &collection, nullptr, nullptr, nullptr);
  ASSERT_NE(text, nullptr);
  const std::string page = text;
  PoolFree(session_.get(), __LINE__, "test", text);
  const auto saved = [&](const char* name) {
    std::ifstream in(img + "/" + name, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_EQ(saved("own.gif"), own);
  EXPECT_EQ(saved("both.gif"), shared);
  EXPECT_EQ(saved("other.gif"), other);
  for (const char* name : names)
    EXPECT_NE(page.find("background-image: url(" + std::string(name) + ".gif);"), std::string::npos) << page;
  EXPECT_EQ(ReadBack(page), "ownbothother");
  Lint(page, true, "collection");
}

// A table of one 3-D bordered cell whose background picture is the resource `name`.
CdRecords PictureTable(const std::string& name) {
  CdRecords r;
  Begin(r, false, 0x0008);
  Cell(r, false, {0, 0, 0, 1440, 0, 0x55});
  CellImage(r, name);
  r.Text("pictured");
  End(r, false);
  return r;
}

// Served through the web face (VarnLinks= with ProcName=HTTP), a cell's picture is addressed below the
// item's database path, its backslashes turned into slashes, in the style and in the background
// attribute; without ProcName=HTTP the plain name stays.
TEST_F(TablePageTest, CellBackgroundImagesOfTheWebFace) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const struct {
    const char* options;
    const char* url;
  } cases[] = {
      {" VarnLinks=Yes ProcName=HTTP", "/apps/web%20pages.nsf/pic.gif"},
      {" VarnLinks=Yes", "pic.gif"},
  };
  ASSERT_TRUE(Load(PictureTable("pic.gif")));
  std::free(item_->FilePath);
  item_->FilePath = strdup("apps\\web pages.nsf");
  for (const auto& k : cases) {
    const std::string page = Render("XHTML 1.0", std::string(kPlain) + k.options);
    EXPECT_NE(page.find("background-image: url(" + std::string(k.url) + ");"), std::string::npos) << k.options << page;
    EXPECT_NE(page.find(" background=\"" + std::string(k.url) + "\""), std::string::npos) << k.options << page;
    EXPECT_EQ(page.find('\\'), std::string::npos) << page;
    EXPECT_EQ(ReadBack(page), "pictured");
    Lint(page, false, k.options);  // a cell's background attribute is no attribute of the DTD
  }
}

// In an EPUB package a cell's picture is addressed in the folder of the page's database slot, where the
// package keeps that database's resources: the path in the page opens the stored picture.
TEST_F(TablePageTest, EpubCellBackgroundsNameTheirDatabaseSlot) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip"), "unzip");
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  ASSERT_TRUE(Load(PictureTable("pic.gif")));
  const std::string gif("GIF89a\x01\x00\x01\x00picture", 17);
  for (const std::uint16_t slot : {std::uint16_t{0}, std::uint16_t{3}}) {
    const std::string folder = slot ? "imageres/db" + std::to_string(slot) + "/" : "imageres/";
    zipstorage archive(session_.get());
    ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
    // The package holds the resource where its database slot puts it, as an EPUB writer stores it.
    ASSERT_EQ(AddBufferToZip(&archive, ("OEBPS/" + folder + "pic.gif").c_str(), gif.data(), gif.size(), 1, 1, 0), 0);
    chunk_->GenerateHTMLToEPub(&archive, "OEBPS/c.xhtml", kPlain, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, slot);
    ASSERT_EQ(CloseZipWriter(&archive), 0);
    const std::string book = ini_.File("book.zip");
    ASSERT_EQ(WriteZipToFile(&archive, book.c_str()), 0);
    ASSERT_EQ(std::system(("unzip -tq '" + book + "' >/dev/null").c_str()), 0);
    ASSERT_EQ(std::system(("unzip -p '" + book + "' OEBPS/c.xhtml >'" + ini_.File("c.xhtml") + "'").c_str()), 0);
    const std::string page = qvtest::Slurp(ini_.File("c.xhtml"));
    const std::size_t at = page.find("background-image: url(");
    ASSERT_NE(at, std::string::npos) << page;
    const std::size_t from = at + std::string("background-image: url(").size();
    const std::string path = page.substr(from, page.find(')', from) - from);
    EXPECT_EQ(path, folder + "pic.gif") << page;
    // The path, taken relative to the page, opens the picture the package holds.
    ASSERT_EQ(std::system(("unzip -p '" + book + "' 'OEBPS/" + path + "' >'" + ini_.File("pic.gif") + "'").c_str()), 0);
    EXPECT_EQ(qvtest::Slurp(ini_.File("pic.gif")), gif);
    std::string text = ReadBack(page);
    text.erase(text.find_last_not_of('\n') + 1);  // the EPUB page ends its body with line breaks
    EXPECT_EQ(text, "pictured");
    Lint(page, false, "epub");
  }
}

// Hostile texts of tables (ids, classes, titles, captions, other texts, tab labels, background image
// names) become no element and no attribute, and every character of them that is shown comes back.
TEST_F(TablePageTest, HostileTableTextsStayText) {
  const std::string evil = "x' onmouseover='alert(1)\" <script>alert(2)</script>";
  CdRecords r;
  PreTable(r, 0, 1, 4);
  Attributes(r, false, evil, evil, evil, evil, "Caption=\"" + evil + "\" onload=<script>", evil);
  Begin(r, false);
  Cell(r, false, {0, 0, 0, 1440});
  Attributes(r, true, evil, evil, evil, evil, "<script>x</script>", evil);
  Label(r, evil);
  // A background image whose name tries to leave its url(...) and its directory.
  const std::string image = "../../x') ; <b>\"";
  r.Record(0xFF78, static_cast<std::uint32_t>(34 + image.size()));
  r.U16(8, 3).U16(10, 19).U16(12, image.size()).Chars(34, image);
  std::string cjk = "<cell & ";
  plat::charset::AppendLmbcsChar(cjk, U'\u6F22');
  plat::charset::AppendLmbcsChar(cjk, U'\u5B57');
  r.Text(cjk + ">");
  End(r, false);
  for (const char* type : {"XHTML 1.0", "HTML"}) {
    const std::string page = Render(r, type, std::string(kPlain) + " UseJavaScript=Yes");
    std::string elements;
    const std::string text = ReadBack(page, &elements);
    EXPECT_EQ(elements.find("script"), std::string::npos) << elements;
    EXPECT_EQ(elements.find("onmouseover"), std::string::npos) << elements;
    EXPECT_EQ(elements.find("onload"), std::string::npos) << elements;
    EXPECT_EQ(elements.find("b("), std::string::npos) << elements;
    EXPECT_EQ(page.find("../"), std::string::npos) << page;
    EXPECT_NE(text.find(evil), std::string::npos) << text;  // the caption and the tab label
    EXPECT_NE(text.find("<cell & 漢字>"), std::string::npos) << text;
    if (std::string(type) == "XHTML 1.0") Lint(page, false, "hostile");
  }
}

}  // namespace
