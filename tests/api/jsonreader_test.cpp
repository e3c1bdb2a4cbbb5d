// The strict JSON reader: hand rows in the style of JSONTestSuite (must parse, must refuse, and the
// implementation-defined rows with our answer), then the JSONTestSuite corpus itself when it is present.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "api/json_corpus.h"
#include "api/jsonreader.h"

namespace {

// Feeds texts to the two faces of the reader, IsStrictJson for a bare verdict and ParseStrictJson
// for a cJSON tree, and requires the same answer from both. A table of hand-written texts sets the
// rules, smaller tests pin down the error offset and the number texts kept in the tree, and the
// corpus repeats the agreement check on each file found. The caller owns a returned tree and frees
// it with cJSON_Delete, which accepts the null of a refusal, so the loops call it unconditionally.
struct Row {
  const char* name;
  // A std::string rather than a C string, because one row carries a NUL byte that must count as
  // part of the text: its length of 4 takes in "[1]" and the NUL.
  std::string text;
  bool accepted;
};

// The innermost array is empty, so the number of opening brackets is the depth: Nested(2) gives
// "[[]]".
std::string Nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(StrictJsonReader, HandRows) {
  const Row rows[] = {
      // must parse
      {"object", R"({"a": [true, false, null], "b": {"c": -0.5e+3}})", true},
      {"top-level scalar", "  \"x\"  ", true},
      {"escapes", R"(["\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"])", true},
      {"utf-8 text", "[\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\"]", true},
      {"escaped NUL", R"(["a\u0000b"])", true},
      {"depth 512", Nested(512), true},
      {"number of 63 characters", "[" + std::string(63, '1') + "]", true},
      {"huge exponent", "[1e400]", true},
      {"number of 400 characters", "[0." + std::string(398, '1') + "]", true},
      {"long number overflowing", "[-1" + std::string(400, '0') + "]", true},
      // must refuse
      {"trailing garbage", R"({"a": 1} x)", false},
      {"two values", "1 2", false},
      {"leading zero", "[01]", false},
      {"leading zero negative", "[-012]", false},
      {"bad escape", R"(["\x41"])", false},
      {"raw tab in string", "[\"a\tb\"]", false},
      {"raw line feed in string", "[\"a\nb\"]", false},
      {"unclosed array", "[1, 2", false},
      {"unclosed object", R"({"a": )", false},
      {"unclosed string", R"(["abc)", false},
      {"trailing comma", "[1,]", false},
      {"member without colon", R"({"a" 1})", false},
      {"single quotes", "['a']", false},
      {"bare word", "[tru]", false},
      {"plus sign", "[+1]", false},
      {"dot without digits", "[1.]", false},
      {"empty text", "", false},
      {"blanks only", " \n ", false},
      {"NUL after value", std::string("[1]\0", 4), false},
      {"invalid utf-8", "[\"\xc3\x28\"]", false},
      {"overlong utf-8", "[\"\xc0\xaf\"]", false},
      // implementation-defined, our answer
      {"lone high surrogate", R"(["\ud800"])", false},
      {"lone low surrogate", R"(["\udc00"])", false},
      {"high surrogate then non-surrogate", R"(["\ud800\u0041"])", false},
      {"encoded surrogate in utf-8", "[\"\xed\xa0\x80\"]", false},
      {"byte order mark", "\xef\xbb\xbf{}", false},
      {"depth 513", Nested(513), false},
      {"depth 100000", Nested(100000), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(IsStrictJson(row.text), row.accepted);
    cJSON* tree = ParseStrictJson(row.text);
    EXPECT_EQ(tree != nullptr, row.accepted);
    cJSON_Delete(tree);
  }
}

TEST(StrictJsonReader, ErrorOffsetPointsAtTheFault) {
  std::size_t offset = 0;
  EXPECT_FALSE(IsStrictJson(R"({"a": [1, 02]})", &offset));
  // Counting from 0, the array opens at 6 and the 0 of "02" sits at 10. That zero is a complete
  // number by itself, so the fault is the digit after it, at 11.
  EXPECT_EQ(offset, 11u);
}

TEST(StrictJsonReader, NumbersKeepTheirTextInDocumentOrder) {
  cJSON* tree = ParseStrictJson(R"({"a": 3.90, "b": [1E2, {"c": -0}], "d": 12345678901234567890})");
  ASSERT_NE(tree, nullptr);
  // Plain cJSON leaves valuestring null on a parsed number; here it must hold the source text, so
  // the last zero of 3.90 survives while valuedouble is still 3.9.
  EXPECT_STREQ(cJSON_GetObjectItem(tree, "a")->valuestring, "3.90");
  const cJSON* b = cJSON_GetObjectItem(tree, "b");
  EXPECT_STREQ(b->child->valuestring, "1E2");
  EXPECT_STREQ(cJSON_GetObjectItem(b->child->next, "c")->valuestring, "-0");
  EXPECT_STREQ(cJSON_GetObjectItem(tree, "d")->valuestring, "12345678901234567890");
  EXPECT_DOUBLE_EQ(cJSON_GetObjectItem(tree, "a")->valuedouble, 3.9);
  cJSON_Delete(tree);
}

// JSONTestSuite: y_ files must parse, n_ files must be refused; for i_ files the check and the parse
// agree (what the check lets through, cJSON reads).
TEST(StrictJsonReader, JsonTestSuiteCorpus) {
  const auto files = qvtest::JsonTestSuiteFiles();
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite corpus not found at " << qvtest::JsonTestSuiteDir();
  for (const auto& [name, text] : files) {
    SCOPED_TRACE(name);
    const bool checked = IsStrictJson(text);
    cJSON* tree = ParseStrictJson(text);
    EXPECT_EQ(checked, tree != nullptr);
    cJSON_Delete(tree);
    if (name.starts_with("y_")) {
      EXPECT_TRUE(checked);
    } else if (name.starts_with("n_")) {
      EXPECT_FALSE(checked);
    }
  }
  // A corpus directory that exists but holds only a few files fails here instead of passing on a
  // handful.
  EXPECT_GT(files.size(), 200u);
}

}  // namespace
