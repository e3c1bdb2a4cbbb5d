// Text search and text runs: FindTextMatch's wildcards, words, case and accents; the pieces that the
// highlight, replace, font-change and font-test operations write; the bounded replacement in a plain text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"

using plat::cd::StoreU16;

namespace {

// Shortens the calls of the table test: returns the offset of the first match or -1 and passes no
// character table. Sizes are narrowed to 16 bits, so texts must stay below 65,536 bytes.
int Find(const std::string& text, const std::string& pattern, int wild, int cs, int as, int words,
         std::uint16_t* length = nullptr) {
  return FindTextMatch(text.data(), static_cast<std::uint16_t>(text.size()), pattern.data(),
                       static_cast<std::uint16_t>(pattern.size()), wild, cs, as, words, 0, length, nullptr);
}

TEST(FindTextMatch, Table) {
  // The accented letter is converted at run time, and expected lengths use its real size, because
  // matches are measured in bytes rather than characters.
  const std::string e_acute = plat::charset::Utf8ToLmbcs("\xC3\xA9");
  // An `at` of -1 means no match. A star stops at the first place where the rest fits ("a*c" in
  // "xabbcx" takes 4 bytes), and at the end of a pattern it runs to the end of the text. With
  // wildcards off it is an ordinary character. An empty text or an empty pattern finds nothing.
  struct Case {
    std::string text, pattern;
    int wild, cs, as, words;
    int at;
    int length;
  } cases[] = {
      {"xabbcx", "a*c", 1, 0, 1, 0, 1, 4},
      {"xabbcx", "a*c", 0, 0, 1, 0, -1, 0},
      {"xab*cx", "b*c", 0, 0, 1, 0, 2, 3},
      {"concatenate", "cat", 0, 0, 1, 1, -1, 0},
      {"the cat sat", "cat", 0, 0, 1, 1, 4, 3},
      {"concatenate", "cat", 0, 0, 1, 0, 3, 3},
      {"Hello", "hello", 0, 0, 1, 0, 0, 5},
      {"Hello", "hello", 0, 1, 1, 0, -1, 0},
      {"caf" + e_acute, "cafe", 0, 0, 0, 0, 0, static_cast<int>(3 + e_acute.size())},
      {"caf" + e_acute, "cafe", 0, 0, 1, 0, -1, 0},
      {"abcd", "a?c", 1, 0, 1, 0, 0, 3},
      {"xaby", "a*", 1, 0, 1, 0, 1, 3},
      {"ab", "abc", 0, 0, 1, 0, -1, 0},
      {"", "a", 0, 0, 1, 0, -1, 0},
      {"abc", "", 0, 0, 1, 0, -1, 0},
  };
  for (const Case& c : cases) {
    std::uint16_t length = 0;
    EXPECT_EQ(Find(c.text, c.pattern, c.wild, c.cs, c.as, c.words, &length), c.at) << c.text << " / " << c.pattern;
    // The length has a meaning only after a match, so it is not compared for -1.
    if (c.at >= 0) {
      EXPECT_EQ(length, c.length) << c.text << " / " << c.pattern;
    }
  }
}

// Texts and patterns of one-byte characters are searched byte-wise; measured through an LMBCS table the
// same search walks character by character. The two must agree on every switch, wildcard and word edge.
TEST(FindTextMatch, PlainSearchAgreesWithTheCharacterWalk) {
  const plat::charset::TranslationTablePtr lmbcs = plat::charset::OpenTranslationTable(plat::charset::kCharsetLmbcs);
  ASSERT_TRUE(lmbcs);
  // A fixed seed repeats the same texts in each run, so a failing round can be reproduced.
  std::mt19937 random(67);
  // Both cases of two letters make matches frequent; the blank and the point make word edges, and
  // the wildcard signs also occur in the texts, where they are plain characters.
  const std::string letters = "abAB ?*1.";
  // Draws a string of 0 to max characters, so empty texts and patterns take part too.
  const auto pick = [&](std::size_t max) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, max)(random), ' ');
    for (char& ch : s) ch = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(random)];
    return s;
  };
  for (int round = 0; round < 4000; ++round) {
    const std::string text = pick(24);
    const std::string pattern = pick(4);
    // The three low bits of the round number give the switches, so 4,000 rounds run each of the
    // eight combinations 500 times. Accents stay significant throughout.
    const int wild = round & 1, cs = (round >> 1) & 1, words = (round >> 2) & 1;
    std::uint16_t plain_length = 0, walk_length = 0;
    const auto t = static_cast<std::uint16_t>(text.size());
    const auto n = static_cast<std::uint16_t>(pattern.size());
    const int plain = FindTextMatch(text.data(), t, pattern.data(), n, wild, cs, 1, words, 0, &plain_length, nullptr);
    // Passing the table is what forces the walk by characters; the other arguments are the same as
    // in the call above.
    const int walk = FindTextMatch(text.data(), t, pattern.data(), n, wild, cs, 1, words, 0, &walk_length, lmbcs.get());
    ASSERT_EQ(plain, walk) << "'" << text << "' / '" << pattern << "' wild " << wild << " case " << cs << " words " << words;
    if (plain >= 0) {
      ASSERT_EQ(plain_length, walk_length) << "'" << text << "' / '" << pattern << "'";
    }
    // The matcher gives the same answers on the text and on what follows each match.
    TextMatcher matcher(pattern.data(), n, wild, cs, 1, words, nullptr);
    // The remaining text is searched as a text of its own: its first character counts as a start
    // even where a word was cut, and both sides see the same cut.
    for (std::string_view rest = text; !rest.empty();) {
      std::uint16_t a = 0, b = 0;
      const auto size = static_cast<std::uint16_t>(rest.size());
      const int at = matcher.Find(rest.data(), size, &a);
      ASSERT_EQ(at, FindTextMatch(rest.data(), size, pattern.data(), n, wild, cs, 1, words, 0, &b, nullptr));
      if (at < 0) break;
      ASSERT_EQ(a, b);
      // Steps past the match, by at least one byte: a match of length 0 at offset 0 would
      // otherwise keep the loop going forever.
      rest.remove_prefix(static_cast<std::size_t>(at) + std::max<std::size_t>(a, 1));
    }
  }
}

