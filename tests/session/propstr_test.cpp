// Property strings: the value readers (plain and tokenised, over one table of cases), the typed
// readers, the tokeniser and the text functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "session/propstr.h"

namespace {

// These tests compare the result code and the text left in a caller's buffer with literal
// expectations, mostly by looping over small tables. Many cases run twice: once through a plain
// reader that searches the text itself, and once through its tokenised twin, which needs a
// PropertyKeyIndex that TokenizePropertyString has filled from the same text. The index holds
// pointers to the keys inside that text, and the value is read from just behind the key, so the
// text must outlive the index. Other tests cover functions that edit the text in place and helpers
// for words, CSS and comma lists.
struct ValueCase {
  const char* text;
  const char* key;
  int found;
  const char* value;
};

// The key includes its equals sign, is matched without regard to case and must start at a
// separator, so "ey=" misses inside "Key=". Text inside a quoted value is not searched: in
// "A='Key=1' Key=2" the answer is 2. Four quote characters work, and an unclosed quote runs to the
// end of the text. A tab does not end an unquoted value. A key with an empty value still counts as
// found, which is how it differs from a missing key.
const ValueCase kValueCases[] = {
    {"Key=abc Other=1", "key=", 1, "abc"},
    {"Key=abc Other=1", "ey=", 0, ""},
    {"XKey=1 Key=2", "Key=", 1, "2"},
    {"A='Key=1' Key=2", "Key=", 1, "2"},
    {"A=|Key=1| Key=2", "Key=", 1, "2"},
    {"Key= Other=1", "Key=", 1, ""},
    {"Other=1", "Key=", 0, ""},
    {"Key='a b' Other=1", "Key=", 1, "a b"},
    {"Key=|x'y|", "Key=", 1, "x'y"},
    {"Key=~q~ R=2", "Key=", 1, "q"},
    {"Key=\"dq\"", "Key=", 1, "dq"},
    {"Key=''", "Key=", 1, ""},
    {"Key='abc", "Key=", 1, "abc"},
    {"Key=a\tb c", "Key=", 1, "a\tb"},
    {"Key=", "Key=", 1, ""},
    {"A=1 key=LOW", "KEY=", 1, "LOW"},
    {"", "Key=", 0, ""},
};

}  // namespace

TEST(PropertyStrings, ValueTableThroughPlainAndTokenisedReaders) {
  for (const ValueCase& c : kValueCases) {
    // The readers without a size argument may write 4,095 characters and a NUL, so 4,096 bytes is
    // the full room they need.
    char buffer[4096];
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(GetPropertyValue(c.text, c.key, buffer), c.found) << c.text << " / " << c.key;
    if (c.found) {
      EXPECT_STREQ(buffer, c.value) << c.text;
    }

    PropertyKeyIndex<> index;
    TokenizePropertyString(c.text, index);
    // Clearing the buffer again keeps the plain reader's result from passing as the tokenised
    // reader's.
    std::memset(buffer, 0, sizeof buffer);
    EXPECT_EQ(GetTokenizedPropertyValue(index.keys, index.key_lengths, index.count, c.key, buffer), c.found)
        << "tokenised: " << c.text << " / " << c.key;
    if (c.found) {
      EXPECT_STREQ(buffer, c.value) << "tokenised: " << c.text;
    }
  }
}

TEST(PropertyStrings, TokenisedReadersSeeOnlyTokenisedKeys) {
  // The plain reader finds a key after any separator; the tokeniser skips an unquoted value up to the
  // next blank, so a key inside it is not indexed.
  const char* text = "A=1,Key=x";
  char buffer[16];
  EXPECT_EQ(GetPropertyValue(text, "Key=", buffer), 1);
  EXPECT_STREQ(buffer, "x");
  PropertyKeyIndex<> index;
  EXPECT_EQ(TokenizePropertyString(text, index), 1);
  EXPECT_EQ(GetTokenizedPropertyValue(index.keys, index.key_lengths, index.count, "Key=", buffer), 0);
  EXPECT_EQ(GetTokenizedPropertyValue(index.keys, index.key_lengths, index.count, "A=", buffer), 1);
  EXPECT_STREQ(buffer, "1,Key=x");
}

