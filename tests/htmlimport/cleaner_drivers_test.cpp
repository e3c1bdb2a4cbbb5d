// The parse drivers over the cleaned tree: a table of (input, options, driver) and the tree it gives,
// over the reference rules, the clean-up passes, the nesting checks and the driver statuses; keywords
// and settings; the doclink text and the remote-image marking on a real note; the tree probes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cleaner_fixture.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_nesting.h"
#include "htmlimport/cleaner_passes.h"
#include "htmlimport/cleaner_print.h"
#include "mime/mimeimage.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "support/temp_env.h"

using namespace cleanertest;

namespace {

enum class Drv { kString, kFile, kRichText, kXml };

// A rich-text body whose records are text runs; "\n" in the text starts a new paragraph record.
struct RecordBody {
  std::vector<std::unique_ptr<std::vector<std::uint8_t>>> data;
  std::vector<std::unique_ptr<cdrecord_info>> nodes;
  rtbody_info body;

  void Add(std::uint16_t signature, const std::vector<std::uint8_t>& bytes) {
    data.push_back(std::make_unique<std::vector<std::uint8_t>>(bytes));
    auto node = std::make_unique<cdrecord_info>();
    node->signature = signature;
    node->record_length = static_cast<std::uint32_t>(bytes.size());
    node->data = data.back()->data();
    if (!nodes.empty()) nodes.back()->InsertAfter(node.get());
    else body.first_record = node.get();
    nodes.push_back(std::move(node));
  }
  void Paragraph() { Add(129, {0x81, 2}); }
  void Text(const std::string& text) {
    std::vector<std::uint8_t> r = {0x85, 0xFF, 0, 0, 1, 0, 0, 10};
    const std::size_t length = 8 + text.size();
    r[2] = static_cast<std::uint8_t>(length & 0xFF);
    r[3] = static_cast<std::uint8_t>(length >> 8);
    r.insert(r.end(), text.begin(), text.end());
    Add(0xFF85, r);
  }
  explicit RecordBody(const std::string& text) {
    std::size_t at = 0;
    for (;;) {
      const std::size_t nl = text.find('\n', at);
      const std::string piece = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      if (!piece.empty()) Text(piece);
      if (nl == std::string::npos) break;
      Paragraph();
      at = nl + 1;
    }
  }
};

std::uint16_t RunDriver(Drv driver, const std::string& input, const char* options, htmlimport_info* import) {
  switch (driver) {
    case Drv::kString:
      return ParseHtmlString(input.c_str(), static_cast<std::uint32_t>(input.size()), options, 1, import, nullptr);
    case Drv::kXml:
      return ParseXmlString(input.c_str(), static_cast<std::uint32_t>(input.size()), options, import);
    case Drv::kFile: {
      qvtest::TempDir dir;
      const std::string path = dir.File("in.html");
      std::ofstream(path, std::ios::binary) << input;
      return ParseHtmlFile(path.c_str(), options, import);
    }
    case Drv::kRichText: {
      RecordBody records(input);
      return ParseHtmlRichTextItem(&records.body, 0, options, import);
    }
  }
  return 0;
}

struct DriverCase {
  const char* name;
  Drv driver;
  const char* options;
  std::string input;
  std::uint16_t status;
  std::string body;  // dump of the body's children
};

std::string Nested(const std::string& open, const std::string& middle, const std::string& close, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += open;
  s += middle;
  for (int i = 0; i < n; ++i) s += close;
  return s;
}

const std::vector<DriverCase>& Cases() {
  static const std::vector<DriverCase> cases = {
      // Character references: nbsp is a kept space; U+00A0 by encoding; unknown ones stay.
      {"refs utf8", Drv::kString, "", "<p>a &nbsp;b &amp; &foo; &eacute; a&#160;b &#32;c</p>", 0,
       "p(\"a  b & &foo; \\xC3\\xA9 a\\xC2\\xA0b  c\")"},
      {"refs latin1", Drv::kString, "CharEncoding=latin1", "<p>a &#160;b</p><p>a&#160;b</p>", 0,
       "p(\"a b\") p(\"a b\")"},
      {"nbsp in pre, latin1", Drv::kString, "CharEncoding=latin1", "<pre>a &#160;b</pre>", 0, "pre(\"a  b\")"},
      {"refs raw", Drv::kString, "CharEncoding=raw", "<p>&eacute; \xE9 &#8364;</p>", 0,
       "p(\"\\xC3\\xA9 \\xE9 \\xE2\\x82\\xAC\")"},
      {"lone ampersand", Drv::kString, "", "<p>a &; b &#; c</p>", 0, "p(\"a & b &#; c\")"},
      {"reference in attribute", Drv::kString, "", "<a href=\"x?a=1&amp;b=2\" title='&lt;&nbsp;'>t</a>", 0,
       "a[href=\"x?a=1&b=2\" title=\"< \"](\"t\")"},
      {"script text stays", Drv::kString, "", "<p>t<script>if (a < b && c) x=\"&amp;\";</script></p>", 0,
       "p(\"t\" script(\"if (a < b && c) x=\\\"&amp;\\\";\"))"},
      // Decoding as the input encoding says.
      {"latin1 bytes", Drv::kString, "CharEncoding=latin1", "<p>A\x93" "B\x81" "C\xFF" "D</p>", 0,
       "p(\"A\\xE2\\x80\\x9CBC D\")"},
      {"0xFF from a file is a character", Drv::kFile, "CharEncoding=latin1", "<p>C\xFF" "D</p>", 0,
       "p(\"C\\xC3\\xBFD\")"},
      {"utf8 mend", Drv::kString, "", "<p>\xC3\xA9 \xC2\x93 \xC3 \xE0\x80\x80 \xED\xA0\x80 \xF4\x90\x80\x80 \xF8\x88</p>", 0,
       "p(\"\\xC3\\xA9 \\xE2\\x80\\x9C \\xC3\\x83 \\xC3\\xA0\\xE2\\x82\\xAC\\xE2\\x82\\xAC \\xC3\\xAD\\xC2\\xA0\\xE2\\x82\\xAC "
       "\\xC3\\xB4\\xE2\\x82\\xAC\\xE2\\x82\\xAC \\xC3\\xB8\\xCB\\x86\")"},
      {"truncated utf8 ends the input", Drv::kString, "", "<p>ab</p>\xE2\x82", 0, "p(\"ab\")"},
      {"NUL bytes are skipped", Drv::kString, "", std::string("<p>a\0b</p>", 10), 0, "p(\"ab\")"},
      {"mac roman", Drv::kString, "CharEncoding=mac", "<p>\x8E</p>", 0, "p(\"\\xC3\\xA9\")"},
      {"charset fallback", Drv::kString, "Charset=shift_jis", "<p>\xC3\xA9</p>", 0, "p(\"\\xC3\\xA9\")"},
      {"charset latin1", Drv::kString, "Charset=iso-8859-1", "<p>\xE9</p>", 0, "p(\"\\xC3\\xA9\")"},
      // This system's passes.
      {"plain div around p", Drv::kString, "", "<div><p>x</p></div><div class=x><p>y</p></div>", 0,
       "p(\"x\") div[class=\"x\"](p(\"y\"))"},
      {"plain div kept by the file driver", Drv::kFile, "", "<div><p>x</p></div>", 0, "div(p(\"x\"))"},
      {"row groups", Drv::kString, "",
       "<table><thead><tr><td>h</td></tr></thead><tbody><tr><td>b</td></tr></tbody><tfoot><tr><td>f</td></tr></tfoot></table>",
       0, "table(tr(td(\"h\")) tr(td(\"b\")) tr(td(\"f\")))"},
      {"cell breaks", Drv::kString, "",
       "<table><tr><td>a<br></td><td>b<p><br></p></td><td>c<div><span><br></span></div></td><td><br>d</td></tr></table>", 0,
       "table(tr(td(\"a\") td(\"b\") td(\"c\") td(br \"d\")))"},
      {"break, blank, heading", Drv::kString, "", "x<br> <h2>y</h2>", 0, "\"x\" br h2(\"y\")"},
      // (libtidy drops a blank after a break itself; the pass's own rule is tested on a built tree below.)
      {"break, blank, span", Drv::kString, "", "<p>x<br> <span>y</span></p>", 0, "p(\"x\" br span(\"y\"))"},
      {"li break", Drv::kString, "", "<ul><li>a<br></li></ul>", 0, "ul(li(\"a\"))"},
      {"body ends in p(br)", Drv::kString, "", "<p>x</p><p><br></p>", 0, "p(\"x\")"},
      {"two p(br): only the last goes", Drv::kString, "", "<p><br></p><p><br></p>", 0, "p(br)"},
      {"body ends in a break", Drv::kString, "", "x<br>", 0, "\"x\""},
      // The break the renderer writes before a table goes; one after text, or before other content, stays.
      {"div opens with a break before a table", Drv::kString, "",
       "<div align=left><br><table><tr><td><div><br><table><tr><td>n</td></tr></table></div></td></tr></table></div>"
       "<div>x<br><table><tr><td>t</td></tr></table></div><div><br>y</div>",
       0,
       "div[align=\"left\"](table(tr(td(div(table(tr(td(\"n\")))))))) div(\"x\" br table(tr(td(\"t\")))) "
       "div(br \"y\")"},
      {"rowspan clamp", Drv::kFile, "",
       "<table><tr><td rowspan=5>a</td><td rowspan=0>b</td><td rowspan=x>c</td></tr><tr><td>d</td></tr>"
       "<tr><td rowspan=2>e</td></tr></table>",
       0, "table(tr(td[rowspan=\"3\"](\"a\") td(\"b\") td(\"c\")) tr(td(\"d\")) tr(td(\"e\")))"},
      {"rowspan left alone by the string driver", Drv::kString, "",
       "<table><tr><td rowspan=5>a</td></tr></table>", 0, "table(tr(td[rowspan=\"5\"](\"a\")))"},
      {"moz declarations", Drv::kString, "clean",
       "<p style=\"color: red; -moz-opacity: 0.5; margin: 0\">a</p><p style=\"-moz-border-radius: 3px\">b</p>"
       "<p style=\"x-moz-a: 1; margin: 0; -moz-box-sizing: border-box\">c</p>",
       0, "p[class=\"c1\"](\"a\") p[class=\"c2\"](\"b\") p[class=\"c3\"](\"c\")"},
      // The cleaner's own work is kept: nested emphasis, the two added empty elements.
      {"nested emphasis and added tags", Drv::kString, "", "<b><b>x</b></b><v:imagedata src=x><w:wrap>", 0,
       "b(\"x\") v:imagedata[src=\"x\"] w:wrap"},
      // Tables nested ten deep.
      {"ten nested tables", Drv::kString, "", Nested("<table><tr><td>", "x", "</td></tr></table>", 10), 14409, ""},
      {"ten nested tables, file", Drv::kFile, "", Nested("<table><tr><td>", "x", "</td></tr></table>", 10), 14409, ""},
      {"nine nested tables", Drv::kRichText, "", Nested("<table><tr><td>", "x", "</td></tr></table>", 9), 0, ""},
      {"ten with an empty innermost", Drv::kString, "",
       Nested("<table><tr><td>", "<table></table>", "</td></tr></table>", 9), 0, ""},
      // Rich-text source: paragraph records read as blanks.
      {"rich text paragraphs", Drv::kRichText, "", "<p>ab\ncd</p>", 0, "p(\"ab cd\")"},
      {"rich text leading paragraph", Drv::kRichText, "", "\n<p>ab</p>", 0, "p(\"ab\")"},
      // XML.
      {"xml driver", Drv::kXml, "", "<a x='1'><b>t &amp; u</b><c/></a>", 0, ""},
      // Unreadable input.
      {"missing file", Drv::kFile, "", "", 0, ""},
  };
  return cases;
}

class CleanerDriverTable : public ::testing::TestWithParam<std::size_t> {};

TEST_P(CleanerDriverTable, GivesTheTree) {
  const DriverCase& c = Cases()[GetParam()];
  SCOPED_TRACE(c.name);
  if (std::string(c.name) == "missing file") {
    htmlimport_info import;
    EXPECT_EQ(ParseHtmlFile("/nonexistent/in.html", "", &import), 259);
    EXPECT_EQ(import.parser, nullptr);
    EXPECT_EQ(ParseHtmlString(nullptr, 0, "", 0, &import, nullptr), 259);
    EXPECT_EQ(ParseHtmlRichTextItem(nullptr, 0, "", &import), 259);
    EXPECT_EQ(ParseXmlString(nullptr, 0, "", &import), 259);
    DeInitCleaner();
    return;
  }
  ScopedImport s;
  EXPECT_EQ(RunDriver(c.driver, c.input, c.options, &s.import), c.status);
  if (c.driver == Drv::kXml) {
    EXPECT_EQ(s.TreeDump(), "a[x=\"1\"](b(\"t & u\") #7c)");
    return;
  }
  if (!c.body.empty()) {
    EXPECT_EQ(s.BodyDump(), c.body);
  }
  ASSERT_NE(s.import.root, nullptr);
  EXPECT_TRUE(CheckNodeIntegrity(s.import.root));
}

INSTANTIATE_TEST_SUITE_P(Cases, CleanerDriverTable, ::testing::Range<std::size_t>(0, Cases().size()));

// The clean step turns the styles into class rules; their "-moz" declarations are gone as the
// attribute edit says.
TEST(CleanerDrivers, MozDeclarationsLeaveTheCleanStepRules) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<p style=\"color: red; -moz-opacity: 0.5; margin: 0\">a</p>"
                            "<p style=\"-moz-border-radius: 3px\">b</p>"
                            "<p style=\"background: -moz-linear-gradient(top, red); color: blue\">c</p>"
                            "<p style=\"margin: 0; -moz-box-sizing: border-box\">d</p>",
                            0, "clean", 1, &s.import, nullptr),
            0);
  const std::string tree = s.TreeDump();
  EXPECT_NE(tree.find("p.c1 {color: red;  margin: 0}"), std::string::npos) << tree;
  EXPECT_NE(tree.find("p.c2 {}"), std::string::npos) << tree;
  EXPECT_NE(tree.find("p.c3 {background:  color: blue}"), std::string::npos) << tree;
  EXPECT_NE(tree.find("p.c4 {margin: 0; }"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("-moz"), std::string::npos);
}

