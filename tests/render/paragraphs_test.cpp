// Paragraphs, fonts and text over real notes: the pabid class rules of the head, the paragraph elements,
// the text of every script read back by python's html.parser and html5lib from pages whose runs all
// carry other fonts and whose paragraphs carry margins, alignment and direction (XHTML checked by
// xmllint against its DTD, HTML by onsgmls, both by tidy), and a hostile note whose markup-like texts
// and names never become elements or attributes.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/charset/utf8.h"
#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "render/page_fixture.h"
#include "render/paragraphs.h"
#include "render/rendercontext.h"
#include "richtext/item/fonttable.h"
#include "richtext/item/rtitem_state.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kNoFonts[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";

std::string Head(const std::string& page) { return page.substr(0, page.find("<body")); }

// The first paragraph of a field that began blank (an empty run, with or without a paragraph of its
// own before it) keeps its own style, and the blank field's empty run writes nothing before it.
TEST_F(PageTest, FirstParagraphAfterABlankFieldKeepsItsStyle) {
  for (const bool own_paragraph : {false, true}) {
    SCOPED_TRACE(own_paragraph ? "blank field with a paragraph of its own" : "blank field of one empty run");
    CdRecords r;
    if (own_paragraph) r.PabDefinition(1).PabReference(1);
    r.Text("");
    r.PabDefinition(2, 3).U16(10, 2).PabReference(2).Text("A").Paragraph().PabDefinition(3).PabReference(3).Text("B");
    const std::string body = Body(Render(r, "HTML", kNoFonts));
    EXPECT_EQ(body, "<div style=\"margin-top: 1em;\" align='center'>A</div><div align='left'>B</div>");
  }
}

TEST_F(PageTest, ParagraphClassRulesAndElements) {
  CdRecords r;
  // Spacing keeps the definitions apart when paragraph styles are consolidated.
  r.PabDefinition(1).U16(14, 2160).U16(18, 2160).PabDefinition(2, 3).U16(8, 2).PabDefinition(3, 0, true).U16(10, 1)
      .PabDefinition(4).U16(12, 1);
  r.PabReference(1).Text("one").Paragraph().PabReference(2).Text("two").Paragraph().PabReference(3).Text("three")
      .Paragraph().PabReference(4).Text("four");
  const std::string classes = std::string(kNoFonts) + " MoveStylesInline=No";
  const std::string page = Render(r, "XHTML 1.0", classes);
  // One rule per definition; the left margin counts from the page margin; after a right-to-left
  // definition the others say left to right (and so does every later run).
  EXPECT_NE(Head(page).find("<style type=\"text/css\">div.pabid1 {margin-left: 0.50in; }"
                            "div.pabid2 {line-height: 2em; }div.pabid3 {direction: rtl;margin-top: 0.5em; }"
                            "div.pabid4 {direction: ltr;margin-bottom: 0.5em; }</style></head>"),
            std::string::npos)
      << page;
  EXPECT_EQ(Body(page),
            "<div align='left' class=\"pabid1\"><span style=\"direction:ltr;\">one</span></div>"
            "<div align='center' class=\"pabid2\"><span style=\"direction:ltr;\">two</span></div>"
            "<div align='right' class=\"pabid3\"><span style=\"direction:ltr;\">three</span></div>"
            "<div align='left' class=\"pabid4\"><span style=\"direction:ltr;\">four</span></div>");
  // The default: styles inline, in p elements with "UsePTags=".
  const std::string p_page = Render("XHTML 1.0", std::string(kNoFonts) + " UsePTags=Yes");
  EXPECT_NE(Body(p_page).find("<p style=\"margin-left: 0.50in; margin-top: 0em; margin-bottom: 0em;\" align='left'>"),
            std::string::npos)
      << Body(p_page);
  EXPECT_EQ(Head(p_page).find("pabid"), std::string::npos);
}

TEST_F(PageTest, TinyFontLineHeight) {
  CdRecords r;
  r.PabDefinition(1).PabReference(1).Text("t").U8(7, 2).Paragraph().PabReference(1).Text("n");
  EXPECT_EQ(Body(Render(r, "XHTML 1.0", kNoFonts)),
            "<div style=\"line-height:4px;\"><span style=\"font-size:2pt; \">t</span></div>"
            "<div style=\"line-height:normal;\" align='left'>n</div>");
}