// A text that holds a character of more than one byte goes the character way, in the matcher as well.
TEST(TextMatcher, TextWithWideCharacters) {
  const std::string e_acute = plat::charset::Utf8ToLmbcs("\xC3\xA9");
  const std::string text = "caf" + e_acute + " cafe";
  // With accents ignored the accented word at offset 0 matches already, and its length includes
  // all bytes of the wide character.
  TextMatcher accents("cafe", 4, 0, 0, 0, 0, nullptr);
  std::uint16_t length = 0;
  EXPECT_EQ(accents.Find(text.data(), static_cast<std::uint16_t>(text.size()), &length), 0);
  EXPECT_EQ(length, 3 + e_acute.size());
  // With accents significant the first word is passed over. The second begins after three letters,
  // the wide character and a blank, at 4 plus the size of that character.
  TextMatcher exact("cafe", 4, 0, 0, 1, 0, nullptr);
  EXPECT_EQ(exact.Find(text.data(), static_cast<std::uint16_t>(text.size()), &length),
            static_cast<int>(4 + e_acute.size()));
}

// Longer texts: the byte-wise search looks at sixteen bytes at a time, so starts of a match and
// characters of more than one byte must be found in every place of a block and of the last, partial one.
TEST(TextMatcher, LongTextsAgreeWithTheCharacterWalk) {
  const plat::charset::TranslationTablePtr lmbcs = plat::charset::OpenTranslationTable(plat::charset::kCharsetLmbcs);
  ASSERT_TRUE(lmbcs);
  std::mt19937 random(6716);
  // Many a's and few b's put the first possible start of a match far into the text, often beyond
  // the first block of sixteen.
  const std::string letters = "aaaaabAB ?*1.";
  for (int round = 0; round < 3000; ++round) {
    // Up to 80 characters, so texts range from empty through partial blocks to five full ones.
    std::string text(std::uniform_int_distribution<std::size_t>(0, 80)(random), ' ');
    for (char& ch : text) ch = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(random)];
    // One letter, two letters in mixed case, and a pattern with a wildcard. They change every 3
    // rounds and the switches every 4, so 12 rounds cover all combinations.
    const std::string pattern = round % 3 == 0 ? "b" : round % 3 == 1 ? "Ba" : "b?1";
    const int wild = round & 1, cs = (round >> 1) & 1;
    const auto t = static_cast<std::uint16_t>(text.size());
    const auto n = static_cast<std::uint16_t>(pattern.size());
    std::uint16_t a = 0, b = 0;
    TextMatcher matcher(pattern.data(), n, wild, cs, 1, 0, nullptr);
    const int at = matcher.Find(text.data(), t, &a);
    ASSERT_EQ(at, FindTextMatch(text.data(), t, pattern.data(), n, wild, cs, 1, 0, 0, &b, lmbcs.get()))
        << "'" << text << "' / '" << pattern << "'";
    if (at >= 0) {
      ASSERT_EQ(a, b);
    }
  }
  // A character of more than one byte anywhere in a long text sends the whole text the character way.
  const std::string e_acute = plat::charset::Utf8ToLmbcs("\xC3\xA9");
  // The wide character moves from offset 3 to 51 while the total length stays the same, so it
  // passes every position of a block. The match must begin at k, directly behind the x's.
  for (std::size_t k = 0; k <= 48; ++k) {
    const std::string text = std::string(k, 'x') + "caf" + e_acute + std::string(48 - k, 'y');
    TextMatcher accents("cafe", 4, 0, 0, 0, 0, nullptr);
    std::uint16_t length = 0;
    EXPECT_EQ(accents.Find(text.data(), static_cast<std::uint16_t>(text.size()), &length), static_cast<int>(k)) << k;
    EXPECT_EQ(length, 3 + e_acute.size()) << k;
  }
}

