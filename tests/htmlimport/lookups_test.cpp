// Attribute lookups on the cleaned tree and the known tag names.
#include <gtest/gtest.h>

#include "cleaner_fixture.h"
#include "htmlimport/knowntags.h"

using namespace cleanertest;

namespace {

TEST(AttributeLookup, FirstMatchIgnoringCase) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<font SIZE=3 class=a class=b nowrap>x</font>", 0, "", 0, &s.import, nullptr), 0);
  const cleaner_node_info* font = BodyOf(s.import)->content;
  ASSERT_TRUE(IsElement(font, "font"));
  EXPECT_STREQ(GetAttributeValue(font, "size"), "3");
  EXPECT_STREQ(GetAttributeValue(font, "SIZE"), "3");
  EXPECT_STREQ(GetAttributeValue(font, "class"), "a");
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
  for (const cleaner_tag_info* row = CleanerTagTable; row->name; ++row) {
    EXPECT_EQ(IsKnownTagName(row->name), 1) << row->name;
    ++rows;
  }
  EXPECT_EQ(rows, 114u);
  EXPECT_EQ(IsKnownTagName("v:imagedata"), 1);
  EXPECT_EQ(IsKnownTagName("w:wrap"), 1);
  EXPECT_EQ(IsKnownTagName("IMG"), 0);
  EXPECT_EQ(IsKnownTagName("section"), 0);
  EXPECT_EQ(IsKnownTagName(""), 0);
  EXPECT_EQ(IsKnownTagName(nullptr), 0);
  // The paragraph-block flag is on exactly these elements.
  std::string flagged;
  for (const cleaner_tag_info* row = CleanerTagTable; row->name; ++row)
    if (row->model & kTagParagraphBlock) flagged += std::string(row->name) + " ";
  EXPECT_EQ(flagged, "p h1 h2 h3 h4 h5 h6 ul ol pre blockquote div align center ");
}

}  // namespace