TEST(CleanerDrivers, MozCutOfOneValue) {
  const std::pair<std::string, std::string> rows[] = {
      {"color: red; -moz-opacity: 0.5; margin: 0", "color: red;  margin: 0"},
      {"margin: 0; -moz-box-sizing: border-box", "margin: 0; "},
      {"background: -moz-linear-gradient(top, red); color: blue", "background:  color: blue"},
      {"-moz-border-radius: 3px", ""},
      {"x-moz-a: 1; -moz-b: 2;-moz-c: 3", "x-moz-a: 1; "},
  };
  for (const auto& [in, out] : rows) {
    std::string value = in;
    CutMozDeclarations(value);
    EXPECT_EQ(value, out) << in;
  }
}

TEST(CleanerSettings, KeywordsAndValues) {
  ScopedImport s;
  cleaner_settings_info& settings = g_CleanerSettings;
  ASSERT_EQ(ParseHtmlFile("/nonexistent", "Wrap=80 CharEncoding=latin1", &s.import), 259);
  EXPECT_EQ(settings.wrap, 80u);
  EXPECT_EQ(settings.char_encoding, kCleanerLatin1);
  ParseHtmlFile("/nonexistent", "CharEncoding=utf-16", &s.import);
  EXPECT_EQ(settings.char_encoding, kCleanerUtf8);    // an unknown value leaves the start value
  EXPECT_EQ(settings.wrap, 68u);
  ParseHtmlString("x", 0, "CharEncoding=utf-16", 0, &s.import, nullptr);
  EXPECT_EQ(settings.char_encoding, kCleanerUtf8);
  ParseHtmlFile("/nonexistent", "CharEncoding=raw", &s.import);
  EXPECT_EQ(settings.char_encoding, kCleanerRaw);
  EXPECT_TRUE(settings.raw);
  ParseHtmlFile("/nonexistent", "Exchange", &s.import);
  EXPECT_FALSE(settings.raw);
  EXPECT_TRUE(settings.write_back);                   // every driver turns it on
  ParseHtmlFile("/nonexistent", "Exchange", &s.import);
  EXPECT_FALSE(settings.clean);
  ParseHtmlFile("/nonexistent", "clean-up Clean=Yes", &s.import);
  EXPECT_TRUE(settings.clean);
  ParseHtmlFile("/nonexistent", "uncleaned", &s.import);
  EXPECT_FALSE(settings.clean);                       // the reset turns it off; "uncleaned" is no keyword
  ParseHtmlFile("/nonexistent", "errors omit", &s.import);
  EXPECT_FALSE(settings.markup);
  EXPECT_TRUE(settings.hide_endtags);
  ParseHtmlFile("/nonexistent", "asxml omit", &s.import);
  EXPECT_TRUE(settings.output_xml);
  EXPECT_FALSE(settings.hide_endtags);                // XML output turns it off
  settings = cleaner_settings_info{};
}