TEST(PropertyStrings, NullAndEmptyArguments) {
  char buffer[16] = "untouched";
  EXPECT_EQ(GetPropertyValue(nullptr, "A=", buffer), 0);
  EXPECT_EQ(GetPropertyValue("A=1", nullptr, buffer), 0);
  EXPECT_EQ(GetPropertyValue("A=1", "", buffer), 0);
  // A call refused for a null or empty argument leaves the buffer alone, so text put there
  // beforehand survives.
  EXPECT_STREQ(buffer, "untouched");
  const char* keys[1] = {"A=1"};
  // The length 2 covers "A=", so the value would start at the third character of the key pointer.
  // The calls below must fail because of the count, the null array or the empty key, not because
  // this entry is malformed.
  std::uint16_t lengths[1] = {2};
  EXPECT_EQ(GetTokenizedPropertyValue(keys, lengths, 0, "A=", buffer), 0);
  EXPECT_EQ(GetTokenizedPropertyValue(nullptr, lengths, 1, "A=", buffer), 0);
  EXPECT_EQ(GetTokenizedPropertyValue(keys, lengths, 1, "", buffer), 0);
  EXPECT_EQ(TokenizePropertyString("A=1", const_cast<const char**>(keys), lengths, 0), 0);
}

TEST(PropertyStrings, LongValuesAreCutAtTheCap) {
  const std::string big(5000, 'v');
  // The four texts end the value in different ways: at a closing quote, at a blank, at the end of
  // the text, and at the end of the text with the quote still open. Each way has to respect the
  // cap.
  const std::string texts[] = {"Key='" + big + "' B=1", "Key=" + big + " B=1", "Key=" + big, "Key='" + big};
  for (const std::string& text : texts) {
    std::vector<char> buffer(4200, '#');
    ASSERT_EQ(GetPropertyValue(text.c_str(), "Key=", buffer.data()), 1);
    EXPECT_EQ(std::strlen(buffer.data()), 4095u) << text.substr(0, 8);
    EXPECT_EQ(buffer[4096], '#');  // nothing written past cap + 1
    char small[6];
    std::memset(small, '#', sizeof small);
    // In this pointer form the number counts characters without the NUL: 4 gives four letters at 0
    // to 3 and the NUL at 4, so the mark at 5 must survive.
    ASSERT_EQ(GetPropertyValueN(text.c_str(), "Key=", small, 4), 1);
    EXPECT_STREQ(small, "vvvv");
    EXPECT_EQ(small[5], '#');
    // A whole buffer: the value and its NUL fill it, and nothing goes past it.
    std::vector<char> whole(8, '#');
    // The span form counts the NUL as part of its size, unlike the pointer form: a span of 6 holds
    // five letters and the NUL.
    ASSERT_EQ(GetPropertyValueN(text.c_str(), "Key=", std::span<char>(whole).first(6)), 1);
    EXPECT_STREQ(whole.data(), "vvvvv");
    EXPECT_EQ(whole[6], '#');
    PropertyKeyIndex<> index;
    TokenizePropertyString(text.c_str(), index);
    std::fill(whole.begin(), whole.end(), '#');
    ASSERT_EQ(GetTokenizedPropertyValueN(index.keys, index.key_lengths, index.count, "Key=",
                                         std::span<char>(whole).first(6)),
              1);
    EXPECT_STREQ(whole.data(), "vvvvv");
    EXPECT_EQ(whole[6], '#');
    // An empty span has no room even for the NUL, so the call reports 0 although the key is
    // present.
    EXPECT_EQ(GetPropertyValueN(text.c_str(), "Key=", std::span<char>()), 0);
  }
}

