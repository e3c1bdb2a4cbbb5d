// Setting target properties from a property string: graphic records rebuilt or edited (only the first
// alternate text and caption), the records a graphic lacks added inside its bracket, layer words as rows,
// paragraph borders added or edited, URL link frames and attributes, and kinds that change nothing.
// Each change is read back through the target property reader where it reports one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "render/graphics_records.h"
#include "richtext/chunk/engine_fixture.h"
#include "support/record_chain.h"

using namespace enginetest;

namespace {

constexpr std::uint16_t kSetTargetProperties = 2437;
constexpr std::uint16_t kGraphic = 15, kParagraph = 21, kLayer = 29, kURLLink = 31, kTable = 1;

const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, 0x3B};

std::vector<Bytes> Picture(const std::string& alt, const std::string& caption, bool bracket = true,
                           bool names = true) {
  std::vector<Bytes> r;
  if (bracket) r.push_back(grtest::Begin(153));
  if (names) r.push_back(grtest::Names("pic1", "wide", "", "A title", "", "sunset"));
  r.push_back(grtest::Graphic());
  r.push_back(grtest::ImageHeader(1, 1, 1, static_cast<std::uint32_t>(kGif.size())));
  for (const Bytes& s : grtest::Segments(kGif)) r.push_back(s);
  if (!alt.empty()) r.push_back(grtest::Alt(alt));
  if (!caption.empty()) r.push_back(grtest::TextAt(0xFF76, 28, caption));
  if (bracket) r.push_back(grtest::End(153));
  return r;
}

// A URL link hotspot begin (kind 11 with the URL flag) around `inner`, and its end.
std::vector<Bytes> Link(const std::string& url, const std::vector<Bytes>& inner) {
  const std::string data = url + std::string(1, '\0');
  Bytes begin = grtest::Rec(0xFFAD, 12 + data.size() + (data.size() & 1));
  grtest::Set16(begin, 4, 11);
  grtest::Set32(begin, 6, 0x1000);
  grtest::Set16(begin, 10, static_cast<std::uint16_t>(data.size()));
  grtest::SetText(begin, 12, data);
  std::vector<Bytes> r = {begin};
  r.insert(r.end(), inner.begin(), inner.end());
  r.push_back(Bytes{174, 2});
  return r;
}

std::uint16_t Sig(const Bytes& r) { return qvtest::RecordSignature(r); }
std::string TextOf(const Bytes& r, std::size_t fixed) {
  const std::size_t n = std::min<std::size_t>(plat::LoadU16(r.data() + 4), r.size() - fixed);
  return std::string(r.begin() + static_cast<std::ptrdiff_t>(fixed), r.begin() + static_cast<std::ptrdiff_t>(fixed + n));
}

class SetTargetProperties : public EngineDb {
 protected:
  // A new body in place of the note's (rows of one test each start afresh).
  NuvexRTItem* Fresh(const std::vector<Bytes>& records) {
    while (plat::nsf::ItemDelete(note_, "Body") == plat::NOERROR) {
    }
    return Body(records);
  }
  NuvexRTItem* Build(std::vector<std::vector<Bytes>> parts) {
    std::vector<Bytes> records = {Paragraph(), Text("before ")};
    for (const auto& p : parts) records.insert(records.end(), p.begin(), p.end());
    records.push_back(Text(" after"));
    return Fresh(records);
  }
  std::uint16_t Set(NuvexRTItem* item, const char* definition, std::uint16_t type, const char* properties) {
    NuvexRTChunk* chunk = Chunk(item, definition);
    chunk->AlterRichText(kSetTargetProperties, type, 0, 0, 0, properties, nullptr, nullptr, nullptr);
    return chunk->last_notes_status;
  }
  std::vector<Bytes> Records() { return qvtest::SplitRecords(Stored()); }
  std::vector<Bytes> OfSignature(std::uint16_t sig) {
    std::vector<Bytes> out;
    for (const Bytes& r : Records())
      if (Sig(r) == sig) out.push_back(r);
    return out;
  }
  std::string Read(NuvexRTItem* item, const char* kind, const char* key) {
    return Chunk(item, "Everything")->GetTargetProperties(kind, key);
  }
};