TEST(TranslateLMBCS, RoundTripAndFallBack) {
  char buffer[16];
  const std::string latin1 = "caf\xE9";
  // A length of -1 means that the text ends at its zero byte. The result is the number of bytes
  // written, and the check below reads just those.
  const std::uint32_t n = TranslateToLMBCS(nullptr, latin1.c_str(), -1, buffer, sizeof buffer, plat::charset::kCharsetLatin1);
  EXPECT_EQ(std::string(buffer, n), plat::charset::Utf8ToLmbcs("caf\xC3\xA9"));
  char back[16];
  const std::uint32_t m = TranslateFromLMBCS(nullptr, buffer, static_cast<std::int32_t>(n), back, sizeof back,
                                             plat::charset::kCharsetLatin1);
  EXPECT_EQ(std::string(back, m), latin1);
  // An unknown character set copies, cut to the buffer and terminated.
  char small[4];
  // Four bytes hold three characters and the terminator, and the result 3 does not count the
  // terminator.
  EXPECT_EQ(TranslateFromLMBCS(nullptr, "abcdef", -1, small, sizeof small, 9999), 3u);
  EXPECT_STREQ(small, "abc");
}

using Bytes = std::vector<std::uint8_t>;

// Builds a text record: signature and length words, four font bytes (face 1, style bits, colour 0,
// size 10), then the text without a terminator. Tests rely on the size 10 and on the style byte at
// 5.
Bytes TextRecord(const std::string& text, std::uint8_t attrib = 0) {
  Bytes r(8 + text.size(), 0);
  StoreU16(r.data(), SIG_CD_TEXT);
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  r[4] = 1;
  r[5] = attrib;
  r[7] = 10;
  std::memcpy(r.data() + 8, text.data(), text.size());
  return r;
}

