// JSON and XML escaping: limits of the in-place and in-buffer forms, the piecewise writers, and the
// results checked by python's json module and by xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/time/python_check.h"
#include "session/cachedstuff.h"
#include "session/escape.h"
#include "session/lsxsessi.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

// Runs the in-buffer form on a copy of the text and gives the result up to its closing zero;
// whole, if given, receives whether all of it fitted.
std::string InBuffer(bool json, const std::string& text, std::uint32_t capacity, bool* whole = nullptr) {
  std::vector<char> area(text.begin(), text.end());
  // The area is at least one byte longer than the text, even where the capacity is smaller. The
  // capacity is still passed on unchanged, so the tests can go below the text's length with the
  // closing zero in place.
  area.resize(std::max<std::size_t>(capacity, text.size() + 1), '\0');
  const bool fit = json ? EscapeJSONInBuffer(area, capacity) : EscapeXMLInBuffer(area, capacity);
  if (whole) *whole = fit;
  return std::string(area.data());
}

std::string AllAscii() {
  std::string s;
  // Starts at 1 because a zero byte would end the text in the buffer forms.
  for (int c = 1; c < 0x80; ++c) s += static_cast<char>(c);
  // The literal is split after \xBC since a hex escape takes every hex digit that follows, and
  // "be" would be read as part of it. The samples have two, three, four and three bytes.
  return s + "\xC3\xBC" "ber \xE2\x82\xAC \xF0\x9F\x98\x80 \xE6\x97\xA5\xE6\x9C\xAC";
}

std::string Streamed(bool json, const std::string& text) {
  std::FILE* f = std::tmpfile();
  if (json) WriteJSONEscaped(text, f);
  else WriteXMLEscaped(text, f);
  // After writing, the file position is the number of bytes written. The rewind below is also
  // required by C between writing to a stream and reading from it.
  std::string out(static_cast<std::size_t>(std::ftell(f)), '\0');
  std::rewind(f);
  EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
  std::fclose(f);
  return out;
}

}  // namespace

TEST(Escape, InPlaceLimitOf159) {
  char area[160];
  // Escaped, 80 slashes would need 160 characters, but the area holds 159 and the closing zero. So
  // 79 pairs, 158 characters, are kept, and the last place stays unused instead of taking half a
  // pair.
  std::string slashes(80, '/');
  std::snprintf(area, sizeof area, "%s", slashes.c_str());
  EXPECT_FALSE(EscapeJSONInPlace(area));
  EXPECT_EQ(std::string(area), std::string(79 * 2, '/').replace(0, 158, [] {
    std::string s;
    for (int i = 0; i < 79; ++i) s += "\\/";
    return s;
  }()));
  std::string letters(170, 'q');
  // snprintf already cuts the 170 letters to 159, which then fit exactly since none of them needs
  // escaping.
  std::snprintf(area, sizeof area, "%s", letters.c_str());
  EscapeJSONInPlace(area);
  EXPECT_EQ(std::string(area), std::string(159, 'q'));
  // A control byte needs six characters: left out whole when they do not fit.
  std::string tail(156, 'a');
  // 156 characters plus the six of the escape make 162, over the limit of 159, though three places
  // are still free.
  tail += '\x01';
  std::snprintf(area, sizeof area, "%s", tail.c_str());
  EXPECT_FALSE(EscapeJSONInPlace(area));
  EXPECT_EQ(std::string(area), std::string(156, 'a'));
}

