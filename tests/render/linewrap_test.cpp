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

TEST_F(WrapTest, BreakRulesTable) {
  // Lines split at the CR LF the wrapper writes; a break goes only before a blank outside quoted values,
  // script, style and preformatted text, or before the ">" that ends an element's tag.
  struct Row {
    const char* name;
    std::string in;
    std::uint16_t length;
    std::vector<std::string> lines;
  } rows[] = {
      // An LF with bytes before it ends the line; nothing is added after it.
      {"hard break", "abcdef\nghij", 72, {"abcdef\nghij", ""}},
      // Blanks: the line ends before the last blank that keeps it within the length.
      {"blank break", "aaaa bbbb cccc dddd", 10, {"aaaa bbbb", " cccc dddd", ""}},
      // A run without break points stays whole.
      {"pieces", std::string(25, 'x'), 10, {std::string(25, 'x'), ""}},
      // No break after an entity or before a tag: either would add a blank to the text.
      {"entity", "aaaaaa&amp;bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 20,
       {"aaaaaa&amp;bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", ""}},
      {"text before a tag", "aaaaaaaaaaaa<b>", 10, {"aaaaaaaaaaaa<b", ">", ""}},
      // Tags without blanks end before their ">".
      {"tags", "<span>v0</span><b>0</b>", 10, {"<span", ">v0</span", "><b>0</b>", ""}},
      {"empty tag", "<br/><br/><br/>", 6, {"<br", "/><br", "/><br", "/>", ""}},
      // Blanks inside a quoted value are no break; blanks between attributes are.
      {"quoted value", "<img alt='a b c d e' src='x.gif'>", 12, {"<img", " alt='a b c d e'", " src='x.gif'", ">", ""}},
      {"double quotes", "<a title=\"x y z w\" href=u>t</a>", 10, {"<a", " title=\"x y z w\"", " href=u", ">t</a>", ""}},
      // Script content (a string with blanks) and preformatted text hold no break.
      {"script", "<script>var s = 'a b';</script> next words", 10,
       {"<script", ">var s = 'a b';</script", "> next", " words", ""}},
      {"pre", "<pre>a b c d e f g h</pre>", 8, {"<pre", ">a b c d e f g h</pre", ">", ""}},
      {"pre ends", "<pre>a b</pre> c d e f g", 8, {"<pre", ">a b</pre", "> c d e", " f g", ""}},
      // Comments break at their blanks; "<!" and "<?" tags never before their ">".
      {"comment", "<!-- one two three -->x", 10, {"<!-- one", " two three", " -->x", ""}},
      {"declaration", "<!DOCTYPE html><?xml version='1.0'?>", 8, {"<!DOCTYPE", " html><?xml", " version='1.0'?>", ""}},
      // A "<" that opens no tag is text.
      {"lone lt", "a < b c d e", 6, {"a < b", " c d e", ""}},
      // Trailing blanks move to the next line while the line stays half long.
      {"blank run", std::string(30, 'a') + "        " + std::string(20, 'b'), 36,
       {std::string(30, 'a'), "        " + std::string(20, 'b'), ""}},
  };
  for (const Row& r : rows) {
    std::string out = Wrap(r.in, r.length);
    EXPECT_EQ(Lines(out), r.lines) << r.name << ": [" << out << "]";
  }
}

// A page of tags, quoted values with blanks, entities and text, wrapped in one flush or in pieces that cut
// anywhere (tags and values included): the same text comes back once the inserted line breaks are taken
// out, every break stands outside quoted values, before a blank or a ">" or "/>", and lines keep to the
// length unless a stretch has no place to break.
TEST_F(WrapTest, FlushesCutAnywhereKeepLinesWholeAndBreaksHarmless) {
  std::string html;
  for (int i = 0; i < 400; ++i)
    html += "<table cellspacing='0' cellpadding='" + std::to_string(i) + "' title='cell " + std::to_string(i) +
            " of many'><tr><td><span style='font-family: Arial; color: #00" + std::to_string(i % 10) +
            "'>Some words &amp; signs " + std::string(i % 7, 'w') + "</span><br/></td></tr></table>";
  for (int mime : {0, 1}) {
    for (std::size_t piece : {std::size_t{0}, std::size_t{1}, std::size_t{97}, std::size_t{6147}}) {
      ResetContext();
      ctx_->MimeMode = mime;
      ctx_->MaxLineLength = 72;
      std::string out;
      const std::size_t step = piece ? piece : html.size();
      for (std::size_t at = 0; at < html.size(); at += step) {
        std::string part;
        const bool last = at + step >= html.size();
        WrapOutputText(ctx_, std::string_view(html).substr(at, step), last ? 1 : 0, &part);
        out += part;
      }
      const std::string where = "mime " + std::to_string(mime) + " piece " + std::to_string(piece);
      std::vector<std::string> lines = Lines(out);
      ASSERT_EQ(lines.back(), "") << where;
      lines.pop_back();
      std::string joined;
      for (const std::string& line : lines) {
        if (!joined.empty()) {
          const char next = line.empty() ? '\0' : line[0];
          EXPECT_TRUE(next == ' ' || next == '>' || (next == '/' && line.size() > 1 && line[1] == '>'))
              << where << ": line starts [" << line.substr(0, 20) << "]";
          EXPECT_EQ(std::count(joined.begin(), joined.end(), '\'') % 2, 0) << where << ": break in a value before ["
                                                                          << line.substr(0, 20) << "]";
        }
        joined += line;
        // Single-byte pieces can only break where the next byte shows a place, so lines may run over.
        if (piece != 1) {
          EXPECT_LE(line.size(), mime ? 71u : 72u) << where << ": " << line;
        }
      }
      EXPECT_EQ(joined, html) << where;
    }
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
