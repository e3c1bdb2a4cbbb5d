// Table builder: table, cell and pre-table records byte for byte, the column texts of every row, the
// cell border rule, nesting, and the stop at the first failed write.
#include <string>

#include "builder_fixture.h"
#include "richtext/ops/tablebuilder.h"

using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::Expect;

namespace {

// Drives BuildTable through the state it reads: column widths, fixed flags and column texts in the
// session's globals, table options on ctx(). Tests then pick the written records out of Written()
// by signature and compare them with bytes put together by hand.
class TableBuilderTest : public BuilderTest {
 protected:
  // Gives every test two default columns' worth of table width (2880 = 2 * 1440) and no column
  // texts. It can run again inside a test to start a new case from the same state.
  void SetUp() override {
    BuilderTest::SetUp();
    SetTableFitToWindow(0);
    SetHideFormulaPending(0);
    g()->table_width[0] = 2880;
    for (int c = 0; c < 64; ++c) {
      g()->column_width[0][c] = 1440;
      g()->column_fixed[0][c] = 0;
      g()->cell_options[c] = nullptr;
    }
  }
  void TearDown() override {
    for (char*& option : g()->cell_options) option = nullptr;  // the texts are the test's own
    SetTableFitToWindow(0);
    BuilderTest::TearDown();
  }
  globalvariables_info* g() { return session_.globals; }
  // Keeps the caller's pointer without copying, so the text must outlive the BuildTable call. The
  // tests pass string literals, which must never be written to or freed through this array.
  void Column(int c, const char* options) { g()->cell_options[c] = const_cast<char*>(options); }

  // A signature below 0x100 is one byte followed by a length byte, any other one is a word whose
  // high byte is 0xFF. The second byte therefore tells apart records that share a low byte: 163
  // matches A3 0E, while 0xFF82 matches 82 FF.
  std::vector<Bytes> OfSignature(std::uint16_t sig) const {
    std::vector<Bytes> found;
    for (const Bytes& r : Written())
      if ((r[0] == (sig & 0xFF)) && (sig < 0x100 ? (r[1] != 0xFF) : r[1] == 0xFF)) found.push_back(r);
    return found;
  }
  // The text starts after an 8-byte header. A record with nothing behind the header still adds an
  // empty string, so empty cells count in the expected lists.
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const Bytes& r : Written())
      if (r[0] == 0x85 && r[1] == 0xFF) texts.emplace_back(r.begin() + 8, r.end());
    return texts;
  }
};

Bytes TableBegin(std::uint8_t sig, std::uint16_t left, std::uint16_t flags) {
  return Expect().U8(sig).U8(14).U16(left).U16(40).U16(60).U16(0).U16(0).U16(flags);
}
// The defaults describe a cell without options. The fields add up to the 18 bytes given in the
// length byte.
Bytes Cell(std::uint8_t sig, std::uint8_t row, std::uint8_t column, std::uint16_t left, std::uint16_t right,
           std::uint16_t fraction, std::uint8_t border = 0x55, std::uint8_t flags = 0x02, std::uint16_t word = 0x1111) {
  return Expect().U8(sig).U8(18).U8(row).U8(column).U16(left).U16(right).U16(fraction).U8(border).U8(flags)
      .U16(word).U8(1).U8(1).U16(0);
}

TEST_F(TableBuilderTest, PlainTableFitToWindow) {
  SetTableFitToWindow(1);
  ASSERT_EQ(BuildTable(2, 1, ctx()), 0);
  // Flags are 3 with fit to window and 2 without it, so the mode shows up as bit 0.
  EXPECT_EQ(OfSignature(163), std::vector<Bytes>{TableBegin(163, 1440, 0x0003)});
  // The column count is BuildTable's first argument. Each cell begins where the one before it
  // ends, and 1440 of 2880, half the table, is the fraction 14400.
  const std::vector<Bytes> cells = {Cell(164, 0, 0, 1440, 2880, 14400), Cell(164, 0, 1, 2880, 4320, 14400)};
  EXPECT_EQ(OfSignature(164), cells);
  EXPECT_EQ(OfSignature(165), std::vector<Bytes>{Expect().U8(165).U8(6).Zeros(4).bytes()});
  EXPECT_TRUE(OfSignature(0xFFFB).empty());  // no property string: no pre-table record
  const std::vector<std::uint16_t> sigs = Signatures();
  // Must stop the test here: with fewer than three records the unsigned size() - 3 below would
  // wrap around.
  ASSERT_GE(sigs.size(), 3u);
  EXPECT_EQ(sigs[sigs.size() - 3], 129);  // closing paragraph, reference, empty text
  EXPECT_EQ(sigs[sigs.size() - 2], 131);
  EXPECT_EQ(sigs.back(), 0xFF85);
}

