// Horizontal rules of the HTML import on a real database: the rule record's bytes, its colour record
// and gradient, and the rule left out for a section separator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "import_fixture.h"

namespace {

using qvimport::ImportDb;
using qvimport::Record;

class Rules : public ImportDb {
 protected:
  // The records from the first empty text before the rule on (signatures), and the rule's bytes.
  std::vector<std::uint16_t> Group(rtfix::Bytes* rule, rtfix::Bytes* colour) {
    const std::vector<Record> records = Stored();
    std::vector<std::uint16_t> out;
    for (const Record& r : records) {
      // Both outputs are written only when a matching record turns up and are otherwise left
      // alone, so a caller that reuses them must clear them first. With several matches the last
      // one wins.
      if (r.signature == 0xFFC9) *rule = r.raw;
      if (r.signature == 210) *colour = r.raw;
      // Other signatures, the empty texts among them, are dropped; the rest keep their stored
      // order, which the callers compare.
      if (r.signature == 0xFFC9 || r.signature == 210 || r.signature == 221 || r.signature == 222) out.push_back(r.signature);
    }
    return out;
  }
};

// Low byte first: the bytes 0xB8, 0x0B give 0x0BB8, or 3000. There is no length check, so b must
// hold at least at + 2 bytes.
int U16(const rtfix::Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

TEST_F(Rules, RecordBytes) {
  ASSERT_EQ(Append(3, "<p>a</p><hr><p>b</p>"), 0);
  rtfix::Bytes rule, colour;
  EXPECT_EQ(Group(&rule, &colour), (std::vector<std::uint16_t>{0xFFC9}));
  const rtfix::Bytes bare = {0xC9, 0xFF, 16, 0, 5, 0, 0, 0, 100, 0, 25, 0, 0, 0, 0xFF, 0xFF};
  EXPECT_EQ(rule, bare);
  // Empty text records stand on both sides of the rule.
  const std::vector<Record> records = Stored();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].signature != 0xFFC9) continue;
    // Guards the unsigned i - 1 below, which would wrap round at 0.
    ASSERT_GT(i, 0u);
    EXPECT_EQ(records[i - 1].signature, 0xFF85);
    ASSERT_LT(i + 1, records.size());
    EXPECT_EQ(records[i + 1].signature, 0xFF85);
  }

  // Pixels are stored times 15 (200px gives 3000, 2px gives 30), a percentage as its plain number.
  // Flag 4 is set for the percentage and default widths and absent for pixels; noshade adds 8 to
  // the bare rule's 5, giving 13.
  const struct {
    const char* html;
    int flags, width, height;
  } sizes[] = {
      {"<hr style='width:200px'>", 1, 3000, 25},
      {"<hr style='width:50%;height:2px'>", 5, 50, 30},
      {"<hr noshade='noshade'>", 13, 100, 25},
  };
  for (const auto& row : sizes) {
    NewNote();
    ASSERT_EQ(Append(3, row.html), 0) << row.html;
    // Without this, a missing rule would leave the previous row's 16 bytes to pass the size check.
    rule.clear();
    Group(&rule, &colour);
    ASSERT_EQ(rule.size(), 16u) << row.html;
    EXPECT_EQ(U16(rule, 4), row.flags) << row.html;
    EXPECT_EQ(U16(rule, 8), row.width) << row.html;
    EXPECT_EQ(U16(rule, 10), row.height) << row.html;
  }
}

TEST_F(Rules, ColoursGradientsAndSections) {
  ASSERT_EQ(Append(3, "<hr style='background-color:#ff0000'>"), 0);
  rtfix::Bytes rule, colour;
  // The colour record comes after its rule, and 221 and 222 enclose the pair; the bare rule has
  // none of these three.
  EXPECT_EQ(Group(&rule, &colour), (std::vector<std::uint16_t>{221, 0xFFC9, 210, 222}));
  EXPECT_NE(U16(rule, 12), 0);
  EXPECT_EQ(U16(rule, 14), 0xFFFF);
  ASSERT_EQ(colour.size(), 14u);
  EXPECT_EQ((std::vector<int>{colour[4], colour[5], colour[6]}), (std::vector<int>{255, 0, 0}));

  NewNote();
  ASSERT_EQ(Append(3, "<hr style='background: linear-gradient(to bottom, rgb(255,0,0), rgb(0,0,255));'>"), 0);
  Group(&rule, &colour);
  EXPECT_EQ(U16(rule, 4) & 0x02, 0x02);
  // 0xFFFF at offset 14 is what rules without a gradient hold.
  EXPECT_NE(U16(rule, 14), 0xFFFF);
  EXPECT_EQ(U16(colour, 2) & 0x10, 0x10);
  EXPECT_EQ((std::vector<int>{colour[4], colour[5], colour[6], colour[10], colour[11], colour[12]}),
            (std::vector<int>{255, 0, 0, 0, 0, 255}));

  NewNote();
  ASSERT_EQ(Append(3, "<p>a</p><hr class='RTSection2'><p>b</p>"), 0);
  rule.clear();
  // An empty list also rules out a stray colour record or enclosing pair.
  EXPECT_TRUE(Group(&rule, &colour).empty());
}

}  // namespace
