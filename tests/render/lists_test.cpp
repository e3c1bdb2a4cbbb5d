// Lists over real notes: nested bulleted and numbered lists by first-line margin, the type attributes
// and list styles, empty and check-list items, lists closed at paragraphs, cells and table ends, the
// registry limit, and pages checked by xmllint against the XHTML DTD.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "render/construct_records.h"
#include "render/lists.h"
#include "render/page_fixture.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";

bool Has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

std::string Lint(qvtest::TempNotesIni& ini, const std::string& page, bool valid = true) {
  const std::string path = ini.File("lint.html");
  std::ofstream(path, std::ios::binary) << page;
  const std::string err = ini.File("lint.txt");
  const std::string command = std::string("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout ") +
                              (valid ? "--valid " : "") + "--nonet '" + path + "' 2>'" + err + "'";
  const int rc = std::system(command.c_str());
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

namespace {

// The body of a page of list paragraphs (definitions first, then one paragraph per entry).
struct Item {
  std::uint16_t id;
  std::string text;
};

class ListPageTest : public PageTest {
 protected:
  std::string ListBody(CdRecords r, const std::vector<Item>& items, const std::string& options = kPlain) {
    for (std::size_t i = 0; i < items.size(); ++i) {
      r.PabReference(items[i].id);
      if (!items[i].text.empty() || i + 1 < items.size()) r.Text(items[i].text);
      if (i + 1 < items.size()) r.Paragraph();
    }
    page_ = Render(r, "XHTML 1.0", options);
    EXPECT_EQ(Lint(ini_, page_), "");
    return Body(page_);
  }
  std::string page_;
};

// True when every part occurs, in order.
bool InOrder(const std::string& text, const std::vector<std::string>& parts) {
  std::size_t at = 0;
  for (const std::string& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) return false;
    at += part.size();
  }
  return true;
}

TEST_F(ListPageTest, OpeningAndClosingByFirstLineMargin) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords r;
  ListDefinition(r, 1, 0x0400, 1440);
  ListDefinition(r, 2, 0x1000, 1440);
  ListDefinition(r, 3, 0x1000, 1440, 0x0800);
  ListDefinition(r, 4, 0x1000, 2160, 0x1000 | 0x0800);
  ListDefinition(r, 5, 0x1000, 1800, 0x1000);
  r.PabDefinition(6).U16(10, 1);
  struct Case {
    const char* what;
    std::vector<Item> items;
    std::vector<std::string> parts;
    int items_written;
  };
  const Case cases[] = {
      {"a numbered paragraph after a bulleted one at the same margin opens its list inside the item",
       {{1, "b"}, {2, "n"}, {6, "after"}},
       {"<ul type=\"disc\"", ">b<ol type=\"1\"", ">n</li></ol></li></ul><div"},
       2},
      {"a bulleted paragraph after a numbered one at the same margin opens its list inside the item",
       {{2, "n"}, {1, "b"}},
       {"<ol type=\"1\"", ">n<ul type=\"disc\"", ">b</li></ul></li></ol>"},
       2},
      {"two numbered definitions at one margin continue one list",
       {{2, "one"}, {3, "two"}},
       {"<ol type=\"1\"", ">one</li><li type=\"1\"", ">two</li></ol>"},
       2},
      {"a margin between two open levels closes both and opens a list at the outer level",
       {{2, "outer"}, {4, "inner"}, {5, "between"}},
       {"<ol type=\"1\"", ">outer<ol type=\"A\"", ">inner</li></ol></li></ol><ol type=\"1\"", ">between</li></ol>"},
       3},
      {"an empty run then a paragraph in a numbered list writes no item",
       {{2, "one"}, {2, ""}, {2, "two"}},
       {"<ol", ">one", ">two</li></ol>"},
       2},
      {"an empty bulleted paragraph gets an item without a marker",
       {{1, "one"}, {1, ""}, {1, "two"}},
       {">one</li><li style=\"list-style-type: none;\">", ">two</li></ul>"},
       3},
  };
  for (const Case& c : cases) {
    const std::string body = ListBody(r, c.items);
    EXPECT_TRUE(InOrder(body, c.parts)) << c.what << "\n" << body;
    std::size_t items = 0;
    for (std::size_t at = body.find("<li"); at != std::string::npos; at = body.find("<li", at + 1)) ++items;
    EXPECT_EQ(items, static_cast<std::size_t>(c.items_written)) << c.what << "\n" << body;
  }
}