TEST_F(TableBuilderTest, ZeroTableWidthGivesNoFraction) {
  SetTableFitToWindow(1);
  // The fraction is a share of this width, so zero would be a divisor. The cell must get fraction
  // 0 although fit to window is on.
  g()->table_width[0] = 0;
  ASSERT_EQ(BuildTable(1, 1, ctx()), 0);
  EXPECT_EQ(OfSignature(164), std::vector<Bytes>{Cell(164, 0, 0, 1440, 2880, 0)});
}

TEST_F(TableBuilderTest, CellBorderRule) {
  // The characters fill the word's hex digits in the order third, fourth, first, second, counted
  // from the lowest, and the byte's bit pairs in the same order. N and X give 0, S gives 1, D
  // gives 2 in either case, and a digit gives itself. A short value repeats its last character:
  // "1N7" acts as 1, N, 7, 7 and gives 0x0177. The byte holds only two bits a side, and there 7
  // becomes 1, hence 0x15.
  struct Case {
    const char* value;
    std::uint8_t byte;
    std::uint16_t word;
  } const cases[] = {{"SDN1", 0x94, 0x2110}, {"X", 0x00, 0x0000}, {"X1", 0x45, 0x1011},
                     {"S", 0x55, 0x1111},    {"d", 0xAA, 0x2222}, {"1N7", 0x15, 0x0177}};
  for (const Case& c : cases) {
    std::uint8_t byte = 0x55;
    std::uint16_t word = 0x1111;
    ApplyCellBorder(c.value, &byte, &word);
    EXPECT_EQ(byte, c.byte) << c.value;
    EXPECT_EQ(word, c.word) << c.value;
  }
  ctx()->options = "CellBorder=SDN1";
  ASSERT_EQ(BuildTable(1, 1, ctx()), 0);
  EXPECT_EQ(OfSignature(164), std::vector<Bytes>{Cell(164, 0, 0, 1440, 2880, 0, 0x94, 0x02, 0x2110)});
}

TEST_F(TableBuilderTest, PreTableMaskAndMargins) {
  // Fixed columns form a mask of two 32-bit words: column 1 is bit 1 of the first (0x2), column 40
  // is bit 40 - 32 = 8 of the second (0x100).
  g()->column_fixed[0][40] = 1;
  g()->column_fixed[0][1] = 1;
  for (int c = 0; c < 41; ++c) g()->column_width[0][c] = 100;
  ctx()->options = "ColumnSpacing=0.5";
  ASSERT_EQ(BuildTable(41, 1, ctx()), 0);
  const std::vector<Bytes> pre = OfSignature(0xFFFB);
  ASSERT_EQ(pre.size(), 1u);  // no group key: the record alone, without begin and end
  EXPECT_EQ(pre[0], Bytes(Expect().U16(0xFFFB).U16(44).Zeros(4).U8(1).U8(41).U32(0x2).U32(0x100).Zeros(14)
                              .U8(1)  // set by the table property reader for a new record
                              .Zeros(11)));
  EXPECT_TRUE(OfSignature(221).empty());
  // ColumnSpacing=0.5 arrives as 720, half of 1440, in the fourth word.
  EXPECT_EQ(OfSignature(163)[0], Bytes(Expect().U8(163).U8(14).U16(1440).U16(40).U16(60).U16(720).U16(0).U16(2)));
}

// The pre-table group and its border come from border keys; a value holding a key family's name
// ("BorderThickness", "TableHTML") opens no group and adds no border.
TEST_F(TableBuilderTest, BorderKeyWordsInsideValuesAddNoBorder) {
  struct Case {
    const char* options;
    std::size_t begins, borders;
  } const cases[] = {
      {"ColumnSpacing=0.5 RowDisplay='BorderThickness TableHTMLId'", 0, 0},
      {"TableName='Notes on BorderThickness'", 1, 0},
      {"borderthicknesstop='2'", 1, 1},
      {"TableHTMLClass='grid'", 1, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.options);
    // Records pile up over the cases because the fixture is not reset between them, so each case
    // compares the growth of the counts.
    const std::size_t begins = OfSignature(221).size(), borders = OfSignature(0xFFFC).size();
    ctx()->options = k.options;
    ASSERT_EQ(BuildTable(1, 1, ctx()), 0);
    EXPECT_EQ(OfSignature(221).size() - begins, k.begins);
    EXPECT_EQ(OfSignature(0xFFFC).size() - borders, k.borders);
  }
}

TEST_F(TableBuilderTest, FitToWindowWordSetsTheMargin) {
  struct Case {
    const char* options;
    std::uint16_t left;
  } const cases[] = {{"TableWidth=fit_to_window", 1080}, {"TableWidth=FIT", 1440}, {"TableMarginLeft=0.5", 720}};
  for (const Case& c : cases) {
    // Resets the fit mode and the records for each case; the check for exactly one table begin
    // depends on it.
    SetUp();
    ctx()->options = c.options;
    ASSERT_EQ(BuildTable(1, 1, ctx()), 0) << c.options;
    const std::vector<Bytes> begins = OfSignature(163);
    ASSERT_EQ(begins.size(), 1u);
    EXPECT_EQ(plat::LoadU16(begins[0].data() + 2), c.left) << c.options;
  }
}