TEST_F(SetTargetProperties, GraphicRecordsRebuiltAndEditedOnlyTheFirstTextRecords) {
  NuvexRTItem* item = Build({Picture("sun", "Evening"), Picture("moon", "Evening")});
  ASSERT_EQ(Set(item, "Graphic *", kGraphic,
                "AltText='0123456789' Caption='Morning' CaptionPosition='center' GraphicHTMLClass='tall'"),
            0);
  const auto alts = OfSignature(0xFFCA);
  ASSERT_EQ(alts.size(), 2u);
  EXPECT_EQ(alts[0].size(), 22u);  // the 12-byte fixed part and the new text
  EXPECT_EQ(plat::LoadU16(alts[0].data() + 2), 22);
  EXPECT_EQ(TextOf(alts[0], 12), "0123456789");
  EXPECT_EQ(TextOf(alts[1], 12), "moon");  // the second picture's stays

  const auto captions = OfSignature(0xFF76);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0].size(), 35u);  // same length: written over the old text
  EXPECT_EQ(TextOf(captions[0], 28), "Morning");
  EXPECT_EQ(captions[0][6], 1);
  EXPECT_EQ(TextOf(captions[1], 28), "Evening");
  EXPECT_EQ(captions[1][6], 0);

  // Every names record: the class replaced, the other texts kept; 47 bytes padded to a counted 48.
  const auto names = OfSignature(0xFF7A);
  ASSERT_EQ(names.size(), 2u);
  for (const Bytes& n : names) {
    EXPECT_EQ(plat::LoadU16(n.data() + 2), 48);
    EXPECT_EQ(std::string(n.begin() + 26, n.begin() + 47), "pic1tallA titlesunset");
    EXPECT_EQ(n[47], 0);
  }
  // Nothing added: both pictures already had a bracket and their records.
  EXPECT_EQ(OfSignature(221).size(), 2u);
  EXPECT_EQ(OfSignature(0xFFFC).size(), 0u);
  EXPECT_EQ(Read(item, "Graphic", "GraphicHTMLClass"), "tall");
  EXPECT_EQ(Read(item, "Graphic", "GraphicHTMLId"), "pic1");
}

TEST_F(SetTargetProperties, RecordsAGraphicLacksAreAddedInsideItsBracket) {
  for (const bool bracket : {false, true}) {
    SCOPED_TRACE(bracket ? "graphic in a bracket" : "bare graphic");
    NuvexRTItem* item = Build({Picture("", "", bracket, false)});
    ASSERT_EQ(Set(item, "Graphic 1", kGraphic,
                  "AltText='new alt' Caption='Cap' CaptionFont='14 RED' GraphicHTMLID='g1' BorderStyle='SOLID'"),
              0);
    std::vector<std::uint16_t> sigs;
    for (const Bytes& r : Records()) sigs.push_back(Sig(r));
    const std::vector<std::uint16_t> expected = {129,    0xFF85, 221,    153,    125, 124, 0xFFCA,
                                                 0xFF76, 0xFF7A, 0xFFFC, 222,    0xFF85};
    EXPECT_EQ(sigs, expected);
    const auto captions = OfSignature(0xFF76);
    ASSERT_EQ(captions.size(), 1u);
    EXPECT_EQ(captions[0][10], 14);  // FONTID size
    EXPECT_EQ(captions[0][11], 1);   // RGB colour value, red
    EXPECT_EQ(captions[0][13], 0xFF);
    EXPECT_EQ(captions[0][14], 0);
    EXPECT_EQ(plat::LoadU16(OfSignature(0xFFFC)[0].data() + 8), 1);  // SOLID
    EXPECT_EQ(Read(item, "Graphic", "AltText"), "new alt");
    EXPECT_EQ(Read(item, "Graphic", "Caption"), "Cap");
    EXPECT_EQ(Read(item, "Graphic", "GraphicHTMLId"), "g1");
  }
}

