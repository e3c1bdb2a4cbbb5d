// Image and graphic builders: the records of an inline image, a background image and a linked graphic,
// byte for byte.
#include <string>

#include "builder_fixture.h"
#include "richtext/ops/imagebuilder.h"

using buildfix::BeginRecord;
using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::EndRecord;
using buildfix::Expect;

namespace {

// 28 bytes in all, with the length as a 32-bit value because the signature is below 0x100. In
// these tests flag 1 marks the inline images, and 2 joins it when an alignment record (223 or 224)
// follows.
Bytes Graphic(std::uint16_t width, std::uint16_t height, std::uint8_t flags) {
  return Expect().U16(153).U32(28).U16(width).U16(height).Zeros(14).U8(2).U8(flags).Zeros(2);
}
// Also 28 bytes. The type is 1 for the GIF cases and 2 for ImageType=jpeg; a side that nobody
// gives is 100.
Bytes ImageHeader(std::uint16_t type, std::uint16_t width, std::uint16_t height) {
  return Expect().U16(125).U32(28).U16(type).U16(width).U16(height).Zeros(16);
}
// 34 fixed bytes, then the name without a terminating zero. Inline images use it with 0xFFF6 and
// backgrounds with 0xFF5A.
Bytes Resource(std::uint16_t sig, std::uint16_t type, std::uint16_t cls, const std::string& name) {
  return Expect().U16(sig).U16(static_cast<std::uint16_t>(34 + name.size())).U32(0).U16(type).U16(cls)
      .U16(static_cast<std::uint16_t>(name.size())).U16(0).U16(0).Zeros(8).Zeros(8).Text(name);
}
Bytes Repeat(std::uint8_t mode) { return Expect().U16(0xFFEE).U16(10).U8(mode).Zeros(5); }

// Adds nothing to the base fixture; it gives these tests a suite name of their own.
class ImageBuilderTest : public BuilderTest {};

TEST_F(ImageBuilderTest, InlineImageCutsItsPathOnACopy) {
  // A writable array, so that a cut made in place would show. The record must hold the path up to
  // the question mark while the caller's text stays whole.
  char path[] = "images/a.gif?OpenImageResource";
  ASSERT_EQ(BuildImage(3, 19, path, nullptr, 0, ctx()), 0);
  EXPECT_STREQ(path, "images/a.gif?OpenImageResource");
  const std::vector<Bytes> expected = {BeginRecord(153, 1), Graphic(0, 0, 1), ImageHeader(1, 100, 100),
                                       Resource(0xFFF6, 3, 19, "images/a.gif"), EndRecord(153, 1)};
  EXPECT_EQ(Written(), expected);
}

TEST_F(ImageBuilderTest, OtherClassesWriteNothing) {
  // Class 8 instead of 19 is no error: the call returns 0 and writes nothing, even with a valid
  // repeat property.
  EXPECT_EQ(BuildImage(3, 8, "a.gif", "Repeat=tile", 1, ctx()), 0);
  EXPECT_TRUE(Written().empty());
}

TEST_F(ImageBuilderTest, BackgroundRepeatModes) {
  // Missing and unknown words both fall back to mode 4, and the words match in whatever case they
  // are written. The path used below also shows that a background name is cut at the exclamation
  // mark.
  struct Case {
    const char* properties;
    std::uint8_t mode;
  } const cases[] = {{nullptr, 4},          {"Repeat=tile_x", 4},    {"Repeat=size_to_fit", 5},
                     {"Repeat=Repeat_Once", 1}, {"Repeat=REPEAT_VERT", 2}, {"Repeat=center", 6},
                     {"Repeat=other", 4}};
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(BuildImage(3, 19, "bg.gif!x", c.properties, 1, ctx()), 0);
    // A background is two bare records, with no begin or end around them.
    const std::vector<Bytes> expected = {Resource(0xFF5A, 3, 19, "bg.gif"), Repeat(c.mode)};
    EXPECT_EQ(Written(), expected) << (c.properties ? c.properties : "(none)");
  }
}

