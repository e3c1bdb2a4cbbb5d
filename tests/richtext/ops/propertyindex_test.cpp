// The builders' property index answers every key as the property-string reader does: the same
// presence and the same value, over written cases and over random strings of the characters that
// decide a match (key letters in both cases, quote characters, separators, digits, a byte above 127).
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/ops/buildrecord.h"
#include "session/propstr.h"

namespace {

const char* const kKeys[] = {"Sign=", "sign=", "AddBorder=", "Target=", "S", "n=", "=", "Sign", "\xE9t=", "1a="};

// The reader's answer: presence and the value it copies into a buffer of kPropertyValueCap + 1 bytes.
bool ReaderValue(const std::string& text, const char* key, std::string* value) {
  std::vector<char> buffer(kPropertyValueCap + 1);
  if (!GetPropertyValueN(text.c_str(), key, std::span<char>(buffer))) return false;
  *value = buffer.data();
  return true;
}

void ExpectSameAnswers(const std::string& text) {
  const rtbuild::PropertyIndex index(text.c_str());
  for (const char* key : kKeys) {
    SCOPED_TRACE(testing::Message() << "text \"" << text << "\" key \"" << key << "\"");
    std::string expected;
    const bool present = ReaderValue(text, key, &expected);
    std::string_view view;
    ASSERT_EQ(index.ValueView(key, &view), present);
    std::string value = "unchanged";
    ASSERT_EQ(index.Value(key, &value), present);
    EXPECT_EQ(index.Has(key), present);
    EXPECT_EQ(index.YesNo(key), rtbuild::YesNo(text.c_str(), key));
    if (present) {
      EXPECT_EQ(view, expected);
      EXPECT_EQ(value, expected);
    } else {
      EXPECT_EQ(value, "unchanged");
    }
  }
}

TEST(PropertyIndex, AnswersAsTheReader) {
  const std::string cases[] = {
      "",
      "Sign=No",
      "sign=no",
      "SIGN=Yes AddBorder=yes",
      "XSign=No",
      "'Sign=No",
      "|Sign=No",
      "1Sign=No",
      "-Sign=No Sign=Yes",
      "XSign=No Sign=Yes",
      "Sign=|No Yes| Target=x",
      "Sign='No",
      "Sign=~a~b",
      "Sign=",
      "Sign",
      "Sig",
      "A Sign=yes Sign=No",
      "Target=\"_top\" addborder=YES",
      "n=1 Sign=n=2",
      "\xE9t=v \xC9T=w",
      "a=1a=2 1a=3",
      "==x",
  };
  for (const std::string& text : cases) ExpectSameAnswers(text);
  // A value longer than the reader's cap is cut where the reader cuts it.
  ExpectSameAnswers("Sign=" + std::string(kPropertyValueCap + 10, 'y'));
  ExpectSameAnswers("Target='" + std::string(kPropertyValueCap + 10, 'z') + "' Sign=No");
}

TEST(PropertyIndex, RandomStringsAnswerAsTheReader) {
  static constexpr char kAlphabet[] = "SsIiGgNnAaTt=  '\"|~-,10\xE9";
  static constexpr const char* kPieces[] = {"Sign=", "sIGN=", "AddBorder=", "Target=", "n=", "1a=", "\xE9t="};
  std::mt19937 random(20261216);
  std::uniform_int_distribution<int> length(0, 16);
  std::uniform_int_distribution<int> pick(0, sizeof kAlphabet - 2);
  std::uniform_int_distribution<int> piece(0, 3 * static_cast<int>(std::size(kPieces)));
  for (int i = 0; i < 4000; ++i) {
    std::string text;
    for (int n = length(random); n > 0; --n) {
      const int p = piece(random);
      if (p < static_cast<int>(std::size(kPieces))) text += kPieces[p];
      else text += kAlphabet[pick(random)];
    }
    ExpectSameAnswers(text);
    if (HasFatalFailure()) return;
  }
}

}  // namespace