TEST_F(SetTargetProperties, LongAttributeValuesEachKeepTheirWholeText) {
  NuvexRTItem* item = Build({Picture("sun", "")});
  const std::string style(4000, 's'), other(4000, 'o');
  const std::string props = "GraphicHTMLStyle='" + style + "' GraphicHTMLOther='" + other + "'";
  ASSERT_EQ(Set(item, "Graphic 1", kGraphic, props.c_str()), 0);
  const auto names = OfSignature(0xFF7A);
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(plat::LoadU16(names[0].data() + 8), 4000);
  EXPECT_EQ(plat::LoadU16(names[0].data() + 12), 4000);
  EXPECT_EQ(Read(item, "Graphic", "GraphicHTMLOther"), other);
}

TEST_F(SetTargetProperties, LayerWordsAsRows) {
  struct Row {
    const char* properties;
    int scheme;  // the positioning's scheme byte after the op
    int repeat;  // the background's repeat byte
  } rows[] = {
      {"Scheme='RELATIVE'", 2, 1},       {"Scheme='rel'", 1, 1},
      {"Scheme='Fixed'", 3, 1},          {"BackgroundRepeat='horizontally'", 1, 3},
      {"BackgroundRepeat='centered'", 1, 6}, {"BackgroundRepeat='tiles'", 1, 1},
      {"BackgroundRepeat='Vertical'", 1, 2}, {"BackgroundRepeat='TILE'", 1, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.properties);
    NuvexRTItem* item = Build({});
    ASSERT_EQ(Chunk(item, "Everything")
                  ->AppendLayer("10px", "20px", "100px", "200px", 1, "BackgroundImage='bg.gif' BackgroundRepeat='once'",
                                "", nullptr, 0),
              0);
    ASSERT_EQ(Set(item, "Layer 1", kLayer, row.properties), 0);
    const auto positions = OfSignature(107), backgrounds = OfSignature(99);
    ASSERT_EQ(positions.size(), 1u);
    ASSERT_EQ(backgrounds.size(), 1u);
    EXPECT_EQ(positions[0][2], row.scheme);
    EXPECT_EQ(backgrounds[0][2], row.repeat);
  }
}

TEST_F(SetTargetProperties, LayerNamesAddedAndPositionSet) {
  NuvexRTItem* item = Build({});
  ASSERT_EQ(Chunk(item, "Everything")->AppendLayer("10px", "20px", "100px", "200px", 1, "", "", nullptr, 0), 0);
  ASSERT_TRUE(OfSignature(0xFF7A).empty());
  ASSERT_EQ(Set(item, "Layer 1", kLayer, "LayerHTMLClass='box' ZIndex=7 Width='300px'"), 0);
  ASSERT_EQ(OfSignature(0xFF7A).size(), 1u);
  EXPECT_EQ(plat::LoadU32(OfSignature(107)[0].data() + 4), 7u);
  EXPECT_EQ(Read(item, "Layer", "LayerHTMLClass"), "box");
  // A second run rebuilds the names record it met rather than adding another.
  ASSERT_EQ(Set(item, "Layer 1", kLayer, "LayerHTMLClass='wide'"), 0);
  EXPECT_EQ(OfSignature(0xFF7A).size(), 1u);
  EXPECT_EQ(Read(item, "Layer", "LayerHTMLClass"), "wide");
}

TEST_F(SetTargetProperties, ParagraphBorderAddedBeforeItsReferenceOrEditedInPlace) {
  NuvexRTItem* item = Body({Paragraph(), PabRef(1), Text("one"), Paragraph(), PabRef(1),
                            grtest::Border(1, 1, 1, 1), Text("two")});
  ASSERT_EQ(Set(item, "Paragraph *", kParagraph, "BorderStyle='DOUBLE' BorderThickness='3'"), 0);
  std::vector<std::uint16_t> sigs;
  for (const Bytes& r : Records()) sigs.push_back(Sig(r));
  const std::vector<std::uint16_t> expected = {129, 0xFFFC, 131, 0xFF85, 129, 131, 0xFFFC, 0xFF85};
  EXPECT_EQ(sigs, expected);
  for (const Bytes& b : OfSignature(0xFFFC)) EXPECT_EQ(plat::LoadU16(b.data() + 8), 2);  // DOUBLE
  EXPECT_EQ(OfSignature(0xFFFC)[0].size(), 58u);
}