TEST_F(ListPageTest, TypesStylesAndBulletImages) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  struct Case {
    std::uint16_t flags, flags2;
    const char* options;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {0x0400, 0x0800, "", {"<ul type=\"circle\"", "list-style-type: circle;"}},
      {0x0400, 0x1000, "", {"<ul type=\"square\"", "list-style-type: square;"}},
      {0x1000, 0x1000 | 0x0800 | 0x0002, "", {"<ol type=\"a\"", "list-style-type: lower-alpha;"}},
      {0x1000, 0x0800 | 0x0002, "", {"<ol type=\"I\"", "list-style-type: upper-roman;"}},
      {0x1000, 0x1000 | 0x0002, "", {"<ol type=\"i\"", "list-style-type: lower-roman;"}},
      {0x1000, 0x1000 | 0x0800, "", {"<ol type=\"A\"", "list-style-type: upper-alpha;"}},
      // Check lists: a box image as a data URL, or the server icons under the XPage preset.
      {0x0400, 0x2000, "", {"<ul type=\"circle\" class=\"unchecked\"", "url('data:image/gif;base64,R0lGOD"}},
      {0x0400, 0x0002, "", {"<ul type=\"disc\" class=\"checked\"", "url('data:image/gif;base64,R0lGOD"}},
      {0x0400, 0x0002, " XPage=Yes", {"<ul type=\"disc\" class=\"checked\">", "url('/icons/vwicn201.gif')"}},
      {0x0400, 0x2000, " XPage=Yes", {"<ul type=\"circle\" class=\"unchecked\">", "url('/icons/vwicn200.gif')"}},
      // In class mode a check box's class and the definition's class share one attribute.
      {0x0400, 0x0002, " MoveStylesInline=No", {"<ul type=\"disc\" class=\"checked pabid1\""}},
      {0x0400, 0x2000, " SupportOutlook=Yes CSSCheckBulletGraphic=/img/box.gif", {"url('/img/box.gif')"}},
      {0x0400, 0, " CSSBulletGraphic=/img/dot.gif", {"list-style-type: disc; list-style-image: url('/img/dot.gif');"}},
      // An image that could end the url('...') is not taken.
      {0x0400, 0, " CSSBulletGraphic=a');x:url('b", {"list-style-type: disc;"}},
  };
  for (const Case& c : cases) {
    CdRecords r;
    ListDefinition(r, 1, c.flags, 1440, c.flags2);
    const std::string body = ListBody(r, {{1, "item"}}, std::string(kPlain) + c.options);
    EXPECT_TRUE(InOrder(page_, c.parts)) << c.flags << "/" << c.flags2 << c.options << "\n" << page_;
    EXPECT_EQ(page_.find("x:url"), std::string::npos) << page_;
  }
}

// A plain list after a check-box list states an empty list image and is no check box.
TEST_F(ListPageTest, APlainListAfterACheckListIsNoCheckBox) {
  CdRecords r;
  ListDefinition(r, 1, 0x0400, 1440, 0x0002);
  ListDefinition(r, 2, 0x0400, 1440, 0);
  ListBody(r, {{1, "box"}, {2, "plain"}});
  EXPECT_NE(page_.find("class=\"checked\""), std::string::npos) << page_;
  EXPECT_NE(page_.find("<li type=\"disc\" style=\"list-style-type: disc; list-style-image: url('');\">plain"),
            std::string::npos)
      << page_;
}