TEST(PropertyStrings, YesNoClampedAndFlags) {
  char b[64];
  // Just "yes" and "no" are recognised, in either case; "True", "False", "1", an empty value or a
  // missing key give the default. A "no" gives 0. A "yes" keeps a default that is already
  // non-zero, so 7 stays 7, and turns a default of 0 into 1.
  struct YesNoCase {
    const char* text;
    int default_value;
    int expected;
  } yes_no[] = {{"X=No", 1, 0},   {"X=no", 1, 0},    {"X=False", 1, 1}, {"X=YES", 0, 1}, {"X=True", 0, 0},
                {"X=", 1, 1},     {"Y=No", 1, 1},    {"X=1", 0, 0},     {"X=yes", 7, 7}, {"X=No", 7, 0}};
  for (const auto& c : yes_no) {
    EXPECT_EQ(GetPropertyYesNo(c.text, "X=", b, c.default_value), c.expected) << c.text << " " << c.default_value;
    PropertyKeyIndex<> index;
    TokenizePropertyString(c.text, index);
    EXPECT_EQ(GetTokenizedPropertyYesNo(index.keys, index.key_lengths, index.count, "X=", b, c.default_value),
              c.expected);
  }
  // The limits are 1 and 100 and the default is 42. A negative number ends at the upper limit, as
  // a huge unsigned one would, so -3 gives 100, while "abc" gives the minimum just as 0 does. In
  // "N= 7" the blank ends the value at once, so it is empty and the default applies.
  struct ClampCase {
    const char* text;
    std::uint16_t expected;
  } clamp[] = {{"N=500", 100}, {"N=0", 1}, {"N=-3", 100}, {"M=5", 42}, {"N=abc", 1},
               {"N= 7", 42},   {"N=50x", 50}, {"N=100", 100}, {"N=1", 1}, {"N=+9", 9}};
  for (const auto& c : clamp) {
    EXPECT_EQ(GetPropertyClampedShort(c.text, "N=", b, 1, 100, 42), c.expected) << c.text;
    PropertyKeyIndex<> index;
    TokenizePropertyString(c.text, index);
    EXPECT_EQ(GetTokenizedPropertyClampedShort(index.keys, index.key_lengths, index.count, "N=", b, 1, 100, 42),
              c.expected);
  }
  EXPECT_EQ(GetPropertyClampedLong("N=3000000", "N=", b, 0, 4000000, 5), 3000000u);
  EXPECT_EQ(GetPropertyClampedLong("N=-1", "N=", b, 0, 4000000, 5), 4000000u);
  EXPECT_EQ(GetPropertyClampedLong("N=", "N=", b, 0, 4000000, 5), 5u);

  // The mask comes before the current flags. With mask 4, "yes" turns 1 into 5 and "no" turns 5
  // into 1; an unknown word or a missing key returns the flags unchanged.
  EXPECT_EQ(SetFlagFromPropertyYesNo("F=yes", "F=", b, 0x4u, 0x1u), 0x5u);
  EXPECT_EQ(SetFlagFromPropertyYesNo("F=NO", "F=", b, 0x4u, 0x5u), 0x1u);
  EXPECT_EQ(SetFlagFromPropertyYesNo("F=maybe", "F=", b, 0x4u, 0x5u), 0x5u);
  EXPECT_EQ(SetFlagFromPropertyYesNo("G=yes", "F=", b, 0x4u, 0x1u), 0x1u);

  // Without words, "yes" sets the bit and any other value shown, even an empty one, clears it.
  // With a pair of words, just those two change the bit, so "other" and an empty value leave 3 as
  // it is. A missing key changes nothing in the row that tests it.
  struct WordsCase {
    const char* text;
    const char* true_word;
    const char* false_word;
    std::uint32_t flags;
    std::uint32_t expected;
  } words[] = {{"F=yes", nullptr, nullptr, 0x1, 0x3},  {"F=other", nullptr, nullptr, 0x3, 0x1},
               {"F=", nullptr, nullptr, 0x3, 0x1},     {"G=1", nullptr, nullptr, 0x3, 0x3},
               {"F=On", "on", "off", 0x1, 0x3},        {"F=OFF", "on", "off", 0x3, 0x1},
               {"F=other", "on", "off", 0x3, 0x3},     {"F=", "on", "off", 0x3, 0x3}};
  for (const auto& c : words) {
    EXPECT_EQ(SetFlagFromPropertyWords(c.text, "F=", b, 0x2u, c.flags, c.true_word, c.false_word), c.expected)
        << c.text;
    PropertyKeyIndex<> index;
    TokenizePropertyString(c.text, index);
    EXPECT_EQ(SetFlagFromTokenizedPropertyWords(index.keys, index.key_lengths, index.count, "F=", b, 0x2u, c.flags,
                                                c.true_word, c.false_word),
              c.expected)
        << c.text;
  }
}

