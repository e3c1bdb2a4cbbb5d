// Line wrapping: break choice at tags, entities, blanks and line ends, pieces without break points, and
// the soft breaks of quoted-printable that never split an escape.
#include <string>
#include <vector>

#include "render/linewrap.h"
#include "render/render_fixture.h"

namespace {

using rendertest::RenderTest;

std::vector<std::string> Lines(const std::string& text, const std::string& sep = "\r\n") {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find(sep, start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + sep.size();
  }
}

class WrapTest : public RenderTest {
 protected:
  std::string Wrap(const std::string& text, std::uint16_t length, std::uint32_t kind = 0, int final_flag = 1) {
    ctx_->MaxLineLength = length;
    ctx_->OutputKindFlags = kind;
    std::string out;
    WrapOutputText(ctx_, text, final_flag, &out);
    return out;
  }
};

TEST_F(WrapTest, HtmlWithoutBlanksBreaksAtTagBoundaries) {
  std::string html;
  for (int i = 0; i < 40; ++i) html += "<span>v" + std::to_string(i) + "</span><b>" + std::to_string(i) + "</b>";
  std::string out = Wrap(html, 72);
  std::string joined;
  std::vector<std::string> lines = Lines(out);
  ASSERT_GT(lines.size(), 5u);
  for (std::size_t i = 0; i + 2 < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 72u) << line;
    // No line ends inside a tag: every "<" on the line is closed on it.
    EXPECT_EQ(std::count(line.begin(), line.end(), '<'), std::count(line.begin(), line.end(), '>')) << line;
  }
  for (const std::string& line : lines) joined += line;
  EXPECT_EQ(joined, html);
}

TEST_F(WrapTest, BreakRulesTable) {
  struct Row {
    const char* name;
    std::string in;
    std::uint16_t length;
    std::vector<std::string> lines;
  } rows[] = {
      // An LF with at least 4 bytes before it ends the line; nothing is added after it.
      {"hard break", "abcdef\nghij", 72, {"abcdef\nghij", ""}},
      // Blanks: the line ends before the last blank seen, which starts the next line.
      {"blank break", "aaaa bbbb cccc dddd", 10, {"aaaa bbbb cccc", " dddd", ""}},
      // A run without break points is cut into pieces with no line break between them.
      {"pieces", std::string(25, 'x'), 10, {std::string(25, 'x'), ""}},
      // An entity end is a break point.
      {"entity", "aaaaaa&amp;bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 20, {"aaaaaa&amp;", "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", ""}},
  };
  for (const Row& r : rows) {
    std::string out = Wrap(r.in, r.length);
    EXPECT_EQ(Lines(out), r.lines) << r.name << ": [" << out << "]";
  }
}

TEST_F(WrapTest, QuotedPrintableSoftBreaks) {
  // A line that would end in a blank ends in "=20=" instead.
  std::string words;
  for (int i = 0; i < 30; ++i) words += "word" + std::to_string(i) + " ";
  std::string out = Wrap(words, 40, kKindQuotedPrintable);
  std::string decoded;
  for (const std::string& line : Lines(out)) {
    EXPECT_LE(line.size(), 40u) << line;
    std::string l = line;
    if (!l.empty() && l.back() == '=') l.pop_back();
    decoded += l;
  }
  std::size_t pos;
  while ((pos = decoded.find("=20")) != std::string::npos) decoded.replace(pos, 3, " ");
  EXPECT_EQ(decoded, words);
  EXPECT_EQ(out.substr(out.size() - 4), "=20=");  // the text's last blank
  // Escapes are never split; each line of a long run ends in "=" and the line break.
  std::string escapes;
  for (int i = 0; i < 50; ++i) escapes += "=3D";
  std::vector<std::string> lines = Lines(Wrap(escapes, 76, kKindQuotedPrintable));
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    EXPECT_LE(line.size(), 76u);
    std::string body = line;
    if (i + 1 < lines.size()) {
      ASSERT_EQ(body.back(), '=') << body;
      body.pop_back();
    }
    EXPECT_EQ(body.size() % 3, 0u) << body;
    joined += body;
  }
  EXPECT_EQ(joined, escapes);
}

TEST_F(WrapTest, MultiByteBreakMarksAreRemoved) {
  // Encoded multi-byte characters carry NUL marks; the wrapper breaks at them and removes them.
  std::string text;
  for (int i = 0; i < 40; ++i) text += std::string("=C3\0=A9\0", 8);
  std::string out = Wrap(text, 76, kKindQuotedPrintable);
  EXPECT_EQ(out.find('\0'), std::string::npos);
  std::string joined;
  for (std::string line : Lines(out)) {
    EXPECT_LE(line.size(), 76u);
    if (!line.empty() && line.back() == '=') line.pop_back();
    joined += line;
  }
  std::string expected;
  for (int i = 0; i < 40; ++i) expected += "=C3=A9";
  EXPECT_EQ(joined, expected);
}

TEST_F(WrapTest, TrailingBlanksDroppedWhileLineStaysHalfLong) {
  std::string text = std::string(30, 'a') + "        " + std::string(30, 'b');
  std::vector<std::string> lines = Lines(Wrap(text, 36));
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(30, 'a'));
}

TEST_F(WrapTest, MiddleFlushOfQuotedPrintableEndsInSoftBreak) {
  std::string out = Wrap("short text", 76, kKindQuotedPrintable, 0);
  EXPECT_EQ(out, "short text=\r\n");
  EXPECT_EQ(Wrap("short text", 76, kKindQuotedPrintable, 1), "short text");
}

}  // namespace
