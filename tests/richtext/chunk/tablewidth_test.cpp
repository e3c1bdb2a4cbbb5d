// Column widths of a new table given as something other than a finite number: the table is refused
// and the stored body stays as it was; finite widths of any size keep working.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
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

}  // namespace
