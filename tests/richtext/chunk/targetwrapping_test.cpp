// Operations whose records wrap each target, end to end on real notes: MakeLink turns a target's text
// into a link (URL or document link), SetCellColor closes the last cell of a row or column target with
// its colour record, and SetHTMLValue gives every cell of a row or column target its own attribute
// record. The stored records are compared by signature, and the rendered page says where the values
// ended up.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "richtext/records/cdrecord.h"
#include "session/pool.h"
#include "support/record_chain.h"

using namespace enginetest;

namespace {

class TargetWrapping : public EngineDb {
 protected:
  std::vector<std::uint16_t> Signatures() {
    std::vector<std::uint16_t> sigs;
    for (const auto& r : qvtest::SplitRecords(Stored())) sigs.push_back(qvtest::RecordSignature(r));
    return sigs;
  }
  // The records of the stored body with one signature.
  std::vector<Bytes> RecordsOf(std::uint16_t sig) {
    std::vector<Bytes> found;
    for (const auto& r : qvtest::SplitRecords(Stored()))
      if (qvtest::RecordSignature(r) == sig) found.emplace_back(r.begin(), r.end());
    return found;
  }
  std::string Rendered(NuvexRTItem* item) {
    NuvexRTChunk* all = Chunk(item, "Everything");
    char* html = all->GenerateHTML("", "HTML", "", 0);
    std::string text = html ? html : "";
    if (html) PoolFree(session_.get(), __LINE__, "test", html);
    return text;
  }
  // A 2 by 2 table whose cells hold "a" to "d", between two text runs.
  NuvexRTItem* Table() {
    return Body({Text("x"), TableBegin(), Cell(0, 0), Text("a"), Cell(0, 1), Text("b"), Cell(1, 0), Text("c"),
                 Cell(1, 1), Text("d"), TableEnd(), Text("y")});
  }
};

constexpr std::uint16_t kText = 0xFF85, kBegin = 221, kEnd = 222, kV5 = 0xFF7E, kResource = 0xFFF6,
                        kV4 = 0xFFAD, kHotspotEnd = 174, kLinkExport = 0xFF92, kCellColour = 0xD3,
                        kCellNames = 0xFF7B, kCell = 0xA4;

}  // namespace

