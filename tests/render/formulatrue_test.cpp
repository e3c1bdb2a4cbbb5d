// "FormulaTrue=" reaches every formula a page evaluates: a formula section title (the computed-text path
// that computed text and cell background names share) and a formula-named image resource are prepared
// for the mode before they are evaluated, as hide-when and hotspot formulas are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/formula/formula.h"
#include "render/construct_records.h"
#include "render/graphics_records.h"
#include "render/page_fixture.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

std::string Compiled(const std::string& text) {
  std::vector<std::uint8_t> bytes;
  EXPECT_EQ(plat::FormulaCompileBytes(text, &bytes, nullptr), plat::NOERROR) << text;
  return std::string(bytes.begin(), bytes.end());
}

// A section whose title is a formula (bar flag 0x2000), then a graphic showing the image resource that a
// formula names (reference flag 0x1).
CdRecords Records() {
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  constructtest::V4(r, 13);
  constructtest::Bar(r, 0x2 | 0x2000, Compiled("@If(@IsNewDoc; \"fresh\"; \"stored\") + \"/\" + @ThisName"));
  r.Text("inside").Paragraph();
  constructtest::EndRecord(r, 174);
  grtest::Bytes reference = grtest::ResourceRef(Compiled("@If(@IsDocBeingEdited; \"edit.gif\"; \"read.gif\")"));
  reference[4] |= 0x1;
  r.Paragraph().Whole(grtest::Graphic()).Whole(reference).Text("after").Paragraph();
  return r;
}

TEST_F(PageTest, FormulaTrueModeReachesSectionTitlesAndImageResourceNames) {
  struct Row {
    const char* options;
    const char* title;
    const char* image;
  };
  const Row rows[] = {
      {"", "stored/", "/read.gif?OpenImageResource"},
      {"FormulaTrue=none", "stored/", "/read.gif?OpenImageResource"},
      {"FormulaTrue='new this'", "fresh/Body", "/read.gif?OpenImageResource"},
      {"FormulaTrue=edit", "stored/", "/edit.gif?OpenImageResource"},
  };
  for (const Row& row : rows) {
    const std::string page = Render(Records(), "HTML", std::string("ExpandAll=Yes ") + row.options);
    const std::string text = ReadBack(page);
    EXPECT_NE(text.find(row.title), std::string::npos) << row.options << "\n" << text;
    EXPECT_NE(page.find(row.image), std::string::npos) << row.options << "\n" << Body(page);
  }
}

}  // namespace