// An XML parse turns XHTML output on for itself only: the HTML parse after it fixes the doctype for HTML.
TEST(CleanerSettings, XmlParseLeavesTheNextHtmlParseAlone) {
  std::string before;
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString("<p>x</p>", 0, "", 0, &s.import, nullptr), 0);
    EXPECT_EQ(s.import.root->content->kind, kNodeDocType);
    EXPECT_EQ(NodeText(s.import.parser, s.import.root->content), "html");
    before = s.TreeDump();
  }
  {
    ScopedImport s;
    ASSERT_EQ(ParseXmlString("<a/>", 0, "", &s.import), 0);
    EXPECT_TRUE(g_CleanerSettings.output_xhtml);
  }
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<p>x</p>", 0, "", 0, &s.import, nullptr), 0);
  EXPECT_FALSE(g_CleanerSettings.output_xhtml);
  EXPECT_EQ(NodeText(s.import.parser, s.import.root->content), "html");
  const std::string tree = s.TreeDump();
  EXPECT_EQ(tree.find("xmlns"), std::string::npos) << tree;
  EXPECT_EQ(tree, before);
}

TEST(CleanerDrivers, DoclinkText) {
  qvtest::TempNotesIni ini;
  LSXLsiSession session;
  const std::pair<std::optional<std::string>, const char*> rows[] = {
      {"\"See\"", "See"},
      {std::string(70, 'x'), "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"},
      {"Link", nullptr},
      {"\"", "\""},
  };
  for (const auto& [value, expected] : rows) {
    plat::IniOverride("VarnLinksDocLinkText", value);
    ScopedImport s;
    s.import.session = &session;
    ASSERT_EQ(ParseHtmlString("<p>x</p>", 0, "", 0, &s.import, nullptr), 0);
    if (expected) {
      ASSERT_NE(s.import.doclink_text, nullptr);
      EXPECT_STREQ(s.import.doclink_text, expected);
    } else {
      EXPECT_EQ(s.import.doclink_text, nullptr);
    }
    if (s.import.doclink_text) PoolFree(&session, __LINE__, "test", s.import.doclink_text);
  }
  plat::IniOverride("VarnLinksDocLinkText", std::nullopt);
  ScopedImport s;
  s.import.session = &session;
  ASSERT_EQ(ParseHtmlString("<p>x</p>", 0, "DoclinkText='Go there'", 0, &s.import, nullptr), 0);
  ASSERT_NE(s.import.doclink_text, nullptr);
  EXPECT_STREQ(s.import.doclink_text, "Go there");
  PoolFree(&session, __LINE__, "test", s.import.doclink_text);
}

