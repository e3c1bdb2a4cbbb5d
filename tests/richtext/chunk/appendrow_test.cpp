// Appending and inserting a copy of a table row through the chunk: a row copied as it is keeps every
// cell's records and texts; a row filled from the caller's column texts takes them in each cell, also in
// cells of the copied row that held no text record; the table's head counts the new row.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "engine_fixture.h"
#include "support/record_chain.h"
#include "support/required_tool.h"
#include "support/shell.h"
#include "support/temp_env.h"

using namespace enginetest;

namespace {

// The texts of each top-level cell of the stored body's first table, by (row, column), in record order
// (nested tables' texts included); the records inside a cell as signatures.
struct Cells {
  std::map<std::pair<int, int>, std::string> text;
  std::map<std::pair<int, int>, std::vector<std::uint16_t>> records;
};

Cells CellsOf(const Bytes& body) {
  Cells cells;
  std::pair<int, int> at{-1, -1};
  int depth = 0;
  for (const auto& r : qvtest::SplitRecords(body)) {
    const std::uint16_t sig = qvtest::RecordSignature(r);
    if (sig == 163) ++depth;
    if (sig == 165 && --depth == 0) at = {-1, -1};
    if (sig == 164 && depth == 1 && r.size() >= 4) at = {r[2], r[3]};
    if (at.first < 0) continue;
    cells.records[at].push_back(sig);
    if (sig == 0xFF85 && r.size() >= 8) cells.text[at].append(r.begin() + 8, r.end());
  }
  return cells;
}

std::vector<Bytes> CellRecords(std::uint8_t row, std::uint8_t column, std::uint16_t pab, const char* text) {
  std::vector<Bytes> records = {Cell(row, column), Paragraph()};
  if (row == 0) records.push_back(PabDef(pab));
  records.push_back(PabRef(pab));
  if (text) records.push_back(Text(text));
  return records;
}

// A table of two rows and two columns; each cell's text is given (null: the cell holds no text record).
std::vector<Bytes> TwoByTwo(const char* a1, const char* a2, const char* b1, const char* b2) {
  std::vector<Bytes> body = {Text("x"), TableBegin()};
  for (const auto& cell : {CellRecords(0, 0, 2, a1), CellRecords(0, 1, 3, a2), CellRecords(1, 0, 2, b1),
                           CellRecords(1, 1, 3, b2)})
    body.insert(body.end(), cell.begin(), cell.end());
  body.insert(body.end(), {TableEnd(), Paragraph(), Text("y")});
  return body;
}

class AppendRowTest : public EngineDb {};

}  // namespace