// A definition inside a layer is placed as one inside a table: its left offset counts from the layer's
// edge (the same offset at top level counts from the page margin and gives no margin).
TEST_F(PageTest, DefinitionsInALayerCountAsNested) {
  CdRecords r;
  r.PabDefinition(1).U16(68, 0x4).U16(70, 720).U16(12, 1).PabReference(1).Text("top").Paragraph();
  r.Record(221, 6);
  r.U16(4, 108);
  r.Record(108, 4);
  r.Record(107, 32);  // the layer's position: top 1 inch
  r.U16(2, 1);
  const double inch = 1440;
  std::uint8_t bytes[8];
  std::memcpy(bytes, &inch, 8);
  for (int i = 0; i < 8; ++i) r.U8(10 + static_cast<std::size_t>(i), bytes[i]);
  r.U16(18, 1).Paragraph();
  r.PabDefinition(2).U16(68, 0x4).U16(70, 720).U16(12, 2).PabReference(2).Text("in layer").Paragraph();
  r.Record(222, 6);
  r.U16(4, 108);
  r.PabDefinition(3).U16(68, 0x4).U16(70, 720).U16(10, 1).PabReference(3).Text("after");
  const std::string page = Render(r, "XHTML 1.0", std::string(kNoFonts) + " MoveStylesInline=No");
  EXPECT_NE(page.find("div.pabid2 {margin-left: 0.50in; "), std::string::npos) << page;
  EXPECT_EQ(page.find("div.pabid1 {margin-left"), std::string::npos) << page;
  EXPECT_EQ(page.find("div.pabid3 {margin-left"), std::string::npos) << page;
  EXPECT_NE(page.find("in layer"), std::string::npos) << page;
}

// The document's opening paragraph (its definition starts the body) takes the page's defaults when it is
// plainly left-aligned: no alignment attribute in CSS mode, no element at all with font tags. A centred
// or right-to-left opening paragraph keeps its alignment; a later paragraph always has its own.
TEST_F(PageTest, OpeningParagraphTakesThePageDefaults) {
  struct Case {
    const char* what;
    const char* options;
    std::uint16_t justification;
    bool rtl;
    const char* body;
  };
  const Case cases[] = {
      {"CSS, left", "", 0, false, "<div>first</div><div align='left'>second</div>"},
      {"CSS, centred", "", 3, false, "<div align='center'>first</div><div align='left'>second</div>"},
      {"CSS, right to left", " MoveStylesInline=No", 0, true,
       "<div align='right' class=\"pabid1\"><span style=\"direction:ltr;\">first</span></div><div align='left' "
       "class=\"pabid2\"><span style=\"direction:ltr;\">second</span></div>"},
      {"font tags, left", " StandardFontTags=Yes", 0, false, "first<div><br />second</div>"},
      {"font tags, centred", " StandardFontTags=Yes", 3, false, "<div align='center'>first</div><div><br />second</div>"},
  };
  for (const Case& c : cases) {
    CdRecords r;
    r.PabDefinition(1, c.justification, c.rtl).PabReference(1).Text("first").Paragraph();
    r.PabDefinition(2).PabReference(2).Text("second");
    const std::string page = Render(r, "XHTML 1.0", std::string(kNoFonts) + c.options);
    EXPECT_EQ(Body(page), c.body) << c.what;
  }
  // A body that does not start with the definition: the first paragraph has its attribute.
  CdRecords later;
  later.Paragraph().PabDefinition(1).PabReference(1).Text("first");
  EXPECT_EQ(Body(Render(later, "XHTML 1.0", kNoFonts)), "<div align='left'>first</div>");
}