// "$DelayedImages" on a real note: 17 for a remote image, deleted when "$DelayedImagesOK" is set,
// untouched with the check flag 0.
TEST(CleanerDrivers, DelayedImagesOnANote) {
  qvtest::TempNotesIni ini;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(plat::nsf::DbCreate("html.nsf", "Html"), plat::NOERROR);
  ASSERT_EQ(plat::nsf::DbOpen("html.nsf", &db), plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteCreate(db, &note), plat::NOERROR);
  LSXLsiSession session;
  NuvexRTItem item(&session);
  item.note_handle = note;
  AlterContext context{};
  context.item = &item;
  const char* remote = "<p>x<span><img src=\"HTTPS://example.com/a.png\"></span></p>";
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString(remote, 0, "", 0, &s.import, &context), 0);
    EXPECT_FALSE(plat::nsf::ItemIsPresent(note, "$DelayedImages"));
  }
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString("<img src=\"/local.png\">", 0, "", 1, &s.import, &context), 0);
    EXPECT_FALSE(plat::nsf::ItemIsPresent(note, "$DelayedImages"));
  }
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString(remote, 0, "", 1, &s.import, &context), 0);
    EXPECT_EQ(plat::nsf::ItemGetNumber(note, "$DelayedImages"), 17.0);
  }
  ASSERT_EQ(plat::nsf::ItemSetText(note, "$DelayedImagesOK", "1"), plat::NOERROR);
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString(remote, 0, "", 1, &s.import, &context), 0);
    EXPECT_FALSE(plat::nsf::ItemIsPresent(note, "$DelayedImages"));
  }
  item.note_handle = 0;
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
}

TEST(CleanerProbes, MetaCharsetReadsTheNameAttribute) {
  char buffer[32];
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString("<html><head><meta name=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                              "</head><body>x</body></html>", 0, "", 0, &s.import, nullptr), 0);
    EXPECT_EQ(FindMetaCharset(s.import.root, buffer), 1);
    EXPECT_STREQ(buffer, "utf-8");
  }
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">"
                              "</head><body>x</body></html>", 0, "", 0, &s.import, nullptr), 0);
    EXPECT_EQ(FindMetaCharset(s.import.root, buffer), 0);
    EXPECT_STREQ(buffer, "");
  }
  {
    // A charset longer than the buffer is cut, never written past it.
    ScopedImport s;
    const std::string html = "<html><head><meta name=content-type content=\"charset=" + std::string(60, 'c') +
                             "\"></head><body>x</body></html>";
    ASSERT_EQ(ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr), 0);
    EXPECT_EQ(FindMetaCharset(s.import.root, buffer), 1);
    EXPECT_EQ(std::string(buffer), std::string(31, 'c'));
  }
}

TEST(CleanerProbes, RelatedMimePart) {
  MimeImagePart second;
  second.stored_as_file = 1;
  second.file_name = const_cast<char*>("b.png");
  second.stored_file_name = const_cast<char*>("orig b.png");
  MimeImagePart first;
  first.stored_as_file = 0;
  first.file_name = const_cast<char*>("b.png");
  first.next = &second;
  EXPECT_EQ(FindRelatedMimePart(&first, "b.png"), &second);  // the first is not held in a file
  EXPECT_EQ(FindRelatedMimePart(&first, "orig b.png"), &second);
  EXPECT_EQ(FindRelatedMimePart(&first, "B.png"), nullptr);
  EXPECT_EQ(FindRelatedMimePart(&first, ""), nullptr);
  EXPECT_EQ(FindRelatedMimePart(&first, nullptr), nullptr);
}

