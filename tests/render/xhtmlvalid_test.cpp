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

}  // namespace
