// Text in equals text out: one body per script, stored in a real database, rendered as HTML 4.01, XHTML
// 1.0 and plain text, with and without "Translation=Yes" and with "Charset=ISO-8859-1", each page written
// into a file. python's html.parser reads the text back from the page (decoded with the charset the page
// declares) and it must equal the stored text less the code points XML forbids; xmllint with the XHTML
// DTD accepts every XHTML page and onsgmls with the HTML 4.01 DTD every HTML page.
#include <algorithm>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/charset/utf8.h"
#include "render/page_fixture.h"
#include "render/textpath.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

// The page's text as a reader sees it: the data between <body> and </body> after html.parser decoded the
// page with its declared charset (plain text: the bytes decoded with the charset given), in UTF-8.
constexpr char kReader[] = R"PY(
import html.parser, re, sys
def read(page, kind, fallback, out):
  data = open(page, 'rb').read()
  if kind == 'plain':
      text = data.decode(fallback)
  else:
      head = data[:2048].decode('ascii', 'replace')
      m = re.search(r'encoding="([^"]+)"', head) or re.search(r'charset=([A-Za-z0-9_.:-]+)', head)
      charset = m.group(1) if m else 'utf-8'
      class Reader(html.parser.HTMLParser):
          def __init__(self):
              super().__init__(convert_charrefs=True)
              self.inside, self.parts = False, []
          def handle_starttag(self, tag, attrs):
              if tag == 'body': self.inside = True
          def handle_endtag(self, tag):
              if tag == 'body': self.inside = False
          def handle_data(self, d):
              if self.inside: self.parts.append(d)
      r = Reader()
      r.feed(data.decode(charset))
      r.close()
      text = ''.join(r.parts)
  open(out, 'w', encoding='utf-8', newline='').write(text)
for line in open(sys.argv[1], encoding='utf-8'):
    read(*line.rstrip('\n').split('\t'))
)PY";

std::u32string Range(char32_t first, char32_t last) {
  std::u32string s;
  for (char32_t c = first; c <= last; ++c) s += c;
  return s;
}

std::string Utf8(const std::u32string& text) {
  std::string out;
  for (char32_t c : text) plat::charset::AppendUtf8(out, c);
  return out;
}

struct Script {
  const char* name;
  std::u32string text;
};

std::vector<Script> Scripts() {
  std::u32string markup = Range(0x20, 0x7E);
  std::u32string run;
  for (int i = 0; i < 30000; ++i) run += i % 2 ? U'&' : U'<';  // 60 KB in one text record
  return {
      {"ASCII with every markup character", markup + U" 'quoted' \"double\" <tag a='1'>&amp;</tag>"},
      {"60 KB run of < and &", run},
      {"Latin-1 and Latin Extended-A", Range(0xA0, 0xFF) + Range(0x100, 0x17F)},
      {"Cyrillic", Range(0x400, 0x45F)},
      {"Greek", Range(0x391, 0x3A1) + Range(0x3A3, 0x3C9)},
      {"Hebrew", Range(0x5D0, 0x5EA)},
      {"Arabic", Range(0x621, 0x64A)},
      {"U+3000 and CJK", U"\u3000" + Range(0x4E00, 0x4E3F)},
      {"Hangul", Range(0xAC00, 0xAC3F)},
      {"a run that holds U+FFFE", U"before \uFFFE\uFFFF after \uFDD0 end"},
  };
}

// The text a reader must get back.
std::u32string Expected(const std::u32string& stored, bool markup, bool latin1) {
  std::u32string out;
  for (char32_t c : stored) {
    if (markup && IsForbiddenInMarkup(c)) continue;
    // Plain text in a set that cannot hold the character: '?' (markup uses a character reference).
    out += !markup && latin1 && c > 0xFF ? U'?' : c;
  }
  return out;
}

class TextFidelityTest : public PageTest {
 protected:
  // Renders the loaded chunk into a file, gives the page's bytes and the status of the rendering.
  std::string RenderToFile(const std::string& type, const std::string& options, std::uint16_t* status) {
    const std::string path = ini_.File("page.out");
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return {};
    const std::string rest = Render(type, options, file);
    std::fclose(file);
    *status = chunk_->last_notes_status;
    return qvtest::Slurp(path) + rest;
  }
};

