// The sets found by their standard names, whatever the spelling of their separators and case, and
// which sets can carry a page written with ASCII markup.
#include <gtest/gtest.h>

#include <string>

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
      {"Big5", 26},       {"x-no-such-set", 0}, {"", 0},             {"--", 0},             {"iso-8859-15", 3317},
      {"Latin-9", 3317},  {"windows-1251", 81}, {"koi8-r", 3308},
  };
  for (const auto& row : rows) EXPECT_EQ(plat::charset::CharsetFromStandardName(row.name), row.charset) << row.name;
}

// The euro sign of ISO-8859-15 (0xA4, where ISO-8859-1 has the currency sign) reads and writes as the euro.
TEST(StandardNames, Latin9CarriesTheEuroSign) {
  namespace cs = plat::charset;
  const cs::TranslationTablePtr table = cs::OpenTranslationTable(cs::CharsetFromStandardName("ISO-8859-15"));
  ASSERT_NE(table, nullptr);
  std::string lmbcs, utf8, back;
  ASSERT_EQ(cs::Translate(cs::kTableToLmbcs, table.get(), "5 \xA4 \xBD", lmbcs), plat::NOERROR);
  ASSERT_EQ(cs::Translate(cs::kLmbcsToUtf8, nullptr, lmbcs, utf8), plat::NOERROR);
  EXPECT_EQ(utf8, "5 \u20AC \u0153");
  ASSERT_EQ(cs::Translate(cs::kLmbcsToTable, table.get(), lmbcs, back), plat::NOERROR);
  EXPECT_EQ(back, "5 \xA4 \xBD");
}

TEST(StandardNames, SetsThatKeepAsciiMarkup) {
  for (const std::uint16_t charset : {171, 32, 33, 36, 3308, 3317})
    EXPECT_TRUE(plat::charset::CharsetKeepsAscii(charset)) << charset;
  // UTF-16, base64 and a number no converter serves cannot carry ASCII tags.
  for (const std::uint16_t charset : {160, 3299, 9999}) EXPECT_FALSE(plat::charset::CharsetKeepsAscii(charset)) << charset;
}

}  // namespace