TEST(CleanerProbes, TableNestingCountsTablesWithChildren) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString(Nested("<table><tr><td>", "x", "</td></tr></table>", 3).c_str(), 0, "", 0, &s.import,
                            nullptr), 0);
  EXPECT_EQ(TableNestingExceeds(s.import.root, 2, 0), 1);
  EXPECT_EQ(TableNestingExceeds(s.import.root, 3, 0), 0);
  EXPECT_EQ(TableNestingExceeds(nullptr, 3, 4), 1);
}

// The drivers' one-walk probe of a parsed tree answers what the probe functions answer for the probe
// root: on trees built by hand where the body has siblings after it (the probes search the whole chain),
// where there is no body or no html (the root is the probe root), with two html elements (the first
// counts) and with remote images outside the chain; and on parsed pages.
TEST(CleanerProbes, OneWalkProbeAgreesWithTheProbes) {
  auto add = [](cleaner_node_info* parent, const char* name, const char* src = nullptr) {
    cleaner_node_info* node = NewCleanerNode(kNodeStartTag, name, true);
    InsertNodeAtEnd(parent, node);
    if (src) AddNodeAttribute(node, "src", src, std::strlen(src));
    return node;
  };
  auto tables = [&](cleaner_node_info* at, int depth) {
    for (int i = 0; i < depth; ++i) at = add(add(add(at, "table"), "tr"), "td");
    add(at, "b");
  };
  auto expect_same = [](const cleaner_node_info* root, const std::string& what) {
    const cleaner_node_info* html = root->content;
    while (html && !IsElement(html, "html")) html = html->next;
    const cleaner_node_info* body = html ? html->content : nullptr;
    while (body && !IsElement(body, "body")) body = body->next;
    const cleaner_node_info* probe = body ? body : root;
    for (std::uint16_t limit : {0, 1, 2, 3, 4, 9}) {
      const cleaner_tree_probe found = ProbeParsedTree(root, limit);
      ASSERT_TRUE(found.sound) << what;
      EXPECT_EQ(found.remote_images, HasRemoteImages(probe) == 1) << what;
      EXPECT_EQ(found.tables_too_deep, TableNestingExceeds(probe, limit, 0) == 1) << what << " limit " << limit;
    }
  };
  struct Shape {
    const char* what;
    void (*build)(cleaner_node_info* root, decltype(add)& add, decltype(tables)& tables);
  };
  const Shape shapes[] = {
      {"body with siblings after it",
       [](cleaner_node_info* root, decltype(add)& add, decltype(tables)& tables) {
         cleaner_node_info* html = add(root, "html");
         add(add(html, "head"), "img", "http://head/");
         tables(add(html, "body"), 2);
         cleaner_node_info* after = add(html, "div");
         tables(after, 4);
         add(after, "IMG", "HTTPS://x/");
       }},
      {"remote image only before the body",
       [](cleaner_node_info* root, decltype(add)& add, decltype(tables)& tables) {
         cleaner_node_info* html = add(root, "html");
         tables(add(html, "head"), 5);
         add(html, "img", "http://x/");
         add(add(html, "body"), "img", "ftp://x/");
       }},
      {"no body",
       [](cleaner_node_info* root, decltype(add)& add, decltype(tables)& tables) {
         cleaner_node_info* html = add(root, "html");
         add(html, "frameset");
         tables(html, 3);
         add(root, "img", "https://x/");
       }},
      {"no html",
       [](cleaner_node_info* root, decltype(add)& add, decltype(tables)& tables) {
         tables(add(root, "body"), 3);
         add(root, "Img", "http:");
       }},
      {"two html elements",
       [](cleaner_node_info* root, decltype(add)& add, decltype(tables)& tables) {
         add(add(root, "html"), "head");
         tables(add(add(root, "html"), "body"), 6);
       }},
      {"a second body after the first",
       [](cleaner_node_info* root, decltype(add)& add, decltype(tables)& tables) {
         cleaner_node_info* html = add(root, "html");
         add(add(html, "body"), "img", "http://x/");
         tables(add(html, "body"), 3);
       }},
  };
  for (const Shape& shape : shapes) {
    cleaner_parser_info* parser = NewCleanerParser();
    ASSERT_NE(parser, nullptr);
    shape.build(parser->root, add, tables);
    expect_same(parser->root, shape.what);
    FreeCleanerParser(parser);
  }
  std::vector<std::string> pages = {
      Nested("<table><tr><td>", "<img src='http://a/'>", "</td></tr></table>", 4),
      "<frameset><frame src='a.htm'></frameset>",
      "<p>x<img src='data:a'><table><tr><td><table><tr><td>y</td></tr></table></td></tr></table>",
  };
  for (const char* name : {"images.html", "tables.html", "tables-special.html", "layers.html", "sections.html"}) {
    std::ifstream in(std::string(QUORVEL_SOURCE_DIR) + "/tests/htmlimport/pages/" + name, std::ios::binary);
    pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    ASSERT_FALSE(pages.back().empty()) << name;
  }
  for (const std::string& page : pages) {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString(page.c_str(), 0, "", 0, &s.import, nullptr), 0);
    expect_same(s.import.root, page.substr(0, 60));
  }
}

// An allocation that fails anywhere in the parse gives 263 and no tree; no leak, no crash.
TEST(CleanerDrivers, AllocationFailureStopsTheParse) {
  const std::string html = "<html><head><title>t</title></head><body><table><tr><td>a &amp; b</td></tr></table>"
                           "<p style='x'>text <b>bold</b></p><!-- c --></body></html>";
  bool saw_failure = false;
  for (long after = 0; after < 4000; after += 7) {
    ScopedImport s;
    CleanerFailAllocationsAfter(after);
    const std::uint16_t status = ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr);
    CleanerFailAllocationsAfter(-1);
    if (status == 263) {
      saw_failure = true;
      EXPECT_EQ(s.import.parser, nullptr);
      EXPECT_EQ(s.import.root, nullptr);
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_TRUE(CheckNodeIntegrity(s.import.root));
    }
  }
  EXPECT_TRUE(saw_failure);
  // The next parse works again (the tables are rebuilt).
  ScopedImport s;
  EXPECT_EQ(ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr), 0);
  EXPECT_EQ(s.BodyDump().substr(0, 5), "table");
}