TEST(PropertyStrings, Tokeniser) {
  const char* text = "A=1 B='x y' C=|z|";
  PropertyKeyIndex<> index;
  ASSERT_EQ(TokenizePropertyString(text, index), 3);
  const char* expected[] = {"A=", "B=", "C="};
  for (int i = 0; i < 3; ++i) {
    // The stored length includes the equals sign. The keys are not terminated there, so they must
    // be read with their length.
    EXPECT_EQ(index.key_lengths[i], 2);
    EXPECT_EQ(std::string(index.keys[i], 2), expected[i]);
  }
  PropertyKeyIndex<2> two;
  EXPECT_EQ(TokenizePropertyString(text, two), 2);

  PropertyKeyIndex<> other;
  // "My_Key=" is indexed from the K, because the underscore breaks the name, and "9x=" from the x.
  // The tab ends the value of Tab for the tokeniser, which is why Next is indexed, although the
  // value readers carry on past a tab.
  TokenizePropertyString("My_Key=1 9x=2 Tab=a\tNext=b Open='never closed Z=1", other);
  // A key is a letter followed by letters and digits; an unclosed quote ends the scan.
  const char* expected_other[] = {"Key=", "x=", "Tab=", "Next=", "Open="};
  ASSERT_EQ(other.count, 5);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(std::string(other.keys[i], other.key_lengths[i]), expected_other[i]);

  // Forty keys at most.
  std::string many;
  for (int i = 0; i < 50; ++i) many += "K" + std::to_string(i) + "=" + std::to_string(i) + " ";
  PropertyKeyIndex<> forty;
  EXPECT_EQ(TokenizePropertyString(many.c_str(), forty), 40);
  char b[16];
  // The keys K0 to K39 fill the index, so K39 is the last one kept and K40 the first one dropped.
  EXPECT_EQ(GetTokenizedPropertyValue(forty.keys, forty.key_lengths, forty.count, "k39=", b), 1);
  EXPECT_STREQ(b, "39");
  EXPECT_EQ(GetTokenizedPropertyValue(forty.keys, forty.key_lengths, forty.count, "K40=", b), 0);
}

TEST(PropertyStrings, FindAndWholeWord) {
  const char* t = "Hello World";
  EXPECT_EQ(FindNoCase(t, "WORLD"), t + 6);
  EXPECT_EQ(FindNoCase(t, "hello world"), t);
  EXPECT_EQ(FindNoCase(t, "worlds"), nullptr);
  EXPECT_EQ(FindNoCase(t, ""), nullptr);
  EXPECT_EQ(FindNoCase("", "a"), nullptr);
  const char* overlap = "aaab";
  // The attempt at offset 0 fails on its third character, and the search must resume at offset 1,
  // not behind the part that matched.
  EXPECT_EQ(FindNoCase(overlap, "AAB"), overlap + 1);
  // Candidates of both cases interleaved, far into a long text, a first byte that is no letter, bytes
  // above 0x7F (folded to nothing), and a needle that the text's end cuts short.
  const std::string far = std::string(300, 'x') + "kEy kE K=1 key=2";
  // In the long text "kEy " starts at 300 and "kE " at 304, which puts "K=" at 307 and "key=" at
  // 311. The pairs 0xE4 and 0xC4, and @ and the backquote, differ by 0x20 like the two cases of a
  // letter, but must not match.
  struct FindCase {
    const char* text;
    const char* needle;
    int at;  // -1: not found
  } finds[] = {{"Kx kx KEY", "key", 6},       {"kx Kx key", "KEY", 6},     {far.c_str(), "key=", 311},
               {far.c_str(), "K=", 307},      {"a=1 =2 b=", "=2", 4},      {"x\xC4y \xC4Z", "\xC4z", 4},
               {"\xE4Z", "\xC4z", -1},        {"@ [", "`", -1},            {"ab ABC", "abc", 3},
               {"abcab", "ABCD", -1},          {"Key", "key=", -1},         {"-k-K", "-K", 0},
               {"key=1", "KEY=", 0},           {"=key=", "key=", 1},        {"a=b", "key=", -1},
               {"ab=Key=", "key=", 3},         {"y=", "key=", -1},          {"ey= KEY", "key=", -1},
               {"b-x B-TOP-top", "b-top", 4},  {"x-top", "-TOP", 1},        {"top-", "p-", 2}};
  for (const auto& c : finds) {
    const char* found = FindNoCase(c.text, c.needle);
    EXPECT_EQ(found ? static_cast<int>(found - c.text) : -1, c.at) << c.text << " / " << c.needle;
  }
  // Only ASCII letters fold: a one-byte needle finds a one-byte text exactly when both are the same
  // byte or the two cases of one letter.
  for (int n = 1; n < 256; ++n) {
    for (int t = 1; t < 256; ++t) {
      const char needle[2] = {static_cast<char>(n), '\0'};
      const char text[3] = {'.', static_cast<char>(t), '\0'};
      const bool letters = std::isalpha(n) && std::isalpha(t) && n < 128 && t < 128;
      const bool same = n == t || (letters && (n ^ t) == 0x20);
      // The text is a dot followed by the byte under test. A dot as needle is therefore found at
      // offset 0 whatever follows; other needles can match at offset 1 alone.
      const char* expected = n == '.' ? text : (same ? text + 1 : nullptr);
      ASSERT_EQ(FindNoCase(text, needle), expected) << n << " " << t;
    }
  }
  // Underscores and digits belong to a word, so "X_BULLET" misses and "BULLET2" is passed over for
  // the match at 10. At the very start of the text a match is expected even with an S behind it.
  struct Case {
    const char* text;
    const char* word;
    int at;  // -1: not found
  } cases[] = {{"LIST_TYPE BULLET", "bullet", 10}, {"LIST_TYPE BULLETS", "BULLET", -1}, {"X_BULLET", "BULLET", -1},
               {"BULLETS", "BULLET", 0},           {"A BULLET2 BULLET", "BULLET", 10}, {"KEEP_WITH_NEXT", "KEEP_WITH_NEXT", 0}};
  for (const auto& c : cases) {
    const char* found = FindWholeWordNoCase(c.text, c.word);
    EXPECT_EQ(found ? static_cast<int>(found - c.text) : -1, c.at) << c.text;
  }
}

