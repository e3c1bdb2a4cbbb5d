// LMBCS comparison switches and the letter-or-digit test.
#include "platform/charset/compare.h"

#include <gtest/gtest.h>

#include "platform/charset/lmbcs.h"

using namespace plat::charset;

TEST(Compare, CaseAndAccentSwitches) {
  struct Case {
    const char* a;
    const char* b;
    std::uint16_t flags;
    bool equal;
  };
  const Case cases[] = {
      {"abc", "ABC", 0, true},
      {"abc", "ABC", kCompareAccentSensitive, true},
      {"abc", "ABC", kCompareCaseSensitive, false},
      {"r\xC3\xA9sum\xC3\xA9", "resume", 0, true},
      {"r\xC3\xA9sum\xC3\xA9", "resume", kCompareCaseSensitive, true},
      {"r\xC3\xA9sum\xC3\xA9", "resume", kCompareAccentSensitive, false},
      {"R\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9", kCompareAccentSensitive, true},
      {"R\xC3\xA9sum\xC3\xA9", "r\xC3\xA9sum\xC3\xA9", kCompareAccentSensitive | kCompareCaseSensitive, false},
      {"\xCE\x91\xCE\xB2", "\xCE\xB1\xCE\x92", 0, true},  // Greek, group 0x02 and 0x14 forms
      {"abc", "abd", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b + " flags " + std::to_string(c.flags));
    EXPECT_EQ(CompareLmbcs(Utf8ToLmbcs(c.a), Utf8ToLmbcs(c.b), c.flags) == 0, c.equal);
  }
  EXPECT_LT(CompareLmbcs("apple", "banana", 3), 0);
  EXPECT_GT(CompareLmbcs("banana", "apple", 0), 0);
}

TEST(Compare, LetterOrDigit) {
  const std::pair<std::string, bool> cases[] = {
      {"a", true}, {"7", true}, {"\x82", true}, {"\x02\xA4", true}, {"\x10\x82\xA0", true},
      {" ", false}, {"-", false}, {"\x01\x07", false}, {std::string(1, '\0'), false}, {"", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(IsLmbcsLetterOrDigit(text), expected) << text;
}

// Sort keys order texts exactly as the comparison does, under every combination of switches, and keys
// are prefix-free.
TEST(Compare, KeysAgreeWithTheComparison) {
  const std::string texts[] = {"", "a", "A", "ab", "a b", "ab'", "ab-", "ab!", "b1", "\xC3\xA9", "e", "E",
                               "\xC3\x89", "e\xCC\x81", "\xEF\xBC\xA5", "\xEA\xB0\x81", "\xEA\xB0\x82",
                               "\xCE\xB1", "\xCE\x91", "9", "10", "\xFF\xFE", "e\xCC\x81\xCC\xA7"};
  for (int bits = 0; bits < 8; ++bits) {
    const CollateOptions o{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
    for (const auto& a : texts)
      for (const auto& b : texts) {
        SCOPED_TRACE(a + " / " + b + " options " + std::to_string(bits));
        std::string ka, kb;
        AppendCollationKey(a, o, &ka);
        AppendCollationKey(b, o, &kb);
        const int by_key = ka < kb ? -1 : (ka == kb ? 0 : 1);
        const int c = CollateUtf8(a, b, o);
        EXPECT_EQ(by_key, c < 0 ? -1 : (c == 0 ? 0 : 1));
        if (ka != kb) {
          EXPECT_FALSE(ka.starts_with(kb) || kb.starts_with(ka));
        }
      }
  }
}

TEST(Compare, OrderOfTheCollation) {
  const CollateOptions all, none{false, false, false};
  // Digits, letters, apostrophe, dash, the rest; a shorter text first; finer differences only on a tie.
  EXPECT_LT(CollateUtf8("b1", "bz"), 0);
  EXPECT_LT(CollateUtf8("bz", "b'"), 0);
  EXPECT_LT(CollateUtf8("b'", "b-"), 0);
  EXPECT_LT(CollateUtf8("b-", "b!"), 0);
  EXPECT_LT(CollateUtf8("ab", "abc"), 0);
  EXPECT_LT(CollateUtf8("e", "\xC3\xA9", all), 0);
  EXPECT_LT(CollateUtf8("\xC3\xA9", "f", all), 0);
  EXPECT_EQ(CollateUtf8("E", "\xC3\xA9", none), 0);
  // A decomposed accent is the composed letter.
  EXPECT_EQ(CollateUtf8("e\xCC\x81t\xC3\xA9", "\xC3\xA9te\xCC\x81", all), 0);
  // Hangul syllables are letters of their own, not accented forms of their first letter.
  EXPECT_LT(CollateUtf8("\xEA\xB0\x81", "\xEA\xB0\x82", none), 0);
  // Full width counts only when pitch does.
  EXPECT_EQ(CollateUtf8("\xEF\xBC\xA1", "A", CollateOptions{true, true, false}), 0);
  EXPECT_GT(CollateUtf8("\xEF\xBC\xA1", "A", all), 0);
}