// Sets up a context with an open output segment and the change to bold. A test gives it records
// through Input, picks an operation, runs it, and reads the result back from the item's output
// list with Pieces and Written.
class TextRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    item_ = new NuvexRTItem(&session_);  // the session deletes it
    chunk_ = new NuvexRTChunk(&session_, item_);
    c_ = std::make_unique<AlterContext>();
    c_->session = &session_;
    c_->out.session = &session_;
    c_->out.target_item = item_;
    c_->item = item_;
    c_->chunk = chunk_;
    // Session and target item must be in place before the segment is opened, and the output list
    // that Pieces and Written walk belongs to that item.
    ASSERT_EQ(StartOutputSegment(&c_->out), 0);
    fontspec_info spec[2];
    fontmask_info mask[2];
    // Bold is the new font in every test here, which lets a changed piece be told from a copied
    // one by a single style bit.
    ASSERT_EQ(ParseFontSpec("+BOLD", nullptr, {}, spec, mask), 0);
    c_->new_spec = spec[0];
    c_->new_mask = mask[0];
  }
  void TearDown() override {
    // The input records belong to the fixture: the data is released first, through its own
    // function, then the node that points to it.
    for (cdrecord_info* n : input_) {
      FreeRecordData(n->data);
      delete n;
    }
  }
  // Links the records as the input list and points the context at the first.
  void Input(const std::vector<Bytes>& records) {
    cdrecord_info* previous = nullptr;
    for (const Bytes& r : records) {
      auto* n = new cdrecord_info;
      n->data = NewRecordData(static_cast<std::uint32_t>(r.size()));
      std::memcpy(n->data, r.data(), r.size());
      n->record_length = static_cast<std::uint32_t>(r.size());
      const std::uint16_t word = plat::cd::LoadU16(r.data());
      // A high byte of 0xFF belongs to the signature, so the whole word is taken. Otherwise that
      // byte is the record's length, and the low byte alone is the signature: bytes 0x81 0x02 give
      // 0x81.
      n->signature = (word >> 8) == 0xFF ? word : r[0];
      // Numbers start at 1, which leaves 0 in last_consumed to mean that no record was used.
      n->record_number = static_cast<std::uint32_t>(input_.size() + 1);
      n->previous = previous;
      if (previous) previous->next = n;
      previous = n;
      input_.push_back(n);
    }
    // The list must not be empty. Call this once per test: a second call would not link its
    // records to the first ones, and the context would still start at the first record.
    c_->current_record = input_.front();
  }
  // The texts written, each marked "*" when bold (a changed piece).
  std::vector<std::string> Pieces() const {
    std::vector<std::string> pieces;
    for (const cdrecord_info* n = item_->state->output_body->first_record; n; n = n->next) {
      if (n->signature != SIG_CD_TEXT) continue;
      // The text starts after the 8 header bytes and has no terminator, so its length comes from
      // the record length.
      std::string text(reinterpret_cast<const char*>(n->data) + 8, n->record_length - 8);
      pieces.push_back((n->data[5] & ATTRIB_BOLD) ? "*" + text : text);
    }
    return pieces;
  }
  // Counts records of any kind, including the group marks that Pieces skips. The output is not
  // cleared between two operations in one test.
  std::size_t Written() const {
    std::size_t count = 0;
    for (const cdrecord_info* n = item_->state->output_body->first_record; n; n = n->next) ++count;
    return count;
  }

  LSXLsiSession session_;
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
  std::unique_ptr<AlterContext> c_;
  std::vector<cdrecord_info*> input_;
};

// "bc" is found at 1 and 4, which cuts the run into four records; the pieces between the matches
// keep the old font.
TEST_F(TextRunTest, HighlightTextSplitsAtEveryMatch) {
  Input({TextRecord("abcabc")});
  c_->op = ALTER_HIGHLIGHT_TEXT;
  c_->text2 = "bc";
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), 0);
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"a", "*bc", "a", "*bc"}));
  // The number of the last input record used, here the first and sole one.
  EXPECT_EQ(c_->last_consumed, 1u);
  EXPECT_EQ(item_->Modified, 1);
}

// text2 is searched for and text1 takes its place. The replacement gets the new font, and the text
// it replaced is left in the session's message buffer.
TEST_F(TextRunTest, ReplaceTextWritesReplacementAndKeepsMatch) {
  Input({TextRecord("axb")});
  c_->op = ALTER_REPLACE_TEXT;
  c_->text1 = "yy";
  c_->text2 = "x";
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), 0);
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"a", "*yy", "b"}));
  EXPECT_STREQ(session_.message_buffer, "x");
}

// Pieces longer than a few hundred bytes are written as whole as short ones (on both sides of the
// writer's short-record size).
TEST_F(TextRunTest, ReplaceInLongRunKeepsEveryByte) {
  // 504 and 503 bytes lie on the two sides of the size limit. The capitals at the outer ends show
  // a piece that lost its first or last byte.
  std::string before(504, 'a'), after(503, 'b');
  before[0] = 'A';
  after.back() = 'B';
  Input({TextRecord(before + "x" + after)});
  c_->op = ALTER_REPLACE_TEXT;
  c_->text1 = "yy";
  c_->text2 = "x";
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), 0);
  EXPECT_EQ(Pieces(), (std::vector<std::string>{before, "*yy", after}));
}

