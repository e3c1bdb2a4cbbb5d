// Attribute lookups on the cleaned tree and the known tag names.
#include <gtest/gtest.h>

#include "cleaner_fixture.h"
#include "htmlimport/knowntags.h"
#include "htmlimport/treesearch.h"

using namespace cleanertest;

namespace {

TEST(AttributeLookup, FirstMatchIgnoringCase) {
  ScopedImport s;
  // The markup has an upper-case name, a repeated attribute and one without a value, one for each
  // rule checked below.
  ASSERT_EQ(ParseHtmlString("<font SIZE=3 class=a class=b nowrap>x</font>", 0, "", 0, &s.import, nullptr), 0);
  const cleaner_node_info* font = BodyOf(s.import)->content;
  ASSERT_TRUE(IsElement(font, "font"));
  EXPECT_STREQ(GetAttributeValue(font, "size"), "3");
  EXPECT_STREQ(GetAttributeValue(font, "SIZE"), "3");
  // With a repeated attribute the first one counts.
  EXPECT_STREQ(GetAttributeValue(font, "class"), "a");
  // A present attribute without a value reads as an empty string, while an absent one gives null,
  // so callers can tell the two apart. The attribute record itself holds a null value, which code
  // using FindAttribute directly has to expect.
  EXPECT_STREQ(GetAttributeValue(font, "nowrap"), "");
  ASSERT_NE(FindAttribute(font, "NoWrap"), nullptr);
  EXPECT_EQ(FindAttribute(font, "NoWrap")->value, nullptr);
  EXPECT_EQ(GetAttributeValue(font, "color"), nullptr);
  EXPECT_EQ(GetAttributeValue(font->content, "size"), nullptr);  // a text node
  EXPECT_EQ(GetAttributeValue(nullptr, "size"), nullptr);
  EXPECT_EQ(FindAttribute(font, nullptr), nullptr);
}

TEST(KnownTags, TableNamesByteForByte) {
  EXPECT_EQ(kCleanerTagCount, 114u);
  unsigned rows = 0;
  // The loop stops at a row with a null name, so the table needs that closing row after its 114
  // entries; without it the walk would run past the end.
  for (const cleaner_tag_info* row = CleanerTagTable; row->name; ++row) {
    EXPECT_EQ(IsKnownTagName(row->name), 1) << row->name;
    ++rows;
  }
  EXPECT_EQ(rows, 114u);
  EXPECT_EQ(IsKnownTagName("v:imagedata"), 1);
  EXPECT_EQ(IsKnownTagName("w:wrap"), 1);
  // Tag names are compared byte for byte, unlike attribute names, so upper case is unknown here.
  EXPECT_EQ(IsKnownTagName("IMG"), 0);
  EXPECT_EQ(IsKnownTagName("section"), 0);
  EXPECT_EQ(IsKnownTagName(""), 0);
  EXPECT_EQ(IsKnownTagName(nullptr), 0);
  // The paragraph-block flag is on exactly these elements.
  std::string flagged;
  for (const cleaner_tag_info* row = CleanerTagTable; row->name; ++row)
    if (row->model & kTagParagraphBlock) flagged += std::string(row->name) + " ";
  // The names are collected in table order, so moving rows in the table changes this text as well
  // as setting or clearing a flag does.
  EXPECT_EQ(flagged, "p h1 h2 h3 h4 h5 h6 ul ol pre blockquote div align center ");
}

// The searches run on a parsed page; `Text` names a text node by its content.
std::string Text(const ScopedImport& s, const cleaner_node_info* node) {
  // A null node gives a readable "(none)", so a search that finds nothing shows up as a failed
  // comparison and not as a crash.
  return node ? std::string(NodeText(s.import.parser, node)) : std::string("(none)");
}

TEST(TreeSearch, TextNodesInDocumentOrderPastEachOther) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<a href=x>one <b>two <i>three</i></b><!--c--> four</a>", 0, "", 0, &s.import, nullptr),
            0);
  cleaner_node_info* a = BodyOf(s.import)->content;
  ASSERT_TRUE(IsElement(a, "a"));
  std::string seen;
  std::uint32_t end = 0;
  // Each call gets the last node found and the furthest end reached so far, and goes on from
  // there. The end only grows, and the comment between "three" and " four" is passed over.
  for (cleaner_node_info* t = FindNextTextNode(a, nullptr, 0); t; t = FindNextTextNode(a, t, end)) {
    seen += Text(s, t) + "|";
    if (t->end > end) end = t->end;
  }
  EXPECT_EQ(seen, "one |two |three| four|");
  EXPECT_EQ(FindNextTextNode(a->content, nullptr, 0), a->content);  // a text root answers itself
}

