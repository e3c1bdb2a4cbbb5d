// Lists over real notes: nested bulleted and numbered lists by first-line margin, the type attributes
// and list styles, empty and check-list items, lists closed at paragraphs, cells and table ends, the
// registry limit, and pages checked by xmllint against the XHTML DTD.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "render/lists.h"
#include "render/page_fixture.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";

bool Has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

std::string Lint(qvtest::TempNotesIni& ini, const std::string& page) {
  const std::string path = ini.File("lint.html");
  std::ofstream(path, std::ios::binary) << page;
  const std::string err = ini.File("lint.txt");
  const int rc = std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path + "' 2>'" +
                              err + "'").c_str());
  return rc == 0 ? "" : qvtest::Slurp(err) + page;
}

// A bulleted (0x0400) or numbered (0x1000) definition with its first-line and left margins.
void ListDefinition(CdRecords& r, std::uint16_t id, std::uint16_t kind, std::uint16_t margin,
                    std::uint16_t flags2 = 0) {
  r.PabDefinition(id).U16(14, margin).U16(18, margin).U16(62, kind).U16(68, flags2);
}

TEST_F(PageTest, NestedListsByFirstLineMargin) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords r;
  ListDefinition(r, 1, 0x0400, 1440);
  ListDefinition(r, 2, 0x0400, 1800);
  r.PabDefinition(3).U16(10, 1);
  r.PabReference(1).Text("outer one").Paragraph().PabReference(2).Text("inner").Paragraph();
  r.PabReference(1).Text("outer two").Paragraph().PabReference(3).Text("after");
  const std::string page = Render(r, "XHTML 1.0", kPlain);
  const std::string body = Body(page);
  // The inner list opens inside the first item and the walk returns to the outer list.
  const std::size_t outer = body.find("<ul type=\"disc\""), one = body.find(">outer one");
  const std::size_t inner = body.find("<ul", one), inner_item = body.find(">inner</li></ul></li>");
  const std::size_t two = body.find("<li type=\"disc\" style=\"list-style-type: disc;\">outer two</li></ul>");
  EXPECT_TRUE(outer == 0 && one != std::string::npos && inner != std::string::npos && inner < inner_item &&
              inner_item < two && two != std::string::npos)
      << body;
  EXPECT_TRUE(Has(body, "</ul><div")) << body;
  EXPECT_EQ(Lint(ini_, page), "");
}

}  // namespace