TEST_F(TableBuilderTest, ColumnTextsRepeatInEveryRow) {
  Column(0, "Text=a");
  Column(1, "b");
  // A key other than Text leaves the cell's text empty, while the bare "b" above is taken as the
  // text itself.
  Column(2, "x=1");
  ctx()->options = "TableName=T";
  ASSERT_EQ(BuildTable(3, 3, ctx()), 0);
  // Three rows of three texts, then the empty text of the closing paragraph.
  const std::vector<std::string> expected = {"a", "b", "", "a", "b", "", "a", "b", "", ""};
  EXPECT_EQ(Texts(), expected);
  // Column definitions are written in row 0 only, with ids following the outer paragraph's.
  const std::vector<Bytes> pabs = OfSignature(0xFF82);
  ASSERT_EQ(pabs.size(), 3u);
  const std::uint16_t first = plat::LoadU16(pabs[0].data() + 4);
  EXPECT_EQ(plat::LoadU16(pabs[1].data() + 4), first + 1);
  EXPECT_EQ(plat::LoadU16(pabs[2].data() + 4), first + 2);
  EXPECT_EQ(OfSignature(221).size(), 1u);  // TableName= opens the pre-table group
}

TEST_F(TableBuilderTest, CellOptionsColourLabelsAndAlignment) {
  Column(0, "Text=x CellColor=red VertAlign=center RowHeight=0.5 TabLabel=Tab1 CellHTMLID=c1");
  ASSERT_EQ(BuildTable(1, 1, ctx()), 0);
  const Bytes cell = OfSignature(164).at(0);
  // Byte 11 is the cell's flags: 0x02 is there without options, the other two bits come from the
  // options above.
  EXPECT_EQ(cell[11], 0x02 | 0x01 | 0x20);
  EXPECT_EQ(OfSignature(226), std::vector<Bytes>{Expect().U8(226).U8(4).U16(720).bytes()});
  const std::vector<Bytes> labels = OfSignature(0xFFE3);
  ASSERT_EQ(labels.size(), 1u);
  EXPECT_EQ(plat::LoadU16(labels[0].data() + 138), 2);
  EXPECT_EQ(OfSignature(211).size(), 1u);
  EXPECT_EQ(OfSignature(0xFF7B), std::vector<Bytes>{Expect().U16(0xFF7B).U16(28).U16(2).Zeros(20).Text("c1").bytes()});
}

TEST_F(TableBuilderTest, NestedTableUsesTheNestedSignatures) {
  const Bytes outer_begin = TableBegin(163, 0, 2);
  const Bytes outer_cell = Cell(164, 0, 0, 0, 2880, 0);
  // Appending a table begin and a cell leaves an outer table open in the output's depth count,
  // which makes BuildTable choose 207, 208 and 209 over 163, 164 and 165.
  ASSERT_EQ(AppendCDRecord(outer_begin.data(), 163, 14, &ctx()->out), 0);
  ASSERT_EQ(AppendCDRecord(outer_cell.data(), 164, 18, &ctx()->out), 0);
  ASSERT_EQ(BuildTable(1, 1, ctx()), 0);
  EXPECT_EQ(OfSignature(207).size(), 1u);
  EXPECT_EQ(OfSignature(208).size(), 1u);
  EXPECT_EQ(OfSignature(209).size(), 1u);
  // The nested end closes its own level only; the outer table is still open.
  EXPECT_EQ(ctx()->out.table_depth, 1);
}

// Records go to a capture that refuses the first cell: nothing after it may be written, and its status
// is the result.
struct Capture {
  std::vector<std::uint16_t> signatures;
  // Static because the output holds a plain function pointer and hands the object back as target.
  // A refused cell is not recorded, so the list holds accepted records only.
  static plat::STATUS Take(void* target, const std::uint8_t*, std::uint16_t signature, std::uint16_t) {
    auto* self = static_cast<Capture*>(target);
    if (signature == 164) return 4711;
    self->signatures.push_back(signature);
    return 0;
  }
};

TEST_F(TableBuilderTest, StopsAtTheFirstRefusedWrite) {
  Capture capture;
  ctx()->out.capture_target = &capture;
  ctx()->out.capture_record = &Capture::Take;
  EXPECT_EQ(BuildTable(2, 2, ctx()), 4711);
  // The capture is a local, so the output must let go of it before the test returns and leaves a
  // dangling pointer.
  ctx()->out.capture_target = nullptr;
  ctx()->out.capture_record = nullptr;
  // Calling back() on an empty vector is undefined, so the test has to stop here if nothing was
  // taken.
  ASSERT_FALSE(capture.signatures.empty());
  EXPECT_EQ(capture.signatures.back(), 163);  // the table begin was the last record taken
}

}  // namespace