TEST_F(TextFidelityTest, TextInEqualsTextOut) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  QV_REQUIRE_TOOL(qvtest::HaveTool("onsgmls"), "onsgmls (opensp)");
  const std::string catalog = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc";
  QV_REQUIRE_TOOL(std::ifstream(catalog).good(), "w3c-sgml-lib");
  std::ofstream(ini_.File("reader.py")) << kReader;
  struct Kind {
    const char* type;
    const char* reader;
  } kinds[] = {{"HTML 4.01", "html"}, {"XHTML 1.0", "xhtml"}, {"Plain Text", "plain"}};
  const char* options[] = {"", "Translation=Yes", "Charset=ISO-8859-1", "Translation=Yes Charset=ISO-8859-1"};
  // Every page is rendered into a file first; one python run reads them all (its start is slow).
  struct Page {
    std::string what, path, reader, read;
    std::string want;
  };
  std::vector<Page> pages;
  std::string manifest;
  for (const Script& script : Scripts()) {
    CdRecords body;
    body.PabDefinition(1).PabReference(1).Text(plat::charset::Utf8ToLmbcs(Utf8(script.text))).Paragraph();
    ASSERT_TRUE(Load(body)) << script.name;
    for (const Kind& kind : kinds) {
      for (const char* option : options) {
        Page p;
        p.what = std::string(script.name) + " / " + kind.type + " / '" + option + "'";
        const bool latin1 = std::string(option).find("ISO-8859-1") != std::string::npos;
        const bool markup = std::string(kind.reader) != "plain";
        std::uint16_t status = 1;
        const std::string page = RenderToFile(kind.type, option, &status);
        EXPECT_EQ(status, 0) << p.what;
        const std::string n = std::to_string(pages.size());
        p.path = ini_.File("page" + n + (markup ? ".html" : ".txt"));
        p.read = ini_.File("read" + n + ".txt");
        p.reader = kind.reader;
        std::ofstream(p.path, std::ios::binary) << page;
        std::u32string want = Expected(script.text, markup, latin1);
        // Plain text writes the no-break space (stored as byte 255) as a blank and ends the paragraph
        // with CR LF (a file receives LF).
        if (!markup) std::replace(want.begin(), want.end(), U'\u00A0', U' ');
        p.want = Utf8(want);
        if (!markup) p.want += "\n";
        manifest += p.path + "\t" + kind.reader + "\t" + (latin1 ? "latin-1" : "utf-8") + "\t" + p.read + "\n";
        if (p.reader == "html") {
          // onsgmls reads the bytes in the encoding the page declares.
          const std::string encoding = latin1 ? "iso-8859-1" : "utf-8";
          EXPECT_EQ(std::system(("SP_CHARSET_FIXED=YES SP_ENCODING=" + encoding + " SGML_CATALOG_FILES='" + catalog +
                                 "' onsgmls -s '" + p.path + "' 2>'" + ini_.File("sgml.txt") + "'")
                                    .c_str()),
                    0)
              << p.what << "\n" << qvtest::Slurp(ini_.File("sgml.txt"));
        }
        pages.push_back(std::move(p));
      }
    }
  }
  std::ofstream(ini_.File("manifest.txt"), std::ios::binary) << manifest;
  ASSERT_EQ(std::system(("python3 '" + ini_.File("reader.py") + "' '" + ini_.File("manifest.txt") + "' 2>'" +
                         ini_.File("py.txt") + "'")
                            .c_str()),
            0)
      << qvtest::Slurp(ini_.File("py.txt"));
  std::string xhtml;
  for (const Page& p : pages) {
    EXPECT_EQ(qvtest::Slurp(p.read), p.want) << p.what << "\n" << qvtest::Slurp(p.path).substr(0, 600);
    if (p.reader == "xhtml") xhtml += " '" + p.path + "'";
  }
  EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet" + xhtml + " 2>'" +
                         ini_.File("lint.txt") + "'")
                            .c_str()),
            0)
      << qvtest::Slurp(ini_.File("lint.txt"));
}

