// The paragraph record actions on real notes: the paragraph type read from a definition or through a
// reference, and the chunk's smallest left and largest right margins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/engine_fixture.h"

using namespace enginetest;

namespace {

Bytes ListPab(std::uint16_t id, std::uint16_t flags) {
  Bytes r = PabDef(id);
  plat::cd::StoreU16(r.data() + 62, flags);
  return r;
}
Bytes MarginPab(std::uint16_t id, std::uint16_t left, std::uint16_t right) {
  Bytes r = PabDef(id, left);
  plat::cd::StoreU16(r.data() + 16, right);
  return r;
}
Bytes MarginCell(std::uint8_t row, std::uint8_t column, std::uint16_t left, std::uint16_t right) {
  Bytes r = Cell(row, column);
  plat::cd::StoreU16(r.data() + 4, left);
  plat::cd::StoreU16(r.data() + 6, right);
  return r;
}

class ParagraphActions : public EngineDb {
 protected:
  std::string Property(NuvexRTChunk* chunk, const char* name) {
    char buffer[512] = {};
    chunk->GetPropertyText(name, buffer, sizeof buffer, nullptr);
    return buffer;
  }
};

}  // namespace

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
    const char* definition = std::string(row.name) == "through a reference" ? "Paragraph 2" : "Everything";
    EXPECT_EQ(Property(Chunk(item, definition), "ParagraphType"), row.type) << row.name;
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(ParagraphActions, MarginsInInches) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), MarginCell(0, 0, 0, 2880), Text("a"), MarginCell(0, 1, 720, 4320),
                            Text("b"), MarginCell(0, 2, 360, 1440), Text("c"), TableEnd()});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(Property(chunk, "MinLeftMargin"), "0.250");
  EXPECT_DOUBLE_EQ(chunk->GetPropertyNumber("MinLeftMargin"), 0.25);
  EXPECT_EQ(Property(chunk, "MaxRightMargin"), "3.000");
  plat::nsf::ItemDelete(note_, "Body");
  item = Body({MarginPab(1, 1440, 7200), PabRef(1), Text("x")});
  EXPECT_EQ(Property(Chunk(item, "Everything"), "MaxRightMargin"), "5.000");
}