// The height 30 comes from the last argument and reaches both size records, while the property's
// width 40 reaches the image header only. Bars quote a value as well as apostrophes do, so the
// class is "b c". The title's quote is never closed and adds nothing, which leaves lengths 1 and 3
// and the text "ab c": 26 fixed bytes and 4, so 30.
TEST_F(ImageBuilderTest, ImageTypeSizeIdentityAndWrapping) {
  ASSERT_EQ(BuildImage(3, 19, "p.jpg", "ImageType=jpeg ImageWidth=40 WrapText=WRAP_AROUND ImageHTMLID='a' "
                                       "ImageHTMLClass=|b c| ImageHTMLTitle='open",
                       0, ctx(), 0, 30),
            0);
  const std::vector<Bytes> expected = {
      BeginRecord(153, 1),
      Graphic(0, 30, 1 | 2),
      ImageHeader(2, 40, 30),
      Expect().U8(223).U8(4).U16(2),  // vertical alignment, no float
      Resource(0xFFF6, 3, 19, "p.jpg"),
      Expect().U16(0xFF7A).U16(30).U16(1).U16(3).Zeros(8).Zeros(10).Text("ab c"),
      EndRecord(153, 1)};
  EXPECT_EQ(Written(), expected);
}

TEST_F(ImageBuilderTest, SpacesBecomeTheExtraTextAndWordsFloat) {
  ASSERT_EQ(BuildImage(3, 19, "p.gif", nullptr, 0, ctx(), 0, 0, "Alt", "left", "4", "5"), 0);
  // 22 characters including the final space, so the record below is 26 + 22 = 48 bytes long. Its
  // length stands in the fifth length field, after four empty ones.
  const std::string extra = "hspace='4' vspace='5' ";
  const std::vector<Bytes> expected = {
      BeginRecord(153, 1),
      Graphic(0, 0, 1 | 2),
      ImageHeader(1, 100, 100),
      Expect().U16(0xFFCA).U16(15).U16(3).Zeros(6).Text("Alt"),
      Expect().U8(224).U8(4).U16(1),
      Resource(0xFFF6, 3, 19, "p.gif"),
      Expect().U16(0xFF7A).U16(static_cast<std::uint16_t>(26 + extra.size())).Zeros(8).U16(static_cast<std::uint16_t>(extra.size())).Zeros(12).Text(extra),
      EndRecord(153, 1)};
  EXPECT_EQ(Written(), expected);
}

// ImageWidth=0 counts as not given, so the size record has the default 100 beside the height 7.
// The graphic record itself keeps zero for both sides and has no flags.
TEST_F(ImageBuilderTest, LinkedGraphic) {
  ASSERT_EQ(BuildGraphic(2, "http://h/x.png", "ImageWidth=0 ImageHeight=7 LoadType=deferred", ctx()), 0);
  const std::string url = "http://h/x.png";
  auto records = Written();
  // Asserted first because the records are then read by index.
  ASSERT_EQ(records.size(), 6u);
  EXPECT_EQ(records[0].size(), 8u);  // the empty text run
  EXPECT_EQ(records[1], BeginRecord(153, 1));
  EXPECT_EQ(records[2], Graphic(0, 0, 0));
  EXPECT_EQ(records[3], Bytes(Expect().U16(0xFFC4).U16(static_cast<std::uint16_t>(24 + url.size())).U16(4).U16(1)
                                  .U16(0).U16(static_cast<std::uint16_t>(url.size())).Zeros(12).Text(url)));
  EXPECT_EQ(records[4], Bytes(Expect().U16(149).U32(38).Zeros(16).U16(100).U16(7).Zeros(12)));
  EXPECT_EQ(records[5], EndRecord(153, 1));
}

// The name border alone must not be taken for BorderStyle. The second half counts the border
// records to show that the right name gives exactly one.
TEST_F(ImageBuilderTest, GraphicBorderNeedsTheExactWord) {
  ASSERT_EQ(BuildGraphic(1, "a.gif", "border=1", ctx()), 0);
  for (std::uint16_t sig : Signatures()) EXPECT_NE(sig, 0xFFFC);
  SetUp();
  ASSERT_EQ(BuildGraphic(1, "a.gif", "BorderStyle=solid", ctx()), 0);
  int borders = 0;
  for (std::uint16_t sig : Signatures()) borders += sig == 0xFFFC;
  EXPECT_EQ(borders, 1);
}

}  // namespace