// Named paragraph styles with "RestoreCSSRefs=": a paragraph whose definition a named style follows is
// written as the element and class the style's name spells, without a pabid class, in class and inline
// mode; its element is closed before the next paragraph's. A name that is no plain tag name keeps the
// default element, and its class stays one attribute value. Pages pass xmllint against the XHTML DTD.
TEST_F(PageTest, NamedParagraphStyles) {
  const auto style = [](CdRecords& r, std::uint16_t id, const std::string& name) {
    r.Record(166, 48);
    r.U16(6, id).Chars(8, name);
  };
  CdRecords r;
  // Spacing keeps the definitions apart when paragraph styles are consolidated.
  r.PabDefinition(1).U16(8, 1);
  style(r, 1, "p.note");
  r.PabDefinition(2).U16(8, 2);
  style(r, 2, ".quote");
  r.PabDefinition(3).U16(10, 1);
  style(r, 3, "h2");
  r.PabDefinition(4).U16(14, 2160).U16(18, 2160);
  r.PabDefinition(5).U16(10, 2);
  style(r, 5, "h2 onclick=x.y\"><i");
  r.PabDefinition(6).U16(12, 2);
  style(r, 6, "[hidden]");
  for (std::uint16_t id : {1, 2, 3, 4, 5, 6, 3}) r.PabReference(id).Text("t" + std::to_string(id)).Paragraph();
  ASSERT_TRUE(Load(r));
  const std::string options = std::string(kNoFonts) + " RestoreCSSRefs=Yes";
  const std::string classes = Render("XHTML 1.0", options + " MoveStylesInline=No");
  EXPECT_EQ(Body(classes),
            "<p class=\"note\" align='left'>t1</p>"
            "<div class=\"quote\" align='left'>t2</div>"
            "<h2 align='left'>t3</h2>"
            "<div align='left' class=\"pabid4\">t4</div>"
            "<div class=\"y&quot;&gt;&lt;i\" align='left'>t5</div>"
            "<div align='left' class=\"pabid6\">t6</div>"  // "[hidden]" makes no rule
            "<h2 align='left'>t3</h2>")
      << classes;
  // Named styles' definitions get no head rule; the others keep theirs.
  EXPECT_EQ(Head(classes).find("pabid1 "), std::string::npos);
  EXPECT_NE(Head(classes).find("div.pabid4 {margin-left: 0.50in; }"), std::string::npos) << Head(classes);
  const std::string inline_page = Render("XHTML 1.0", options);
  EXPECT_EQ(Body(inline_page).substr(0, 85),
            "<p class=\"note\" align='left'>t1</p><div class=\"quote\" align='left'>t2</div><h2 align=")
      << inline_page;
  // With the option off (it is on by default) the same note has no named elements.
  const std::string plain = Render("XHTML 1.0", std::string(kNoFonts) + " RestoreCSSRefs=No MoveStylesInline=No");
  EXPECT_EQ(plain.find("note"), std::string::npos) << plain;
  EXPECT_EQ(plain.find("<h2"), std::string::npos);
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  if (IsSkipped()) return;
  for (const std::string* page : {&classes, &inline_page}) {
    std::ofstream(ini_.File("named.xhtml"), std::ios::binary) << *page;
    EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" +
                           ini_.File("named.xhtml") + "' 2>'" + ini_.File("lint.txt") + "'")
                              .c_str()),
              0)
        << qvtest::Slurp(ini_.File("lint.txt")) << *page;
  }
}

// With "LogImprovements=" (read under the VarnLinks preset), a MIME rendering that used CSS3 text effects counts one improved rendering,
// and one more in the second counter when it made more than five improvements.
TEST_F(PageTest, ImprovedRenderingsAreCounted) {
  const auto counted = [this](int runs, const char* options) {
    CdRecords r;
    for (int i = 0; i < runs; ++i) r.Text("shadow").U8(5, 0x80).Paragraph();  // shadow effect
    EXPECT_TRUE(Load(r));
    std::vector<char> buffer(kRenderBufferSize);
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    char name[256] = "";
    std::uint32_t counters[4] = {};
    std::uint32_t fifth = 0;
    chunk_->GenerateHTMLToMime(0, 0, "HTML", options, 0, buffer.data(), &length, 1, name, nullptr, nullptr, nullptr,
                               nullptr, nullptr, counters, &fifth, nullptr, nullptr, 0);
    return std::vector<std::uint32_t>(counters, counters + 2);
  };
  EXPECT_EQ(counted(2, "VarnLinks=Yes LogImprovements=Yes CSS3=text"), (std::vector<std::uint32_t>{1, 0}));
  EXPECT_EQ(counted(7, "VarnLinks=Yes LogImprovements=Yes CSS3=text"), (std::vector<std::uint32_t>{1, 1}));
  EXPECT_EQ(counted(7, "VarnLinks=Yes CSS3=text"), (std::vector<std::uint32_t>{0, 0}));
  EXPECT_EQ(counted(7, "VarnLinks=Yes LogImprovements=Yes CSS3=No"), (std::vector<std::uint32_t>{0, 0}));
}

// Reads pages back: per page the body's text (html.parser with entities resolved, and html5lib), the
// number of p and div elements in the body, and every (element, attribute names) pair in the body.
constexpr char kReader[] = R"PY(
import html.parser, re, sys, json
import html5lib
def charset_of(data):
    head = data[:2048].decode('ascii', 'replace')
    m = re.search(r'encoding="([^"]+)"', head) or re.search(r'charset=([A-Za-z0-9_.:-]+)', head)
    return m.group(1) if m else 'utf-8'