// The item's font from its first run: the highlight of a colour record after the run, and the face
// as the run's font writes it (symbol faces replaced, the InitialFonts replacements, none when
// "SuppressFonts=" names faces).
TEST_F(ListPageTest, ItemFontHighlightAndFace) {
  struct Case {
    const char* options;
    const char* face;
    std::uint16_t highlight;
    const char* has;
    const char* lacks;
  };
  const Case cases[] = {
      {" CSS3=No", nullptr, 0x8000, "list-style-type: disc;background: #ffffc2;\">", nullptr},
      {" CSS3=rgba", nullptr, 0x4000, "background: rgba(255,224,230,0.7);", nullptr},
      {" CSS3=No", nullptr, 0x2000, "background: #e0ffff;", nullptr},
      {"", nullptr, 0, "<li type=\"disc\" style=\"list-style-type: disc;\">", "background"},
      {" ReplaceWingdings=Yes SymbolFont=Courier", "Wingdings", 0, "font-family: Courier; ", "Wingdings"},
      {" ReplaceWingdings=No", "Wingdings", 0, "font-family: Wingdings; ", nullptr},
      {"", "Default Serif", 0, "font-family: serif; ", "Default"},
      {" SuppressFonts=face", "Default Serif", 0, "list-style-type: disc;\">", "font-family"},
  };
  for (const Case& c : cases) {
    CdRecords r;
    ListDefinition(r, 1, 0x0400, 1440);
    r.PabReference(1).Text("item");
    if (c.face) r.U8(4, 20);
    r.Record(210, 8);
    r.U16(2, c.highlight);
    ASSERT_TRUE(Load(r));
    if (c.face) {
      auto& face = item_->state->faces[item_->state->face_count++];
      face = rtitem_face_info{};  // slots past the count are not cleared
      face.face_id = 20;
      std::snprintf(face.name, sizeof face.name, "%s", c.face);
    }
    const std::string page = Render("XHTML 1.0", std::string(kPlain) + c.options);
    const std::string body = Body(page);
    EXPECT_TRUE(Has(body, c.has)) << c.options << " " << (c.face ? c.face : "") << "\n" << body;
    if (c.lacks) {
      EXPECT_FALSE(Has(body, c.lacks)) << c.options << "\n" << body;
    }
    EXPECT_TRUE(Has(body, "</li></ul>")) << body;
  }
}

// A numbered item whose paragraph holds only an empty run (the last one of a body or of a cell) still
// shows its number: the number takes the run's size like the numbers above it, not the browser's own.
TEST_F(ListPageTest, AnEmptyNumberedItemTakesItsRunsFont) {
  for (const bool in_cell : {false, true}) {
    CdRecords r;
    if (in_cell) {
      r.Record(163, 14);
      r.Record(164, 18);
      r.U16(4, 1440).U16(6, 4320);
    }
    ListDefinition(r, 1, 0x1000, 1440);
    r.PabReference(1).Text("numbered one").U8(7, 14).Paragraph();
    r.PabReference(1).Text("").U8(7, 14);
    if (in_cell) {
      r.Record(164, 18);
      r.U8(3, 1).U16(4, 4320).U16(6, 7200);
      r.Text("next cell");
      r.Record(165, 6);
    }
    const std::string body = Body(Render(r, "XHTML 1.0", "ForceFontSize=Yes"));
    const std::size_t first = body.find("<li"), second = body.find("<li", first + 1);
    ASSERT_NE(second, std::string::npos) << body;
    EXPECT_NE(body.substr(first, body.find('>', first) - first).find("font-size: 14pt"), std::string::npos) << body;
    EXPECT_NE(body.substr(second, body.find('>', second) - second).find("font-size: 14pt"), std::string::npos)
        << (in_cell ? "in a cell: " : "") << body;
  }
}

