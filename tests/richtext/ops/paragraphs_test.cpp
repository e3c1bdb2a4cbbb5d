// The paragraph record actions on real notes: the paragraph type read from a definition or through a
// reference, and the chunk's smallest left and largest right margins.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "richtext/chunk/engine_fixture.h"

using namespace enginetest;

namespace {

// A paragraph definition whose flags word, at offset 62, marks it as a bulleted or numbered list.
Bytes ListPab(std::uint16_t id, std::uint16_t flags) {
  Bytes r = PabDef(id);
  plat::cd::StoreU16(r.data() + 62, flags);
  return r;
}
// The left margin goes in through PabDef, and the right one is written over the word at offset 16.
// Both are in twips, 1440 to the inch.
Bytes MarginPab(std::uint16_t id, std::uint16_t left, std::uint16_t right) {
  Bytes r = PabDef(id, left);
  plat::cd::StoreU16(r.data() + 16, right);
  return r;
}
// A table cell keeps its own margins, left at offset 4 and right at offset 6, also in twips.
Bytes MarginCell(std::uint8_t row, std::uint8_t column, std::uint16_t left, std::uint16_t right) {
  Bytes r = Cell(row, column);
  plat::cd::StoreU16(r.data() + 4, left);
  plat::cd::StoreU16(r.data() + 6, right);
  return r;
}

class ParagraphActions : public EngineDb {
 protected:
  // The buffer starts zeroed, so a property that writes nothing reads as an empty string.
  std::string Property(NuvexRTChunk* chunk, const char* name) {
    char buffer[512] = {};
    chunk->GetPropertyText(name, buffer, sizeof buffer, nullptr);
    return buffer;
  }
};

}  // namespace

// The type must come from the definition whose id the reference names. In the last row the nearest
// definition is the plain one with id 5, but the second paragraph refers to id 2 and so is "ul".
TEST_F(ParagraphActions, ParagraphTypeFromDefinitionOrReference) {
  const struct {
    const char* name;
    std::vector<Bytes> body;
    const char* type;
  } rows[] = {
      {"bulleted", {ListPab(2, PABFLAG_BULLET), PabRef(2), Text("item")}, "ul"},
      {"numbered", {ListPab(3, PABFLAG_NUMBERED), PabRef(3), Text("item")}, "ol"},
      {"plain", {PabDef(4), PabRef(4), Text("item")}, "p"},
      // The second paragraph refers back to the bulleted definition before a plain one of another id.
      {"through a reference",
       {ListPab(2, PABFLAG_BULLET), PabRef(2), Text("one"), PabDef(5), Paragraph(), PabRef(2), Text("two")},
       "ul"},
  };
  for (const auto& row : rows) {
    NuvexRTItem* item = Body(row.body);
    // Only the second paragraph is selected here, which leaves the bulleted definition outside the
    // chunk and forces the lookup to go back for it.
    const char* definition = std::string(row.name) == "through a reference" ? "Paragraph 2" : "Everything";
    EXPECT_EQ(Property(Chunk(item, definition), "ParagraphType"), row.type) << row.name;
    // All rows share one note, so the item is removed before the next row builds its own.
    plat::nsf::ItemDelete(note_, "Body");
  }
}

// The smallest left margin skips zero: of 0, 720 and 360 the answer is 360 / 1440 = 0.250. The
// largest right margin is 4320 / 1440 = 3.000.
TEST_F(ParagraphActions, MarginsInInches) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), MarginCell(0, 0, 0, 2880), Text("a"), MarginCell(0, 1, 720, 4320),
                            Text("b"), MarginCell(0, 2, 360, 1440), Text("c"), TableEnd()});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(Property(chunk, "MinLeftMargin"), "0.250");
  EXPECT_DOUBLE_EQ(chunk->GetPropertyNumber("MinLeftMargin"), 0.25);
  EXPECT_EQ(Property(chunk, "MaxRightMargin"), "3.000");
  plat::nsf::ItemDelete(note_, "Body");
  // Without a table the right margin comes from the paragraph definition: 7200 / 1440 = 5.000.
  item = Body({MarginPab(1, 1440, 7200), PabRef(1), Text("x")});
  EXPECT_EQ(Property(Chunk(item, "Everything"), "MaxRightMargin"), "5.000");
}

