// Text runs and fonts of the HTML import on a real database: the font of each imported text read back
// from its stored text record (face, attributes, colour, size), the colour records around coloured and
// highlighted text, the sizes that CSS and font elements give, right-to-left and preformatted text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "import_fixture.h"
#include "platform/charset/lmbcs.h"

namespace {

using qvimport::ImportDb;
using qvimport::Record;

struct Font {
  int face, attrib, color, size;
  bool operator==(const Font&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Font& f) {
  return os << "{face " << f.face << ", attrib 0x" << std::hex << f.attrib << std::dec << ", colour " << f.color
            << ", size " << f.size << "}";
}

class TextRuns : public ImportDb {
 protected:
  // The stored text record that holds `text`, or null.
  const Record* Find(const std::vector<Record>& records, const std::string& text) {
    for (const Record& r : records)
      if ((r.signature == 0xFF85 || r.signature == 0xFFE4) &&
          std::string(r.raw.begin() + 8, r.raw.end()) == text)
        return &r;
    return nullptr;
  }
  Font FontOf(const std::string& html, const std::string& text) {
    NewNote();
    EXPECT_EQ(Append(3, html), 0) << html;
    const std::vector<Record> records = Stored();
    const Record* r = Find(records, text);
    if (!r) {
      ADD_FAILURE() << "no text record \"" << text << "\" for " << html;
      return {};
    }
    return {r->raw[4], r->raw[5], r->raw[6], r->raw[7]};
  }
};

constexpr int kBold = 1, kItalic = 2, kUnderline = 4, kStrike = 8, kSup = 0x10, kSub = 0x20;

TEST_F(TextRuns, FontsFromElementsAndStyles) {
  struct Row {
    const char* html;
    Font font;  // face -1: a face defined in the item's font table (above 4)
  };
  const Row rows[] = {
      {"<p>X</p>", {1, 0, 0, 10}},
      {"<p><b>X</b></p>", {1, kBold, 0, 10}},
      {"<p><strong><i>X</i></strong></p>", {1, kBold | kItalic, 0, 10}},
      {"<p><var>X</var></p>", {0, kItalic, 0, 10}},
      {"<p><u>X</u> <s>Y</s></p>", {1, kUnderline, 0, 10}},
      {"<p><strike>X</strike></p>", {1, kStrike, 0, 10}},
      {"<p><span style='text-decoration:none'><u>X</u></span></p>", {1, 0, 0, 10}},
      {"<p><span style='text-decoration:underline line-through'>X</span></p>", {1, kUnderline | kStrike, 0, 10}},
      {"<p><sub>X</sub></p>", {1, kSub, 0, 10}},
      {"<p><sup>X</sup></p>", {1, kSup, 0, 10}},
      {"<p><a href='http://example.com/'>X</a></p>", {1, kUnderline, 4, 10}},
      {"<p><tt>X</tt></p>", {4, 0, 0, 10}},
      {"<p><code>X</code></p>", {4, 0, 0, 10}},
      {"<p><span style='font-family:serif'>X</span></p>", {0, 0, 0, 10}},
      {"<p><span style=\"font-family:'Courier'\">X</span></p>", {4, 0, 0, 10}},
      {"<p><span style='font-weight:bold'>X</span></p>", {1, kBold, 0, 10}},
      {"<p><b><span style='font-weight:lighter'>X</span></b></p>", {1, 0, 0, 10}},
      // CSS sizes: px x 0.77 rounded half up, pt whole, pc x 0.77 x 12, em x base, percent of current.
      {"<p><span style='font-size:16px'>X</span></p>", {1, 0, 0, 12}},
      {"<p><span style='font-size:11px'>X</span></p>", {1, 0, 0, 8}},
      {"<p><span style='font-size:13px'>X</span></p>", {1, 0, 0, 10}},
      {"<p><span style='font-size:2pc'>X</span></p>", {1, 0, 0, 18}},
      {"<p><span style='font-size:1.5em'>X</span></p>", {1, 0, 0, 15}},
      {"<p><span style='font-size:0.1em'>X</span></p>", {1, 0, 0, 2}},
      {"<p><span style='font-size:150%'>X</span></p>", {1, 0, 0, 15}},
      {"<p><span style='font-size:small'>X</span></p>", {1, 0, 0, 10}},
      {"<p><span style='font-size:x-small'>X</span></p>", {1, 0, 0, 9}},
      {"<p><span style='font-size:inherit'>X</span></p>", {1, 0, 0, 10}},
      // Sizes that do not fit a byte are clamped, never wrapped (400px would give 52).
      {"<p><span style='font-size:400px'>X</span></p>", {1, 0, 0, 255}},
      {"<p><span style='font-size:0px'>X</span></p>", {1, 0, 0, 1}},
      // The font shorthand on an otherwise unstyled element.
      {"<p><span style='font:italic bold 12pt Arial'>X</span></p>", {-1, kBold | kItalic, 0, 12}},
      {"<p><span style='font:1.5em Verdana'>X</span></p>", {-1, 0, 0, 15}},
      // Font elements: size steps over the table (8 10 12 14 18 24 32), face names.
      {"<p><font size='5'>X</font></p>", {1, 0, 0, 18}},
      {"<p><font size='+2'>X</font></p>", {1, 0, 0, 14}},
      {"<p><font size='-5'>X</font></p>", {1, 0, 0, 8}},
      {"<p><font size='9'>X</font></p>", {1, 0, 0, 10}},
      {"<p><font face='Arial, Helvetica'><font size='5'>X</font></font></p>", {-1, 0, 0, 18}},
      {"<p><font face=\" 'Courier' \">X</font></p>", {4, 0, 0, 10}},
      {"<p><font face='SWISS'>X</font></p>", {1, 0, 0, 10}},
  };
  for (const Row& row : rows) {
    Font got = FontOf(row.html, "X");
    if (row.font.face == -1) {
      EXPECT_GT(got.face, 4) << row.html;
      got.face = -1;
    }
    EXPECT_EQ(got, row.font) << row.html;
  }
}

// A run's font comes from styles, rules and names anywhere above it, also above an element that is
// styled with other properties or that the run's own lookups pass over.
TEST_F(TextRuns, StylesAndNamesFarAboveTheText) {
  struct Row {
    const char* html;
    Font font;
  };
  const Row rows[] = {
      {"<style>.c{margin:1px}</style><div style='font-weight:bold'><p class='c'>X</p></div>", {1, kBold, 0, 10}},
      {"<div style='text-decoration:underline'><p style='margin:0'><span>X</span></p></div>", {1, kUnderline, 0, 10}},
      {"<style>span{font-style:italic}</style><p><span>X</span></p>", {1, kItalic, 0, 10}},
      {"<style>.c{margin:1px}</style><div style='font-size:16px'><p class='c'><b>X</b></p></div>", {1, kBold, 0, 12}},
      {"<p><font size='5'><span style='margin:0'>X</span></font></p>", {1, 0, 0, 18}},
      {"<p><kbd><span>X</span></kbd></p>", {4, 0, 0, 10}},
      {"<p><dfn><span style='margin:0'>X</span></dfn></p>", {0, kItalic, 0, 10}},
      {"<p><sup><span>X</span></sup></p>", {1, kSup, 0, 10}},
      {"<table><tr><td><s><span>X</span></s></td></tr></table>", {1, kStrike, 0, 10}},
  };
  for (const Row& row : rows) EXPECT_EQ(FontOf(row.html, "X"), row.font) << row.html;
}

TEST_F(TextRuns, ColourAndHighlightRecords) {
  struct Row {
    const char* html;
    std::vector<std::uint16_t> signatures;  // of the records from the text's group on
    int flags, red, green, blue;            // of the colour record (-1: none)
    int index;                              // the text's colour index
  };
  const Row rows[] = {
      {"<p><span style='color:#ff0000'>X</span></p>", {221, 0xFF85, 210, 222}, 0x0001, 255, 0, 0, -2},
      {"<p><span style='background-color:#ffffc2'>X</span></p>", {221, 0xFF85, 210, 222}, 0x8000, 0, 0, 0, 0},
      {"<p><span style='background-color:pink'>X</span></p>", {221, 0xFF85, 210, 222}, 0x4000, 0, 0, 0, 0},
      {"<p><span style='background-color:#ffffff'>X</span></p>", {0xFF85}, -1, 0, 0, 0, 0},
      {"<table><tr><td style='background-color:#ffffc2'>X</td></tr></table>", {0xFF85}, -1, 0, 0, 0, 0},
      // A CSS colour black inside a font element coloured red takes the red.
      {"<p><font color='red'><span style='color:black'>X</span></font></p>", {221, 0xFF85, 210, 222}, 0, 255, 0, 0, -2},
      // Inside a link: the span's own colour, with its record.
      {"<p><a href='http://example.com/'><span style='color:#00ff00'>X</span></a></p>", {221, 0xFF85, 210, 222}, 0x0001,
       0, 255, 0, -2},
  };
  for (const Row& row : rows) {
    NewNote();
    ASSERT_EQ(Append(3, row.html), 0) << row.html;
    const std::vector<Record> records = Stored();
    // The text's group: the text record "X" and the begin record right before it (a link's hotspot
    // records come earlier).
    std::size_t at = 0;
    while (at < records.size() && !(records[at].signature == 0xFF85 && records[at].text == "X")) ++at;
    ASSERT_LT(at, records.size()) << row.html;
    if (at > 0 && records[at - 1].signature == 221) --at;
    std::vector<std::uint16_t> got;
    for (std::size_t i = at; i < records.size() && got.size() < row.signatures.size(); ++i)
      got.push_back(records[i].signature);
    EXPECT_EQ(got, row.signatures) << row.html;
    const Record* text = Find(records, "X");
    ASSERT_NE(text, nullptr) << row.html;
    if (row.index >= 0) EXPECT_EQ(text->raw[6], row.index) << row.html;
    else EXPECT_NE(text->raw[6], 0) << row.html;
    if (row.flags < 0) continue;
    const Record& colour = records[at + 2];
    ASSERT_EQ(colour.raw.size(), 8u) << row.html;
    EXPECT_EQ(colour.raw[2] | (colour.raw[3] << 8), row.flags) << row.html;
    EXPECT_EQ((Font{colour.raw[4], colour.raw[5], colour.raw[6], colour.raw[7]}), (Font{row.red, row.green, row.blue, 0}))
        << row.html;
  }
}

TEST_F(TextRuns, DirectionPreformattedAndBlanks) {
  ASSERT_EQ(Append(3, "<div dir='rtl'><span>X</span></div>"), 0);
  bool rtl = false;
  for (const Record& r : Stored()) rtl = rtl || (r.signature == 0xFFE4 && std::string(r.raw.begin() + 8, r.raw.end()) == "X");
  EXPECT_TRUE(rtl);

  // Line feeds inside pre become zero bytes (breaks in the paragraph), in the monospace face.
  NewNote();
  ASSERT_EQ(Append(3, "<pre>a\nb</pre>"), 0);
  EXPECT_EQ(FontOf("<pre>a\nb</pre>", std::string("a\0b", 3)), (Font{4, 0, 0, 10}));

  // A lone blank between two spans joins the first span's text; its own text node writes nothing.
  NewNote();
  ASSERT_EQ(Append(3, "<p><span>a</span> <span>b</span></p>"), 0);
  std::vector<std::string> texts;
  for (const Record& r : Stored())
    if (r.signature == 0xFF85 && r.raw.size() > 8) texts.emplace_back(r.raw.begin() + 8, r.raw.end());
  EXPECT_EQ(texts, (std::vector<std::string>{"a ", "b"}));
}

// Text beyond ASCII is stored in LMBCS whatever the document declares: in preformatted text (each line
// translated, line ends as zero bytes), under a declared charset (the cleaner hands over UTF-8 anyway),
// and from raw input in the charset named.
TEST_F(TextRuns, TextBeyondAsciiIsStoredInLmbcs) {
  const std::string words = "Gr\u00fc\u00dfe \u65e5\u672c";
  const std::string lmbcs = plat::charset::Utf8ToLmbcs(words);
  const struct {
    const char* name;
    std::string html;
    const char* options;
    std::string stored;
  } rows[] = {
      {"preformatted", "<pre>" + words + "\n  " + words + "</pre>", nullptr, lmbcs + std::string(1, '\0') + "  " + lmbcs},
      {"charset option", "<p>" + words + "</p>", "charset=iso-8859-1", lmbcs},
      {"meta charset", "<html><head><meta name='Content-Type' content='text/html; charset=windows-1252'></head>"
                       "<body><p>" + words + "</p></body></html>", nullptr, lmbcs},
      {"raw windows-1252", "<p>Gr\xFC\xDF" "e \x80" "5</p>", "CharEncoding=raw charset=windows-1252",
       plat::charset::Utf8ToLmbcs("Gr\u00fc\u00dfe \u20ac5")},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    NewNote();
    ASSERT_EQ(Append(3, row.html, row.options), 0);
    EXPECT_NE(Find(Stored(), row.stored), nullptr) << Texts();
  }
}

TEST_F(TextRuns, LongTextIsSplitNeverCut) {
  std::string text;
  for (int i = 0; i < 5000; ++i) text += "word\xC3\xA9 ";  // 35,000 bytes with two-byte characters
  text.pop_back();
  ASSERT_EQ(Append(3, "<p>" + text + "</p>", "charset=utf-8"), 0);
  std::size_t pieces = 0, total = 0;
  for (const Record& r : Stored())
    if (r.signature == 0xFF85 && r.raw.size() > 8) {
      ++pieces;
      total += r.raw.size() - 8;
    }
  EXPECT_GE(pieces, 3u);
  EXPECT_GE(total, text.size() - 5000);  // every character arrived (LMBCS takes at least one byte each)
}

TEST(ImportFonts, SizeRulesAndFaceCache) {
  htmlimport_info import;
  import.base_point_size = 10;
  const std::uint8_t table[7] = {8, 10, 12, 14, 18, 24, 32};
  std::memcpy(import.size_table, table, 7);
  EXPECT_EQ(CssSizeKeywordToPoints(&import, "smaller", 12), 10);
  EXPECT_EQ(CssSizeKeywordToPoints(&import, "smaller", 13), 10);
  EXPECT_EQ(CssSizeKeywordToPoints(&import, "smaller", 8), 8);
  EXPECT_EQ(HtmlSizeToPoints(&import, 2, '+', 12), 18);
  EXPECT_EQ(HtmlSizeToPoints(&import, 5, '-', 12), 8);
  import.size_table[0] = 10;
  import.size_table[1] = 11;
  EXPECT_EQ(CssSizeKeywordToPoints(&import, "x-small", 12), 10);
  EXPECT_EQ(CssFontSizeToPoints(&import, "1pc", 10, 10), 9);
  EXPECT_EQ(CssFontSizeToPoints(&import, "50%", 10, 12), 6);
  EXPECT_EQ(CssFontSizeToPoints(&import, "12", 10, 10), 12);
  EXPECT_EQ(CssFontSizeToPoints(&import, "0.15em", 10, 10), 2);

  // Without an item every unusual name gets face 0; ten are cached, the eleventh is not and the first
  // ten stay as they were.
  for (int i = 0; i < 11; ++i) ResolveFaceName(("Face" + std::to_string(i)).c_str(), nullptr, &import);
  EXPECT_EQ(import.face_cache_count, 10);
  EXPECT_STREQ(import.face_cache_names[0], "Face0");
  EXPECT_STREQ(import.face_cache_names[9], "Face9");
  EXPECT_EQ(ResolveFaceName("'Courier New'", nullptr, &import), 0);  // only the word Courier is face 4
  EXPECT_EQ(import.face_cache_count, 10);
  EXPECT_EQ(ResolveFaceName(" 'Courier' ", nullptr, &import), 4);
}

}  // namespace

namespace {

TEST_F(TextRuns, HeadingsTakeTheirPointSizeOrKeepTheFontBefore) {
  // With style rules: bold at the heading point size (the base point size with the default formats).
  EXPECT_EQ(FontOf("<style>p{color:red}</style><h2><span style='font-size:30pt'>X</span></h2>", "X"),
            (Font{1, kBold, 0, 10}));
  // Without style rules: the font in force before the heading, unchanged; after the heading the
  // text runs take their own fonts again.
  EXPECT_EQ(FontOf("<h2><i>X</i></h2><p><i>Y</i></p>", "X"), (Font{1, 0, 0, 10}));
  EXPECT_EQ(FontOf("<h2><i>X</i></h2><p><i>Y</i></p>", "Y"), (Font{1, kItalic, 0, 10}));
}

}  // namespace

// A blank that begins the text of an inline element stays at the start of that text, in its font: the
// cleaner takes it out in front of the element, and the import puts it back. A blank between elements
// still joins the text before it.
TEST_F(TextRuns, ABlankThatBeginsAnElementsTextStaysInIt) {
  const struct {
    const char* html;
    std::vector<std::pair<std::string, int>> runs;  // text, attribute bits
  } kCases[] = {
      {"<p><span><strong>Bold</strong></span><span> normal</span></p>", {{"Bold", kBold}, {" normal", 0}}},
      {"<p><span>a</span><span> b</span></p>", {{"a", 0}, {" b", 0}}},
      {"<p><b>a</b><i> b</i></p>", {{"a", kBold}, {" b", kItalic}}},
      {"<p><span>a</span><span><u> b</u></span></p>", {{"a", 0}, {" b", kUnderline}}},
      {"<p><span>a</span> <span>b</span></p>", {{"a ", 0}, {"b", 0}}},
      {"<p><b>a</b> b</p>", {{"a", kBold}, {" b", 0}}},
      // A blank that ends an element's text stays there too.
      {"<p><span><b>a </b></span><span><i>b</i></span></p>", {{"a ", kBold}, {"b", kItalic}}},
      {"<p><b>a </b><i>b</i></p>", {{"a ", kBold}, {"b", kItalic}}},
  };
  for (const auto& t : kCases) {
    SCOPED_TRACE(t.html);
    NewNote();
    ASSERT_EQ(Append(3, t.html), 0);
    std::vector<std::pair<std::string, int>> runs;
    for (const Record& r : Stored())
      if (r.signature == 0xFF85 && r.raw.size() > 8) runs.emplace_back(std::string(r.raw.begin() + 8, r.raw.end()), r.raw[5]);
    EXPECT_EQ(runs, t.runs);
  }
}

// A page gives a superscript's or subscript's size, on an element around its sup or sub, as the size it
// is shown at, four fifths of its point size; a size on the sup or sub itself is the point size.
TEST_F(TextRuns, ScriptSizesAroundSupAndSubAreShownSizes) {
  EXPECT_EQ(FontOf("<p><span style='font-size:9pt'><sup>x</sup></span></p>", "x"), (Font{1, kSup, 0, 12}));
  EXPECT_EQ(FontOf("<p><span style='font-size:8pt'><sub>x</sub></span></p>", "x"), (Font{1, kSub, 0, 10}));
  EXPECT_EQ(FontOf("<p><sup style='font-size:9pt'>x</sup></p>", "x"), (Font{1, kSup, 0, 9}));
  EXPECT_EQ(FontOf("<p><span style='font-size:9pt'>x</span></p>", "x"), (Font{1, 0, 0, 9}));
}
