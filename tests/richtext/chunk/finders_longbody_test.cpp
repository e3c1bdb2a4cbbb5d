// The text and named-element finders over a body of more than 65,535 records: the range they search
// is the chunk's whole range, however far into the body it reaches.
#include <gtest/gtest.h>

#include <vector>

#include "engine_fixture.h"

using namespace enginetest;

namespace {

TEST_F(EngineDb, FindTextChunkReachesRecordsPastThe16BitRange) {
  // Two text elements with 70,000 paragraph records between them: the second text is record 70,002.
  std::vector<Bytes> body{Text("first")};
  body.insert(body.end(), 70000, Paragraph());
  body.push_back(Text("MARKER"));
  NuvexRTItem* item = Body(body);
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->FindTextChunk(1, "MARKER", 6, "EXACT", ""), 2u);
  EXPECT_EQ(chunk->FindTextChunk(1, "first", 5, "EXACT", ""), 1u);
  EXPECT_EQ(chunk->FindTextChunk(1, "absent", 6, "EXACT", ""), 0u);
}

}  // namespace