TEST(PropertyStrings, RemoveProperty) {
  // A complete property goes together with one neighbouring blank. When the value is empty or its
  // quote is unclosed, just the key is overwritten with blanks: "A=1 B= C=3" keeps its length and
  // ends up with four blanks in a row. A miss leaves the text as it was, including trailing
  // blanks.
  struct Case {
    const char* text;
    const char* key;
    int result;
    const char* after;
  } cases[] = {{"A=1 B=2 C=3", "B=", 1, "A=1 C=3"},  {"A=1 B='x'", "B=", 1, "A=1"},
               {"A=1 B='x C=3", "B=", 1, "A=1   'x C=3"}, {"A=1 B= C=3", "B=", 1, "A=1    C=3"},
               {"A=1 B=2", "B=", 1, "A=1"},          {"AB=1 B=2 C=3", "B=", 1, "AB=1 C=3"},
               {"A=1", "B=", 0, "A=1"},              {"B=2 \n", "A=", 0, "B=2 \n"}};
  for (const auto& c : cases) {
    // The function edits its argument, so each case works on a writable copy.
    char text[64];
    std::snprintf(text, sizeof text, "%s", c.text);
    EXPECT_EQ(RemovePropertyFromString(text, c.key), c.result) << c.text;
    EXPECT_STREQ(text, c.after) << c.text;
  }
}

