// The first paragraph of a layer appended through the chunk: the paragraph text after the position
// values and the hide formula shape its definition as AppendParagraph shapes a paragraph's.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/formula/formula.h"

using namespace enginetest;
using plat::cd::LoadU16;

namespace {

// Values the records are told apart by: the signatures of a paragraph definition and of its hide
// formula, and the word at byte 4 of a 221 record that marks it as opening a layer.
constexpr std::uint16_t kPabDefinition = 0xFF82;
constexpr std::uint16_t kPabHide = 0xFFBB;
constexpr std::uint16_t kLayerBegin = 108;

// The tests read the records as one flat list: LayerStart finds the index where the layer opens,
// and DefinitionAfter takes the first definition from there. Searching from index 0 instead could
// return a definition of the text ahead of the layer.
class LayerParagraph : public EngineDb {
 protected:
  // The first definition from record `from` on (with `hidden`, the first one a hide record follows), and
  // the hide record that follows it directly, if any.
  static std::pair<_CDPABDEFEXT, const Bytes*> DefinitionAfter(const std::vector<WalkedRecord>& records,
                                                               std::size_t from, bool hidden = false) {
    for (std::size_t i = from; i < records.size(); ++i) {
      if (records[i].signature != kPabDefinition) continue;
      // Only the very next record is paired with the definition. The pointer refers into
      // `records`, so that vector has to outlive the result.
      const Bytes* hide = i + 1 < records.size() && records[i + 1].signature == kPabHide ? &records[i + 1].data : nullptr;
      if (hidden && !hide) continue;
      return {PabFromBytes(records[i].data.data(), records[i].data.size()), hide};
    }
    ADD_FAILURE() << "no paragraph definition";
    return {};
  }
  static std::size_t LayerStart(const std::vector<WalkedRecord>& records) {
    for (std::size_t i = 0; i < records.size(); ++i)
      if (records[i].signature == 221 && LoadU16(records[i].data.data() + 4) == kLayerBegin) return i;
    // The failure doesn't stop the test. With the size as start index, DefinitionAfter's loop runs
    // zero times and gives an empty definition with a null hide record.
    ADD_FAILURE() << "no layer";
    return records.size();
  }
};

}  // namespace

TEST_F(LayerParagraph, ParagraphTextAndHideFormula) {
  // Two inches are 2 * 1440 = 2880 twips. A left margin of 0 in a row means the margin isn't
  // checked.
  const struct {
    const char* extra;
    const char* formula;
    std::uint16_t justification;
    std::uint16_t left_margin;
  } rows[] = {
      {"Justify='Right' LeftMargin='2in'", "@True", 1, 2880},
      {"Justify='Center'", nullptr, 3, 0},
      {nullptr, "Subject = \"x\"", 0, 0},
      {nullptr, nullptr, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.extra ? row.extra : "(no extra)") + " / " + (row.formula ? row.formula : "-"));
    NuvexRTItem* item = Body({Paragraph(), Text("x")});
    const auto length = static_cast<std::uint16_t>(row.formula ? std::strlen(row.formula) : 0);
    ASSERT_EQ(Chunk(item, "Everything")
                  ->AppendLayer("10px", "20px", nullptr, nullptr, 3, "Text='Inside'", row.extra, row.formula, length),
              0);
    const std::vector<WalkedRecord> records = Records();
    const auto [d, hide] = DefinitionAfter(records, LayerStart(records));
    EXPECT_EQ(d.justification, row.justification);
    if (row.left_margin) {
      EXPECT_EQ(d.left_margin, row.left_margin);
    }
    // The flag in the definition and the hide record have to agree: both present with a formula,
    // both absent without one.
    EXPECT_EQ((d.flags & PABFLAG_HIDE_IF) != 0, row.formula != nullptr);
    ASSERT_EQ(hide != nullptr, row.formula != nullptr);
    if (hide) {
      EXPECT_EQ(LoadU16(hide->data() + 4), d.pab_id);
      std::string formula;
      ASSERT_EQ(plat::FormulaDecompile(std::span(*hide).subspan(14), &formula), plat::NOERROR);
      EXPECT_EQ(formula, row.formula);
    }
    // Each row builds its own Body, so the layer of this row can't be found by the next.
    ASSERT_EQ(plat::nsf::ItemDelete(note_, "Body"), plat::NOERROR);
  }
}

TEST_F(LayerParagraph, MatchesTheParagraphAppendParagraphWrites) {
  // The two start from different definitions (the one in effect, the default), so the parts the style
  // names are compared.
  const char* style = "Justify='Right' LeftMargin='2in' RightMargin='1in' KEEP_WITH_NEXT";
  NuvexRTItem* item = Body({Paragraph(), Text("x")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  ASSERT_EQ(chunk->AppendParagraph(style, nullptr, "@True", 5), 0);
  ASSERT_EQ(chunk->AppendLayer(nullptr, nullptr, nullptr, nullptr, 1, nullptr, style, "@True", 5), 0);
  const std::vector<WalkedRecord> records = Records();
  // Asking for a hidden definition skips those without a hide formula. The appended paragraph
  // comes before the layer, so its definition is met first.
  const auto [paragraph, paragraph_hide] = DefinitionAfter(records, 0, true);
  const auto [layer, layer_hide] = DefinitionAfter(records, LayerStart(records));
  // Different ids also show that the two searches didn't land on the same record.
  EXPECT_NE(paragraph.pab_id, layer.pab_id);
  EXPECT_EQ(layer.justification, paragraph.justification);
  EXPECT_EQ(layer.left_margin, paragraph.left_margin);
  EXPECT_EQ(layer.right_margin, paragraph.right_margin);
  EXPECT_EQ(layer.flags & (PABFLAG_KEEP_WITH_NEXT | PABFLAG_HIDE_IF), PABFLAG_KEEP_WITH_NEXT | PABFLAG_HIDE_IF);
  EXPECT_EQ(paragraph.flags & (PABFLAG_KEEP_WITH_NEXT | PABFLAG_HIDE_IF), PABFLAG_KEEP_WITH_NEXT | PABFLAG_HIDE_IF);
  ASSERT_TRUE(paragraph_hide && layer_hide);
  // The bytes before 14 hold the paragraph id, which differs, so only the compiled formulas are
  // compared.
  EXPECT_EQ(Bytes(paragraph_hide->begin() + 14, paragraph_hide->end()), Bytes(layer_hide->begin() + 14, layer_hide->end()));
}
