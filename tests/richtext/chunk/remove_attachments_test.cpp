// Removal and the attachments the removed content refers to: deleted once the new body is in place,
// kept when the removal fails or the body still refers to them, and no locate walk when the note holds
// no attachment at all.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "platform/core/bytes.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/alterop.h"

using namespace enginetest;

namespace {

// A file hotspot (type 4) whose data names the stored attachment, then the display name.
Bytes FileHotspot(const std::string& stored, std::uint16_t signature = 0xFFA9) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(signature);
  w.U16(0);
  w.U16(4);
  w.U32(0);
  w.U16(static_cast<std::uint16_t>(2 * stored.size() + 2));
  w.Text(stored);
  w.U8(0);
  w.Text(stored);
  w.U8(0);
  if (r.size() % 2) w.U8(0);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}

class RemoveAttachments : public EngineDb {
 protected:
  void Attach(std::initializer_list<const char*> names) {
    for (const char* name : names) ASSERT_EQ(plat::nsf::AttachBuffer(note_, Bytes{1, 2, 3}, name, 0), plat::NOERROR);
  }
  bool Has(const char* name) {
    plat::nsf::AttachmentInfo info;
    return plat::nsf::AttachmentFind(note_, name, &info) == plat::NOERROR;
  }
  // Text, a table holding hotspots to gone.pdf and shared.pdf and an OLE object, text, a hotspot (V4 form,
  // other case) to shared.pdf after the table, and the given tail.
  std::vector<Bytes> Body(const std::vector<Bytes>& tail = {}) {
    std::vector<Bytes> body{Text("before"),       TableBegin(), Cell(0, 0),          FileHotspot("gone.pdf"),
                            Text("g"),            HotspotEnd(), FileHotspot("shared.pdf"), Text("s"),
                            HotspotEnd(),         rtfix::OleObjectRecord("ole1"), TableEnd(),     Text("between"),
                            FileHotspot("SHARED.PDF", 0xFFAD), Text("s2"),  HotspotEnd()};
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
  }
};

TEST_F(RemoveAttachments, RemovedReferencesGoAndTheOnesStillReferredToStay) {
  Attach({"gone.pdf", "shared.pdf", "ole1", "other.pdf"});
  NuvexRTItem* item = EngineDb::Body(Body({Text("end")}));
  SaveAndReopen();
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  item->AutoSave = 1;
  const std::uint32_t before = Sequence();
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), 0);
  EXPECT_EQ(Sequence(), before + 1);  // the deletions are part of the one save
  SaveAndReopen();
  EXPECT_FALSE(Has("gone.pdf"));
  EXPECT_FALSE(Has("ole1"));
  EXPECT_TRUE(Has("shared.pdf"));  // the hotspot after the table still refers to it
  EXPECT_TRUE(Has("other.pdf"));   // never referred to
  EXPECT_EQ(Stored(), rtfix::Records({Text("before"), Text("between"), FileHotspot("SHARED.PDF", 0xFFAD), Text("s2"),
                                      HotspotEnd(), Text("end")}));
}

TEST_F(RemoveAttachments, FailedRemovalKeepsEveryAttachment) {
  Attach({"gone.pdf", "shared.pdf", "ole1"});
  // A record of signature 81 after the table: the locate walk passes it, the removal walk stops on it.
  NuvexRTItem* item = EngineDb::Body(Body({Bytes{81, 2}, Text("end")}));
  const Bytes stored = Stored();
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_GT(session_->globals->record_range_first, 0u);  // the range was located
  EXPECT_EQ(Stored(), stored);
  for (const char* name : {"gone.pdf", "shared.pdf", "ole1"}) EXPECT_TRUE(Has(name)) << name;
}

TEST_F(RemoveAttachments, CachedRemovalDeletesOnceTheBodyIsCached) {
  Attach({"gone.pdf", "shared.pdf"});
  NuvexRTItem* item = EngineDb::Body(Body());
  item->CacheRecords = 1;
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), 0);
  EXPECT_FALSE(Has("gone.pdf"));
  EXPECT_TRUE(Has("shared.pdf"));  // the cached body still refers to it
}

TEST_F(RemoveAttachments, LocateRunsOnlyWhenTheNoteHoldsAnAttachment) {
  NuvexRTItem* item = EngineDb::Body(Body({Text("end")}));
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), 0);
  EXPECT_EQ(session_->globals->record_range_first, 0u);  // no locate walk
  EXPECT_EQ(session_->globals->record_range_last, 0u);
  EXPECT_EQ(Stored(), rtfix::Records({Text("before"), Text("between"), FileHotspot("SHARED.PDF", 0xFFAD), Text("s2"),
                                      HotspotEnd(), Text("end")}));
}

TEST_F(RemoveAttachments, WithAnAttachmentTheWholeRangeIsLocatedFirst) {
  Attach({"other.pdf"});
  NuvexRTItem* item = EngineDb::Body(Body());
  EXPECT_EQ(Chunk(item, "Table 1")->Remove(), 0);
  EXPECT_EQ(session_->globals->record_range_first, 2u);
  EXPECT_EQ(session_->globals->record_range_last, 11u);
  EXPECT_TRUE(Has("other.pdf"));
}

}  // namespace
