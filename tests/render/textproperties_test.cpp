// Language spans over real notes: the span's text-property id is looked up in the note's
// "$TextProperties" item and written as the lang attribute of the run, lower-cased, escaped and cut to
// the context's field; a span whose id is missing, or a note whose item is damaged or of another type,
// writes no lang attribute and loses no text.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cd/structures.h"
#include "platform/nsf/item.h"
#include "platform/nsf/types.h"
#include "render/page_fixture.h"
#include "render/textrun.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;
namespace tp = plat::cd::text_properties;

struct Property {
  std::uint32_t id;
  std::string name;
};

// The stored form of the item (without its type word): the header, then one entry per property.
std::vector<std::uint8_t> TextProperties(const std::vector<Property>& properties, std::uint32_t count) {
  std::vector<std::uint8_t> out(plat::cd::StoredSize(plat::cd::kTypeTextPropertiesHeader));
  const auto put32 = [](std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[tp::kHeaderSignature] = 0x70;
  out[tp::kHeaderSignature + 1] = 0xFF;
  put32(out.data() + tp::kHeaderCount, count);
  const std::size_t size = plat::cd::StoredSize(plat::cd::kTypeTextProperty);
  for (const Property& p : properties) {
    const std::size_t at = out.size();
    out.resize(at + size);
    out[at + tp::kEntrySignature] = 0x80;
    out[at + tp::kEntrySignature + 1] = 0xFF;
    put32(out.data() + at + tp::kEntryLength, static_cast<std::uint32_t>(size));
    put32(out.data() + at + tp::kEntryId, p.id);
    for (std::size_t i = 0; i < p.name.size() && tp::kEntryName + i < size; ++i)
      out[at + tp::kEntryName + i] = static_cast<std::uint8_t>(p.name[i]);
  }
  return out;
}

CdRecords Spans(std::uint32_t id) {
  CdRecords r;
  const auto b = [](std::uint32_t v) {
    return CdRecords::Bytes{static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                            static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  };
  r.Text("before ").Raw(111, b(id)).Text("inside").Raw(110, {}).Text(" after");
  return r;
}

TEST_F(PageTest, LanguageSpansTakeTheirNameFromTheTextProperties) {
  struct Row {
    const char* what;
    std::vector<Property> properties;
    std::uint32_t count;
    std::uint32_t span;
    std::uint16_t type;
    const char* lang;  // nullptr: no lang attribute
  };
  const std::string long_name(200, 'X');
  const std::vector<Row> rows = {
      {"found, lower-cased", {{7, "x"}, {9, "FR-CA"}}, 2, 9, plat::nsf::TYPE_COMPOSITE, "lang=\"fr-ca\""},
      {"not among the entries", {{7, "de"}}, 1, 9, plat::nsf::TYPE_COMPOSITE, nullptr},
      {"count past the stored entries", {{7, "de"}}, 1000000, 9, plat::nsf::TYPE_COMPOSITE, nullptr},
      {"an item of another type", {{9, "de"}}, 1, 9, plat::nsf::TYPE_TEXT, nullptr},
      {"markup in the name", {{9, "a\"b><i>c"}}, 1, 9, plat::nsf::TYPE_COMPOSITE, "lang=\"a&quot;b&gt;&lt;i&gt;c\""},
      {"a name longer than the field", {{9, long_name}}, 1, 9, plat::nsf::TYPE_COMPOSITE,
       nullptr /* checked below */},
  };
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_NE(Load(Spans(row.span)), nullptr);
    const std::vector<std::uint8_t> value = TextProperties(row.properties, row.count);
    ASSERT_EQ(plat::nsf::ItemAppend(note_, 0, "$TextProperties", row.type, value), plat::NOERROR);
    const std::string page = Render("XHTML 1.0", "");
    const std::string body = Body(page);
    // Every character of the text, in order, whatever the span's name.
    const std::size_t before = body.find("before");
    const std::size_t inside = body.find("inside");
    const std::size_t after = body.find("after");
    EXPECT_TRUE(before < inside && inside < after && after != std::string::npos) << body;
    if (row.properties[0].name == long_name) {
      const std::size_t lang = body.find("lang=\"");
      ASSERT_NE(lang, std::string::npos) << body;
      const std::size_t end = body.find('"', lang + 6);
      EXPECT_GT(end - lang - 6, 0u);
      EXPECT_LT(end - lang - 6, 64u) << "the name is cut to the context's field";
      EXPECT_EQ(body.substr(lang + 6, end - lang - 6).find_first_not_of('x'), std::string::npos) << body;
    } else if (row.lang) {
      EXPECT_NE(body.find(row.lang), std::string::npos) << body;
    } else {
      EXPECT_EQ(body.find("lang="), std::string::npos) << body;
    }
    // Well-formed whatever the name held: nothing of it became markup.
    const std::string file = ini_.File("lang.xhtml");
    std::ofstream(file, std::ios::binary) << page;
    int status = -1;
    const std::string out = qvtest::Shell("xmllint --noout '" + file + "'", &status);
    EXPECT_EQ(status, 0) << out << page;
  }
}

TEST(TextPropertyName, RefusesMissingNoteAndDestination) {
  char name[8];
  EXPECT_EQ(GetTextPropertyName(0, 1, name, sizeof name), 546);
  EXPECT_EQ(GetTextPropertyName(1, 1, nullptr, sizeof name), 546);
  EXPECT_EQ(GetTextPropertyName(1, 1, name, 0), 546);
}

}  // namespace
