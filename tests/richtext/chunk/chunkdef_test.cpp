// The chunk-definition language: a table of definitions, each parsed, printed, and parsed again from its
// printed text (which must select the same elements); limits; the ROW/COLUMN rule; sub-definitions.
#include "richtext/chunk/chunkdef.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A unique_ptr skips its deleter when it holds null, so a refused parse needs no special handling
// in the tests.
struct ChainDeleter {
  void operator()(chunkdef_info* chain) const { FreeChunkDefList(chain); }
};
using Chain = std::unique_ptr<chunkdef_info, ChainDeleter>;

// The returned Chain owns every node of the new definition. The parent is only read and stays with
// its own owner.
Chain Parse(const std::string& text, std::uint32_t* single = nullptr, const chunkdef_info* parent = nullptr) {
  return Chain(ParseChunkDefinition(nullptr, parent, text.c_str(), single));
}

// Rows are filled by position and trailing members may be left out. A scope of 0 then skips all
// node checks, a null match skips the match text, and a start of 0 skips the range checks, so the
// count given for "Table *" is not compared.
struct Row {
  const char* text;
  const char* printed;  // null: does not parse
  std::uint16_t scope = 0, type = 0, kind = 0;
  const char* match = nullptr;
  std::uint32_t count = 0, start = 0, end = 0;
  int single = -1;  // -1: not checked
};

TEST(ChunkDefinitionLanguage, ParsePrintReparseTable) {
  // Some rows pin down how odd input is normalised. "Table 3-1" keeps start 3 and end 1 in the
  // node but prints as "Table 3", "Table x" falls back to element 1, and 4294967296, one more than
  // 32 bits hold, is stored as 4294967295.
  const Row rows[] = {
      {"Everything", "Everything", 1, 0, 0, nullptr, 0, 0, 0, 0},
      {"everything", "Everything", 1, 0},
      {"Table", nullptr},
      {"Table 1", "Table 1", 2, 1, 0, nullptr, 1, 1, 0, 1},
      {"Table *", "Table *", 2, 1, 0, nullptr, 0, 0, 0, 0},
      {"Table 1;", "Table 1", 2, 1},
      {"Table 1; ", nullptr},
      {";;Table 1;;", "Table 1", 2, 1},
      {"   ", nullptr},
      {"", nullptr},
      {";", nullptr},
      {"Row 2", nullptr},
      {"Table 1; Row 2", "Table 1; Row 2"},
      {"Table 1; Row 2; Column 3", "Table 1; Row 2; Column 3"},
      {"Inside Table 1; Row 2", nullptr},
      {"Table 1; Section 1; Row 2", nullptr},
      {"text 'Dear' 2", "Text \"Dear\" 2", 2, 9, 1, "Dear", 1, 2, 0, 1},
      {"Text Starts |a;b| 1", nullptr},
      {"Text Starts 'Dear' 1", "Text Starts \"Dear\" 1", 2, 9, 2, "Dear", 1, 1, 0},
      {"Text substr \"mid\" *", "Text Substring \"mid\" *", 2, 9, 4, "mid", 0},
      {"Field Name 'Subject' 1", "Field Name \"Subject\" 1", 2, 19, 7, "Subject"},
      {"Text Font 'BLUE +BOLD'", "Text Font \"BLUE +BOLD\" 1", 2, 9, 8, "BLUE +BOLD", 1, 1},
      {"Text NotFont 'RED' 3", "Text NotFont \"RED\" 3", 2, 9, 9, "RED"},
      {"Anchor ID 'top' 1", "Anchor ID \"top\" 1", 2, 14, 6, "top"},
      {"Text 'say \"hi\"' 1", "Text 'say \"hi\"' 1", 2, 9, 1, "say \"hi\""},
      {"Text 'open", "Text \"open\" 1", 2, 9, 1, "open", 1, 1},
      {"Text Starts 1", "Text 1", 2, 9, 0},
      {"Table 3-1", "Table 3", 2, 1, 0, nullptr, 1, 3, 1, 1},
      {"Table 1-3", "Table 1-3", 2, 1, 0, nullptr, 1, 1, 3, 0},
      {"Table 1,4-6,9", "Table 1,4-6,9", 2, 1, 0, nullptr, 3, 1, 0, 0},
      {"Table 1,,2", "Table 1,2", 2, 1, 0, nullptr, 2, 1, 0, 0},
      {"Table x", "Table 1", 2, 1, 0, nullptr, 1, 1, 0, 1},
      {"Inside Table", "Inside Table 1", 3, 1, 0, nullptr, 1, 1, 0, 0},
      {"Starts With Table 1", "Starts With Table 1", 7, 1},
      {"Ends With Table 1", "Ends With Table 1", 8, 1},
      {"start table 2", "Starts With Table 2", 7, 1},
      {"Outside Section 2", "Outside Section 2", 4, 4},
      {"Before Graphic 1", "Before Graphic 1", 5, 15},
      {"After Hotspot 1", "After Hotspot 1", 6, 2},
      {"Contains Table 2", "Table 2", 2, 1},
      {"inside section 1", "Inside Section 1", 3, 4},
      {"GraphicHotspot 1", "GraphicHotspot 1", 2, 33},
      {"ImageHotspot 1", "GraphicHotspot 1", 2, 33},
      {"Graphic 1", "Graphic 1", 2, 15},
      {"HorizontalRule 1", "HR 1", 2, 27},
      {"HR 1", "HR 1", 2, 27},
      {"TextParagraph 1", "TextParagraph 1", 2, 40},
      {"Text 1", "Text 1", 2, 9},
      {"ParagraphList 1", "ParagraphList 1", 2, 36},
      {"Paragraph 1", "Paragraph 1", 2, 21},
      {"Layout 1", "LayoutRegion 1", 2, 30},
      {"Ignore 1", "Ignored 1", 2, 34},
      {"URLLink 1", "URLLink 1", 2, 31},
      {"Nonsense 1", nullptr},
      {"table 2;row 3", "Table 2; Row 3"},
      {"Inside Everything 1", "Inside Everything 1", 3, 0},
      {"Contains Everything 2", "Contains Everything 2", 2, 0},
      {"Table 4294967296", "Table 4294967295", 2, 1, 0, nullptr, 1, 4294967295u},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // No row expects 7, so a parse that leaves the output unwritten fails the check of single
    // below.
    std::uint32_t single = 7;
    Chain chain = Parse(row.text, &single);
    if (!row.printed) {
      EXPECT_EQ(chain, nullptr);
      continue;
    }
    // Must stop here on null: ChunkDefinitionText prints a null chain as "Everything", which would
    // hide a failed parse.
    ASSERT_NE(chain, nullptr);
    const std::string printed = ChunkDefinitionText(chain.get());
    EXPECT_EQ(printed, row.printed);
    Chain again = Parse(printed);
    ASSERT_NE(again, nullptr);
    // The comparison goes by what is selected, not by raw fields: "Table 3-1" has range end 1,
    // while its printed form "Table 3" parses without a range end.
    EXPECT_TRUE(SameChunkDefinition(chain.get(), again.get()));
    EXPECT_EQ(ChunkDefinitionText(again.get()), printed);
    if (row.scope) {
      // Rows with several nodes, such as "Table 1; Row 2", give no scope and are checked through
      // their printed text alone.
      const chunkdef_info* last = LastChunkDefNode(chain.get());
      EXPECT_EQ(last->scope, row.scope);
      EXPECT_EQ(last->target_type, row.type);
      EXPECT_EQ(last->match_kind, row.kind);
      if (row.match) {
        EXPECT_STREQ(last->match_text, row.match);
      }
      if (row.start) {
        // Only the first range is compared. For "Table 1,4-6,9" that is count 3, start 1 and end 0
        // (no dash); the other two ranges are covered by the printed text.
        EXPECT_EQ(last->range_count, row.count);
        EXPECT_EQ(last->range_start[0], row.start);
        EXPECT_EQ(last->range_end[0], row.end);
      }
    }
    if (row.single >= 0) {
      // 1 is expected where one element is named, as in "Table 1" or "Table 3-1"; "Table *",
      // "Table 1-3", lists and "Inside Table" expect 0.
      EXPECT_EQ(single, static_cast<std::uint32_t>(row.single));
    }
  }
}