TEST_F(AppendRowTest, ARowCopiedAsItIsKeepsItsCellTexts) {
  const struct {
    const char* name;
    const char* chunk;
    bool append;
    std::uint16_t row;
    std::vector<std::string> rows;  // each row's two cell texts joined, top to bottom
  } cases[] = {
      {"table, append row 2", "Table 1", true, 2, {"a1a2", "b1b2", "b1b2"}},
      {"table, append row 0 (the first)", "Table 1", true, 0, {"a1a2", "b1b2", "a1a2"}},
      {"table, insert row 2", "Table 1", false, 2, {"b1b2", "a1a2", "b1b2"}},
      {"row chunk, append its row", "Table 1; Row 2", true, 0, {"a1a2", "b1b2", "b1b2"}},
      {"row chunk, insert its row", "Table 1; Row 1", false, 0, {"a1a2", "a1a2", "b1b2"}},
      {"row chunk of two rows, the first after each", "Table 1; Row 1-2", true, 0, {"a1a2", "a1a2", "b1b2", "a1a2"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body(TwoByTwo("a1", "a2", "b1", "b2"));
    NuvexRTChunk* chunk = Chunk(item, k.chunk);
    ASSERT_EQ(k.append ? chunk->AppendRow(1, k.row, nullptr) : chunk->InsertRow(1, k.row, nullptr), 0);
    const Cells cells = CellsOf(Stored());
    std::vector<std::string> rows;
    for (int r = 0; cells.text.count({r, 0}); ++r) rows.push_back(cells.text.at({r, 0}) + cells.text.at({r, 1}));
    EXPECT_EQ(rows, k.rows);
  }
}

TEST_F(AppendRowTest, ACopiedCellKeepsItsNestedTableAndLink) {
  NuvexRTItem* item = Body({Text("x"), TableBegin(), Cell(0, 0), Paragraph(), PabRef(1), Text("top"),
                            Bytes{207, 14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                            Bytes{208, 18, 0, 0, 0, 0, 0x40, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, Text("inner"),
                            Bytes{209, 4, 0, 0}, HotspotBegin(7), Text("link"), HotspotEnd(), TableEnd(), Text("y")});
  ASSERT_EQ(Chunk(item, "Table 1")->AppendRow(1, 1, nullptr), 0);
  const Cells cells = CellsOf(Stored());
  ASSERT_TRUE(cells.text.count({1, 0}));
  EXPECT_EQ(cells.text.at({1, 0}), cells.text.at({0, 0}));
  EXPECT_EQ(cells.text.at({1, 0}), "topinnerlink");
  EXPECT_EQ(cells.records.at({1, 0}), cells.records.at({0, 0}));
}

TEST_F(AppendRowTest, CallerTextsFillEveryCellOfTheCopy) {
  // Row 2's first cell holds a text record, its second none: both take the caller's texts; column 0's
  // row height follows its text. Without texts the copy's cells are emptied.
  const char* texts[20] = {"Text=n1 RowHeight=0.5", "n2"};
  const struct {
    const char* name;
    std::vector<Bytes> body;
    const char* const* texts;
    std::string first, second;
  } cases[] = {
      {"a cell with and one without a text record", TwoByTwo("a1", "a2", "b1", nullptr), texts, "n1", "n2"},
      {"cells without text records", TwoByTwo(nullptr, nullptr, nullptr, nullptr), texts, "n1", "n2"},
      {"no caller texts", TwoByTwo("a1", "a2", "b1", nullptr), nullptr, "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body(k.body);
    ASSERT_EQ(Chunk(item, "Table 1")->AppendRow(0, 2, k.texts), 0);
    const Cells cells = CellsOf(Stored());
    ASSERT_TRUE(cells.text.count({2, 0}) && cells.text.count({2, 1}));
    EXPECT_EQ(cells.text.at({2, 0}), k.first);
    EXPECT_EQ(cells.text.at({2, 1}), k.second);
    const std::vector<std::uint16_t>& first = cells.records.at({2, 0});
    const std::size_t heights = static_cast<std::size_t>(std::count(first.begin(), first.end(), 0xE2));
    EXPECT_EQ(heights, k.texts ? 1u : 0u);
    // Each cell's text comes after its paragraph reference, once.
    for (int column : {0, 1}) {
      const std::vector<std::uint16_t>& r = cells.records.at({2, column});
      ASSERT_GE(r.size(), 4u);
      EXPECT_EQ(std::vector<std::uint16_t>(r.begin(), r.begin() + 3), (std::vector<std::uint16_t>{164, 0x81, 0x83}));
      EXPECT_EQ(r[3], 0xFF85);
    }
  }
}

TEST_F(AppendRowTest, TheTableHeadCountsTheNewRow) {
  // Two tables of three rows built by the table builder, the first with its head inside a begin/end
  // group; a row is added to one of them. Its head (the 0xFFFB record before its begin) gives one row
  // more, the other table's head is left as it was.
  const char* columns[20] = {"Text=c1", "Text=c2"};
  const struct {
    const char* name;
    const char* chunk;
    bool append;
    std::uint16_t row;
    std::vector<int> counts;  // each head's row count, in body order
  } cases[] = {
      {"append to the first table", "Table 1", true, 2, {4, 3}},
      {"insert into the first table", "Table 1", false, 1, {4, 3}},
      {"append to the second table", "Table 2", true, 3, {3, 4}},
      {"row chunk of the second table", "Table 2; Row 2", true, 0, {3, 4}},
      {"row chunk inserting", "Table 1; Row 3", false, 0, {4, 3}},
      {"row chunk of both tables (each takes one row, the tables stay two)", "Table *; Row 2", true, 0, {4, 4}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("x"), Paragraph()});
    NuvexRTChunk* all = Chunk(item, "Everything");
    ASSERT_EQ(all->AppendTable(3, 2, "TableName=first", columns), 0);
    ASSERT_EQ(all->AppendTable(3, 2, "ColumnSpacing=0.1", columns), 0);
    NuvexRTChunk* chunk = Chunk(item, k.chunk);
    ASSERT_EQ(k.append ? chunk->AppendRow(1, k.row, nullptr) : chunk->InsertRow(1, k.row, nullptr), 0);
    std::vector<int> counts;
    for (const auto& r : qvtest::SplitRecords(Stored()))
      if (qvtest::RecordSignature(r) == 0xFFFB && r.size() > 8) counts.push_back(r[8]);
    EXPECT_EQ(counts, k.counts);
  }
}

// A table numbers its rows and its head counts them in a byte: a table of 254 rows takes one more
// (its head then counts 255), one of 255 rows is refused, appending or inserting, and stays as it was.
TEST_F(AppendRowTest, ATableOfTheMostRowsTakesNoFurtherRow) {
  const char* columns[20] = {"Text=c1"};
  for (const bool append : {true, false}) {
    SCOPED_TRACE(append ? "append" : "insert");
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("x"), Paragraph()});
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(254, 1, "TableName=t", columns), 0);
    const auto add = [&] {
      NuvexRTChunk* table = Chunk(item, "Table 1");
      return append ? table->AppendRow(1, 1, nullptr) : table->InsertRow(1, 1, nullptr);
    };
    ASSERT_EQ(add(), 0);
    const Bytes full = Stored();
    std::vector<int> heads, last_rows;
    for (const auto& r : qvtest::SplitRecords(full)) {
      if (qvtest::RecordSignature(r) == 0xFFFB && r.size() > 8) heads.push_back(r[8]);
      if (qvtest::RecordSignature(r) == 164) last_rows.push_back(r[2]);
    }
    EXPECT_EQ(heads, std::vector<int>{255});
    ASSERT_EQ(last_rows.size(), 255u);
    EXPECT_EQ(*std::max_element(last_rows.begin(), last_rows.end()), 254);
    EXPECT_EQ(add(), 20017);
    EXPECT_EQ(Stored(), full);
  }
}

// A row chunk adds a copy of its first row after (or before) each of its rows; the table's head counts
// every row copied, and a copy that would take the table past 255 rows is refused (20017) with the table
// left as it was, whether the chunk holds one row or several.
TEST_F(AppendRowTest, ARowChunkKeepsTheTableWithinTheMostRows) {
  const char* columns[20] = {"Text=c1"};
  const struct {
    const char* name;
    std::uint16_t rows;
    const char* chunk;
    bool append;
    std::uint16_t status;
    int rows_after;
  } cases[] = {
      {"one row appended to 254", 254, "Table 1; Row 2", true, 0, 255},
      {"one row appended to 255", 255, "Table 1; Row 2", true, 20017, 255},
      {"one row inserted into 255", 255, "Table 1; Row 1", false, 20017, 255},
      {"a chunk of two rows, on 3", 3, "Table 1; Row 2-3", true, 0, 5},
      {"a chunk of two rows, on 253", 253, "Table 1; Row 2-3", true, 0, 255},
      {"a chunk of two rows, on 254", 254, "Table 1; Row 2-3", true, 20017, 254},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("x"), Paragraph()});
    ASSERT_EQ(Chunk(item, "Everything")->AppendTable(k.rows, 1, "TableName=t", columns), 0);
    const Bytes original = Stored();
    NuvexRTChunk* chunk = Chunk(item, k.chunk);
    EXPECT_EQ(k.append ? chunk->AppendRow(1, 0, nullptr) : chunk->InsertRow(1, 0, nullptr), k.status);
    if (k.status != 0) {
      EXPECT_EQ(chunk->last_program_code, 20017);
      EXPECT_EQ(Stored(), original);
      continue;
    }
    std::vector<int> heads, row_numbers, expected(static_cast<std::size_t>(k.rows_after));
    for (const auto& r : qvtest::SplitRecords(Stored())) {
      if (qvtest::RecordSignature(r) == 0xFFFB && r.size() > 8) heads.push_back(r[8]);
      if (qvtest::RecordSignature(r) == 164) row_numbers.push_back(r[2]);
    }
    std::iota(expected.begin(), expected.end(), 0);
    EXPECT_EQ(heads, std::vector<int>{k.rows_after});
    EXPECT_EQ(row_numbers, expected);
  }
}

TEST_F(AppendRowTest, TheGrownTableRendersEveryRow) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  NuvexRTItem* item = Body({Text("x"), Paragraph()});
  const char* columns[20] = {"Text=c1", "Text=c2"};
  ASSERT_EQ(Chunk(item, "Everything")->AppendTable(2, 2, "TableName=t", columns), 0);
  const char* texts[20] = {"new1", "new2"};
  ASSERT_EQ(Chunk(item, "Table 1")->AppendRow(0, 1, texts), 0);
  char* page = Chunk(item, "Everything")->GenerateHTML("Everything", "HTML", "", 0);
  ASSERT_NE(page, nullptr);
  qvtest::TempDir dir;
  const std::string path = dir.File("page.html");
  std::ofstream(path, std::ios::binary) << page;
  int status = -1;
  const std::string complaints = qvtest::Shell("xmllint --html --noout " + path, &status);
  EXPECT_EQ(status, 0) << complaints << page;
  EXPECT_EQ(qvtest::Shell("xmllint --html --xpath 'count(//table//tr)' " + path), "3\n") << page;
  EXPECT_EQ(qvtest::Shell("xmllint --html --xpath 'normalize-space(//table//tr[3])' " + path), "new1new2\n") << page;
}