// PABID gives the id held in the style record, 9, and not the definition's own id, 7.
TEST_F(ParagraphActions, ParagraphIdStyleNameAndWidening) {
  Bytes style(20, 0);
  style[0] = 166;
  style[1] = 20;
  plat::cd::StoreU16(style.data() + 6, 9);
  std::memcpy(style.data() + 8, "Heading", 7);
  Bytes short_def = PabDef(7);
  short_def.resize(70);
  // The length word must agree with the shortened size, because a walk over the records uses it to
  // find the next one.
  plat::cd::StoreU16(short_def.data() + 2, 70);
  NuvexRTItem* item = Body({Text("x"), Paragraph(), style, short_def, PabRef(7), Text("y")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->GetPropertyNumber("PABID"), 9);
  EXPECT_EQ(Property(chunk, "StyleName"), "Heading");
  chunk->ExpandPabDefs(nullptr);
  EXPECT_EQ(chunk->last_notes_status, 0);
  std::vector<Bytes> definitions;
  for (const Bytes& v : StoredValues("Body"))
    plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
      // The bytes are copied, since the pointer refers to a stored value that is gone once the
      // loop ends.
      if (sig == 0xFF82) definitions.emplace_back(r, r + length);
      return plat::NOERROR;
    });
  ASSERT_EQ(definitions.size(), 1u);
  const Bytes& d = definitions[0];
  // Widening takes the definition from 70 to 90 bytes. The word at offset 68 gains the bit 0x8000,
  // and the added part ends with two 32-bit values, 1 at offset 82 and 4 at 86.
  ASSERT_EQ(d.size(), 90u);
  EXPECT_EQ(plat::cd::LoadU16(d.data() + 2), 90);
  EXPECT_EQ(plat::cd::LoadU16(d.data() + 4), 7);
  EXPECT_EQ(plat::cd::LoadU16(d.data() + 68) & 0x8000, 0x8000);
  EXPECT_EQ(plat::cd::LoadU32(d.data() + 82), 1u);
  EXPECT_EQ(plat::cd::LoadU32(d.data() + 86), 4u);
  // The comparison starts after the signature and length, as the length has changed, and stops at
  // offset 64, before the word that gains the new bit.
  EXPECT_EQ(std::memcmp(d.data() + 4, short_def.data() + 4, 60), 0);  // the stored part kept
}

// Setting the property puts one pair of markers around the selected paragraph only. Setting it
// again adds no second pair, and setting it to 0 takes the pair out and leaves the text as it was.
TEST_F(ParagraphActions, PassthruHTMLWrapsOnceAndUnwraps) {
  NuvexRTItem* item = Body({Paragraph(), Text("x"), Paragraph(), Text("<b>hi</b>"), Paragraph(), Text("y")});
  // The signatures and texts in order, markers as "[" and "]".
  const auto walk = [&] {
    std::string seen;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig == 0xFFCC) seen += "[";
        if (sig == 0xFFCD) seen += "]";
        // The text starts after 8 bytes, so empty runs are left out. The bar ends each run, which
        // keeps neighbouring runs apart in the result.
        if (sig == 0xFF85 && length > 8) seen.append(reinterpret_cast<const char*>(r + 8), length - 8).append("|");
        return plat::NOERROR;
      });
    return seen;
  };
  ASSERT_EQ(Chunk(item, "Paragraph 2")->SetPropertyNumber("PassthruHTML", 1, nullptr), 1);
  const std::string once = walk();
  EXPECT_EQ(once, "x|[<b>hi</b>|]y|");
  // The chunk is looked up again before each change, because the previous one altered the records
  // in the body.
  ASSERT_EQ(Chunk(item, "Paragraph 2")->SetPropertyNumber("PassthruHTML", 1, nullptr), 1);
  EXPECT_EQ(walk(), once);
  ASSERT_EQ(Chunk(item, "Paragraph 2")->SetPropertyNumber("PassthruHTML", 0, nullptr), 1);
  EXPECT_EQ(walk(), "x|<b>hi</b>|y|");
}