TEST_F(ListPageTest, ListsInTablesAndTheFullRegistry) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  // A table inside a list item keeps the item open; a list inside a cell closes before the next cell.
  CdRecords r;
  ListDefinition(r, 1, 0x0400, 1440);
  r.PabReference(1).Text("item").Paragraph().PabReference(1);
  r.Record(163, 24);
  r.Record(164, 18);
  r.U16(6, 1440).PabReference(1).Text("in cell").Paragraph().PabReference(1).Text("second");
  r.Record(164, 18);
  r.U8(3, 1).U16(4, 1440).U16(6, 2880).Text("next cell");
  r.Record(165, 4);
  r.Paragraph().PabReference(1).Text("after");
  std::string body = Body(Render(r, "XHTML 1.0", kPlain));
  EXPECT_EQ(Lint(ini_, Render(r, "XHTML 1.0", kPlain)), "");
  EXPECT_TRUE(InOrder(body, {"<ul", ">item", "<table", "<td", "<ul", ">in cell</li>", ">second</li></ul></td><td",
                             ">next cell</td></tr></table></li>", ">after</li></ul>"}))
      << body;
  // A list whose first paragraph starts with a table: the table stands in an item.
  CdRecords first;
  ListDefinition(first, 1, 0x0400, 1440);
  first.PabReference(1);
  first.Record(163, 24);
  first.Record(164, 18);
  first.U16(6, 1440).Text("cell");
  first.Record(165, 4);
  first.Paragraph().PabReference(1).Text("next");
  const std::string table_first = Render(first, "XHTML 1.0", kPlain);
  EXPECT_TRUE(InOrder(Body(table_first), {"<ul", "<li", "<table", ">cell</td>", "</table></li>", ">next</li></ul>"}))
      << table_first;
  EXPECT_EQ(Lint(ini_, table_first), "");
  // With the registry full, a later list definition is a plain paragraph for the head rules and the body.
  CdRecords many;
  for (std::uint16_t id = 1; id <= kListRegistrySlots + 1; ++id)
    ListDefinition(many, id, 0x0400, static_cast<std::uint16_t>(1440 + id));
  for (std::uint16_t id : {std::uint16_t{1}, static_cast<std::uint16_t>(kListRegistrySlots + 1)})
    many.PabReference(id).Text("p" + std::to_string(id)).Paragraph();
  const std::string page = Render(many, "XHTML 1.0", std::string(kPlain) + " MoveStylesInline=No");
  EXPECT_NE(page.find("ul.pabid512 {"), std::string::npos);
  EXPECT_EQ(page.find("ul.pabid513 {"), std::string::npos);
  EXPECT_NE(page.find("div.pabid513 {"), std::string::npos);
  EXPECT_TRUE(InOrder(Body(page), {"<ul", ">p1</li></ul>", "<div", "p513</div>"})) << Body(page);
  EXPECT_EQ(Lint(ini_, page), "");
}

}  // namespace

namespace {

// A list opened inside a scripted section is closed at the section's hotspot end; the list paragraph
// after the section opens a new list outside it. Fifty levels deep: the fiftieth paragraph opens no
// list, and every opened list is closed.
TEST_F(ListPageTest, ListsClosedAtASectionEndAndTheDeepestLevel) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const std::string scripted = std::string(kPlain) + " VarnLinksSections=Yes SectionsInCSS=Yes ExpandAll=No";
  CdRecords r;
  ListDefinition(r, 1, 0x0400, 1440);
  r.PabDefinition(2);
  r.PabReference(2).Text("before").Paragraph();
  constructtest::V4(r, 13);
  constructtest::Bar(r, 0x2, "Title");
  r.PabReference(1).Text("in section").Paragraph().PabReference(1).Text("second");
  constructtest::EndRecord(r, 174);
  r.Paragraph().PabReference(1).Text("after section").Paragraph().PabReference(2).Text("end");
  const std::string page = Render(r, "XHTML 1.0", scripted);
  EXPECT_TRUE(InOrder(Body(page), {"id='sctn1c'", "<ul", ">in section</li>", ">second</li></ul></div></div>", "<ul",
                                   ">after section</li></ul>", ">end"}))
      << Body(page);
  // Well-formed (the section bar's own markup is not for the DTD).
  EXPECT_EQ(Lint(ini_, page, false), "");

  CdRecords deep;
  for (std::uint16_t level = 1; level <= kMaxListDepth + 1; ++level)
    ListDefinition(deep, level, 0x0400, static_cast<std::uint16_t>(100 * level));
  for (std::uint16_t level = 1; level <= kMaxListDepth + 1; ++level)
    deep.PabReference(level).Text("L" + std::to_string(level)).Paragraph();
  deep.PabDefinition(100).PabReference(100).Text("out");
  const std::string deep_page = Render(deep, "XHTML 1.0", kPlain);
  const std::string body = Body(deep_page);
  std::size_t lists = 0;
  for (std::size_t at = body.find("<ul"); at != std::string::npos; at = body.find("<ul", at + 1)) ++lists;
  EXPECT_EQ(lists, kMaxListDepth) << body;
  EXPECT_TRUE(InOrder(body, {">L49", "L50", ">out"})) << body;
  EXPECT_EQ(Lint(ini_, deep_page), "");
}

}  // namespace
