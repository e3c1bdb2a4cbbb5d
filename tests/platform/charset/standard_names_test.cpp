// The sets found by their standard names, whatever the spelling of their separators and case, and
// which sets can carry a page written with ASCII markup.
#include <gtest/gtest.h>

#include "platform/charset/charset_names.h"
#include "platform/charset/translate.h"

namespace {

TEST(StandardNames, FindTheSetsByTheirStandardSpellings) {
  const struct {
    const char* name;
    std::uint16_t charset;  // 0: no set
  } rows[] = {
      {"ISO-8859-2", 33}, {"iso_8859-5", 36},  {"ISO8859-7", 38},    {"ISO-8859-10", 3311}, {"KOI8-R", 3308},
      {"koi8r", 3308},    {"EUC-JP", 3301},    {"ISO-8859-8-I", 3356}, {"iso-8859-1", 32},  {"windows-1250", 80},
      {"Big5", 26},       {"x-no-such-set", 0}, {"", 0},             {"--", 0},
  };
  for (const auto& row : rows) EXPECT_EQ(plat::charset::CharsetFromStandardName(row.name), row.charset) << row.name;
}

TEST(StandardNames, SetsThatKeepAsciiMarkup) {
  for (const std::uint16_t charset : {171, 32, 33, 36, 3308})
    EXPECT_TRUE(plat::charset::CharsetKeepsAscii(charset)) << charset;
  // UTF-16, base64 and a number no converter serves cannot carry ASCII tags.
  for (const std::uint16_t charset : {160, 3299, 9999}) EXPECT_FALSE(plat::charset::CharsetKeepsAscii(charset)) << charset;
}

}  // namespace