class Reader(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside, self.parts, self.blocks, self.elements = False, [], 0, set()
    def handle_starttag(self, tag, attrs):
        if tag == 'body': self.inside = True; return
        if not self.inside: return
        if tag in ('p', 'div'): self.blocks += 1
        self.elements.add(tag + '(' + ','.join(sorted(a for a, _ in attrs)) + ')')
    handle_startendtag = handle_starttag
    def handle_endtag(self, tag):
        if tag == 'body': self.inside = False
    def handle_data(self, d):
        if self.inside: self.parts.append(d)
out = {}
for page in sys.argv[1:]:
    data = open(page, 'rb').read()
    text = data.decode(charset_of(data))
    r = Reader(); r.feed(text); r.close()
    doc = html5lib.parse(text, namespaceHTMLElements=False)
    body = doc.find('body')
    out[page] = {'text': ''.join(r.parts), 'html5lib': ''.join(body.itertext()) if body is not None else None,
                 'blocks': r.blocks, 'elements': sorted(r.elements)}
json.dump(out, sys.stdout, ensure_ascii=False)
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

class FormattedPageTest : public PageTest {
 protected:
  std::string RenderToFile(const std::string& type, const std::string& options, const std::string& name) {
    const std::string path = ini_.File(name);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return {};
    const std::string rest = Render(type, options, file);
    std::fclose(file);
    std::ofstream(path, std::ios::binary | std::ios::app) << rest;
    EXPECT_EQ(chunk_->last_notes_status, 0) << name;
    return path;
  }
  // Runs python over the pages; the JSON it prints.
  std::string Read(const std::vector<std::string>& pages) {
    std::ofstream(ini_.File("reader.py")) << kReader;
    std::string command = Python() + " '" + ini_.File("reader.py") + "'";
    for (const auto& p : pages) command += " '" + p + "'";
    command += " >'" + ini_.File("read.json") + "' 2>'" + ini_.File("py.txt") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << qvtest::Slurp(ini_.File("py.txt"));
    return qvtest::Slurp(ini_.File("read.json"));
  }
  void CheckWithTools(const std::string& xhtml, const std::string& html) {
    const std::string catalog = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc";
    EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + xhtml + "' 2>'" +
                           ini_.File("lint.txt") + "'")
                              .c_str()),
              0)
        << qvtest::Slurp(ini_.File("lint.txt"));
    EXPECT_EQ(std::system(("SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 SGML_CATALOG_FILES='" + catalog + "' onsgmls -s '" +
                           html + "' 2>'" + ini_.File("sgml.txt") + "'")
                              .c_str()),
              0)
        << qvtest::Slurp(ini_.File("sgml.txt"));
    for (const std::string& page : {xhtml, html}) {
      // tidy: 0 clean, 1 warnings only, 2 errors.
      const int rc = std::system(("tidy -errors -q '" + page + "' 2>'" + ini_.File("tidy.txt") + "'").c_str());
      EXPECT_TRUE(WIFEXITED(rc) && WEXITSTATUS(rc) < 2) << page << "\n" << qvtest::Slurp(ini_.File("tidy.txt"));
    }
  }
  // The python that has html5lib: the one on the path, else Debian's.
  static std::string Python() {
    if (std::system("python3 -c 'import html5lib' 2>/dev/null") == 0) return "python3";
    if (std::system("/usr/bin/python3 -c 'import html5lib' 2>/dev/null") == 0) return "/usr/bin/python3";
    return {};
  }
  static void RequireTools() {
    QV_REQUIRE_TOOL(!Python().empty(), "python3-html5lib");
    QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
    QV_REQUIRE_TOOL(qvtest::HaveTool("onsgmls"), "onsgmls (opensp)");
    QV_REQUIRE_TOOL(qvtest::HaveTool("tidy"), "tidy");
  }
};

