// "MarkDelimitedHTML=Yes" of the HTML output: the delimiters of HTML written into the text become bold
// black runs of the field before the page is written, and the page still carries every character.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/textruns.h"
#include "support/nsf_tool.h"

namespace {

using enginetest::Bytes;

using itemtest::Runs;
using itemtest::TextRun;

class MarkDelimited : public enginetest::EngineDb {};

TEST_F(MarkDelimited, DelimitersBecomeBoldBlackAndThePageKeepsThem) {
  NuvexRTItem* item = Body({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("a [<b>x</b>] z")});
  item->ExportToHTML(ini_.File("page.htm").c_str(), "HTML", "MarkDelimitedHTML=Yes", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  std::string all;
  bool open_bold = false, close_bold = false;
  for (const TextRun& r : Runs(Stored())) {
    all += r.text;
    if (r.text == "[<") open_bold = (r.attributes & 1) && r.colour == 0;
    if (r.text == ">]") close_bold = (r.attributes & 1) && r.colour == 0;
  }
  EXPECT_EQ(all, "a [<b>x</b>] z");
  EXPECT_TRUE(open_bold);
  EXPECT_TRUE(close_bold);
  const std::string page = qvtest::Slurp(ini_.File("page.htm"));
  EXPECT_NE(page.find("[&lt;"), std::string::npos) << page;
  EXPECT_NE(page.find("&gt;]"), std::string::npos) << page;
}

}  // namespace