// A large page abandoned late in its parse (many chunks of pieces, freed pieces reused, blocks too large
// for a piece, pieces grown across classes) gives back every block: the sanitizer build's leak check at
// exit sees none left, and the parse after it gives the same tree as the one before.
TEST(CleanerDrivers, LateAllocationFailureGivesBackTheWholeParse) {
  std::string html = "<html><head><style>p { color: red }</style></head><body>";
  for (int i = 0; i < 1500; ++i) {
    html += "<p class='c" + std::to_string(i % 7) + "' title='t" + std::to_string(i) + "'>run " + std::to_string(i) +
            " <b>bold</b> &amp; <a href='x" + std::to_string(i) + ".htm'>link</a></p>";
    if (i % 100 == 0) html += "<pre>" + std::string(3000, 'w') + "</pre><table><tr><td>cell</td></tr></table>";
  }
  html += "</body></html>";
  std::string before;
  {
    ScopedImport s;
    ASSERT_EQ(ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr), 0);
    before = s.BodyDump();
  }
  int failures = 0;
  for (long after = 1000;; after *= 3) {
    ScopedImport s;
    CleanerFailAllocationsAfter(after);
    const std::uint16_t status = ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr);
    CleanerFailAllocationsAfter(-1);
    if (status == 0) break;
    ASSERT_EQ(status, 263) << after;
    EXPECT_EQ(s.import.root, nullptr);
    ++failures;
  }
  EXPECT_GE(failures, 3);
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr), 0);
  EXPECT_EQ(s.BodyDump(), before);
}

// The region's blocks of every size keep their bytes through growth and through other blocks being given
// back and taken again; freeing the region gives back what is left (the leak check at exit), and leaves
// blocks taken outside it alone.
TEST(CleanerMemory, RegionBlocksKeepTheirBytes) {
  auto* outside = static_cast<unsigned char*>(CleanerAlloc(40));
  ASSERT_NE(outside, nullptr);
  std::memset(outside, 0x5A, 40);
  cleaner_region region;
  for (int round = 0; round < 2; ++round) {  // the freed region is used again
    CleanerOpenRegion(&region);
    std::vector<std::pair<unsigned char*, std::size_t>> blocks;
    for (std::size_t size = 1; size <= 5000; size += 7) {
      auto* block = static_cast<unsigned char*>(CleanerAlloc(size));
      ASSERT_NE(block, nullptr);
      std::memset(block, static_cast<int>(size & 0xFF), size);
      blocks.emplace_back(block, size);
    }
    for (std::size_t i = 0; i < blocks.size(); i += 2) CleanerFree(blocks[i].first);
    for (std::size_t i = 1; i < blocks.size(); i += 2) {
      auto& [block, size] = blocks[i];
      const std::size_t grown = size * 3 + 5;  // a larger class, or a large block
      block = static_cast<unsigned char*>(CleanerRealloc(block, grown));
      ASSERT_NE(block, nullptr);
      for (std::size_t j = 0; j < size; ++j) ASSERT_EQ(std::size_t{block[j]}, size & 0xFF) << size;
      std::memset(block + size, 0xEE, grown - size);
      size = grown;
    }
    std::vector<unsigned char*> again;  // taken from the given-back pieces
    for (std::size_t size = 1; size <= 600; size += 7) {
      auto* block = static_cast<unsigned char*>(CleanerAlloc(size));
      ASSERT_NE(block, nullptr);
      std::memset(block, 0x11, size);
      again.push_back(block);
    }
    cleaner_region inner;  // a nested region takes the blocks while open, then the outer one again
    CleanerOpenRegion(&inner);
    void* nested = CleanerAlloc(100);
    CleanerCloseRegion(&inner);
    void* after_inner = CleanerAlloc(100);
    CleanerFreeRegion(&inner);
    ASSERT_NE(nested, nullptr);
    ASSERT_NE(after_inner, nullptr);
    for (std::size_t i = 1; i < blocks.size(); i += 2) {
      const auto& [block, size] = blocks[i];
      const std::size_t original = (size - 5) / 3;
      for (std::size_t j = 0; j < size; ++j) {
        ASSERT_EQ(std::size_t{block[j]}, j < original ? (original & 0xFF) : 0xEE) << size;
      }
    }
    CleanerFree(again.front());
    CleanerCloseRegion(&region);
    CleanerFreeRegion(&region);
  }
  for (int j = 0; j < 40; ++j) EXPECT_EQ(outside[j], 0x5A);
  outside = static_cast<unsigned char*>(CleanerRealloc(outside, 4000));
  ASSERT_NE(outside, nullptr);
  EXPECT_EQ(outside[39], 0x5A);
  CleanerFree(outside);
}

// The nesting bound tracks each element name: end tags in any case close the nearest open element of
// that name, for names of up to 8 bytes, longer ones, and beyond the first hundred distinct names of a
// page; empty and optional-end elements do not count, a block inside inline elements counts once more
// for each.
TEST(CleanerDrivers, NestingBoundFollowsNames) {
  std::string many;  // 200 distinct names nested, closed in upper case, then nested again
  for (int round = 0; round < 2; ++round) {
    for (int k = 0; k < 200; ++k) many += "<n" + std::to_string(k) + ">";
    for (int k = 199; k >= 0; --k) many += "</N" + std::to_string(k) + ">";
  }
  std::string long_names;  // 9 to 40 bytes, each closed before the next opens
  for (int k = 9; k <= 40; ++k) {
    const std::string name = "x" + std::string(static_cast<std::size_t>(k - 1), static_cast<char>('a' + k % 26));
    const std::string upper_first = "X" + name.substr(1);
    long_names += "<div><" + name + "></" + upper_first + "></div>";
  }
  const struct {
    std::string markup;
    std::uint32_t depth;
  } cases[] = {
      {"<div><section><div>x", 3},
      {"<b><div>x</div></b>", 3},
      {"<p><li><br><img><tr><td>x", 0},
      {"<ABCDEFGH><abcdefghi></AbcdefghI><abcdefghi>", 2},
      {"<abcdefgh></abcdefghi><abcdefgh>", 2},
      {"<div></span><div>", 2},
      {"<div><!-- <div><div> --><div/><script><div></div></SCRIPT><div>", 2},
      {many, 200},
      {long_names, 2},
  };
  for (const auto& c : cases) EXPECT_EQ(EstimateNesting(c.markup), c.depth) << c.markup.substr(0, 60);
  EXPECT_EQ(EstimateNesting(many, 150), 151u);  // the count stops once it passes the limit
}

