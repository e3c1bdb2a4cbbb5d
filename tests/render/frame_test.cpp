// The document frame (head rules, body style, links, body opening, border classes, paper colour) and the
// plain-text walk.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/charset/utf8.h"
#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "render/frame.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "page_fixture.h"
#include "render_fixture.h"
#include "support/cdrecords.h"
#include "support/temp_env.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kPlain[] = " ForceFontSize=No ForceFontFace=No ForceFontColor=No";

bool Has(const std::string& page, const std::string& part) { return page.find(part) != std::string::npos; }

// Runs xmllint --valid over an XHTML page; "" when valid, else its complaint.
std::string Lint(qvtest::TempNotesIni& ini, const std::string& page) {
  const std::string path = ini.File("lint.html");
  std::ofstream(path, std::ios::binary) << page;
  const std::string err = ini.File("lint.txt");
  const int rc = std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path + "' 2>'" +
                              err + "'").c_str());
  return rc == 0 ? "" : qvtest::Slurp(err) + page;
}

TEST_F(PageTest, DefaultBodyFontFromTheRunCounts) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  // No runs: the default font wins and no body style is written; "OpeningGlobalStyle=" stands alone.
  ASSERT_TRUE(Load(CdRecords{}));
  std::string page = Render("XHTML 1.0", "");
  EXPECT_FALSE(Has(page, "body {")) << page;
  page = Render("XHTML 1.0", "OpeningGlobalStyle=<!--g-->");
  EXPECT_TRUE(Has(page, "<!--g--></head>")) << page;
  // More than 50 runs in 12-point type: the body style holds 12pt and those runs need no size of their own.
  CdRecords body;
  for (int i = 0; i < 55; ++i) body.Text("big").U8(7, 12);
  body.Text("small");
  ASSERT_TRUE(Load(body));
  page = Render("XHTML 1.0", kPlain);
  const std::size_t style = page.find("<style type=\"text/css\">body {");
  ASSERT_NE(style, std::string::npos) << page;
  EXPECT_LT(style, page.find("</head>"));
  EXPECT_TRUE(Has(page.substr(style, page.find("</style>", style) - style), "12pt")) << page;
  const std::string b = Body(page);
  EXPECT_FALSE(Has(b.substr(0, b.find("small")), "12pt")) << b;
  EXPECT_TRUE(Has(b, "10pt")) << b;
  EXPECT_EQ(Lint(ini_, page), "");
}

// The frame's style mappings of every font leave no direction behind: a run before a right-to-left run
// carries none.
TEST_F(PageTest, FontMappingsLeaveTheDirectionAlone) {
  ASSERT_TRUE(Load(CdRecords{}.Text("first").Text("second", 0xFFE4)));
  const std::string b = Body(Render("XHTML 1.0", kPlain));
  EXPECT_FALSE(Has(b.substr(0, b.find("first")), "direction")) << b;
  EXPECT_TRUE(Has(b, "direction:rtl;")) << b;
}

