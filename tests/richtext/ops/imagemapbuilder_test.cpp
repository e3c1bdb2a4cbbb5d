// Image maps: shape data from coordinate lists and options, and the records of a first area.
#include <string>

#include "builder_fixture.h"
#include "richtext/ops/imagemapbuilder.h"

using buildfix::BeginRecord;
using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::EndRecord;
using buildfix::Expect;

namespace {

// Returns just the bytes the parser reports as used. A refused shape reports 0 and so compares
// equal to an empty list.
Bytes Shape(const char* shape, const char* coordinates, const char* properties) {
  std::uint8_t data[kShapeDataSize] = {};
  const std::uint16_t n = ParseImageMapShape(nullptr, shape, coordinates, properties, data);
  return Bytes(data, data + n);
}
// Left, top, right, bottom as four 32-bit values with no count in front, unlike a polygon. The
// casts keep the bit pattern, so a negative edge is compared as it is stored.
Bytes Rect(std::int32_t l, std::int32_t t, std::int32_t r, std::int32_t b) {
  return Expect().U32(static_cast<std::uint32_t>(l)).U32(static_cast<std::uint32_t>(t)).U32(static_cast<std::uint32_t>(r))
      .U32(static_cast<std::uint32_t>(b));
}

TEST(ImageMapShape, Table) {
  // The input has four points, but the last repeats the first and is dropped, which leaves a count
  // of 3.
  const Bytes triangle = Expect().U16(3).U32(10).U32(10).U32(50).U32(10).U32(50).U32(50);
  const Bytes options_triangle = Expect().U16(3).U32(0).U32(0).U32(40).U32(0).U32(40).U32(30);
  // Points that are counted but not given are all zero.
  const Bytes origin = Expect().U16(3).Zeros(24);
  // The minimum is built by subtraction because 2147483648 does not fit an int literal.
  constexpr std::int32_t kMax = 0x7FFFFFFF, kMin = -0x7FFFFFFF - 1;
  std::string too_many;
  // 101 pairs and then 7,7 make 102 points. The last differs from the first, 0,0, so it is not
  // dropped as a closing point.
  for (int i = 0; i < 101; ++i) too_many += std::to_string(i) + "," + std::to_string(i) + ",";
  too_many += "7,7";
  // A circle becomes its bounding box with the larger y first: 100,80,30 gives 70, 110, 130, 50.
  // Rectangle sides are at least 20, so a width of 3 turns into 20, and left=50 with right=40
  // moves the left edge to 20. Three coordinates are too few and give the default square.
  struct Case {
    const char* shape;
    const char* coordinates;
    const char* properties;
    Bytes expected;
  } const cases[] = {
      {"poly", "10,10,50,10,50,50,10,10", nullptr, triangle},
      {"poly", nullptr, "NumPoints=3 x1=0 y1=0 x2=40 y2=0 x3=40 y3=30", options_triangle},
      {"poly", nullptr, "NumPoints=3", origin},
      {"poly", nullptr, "NumPoints=101", {}},
      {"poly", too_many.c_str(), nullptr, {}},
      {"circle", "100,80,30", nullptr, Rect(70, 110, 130, 50)},
      {"rect", "1,2,3,4", nullptr, Rect(1, 2, 3, 4)},
      {"rect", "1,2,3", nullptr, Rect(0, 0, 20, 20)},
      {"rect", nullptr, "left=50 right=40", Rect(20, 0, 40, 20)},
      {"rect", nullptr, "top=30", Rect(0, 30, 20, 50)},
      {"rect", nullptr, "left=5 width=3 top=1 height=100", Rect(5, 1, 25, 101)},
      // Numbers at the ends of the long range: the edges saturate, then clamp to 32 bits.
      {"rect", nullptr, "left=9223372036854775807", Rect(kMax, 0, kMax, 20)},
      {"rect", nullptr, "left=9223372036854775800 width=100", Rect(kMax, 0, kMax, 20)},
      {"rect", nullptr, "top=-9223372036854775808 height=-5", Rect(0, kMin, 20, kMin)},
      {"rect", nullptr, "right=-9223372036854775808", Rect(kMin, 0, kMin, 20)},
      {"circle", "9223372036854775807,0,9223372036854775807", nullptr, Rect(0, kMax, kMax, kMin)},
      {"circle", "-9223372036854775808,0,9223372036854775807", nullptr, Rect(kMin, kMax, -1, kMin)},
  };
  for (const Case& c : cases)
    EXPECT_EQ(Shape(c.shape, c.coordinates, c.properties), c.expected)
        << c.shape << " " << (c.coordinates ? c.coordinates : "") << (c.properties ? c.properties : "");
}

class ImageMapBuilderTest : public BuilderTest {};

TEST_F(ImageMapBuilderTest, FirstAreaOfAGraphicOpensAndClosesTheMap) {
  // With no current record there is no graphic to attach the area to, so the call returns 1028 and
  // writes nothing.
  EXPECT_EQ(BuildImageMap("rect", "1,2,3,4", nullptr, nullptr, nullptr, 1, 1, nullptr, 0, ctx()), 1028);
  EXPECT_TRUE(Written().empty());

  // The signature 153 and the length 28, low byte first; the rest is zero. It stands in for a
  // graphic already in the text.
  std::uint8_t graphic_bytes[28] = {153, 0, 28};
  cdrecord_info graphic;
  graphic.signature = 153;
  graphic.record_length = 28;
  graphic.data = graphic_bytes;
  ctx()->current_record = &graphic;
  const std::string script = "@Prompt";
  std::memcpy(session_.scratch, script.data(), script.size());
  session_.scratch_length = static_cast<std::uint16_t>(script.size());
  // The kind of code is taken from the session's globals and the code itself from the scratch
  // buffer, so both must be set before the call.
  session_.globals->element_value = kImageMapFormulaCode;
  ASSERT_EQ(BuildImageMap("circle", "100,80,30", nullptr, "a1", "_top", 1, 1, "TabIndex=3", 0, ctx()), 0);
  // The node is a local variable, so the context must not keep pointing at it.
  ctx()->current_record = nullptr;
  // The area's records lie inside the map's, so the area ends before the map does. TabIndex=3
  // appears as the 3 at offset 10 of the 0xFFF5 record, followed later by the circle's box. The
  // formula record is 32 fixed bytes and the 7 of "@Prompt", so 39.
  const std::vector<Bytes> expected = {
      BeginRecord(0xFFF4, 1),
      Expect().U16(0xFFF4).U16(34).Zeros(6).U16(1).U16(1).U16(2).U16(1).Zeros(16),
      BeginRecord(0xFFF5, 1),
      Bytes(Expect().U16(0xFFF5).U16(46).Zeros(4).U16(2).U16(3).Zeros(18).U32(70).U32(110).U32(130).U32(50)),
      Expect().U16(0xFF7A).U16(28).U16(2).Zeros(20).Text("a1"),
      Expect().U16(0xFFF9).U16(39).Zeros(4).U16(1).U16(1).U32(7).Zeros(16).Text(script),
      Expect().U16(0xFFF2).U16(16).U16(4).Zeros(6).Text("_top"),
      EndRecord(0xFFF5, 1),
      EndRecord(0xFFF4, 1)};
  EXPECT_EQ(Written(), expected);
}

}  // namespace
