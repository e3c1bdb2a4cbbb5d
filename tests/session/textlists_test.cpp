// Text lists and character-set translation; the UTF-8 translation is checked against ICU's uconv.
#include "session/textlists.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/charset/translate.h"
#include "session/lsxsessi.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

std::vector<std::uint8_t> TextList(const std::vector<std::string>& entries) {
  std::vector<std::uint8_t> v;
  auto put16 = [&](std::size_t n) {
    v.push_back(static_cast<std::uint8_t>(n));
    v.push_back(static_cast<std::uint8_t>(n >> 8));
  };
  put16(entries.size());
  for (const auto& e : entries) put16(e.size());
  for (const auto& e : entries) v.insert(v.end(), e.begin(), e.end());
  return v;
}

TEST(TextLists, JoinWithinCapacity) {
  struct Case {
    std::vector<std::string> entries;
    const char* separator;
    std::uint16_t capacity;
    const char* text;
  } cases[] = {
      {{"a", "bc"}, nullptr, 100, "a;bc"},
      {{"a", "bc"}, nullptr, 4, "a"},
      {{"a", "b"}, nullptr, 4, "a"},  // "a;b" and its NUL need 4 bytes plus the separator's room
      {{"a", "b"}, ", ", 100, "a, b"},
      {{"a", "b"}, "", 100, "ab"},
      {{}, nullptr, 100, ""},
      {{""}, nullptr, 100, ""},
  };
  for (const auto& c : cases) {
    const auto list = TextList(c.entries);
    char out[128];
    std::memset(out, 'x', sizeof out);
    const std::uint16_t n = TextListToString(list.data(), static_cast<std::uint32_t>(list.size()), out,
                                             c.separator, c.capacity);
    EXPECT_STREQ(out, c.text);
    EXPECT_EQ(n, std::strlen(c.text));
    EXPECT_LT(std::strlen(out), c.capacity);
  }
  // A list whose entries run past its end answers a status and an empty text.
  auto list = TextList({"abc", "def"});
  list.resize(list.size() - 2);
  char out[32] = "junk";
  EXPECT_NE(TextListToString(list.data(), static_cast<std::uint32_t>(list.size()), out, nullptr, 32), 0);
  EXPECT_STREQ(out, "");
}

TEST(TextLists, UnidList) {
  std::vector<std::uint8_t> list{2, 0};
  for (int i = 0; i < 32; ++i) list.push_back(static_cast<std::uint8_t>(i));
  char out[2 * 33 + 1];
  EXPECT_EQ(UnidListToString(list.data(), static_cast<std::uint32_t>(list.size()), out, nullptr), 65u);
  // File part, then note part, each time value high word first.
  EXPECT_EQ(std::string(out, 32), "07060504030201000F0E0D0C0B0A0908");
  EXPECT_EQ(out[32], ',');
  std::uint8_t empty[2] = {0, 0};
  EXPECT_EQ(UnidListToString(empty, 2, out, nullptr), 0u);
  EXPECT_STREQ(out, "");
}

class Translation : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = std::make_unique<LSXLsiSession>();
    utf8_ = plat::charset::OpenTranslationTable(plat::charset::kCharsetUtf8);
    session_->globals->output_charset = utf8_.get();
  }
  void TearDown() override {
    session_->globals->output_charset = nullptr;
    session_.reset();
  }
  std::string Translate(const std::string& text, int mode, std::uint16_t room = 200) {
    std::vector<char> out(room);
    std::uint16_t size = room;
    TranslateLmbcsText(session_.get(), text.data(), static_cast<std::uint16_t>(text.size()), out.data(), &size,
                       mode);
    return std::string(out.data(), size);
  }
  std::string Escape(const std::string& text, std::uint16_t target, int drop, int blanks, int raw) {
    char out[256] = "";
    TranslateAndEscapeText(session_.get(), target, text.data(), static_cast<std::uint16_t>(text.size()), out, drop,
                           blanks, 0, 0, raw, sizeof out);
    return out;
  }
  std::unique_ptr<LSXLsiSession> session_;
  plat::charset::TranslationTablePtr utf8_;
};

