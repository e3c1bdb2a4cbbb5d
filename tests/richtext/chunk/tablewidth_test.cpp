// Column widths of a new table: a width given as something other than a finite number refuses the
// table and leaves the stored body as it was; finite widths of any size keep working; columns without a
// width of their own are as wide as the table while the 16-bit cell edges hold them, and share the room
// left when they do not.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"

using namespace enginetest;

namespace {

class TableWidth : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    item_ = Body({Text("alpha"), Paragraph(), Text("beta")});
    chunk_ = Chunk(item_, "Everything");
    before_ = Stored();
  }
  // The stored cells' left and right edges, in order.
  std::vector<std::pair<int, int>> Edges() {
    std::vector<std::pair<int, int>> edges;
    for (const WalkedRecord& r : Records())
      if (r.signature == 164 && r.data.size() >= 8)
        edges.emplace_back(plat::cd::LoadU16(r.data.data() + 4), plat::cd::LoadU16(r.data.data() + 6));
    return edges;
  }
  // The stored cells' widths (right edge less left edge), in order.
  std::vector<int> CellWidths() {
    std::vector<int> widths;
    for (const WalkedRecord& r : Records())
      if (r.signature == 164 && r.data.size() >= 8)
        widths.push_back(plat::cd::LoadU16(r.data.data() + 6) - plat::cd::LoadU16(r.data.data() + 4));
    return widths;
  }
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
  Bytes before_;
};

TEST_F(TableWidth, AWidthThatIsNoNumberIsRefusedAndNothingIsStored) {
  for (const char* width : {"Width=nan", "Width=-nan", "Width=inf", "Width=-inf", "Width=infinity",
                            "Width=nanpx", "Width=inf%", "Width=-infpx"}) {
    const char* texts[20] = {"Width=1in", width};
    EXPECT_EQ(chunk_->AppendTable(1, 2, "", texts), 20017) << width;
    EXPECT_EQ(chunk_->last_program_code, 20017) << width;
    EXPECT_EQ(chunk_->InsertTable(2, 3, "", texts), 20017) << width;
    EXPECT_EQ(chunk_->position, 1u);
    for (char* copy : session_->globals->cell_options) EXPECT_EQ(copy, nullptr) << width;
    EXPECT_EQ(Stored(), before_) << width;
  }
}

TEST_F(TableWidth, HugeFiniteWidthsAreHeldAtTheLargestEdge) {
  const char* texts[20] = {"Width=1e300px", "Width=-1e300%", "Width=0.5"};
  item_->DefaultTableWidth = 1440;
  ASSERT_EQ(chunk_->AppendTable(1, 3, "TableMarginLeft=0", texts), 0);
  const Bytes body = Stored();
  const std::string attribute = "width='2147483647'";
  EXPECT_NE(std::search(body.begin(), body.end(), attribute.begin(), attribute.end()), body.end());
  const std::vector<int> widths = CellWidths();
  ASSERT_EQ(widths.size(), 3u);
  EXPECT_EQ(widths[0], 65535);
  EXPECT_EQ(session_->globals->column_fixed[0][1], 1u);
}

TEST_F(TableWidth, ColumnsWithoutAWidthShareTheRoomWhenTheTableWidthDoesNotFit) {
  const int table = item_->DefaultTableWidth;
  const int shared = (65535 - 1440 - 1440 - 2880) / 8;
  const struct {
    const char* name;
    std::uint16_t columns;
    const char* options;
    std::vector<const char*> texts;
    std::vector<int> widths;  // expected, per column
  } cases[] = {
      {"three columns fit: each the table width", 3, "", {}, {table, table, table}},
      {"ten columns share the room after the margin", 10, "", {"a", "b"}, std::vector<int>(10, (65535 - 1440) / 10)},
      {"given widths keep theirs", 10, "", {"Width=1in", nullptr, "Width=2in"},
       {1440, shared, 2880, shared, shared, shared, shared, shared, shared, shared}},
      {"the table's own left margin", 8, "TableMarginLeft=0.5", {}, std::vector<int>(8, (65535 - 720) / 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const char* texts[20] = {};
    std::copy(c.texts.begin(), c.texts.end(), texts);
    ASSERT_EQ(chunk_->AppendTable(2, c.columns, c.options, texts), 0);
    std::vector<std::pair<int, int>> edges = Edges();  // the new table's cells are the last ones
    ASSERT_GE(edges.size(), 2u * c.columns);
    edges.erase(edges.begin(), edges.end() - 2 * c.columns);
    for (std::size_t i = 0; i < edges.size(); ++i) {
      const std::size_t column = i % c.columns;
      EXPECT_EQ(edges[i].second - edges[i].first, c.widths[column]) << "cell " << i;
      if (column > 0) {
        EXPECT_EQ(edges[i].first, edges[i - 1].second);
      }
    }
    EXPECT_LE(edges.back().second, 65535);
  }
}

}  // namespace
