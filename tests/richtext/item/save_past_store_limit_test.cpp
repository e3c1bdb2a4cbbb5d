// An edit that makes the note larger than the store can hold in one row: the save fails with a status
// and the stored note keeps every item it had.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>

#include "../records/rtfixture.h"
#include "platform/nsf/store.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"

namespace {

using SavePastStoreLimit = rtfix::RichTextDb;

TEST_F(SavePastStoreLimit, TheSaveFailsAndTheStoredNoteStays) {
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("alpha")}));
  AppendItem("Subject", {'k', 'e', 'e', 'p'}, plat::nsf::TYPE_TEXT);
  SaveAndReopen();
  plat::nsf::NOTEID id = 0;
  ASSERT_EQ(plat::nsf::NoteIdGet(note_, &id), plat::NOERROR);
  // A store that takes rows of at most 100,000 bytes stands in for one past its real limit.
  plat::nsf::detail::Database* d = plat::nsf::detail::GetDb(db_);
  ASSERT_NE(d, nullptr);
  sqlite3_limit(d->db, SQLITE_LIMIT_LENGTH, 100000);

  auto* item = new NuvexRTItem(session_.get());
  ASSERT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  NuvexRTChunk* chunk = item->DefineChunk("Everything");
  ASSERT_NE(chunk, nullptr);
  const std::string text(60000, 'q');
  for (int i = 0; i < 3; ++i) ASSERT_EQ(chunk->AppendText(text.c_str(), static_cast<std::uint16_t>(text.size()), nullptr), 0);
  EXPECT_NE(item->Save(), plat::NOERROR);

  plat::nsf::NOTEHANDLE stored = 0;
  ASSERT_EQ(plat::nsf::NoteOpen(db_, id, 0, &stored), plat::NOERROR);
  EXPECT_TRUE(plat::nsf::ItemIsPresent(stored, "Subject"));
  EXPECT_TRUE(plat::nsf::ItemIsPresent(stored, "Body"));
  plat::nsf::NoteClose(stored);
}

}  // namespace