TEST_F(Translation, LineBreakModes) {
  const std::string text("one\0two\0", 8);
  EXPECT_EQ(Translate(text, kNewlineCRLF), "one\r\ntwo\r\n");
  EXPECT_EQ(Translate(text, kNewlineLF), "one\ntwo\n");
  EXPECT_EQ(Translate(text, kNewlineDrop), "onetwo");
  EXPECT_EQ(Translate(text, kNewlineBlank), "one two ");
  EXPECT_EQ(Translate(text, kNewlineNone), std::string("one\0two", 7));  // a trailing NUL is not counted
  EXPECT_EQ(Translate("abcdef", kNewlineNone, 4), "abc");                // room for the terminator
  // A character outside the Basic Multilingual Plane is translated whole, also character by character.
  const std::string emoji("a\x14\xD8\x3D\x14\xDE\x00\0b", 9);
  EXPECT_EQ(Translate(emoji, kNewlineLF), "a\xF0\x9F\x98\x80\nb");
}

// LMBCS to UTF-8 agrees with ICU's converter on a text of several scripts.
TEST_F(Translation, Utf8MatchesUconv) {
  const std::string lmbcs = "Caf\x82 \x9C" "5 \x14\x04\x14\x14\x04\x30 \x02\xA4 \x14\x20\xAC \x01\x76";
  qvtest::TempDir dir;
  std::ofstream(dir.File("in.bin"), std::ios::binary) << lmbcs;
  const std::string cmd = "uconv -f LMBCS-1 -t UTF-8 " + dir.File("in.bin") + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(popen(cmd.c_str(), "r"), pclose);
  std::string expected;
  char buf[256];
  for (std::size_t n; p && (n = std::fread(buf, 1, sizeof buf, p.get())) > 0;) expected.append(buf, n);
  QV_REQUIRE_TOOL(!expected.empty(), "uconv (apt-get install icu-devtools)");
  EXPECT_EQ(Translate(lmbcs, kNewlineNone), expected);
}

TEST_F(Translation, EscapeForHtml) {
  struct Case {
    std::string in;
    std::uint16_t target;
    int drop, blanks, raw;
    const char* out;
  } cases[] = {
      {"a  b", 171, 0, 1, 0, "a&#160;&#160;b"},
      {"a  b", 171, 0, 0, 0, "a  b"},
      {"<&>\"", 171, 0, 0, 0, "&lt;&amp;&gt;&quot;"},
      {"<&>", 171, 0, 0, 1, "<&>"},
      {"a\tb\r\n", 171, 1, 0, 0, "a b"},
      {"a\r\n", 171, 0, 0, 0, "a\r\n"},
      {"\x82", 171, 0, 0, 0, "\xC3\xA9"},              // UTF-8 target: the character itself
      {"\x82\x9C", 32, 0, 0, 0, "&eacute;&pound;"},     // other targets: entity names
      {"\x14\x04\x14", 32, 0, 0, 0, "&#1044;"},         // no name: a numeric reference
      {"\x14\x20\xAC", 32, 0, 0, 0, "&euro;"},
      {"\x14\x23\x29\x14\x23\x2A", 32, 0, 0, 0, "&#9001;&#9002;"},  // browsers read &lang; as U+27E8
  };
  for (const auto& c : cases) EXPECT_EQ(Escape(c.in, c.target, c.drop, c.blanks, c.raw), c.out) << c.in;
  // Appends to what is there and never passes the capacity.
  char small[12] = "x";
  TranslateAndEscapeText(session_.get(), 171, "<<<<", 4, small, 0, 0, 0, 0, 0, sizeof small);
  EXPECT_STREQ(small, "x&lt;&lt;");
}

}  // namespace
