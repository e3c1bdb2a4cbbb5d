// The session context: construction defaults, live lists and destruction, the one-segment buffer,
// configured-database lookups, the address-expansion name space and the host status line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "platform/core/host.h"
#include "platform/core/memory.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/chunk/rtchunki.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "webfilter/qvconfig.h"

// Exercises the session context directly through its public fields and calls; the tests that need
// a session build a fresh one. Chunks, collections, configured databases and link caches hang on
// the session, which releases them on a reset or at its end, so several tests allocate with new
// and never delete. What was released is read from the count of live memory handles and from the
// pool statistics. The status line test uses no session, only the host callback, which it has to
// take away again.
TEST(Session, FreshSessionDefaults) {
  auto s = std::make_unique<LSXLsiSession>();
  EXPECT_DOUBLE_EQ(s->version, 5.73);
  EXPECT_EQ(s->last_status, 0);
  EXPECT_EQ(s->last_code, 0);
  EXPECT_EQ(s->live_items, nullptr);
  EXPECT_EQ(s->live_chunks, nullptr);
  EXPECT_EQ(s->live_collections, nullptr);
  ASSERT_NE(s->globals, nullptr);
  EXPECT_EQ(s->globals->named_buffers, nullptr);
  EXPECT_EQ(s->globals->keep_released_locked, 1u);
  EXPECT_EQ(s->globals->old_memory_model, 0u);
  EXPECT_STRNE(s->message_prefix, "");
  // With pooling on, a new session already holds exactly one free block, so the first small
  // request need not create one. In direct mode there is no such block to look at.
  if (!kPoolDirect) {
    PoolBlock* warm = s->globals->pool;
    ASSERT_NE(warm, nullptr);
    EXPECT_EQ(warm->next, nullptr);
    EXPECT_EQ(warm->size, 65406u);
    EXPECT_FALSE(warm->InUse());
  }
}

TEST(Session, LiveListsAndDestruction) {
  auto s = std::make_unique<LSXLsiSession>();
  auto* c1 = new NuvexRTChunk(s.get());
  auto* c2 = new NuvexRTChunk(s.get());
  auto* c3 = new NuvexRTChunk(s.get());
  // The pointer is dropped on purpose: constructing with a session links the object into its list,
  // and the session then owns it.
  new NuvexCollection(s.get());
  EXPECT_EQ(s->live_chunks, c3);  // newest first
  EXPECT_EQ(c3->next_chunk, c2);

  // This chunk lives on the stack and has no session. If it ended up in the list, the session
  // would delete memory that never came from new.
  NuvexRTChunk stranger(nullptr);
  s->RemoveFromRTCHUNKList(&stranger);  // never added: nothing changes
  EXPECT_EQ(s->live_chunks, c3);
  EXPECT_EQ(c2->next_chunk, c1);

  delete c2;  // a chunk that goes first unlinks itself
  EXPECT_EQ(c3->next_chunk, c1);
  // The session deletes the remaining chunks and the collection (the sanitizer build checks for leaks).
  s.reset();
}

TEST(Session, OneSegBuffer) {
  LSXLsiSession s;
  char* buffer = s.GetOneSegBuffer();
  ASSERT_NE(buffer, nullptr);
  // All 65406 bytes are filled, so a copy that ran too far would show up as an x in the zeroed
  // output.
  std::memset(buffer, 'x', 65406);
  std::vector<char> out(65406, 0);
  // 65404 is the largest length accepted, two less than the buffer. The byte at index 65403 is the
  // last one copied, and index 65404 keeps its zero.
  EXPECT_EQ(s.CopyFromOneSegBuffer(65404, out.data()), 1);
  EXPECT_EQ(out[65403], 'x');
  EXPECT_EQ(out[65404], 0);
  // A refused request answers 0: one byte over the limit, no length at all, or no target.
  EXPECT_EQ(s.CopyFromOneSegBuffer(65405, out.data()), 0);
  EXPECT_EQ(s.CopyFromOneSegBuffer(0, out.data()), 0);
  EXPECT_EQ(s.CopyFromOneSegBuffer(10, nullptr), 0);
}

TEST(Session, ConfiguredDatabaseLookups) {
  LSXLsiSession s;
  quorvel_db* db = AppendQuorvelDB(&s);
  ASSERT_NE(db, nullptr);
  std::strcpy(db->path, "Apps\\Sales.nsf");
  db->database_id.Innards[0] = 7;
  quorvel_view* view = AppendQuorvelView(&s, db);
  // 131 characters is the longest view name looked up; with its NUL it takes 132 bytes of the name
  // field.
  std::string long_name(131, 'v');
  std::strcpy(view->name, long_name.c_str());
  view->unid.Note.Innards[1] = 9;
  quorvel_form* form = AppendQuorvelForm(&s, db);
  std::strcpy(form->name, "Order");

  EXPECT_EQ(s.ValidQuorvelDB("apps\\sales.NSF"), db);
  EXPECT_EQ(s.ValidQuorvelDB("apps\\sales"), nullptr);
  // The cast selects the overload that takes a path, since another one takes a TIMEDATE.
  EXPECT_EQ(s.ValidQuorvelDB(static_cast<const char*>(nullptr)), nullptr);
  EXPECT_EQ(s.ValidQuorvelDB(""), nullptr);
  plat::TIMEDATE rid;
  rid.Innards[0] = 7;
  EXPECT_EQ(s.ValidQuorvelDB(rid), db);
  // Both words of the id must agree: 7 and 0 matched above, 7 and 1 does not.
  rid.Innards[1] = 1;
  EXPECT_EQ(s.ValidQuorvelDB(rid), nullptr);

  std::string upper(131, 'V');
  EXPECT_EQ(s.ValidQuorvelView(db, upper.c_str()), view);
  // One character beyond the longest name finds nothing, even though its first 131 characters
  // equal the stored name.
  std::string name132(132, 'v');
  EXPECT_EQ(s.ValidQuorvelView(db, name132.c_str()), nullptr);
  EXPECT_EQ(s.ValidQuorvelView(nullptr, "x"), nullptr);
  plat::UNIVERSALNOTEID unid;
  EXPECT_EQ(s.ValidQuorvelView(db, unid), nullptr);
  unid.Note.Innards[1] = 9;
  EXPECT_EQ(s.ValidQuorvelView(db, unid), view);
  EXPECT_EQ(s.ValidQuorvelForm(db, "ORDER"), form);
  EXPECT_EQ(s.ValidQuorvelForm(db, ""), nullptr);
  // The session frees the configured lists when it ends.
}

