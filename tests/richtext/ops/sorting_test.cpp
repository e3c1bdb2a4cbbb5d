// Sorting targets and table rows on real notes: the order of text and numeric keys in all four modes
// (checked against python's sorted with the same rules), title rows, secondary keys, a level with nothing
// to sort, and the answers when there is nothing to sort at all.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"

using namespace enginetest;

namespace {

class Sorting : public EngineDb {
 protected:
  void ClearItem(const char* name) {
    while (plat::nsf::ItemDelete(note_, name) == plat::NOERROR) {
    }
  }
  // A table of the rows (each a list of cell texts; an empty text gives a cell without text).
  static std::vector<Bytes> Table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<Bytes> body{Text("before"), TableBegin()};
    for (std::size_t r = 0; r < rows.size(); ++r)
      for (std::size_t c = 0; c < rows[r].size(); ++c) {
        body.push_back(Cell(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(c)));
        if (!rows[r][c].empty()) body.push_back(Text(rows[r][c]));
      }
    body.push_back(TableEnd());
    body.push_back(Text("after"));
    return body;
  }
  // The stored texts in order, joined by "|".
  std::string Texts() {
    std::string out;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig == 0xFF85 && length > 8) out += std::string(reinterpret_cast<const char*>(r) + 8, length - 8) + "|";
        return plat::NOERROR;
      });
    return out;
  }
  std::uint16_t SortRows(const std::vector<std::vector<std::string>>& rows, std::uint16_t column, int skip_title,
                         int numeric, int reverse, const char* options = "") {
    NuvexRTItem* item = Body(Table(rows));
    return Chunk(item, "Table 1")->SortByRow(column, skip_title, numeric, reverse, options);
  }
};

// The python oracle: sorted() of the keys "10", "9", "abc" by text and by leading number, forward and
// reversed, equal keys kept in order (sorted is stable).
std::string PythonOrder(bool numeric, bool reverse) {
  const std::string script =
      "import re\n"
      "keys=['10','9','abc']\n"
      "def num(k):\n"
      "  m=re.match(r'\\s*[-+]?\\d+(\\.\\d*)?',k)\n"
      "  return float(m.group(0)) if m else 0.0\n"
      "f=num if " + std::string(numeric ? "True" : "False") + " else (lambda k:k)\n"
      "print('|'.join(sorted(keys,key=f,reverse=" + (reverse ? "True" : "False") + ")),end='')\n";
  std::string out;
  if (FILE* p = popen(("python3 -c \"" + std::string(script.begin(), script.end()) + "\"").c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

}  // namespace

TEST_F(Sorting, RowsInAllFourModesMatchPython) {
  for (int numeric = 0; numeric < 2; ++numeric)
    for (int reverse = 0; reverse < 2; ++reverse) {
      ClearItem("Body");
      ASSERT_EQ(SortRows({{"Key", "n"}, {"10", "1"}, {"9", "2"}, {"abc", "3"}}, 1, 1, numeric, reverse), 0);
      std::string expected = PythonOrder(numeric, reverse);
      ASSERT_FALSE(expected.empty());
      // The rows move whole: each key keeps its second cell.
      std::string rows;
      for (std::size_t at = 0; at <= expected.size();) {
        const std::size_t bar = std::min(expected.find('|', at), expected.size());
        const std::string key = expected.substr(at, bar - at);
        rows += key + "|" + (key == "10" ? "1" : key == "9" ? "2" : "3") + "|";
        at = bar + 1;
      }
      EXPECT_EQ(Texts(), "before|Key|n|" + rows + "after|") << numeric << reverse;
    }
}

TEST_F(Sorting, TitleRowsSecondaryKeysAndEmptyLevels) {
  const struct {
    const char* options;
    int skip_title;
    std::uint16_t column;
    const char* expected;
  } cases[] = {
      // Two title rows stay on top in their order.
      {"TitleRows=2", 1, 1, "before|T2|x|T1|y|a|1|b|2|after|"},
      // No title rows: every row sorts, even with the skip flag.
      {"TitleRows=0", 1, 1, "before|a|1|b|2|T1|y|T2|x|after|"},
      // The second column as a secondary key under the first.
      {"SecondaryCol1=2", 0, 1, "before|a|1|b|2|T1|y|T2|x|after|"},
      // A column that names no cell gives empty keys: nothing to sort at that level, the primary still sorts.
      {"SecondaryCol1=7", 0, 1, "before|a|1|b|2|T1|y|T2|x|after|"},
      // Column 0 names none: the table stays as it was, and the answer is 0.
      {"", 1, 0, "before|T2|x|T1|y|b|2|a|1|after|"},
  };
  for (const auto& k : cases) {
    ClearItem("Body");
    EXPECT_EQ(SortRows({{"T2", "x"}, {"T1", "y"}, {"b", "2"}, {"a", "1"}}, k.column, k.skip_title, 0, 0, k.options),
              0)
        << k.options;
    EXPECT_EQ(Texts(), k.expected) << k.options;
  }
  // Equal primary keys are ordered by the secondary key, equal secondary keys keep document order.
  ClearItem("Body");
  ASSERT_EQ(SortRows({{"x", "2", "first"}, {"x", "1", "second"}, {"a", "2", "third"}, {"x", "1", "fourth"}}, 1, 0,
                     0, 0, "SecondaryCol1=2"),
            0);
  EXPECT_EQ(Texts(), "before|a|2|third|x|1|second|x|1|fourth|x|2|first|after|");
}

TEST_F(Sorting, NothingToSort) {
  // One row: 0 from SortByRow, the table unchanged.
  EXPECT_EQ(SortRows({{"b", "a"}}, 1, 0, 0, 0), 0);
  EXPECT_EQ(Texts(), "before|b|a|after|");
  // A paragraph chunk with a single target: 1026 from Sort.
  ClearItem("Body");
  NuvexRTItem* item = Body({Text("only")});
  EXPECT_EQ(Chunk(item, "Paragraph *")->Sort("TEXT", 0, 0), plat::ERR_NOTHING_TO_SORT);
  // Not a table: 20020.
  EXPECT_EQ(Chunk(item, "Paragraph *")->SortByRow(1, 0, 0, 0, ""), plat::PC_TARGET_TYPE);
}

TEST_F(Sorting, ParagraphsByTheirText) {
  NuvexRTItem* item = Body({Text("b"), Paragraph(), Text("a"), Paragraph(), Text("c")});
  ASSERT_EQ(Chunk(item, "Paragraph *")->Sort("TEXT", 0, 0), 0);
  const std::string texts = Texts();
  EXPECT_EQ(texts, "a|b|c|") << texts;
}

// More rows than the entry array first holds: it grows and every row keeps its place in the order.
TEST_F(Sorting, ManyRows) {
  std::vector<std::vector<std::string>> rows;
  std::string expected = "before|";
  for (int i = 0; i < 40; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%02d", 39 - i);
    rows.push_back({key});
  }
  for (int i = 0; i < 40; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "k%02d", i);
    expected += std::string(key) + "|";
  }
  ASSERT_EQ(SortRows(rows, 1, 0, 0, 0), 0);
  EXPECT_EQ(Texts(), expected + "after|");
}