TEST_F(PageTest, StyleBlockAndHeadLinks) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords body;
  body.PabDefinition(1).U16(14, 2160).U16(18, 2160).PabReference(1).Text("x").Paragraph();
  ASSERT_TRUE(Load(body));
  // Styles inline (the default): no style block.
  std::string page = Render("XHTML 1.0", std::string("MoveStylesInline=Yes") + kPlain);
  EXPECT_FALSE(Has(page, "<style")) << page;
  page = Render("XHTML 1.0", std::string("MoveStylesInline=No") + kPlain);
  EXPECT_TRUE(Has(page, "<style type=\"text/css\">div.pabid1 {")) << page;
  EXPECT_EQ(Lint(ini_, page), "");
  // An "AddStyleSheetInfo=" value without definitions is still enclosed.
  ASSERT_TRUE(Load(CdRecords{}.Text("y")));
  page = Render("XHTML 1.0", std::string("MoveStylesInline=No AddStyleSheetInfo=p.x{color:red}") + kPlain);
  EXPECT_TRUE(Has(page, "<style type=\"text/css\">p.x{color:red}</style>")) << page;
  page = Render("XHTML 1.0", std::string("MoveStylesInline=No") + kPlain);
  EXPECT_FALSE(Has(page, "<style")) << page;
  // Links and scripts: values escaped in the attribute, empty elements in the page's form.
  const std::string links = std::string("ExportStylesheet='a\"b.css' IncludeCSSLink=c.css IncludeCSSLink2=d.css "
                                        "IncludeJavaScript=e.js?x=1&y=2 Onload=go()") + kPlain;
  page = Render("XHTML 1.0", links);
  EXPECT_TRUE(Has(page, "<link rel=\"stylesheet\" type=\"text/css\" href=\"a&quot;b.css\" />\n")) << page;
  EXPECT_TRUE(Has(page, "<link type=\"text/css\" href=\"c.css\" />\n<link type=\"text/css\" href=\"d.css\" />\n"));
  EXPECT_TRUE(Has(page, "<script type=\"text/javascript\" src=\"e.js?x=1&amp;y=2\"></script>\n")) << page;
  EXPECT_TRUE(Has(page, "<script type=\"text/javascript\">\n//<![CDATA[\nwindow.onload = function() {go()}\n//]]>\n"
                        "</script>\n</head>"))
      << page;
  EXPECT_EQ(Lint(ini_, page), "");
  page = Render("HTML", links);
  EXPECT_TRUE(Has(page, "href=\"c.css\">\n")) << page;
  EXPECT_TRUE(Has(page, "<script type=\"text/javascript\">\n<!--\nwindow.onload = function() {go()}\n//-->\n"
                        "</script>\n</head>"))
      << page;
  // A load text holding the end of character data stays inside the XHTML script.
  page = Render("XHTML 1.0", "Onload=|go(a[b[0]]>1)|" + std::string(kPlain));
  EXPECT_TRUE(Has(page, "go(a[b[0]]]]><![CDATA[>1)}\n//]]>")) << page;
  EXPECT_EQ(Lint(ini_, page), "");
  // Fragments get none of it.
  page = Render("XHTML 1.0", "Generation=Fragment " + links);
  EXPECT_FALSE(Has(page, "<link")) << page;
}

TEST_F(PageTest, BodyOpeningBackgroundAndClosers) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  ASSERT_TRUE(Load(CdRecords{}.Text("x")));
  struct Row {
    const char* options;
    const char* want;
  } rows[] = {
      {"", "<body style='background-color: #ffffff;'>"},
      {"bgcolor=#abcd", "<body style='background-color: #abcd;'>"},
      {"bgcolor=#a0b0c0", "<body style='background-color: #a0b0c0;'>"},
      {"bgcolor=navy", "<body style='background-color: navy;'>"},
      {"bgcolor='rgb(1, 2, 3)'", "<body style='background-color: rgb(1, 2, 3);'>"},
      // Not a colour: the paper colour, and nothing of the value.
      {"bgcolor=red';x='1", "<body style='background-color: #ffffff;'>"},
      {"bgcolor=#12345", "<body style='background-color: #ffffff;'>"},
      {"bgcolor='rgb(1,2,3);x:1'", "<body style='background-color: #ffffff;'>"},
      {"OpeningBody=<body>", "</head><body>"},
      {"Generation=Fragment AjaxID=box", "<div id='box'>"},
  };
  for (const Row& row : rows) {
    const std::string page = Render("XHTML 1.0", std::string(row.options) + kPlain);
    EXPECT_TRUE(Has(page, row.want)) << row.options << "\n" << page;
    EXPECT_FALSE(Has(page, "x='1")) << page;
    if (!Has(row.options, "Fragment")) {
      EXPECT_EQ(Lint(ini_, page), "") << row.options;
    }
  }
  // An id with a blank is refused; a page without "<body" gets no "</body>".
  EXPECT_FALSE(Has(Render("XHTML 1.0", std::string("Generation=Fragment AjaxID='a b'") + kPlain), "<div"));
  const std::string page = Render("XHTML 1.0", std::string("OpeningBody=<div>") + kPlain);
  EXPECT_FALSE(Has(page, "</body>")) << page;
  EXPECT_TRUE(Has(page, "</html>")) << page;
  // The paper colour of the note: palette index 2 is red.
  ASSERT_EQ(plat::nsf::ItemSetNumber(note_, "$PaperColor", 2), plat::NOERROR);
  EXPECT_TRUE(Has(Render("XHTML 1.0", kPlain), "<body style='background-color: #ff0000;'>"));
}

