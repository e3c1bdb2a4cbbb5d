// Read-only chunk properties answered at the first record of the chunk's first target, on real notes:
// RecordType, CellIsMerged, InsideHotspot and the PassthruHTML reader; and the Text property read with
// a definition of a part of the chunk.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

using namespace enginetest;

namespace {

// The member Text hides the record builder of the same name, so the tests in this fixture must
// write enginetest::Text when they build a body.
class QueryProperties : public EngineDb {
 protected:
  double Number(NuvexRTItem* item, const char* definition, const char* name) {
    return Chunk(item, definition)->GetPropertyNumber(name);
  }
  // The buffer starts zeroed, so a property that writes nothing reads as an empty string. The
  // result of the call itself is not checked, and values are limited to the 512-byte buffer.
  std::string Text(NuvexRTChunk* chunk, const char* name, const char* definition) {
    char buffer[512] = {};
    chunk->GetPropertyText(name, buffer, sizeof buffer, definition);
    return buffer;
  }
};

}  // namespace

TEST_F(QueryProperties, RecordTypeIsTheSignatureOfTheTargetsFirstRecord) {
  NuvexRTItem* item = Body({enginetest::Text("x"), TableBegin(), Cell(0, 0), enginetest::Text("a"), TableEnd(),
                            Paragraph(), enginetest::Text("y")});
  const struct {
    const char* definition;
    double type;
  } rows[] = {{"Table 1", 163}, {"Table 1; Row 1; Column 1", 0xA4}, {"Text 1", 0xFF85}, {"Text 9", 0}};
  for (const auto& row : rows) EXPECT_EQ(Number(item, row.definition, "RecordType"), row.type) << row.definition;
  EXPECT_EQ(Text(Chunk(item, "Table 1"), "RecordType", nullptr), "163");
}

TEST_F(QueryProperties, CellIsMergedOnlyForASpanningCell) {
  std::vector<Bytes> records = {enginetest::Text("x"), TableBegin()};
  for (std::uint8_t r = 0; r < 2; ++r)
    for (std::uint8_t col = 0; col < 2; ++col) {
      records.push_back(Cell(r, col));
      records.push_back(Paragraph());
      records.push_back(PabRef(1));
      // Gives each cell its own letter, row by row: row 1, column 0 yields 'a' + 2 = 'c'.
      records.push_back(enginetest::Text(std::string(1, static_cast<char>('a' + 2 * r + col))));
    }
  records.push_back(TableEnd());
  NuvexRTItem* item = Body(records);
  // Read before the merge, so that the 1 expected for the same cell afterwards can only come from
  // MergeCells.
  EXPECT_EQ(Number(item, "Table 1; Row 2; Column 2", "CellIsMerged"), 0);
  ASSERT_EQ(Chunk(item, "Table 1")->MergeCells(1, 1, 2, 2), 1);
  // The merged range's spans sit on its last cell; the covered cells span nothing.
  EXPECT_EQ(Number(item, "Table 1; Row 2; Column 2", "CellIsMerged"), 1);
  // Read as text, this property gives "TRUE" rather than the digit 1, unlike RecordType, whose
  // text is the decimal number.
  EXPECT_EQ(Text(Chunk(item, "Table 1; Row 2; Column 2"), "CellIsMerged", nullptr), "TRUE");
  EXPECT_EQ(Number(item, "Table 1; Row 1; Column 1", "CellIsMerged"), 0);
  // A target outside any table is answered with 0, not with an error.
  EXPECT_EQ(Number(item, "Text 1", "CellIsMerged"), 0);
}

TEST_F(QueryProperties, InsideHotspotCountsTheHotspotsAroundTheTarget) {
  NuvexRTItem* item = Body({enginetest::Text("out"), HotspotBegin(1), enginetest::Text("in"), HotspotEnd(),
                            enginetest::Text("after")});
  EXPECT_EQ(Number(item, "Text 1", "InsideHotspot"), 0);
  // Only "Text 2" lies between the begin and end records; "Text 3" shows that the end record
  // brings the count back to 0.
  EXPECT_EQ(Number(item, "Text 2", "InsideHotspot"), 1);
  EXPECT_EQ(Number(item, "Text 3", "InsideHotspot"), 0);
}

TEST_F(QueryProperties, PassthruHTMLReadsWhatWasSet) {
  NuvexRTItem* item = Body({Paragraph(), enginetest::Text("x"), Paragraph(), enginetest::Text("<b>hi</b>"),
                            Paragraph(), enginetest::Text("y")});
  EXPECT_EQ(Number(item, "Paragraph 2", "PassthruHTML"), 0);
  ASSERT_EQ(Chunk(item, "Paragraph 2")->SetPropertyNumber("PassthruHTML", 1, nullptr), 1);
  // The neighbours on both sides are read too, since a change that spilled over the paragraph's
  // bounds would still pass the check on paragraph 2 alone.
  EXPECT_EQ(Number(item, "Paragraph 1", "PassthruHTML"), 0);
  EXPECT_EQ(Number(item, "Paragraph 2", "PassthruHTML"), 1);
  EXPECT_EQ(Number(item, "Paragraph 3", "PassthruHTML"), 0);
  // Setting 0 has to undo the earlier change in the body, so the last read finds the paragraph as
  // it was at the start.
  ASSERT_EQ(Chunk(item, "Paragraph 2")->SetPropertyNumber("PassthruHTML", 0, nullptr), 1);
  EXPECT_EQ(Number(item, "Paragraph 2", "PassthruHTML"), 0);
}

TEST_F(QueryProperties, TextReadWithADefinitionIsThatPartsText) {
  NuvexRTItem* item = Body({Paragraph(), enginetest::Text("first line"), Paragraph(), enginetest::Text("second")});
  NuvexRTChunk* all = Chunk(item, "Everything");
  // The whole text is read first to prove that "first line" is reachable through this chunk;
  // without that, its absence from the part below would mean little.
  const std::string whole = Text(all, "Text", nullptr);
  EXPECT_NE(whole.find("first line"), std::string::npos) << whole;
  EXPECT_NE(whole.find("second"), std::string::npos) << whole;
  // The definition passed here narrows this read to the second paragraph although the chunk itself
  // covers everything. Searching with find leaves open which separators surround the text.
  const std::string part = Text(all, "Text", "Paragraph 2");
  EXPECT_NE(part.find("second"), std::string::npos) << part;
  EXPECT_EQ(part.find("first"), std::string::npos) << part;
}