TEST(Escape, InBufferCapacityRules) {
  struct Case {
    bool json;
    std::string text;
    // In the JSON cases two bytes of the capacity stay unused: 10 keeps eight of ten letters, 2
    // keeps none. Capacity 0 leaves the text as it is and still counts as whole.
    std::uint32_t capacity;
    // In XML three "<" at capacity 12 keep two entities, 8 bytes; a third would fill all 12 and
    // leave no place for the closing zero. Control bytes become "?", but the tab stays.
    std::string expect;
    bool whole;
  } cases[] = {
      {true, "abcdefghij", 10, "abcdefgh", false},
      {true, "abc", 0, "abc", true},
      {true, "abc", 2, "", false},
      {true, "a\"b\n", 20, "a\\\"b\\n", true},
      {true, "\t\b\f\x1f", 40, "\\t\\b\\f\\u001F", true},
      {false, "a<b", 16, "a&lt;b", true},
      {false, "<<<", 12, "&lt;&lt;", false},
      {false, "abc", 6, "", false},
      {false, "x\x01y\tz", 40, "x?y\tz", true},
      {false, "'&\"", 40, "&apos;&amp;&quot;", true},
      // never cut inside a UTF-8 sequence: "\xE2\x82\xAC" is one character
      {true, "ab\xE2\x82\xAC", 6, "ab", false},
      {false, "\xC3\xBC\xC3\xBC", 9, "\xC3\xBC", false},
  };
  for (const auto& c : cases) {
    // Starts as the opposite of what is expected, so the check below passes only if the call has
    // set it.
    bool whole = !c.whole;
    EXPECT_EQ(InBuffer(c.json, c.text, c.capacity, &whole), c.expect) << c.text << " " << c.capacity;
    EXPECT_EQ(whole, c.whole) << c.text;
  }
  // Bytes above 127 and tabs pass unchanged.
  EXPECT_EQ(InBuffer(true, "\xE9\t", 20), "\xE9\\t");
  // In XML the tab stays a tab byte, whereas JSON, one line up, writes it as a backslash and a t.
  // The lone byte 0xE9 passes through both.
  EXPECT_EQ(InBuffer(false, "\xE9\t", 20), "\xE9\t");
}

TEST(Escape, StreamAndNamedBufferFormsMatchTheBufferForm) {
  std::string text;
  // The literal has seven characters, so i % 7 never reaches its closing zero. Plain letters, the
  // characters that JSON or XML escapes and a control byte follow each other in turn.
  for (int i = 0; i < 2000; ++i) text += "a/\"<&\n\x02"[i % 7];
  // 2000 characters can grow at most sixfold, to 12000, so the capacity can't cut this reference
  // text.
  const std::string whole = InBuffer(true, text, 100000);
  EXPECT_EQ(Streamed(true, text), whole);
  EXPECT_EQ(Streamed(false, text), InBuffer(false, text, 100000));

  LSXLsiSession s;
  CacheJSONEscaped(&s, text, "tag");
  std::string cached(s.LengthOfCachedStuff(kActOnTextName), '\0');
  s.CopyFromCachedStuff(static_cast<std::uint32_t>(cached.size()), kActOnTextName, cached.data());
  EXPECT_EQ(cached, whole);
  CacheXMLEscaped(&s, text, nullptr);  // no tag: nothing
  // The length hasn't changed since the JSON text was stored, so the call without a tag added
  // nothing.
  EXPECT_EQ(s.LengthOfCachedStuff(kActOnTextName), whole.size());
}

// The JSON-escaped text of every byte 0x01-0x7F and UTF-8 samples, put in quotes, parses with python's
// json module back to the input; the XML-escaped text inside an element passes xmllint.
TEST(Escape, IndependentParsersAcceptTheResult) {
  qvtest::TempDir dir;
  const std::string input = AllAscii();
  std::ofstream(dir.File("in"), std::ios::binary) << input;
  std::ofstream(dir.File("json"), std::ios::binary) << '"' << InBuffer(true, input, 4096) << '"';
  // The same text is used as an attribute and as element content, so quotes as well as "<" and "&"
  // must be escaped. XML 1.0 also forbids most control characters, even as references, hence the
  // "?" in their place.
  std::ofstream(dir.File("doc.xml"), std::ios::binary)
      << "<?xml version=\"1.0\" encoding=\"UTF-8\"?><r a=\"" << InBuffer(false, input, 4096) << "\">"
      << Streamed(false, input) << "</r>";
  // newline='' keeps Python from changing the carriage return in the input; with the default the
  // comparison would fail on that byte alone.
  const auto result = qvtest::RunPython("import json\nprint(json.loads(open('" + dir.File("json") +
                                        "', encoding='utf-8').read()) == open('" + dir.File("in") +
                                        "', encoding='utf-8', newline='').read())\n");
  QV_REQUIRE_TOOL(result.has_value(), "python3");
  EXPECT_EQ(*result, "True\n");
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  // xmllint exits with 0 only for a well-formed document.
  EXPECT_EQ(std::system(("xmllint --noout " + dir.File("doc.xml")).c_str()), 0);
}