TEST_F(TextRunTest, ChangeFontWithoutMatchCopiesOnlyWhenCopyThrough) {
  fontspec_info spec[2];
  fontmask_info mask[2];
  // The criteria ask for size 14 while the record has size 10, so the run does not qualify for the
  // change.
  ASSERT_EQ(ParseFontSpec("14", nullptr, {}, spec, mask), 0);
  c_->criteria_spec = spec[0];
  c_->criteria_mask = mask[0];
  c_->op = ALTER_CHANGE_FONT;
  Input({{SIG_CD_BEGIN, 6, 0, 0, 0x85, 0xFF}, TextRecord("run"), {SIG_CD_END, 6, 0, 0, 0x85, 0xFF}});
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), 0);
  // Without copying, an operation that changes nothing writes nothing and leaves last_consumed at
  // 0, so the caller can see that the records are still to be handled.
  EXPECT_EQ(Written(), 0u);
  EXPECT_EQ(c_->last_consumed, 0u);
  c_->copy_through = 1;
  // The same context runs again from the same current record. The whole group of three goes out,
  // marks included, with its text not bold.
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), 0);
  EXPECT_EQ(Written(), 3u);
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"run"}));
  EXPECT_EQ(c_->last_consumed, 3u);
}

TEST_F(TextRunTest, ChangeFontOnMatchAndFontInUse) {
  Input({TextRecord("run")});
  // No criteria are set in this test, and the run counts as a match. The font test just reports
  // it, in `found` and as "1" in the message buffer, without writing.
  c_->op = ALTER_FONT_IN_USE;
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), 0);
  EXPECT_STREQ(session_.message_buffer, "1");
  EXPECT_EQ(c_->found, 1u);
  EXPECT_EQ(Written(), 0u);
  c_->op = ALTER_CHANGE_FONT;
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), 0);
  EXPECT_EQ(Pieces(), (std::vector<std::string>{"*run"}));
}

TEST_F(TextRunTest, GroupWithoutTextAndShortText) {
  Input({{SIG_CD_BEGIN, 6, 0, 0, 0x85, 0xFF}, {SIG_CD_END, 6, 0, 0, 0x85, 0xFF}});
  c_->op = ALTER_CHANGE_FONT;
  c_->copy_through = 1;
  // A group that holds no text is an error even with copying on, and its two marks are not written
  // either.
  EXPECT_EQ(ApplyFontToTextRuns(c_.get()), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(Written(), 0u);
}

TEST_F(TextRunTest, ReplaceInContextStopsAtTheWorkBuffer) {
  c_->text2 = "x";
  c_->text1 = "yy";
  std::string text(3000, 'x');
  plat::STATUS status = 0;
  // 3,000 matches of one byte replaced by two would need 6,000 bytes. The result ends one byte
  // before the buffer does, to leave room for the terminator, and the status reports the cut.
  EXPECT_EQ(ReplaceTextInContext(text.data(), static_cast<std::uint32_t>(text.size()), c_.get(), &status),
            kMessageBufferSize - 1);
  EXPECT_EQ(status, plat::PC_OUTPUT_LIMIT);
  EXPECT_EQ(std::strlen(session_.work_buffer1), kMessageBufferSize - 1);
  text = "axbx";
  // Two replacements add one byte each, so 4 becomes 6. The status is set back to 0 and does not
  // keep the limit reported by the call before.
  EXPECT_EQ(ReplaceTextInContext(text.data(), 4, c_.get(), &status), 6u);
  EXPECT_EQ(status, 0);
  EXPECT_STREQ(session_.work_buffer1, "ayybyy");
  // The user replacement takes as many bytes as the match had.
  c_->op = ALTER_USER_REPLACE_TEXT;
  // Each match is one byte long, so just the first byte of "yy" is used and the length stays 4.
  EXPECT_EQ(ReplaceTextInContext(text.data(), 4, c_.get(), &status), 4u);
  EXPECT_STREQ(session_.work_buffer1, "ayby");
}

}  // namespace