TEST(PaperColour, ExStructureThenPaletteThenWhite) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(plat::nsf::DbCreate("paper.nsf", "Paper"), plat::NOERROR);
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("paper.nsf", &db), plat::NOERROR);
  plat::nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db, &note), plat::NOERROR);
  char text[16];
  GetPaperColor(note, text, sizeof text);
  EXPECT_STREQ(text, "#ffffff");
  EXPECT_EQ(GetPaperColorValue(note), 0xFFFFFFu);
  ASSERT_EQ(plat::nsf::ItemSetNumber(note, "$PaperColor", 1), plat::NOERROR);  // 1 is the default
  EXPECT_EQ(GetPaperColorValue(note), 0xFFFFFFu);
  ASSERT_EQ(plat::nsf::ItemSetNumber(note, "$PaperColor", 2), plat::NOERROR);
  GetPaperColor(note, text, sizeof text);
  EXPECT_STREQ(text, "#ff0000");
  EXPECT_EQ(GetPaperColorValue(note), 0x0000FFu);
  const std::vector<std::uint8_t> ex = {0, 0, 1, 0, 0x12, 0x34, 0x56, 0};
  ASSERT_EQ(plat::nsf::ItemAppend(note, 0, "$PaperColorEx", 645, ex), plat::NOERROR);
  GetPaperColor(note, text, sizeof text);
  EXPECT_STREQ(text, "#123456");
  EXPECT_EQ(GetPaperColorValue(note), 0x563412u);
  GetPaperColor(note, nullptr, 0);
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
}

TEST(CssColourText, Table) {
  for (const char* ok : {"#abc", "#abcd", "#a0b0c0", "#a0b0c0ff", "red", "Navy", "rgb(1,2,3)", "rgba(1, 2, 3, .5)"})
    EXPECT_TRUE(IsCssColourText(ok)) << ok;
  for (const char* bad : {"", "#", "#ab", "#abcde", "#ggg", "red'", "re d", "rgb(1,2,3);x", "rgb(1)'", "url(x)",
                          "expression(alert(1))", "#fff' onload='x"})
    EXPECT_FALSE(IsCssColourText(bad)) << bad;
}

// Records held for the length of a test, linked in order (byte signatures).
class RecordList {
 public:
  cdrecord_info* Add(std::vector<std::uint8_t> bytes) {
    auto node = std::make_unique<cdrecord_info>();
    data_.push_back(std::move(bytes));
    node->signature = data_.back()[0];
    node->record_length = static_cast<std::uint32_t>(data_.back().size());
    node->data = data_.back().data();
    node->record_number = static_cast<std::uint32_t>(nodes_.size() + 1);
    if (!nodes_.empty()) {
      nodes_.back()->next = node.get();
      node->previous = nodes_.back().get();
    }
    nodes_.push_back(std::move(node));
    return nodes_.back().get();
  }
  cdrecord_info* first() { return nodes_.front().get(); }

 private:
  std::vector<std::unique_ptr<cdrecord_info>> nodes_;
  std::vector<std::vector<std::uint8_t>> data_;
};