// The JSON text of a UTF-8 string as python's json.dump writes it with ensure_ascii off.
std::string JsonText(const std::string& text) {
  std::string out = "\"";
  for (unsigned char ch : text) {
    if (ch == '"' || ch == '\\') {
      out += '\\';
      out += static_cast<char>(ch);
    } else if (ch < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", ch);
      out += esc;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "\"";
}

TEST_F(FormattedPageTest, EveryCharacterSurvivesFontsAndParagraphs) {
  RequireTools();
  if (IsSkipped()) return;
  std::u32string run;
  for (int i = 0; i < 30000; ++i) run += i % 2 ? U'&' : U'<';
  const std::vector<std::u32string> scripts = {
      U"CJK " + Range(0x4E00, 0x4E3F),
      U"Hangul " + Range(0xAC00, 0xAC3F),
      U"Cyrillic " + Range(0x400, 0x45F),
      U"groups holding zero bytes " + Range(0x100, 0x17F),
      run,
      U"ASCII \"quoted\" <tag a='1'>&amp;</tag> end",
  };
  CdRecords body;
  std::u32string all;
  for (std::size_t p = 0; p < scripts.size(); ++p) {
    const auto id = static_cast<std::uint16_t>(p + 1);
    body.PabDefinition(id, static_cast<std::uint16_t>(p % 4), p % 3 == 2).U16(14, static_cast<std::uint16_t>(1440 + 360 * p))
        .U16(16, 7200).U16(18, 1800);
  }
  for (std::size_t p = 0; p < scripts.size(); ++p) {
    body.PabReference(static_cast<std::uint16_t>(p + 1));
    const std::u32string& text = scripts[p];
    // Runs of at most 40 characters, each in another font (face, attributes, colour, size).
    for (std::size_t at = 0, k = 0; at < text.size(); at += 40, ++k) {
      const std::u32string piece = text.substr(at, 40);
      static constexpr std::uint8_t kAttributes[] = {0, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x03};
      body.Text(plat::charset::Utf8ToLmbcs(Utf8(piece)))
          .U8(4, static_cast<std::uint8_t>(k % 3))
          .U8(5, kAttributes[(k + p) % 8])
          .U8(6, static_cast<std::uint8_t>(k % 7))
          .U8(7, static_cast<std::uint8_t>(8 + (k % 17)));
    }
    body.Paragraph();
    all += text;
  }
  ASSERT_TRUE(Load(body));
  const std::vector<std::string> pages = {
      RenderToFile("HTML 4.01", "", "page.html"),
      RenderToFile("XHTML 1.0", "", "page.xhtml"),
      RenderToFile("XHTML 1.0", "Translation=Yes CharsetNum=171", "page171.xhtml"),
  };
  const std::string json = Read(pages);
  // The page's text is the stored text (a blank may come back as a non-breaking one).
  std::string want = Utf8(all);
  for (const std::string& page : pages) {
    std::string key = JsonText(page) + ": {\"text\": ";
    const std::size_t at = json.find(key);
    ASSERT_NE(at, std::string::npos) << json.substr(0, 500);
    std::string got = json.substr(at + key.size(), JsonText(want).size() + 64);
    // Non-breaking blanks count as blanks here.
    for (std::size_t n; (n = got.find("\xC2\xA0")) != std::string::npos;) got.replace(n, 2, " ");
    EXPECT_EQ(got.substr(0, JsonText(want).size()), JsonText(want)) << page;
    EXPECT_NE(json.find("\"blocks\": " + std::to_string(scripts.size()) + ",", at), std::string::npos) << page;
    EXPECT_EQ(json.find("\\ufffd"), std::string::npos);
    EXPECT_EQ(json.find("\xEF\xBF\xBD"), std::string::npos);
  }
  // html5lib reads the same text.
  const std::size_t h5 = json.find("\"html5lib\": ");
  ASSERT_NE(h5, std::string::npos);
  std::string got = json.substr(h5 + 12, JsonText(want).size() + 8);
  for (std::size_t n; (n = got.find("\xC2\xA0")) != std::string::npos;) got.replace(n, 2, " ");
  EXPECT_EQ(got.substr(0, JsonText(want).size()), JsonText(want));
  CheckWithTools(pages[1], pages[0]);
}

// `nsf render` of a note with sizes, colours, attributes, super- and subscript, a symbol font, aligned
// paragraphs with margins, right to left, line breaks and tabs: valid XHTML and HTML 4.01, read by
// html5lib, no error for tidy.
TEST_F(FormattedPageTest, NsfRenderOfAFormattedNoteValidates) {
  RequireTools();
  if (IsSkipped()) return;
  CdRecords body;
  body.PabDefinition(1, 0).U16(14, 2160).U16(18, 2880).PabDefinition(2, 3).U16(8, 2).PabDefinition(3, 1, true)
      .PabDefinition(4, 2).U16(16, 1440);
  body.PabReference(1).Text("Large red ").U8(6, 2).U8(7, 18).Text("bold").U8(5, 0x01).Text(" italic").U8(5, 0x02)
      .Text(" underlined").U8(5, 0x04).Text(" struck").U8(5, 0x08).Text("sup").U8(5, 0x10).Text("sub").U8(5, 0x20)
      .Paragraph();
  body.PabReference(2).Text(std::string("centred\0second line\tafter a tab\0", 32)).Paragraph();
  body.PabReference(3).Text(plat::charset::Utf8ToLmbcs("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D right to left")).Text("abg")
      .U8(4, 20).Paragraph();
  body.PabReference(4).Text("justified & <escaped> with a tiny font").U8(7, 2).Paragraph();
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("page.nsf", &db), plat::NOERROR);
  const std::string unid = qvtest::StoreRichTextNote(db, body, "Body");
  plat::UNIVERSALNOTEID id{};
  ASSERT_TRUE(ParseUnidText(&id, unid, 0, 0, 0));
  plat::nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(plat::nsf::NoteOpenByUnid(db, id, 0, &note), plat::NOERROR);
  FontTableFace symbol;
  symbol.id = 20;
  symbol.name = "Symbol";
  const std::vector<std::uint8_t> fonts = BuildFontTable({symbol});
  ASSERT_EQ(plat::nsf::ItemAppend(note, 0, "$Fonts", plat::nsf::TYPE_COMPOSITE, fonts), plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteUpdate(note, 0), plat::NOERROR);
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
  const std::string xhtml = ini_.File("note.xhtml"), html = ini_.File("note.html");
  const qvtest::ToolResult x = qvtest::RunNsf(ini_, "render page.nsf " + unid + " --type 'XHTML 1.0'");
  ASSERT_EQ(x.rc, 0) << x.err;
  std::ofstream(xhtml, std::ios::binary) << x.out;
  const qvtest::ToolResult h = qvtest::RunNsf(ini_, "render page.nsf " + unid + " --type 'HTML 4.01'");
  ASSERT_EQ(h.rc, 0) << h.err;
  std::ofstream(html, std::ios::binary) << h.out;
  // The symbol font's letters are its pictures, the tab an en space stop, the NULs line breaks.
  EXPECT_NE(x.out.find("&alpha;&beta;&gamma;"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("second line&#8194;"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("centred<br />second line"), std::string::npos) << x.out;
  EXPECT_NE(x.out.find("font-size:8pt; "), std::string::npos);  // 10-point superscript
  EXPECT_NE(x.out.find("direction: rtl;"), std::string::npos);
  const std::string json = Read({xhtml, html});
  EXPECT_NE(json.find("after a tab"), std::string::npos) << json;
  CheckWithTools(xhtml, html);
}

// `nsf render` of a note with margins, alignment and right to left, nested bulleted and numbered lists,
// a check list, a paragraph hidden on the web, one hidden by a formula that is true on the note, and a
// button: valid XHTML and HTML 4.01, html5lib reads both, every shown text comes back in order, and the
// hidden texts are shown only while "RespectHiddenFormulas=" is off.
TEST_F(FormattedPageTest, NsfRenderOfListsHiddenParagraphsAndAButton) {
  RequireTools();
  if (IsSkipped()) return;
  CdRecords body;
  body.PabDefinition(1, 0).U16(14, 2160).U16(18, 2160).PabDefinition(2, 3).U16(8, 2).PabDefinition(3, 1, true)
      .U16(10, 1).PabDefinition(4, 0).U16(10, 2);
  const auto list = [&](std::uint16_t id, std::uint16_t kind, std::uint16_t margin, std::uint16_t flags2) {
    body.PabDefinition(id).U16(14, margin).U16(18, margin).U16(62, kind).U16(68, flags2);
  };
  list(5, 0x0400, 1440, 0);
  list(6, 0x0400, 1800, 0);
  list(7, 0x1000, 1440, 0);
  list(8, 0x0400, 1440, 0x0002);
  body.PabDefinition(9).U16(10, 3).U16(68, 0x0001);  // hidden on the web
  body.PabDefinition(10).U16(10, 4).U16(62, 0x0800);  // hidden when its formula is true
  std::vector<std::uint8_t> compiled;
  ASSERT_EQ(plat::FormulaCompileBytes("Subject = \"hide\"", &compiled, nullptr), plat::NOERROR);
  CdRecords::Bytes formula(10 + compiled.size(), 0);
  formula[0] = 10;
  std::copy(compiled.begin(), compiled.end(), formula.begin() + 10);
  body.Raw(0xFFBB, formula);
  const std::string hebrew = "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D right to left";
  const std::vector<std::pair<std::uint16_t, std::string>> shown = {
      {1, "Indented half an inch"}, {2, "Centred"}, {3, hebrew}, {4, "Left to right again"}, {5, "Bullet one"},
      {6, "Nested bullet"}, {5, "Bullet two"}, {7, "Number one"}, {7, "Number two"}, {8, "Checked item"}};
  for (const auto& [id, text] : shown) body.PabReference(id).Text(plat::charset::Utf8ToLmbcs(text)).Paragraph();
  body.PabReference(9).Text("Hidden on the web").Paragraph();
  body.PabReference(10).Text("Hidden by the formula").Paragraph();
  body.PabReference(4).Text("Press ");
  std::vector<std::uint8_t> button(12 + 5, 0);
  plat::StoreU16(button.data(), 0x1000);
  button[8] = 1;
  button[11] = 10;
  std::copy_n("Go on", 5, button.begin() + 12);
  body.Raw(0xFFAB, button).Raw(114, {1, 0, 0xe4, 0xe4, 0xe4, 0}).Text(" then stop");
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("page.nsf", &db), plat::NOERROR);
  const std::string unid = qvtest::StoreRichTextNote(db, body, "Body", {{"Subject", "hide"}});
  plat::nsf::DbClose(db);
  const auto render = [&](const std::string& type, const std::string& options, const std::string& name) {
    const qvtest::ToolResult r =
        qvtest::RunNsf(ini_, "render page.nsf " + unid + " --type '" + type + "' --options '" + options + "'");
    EXPECT_EQ(r.rc, 0) << r.err;
    std::ofstream(ini_.File(name), std::ios::binary) << r.out;
    return r.out;
  };
  const std::string respect = "RespectHiddenFormulas=Yes WebMode=Yes";
  const std::string xhtml = render("XHTML 1.0", respect + " MoveStylesInline=No", "lists.xhtml");
  const std::string html = render("HTML", respect, "lists.html");
  const std::string shown_all = render("XHTML 1.0", "RespectHiddenFormulas=No WebMode=Yes", "shown.xhtml");
  // Golden fragments.
  EXPECT_NE(xhtml.find("margin-left: 0.50in; "), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("<ul type=\"disc\""), std::string::npos) << xhtml;
  const std::size_t rtl = xhtml.find("direction: rtl;");
  ASSERT_NE(rtl, std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("direction: ltr;", rtl), std::string::npos) << xhtml;
  EXPECT_NE(xhtml.find("<button disabled=\"disabled\" type=\"button\""), std::string::npos) << xhtml;
  for (const std::string& page : {xhtml, html}) {
    EXPECT_EQ(page.find("Hidden on the web"), std::string::npos);
    EXPECT_EQ(page.find("Hidden by the formula"), std::string::npos);
  }
  EXPECT_NE(shown_all.find("Hidden on the web"), std::string::npos) << shown_all;
  EXPECT_NE(shown_all.find("Hidden by the formula"), std::string::npos) << shown_all;
  // Every shown text in order, list items and the button's label included.
  const std::string json = Read({ini_.File("lists.xhtml"), ini_.File("lists.html")});
  for (const char* name : {"lists.xhtml", "lists.html"}) {
    const std::size_t at = json.find(JsonText(ini_.File(name)) + ": {\"text\": ");
    ASSERT_NE(at, std::string::npos) << json;
    const std::size_t end = json.find("\"html5lib\": ", at);
    const std::string text = json.substr(at, end - at);
    std::size_t from = 0;
    std::vector<std::string> texts;
    for (const auto& entry : shown) texts.push_back(entry.second);
    for (const char* more : {"Press", "Go on", "then stop"}) texts.push_back(more);
    for (const std::string& t : texts) {
      const std::size_t found = text.find(t, from);
      EXPECT_NE(found, std::string::npos) << name << ": " << t << "\n" << text;
      if (found != std::string::npos) from = found + t.size();
    }
    EXPECT_NE(json.find("\"html5lib\": \"", at), std::string::npos);
  }
  CheckWithTools(ini_.File("lists.xhtml"), ini_.File("lists.html"));
}

TEST_F(FormattedPageTest, HostileTextsNamesAndIdsStayText) {
  RequireTools();
  if (IsSkipped()) return;
  const std::string hostile[] = {"\"><script>x</script>", "' onmouseover='x", "&"};
  CdRecords body;
  body.PabDefinition(1).U16(14, 2160).PabDefinition(2, 1, true);
  int k = 0;
  for (const std::string& h : hostile) {
    body.PabReference(static_cast<std::uint16_t>(1 + k % 2));
    // A paragraph-id record whose class text is hostile.
    const std::string cls = h + " c";
    body.Record(0xFF7A, static_cast<std::uint32_t>(26 + cls.size()));
    body.U16(6, static_cast<std::uint16_t>(cls.size())).Chars(26, cls);
    body.Text(h).U8(4, static_cast<std::uint8_t>(10 + k)).U8(5, 0x01).Text(" " + h).U8(4, 4).Paragraph();
    ++k;
  }
  ASSERT_TRUE(Load(body));
  // Face names that look like markup.
  auto& faces = item_->state->faces;
  std::uint16_t& count = item_->state->face_count;
  for (int i = 0; i < 3; ++i) {
    faces[count] = rtitem_face_info{};  // slots past the count are not cleared
    faces[count].face_id = static_cast<std::uint8_t>(10 + i);
    std::snprintf(faces[count].name, sizeof faces[count].name, "%s", hostile[i].c_str());
    ++count;
  }
  const std::vector<std::string> pages = {
      RenderToFile("HTML 4.01", "CheckParaIDs=Yes MoveStylesInline=No", "hostile.html"),
      RenderToFile("XHTML 1.0", "", "hostile.xhtml"),
      RenderToFile("XHTML 1.0", "StandardFontTags=Yes", "tags.xhtml"),
  };
  const std::string json = Read(pages);
  // Only the renderer's own elements and attributes.
  const std::string expected[] = {
      "[\"div(align,class)\", \"span(style)\", \"strong()\"]",
      "[\"div(align,style)\", \"span(style)\", \"strong()\"]",
      // Font tags: a left-aligned paragraph's opening is followed by a line break.
      "[\"br()\", \"div()\", \"div(align,style)\", \"font(color,dir,face,size)\", \"strong()\"]",
  };
  for (std::size_t i = 0; i < pages.size(); ++i) {
    const std::size_t at = json.find(JsonText(pages[i]));
    ASSERT_NE(at, std::string::npos);
    const std::size_t elements = json.find("\"elements\": ", at);
    ASSERT_NE(elements, std::string::npos);
    EXPECT_EQ(json.substr(elements + 12, expected[i].size()), expected[i]) << pages[i] << "\n"
                                                                           << qvtest::Slurp(pages[i]);
  }
  EXPECT_EQ(json.find("script("), std::string::npos);
  EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + pages[1] + "' '" +
                         pages[2] + "' 2>'" + ini_.File("lint.txt") + "'")
                            .c_str()),
            0)
      << qvtest::Slurp(ini_.File("lint.txt"));
}

