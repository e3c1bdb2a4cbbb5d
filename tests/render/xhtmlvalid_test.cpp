// Whole XHTML pages checked against the XHTML 1.0 DTD by xmllint (through the system catalog, no
// network): markup the DTD does not declare is left out of XHTML pages, while HTML pages keep it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "render/page_fixture.h"
#include "support/cdrecords.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

class XhtmlValidTest : public PageTest {
 protected:
  // Empty when xmllint finds the page valid against its DTD; else its complaints.
  std::string Invalid(const std::string& page) {
    const std::string path = SavePage(page, "valid.xhtml");
    const std::string report = ini_.File("valid.txt");
    const int rc = std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path +
                                "' 2>'" + report + "'")
                                   .c_str());
    return rc == 0 ? std::string() : qvtest::Slurp(report) + "\n" + page;
  }
};

// A table preceded by its HTML attribute record (id, class, style, title, other text, name).
void AttributedTable(CdRecords& r, const std::string& id, const std::string& name) {
  const std::string all = id + name;
  r.Record(0xFF7A, static_cast<std::uint32_t>(26 + all.size()));
  r.U16(4, id.size()).U16(14, name.size()).Chars(26, all);
  r.Record(163, 24);
  for (int column = 0; column < 2; ++column) {
    r.Record(164, 18);
    r.U8(3, column).U16(4, column * 1440).U16(6, (column + 1) * 1440);
    r.Text("cell " + std::to_string(column));
  }
  r.Record(165, 4);
}

// A table's HTML name has no place on an XHTML 1.0 table: the page leaves it out and stays valid, its
// id (given or made up) stays; an HTML page keeps the name.
TEST_F(XhtmlValidTest, TableNameOnlyInHtml) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const struct {
    const char* what;
    const char* id;
    const char* name;
    const char* options;
    const char* id_attribute;  // expected in both page kinds, or ""
  } cases[] = {
      {"id and name", "tid", "t1", "", " id='tid'"},
      {"name alone", "", "t1", "", ""},
      {"name alone, automatic id", "", "t1", "AutoTag=Table", " id='tbl1'"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    CdRecords r;
    r.Paragraph().Text("before").Paragraph();
    AttributedTable(r, k.id, k.name);
    r.Paragraph().Text("after");
    const std::string xhtml = Render(r, "XHTML 1.0", k.options);
    EXPECT_EQ(Invalid(xhtml), "");
    EXPECT_EQ(xhtml.find(" name='t1'"), std::string::npos) << xhtml;
    EXPECT_NE(xhtml.find("cell 1"), std::string::npos) << xhtml;
    const std::string html = Render("HTML", k.options);
    EXPECT_NE(html.find(" name='t1'"), std::string::npos) << html;
    if (*k.id_attribute) {
      EXPECT_NE(xhtml.find(k.id_attribute), std::string::npos) << xhtml;
      EXPECT_NE(html.find(k.id_attribute), std::string::npos) << html;
    }
  }
}

// Header rows marked in the data (a data-flags record with bit 0x1 as a row's first content) open the
// table's head only when they come first and a body row follows: a table has one head, before its
// rows, and never a head alone. Every row reaches the page, in order.
TEST_F(XhtmlValidTest, HeaderRowsMakeOneHeadBeforeTheBody) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const struct {
    const char* rows;  // 'h' a header row, 'b' a body row
    bool head;
  } cases[] = {{"hb", true}, {"hhbb", true}, {"hbhb", true}, {"bh", false}, {"bhb", false}, {"hh", false}, {"h", false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.rows);
    CdRecords r;
    r.Paragraph().Text("before").Paragraph();
    r.Record(163, 24);
    const std::string rows = k.rows;
    std::string expected = "before";
    for (std::size_t row = 0; row < rows.size(); ++row) {
      for (int column = 0; column < 2; ++column) {
        r.Record(164, 18);
        r.U8(2, static_cast<int>(row)).U8(3, column).U16(4, column * 1440).U16(6, (column + 1) * 1440);
        if (column == 0 && rows[row] == 'h') {
          r.Record(87, 14);
          r.U16(2, 1).U16(4, 131).U32(10, 0x1);
        }
        const std::string text = "r" + std::to_string(row) + "c" + std::to_string(column);
        r.Text(text);
        expected += text;
      }
    }
    r.Record(165, 4);
    r.Paragraph().Text("after");
    expected += "after";
    const std::string page = Render(r, "XHTML 1.0", "ForceFontSize=No ForceFontFace=No ForceFontColor=No");
    EXPECT_EQ(Invalid(page), "");
    EXPECT_EQ(page.find("<thead>") != std::string::npos, k.head) << page;
    std::string text = ReadBack(page);
    std::erase_if(text, [](char ch) { return ch == '\n' || ch == '\r' || ch == ' '; });
    EXPECT_EQ(text, expected) << page;
  }
}

// An anchor within a paragraph written as a p element stays inside it (an empty span carrying the id);
// outside p elements it remains an empty division. The page is valid either way and its ids unique.
TEST_F(XhtmlValidTest, AnchorInsideAParagraphElement) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords r;
  r.PabDefinition(1).PabReference(1).Text("before ");
  for (int i = 0; i < 2; ++i) r.Anchor("a2").Text(i ? " again" : "after");
  r.Paragraph().PabReference(1).Text("next");
  const struct {
    const char* options;
    const char* anchors;
  } cases[] = {{"UsePTags=Yes", "<span id=\"a2\"></span>"}, {"", "<div id=\"a2\"></div>"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.options);
    const std::string page = Render(r, "XHTML 1.0", k.options);
    EXPECT_EQ(Invalid(page), "");
    EXPECT_NE(page.find(k.anchors), std::string::npos) << page;
    EXPECT_NE(page.find(" id=\"a2-2\""), std::string::npos) << page;
    std::string text = ReadBack(page);
    std::erase_if(text, [](char ch) { return ch == '\n' || ch == '\r'; });
    EXPECT_NE(text.find("after again"), std::string::npos) << text;
  }
}

// A horizontal rule in a paragraph written as a p element ends that element (a p holds no rule); the
// text on either side keeps its place.
TEST_F(XhtmlValidTest, RuleInsideAParagraphElement) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  for (const char* options : {"UsePTags=Yes", "", "UsePTags=Yes StandardFontTags=Yes"}) {
    SCOPED_TRACE(options);
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("before").Rule(0x4, 100, 20).Text("after");
    r.Paragraph().PabReference(1).Rule(0x4, 50, 20).Text("next");
    const std::string page = Render(r, "XHTML 1.0", options);
    EXPECT_EQ(Invalid(page), "");
    std::string text = ReadBack(page);
    std::erase_if(text, [](char ch) { return ch == '\n' || ch == '\r'; });
    EXPECT_EQ(text, "beforeafternext") << page;
  }
}

}  // namespace