// Inputs that once crashed or hung the cleaner: deep nesting, a 10 MB text, offsets past 64 KB.
TEST(CleanerDrivers, DeepNestingIsRefusedWithoutACrash) {
  for (const auto& [open, close] : {std::pair<std::string, std::string>{"<b>", "</b>"}, {"<div>", "</div>"},
                                    {"<dl><dd>", "</dd></dl>"}, {"<b>", ""}, {"<div><x>", "</y>"}}) {
    ScopedImport s;
    EXPECT_EQ(ParseHtmlString(Nested(open, "x", close, 100000).c_str(), 0, "", 0, &s.import, nullptr), 257) << open;
  }
  // Below the bound the parse goes through.
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString(Nested("<div>", "x", "</div>", 2000).c_str(), 0, "", 0, &s.import, nullptr), 0);
  int depth = 0;
  for (const cleaner_node_info* n = BodyOf(s.import); n && n->content; n = n->content) ++depth;
  EXPECT_EQ(depth, 2001);
}

TEST(CleanerDrivers, LongTextsKeep32BitOffsets) {
  ScopedImport s;
  std::string big(10u << 20, 'a');
  const std::string html = "<p>" + big + "</p><p>tail</p>";
  ASSERT_EQ(ParseHtmlString(html.c_str(), 0, "", 0, &s.import, nullptr), 0);
  const cleaner_node_info* first = BodyOf(s.import)->content;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(NodeText(s.import.parser, first->content).size(), big.size());
  const cleaner_node_info* second = first->next;
  ASSERT_NE(second, nullptr);
  EXPECT_GT(second->content->start, 0xFFFFu);
  EXPECT_EQ(NodeText(s.import.parser, second->content), "tail");
}

TEST(CleanerTree, IntegrityCheckFindsBrokenLinks) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<p>a<b>b</b>c</p>", 0, "", 0, &s.import, nullptr), 0);
  ASSERT_TRUE(CheckNodeIntegrity(s.import.root));
  cleaner_node_info* p = const_cast<cleaner_node_info*>(BodyOf(s.import)->content);
  cleaner_node_info* b = p->content->next;
  cleaner_node_info* saved = b->parent;
  b->parent = p->parent;
  EXPECT_FALSE(CheckNodeIntegrity(s.import.root));
  b->parent = saved;
  cleaner_node_info* last = p->last;
  p->last = b;
  EXPECT_FALSE(CheckNodeIntegrity(s.import.root));
  p->last = last;
  EXPECT_TRUE(CheckNodeIntegrity(s.import.root));
}

// Every single wrong link anywhere in a parsed tree is found, whatever it points to (none, the root, the
// node itself, a neighbour, a node far away), and the tree passes again once the link is put back.
TEST(CleanerTree, IntegrityCheckFindsEveryWrongLink) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<div><p>a<b>b<i>c</i></b>d</p><ul><li>x<li>y</ul><br></div><p>e</p>", 0, "", 0,
                            &s.import, nullptr),
            0);
  ASSERT_TRUE(CheckNodeIntegrity(s.import.root));
  std::vector<cleaner_node_info*> nodes;
  for (cleaner_node_info* n = s.import.root; n; n = NextNodeInTree(n, s.import.root)) nodes.push_back(n);
  ASSERT_GT(nodes.size(), 15u);
  using Link = cleaner_node_info* cleaner_node_info::*;
  const Link links[] = {&cleaner_node_info::parent, &cleaner_node_info::prev, &cleaner_node_info::next,
                        &cleaner_node_info::content, &cleaner_node_info::last};
  int broken = 0;
  for (cleaner_node_info* node : nodes) {
    for (const Link link : links) {
      if (node == s.import.root && link == &cleaner_node_info::parent) continue;  // the root's parent is no link
      cleaner_node_info* const saved = node->*link;
      for (cleaner_node_info* wrong : {static_cast<cleaner_node_info*>(nullptr), s.import.root, node, nodes[1],
                                       nodes[nodes.size() / 2], nodes.back()}) {
        if (wrong == saved) continue;
        node->*link = wrong;
        EXPECT_FALSE(CheckNodeIntegrity(s.import.root))
            << "node " << (std::find(nodes.begin(), nodes.end(), node) - nodes.begin());
        node->*link = saved;
        ++broken;
      }
    }
  }
  EXPECT_GT(broken, 300);
  EXPECT_TRUE(CheckNodeIntegrity(s.import.root));
}

