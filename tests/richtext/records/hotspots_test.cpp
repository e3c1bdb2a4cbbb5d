// Hotspot record kinds: the seven signatures and their near neighbours (the byte forms of the begin
// signatures, and the word forms of the ends, are no hotspot records).
#include <gtest/gtest.h>

#include "richtext/records/hotspots.h"

TEST(HotspotKinds, SignaturesAreClassifiedWhole) {
  struct Row {
    std::uint16_t signature;
    bool begin, end;
  } rows[] = {
      {0xFF74, true, false}, {0xFF7E, true, false}, {0xFFA9, true, false}, {0xFFAD, true, false},
      {127, false, true},    {170, false, true},    {174, false, true},    {169, false, false},
      {0xFF7F, false, false}, {0x74, false, false}, {0xA9, false, false},  {0xFFAA, false, false},
      {0xFFAE, false, false}, {0, false, false},    {0xFFFF, false, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(IsHotspotBegin(row.signature), row.begin) << row.signature;
    EXPECT_EQ(IsHotspotEnd(row.signature), row.end) << row.signature;
    EXPECT_EQ(IsHotspotBeginOrEnd(row.signature), row.begin || row.end) << row.signature;
  }
}