TEST_F(TargetWrapping, MakeLinkOpensALinkBeforeTheTargetAndClosesItAfter) {
  // A URL: the link's begin, resource and V4 begin carrying the address, the target's own text, its end.
  NuvexRTItem* item = Body({Text("see "), Text("the site"), Text(" now")});
  NuvexRTChunk* chunk = Chunk(item, "Text 2");
  EXPECT_EQ(chunk->MakeLink("http://example.com/", "", "", "", 0, "", 0, "", 0), 0);
  EXPECT_EQ(Signatures(), (std::vector<std::uint16_t>{kText, kBegin, kV5, kResource, kV4, kText, kHotspotEnd, kEnd,
                                                      kText}));
  const std::vector<Bytes> begins = RecordsOf(kV4);
  ASSERT_EQ(begins.size(), 1u);
  EXPECT_EQ(plat::cd::LoadU16(begins[0].data() + 4), 11);
  EXPECT_EQ(qvtest::RecordText(begins[0], 12), "http://example.com/");
  EXPECT_NE(Rendered(item).find(R"(<a href="http://example.com/">)"), std::string::npos);
  EXPECT_NE(Rendered(item).find("the site</span></a>"), std::string::npos) << Rendered(item);

  // A document link by replica id and UNIDs: the link group sits inside the hotspot, before the text.
  plat::nsf::ItemDelete(note_, "Body");
  item = Body({Text("see "), Text("the page"), Text(" now")});
  chunk = Chunk(item, "Text 2");
  EXPECT_EQ(chunk->MakeLink("0123456789ABCDEF", "00000000000000000000000000000001",
                            "00000000000000000000000000000002", "Details", 0, "", 0, "", 0),
            0);
  EXPECT_EQ(Signatures(), (std::vector<std::uint16_t>{kText, kBegin, kV5, kResource, kV4, kBegin, kLinkExport, kEnd,
                                                      kText, kHotspotEnd, kEnd, kText}));
  const std::vector<Bytes> texts = RecordsOf(kText);
  ASSERT_EQ(texts.size(), 3u);
  EXPECT_EQ(std::string(texts[1].begin() + 8, texts[1].end()), "the page");

  // A target without text to link is refused before anything is written.
  const Bytes before = Stored();
  EXPECT_EQ(Chunk(item, "Text 1")->MakeLink("", "", "", "", 0, "", 0, "", 0), plat::ERR_NOT_FOUND);
  EXPECT_EQ(Stored(), before);
}

TEST_F(TargetWrapping, CellColourClosesTheLastCellOfEachTarget) {
  // Each target's cells: by RGB every cell ends with a colour record, the last one written after the
  // target (the table's other cells keep none).
  const struct {
    const char* definition;
    std::vector<std::uint16_t> sigs;
  } rows[] = {
      {"Table 1; Row 1", {kText, 163, kCell, kText, kCellColour, kCell, kText, kCellColour, kCell, kText, kCell,
                          kText, 165, kText}},
      {"Table 1; Row 2", {kText, 163, kCell, kText, kCell, kText, kCell, kText, kCellColour, kCell, kText,
                          kCellColour, 165, kText}},
      {"Table 1; Row *; Column 1", {kText, 163, kCell, kText, kCellColour, kCell, kText, kCell, kText, kCellColour,
                                    kCell, kText, 165, kText}},
  };
  for (const auto& row : rows) {
    NuvexRTItem* item = Table();
    NuvexRTChunk* chunk = Chunk(item, row.definition);
    chunk->SetCellColor("#0A0B0C");
    EXPECT_EQ(chunk->last_notes_status, 0) << row.definition;
    EXPECT_EQ(Signatures(), row.sigs) << row.definition;
    for (const Bytes& colour : RecordsOf(kCellColour)) {
      EXPECT_EQ(colour[4], 0x0A);
      EXPECT_EQ(colour[5], 0x0B);
      EXPECT_EQ(colour[6], 0x0C);
    }
    plat::nsf::ItemDelete(note_, "Body");
  }
  // A target that meets no cell adds no colour record.
  NuvexRTItem* item = Table();
  Chunk(item, "Text 1")->SetCellColor("#0A0B0C");
  EXPECT_TRUE(RecordsOf(kCellColour).empty());
}

TEST_F(TargetWrapping, HTMLValueGoesToEveryCellOfARowOrColumn) {
  // The cells that get the class, in the rendered table's order a to d.
  const struct {
    const char* definition;
    const char* element;
    std::string classed;
  } rows[] = {
      {"Table 1; Row 1", "Cell", "ab"},
      {"Table 1; Row 2", nullptr, "cd"},
      {"Table 1; Row *; Column 2", "Cell", "bd"},
      {"Table 1; Row *; Column 1", "Cell", "ac"},
  };
  for (const auto& row : rows) {
    NuvexRTItem* item = Table();
    NuvexRTChunk* chunk = Chunk(item, row.definition);
    chunk->SetHTMLValue("CLASS", "pick", row.element);
    EXPECT_EQ(chunk->last_notes_status, 0) << row.definition;
    EXPECT_EQ(RecordsOf(kCellNames).size(), row.classed.size()) << row.definition;
    // The renderer attaches each cell's record to its cell.
    const std::string html = Rendered(item);
    std::string classed;
    for (std::size_t at = html.find("<td"); at != std::string::npos; at = html.find("<td", at + 1)) {
      const std::size_t close = html.find("</td>", at);
      const std::string cell = html.substr(at, close - at);
      if (cell.find("class=\"pick\"") == std::string::npos) continue;
      for (const char c : std::string("abcd"))
        if (cell.find(std::string(">") + c + "<") != std::string::npos) classed += c;
    }
    EXPECT_EQ(classed, row.classed) << row.definition << "\n" << html;
    plat::nsf::ItemDelete(note_, "Body");
  }
}