// A page never declares one charset and is written in another: the declaration names the set the bytes
// are in, and a value that is no charset name, or names no set, is refused before anything declares it.
TEST_F(TextFidelityTest, CharsetValueChecked) {
  CdRecords body;
  body.Text("x");
  ASSERT_TRUE(Load(body));
  struct Row {
    const char* options;
    bool refused;
  } rows[] = {
      {"Charset='utf-8\"?><x'", true},
      {"Charset='a b'", true},
      {"Charset=0123456789012345678901234567890123456789x", true},
      {"Charset=no-such-set", true},
      {"Charset=UTF-16", true},  // cannot carry the ASCII markup
      {"Charset=windows-1251", false},
  };
  for (const Row& row : rows) {
    const std::string page = Render("XHTML 1.0", row.options);
    if (row.refused) {
      EXPECT_NE(chunk_->last_notes_status, 0) << row.options;
      EXPECT_EQ(page.find("encoding="), std::string::npos) << row.options << page;
      EXPECT_EQ(page.find("charset="), std::string::npos) << row.options << page;
    } else {
      EXPECT_EQ(chunk_->last_notes_status, 0) << row.options;
      EXPECT_NE(page.find("<?xml version=\"1.0\" encoding=\"windows-1251\" ?>"), std::string::npos) << page;
    }
  }
  // HTML 4.01 declares its charset also when no option names one.
  const std::string page = Render("HTML 4.01", "");
  EXPECT_NE(page.find("<meta http-equiv=\"content-type\" content=\"text/html; charset=UTF-8\" >"), std::string::npos)
      << page;
}

// A text record whose 0x00 bytes stand inside LMBCS groups keeps its characters; only a 0x00 that is a
// group of its own is a line break.
TEST_F(TextFidelityTest, ZeroBytesInsideGroupsAreNoLineBreaks) {
  CdRecords body;
  body.Text(plat::charset::Utf8ToLmbcs("\xC4\x80\xD0\x80") + std::string("a\0b", 3));  // U+0100 U+0400 a NUL b
  ASSERT_TRUE(Load(body));
  for (const char* option : {"", "Translation=Yes"}) {
    const std::string page = Body(Render("XHTML 1.0", std::string(option) + " ForceFontSize=No ForceFontFace=No ForceFontColor=No"));
    EXPECT_EQ(page, "\xC4\x80\xD0\x80" "a<br />b") << option;
    EXPECT_EQ(Render("Plain Text", option), "\xC4\x80\xD0\x80" "a\r\nb") << option;
  }
}

// A page that cannot be held whole in memory is a failure, never a shorter page with status 0; into a
// file the same run is written whole.
TEST_F(TextFidelityTest, LongRunInMemoryFailsWhole) {
  CdRecords body;
  body.Text(std::string(30000, '<'));
  ASSERT_TRUE(Load(body));
  Render("XHTML 1.0", "");
  EXPECT_NE(chunk_->last_notes_status, 0);
  std::uint16_t status = 1;
  const std::string page = RenderToFile("XHTML 1.0", "ForceFontSize=No ForceFontFace=No ForceFontColor=No", &status);
  EXPECT_EQ(status, 0);
  std::string run;
  for (int i = 0; i < 30000; ++i) run += "&lt;";
  EXPECT_NE(page.find("'>" + run + "</body>"), std::string::npos);
}

// Anchor names become valid, unique ids.
TEST_F(TextFidelityTest, AnchorIdsAreValidAndUnique) {
  CdRecords body;
  body.Anchor("top").Anchor("top").Anchor("").Anchor("1st").Anchor("two words").Text("x");
  ASSERT_TRUE(Load(body));
  const std::string page = Body(Render("XHTML 1.0", "ForceFontSize=No ForceFontFace=No ForceFontColor=No"));
  EXPECT_EQ(page,
            "<div id=\"top\"></div><div id=\"top-2\"></div><div id=\"a_\"></div><div id=\"a_317374\"></div>"
            "<div id=\"a_74776F20776F726473\"></div>x")
      << page;
}

}  // namespace