class BorderClassTest : public rendertest::RenderTest {
 protected:
  // A table cell (164) with the border widths in the byte form (two bits a side) or, with `wide`, the
  // u16 form (four bits a side).
  static std::vector<std::uint8_t> Cell(unsigned top, unsigned right, unsigned bottom, unsigned left, bool wide) {
    std::vector<std::uint8_t> d(16, 0);
    d[0] = 164;
    d[1] = 16;
    if (wide) {
      d[11] = 0x02;
      plat::StoreU16(d.data() + 12, static_cast<std::uint16_t>(left | right << 4 | top << 8 | bottom << 12));
    } else {
      d[10] = static_cast<std::uint8_t>(left | right << 2 | top << 4 | bottom << 6);
    }
    return d;
  }
  void Frame(RecordList& records) {
    ctx_->record_ = records.first();
    ctx_->run_last = nullptr;
    ctx_->OptionFlags1 |= 0x4000;  // CSSBorders=
    ctx_->OptionFlags2 |= 0x1;     // styles inline
    WriteDocumentFrame(ctx_);
  }
  void TearDown() override {
    ClearCloseTags(ctx_);
    ReleaseFrameState(ctx_);
    RenderTest::TearDown();
  }
};

TEST_F(BorderClassTest, KeysRulesAndTheLimit) {
  RecordList r;
  r.Add(Cell(1, 1, 1, 1, false));
  r.Add(Cell(2, 0, 2, 0, false));
  r.Add(Cell(0, 0, 0, 0, false));
  r.Add(Cell(10, 1, 0, 0, true));  // would read "1010" in decimal
  r.Add(Cell(1, 0, 1, 0, false));
  r.Add(Cell(15, 15, 15, 15, true));
  Frame(r);
  EXPECT_STREQ(FindBorderClassRule(ctx_, "1111"), "td.brdr1111 {border:1px solid black");
  EXPECT_STREQ(FindBorderClassRule(ctx_, "2020"),
               "td.brdr2020 {border-top:2px solid black; border-left:none; border-right:none; "
               "border-bottom: 2px solid black");
  EXPECT_STREQ(FindBorderClassRule(ctx_, "0000"), "td.brdr0000 {border:none; ");
  EXPECT_STREQ(FindBorderClassRule(ctx_, "a100"),
               "td.brdra100 {border-top:10px solid black; border-left:none; border-right: 1px solid black; "
               "border-bottom:none");
  EXPECT_NE(FindBorderClassRule(ctx_, "1010"), nullptr);
  EXPECT_STREQ(FindBorderClassRule(ctx_, "ffff"), "td.brdrffff {border:15px solid black");
  EXPECT_EQ(BorderClassKey(10, 1, 0, 0), "a100");
  // At most twenty classes.
  ReleaseFrameState(ctx_);
  RecordList many;
  for (unsigned k = 0; k < 25; ++k) many.Add(Cell(k % 16, k / 16, 0, 1, true));
  Frame(many);
  EXPECT_NE(FindBorderClassRule(ctx_, BorderClassKey(3, 1, 0, 1)), nullptr);  // the 20th
  EXPECT_EQ(FindBorderClassRule(ctx_, BorderClassKey(4, 1, 0, 1)), nullptr);  // the 21st
}

// ---- plain text ----

