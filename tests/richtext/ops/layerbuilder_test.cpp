// Layer builder and CSS lengths: the positioning, box-size and background records byte for byte.
#include <cstring>
#include <string>

#include "builder_fixture.h"
#include "richtext/ops/layerbuilder.h"

using buildfix::BeginRecord;
using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::EndRecord;
using buildfix::Expect;

namespace {

// The third argument decides the unit of a point length: "12pt" gives unit 2 with 0 and unit 0
// with 1, while em, ex and ch keep their own units with 1. Inches are stored in twentieths of a
// point, so "2in" becomes 2 * 1440 = 2880 with unit 1. The auto flag suppresses the unit even when
// a length stands beside it: "10px auto" gives length 10 and unit 0.
TEST(ParseLengthValueCSS, Table) {
  struct Case {
    const char* text;
    int keep;
    std::uint16_t flags;
    double length;
    std::uint8_t unit;
  } const cases[] = {
      {"auto", 0, kLengthAuto, 0, 0},  {"12pt", 0, 0, 12, 2},   {"12pt", 1, 0, 12, 0},  {"2in", 0, 0, 2880, 1},
      {"50%", 0, 0, 50, 3},            {"1.5em", 1, 0, 1.5, 4}, {"3ex", 1, 0, 3, 5},    {"8ch", 1, 0, 8, 6},
      {"inherit", 0, kLengthInherit, 0, 0}, {"10px auto", 0, kLengthAuto, 10, 0},
  };
  for (const Case& c : cases) {
    // Each row needs a zeroed value, because the parser adds to the flags already there instead of
    // clearing them.
    LENGTH_VALUE v{};
    ParseLengthValueCSS(&v, c.text, c.keep);
    EXPECT_EQ(v.flags, c.flags) << c.text;
    EXPECT_DOUBLE_EQ(v.length, c.length) << c.text;
    EXPECT_EQ(v.unit, c.unit) << c.text;
  }
  // A flag from an earlier parse into the same value is kept, and the unit is then 0.
  LENGTH_VALUE v{};
  ParseLengthValueCSS(&v, "auto", 1);
  ParseLengthValueCSS(&v, "10px", 1);
  EXPECT_EQ(v.flags, kLengthAuto);
  EXPECT_DOUBLE_EQ(v.length, 10);
  EXPECT_EQ(v.unit, 0);
}

// Appends one length as its 12 stored bytes: flags (2), the double (8), the unit (1) and a zero
// byte. The double goes out as its raw bits, low word first, so 10.0 is written as 0 and then
// 0x40240000. Returning the same Expect lets calls be chained.
Expect& Length(Expect& e, std::uint16_t flags, double length, std::uint8_t unit) {
  std::uint64_t bits = 0;
  std::memcpy(&bits, &length, sizeof bits);
  return e.U16(flags).U32(static_cast<std::uint32_t>(bits)).U32(static_cast<std::uint32_t>(bits >> 32)).U8(unit).U8(0);
}

class LayerBuilderTest : public BuilderTest {
 protected:
  std::vector<Bytes> Layer(const Bytes& head) const {
    std::vector<Bytes> found;
    for (const Bytes& r : Written())
      if (r[0] == head[0] && r[1] == head[1]) found.push_back(r);
    return found;
  }
};

// The position text lists top, left, width and height. A side named in the properties wins over
// it, so top is 5 * 1440 = 7200 with unit 1, not 10px, while left stays 20 with unit 2.
TEST_F(LayerBuilderTest, PositionsSizesAndOverrides) {
  ASSERT_EQ(BuildLayer(7, ctx(), "top=5in Scheme=FIXED", "10px;20px;300px;200px"), 0);
  Expect positioning;
  // The second byte is the record's length: 8 bytes of head, four lengths of 12 and 16 zero bytes
  // make 72.
  positioning.U8(107).U8(72).U8(3).U8(0).U32(7);
  Length(positioning, 0, 7200, 1);
  Length(positioning, 0, 20, 2);
  Length(positioning, 0, 0, 0);
  Length(positioning, 0, 0, 0);
  positioning.Zeros(16);
  Expect box;
  // Width and height go into this record, not the positioning one. Its length is 2 + 2 * 12 + 64 =
  // 90.
  box.U8(106).U8(90);
  Length(box, 0, 300, 2);
  Length(box, 0, 200, 2);
  box.Zeros(64);
  const std::vector<Bytes> records = Written();
  // Four leading records and a tail of five are read below, so fewer than nine would make the
  // indexing invalid.
  ASSERT_GE(records.size(), 9u);
  EXPECT_EQ(records[0], BeginRecord(108, 2));
  EXPECT_EQ(records[1], Bytes(Expect().U8(108).U8(18).Zeros(16)));
  EXPECT_EQ(records[2], positioning.bytes());
  EXPECT_EQ(records[3], box.bytes());
  const std::vector<std::uint16_t> tail = {129, 0xFF82, 131, 0xFF85, 222};
  const std::vector<std::uint16_t> sigs = Signatures();
  EXPECT_EQ(std::vector<std::uint16_t>(sigs.end() - 5, sigs.end()), tail);
  EXPECT_EQ(records.back(), EndRecord(108, 2));
  // A text run has 8 bytes before its characters, so a size of 8 means no text.
  EXPECT_EQ(records[records.size() - 2].size(), 8u);  // no Text=: an empty run
}

// Both texts end up in one value: "auto" from the position sets the flag and "top=10px" then sets
// the length to 10. The flag stays, so the unit is 0.
TEST_F(LayerBuilderTest, AutoTopKeepsItsFlag) {
  ASSERT_EQ(BuildLayer(0, ctx(), "top=10px", "auto;auto;250px;150px"), 0);
  const Bytes positioning = Written().at(2);
  LENGTH_VALUE top{};
  std::memcpy(&top, positioning.data() + 8, sizeof top);
  EXPECT_EQ(top.flags, kLengthAuto);
  EXPECT_DOUBLE_EQ(top.length, 10);
  EXPECT_EQ(top.unit, 0);
  EXPECT_EQ(positioning[2], 1);  // absolute by default
}

// Positions given as bare numbers (AppendLayer's "10", "20") are pixels, never a length without a unit;
// a unit the text names, and the auto flag, still win.
TEST_F(LayerBuilderTest, BareNumbersArePixels) {
  struct Case {
    const char* properties;
    const char* position;
    LENGTH_VALUE top, left;
  } const cases[] = {
      {"", "10;20;300;200", {0, 10, 2}, {0, 20, 2}},
      {"top=15 left=2in", "10;20", {0, 15, 2}, {0, 2880, 1}},
      {"", "auto;50%", {kLengthAuto, 0, 0}, {0, 50, 3}},
  };
  for (const Case& c : cases) {
    // The output has to start afresh for each row, because the positioning record is found by
    // counting from the first record written.
    SetUp();
    ASSERT_EQ(BuildLayer(0, ctx(), c.properties, c.position), 0);
    const Bytes positioning = Written().at(2);
    for (int i = 0; i < 2; ++i) {
      const LENGTH_VALUE& want = i == 0 ? c.top : c.left;
      LENGTH_VALUE got{};
      // The sides follow the 8-byte head at 12 bytes each, so top is at offset 8 and left at 20.
      std::memcpy(&got, positioning.data() + 8 + 12 * i, sizeof got);
      EXPECT_EQ(got.flags, want.flags) << c.position << " side " << i;
      EXPECT_DOUBLE_EQ(got.length, want.length) << c.position << " side " << i;
      EXPECT_EQ(got.unit, want.unit) << c.position << " side " << i;
    }
  }
  // A side the caller does not give stays empty.
  SetUp();
  ASSERT_EQ(BuildLayer(0, ctx(), "", "10;20"), 0);
  const Bytes positioning = Written().at(2);
  // The other two sides fill offsets 32 to 55, two lengths of 12 bytes.
  EXPECT_EQ(Bytes(positioning.begin() + 32, positioning.begin() + 56), Bytes(24, 0));
}

// A background image adds a group of its own straight after the four leading records. Without
// BackgroundRepeat the repeat byte is 4. The position may be null.
TEST_F(LayerBuilderTest, BackgroundGroup) {
  struct Case {
    const char* properties;
    std::uint8_t repeat;
  } const cases[] = {{"background-image=logo.gif", 4},
                     {"background-image=logo.gif BackgroundRepeat=horizontal", 3},
                     {"background-image=logo.gif BackgroundRepeat=centered", 6}};
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(BuildLayer(0, ctx(), c.properties, nullptr), 0);
    const std::vector<Bytes> records = Written();
    ASSERT_GE(records.size(), 8u);
    EXPECT_EQ(records[4], BeginRecord(99, 1));
    // The 8 before the zero bytes is the length of "logo.gif". The record's length is 26 + 8 zero
    // bytes + 8 characters = 42.
    EXPECT_EQ(records[5], Bytes(Expect().U16(0xFFF6).U16(42).U32(0).U16(3).U16(19).U16(8).Zeros(12).Zeros(8).Text("logo.gif")));
    EXPECT_EQ(records[6], Bytes(Expect().U8(99).U8(44).U8(c.repeat).Zeros(41))) << c.properties;
    EXPECT_EQ(records[7], EndRecord(99, 1));
  }
}

}  // namespace