TEST(Session, VRNameSpace) {
  LSXLsiSession s;
  // One allocation holds both areas: the name space in the first 3300 bytes and its companion in
  // the 4096 after them. Filling with q makes the later zeros provable.
  std::vector<char> storage(3300 + 4096, 'q');
  s.SetVRNameSpace(storage.data());
  EXPECT_EQ(s.globals->vr_name_space, storage.data());
  EXPECT_EQ(s.globals->vr_name_companion, storage.data() + 3300);
  s.globals->vr_name_count = 3;
  s.ClearVRNameSpace();
  EXPECT_EQ(s.globals->vr_name_count, 0);
  EXPECT_EQ(storage[0], 0);
  // Index 7395 is the last byte of the companion area, so clearing has to cover both parts to the
  // end.
  EXPECT_EQ(storage[3300 + 4095], 0);
  std::strcpy(s.globals->vr_domain, "example.com");
  // Unsetting drops the pointers but does not own the storage. The vector is declared after the
  // session and is destroyed first, so no pointer into it may remain.
  s.UnsetVRNameSpace();
  EXPECT_EQ(s.globals->vr_name_space, nullptr);
  EXPECT_EQ(s.globals->vr_name_companion, nullptr);
  EXPECT_STREQ(s.globals->vr_domain, "");
}

TEST(Session, StatusMessageGoesToTheHost) {
  plat::SetHostCallback(nullptr);
  EXPECT_EQ(ShowStatusMessage("ZALTO: nothing to see"), 0);
  std::vector<std::string> seen;
  plat::SetHostCallback([&](std::uint16_t selector, const char* text, int value) {
    seen.push_back(std::to_string(selector) + "/" + std::to_string(value) + "/" + text);
  });
  ShowStatusMessage("ZALTO: working");
  // The callback captures seen by reference and is kept outside this test, so it must go before
  // seen does.
  plat::SetHostCallback(nullptr);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], "3/6/ZALTO: working");
}

TEST(Session, ResetClearsWorkingStateAndReleasesCaches) {
  LSXLsiSession s;
  std::strcpy(s.user_name, "CN=Someone");
  std::strcpy(s.error_text, "bad");
  s.reply_status = 404;
  s.globals->record_range_first = 5;
  auto* cache = new linkmatching_info();
  cache->session = &s;
  ASSERT_EQ(plat::MemAlloc(plat::MemKind::Object, plat::MEM_SHARE, 10, &cache->handles[0]), plat::NOERROR);
  cache->text1 = PoolDuplicateText(&s, 1, "rtnotes", "wiki");
  s.globals->link_cache = cache;
  std::strcpy(s.globals->link_match_text1, "x");
  // Counted after the cache got its one handle, so the reset must bring the figure down by exactly
  // one.
  const std::size_t handles = plat::MemLiveCount();
  s.InitializeGlobalVariables();
  EXPECT_STREQ(s.user_name, "");
  EXPECT_STREQ(s.error_text, "");
  EXPECT_EQ(s.reply_status, 0);
  EXPECT_EQ(s.globals->record_range_first, 0u);
  EXPECT_EQ(s.globals->link_cache, nullptr);
  EXPECT_STREQ(s.globals->link_match_text1, "");
  EXPECT_EQ(plat::MemLiveCount(), handles - 1);
}

TEST(Session, LinkMatchingRecordRelease) {
  LSXLsiSession s;
  auto* info = new linkmatching_info();
  info->session = &s;
  ASSERT_EQ(plat::MemAlloc(plat::MemKind::Object, plat::MEM_SHARE, 10, &info->handles[0]), plat::NOERROR);
  ASSERT_EQ(plat::MemAlloc(plat::MemKind::Object, plat::MEM_SHARE, 10, &info->extra_handle), plat::NOERROR);
  info->text2 = PoolDuplicateText(&s, 1, "rtnotes", "link");
  // Two handles are live in the record here, one in the array and one in extra_handle, and both
  // must be gone afterwards.
  const std::size_t handles = plat::MemLiveCount();
  FreeLinkMatchingInfo(info);
  EXPECT_EQ(plat::MemLiveCount(), handles - 2);
  std::uint32_t used = 0;
  // The duplicated text came from the session's pool, so a used figure of 0 shows that it was
  // given back as well.
  PoolStatistics(&s, nullptr, nullptr, &used, nullptr);
  EXPECT_EQ(used, 0u);
}