// List items whose first run has a markup-like face name, a button with a markup-like label, and
// caller values with quotes for "bgcolor=", the bullet image and the tab colours: nothing becomes an
// element or attribute of its own.
TEST_F(FormattedPageTest, HostileListItemsButtonsAndColoursStayText) {
  RequireTools();
  if (IsSkipped()) return;
  const std::string hostile[] = {"\"><script>x</script>", "' onmouseover='x", "a;b:url(x)\\\""};
  CdRecords body;
  body.PabDefinition(1).U16(14, 1440).U16(18, 1440).U16(62, 0x0400);
  body.PabDefinition(2).U16(14, 1800).U16(18, 1800).U16(62, 0x1000).U16(68, 0x0002);
  for (int k = 0; k < 3; ++k)
    body.PabReference(static_cast<std::uint16_t>(1 + k % 2)).Text(hostile[k]).U8(4, static_cast<std::uint8_t>(10 + k))
        .Paragraph();
  body.PabReference(1).Text("label: ");
  const std::string label = hostile[0] + hostile[1];
  std::vector<std::uint8_t> button(12 + label.size(), 0);
  plat::StoreU16(button.data(), 0x2000);
  button[8] = 1;
  button[11] = 10;
  std::copy(label.begin(), label.end(), button.begin() + 12);
  body.Raw(0xFFAB, button).Raw(114, {1, 0, 0xe4, 0xe4, 0xe4, 0});
  ASSERT_TRUE(Load(body));
  auto& faces = item_->state->faces;
  std::uint16_t& count = item_->state->face_count;
  for (int i = 0; i < 3; ++i) {
    faces[count] = rtitem_face_info{};  // slots past the count are not cleared
    faces[count].face_id = static_cast<std::uint8_t>(10 + i);
    std::snprintf(faces[count].name, sizeof faces[count].name, "%s", hostile[i].c_str());
    ++count;
  }
  const std::string colours =
      " bgcolor=red';x='1 CSSBulletGraphic=a.gif');x:url('b CSSTabSelTextColor=#fff';alert(1);' TextButtons=No";
  const std::vector<std::string> pages = {
      RenderToFile("XHTML 1.0", "ForceFontFace=Yes" + colours, "hostile.xhtml"),
      RenderToFile("HTML 4.01", "ForceFontFace=Yes MoveStylesInline=No" + colours, "hostile.html"),
  };
  const std::string json = Read(pages);
  for (const std::string& page : pages) {
    const std::string text = qvtest::Slurp(page);
    EXPECT_EQ(text.find("x='1"), std::string::npos) << text;
    EXPECT_EQ(text.find("x:url"), std::string::npos) << text;
    EXPECT_EQ(text.find("alert"), std::string::npos) << text;
    EXPECT_NE(text.find("<li"), std::string::npos) << text;
  }
  // Only the renderer's own elements and attributes; every hostile text comes back as text.
  EXPECT_EQ(json.find("script("), std::string::npos) << json;
  EXPECT_NE(json.find("\"elements\": [\"button(disabled,style,type)\", \"i()\", \"li(style,type)\", "
                      "\"ol(style,type)\", \"span(style)\", \"ul(style,type)\"]"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"elements\": [\"button(disabled,style,type)\", \"i()\", \"li(style,type)\", "
                      "\"ol(class,style,type)\", \"span(style)\", \"ul(class,type)\"]"),
            std::string::npos)
      << json;
  for (const std::string& h : hostile) EXPECT_NE(json.find(JsonText(h).substr(1, h.size())), std::string::npos) << h;
  EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + pages[0] + "' 2>'" +
                         ini_.File("lint.txt") + "'")
                            .c_str()),
            0)
      << qvtest::Slurp(ini_.File("lint.txt"));
}

}  // namespace
