// Changing paragraph definitions: in place over the whole item, and under a new id for one paragraph
// whose definition the other paragraphs share (they keep the old one).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "richtext/chunk/engine_fixture.h"
#include "support/record_chain.h"

using namespace enginetest;

namespace {

// Result of reading the stored item back. Definitions are kept by id and references in document
// order, so a test can follow a paragraph from its reference to the definition it uses.
struct Layout {
  std::map<std::uint16_t, std::uint16_t> justification;  // definition id -> justification
  std::vector<std::uint16_t> references;                  // in order
  std::vector<std::string> texts;                         // text after each reference
};

class ChangeParagraphs : public EngineDb {
 protected:
  // Three references to one definition. Changing a single paragraph therefore cannot be done in
  // place without changing the other two as well.
  NuvexRTItem* ThreeParagraphs() {
    return Body({PabDef(1), PabRef(1), Text("one"), Paragraph(), PabRef(1), Text("two"), Paragraph(), PabRef(1),
                 Text("three")});
  }
  Layout Read() {
    Layout l;
    const Bytes stored = Stored();
    for (const auto& r : qvtest::SplitRecords(stored)) {
      // A high byte of 0 or 0xFF means a two-byte signature, as in 82 FF for 0xFF82. Otherwise
      // that byte is a length and the low byte alone is the signature, as in 83 04 for 0x83.
      const std::uint16_t sig = r[1] == 0 || r[1] == 0xFF ? plat::LoadU16(r.data()) : r[0];
      if (sig == 0xFF82) l.justification[plat::LoadU16(r.data() + 4)] = plat::LoadU16(r.data() + 6);
      else if (sig == 0x83) l.references.push_back(plat::LoadU16(r.data() + 2));
      else if (sig == 0xFF85) l.texts.emplace_back(r.begin() + 8, r.end());
    }
    return l;
  }
};

TEST_F(ChangeParagraphs, TheWholeItemIsChangedInPlace) {
  NuvexRTChunk* chunk = Chunk(ThreeParagraphs(), "Everything");
  ASSERT_EQ(chunk->ChangeParagraph("Justify=center", "", 0), 0);
  const Layout l = Read();
  // Comparing the whole map also proves that no second definition was added.
  EXPECT_EQ(l.justification, (std::map<std::uint16_t, std::uint16_t>{{1, 3}}));
  EXPECT_EQ(l.references, (std::vector<std::uint16_t>{1, 1, 1}));
}

TEST_F(ChangeParagraphs, OneParagraphGetsANewDefinitionAndTheOthersKeepTheirs) {
  NuvexRTChunk* chunk = Chunk(ThreeParagraphs(), "Paragraph 2");
  ASSERT_EQ(chunk->ChangeParagraph("Justify=center", "", 0), 0);
  const Layout l = Read();
  // The highest id of the item is 1: the first new definition is 3.
  ASSERT_EQ(l.justification.count(3), 1u);
  EXPECT_EQ(l.justification.at(3), 3);
  // The shared definition keeps justification 0.
  EXPECT_EQ(l.justification.at(1), 0);
  // The texts are checked first, so that reference 0, 1 and 2 are known to stand for "one", "two"
  // and "three".
  ASSERT_EQ(l.texts, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_EQ(l.references.size(), 3u);
  EXPECT_EQ(l.references[0], 1);
  EXPECT_EQ(l.references[1], 3);
  EXPECT_EQ(l.references[2], 1);
}

TEST_F(ChangeParagraphs, CriteriaChooseTheDefinitionsThatChange) {
  // The margin criterion is in inches and the stored margin in 1/1440 inch: LeftMargin=2 means 2 *
  // 1440 = 2880, which only definition 2 has.
  NuvexRTChunk* chunk =
      Chunk(Body({PabDef(1), PabDef(2, 2880), PabRef(1), Text("one"), Paragraph(), PabRef(2), Text("two")}),
            "Everything");
  ASSERT_EQ(chunk->ChangeParagraph("Justify=right", "LeftMargin=2", 0), 0);
  const Layout l = Read();
  // Right is stored as 1, where center gave 3. Definition 1 fails the criterion and stays at 0.
  EXPECT_EQ(l.justification, (std::map<std::uint16_t, std::uint16_t>{{1, 0}, {2, 1}}));
}

}  // namespace