// The plain-div and row-group passes in one walk give the tree that the two passes one after the other
// give, on trees built by hand where one pass's unwrap changes what the other sees (a row group first in a
// div, a plain div in a row group, nested divs and row groups, divs with attributes, empty ones).
TEST(CleanerTree, OneWalkDivAndRowGroupPassesMatchTwoWalks) {
  // "name[a](children) sibling": an element (with one attribute for "[a]") and its children.
  auto build = [](cleaner_parser_info* parser, std::string_view shape) {
    cleaner_node_info* parent = parser->root;
    cleaner_node_info* last = nullptr;
    std::string name;
    auto flush = [&] {
      if (name.empty()) return;
      const bool attributed = name.size() > 3 && name.compare(name.size() - 3, 3, "[a]") == 0;
      if (attributed) name.resize(name.size() - 3);
      last = NewCleanerNode(kNodeStartTag, name, true);
      InsertNodeAtEnd(parent, last);
      if (attributed) AddNodeAttribute(last, "class", "c", 1);
      name.clear();
    };
    for (const char c : shape) {
      if (c == '(') {
        flush();
        parent = last;
      } else if (c == ')') {
        flush();
        last = parent;
        parent = parent->parent;
      } else if (c == ' ') {
        flush();
      } else {
        name += c;
      }
    }
    flush();
  };
  const char* const shapes[] = {
      "div(p(b))",
      "div[a](p)",
      "div(tbody(p))",
      "div(div(p) b)",
      "div(div(div(p(i)) p) thead(div(p)))",
      "table(thead(tr(td)) tbody(tr(td(div(p(b))))) tfoot)",
      "tbody(tbody(div(p)))",
      "div(p) div(p) div b div(thead) div(tbody(div(p)))",
      "html(body(div(tfoot(tr(td(div(p)))) p) div))",
  };
  for (const char* shape : shapes) {
    cleaner_parser_info* two = NewCleanerParser();
    cleaner_parser_info* one = NewCleanerParser();
    ASSERT_TRUE(two && one);
    build(two, shape);
    build(one, shape);
    UnwrapPlainDivParagraphs(two->root);
    UnwrapRowGroups(two->root);
    UnwrapPlainDivsAndRowGroups(one->root);
    EXPECT_EQ(Dump(one, one->root->content), Dump(two, two->root->content)) << shape;
    EXPECT_TRUE(CheckNodeIntegrity(one->root));
    FreeCleanerParser(two);
    FreeCleanerParser(one);
  }
}

// The break-and-blank rule on a tree built by hand (the cleaner never leaves such a blank itself).
TEST(CleanerTree, BreakBlankBeforeAParagraphBlock) {
  for (const char* follower : {"h2", "span"}) {
    cleaner_parser_info* parser = NewCleanerParser();
    ASSERT_NE(parser, nullptr);
    cleaner_node_info* body = NewCleanerNode(kNodeStartTag, "body", true);
    InsertNodeAtEnd(parser->root, body);
    InsertNodeAtEnd(body, NewCleanerNode(kNodeStartTag, "br", true));
    cleaner_node_info* blank = NewCleanerNode(kNodeText, "", false);
    blank->start = parser->text_length;
    ASSERT_TRUE(AppendCleanerText(parser, " "));
    blank->end = parser->text_length;
    InsertNodeAtEnd(body, blank);
    cleaner_node_info* after = NewCleanerNode(kNodeStartTag, follower, true);
    InsertNodeAtEnd(body, after);
    cleaner_node_info* text = NewCleanerNode(kNodeText, "", false);
    text->start = parser->text_length;
    ASSERT_TRUE(AppendCleanerText(parser, "y"));
    text->end = parser->text_length;
    InsertNodeAtEnd(after, text);
    TrimTrailingBreaks(parser, parser->root);
    EXPECT_EQ(Dump(parser, body->content),
              std::string(follower) == "h2" ? "br h2(\"y\")" : "br \" \" span(\"y\")");
    EXPECT_TRUE(CheckNodeIntegrity(parser->root));
    FreeCleanerParser(parser);
  }
}

// The closed and implicit marks come from the cleaner's own record of each element.
TEST(CleanerTree, ClosedAndImplicitMarks) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<p>a</p><p>b", 0, "", 0, &s.import, nullptr), 0);
  const cleaner_node_info* body = BodyOf(s.import);
  ASSERT_TRUE(IsElement(body, "body"));
  EXPECT_EQ(body->implicit, 1);
  EXPECT_EQ(body->parent->implicit, 1);  // html
  const cleaner_node_info* first = body->content;
  ASSERT_TRUE(IsElement(first, "p"));
  EXPECT_EQ(first->implicit, 0);
  EXPECT_EQ(first->closed, 1);
  EXPECT_EQ(first->next->closed, 0);
}

// A processing instruction that the cleaner leaves with its end before its start is copied empty
// (libtidy's own value call would read past its buffer).
TEST(CleanerTree, InvertedTextSpanIsCopiedEmpty) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<?xmver\xF3\x9C.\xAD\xBEsion=\"1.0\"?>\n<p>x</p>", 0, "", 0, &s.import, nullptr), 0);
  EXPECT_TRUE(CheckNodeIntegrity(s.import.root));
  EXPECT_EQ(s.BodyDump(), "p(\"x\")");
}

TEST(CleanerTree, EditOperations) {
  ScopedImport s;
  ASSERT_EQ(ParseHtmlString("<div id=d><p>a</p><p>b</p></div><p>c</p>", 0, "", 0, &s.import, nullptr), 0);
  cleaner_node_info* div = const_cast<cleaner_node_info*>(BodyOf(s.import)->content);
  cleaner_node_info* made = NewCleanerNode(kNodeStartTag, "hr", true);
  ASSERT_NE(made, nullptr);
  InsertNodeAfter(div->content, made);
  ASSERT_TRUE(ReplaceAttributeValue(div->attributes, "e", 1));
  EXPECT_EQ(s.BodyDump(), "div[id=\"e\"](p(\"a\") hr p(\"b\")) p(\"c\")");
  UnwrapNode(div);
  EXPECT_EQ(s.BodyDump(), "p(\"a\") hr p(\"b\") p(\"c\")");
  RemoveNode(const_cast<cleaner_node_info*>(BodyOf(s.import)->content->next));
  DiscardChildren(const_cast<cleaner_node_info*>(BodyOf(s.import)->last));
  EXPECT_EQ(s.BodyDump(), "p(\"a\") p(\"b\") p");
  EXPECT_EQ(DiscardChildren(nullptr), nullptr);
  EXPECT_TRUE(CheckNodeIntegrity(s.import.root));
}

}  // namespace