TEST_F(PageTest, PlainTextExactBytes) {
  CdRecords body;
  body.Text(std::string("a\tb\0c\xFF" "d", 7)).Paragraph().Text(std::string("\x14\x4E\x00", 3));  // U+4E00
  body.Raw(153, std::vector<std::uint8_t>(10, 0));                                  // a graphic
  const std::string alt = "Hi, there! 2\xFF" "x.";
  std::vector<std::uint8_t> alt_body(8 + alt.size(), 0);
  plat::StoreU16(alt_body.data(), static_cast<std::uint16_t>(alt.size()));
  std::copy(alt.begin(), alt.end(), alt_body.begin() + 8);
  body.Raw(0xFFCA, alt_body).Text("end").Paragraph();
  ASSERT_TRUE(Load(body));
  struct Row {
    const char* options;
    std::string want;
  } rows[] = {
      {"", "a   b\r\nc d\r\n\xE4\xB8\x80[Hi there 2 x]end\r\n"},
      {"PreserveTabs=No", "a b\r\nc d\r\n\xE4\xB8\x80[Hi there 2 x]end\r\n"},
      {"PreserveTabs=5", "a     b\r\nc d\r\n\xE4\xB8\x80[Hi there 2 x]end\r\n"},
      {"SupportRoundtrip=Yes", "a<kbd class='NotesTab'>   </kbd>b\r\nc d\r\n\xE4\xB8\x80[Hi there 2 x]end\r\n"},
      {"Translation=Yes", "a   b\r\nc d\r\n\xE4\xB8\x80[Hi there 2 x]end\r\n"},
  };
  for (const Row& row : rows) EXPECT_EQ(Render("Plain Text", row.options), row.want) << row.options;
  // No frame in plain text, and the alternate text needs a length.
  CdRecords bare;
  bare.Raw(153, std::vector<std::uint8_t>(10, 0)).Raw(0xFFCA, std::vector<std::uint8_t>(12, 0)).Text("t");
  ASSERT_TRUE(Load(bare));
  EXPECT_EQ(Render("Plain Text", ""), "t");
  EXPECT_EQ(Render("Passthrough", ""), "t");
}

// Alternate text beyond ASCII: an accented letter and a CJK character reach the plain text in UTF-8, and the
// bytes inside a multi-byte group (0x4E is "N") are not taken as letters; ASCII punctuation is still dropped.
TEST_F(PageTest, PlainTextAltTextKeepsNonAsciiLetters) {
  const std::string alt = std::string("caf\x82, \x14\x4E\x00!", 10);  // "café, " U+4E00 "!"
  std::vector<std::uint8_t> alt_body(8 + alt.size(), 0);
  plat::StoreU16(alt_body.data(), static_cast<std::uint16_t>(alt.size()));
  std::copy(alt.begin(), alt.end(), alt_body.begin() + 8);
  CdRecords body;
  body.Raw(153, std::vector<std::uint8_t>(10, 0)).Raw(0xFFCA, alt_body).Text("end");
  ASSERT_TRUE(Load(body));
  for (const char* options : {"", "Translation=Yes"})
    EXPECT_EQ(Render("Plain Text", options), "[caf\xC3\xA9 \xE4\xB8\x80]end") << options;
}

// `nsf render --type "Plain Text"` of CJK, Hangul and Cyrillic with "Translation=Yes CharsetNum=171": the
// bytes are UTF-8 by iconv, hold every stored character in order, and the tool gives the exact bytes.
TEST_F(PageTest, NsfPlainTextInUtf8KeepsEveryCharacter) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("iconv"), "iconv");
  std::string utf8;
  const auto range = [&](char32_t first, char32_t last) {
    for (char32_t ch = first; ch <= last; ++ch) plat::charset::AppendUtf8(utf8, ch);
  };
  range(0x4E00, 0x4E3F);
  utf8 += " ";
  range(0xAC00, 0xAC3F);
  utf8 += " ";
  range(0x400, 0x45F);
  CdRecords body;
  body.PabDefinition(1).PabReference(1).Text(plat::charset::Utf8ToLmbcs(utf8)).Paragraph().PabReference(1).Text("end");
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("page.nsf", &db), plat::NOERROR);
  const std::string unid = qvtest::StoreRichTextNote(db, body, "Body");
  plat::nsf::DbClose(db);
  const qvtest::ToolResult r = qvtest::RunNsf(
      ini_, "render page.nsf " + unid + " --type 'Plain Text' --options 'Translation=Yes CharsetNum=171'");
  ASSERT_EQ(r.rc, 0) << r.err;
  // The tool writes through a file, where a paragraph end is a line feed.
  EXPECT_EQ(r.out, utf8 + "\nend");
  const std::string path = ini_.File("plain.txt");
  std::ofstream(path, std::ios::binary) << r.out;
  EXPECT_EQ(std::system(("iconv -f UTF-8 -t UTF-8 '" + path + "' >/dev/null 2>&1").c_str()), 0);
}

}  // namespace

