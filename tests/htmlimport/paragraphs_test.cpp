// Block paragraphs of the HTML import: the paragraph property texts and border property texts built
// from an element's CSS and attributes, and, on a real database, the paragraph records, definitions,
// references and border records that blocks and headings write.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "cleaner_fixture.h"
#include "htmlimport/blocks.h"
#include "htmlimport/paraprops.h"
#include "import_fixture.h"
#include "richtext/records/pabdef.h"

using namespace cleanertest;

namespace {

using qvimport::ImportDb;
using qvimport::Record;

constexpr const char* kPlainP =
    "-LIST_TYPE Above='double' Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='1.00in' "
    "LeftMarginFirst='1.00in' FirstLeftMarginOffset='1.00in' RightMarginPercent='100%'";

TEST(ParagraphProperties, Table) {
  struct Row {
    const char* html;  // the element of id x
    int table_level;
    const char* want;  // the whole text, or (with a leading '~') a part of it
    const char* absent = nullptr;
  };
  const Row rows[] = {
      {"<p id=x>a</p>", 0, kPlainP},
      {"<table><tr><td><p id=x>a</p></td></tr></table>", 1,
       "-LIST_TYPE Justify='left' -RTL LeftMargin='1.00in' LeftMarginOffset='0.00in' LeftMarginFirst='1.00in' "
       "FirstLeftMarginOffset='0.00in' RightMarginPercent='100%'"},
      {"<p id=x class=MsoNormal>a</p>", 0, "~Justify", "Above"},
      {"<blockquote id=x>a</blockquote>", 0, "~ LeftMargin='1.25in' LeftMarginOffset='1.25in'"},
      {"<p id=x style='margin-bottom:0.5in'>a</p>", 0, "~-LIST_TYPE Below=DOUBLE Above='double'"},
      {"<p id=x style='margin-bottom:0.15in'>a</p>", 0, "~ Below='1.5'"},
      {"<p id=x style='margin-bottom:0.05in'>a</p>", 0, "~-LIST_TYPE Above", "Below"},
      {"<p id=x style='margin-bottom:0.5in;margin-top:0.5em'>a</p>", 0, "~-LIST_TYPE Below=DOUBLE Above='1.5' Justify"},
      // 1em is the renderer's margin for double spacing; as a line height it goes by its inches.
      {"<p id=x style='margin-top:1em;margin-bottom:1EM'>a</p>", 0, "~-LIST_TYPE Below=DOUBLE Above=DOUBLE Justify"},
      {"<p id=x style='line-height:1em'>a</p>", 0, "~Justify", "InterLine"},
      // Line heights as the renderer writes them: 2em double, 1.5em one and a half.
      {"<p id=x style='line-height:2em'>a</p>", 0, "~ InterLine=DOUBLE"},
      {"<p id=x style='line-height:1.5em'>a</p>", 0, "~ InterLine='1.5'"},
      {"<p id=x style='line-height:normal'>a</p>", 0, "~Justify", "InterLine"},
      {"<p id=x style='text-indent:10%'>a</p>", 0, "~ FirstLeftMarginPercent='11%'"},
      {"<p id=x style='text-indent:1.5in'>a</p>", 0, "~ LeftMarginFirst='1.50in'"},
      {"<p id=x style='margin-right:20%'>a</p>", 0, "~ RightMarginPercent='80'"},
      {"<p id=x style='margin-right:2in'>a</p>", 0, "~ RightMarginOffset='3.00in'"},
      {"<p id=x style='margin-right:0.5in'>a</p>", 0, "~-LIST_TYPE", "RightMargin"},
      {"<p id=x style='width:5in'>a</p>", 0, "~ RightMarginOffset='6.00in'"},
      {"<p id=x align=right>a</p>", 0, "~ Justify='right'"},
      {"<center id=x>a</center>", 0, "~ Justify='center'"},
      {"<p id=x dir=rtl>a</p>", 0, "~ -RTL"},  // the flag is the walk's; the text reads it only
      // A value taken from the document cannot add keys of its own.
      {"<p id=x align=\"right' LeftMargin='9in\">a</p>", 0, "~ Justify='right' -RTL LeftMargin='1.00in'", "9in"},
  };
  for (const Row& row : rows) {
    Doc doc(row.html);
    doc.s.import.table_level = row.table_level;
    std::string text;
    BuildParagraphProperties(&doc.s.import, doc.ById("x"), &text);
    if (row.want[0] == '~') {
      EXPECT_NE(text.find(row.want + 1), std::string::npos) << row.html << "\n" << text;
    } else {
      EXPECT_EQ(text, row.want) << row.html;
    }
    if (row.absent) {
      EXPECT_EQ(text.find(row.absent), std::string::npos) << row.html << "\n" << text;
    }
  }
}

TEST(BorderProperties, Table) {
  struct Row {
    const char* html;
    int omit_zero;
    const char* want;
  };
  const Row rows[] = {
      {"<div id=x border=1>a</div>", 1,
       " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1' "
       "BorderStyle='SOLID'"},
      {"<div id=x>a</div>", 1, ""},
      {"<div id=x>a</div>", 0,
       " BorderThicknessBottom='0' BorderThicknessTop='0' BorderThicknessLeft='0' BorderThicknessRight='0' "
       "BorderStyle='SOLID'"},
      {"<div id=x style='border-bottom:12px solid;border-right:12px solid'>a</div>", 1,
       " BorderEffects='DROP_SHADOW' BorderStyle='none'"},
      {"<div id=x style='border-style:hidden'>a</div>", 1, " BorderStyle='none'"},
      {"<div id=x style='border-width:2px'>a</div>", 1,
       " BorderThicknessBottom='2px' BorderStyle='SOLID' BorderThicknessTop='2px' BorderThicknessLeft='2px' "
       "BorderThicknessRight='2px'"},
      {"<img id=x hspace=10 src=a.gif>", 1, " OuterLeft='10' OuterRight='10'"},
      {"<img id=x hspace=20 style='margin-left:10px' src=a.gif>", 1, " OuterLeft='10'"},
      {"<div id=x border=1 style='padding-left:5px'>a</div>", 1,
       " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1' "
       "BorderStyle='SOLID' PaddingLeft='5'"},
      {"<div id=x style='padding-left:5px'>a</div>", 1, ""},
      // A colour with a quote in it stops there.
      {"<div id=x border=1 style=\"border-color:red' BorderStyle='x\">a</div>", 1,
       " BorderThicknessBottom='1' BorderThicknessTop='1' BorderThicknessLeft='1' BorderThicknessRight='1' "
       "BorderColor='red' BorderStyle='SOLID'"},
  };
  for (const Row& row : rows) {
    Doc doc(row.html);
    std::string text;
    CalcBorderSetFromHTML(&doc.s.import, doc.ById("x"), &text, row.omit_zero);
    EXPECT_EQ(text, row.want) << row.html;
  }
  const struct {
    const char* html;
    const char* want;
    int result;
  } cells[] = {
      {"<table id=x style='border-color:rgb(1,2,3) solid'><tr><td>a</td></tr></table>", " CellBorderColor='rgb(1,2,3)'", 0},
      {"<table id=x style='border-color:none;border-top-color:#00ff00 x'><tr><td>a</td></tr></table>",
       " CellBorderColor='#00ff00'", 0},
      {"<table id=x style='border-style:double;border-width:0'><tr><td>a</td></tr></table>", " CellBorderStyle='none'", 0},
      {"<table id=x style='border-style:double'><tr><td>a</td></tr></table>", " CellBorderStyle='solid'", 0},
      {"<table id=x style='border-style:groove;border-color:#123456'><tr><td>a</td></tr></table>",
       " CellBorderColor='#123456' CellBorderStyle='emboss'", 1},
  };
  for (const auto& row : cells) {
    Doc doc(row.html);
    std::string text;
    EXPECT_EQ(CalcCellBorderFromHTML(&doc.s.import, doc.ById("x"), &text), row.result) << row.html;
    EXPECT_EQ(text, row.want) << row.html;
  }
}

TEST(PlainBlocks, AttributeTests) {
  Doc doc("<p id=b align=left dir=ltr>x</p>");
  const char* n[] = {"align", "left", "dir", "ltr", "style", "line-height:normal;"};
  // The id attribute itself is not plain: only documents' own blocks without ids pass.
  EXPECT_FALSE(HasOnlyPlainAttributes(doc.ById("b"), n[0], n[1], n[2], n[3], n[4], n[5], true));
  EXPECT_FALSE(HasOnlyPlainAttributes(nullptr, n[0], n[1], n[2], n[3], n[4], n[5], true));
  Doc plain("<div><p align=left dir=ltr>x</p><p align=LEFT>y</p><p>z</p></div>");
  std::vector<cleaner_node_info*> ps;
  for (cleaner_node_info* x = plain.s.import.root; x; x = NextNodeInTree(x, plain.s.import.root))
    if (IsElement(x, "p")) ps.push_back(x);
  ASSERT_EQ(ps.size(), 3u);
  EXPECT_TRUE(HasOnlyPlainAttributes(ps[0], n[0], n[1], n[2], n[3], n[4], n[5], false));   // exactly two seen
  EXPECT_FALSE(HasOnlyPlainAttributes(ps[1], n[0], n[1], n[2], n[3], n[4], n[5], false));  // one seen
  EXPECT_TRUE(HasOnlyPlainAttributes(ps[1], n[0], n[1], n[2], n[3], n[4], n[5], true));
  EXPECT_TRUE(HasOnlyPlainAttributes(ps[2], n[0], n[1], n[2], n[3], n[4], n[5], true));
  EXPECT_TRUE(IsPlainBlock(ps[0]));
  EXPECT_TRUE(IsPlainBlock(ps[2]));
  Doc classed("<div><p class=k>x</p></div>");
  for (cleaner_node_info* x = classed.s.import.root; x; x = NextNodeInTree(x, classed.s.import.root))
    if (IsElement(x, "p")) {
      EXPECT_FALSE(IsPlainBlock(x));
    }
}

class Paragraphs : public ImportDb {
 protected:
  std::vector<std::uint16_t> Signatures() {
    std::vector<std::uint16_t> out;
    for (const Record& r : Stored()) out.push_back(r.signature);
    return out;
  }
  static _CDPABDEFEXT Pab(const Record& r) { return PabFromBytes(r.raw.data(), r.raw.size()); }
  // The definitions by id and the ids referenced, in order.
  void Definitions(std::map<int, _CDPABDEFEXT>* defs, std::vector<int>* refs) {
    for (const Record& r : Stored()) {
      if (r.signature == 0xFF82) (*defs)[Pab(r).pab_id] = Pab(r);
      if (r.signature == 131) refs->push_back(r.raw[2] | (r.raw[3] << 8));
    }
  }
};

TEST_F(Paragraphs, EqualBlocksShareOneDefinition) {
  ASSERT_EQ(Append(3, "<div>x</div><p style='margin-left:1in'>a</p><p style='margin-left:1in'>b</p>"), 0);
  std::map<int, _CDPABDEFEXT> defs;
  std::vector<int> refs;
  Definitions(&defs, &refs);
  int indented = 0;
  for (const auto& [id, pab] : defs)
    if (pab.left_margin == 2880) ++indented;
  EXPECT_EQ(indented, 1);
  // Both paragraphs refer to it.
  int to_indented = 0;
  for (int r : refs)
    if (defs.count(r) && defs[r].left_margin == 2880) ++to_indented;
  EXPECT_EQ(to_indented, 2);
}

TEST_F(Paragraphs, PageBreaksTabsFontSizeAndBorders) {
  ASSERT_EQ(Append(3, "<div>x</div><p style='page-break-after:always'>a</p><p>b</p>"), 0);
  std::map<int, _CDPABDEFEXT> defs;
  std::vector<int> refs;
  Definitions(&defs, &refs);
  int breaks = 0;
  for (const auto& [id, pab] : defs) breaks += pab.flags & PABFLAG_PAGINATE_BEFORE ? 1 : 0;
  EXPECT_EQ(breaks, 1);

  NewNote();
  ASSERT_EQ(Append(3, "<div>x</div><p style='--notestabs: L1 C2.5 R4'>a</p>", "SupportRoundtrip=Yes"), 0);
  defs.clear();
  refs.clear();
  Definitions(&defs, &refs);
  bool tabs = false;
  for (const auto& [id, pab] : defs)
    if (pab.tab_count == 3) {
      tabs = true;
      EXPECT_EQ((std::vector<int>{pab.tabs[0], pab.tabs[1], pab.tabs[2]}), (std::vector<int>{1440, 3600, 5760}));
      EXPECT_EQ(pab.tab_types, 0u | (3u << 2) | (1u << 4));
    }
  EXPECT_TRUE(tabs);

  // More tab tokens than a definition holds: the first 20 are kept, nothing written past them.
  std::string many;
  for (int i = 0; i < 30; ++i) many += " L" + std::to_string(i % 9 + 1);
  NewNote();
  ASSERT_EQ(Append(3, "<div>x</div><p style='--notestabs:" + many + "'>a</p>", "SupportRoundtrip=Yes"), 0);
  defs.clear();
  Definitions(&defs, &refs);
  bool twenty = false;
  for (const auto& [id, pab] : defs) twenty = twenty || pab.tab_count == 20;
  EXPECT_TRUE(twenty);

  // A block's font size is the current font's (the line break at its start takes it): 14px gives 11
  // points, 2pc 24 (whole picas times 12 here, unlike text runs).
  for (const auto& [css, size] : {std::pair{"14px", 11}, std::pair{"2pc", 24}}) {
    NewNote();
    ASSERT_EQ(Append(3, std::string("<div>x</div><div style='font-size:") + css + "'><br>b</div>"), 0);
    int got = 0;
    for (const Record& r : Stored())
      if (r.signature == 0xFF85 && r.raw.size() == 9 && r.raw[8] == 0) got = r.raw[7];
    EXPECT_EQ(got, size) << css;
  }

  // A bordered paragraph writes a border record after its reference.
  NewNote();
  ASSERT_EQ(Append(3, "<div>x</div><p style='border:1px solid red'>a</p>"), 0);
  const std::vector<std::uint16_t> sigs = Signatures();
  bool border_after_reference = false;
  for (std::size_t i = 1; i < sigs.size(); ++i) border_after_reference |= sigs[i] == 0xFFFC && sigs[i - 1] == 131;
  EXPECT_TRUE(border_after_reference);
}

TEST_F(Paragraphs, FirstBlockOfTheBodyAndHeadings) {
  // A plain p as the first child of the body writes no paragraph record of its own.
  ASSERT_EQ(Append(3, "<p>a</p>"), 0);
  const std::vector<std::uint16_t> sigs = Signatures();
  int paragraphs = 0;
  for (std::uint16_t s : sigs) paragraphs += s == 129;
  EXPECT_LE(paragraphs, 1);  // the field's own first paragraph only

  // A heading starts a paragraph with its own definition; text after it follows in a new paragraph.
  NewNote();
  ASSERT_EQ(Append(3, "<div>x</div><h1>T</h1>after"), 0);
  std::vector<std::string> texts;
  std::vector<std::uint16_t> order;
  for (const Record& r : Stored()) {
    if (r.signature == 0xFF85 && r.raw.size() > 8) texts.emplace_back(r.raw.begin() + 8, r.raw.end());
    order.push_back(r.signature);
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"x", "T", "after"}));
  // Paragraph records stand before the heading's text and between it and the text after it.
  std::string shape;
  for (const Record& r : Stored()) {
    if (r.signature == 129) shape += 'P';
    if (r.signature == 0xFF85 && r.raw.size() > 8) shape += std::string(r.raw.begin() + 8, r.raw.end());
  }
  EXPECT_EQ(shape, "xPTPafter");
}

}  // namespace
