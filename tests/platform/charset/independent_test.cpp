// Our decoding and translations checked against independent tools: ICU's uconv for LMBCS, glibc's iconv
// for the other character sets. Each check is skipped with a message when its tool is not installed
// (a failure under CI=true).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "support/required_tool.h"

using namespace plat;
using namespace plat::charset;

namespace {

// Runs `command < input` and returns its standard output; fails the test when the tool fails.
std::string Pipe(const std::string& command, const std::string& input) {
  char in_path[] = "/tmp/charset_in_XXXXXX";
  char out_path[] = "/tmp/charset_out_XXXXXX";
  int in_fd = mkstemp(in_path);
  int out_fd = mkstemp(out_path);
  EXPECT_TRUE(in_fd >= 0 && out_fd >= 0);
  EXPECT_EQ(write(in_fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(in_fd);
  close(out_fd);
  std::string cmd = command + " < " + in_path + " > " + out_path + " 2>/dev/null";
  int rc = std::system(cmd.c_str());
  EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) == 0) << command;
  std::ifstream f(out_path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  unlink(in_path);
  unlink(out_path);
  return ss.str();
}

// Texts in many scripts, with control characters and characters outside the BMP.
const std::vector<std::string> kCorpus = {
    "Plain ASCII text, with punctuation: (1 + 2) * 3 = 9; \"quoted\" 'single' @#$%^&",
    "Fran\xC3\xA7" "ais: \xC3\xA9t\xC3\xA9, gar\xC3\xA7on, \xC3\xA0 bient\xC3\xB4t \xC2\xA3 \xC2\xA5 \xC2\xA9 \xC2\xBD",
    "Deutsch: Gr\xC3\xB6\xC3\x9F" "e \xC3\x84rger \xC3\x9C" "bel, \xC5\x92uvre \xC5\xA0koda \xE2\x80\x9Equote\xE2\x80\x9C",
    "\xCE\x95\xCE\xBB\xCE\xBB\xCE\xB7\xCE\xBD\xCE\xB9\xCE\xBA\xCE\xAC: \xCE\x91\xCE\xB2\xCE\xB3 \xCF\x89\xCF\x86\xCF\x82",
    "\xD0\xA0\xD1\x83\xD1\x81\xD1\x81\xD0\xBA\xD0\xB8\xD0\xB9 \xD1\x8F\xD0\xB7\xD1\x8B\xD0\xBA, \xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0",
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x81\xAE\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88\xE3\x80\x82",
    "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 \xED\x85\x8D\xEC\x8A\xA4\xED\x8A\xB8",
    "\xE4\xB8\xAD\xE6\x96\x87\xE7\xB9\x81\xE9\xAB\x94\xE5\xAD\x97 \xE4\xB8\xAD\xE6\x96\x87\xE7\xAE\x80\xE4\xBD\x93",
    "\xE0\xB8\xA0\xE0\xB8\xB2\xE0\xB8\xA9\xE0\xB8\xB2\xE0\xB9\x84\xE0\xB8\x97\xE0\xB8\xA2",
    "Emoji \xF0\x9F\x98\x80 \xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD and \xF0\x9D\x84\x9E music",
    "Controls:\ttab\nline\rcr \x01\x07\x1B\x7F end",
    "Symbols \xE2\x80\xA2 \xE2\x84\xA2 \xE2\x82\xAC \xE2\x80\xA6 \xE2\x88\x91 \xE2\x88\x8F \xE2\x89\xA0 \xE2\x86\x92",
    "\xD7\xA2\xD7\x91\xD7\xA8\xD7\x99\xD7\xAA \xD8\xA7\xD9\x84\xD8\xB9\xD8\xB1\xD8\xA8\xD9\x8A\xD8\xA9 \xE0\xA4\xB9\xE0\xA4\xBF",
};

std::string B(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

}  // namespace

TEST(IndependentCheck, LmbcsDecodingEqualsUconv) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("uconv"), "uconv (apt-get install icu-devtools)");
  // Our encodings of the corpus, and hand-made texts that use every kind of group.
  std::vector<std::string> lmbcs;
  for (const std::string& text : kCorpus) lmbcs.push_back(Utf8ToLmbcs(text));
  lmbcs.push_back(B({'a', 0x01, 0x07, 0x01, 0x76, 0x01, 0x26, 0x02, 0xA4, 0x06, 0xE6, 0x05, 0xC0, 0x0B, 0xA1,
                     0x03, 0xE0, 0x04, 0xC7, 0x08, 0xC0, 0x0F, 0x27, 0x9C, 0x82, 0xFF, 'z'}));
  lmbcs.push_back(B({0x10, 0x82, 0xA0, 0x10, 0x8A, 0xBF, 0x11, 0xB0, 0xA1, 0x12, 0xA4, 0x40, 0x13, 0xB0, 0xA1,
                     0x14, 0x20, 0xAC, 0x14, 0xD8, 0x3D, 0x14, 0xDE, 0x00}));
  std::string all;
  for (int b = 0x80; b < 0x100; ++b) all.push_back(static_cast<char>(b));  // the whole code page 850 half
  lmbcs.push_back(all);
  for (const std::string& text : lmbcs) {
    SCOPED_TRACE(LmbcsToUtf8(text));
    EXPECT_EQ(LmbcsToUtf8(text), Pipe("uconv -f LMBCS-1 -t UTF-8", text));
  }
  for (const std::string& text : kCorpus) EXPECT_EQ(LmbcsToUtf8(Utf8ToLmbcs(text)), text);
}

TEST(IndependentCheck, TranslationsEqualIconv) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("iconv"), "iconv");
  struct SetCase {
    std::uint16_t charset;
    const char* iconv_name;
    std::vector<std::string> texts;  // representable in the set
  };
  const std::vector<SetCase> sets = {
      {kCharsetLatin1, "ISO-8859-1", {kCorpus[0], kCorpus[1], "\xC2\xA0\xC2\xBF\xC3\xBF\xC3\x90"}},
      {kCharsetWindows1252, "WINDOWS-1252", {kCorpus[0], kCorpus[1], kCorpus[2], "\xE2\x82\xAC\xE2\x80\xA6\xE2\x84\xA2"}},
      {28, "SHIFT_JIS", {kCorpus[5], "\xE3\x82\xAB\xE3\x82\xBF\xE3\x82\xAB\xE3\x83\x8A \xEF\xBD\xB6\xEF\xBE\x80 ABC"}},
      {26, "BIG5", {"\xE4\xB8\xAD\xE6\x96\x87\xE7\xB9\x81\xE9\xAB\x94\xE5\xAD\x97 ABC 123"}},
  };
  for (const SetCase& set : sets) {
    TranslationTablePtr table = OpenTranslationTable(set.charset);
    ASSERT_TRUE(table) << set.charset;
    for (const std::string& text : set.texts) {
      SCOPED_TRACE(std::string(set.iconv_name) + ": " + text);
      const std::string expected = Pipe(std::string("iconv -f UTF-8 -t ") + set.iconv_name, text);
      std::string ours;
      ASSERT_EQ(Translate(kLmbcsToTable, table.get(), Utf8ToLmbcs(text), ours), NOERROR);
      EXPECT_EQ(ours, expected);
      // And back: the set's bytes into LMBCS, read as UTF-8, against iconv's reading of them.
      std::string back;
      ASSERT_EQ(Translate(kTableToLmbcs, table.get(), expected, back), NOERROR);
      EXPECT_EQ(LmbcsToUtf8(back), Pipe(std::string("iconv -f ") + set.iconv_name + " -t UTF-8", expected));
    }
  }
}