TEST(PropertyStrings, CssAndInPlace) {
  EXPECT_EQ(HasCSSProperty("color : red; border-color: blue", "color"), 1);
  EXPECT_EQ(HasCSSProperty("border-color: blue", "color"), 0);
  EXPECT_EQ(HasCSSProperty("color red", "color"), 0);
  char b[8];
  std::memset(b, '#', sizeof b);
  EXPECT_EQ(GetCSSValueToSemicolon("width: 10px; color:red", "width", b, 6), 1);
  EXPECT_STREQ(b, " 10px");
  // The value is cut at the buffer's capacity instead of running past it.
  std::memset(b, '#', sizeof b);
  // The capacity of 6 leaves out the NUL: "Arial," takes bytes 0 to 5 and the NUL byte 6, so the
  // 8-byte buffer keeps its mark at 7.
  EXPECT_EQ(GetCSSValueToSemicolon("font-family:Arial, Helvetica, sans-serif", "font-family", b, 6), 1);
  EXPECT_STREQ(b, "Arial,");
  EXPECT_EQ(b[7], '#');
  EXPECT_EQ(GetCSSValueToSemicolon("x-width: 1", "width", b, 6), 0);

  char text[] = "A='one two' B=three C=4";
  char saved = 0;
  char* v = FindPropertyValueInPlace(text, "A=", &saved);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "one two");
  EXPECT_EQ(saved, '\'');
  // The function ends the value by writing a NUL over the character behind it and hands that
  // character back. It must be restored before the next search, or the text would stop at the NUL
  // and "B=" could not be reached.
  v[std::strlen(v)] = saved;
  v = FindPropertyValueInPlace(text, "B=", &saved);
  EXPECT_STREQ(v, "three");
  EXPECT_EQ(saved, ' ');
  v[std::strlen(v)] = saved;
  EXPECT_STREQ(text, "A='one two' B=three C=4");
  EXPECT_EQ(FindPropertyValueInPlace(text, "C=", &saved), nullptr);
}

TEST(PropertyStrings, ValueAllWithPrefixAndSuffix) {
  const char* text = "Img=logo.gif Img='photo.jpg' XImg=skip Img=photo.png";
  char b[64];
  EXPECT_EQ(GetPropertyValueAll(text, "Img=", nullptr, nullptr, b, 63), 1);
  EXPECT_STREQ(b, "logo.gif");
  EXPECT_EQ(GetPropertyValueAll(text, "Img=", "PHOTO", nullptr, b, 63), 1);
  EXPECT_STREQ(b, "photo.jpg");
  // "photo.jpg" meets the prefix but not the suffix, so the search goes on to the next "Img=". A
  // null prefix or suffix sets no condition, and both comparisons of the prefix ignore case.
  EXPECT_EQ(GetPropertyValueAll(text, "Img=", "photo", ".png", b, 63), 1);
  EXPECT_STREQ(b, "photo.png");
  EXPECT_EQ(GetPropertyValueAll(text, "Img=", "skip", nullptr, b, 63), 0);
  char small[4];
  std::memset(small, '#', sizeof small);
  EXPECT_EQ(GetPropertyValueAll(text, "Img=", nullptr, nullptr, small, 3), 1);
  EXPECT_STREQ(small, "log");
}

TEST(PropertyStrings, CommaLists) {
  EXPECT_EQ(IsInCommaList("a,b,c", 5, "b", 1), 1);
  EXPECT_EQ(IsInCommaList("a,bc", 4, "b", 1), 0);
  // Elements are compared exactly, without trimming: the second one here is a blank and a b.
  EXPECT_EQ(IsInCommaList("a, b", 4, "b", 1), 0);
  EXPECT_EQ(IsInCommaList("a,b,c", 5, "c", 1), 1);
  EXPECT_EQ(IsInCommaList("ab", 2, "abc", 3), 0);
  EXPECT_EQ(IsInCommaList("xa,b", 4, "a", 1), 0);
  char out[101];
  // Elements are numbered from 0 and the result is the element's length, with 0 for an index past
  // the end. The output needs 101 bytes, since an element is cut at 100 characters plus a NUL.
  EXPECT_EQ(GetCommaListElement("one,two,three", 13, 1, out), 3);
  EXPECT_STREQ(out, "two");
  EXPECT_EQ(GetCommaListElement("one,two,three", 13, 2, out), 5);
  EXPECT_STREQ(out, "three");
  EXPECT_EQ(GetCommaListElement("one,two", 7, 2, out), 0);
  EXPECT_EQ(GetCommaListElement("", 0, 0, out), 0);
  std::string longest(150, 'z');
  EXPECT_EQ(GetCommaListElement(longest.c_str(), 150, 0, out), 100);
  EXPECT_EQ(std::strlen(out), 100u);
  // Empty elements count, so three commas make four elements, but an empty list has none.
  EXPECT_EQ(CountCommaListElements("a,b,,c", 6), 4);
  EXPECT_EQ(CountCommaListElements("", 0), 0);
  EXPECT_EQ(CountCommaListElements("abc", 3), 1);
}