// Only keys ask for a border: a value that holds a border key's name (a caption, a font, a quoted
// property string) adds no border to a paragraph or a graphic; the key itself, in any case, does.
TEST_F(SetTargetProperties, BorderKeyWordsInsideValuesAddNoBorder) {
  struct Row {
    std::uint16_t type;
    const char* definition;
    const char* properties;
    std::size_t borders;
  } rows[] = {
      {kParagraph, "Paragraph *", "Caption='BorderThickness'", 0},
      {kParagraph, "Paragraph *", "CaptionFont='BorderStyle=SOLID' AltText=\"BorderColor=red BorderEffects=x\"", 0},
      {kParagraph, "Paragraph *", "borderthicknesstop='2'", 2},
      {kGraphic, "Graphic 1", "AltText='Thick BorderThickness shown'", 0},
      {kGraphic, "Graphic 1", "AltText='x' bordercolor='red'", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.properties);
    NuvexRTItem* item = row.type == kGraphic ? Build({Picture("", "", true, false)})
                                             : Fresh({Paragraph(), PabRef(1), Text("one"), Paragraph(), PabRef(1), Text("two")});
    ASSERT_EQ(Set(item, row.definition, row.type, row.properties), 0);
    EXPECT_EQ(OfSignature(0xFFFC).size(), row.borders);
  }
}

TEST_F(SetTargetProperties, URLLinkFrameAndAttributes) {
  // The first and last links have neither frame nor names; the second has both.
  NuvexRTItem* item = Build({Link("http://a.example/", {Text("site")}),
                             Link("http://b.example/", {grtest::Target("old"), grtest::Names("", "c0", "", "", "", ""),
                                                        Text("other")}),
                             Link("http://c.example/", {Text("third")})});
  ASSERT_EQ(Set(item, "URLLink *", kURLLink, "Target='_blank' Class='ext'"), 0);
  std::vector<std::uint16_t> sigs;
  for (const Bytes& r : Records()) sigs.push_back(Sig(r));
  const std::vector<std::uint16_t> expected = {129,    0xFF85, 0xFFAD, 0xFFF2, 0xFF85, 0xFF7A, 174,
                                               0xFFAD, 0xFFF2, 0xFF7A, 0xFF85, 174,    0xFFAD, 0xFFF2,
                                               0xFF85, 0xFF7A, 174,    0xFF85};
  EXPECT_EQ(sigs, expected);
  for (const Bytes& t : OfSignature(0xFFF2)) EXPECT_EQ(TextOf(t, 12), "_blank");
  for (const Bytes& n : OfSignature(0xFF7A)) EXPECT_EQ(std::string(n.begin() + 26, n.begin() + 29), "ext");
  EXPECT_EQ(Read(item, "URLLink", ""), "Target=_blank");
  EXPECT_EQ(OfSignature(0xFFF2)[1].size(), 18u);  // "old" gave way to a longer text: a rebuilt record
}

TEST_F(SetTargetProperties, KindsWithoutSettersAndEmptyStringsChangeNothing) {
  struct Row {
    const char* definition;
    std::uint16_t type;
    const char* properties;
  } rows[] = {
      {"Everything", kTable, "AltText='x' BorderStyle='SOLID'"},
      {"Graphic 1", kGraphic, ""},
      {"Graphic 1", kGraphic, "Unrelated"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.properties);
    NuvexRTItem* item = Build({Picture("sun", "Evening")});
    const Bytes before = Stored();
    ASSERT_EQ(Set(item, row.definition, row.type, row.properties), 0);
    EXPECT_EQ(Stored(), before);
  }
}

}  // namespace