// ---- buttons ----

namespace {

// A button record: flags, the label's font (face 1, 10 point) and the label.
void Button(CdRecords& r, std::uint16_t flags, std::string_view label) {
  std::vector<std::uint8_t> body(12 + label.size(), 0);
  plat::StoreU16(body.data(), flags);
  body[8] = 1;
  body[11] = 10;
  std::copy(label.begin(), label.end(), body.begin() + 12);
  r.Raw(0xFFAB, body);
}
void Background(CdRecords& r, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  r.Raw(114, {1, 0, red, green, blue, 0});
}

TEST_F(PageTest, ButtonsAreDisabledButtonsWithTheirLabel) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  struct Row {
    const char* what;
    std::uint16_t flags;
    std::string label;
    bool background;
    const char* options;
    std::vector<std::string> want;
    std::vector<std::string> absent;
  } rows[] = {
      {"rounded", 0x1000, "Go <now> & \"then\"", true, "",
       {"<button disabled=\"disabled\" type=\"button\" style=\"background-color:#e4e4e4;border-radius: 6px;",
        "background-color: rgb(1,2,3);", "\">Go &lt;now&gt; &amp; &quot;then&quot;<i> (disabled)</i></button>"},
       {}},
      {"square", 0x2000, "x", true, "", {"border-radius: 0px;", ">x<i> (disabled)</i></button>"}, {"6px"}},
      {"no radius", 0, "x", true, "", {"<button", ">x<i> (disabled)</i></button>"}, {"border-radius"}},
      {"no label", 0x1000, "", true, "", {"<i>(disabled button)</i></button>"}, {}},
      {"no background", 0, "lbl", false, "", {"lbl<i> (disabled)</i>"}, {"<button"}},
      {"text buttons", 0, "lbl", true, "TextButtons=Yes",
       {"<div class='buttonbg' bgcolor='#e4e4e4'><span style=\"background-color:#e4e4e4;",
        "\">[lbl<i> (disabled)</i>]</span></div>"},
       {"<button"}},
      {"tab as blank", 0, "a\tb", true, "PreserveTabs=No", {">a b<i> (disabled)</i></button>"}, {}},
      {"tab stop", 0, "a\tb", true, "", {">a&#8194;&#8194;b<i>"}, {"<kbd"}},
      {"tab stop marked", 0, "a\tb", true, "SupportRoundtrip=Yes",
       {">a<kbd class='NotesTab'>&#8194;&#8194;</kbd>b<i>"}, {}},
  };
  for (const Row& row : rows) {
    CdRecords body;
    body.Text("before");
    Button(body, row.flags, row.label);
    body.Colour(1, 9, 9, 9);
    if (row.background) Background(body, 1, 2, 3);
    body.Text("after");
    ASSERT_TRUE(Load(body)) << row.what;
    const std::string page = Render("XHTML 1.0", std::string(row.options) + kPlain);
    const std::string b = Body(page);
    for (const std::string& part : row.want) EXPECT_TRUE(Has(b, part)) << row.what << ": " << part << "\n" << b;
    for (const std::string& part : row.absent) EXPECT_FALSE(Has(b, part)) << row.what << ": " << part << "\n" << b;
    EXPECT_LT(b.find("before"), b.find("after")) << row.what;
    if (std::string(row.options).empty()) {
      EXPECT_EQ(Lint(ini_, page), "") << row.what;
    }
  }
}

}  // namespace
