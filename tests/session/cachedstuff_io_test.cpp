// Named output buffers leaving the session: translation into a character set that never splits a
// character, the multi-byte check, and storing a buffer as text items of a note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "support/temp_env.h"
#include "webfilter/qvconfig.h"

using namespace plat;

// Checks three ways a named output buffer leaves a session: converted to another character set,
// scanned for multi-byte characters, and stored as text items of a note. Each test first fills
// buffers with CopyToCachedStuff, whose last argument decides the layout: 0 appends plain text,
// while a nonzero value stores a whole piece in its own segment with a NUL after it. That NUL
// counts as content on the way out, so the expected lengths include it.
TEST(CachedStuffOut, TranslationNeverSplitsACharacter) {
  LSXLsiSession s;
  const std::string lmbcs = charset::Utf8ToLmbcs("a\xC3\xA9\xE2\x82\xAC" "b");  // a é € b
  s.CopyToCachedStuff(static_cast<std::uint32_t>(lmbcs.size()), "T", lmbcs.data(), 0);
  s.CopyToCachedStuff(static_cast<std::uint32_t>(lmbcs.size()), "T", lmbcs.data(), 7);  // a second segment
  struct Row {
    // In UTF-8 the text takes 1 + 2 + 3 + 1 = 7 bytes. With max 5, the first two characters use 3
    // bytes and the euro sign would end at 6, so output stops at 3.
    std::uint32_t max;
    std::string expected;
  } rows[] = {{1, "a"},
              {2, "a"},
              {3, "a\xC3\xA9"},
              {5, "a\xC3\xA9"},
              {6, "a\xC3\xA9\xE2\x82\xAC"},
              {8, "a\xC3\xA9\xE2\x82\xAC" "b" "a"},
              {64, std::string("a\xC3\xA9\xE2\x82\xAC" "ba\xC3\xA9\xE2\x82\xAC" "b", 15)}};  // the piece's NUL
  for (const Row& r : rows) {
    // The eight bytes beyond max are guards: a changed '#' there means the call overran its limit.
    std::vector<char> out(r.max + 8, '#');
    const std::uint32_t n = s.TranslateFromCachedStuff(r.max, "T", out.data(), charset::kCharsetUtf8);
    EXPECT_EQ(std::string(out.data(), n), r.expected) << r.max;
    // A completely filled buffer has no room for a terminator, so the NUL is expected only for
    // shorter results, as with max 2, 5 and 64.
    if (n < r.max) {
      EXPECT_EQ(out[n], '\0') << r.max;
    }
    for (std::size_t i = r.max; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "written past max " << r.max;
  }
  char out[8];
  EXPECT_EQ(s.TranslateFromCachedStuff(8, "T", out, 0xFFF0), 0u);  // unknown character set
  EXPECT_EQ(s.TranslateFromCachedStuff(8, "Unknown", out, charset::kCharsetUtf8), 0u);
}

TEST(CachedStuffOut, MultibyteCharacters) {
  LSXLsiSession s;
  const std::string plain = charset::Utf8ToLmbcs("caf\xC3\xA9 \xE2\x82\xAC");  // single bytes and the 0x14 group
  s.CopyToCachedStuff(static_cast<std::uint32_t>(plain.size()), "A", plain.data(), 0);
  const char bullet[] = {'x', 0x01, 0x07, 'y'};
  s.CopyToCachedStuff(4, "A", bullet, 0);
  EXPECT_EQ(s.MultibyteCharactersInCachedStuff("A", 1), 0);
  const char japanese[] = {'k', 0x10, static_cast<char>(0x88), static_cast<char>(0x9F)};
  s.CopyToCachedStuff(2, "P", "ab", 0);
  s.CopyToCachedStuff(4, "P", japanese, 2);  // a whole piece
  // The second argument decides whether whole pieces are scanned. The only multi-byte character of
  // P sits in one, so 0 misses it and 1 finds it.
  EXPECT_EQ(s.MultibyteCharactersInCachedStuff("P", 0), 0);
  EXPECT_EQ(s.MultibyteCharactersInCachedStuff("P", 1), 1);
  s.CopyToCachedStuff(4, "A", japanese, 0);
  EXPECT_EQ(s.MultibyteCharactersInCachedStuff("A", 0), 1);
  EXPECT_EQ(s.MultibyteCharactersInCachedStuff("", 1), 0);
}

TEST(CachedStuffOut, CopiesSegmentsIntoTextItemsAndLooksUpDatabases) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(nsf::DbCreate("buffers.nsf", "Buffers"), NOERROR);
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbOpen("buffers.nsf", &db), NOERROR);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db, &note), NOERROR);
  {
    LSXLsiSession s;
    s.CopyToCachedStuff(3, "Out", "abc", 0);
    s.CopyToCachedStuff(3, "Out", "xyz", 1);  // a whole piece: its own segment, stored with its NUL
    // 3 bytes of the open segment plus 4 of the piece.
    EXPECT_EQ(s.CopyFromCachedStuffToField("Out", note, "Result"), 7u);
    EXPECT_EQ(s.CopyFromCachedStuffToField("Out", 0, "Result"), 0u);

    std::vector<std::string> values;
    nsf::ItemRef item;
    for (STATUS st = nsf::ItemFind(note, "Result", &item); st == NOERROR;
         st = nsf::ItemFindNext(note, item.id, "Result", &item)) {
      EXPECT_EQ(item.type, nsf::TYPE_TEXT);
      std::span<const std::uint8_t> value;
      ASSERT_EQ(nsf::ItemValue(note, item.id, &value), NOERROR);
      // Skips the two bytes that precede the text in the item's value.
      values.emplace_back(value.begin() + 2, value.end());
    }
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0], "abc");
    EXPECT_EQ(values[1], std::string("xyz", 4));

    TIMEDATE replica;
    ASSERT_EQ(nsf::DbReplicaIdGet(db, &replica), NOERROR);
    quorvel_db* entry = AppendQuorvelDB(&s);
    // Only the replica id is set on the entry, so the lookup by handle must match on it.
    entry->database_id = replica;
    EXPECT_EQ(s.ValidQuorvelDB(db), entry);
    EXPECT_EQ(s.ValidQuorvelDB(static_cast<nsf::DBHANDLE>(0)), nullptr);
  }
  nsf::NoteClose(note);
  nsf::DbClose(db);
}