TEST(TreeSearch, ElementsByNameAndAttribute) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<div><p><img src='b.gif' alt=1></p></div><img src='A_a_tabletab.gif' alt=2>"
                            "<map name=M><area href=h></map>",
                            0, "", 0, &s.import, nullptr),
            0);
  cleaner_node_info* first = BodyOf(s.import)->content;
  // All siblings of a level are tested before descending: the body-level image comes first.
  EXPECT_STREQ(GetAttributeValue(FindElementByName(first, "IMG"), "alt"), "2");
  int passed = 0;
  // Given the earlier match, the search returns the next one, here the nested image. The counter
  // must start at 0; it becomes 1 once the walk has met the earlier match.
  cleaner_node_info* second = FindElementByName(first, "img", nullptr, FindElementByName(first, "img"), &passed);
  EXPECT_STREQ(GetAttributeValue(second, "alt"), "1");
  EXPECT_EQ(passed, 1);
  // Either name may match: the page has no span, so the area inside the map is the answer.
  EXPECT_TRUE(IsElement(FindElementByName(first, "span", "area"), "area"));
  // The last argument chooses between the whole value (false) and a part of it (true). Both ignore
  // case, as the next two lines show.
  EXPECT_EQ(FindElementWithAttribute(first, "img", "src", "_a_tabletab", false), nullptr);
  EXPECT_STREQ(GetAttributeValue(FindElementWithAttribute(first, "img", "src", "_A_TABLETAB", true), "alt"), "2");
  EXPECT_TRUE(IsElement(FindElementWithAttribute(first, "map", "name", "m", false), "map"));
  // An empty part is contained in any value, so only the missing attribute can make this null.
  EXPECT_EQ(FindElementWithAttribute(first, "img", "usemap", "", true), nullptr);  // no such attribute
}

TEST(TreeSearch, TagsALimitedNumberOfLevelsDown) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<div><div><div><table><tr><td>x</td></tr></table></div></div><p>y</p></div>", 0, "",
                            0, &s.import, nullptr),
            0);
  cleaner_node_info* div = BodyOf(s.import)->content;
  ASSERT_TRUE(IsElement(div, "div"));
  // At zero levels the starting element itself can be the answer.
  EXPECT_EQ(FindDescendantByTag(div, "div", 0, true), div);
  // Counting from the outer div as level 0, the inner divs are levels 1 and 2 and the table is
  // level 3, so a limit of 2 just misses it.
  EXPECT_EQ(FindDescendantByTag(div, "table", 2, true), nullptr);
  EXPECT_TRUE(IsElement(FindDescendantByTag(div, "table", 3, true), "table"));
  EXPECT_TRUE(IsElement(FindDescendantByTag(div, "p", 1, false), "p"));
  // As written, the cell is at level 5, so the limit of 6 leaves one level to spare.
  EXPECT_TRUE(IsElement(FindDescendantByTag(div, "td", 6, false), "td"));
}

TEST(TreeSearch, ADeeplyNestedPageIsSearchedWithoutRecursion) {
  std::string page;
  // The spans are never closed, so each one nests in the one before, 4000 deep. A search using a
  // stack frame per level would risk running out of stack here.
  for (int i = 0; i < 4000; ++i) page += "<span>";
  page += "deep";
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString(page.c_str(), 0, "", 0, &s.import, nullptr), 0);
  cleaner_node_info* first = BodyOf(s.import)->content;
  EXPECT_EQ(Text(s, FindNextTextNode(first, nullptr, 0)), "deep");
  // A search without a match has to go all the way down and back up, which tests the way back as
  // well.
  EXPECT_EQ(FindElementByName(first, "img"), nullptr);
  EXPECT_EQ(FindElementWithAttribute(first, "img", "src", "x", true), nullptr);
}

}  // namespace
