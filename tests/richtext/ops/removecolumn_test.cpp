// Removal inside a table: a paragraph definition dropped in a first-row cell still becomes the column's
// definition in the writer's level collection (as a written one would), fitted to the cell; nothing is
// collected past the level's 64 column slots, outside a table, or after the cell has its definition.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/writer.h"

using namespace enginetest;
using plat::cd::LoadU16;

namespace {

class RemoveColumnDefinition : public EngineDb {
 protected:
  // A context whose writer stands in cell (row, column) of a table at depth 1, before the cell has a
  // paragraph definition.
  std::unique_ptr<AlterContext> InCell(std::uint16_t row, std::uint16_t column) {
    auto c = std::make_unique<AlterContext>();
    c->session = session_.get();
    c->out.session = session_.get();
    c->op = ALTER_REMOVE;
    c->out.table_depth = 1;
    c->out.in_table[1] = 1;
    c->out.column_slot_pending[1] = 1;
    c->out.current_row[1] = row;
    c->out.current_column[1] = column;
    c->out.cell_left[1] = 100;
    c->out.cell_right[1] = 3000;
    c->out.cell_spacing[1] = 20;
    return c;
  }
  static plat::STATUS Remove(AlterContext* c, const Bytes& r) {
    RecordActionOutput out{r.data(), static_cast<std::uint32_t>(r.size())};
    return ActRemove(r.data(), LoadU16(r.data()), static_cast<std::uint32_t>(r.size()), c, &out);
  }
  static bool LevelEmpty(const AlterContext& c, int level) {
    for (int column = 0; column < kWriterColumns; ++column)
      for (int b = 0; b < kPabImageSize; ++b)
        if (c.out.column_slots.Read(level, column)[b]) return false;
    return true;
  }
};

}  // namespace

TEST_F(RemoveColumnDefinition, DroppedDefinitionStillGivesTheColumnItsDefinition) {
  auto c = InCell(0, 2);
  ASSERT_EQ(Remove(c.get(), PabDef(7, 0)), plat::NOERROR);
  const std::uint8_t* slot = c->out.column_slots.Read(1, 2);
  EXPECT_EQ(LoadU16(slot), 0xFF82);
  EXPECT_EQ(LoadU16(slot + 4), 7);
  EXPECT_EQ(LoadU16(slot + 14), 120);   // cell left + spacing
  EXPECT_EQ(LoadU16(slot + 16), 2980);  // cell right - spacing
  EXPECT_EQ(c->out.column_slot_pending[1], 0);
  // The cell has its definition: a second one dropped in the same cell does not replace it.
  ASSERT_EQ(Remove(c.get(), PabDef(8, 0)), plat::NOERROR);
  EXPECT_EQ(LoadU16(c->out.column_slots.Read(1, 2) + 4), 7);
  // Both were still kept for the references after the removed range.
  EXPECT_EQ(c->deleted_pab_count, 2u);
}

TEST_F(RemoveColumnDefinition, NothingCollectedPastTheSlotsOutsideATableOrAfterTheFirstRow) {
  const struct {
    const char* name;
    std::uint16_t row, column;
    bool in_table;
  } rows[] = {
      {"column 64", 0, 64, true},
      {"column 255", 0, 255, true},
      {"second row", 1, 0, true},
      {"outside a table", 0, 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    auto c = InCell(row.row, row.column);
    c->out.in_table[1] = row.in_table ? 1 : 0;
    if (!row.in_table) c->out.table_depth = 0;
    ASSERT_EQ(Remove(c.get(), PabDef(7)), plat::NOERROR);
    EXPECT_TRUE(LevelEmpty(*c, 1));
    EXPECT_TRUE(LevelEmpty(*c, 0));
    EXPECT_EQ(c->deleted_pab_count, 1u);
  }
}
