// Target properties read from a chunk: a graphic's alternate text, caption and HTML attributes in record
// order, one sub-property alone, the first field's name, and kinds without properties.
#include <gtest/gtest.h>

#include <string>

#include "render/graphics_records.h"
#include "richtext/chunk/engine_fixture.h"

using namespace enginetest;

namespace {

class TargetProperties : public EngineDb {
 protected:
  NuvexRTItem* Picture() {
    // A tiny GIF: the signature, a one by one pixel size in little-endian words, three zero bytes
    // and the trailer, 14 bytes in all, which is the size passed to the image header.
    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};
    std::vector<Bytes> records = {Paragraph(), Text("before "), grtest::Begin(153),
                                  grtest::Names("pic1", "wide", "", "A title", "", "sunset"), grtest::Graphic(),
                                  grtest::ImageHeader(1, 1, 1, static_cast<std::uint32_t>(gif.size()))};
    for (const Bytes& s : grtest::Segments(gif)) records.push_back(s);
    // Alternate text goes in before the caption, and both after the names record; the order test
    // compares positions in the property string with this sequence, so moving a record breaks it.
    records.push_back(grtest::Alt("the sun going down"));
    records.push_back(grtest::TextAt(0xFF76, 28, "Evening"));
    records.push_back(grtest::End(153));
    records.push_back(FieldRecord("Subject"));
    records.push_back(FieldRecord("Body"));
    records.push_back(Text(" after"));
    return Body(records);
  }
};

TEST_F(TargetProperties, GraphicKeysInRecordOrderAndOneValueAlone) {
  NuvexRTItem* item = Picture();
  const std::string all = Chunk(item, "Everything")->GetTargetProperties("Graphic", "");
  // A missing value gives npos, the largest size_t, and a comparison such as id < npos would still
  // hold, so the asserts come before the order checks.
  const std::size_t alt = all.find("the sun going down"), caption = all.find("Evening"), id = all.find("pic1");
  ASSERT_NE(alt, std::string::npos) << all;
  ASSERT_NE(caption, std::string::npos) << all;
  ASSERT_NE(id, std::string::npos) << all;
  EXPECT_NE(all.find("GraphicHTMLClass='wide'"), std::string::npos) << all;
  EXPECT_LT(id, alt);  // the names record comes first in the item
  EXPECT_LT(alt, caption);
  // Asked for one key, the reader returns the bare value, without the key name and quotes of the
  // full list.
  EXPECT_STREQ(Chunk(item, "Everything")->GetTargetProperties("Graphic", "GraphicHTMLTitle"), "A title");
}

TEST_F(TargetProperties, OnlyTheFirstFieldAndNothingForKindsWithoutProperties) {
  NuvexRTItem* item = Picture();
  // The exact comparison also proves that the second field, Body, is left out.
  EXPECT_STREQ(Chunk(item, "Everything")->GetTargetProperties("Field", ""), "Fieldname=Subject");
  EXPECT_STREQ(Chunk(item, "Everything")->GetTargetProperties("Text", ""), "");
  EXPECT_STREQ(Chunk(item, "Everything")->GetTargetProperties("Paragraph", ""), "");
}

}  // namespace
