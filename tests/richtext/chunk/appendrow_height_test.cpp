// The row height a caller's column text gives an appended row: inches to twips, a value that is no
// positive number gives 0 and a height past the 16-bit field is held at its largest value.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_fixture.h"
#include "support/record_chain.h"

using namespace enginetest;

namespace {

std::vector<Bytes> OneRowTable() {
  return {Text("x"), TableBegin(), Cell(0, 0), Paragraph(), PabDef(2), PabRef(2), Text("a"),
          Cell(0, 1),  Paragraph(),  PabDef(3), PabRef(3), Text("b"), TableEnd(), Paragraph(), Text("y")};
}

// The heights of the row-height records (0xE2) of the stored body, in order.
std::vector<int> RowHeights(const Bytes& body) {
  std::vector<int> heights;
  for (const auto& r : qvtest::SplitRecords(body))
    if (qvtest::RecordSignature(r) == 0xE2 && r.size() >= 4) heights.push_back(r[2] | (r[3] << 8));
  return heights;
}

TEST_F(EngineDb, AppendedRowHeightFromTheColumnText) {
  const struct {
    const char* value;
    int twips;
  } cases[] = {{"0.5", 720}, {"-1", 0}, {"nan", 0}, {"abc", 0}, {"100", 65535}, {"1e300", 65535}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.value);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body(OneRowTable());
    const std::string text = std::string("Text=n RowHeight=") + k.value;
    const char* texts[20] = {text.c_str(), "m"};
    ASSERT_EQ(Chunk(item, "Table 1")->AppendRow(0, 1, texts), 0);
    EXPECT_EQ(RowHeights(Stored()), std::vector<int>{k.twips});
  }
}

}  // namespace