TEST(ChunkDefinitionLanguage, LimitsAreRefusedNotCut) {
  // 100 ranges parse; 101 do not.
  std::string ranges = "Table 1";
  for (int i = 2; i <= 100; ++i) ranges += "," + std::to_string(i);
  Chain hundred = Parse(ranges);
  ASSERT_NE(hundred, nullptr);
  EXPECT_EQ(hundred->range_count, 100u);
  EXPECT_EQ(hundred->range_start[99], 100u);
  EXPECT_EQ(Parse(ranges + ",101"), nullptr);

  // 4,095 characters parse; 4,096 do not.
  std::string text = "Table 1";
  // Blanks after the number are accepted, so padding changes only the length. A blank after a
  // semicolon would not do, as "Table 1; " is refused.
  text += std::string(kMaxDefinitionLength - text.size(), ' ');
  EXPECT_NE(Parse(text), nullptr);
  EXPECT_EQ(Parse(text + " "), nullptr);

  // A definition whose canonical text would pass the limit does not parse either: every element
  // "Text 1;" prints as "Text 1; ".
  std::string many;
  while (many.size() < 4000) many += "Text 1;";
  // The loop stops at 572 elements, 4,004 characters and within the input limit, but at 8
  // characters each the printed form needs over 4,500.
  EXPECT_EQ(Parse(many), nullptr);
}

TEST(ChunkDefinitionLanguage, RowAndColumnFollowTheParentNode) {
  Chain table = Parse("Table 2");
  Chain inside = Parse("Inside Table 2");
  // The parent stands in for a preceding node: "Table 2" permits a row, whereas "Inside Table 2"
  // refuses it just as it does within one text.
  EXPECT_NE(Parse("Row 1", nullptr, table.get()), nullptr);
  EXPECT_EQ(Parse("Row 1", nullptr, inside.get()), nullptr);
  EXPECT_EQ(Parse("Column 1", nullptr, nullptr), nullptr);
  // The chain built is never linked to the parent.
  Chain rows = Parse("Row 1; Column 2", nullptr, table.get());
  ASSERT_NE(rows, nullptr);
  // Both chains have their own Chain owner, so a link from the parent would put the row nodes
  // under two owners.
  EXPECT_EQ(table->next, nullptr);
  EXPECT_EQ(rows->target_type, kTargetRow);
}

TEST(ChunkDefinitionLanguage, NullAndEmptyChainPrint) {
  EXPECT_EQ(ChunkDefinitionText(nullptr), "Everything");
  EXPECT_EQ(ParseChunkDefinition(nullptr, nullptr, nullptr, nullptr), nullptr);
  // Lives on the stack and must not reach FreeChunkDefList. Scope 12 and type 60 have no word, so
  // each prints as "Error" while the range still prints.
  chunkdef_info odd;
  odd.scope = 12;
  odd.target_type = 60;
  odd.range_count = 1;
  odd.range_start[0] = 2;
  EXPECT_EQ(ChunkDefinitionText(&odd), "Error Error 2");
}

}  // namespace
