// Link hotspots on real pages: URL links with their address forms, targets and attribute records,
// resource links, wiki links in their address and script forms, and hostile addresses, targets and
// titles, read back by python's html.parser and checked by xmllint and tidy.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "construct_records.h"
#include "page_fixture.h"
#include "render/hotspots.h"
#include "render/linkhotspots.h"
#include "render_fixture.h"
#include "support/record_list.h"

namespace {

using constructtest::EndRecord;
using constructtest::V4;
using qvtest::CdRecords;

constexpr char kPlain[] = "LocalDominoSymbols=No ";

void Target(CdRecords& r, const std::string& name) {
  r.Record(0xFFF2, static_cast<std::uint32_t>(12 + name.size()));
  r.U16(4, static_cast<std::uint16_t>(name.size())).Chars(12, name);
}
// HTML attribute record: id, class, style, title and other text.
void Attributes(CdRecords& r, const std::string& id, const std::string& klass, const std::string& title,
                const std::string& other = "") {
  r.Record(0xFF7A, static_cast<std::uint32_t>(26 + id.size() + klass.size() + title.size() + other.size()));
  r.U16(4, static_cast<std::uint16_t>(id.size())).U16(6, static_cast<std::uint16_t>(klass.size()));
  r.U16(10, static_cast<std::uint16_t>(title.size())).U16(12, static_cast<std::uint16_t>(other.size()));
  r.Chars(26, id + klass + title + other);
}
// Resource link record of type 1 (URL) or 2 (note link) with its data.
void ResourceLink(CdRecords& r, std::uint16_t type, const std::string& data) {
  r.Record(0xFFF6, static_cast<std::uint32_t>(26 + data.size()));
  r.U16(8, type).U16(12, static_cast<std::uint16_t>(data.size())).Chars(26, data);
}

class LinkHotspotTest : public rendertest::PageTest {
 protected:
  // No-break spaces read back as blanks.
  static std::string Blanks(std::string text) {
    for (std::size_t at = text.find("\xC2\xA0"); at != std::string::npos; at = text.find("\xC2\xA0", at))
      text.replace(at, 2, " ");
    return text;
  }
  // A paragraph holding "before ", a URL hotspot with the extra records and "link text", " after".
  std::string UrlPage(const std::string& url, const std::string& type, const std::string& options,
                      void (*extra)(CdRecords&) = nullptr) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("before ");
    V4(r, 11, 0x1000, url);
    if (extra) extra(r);
    r.Text("link text");
    EndRecord(r, 174);
    r.Text(" after");
    return Render(r, type, std::string(kPlain) + options);
  }
};

// The address forms of a URL link: "URLEncodeFilenames=" on and off, and an address that tries to leave
// its attribute; the link text stays inside the anchor.
TEST_F(LinkHotspotTest, UrlAddressForms) {
  struct Row {
    const char* what;
    std::string url, options, href;
  };
  const Row rows[] = {
      {"encode off", "files\\my doc&x.pdf", "URLEncodeFilenames=No", "href=\"files\\my doc&amp;x.pdf\""},
      {"plain", "http://example.com/a?b=1", "", "href=\"http://example.com/a?b=1\""},
      {"hostile", "x\" onmouseover=\"alert(1)\"><script>y</script>", "URLEncodeFilenames=No",
       "href=\"x&quot; onmouseover=&quot;alert(1)&quot;&gt;&lt;script&gt;y&lt;/script&gt;\""},
      {"no reply without a collection", "http://e.com/", "RaiseLinkEvent=URL", "href=\"http://e.com/\">"},
      {"encode on (the default)", "files\\my doc&x.pdf", "", "href=\"files/my%20doc&amp;x.pdf\""},
  };
  for (const Row& row : rows) {
    for (const char* type : {"XHTML 1.0", "HTML"}) {
      const std::string page = UrlPage(row.url, type, row.options);
      const std::string body = Body(page);
      EXPECT_NE(body.find("<a " + row.href), std::string::npos) << row.what << "\n" << body;
      std::string elements;
      const std::string text = Blanks(ReadBack(page, &elements));
      EXPECT_NE(text.find("before link text after"), std::string::npos) << row.what << text;
      EXPECT_NE(elements.find("a(href)"), std::string::npos) << row.what << elements;
      EXPECT_EQ(elements.find("script"), std::string::npos) << row.what << elements;
      EXPECT_EQ(elements.find("onmouseover"), std::string::npos) << row.what << elements;
      EXPECT_EQ(body.find("</a></a>"), std::string::npos) << row.what << body;
      if (std::string(type) == "XHTML 1.0") Check(page, row.what);
    }
  }
}

// Target records: the first accepted name is written, escaped; names a page may not use are left out,
// the link stays. Attribute records add their attributes once, never one the anchor holds.
TEST_F(LinkHotspotTest, TargetsAndAttributes) {
  struct Row {
    const char* what;
    void (*extra)(CdRecords&);
    const char* expected;  // the element as html.parser reads it
    const char* raw;       // a text the page holds, or ""
  };
  const Row rows[] = {
      {"blank", [](CdRecords& r) { Target(r, "_blank"); }, "a(href,target)", "target=\"_blank\""},
      {"unknown underscore name", [](CdRecords& r) { Target(r, "_evil"); }, "a(href)", ""},
      {"hostile frame name", [](CdRecords& r) { Target(r, "f\" onclick=\"x"); }, "a(href,target)",
       "target=\"f&quot; onclick=&quot;x\""},
      {"two targets", [](CdRecords& r) { Target(r, "_top"); Target(r, "_self"); }, "a(href,target)",
       "target=\"_top\">"},
      {"attributes", [](CdRecords& r) { Attributes(r, "i1", "c1", "t\"<1", "href=\"x\" lang=\"en\""); },
       "a(href,id,class,title,lang)", "title=\"t&quot;&lt;1\""},
  };
  for (const Row& row : rows) {
    const std::string page = UrlPage("http://e.com/", "XHTML 1.0", "", row.extra);
    std::string elements;
    const std::string text = ReadBack(page, &elements);
    EXPECT_NE(elements.find(row.expected), std::string::npos) << row.what << "\n" << elements << "\n" << Body(page);
    if (*row.raw) {
      EXPECT_NE(Body(page).find(row.raw), std::string::npos) << row.what << Body(page);
    }
    EXPECT_NE(text.find("link text"), std::string::npos) << row.what;
    Check(page, row.what);
  }
}

// A URL resource link in a run opens the run's anchor with its escaped address; one already open keeps
// the run to a single anchor; "SuppressLinks=" writes none, yet the text stays.
TEST_F(LinkHotspotTest, ResourceUrlLinks) {
  struct Row {
    const char* what;
    bool url_hotspot;
    std::string options;
    int anchors;
  };
  const Row rows[] = {{"alone", false, "", 1}, {"inside a URL link", true, "", 1}, {"suppressed", false, "SuppressLinks=Yes", 0}};
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    if (row.url_hotspot) V4(r, 11, 0x1000, "http://first/");
    else V4(r, 40);
    ResourceLink(r, 1, "http://res/\"><b>x</b>");
    r.Text("resource text");
    EndRecord(r, 174);
    const std::string page = Render(r, "XHTML 1.0", kPlain + row.options);
    std::string elements;
    const std::string text = ReadBack(page, &elements, "|");
    EXPECT_NE(text.find("resource text"), std::string::npos) << row.what;
    std::size_t count = 0;
    for (std::size_t at = elements.find("a(href)"); at != std::string::npos; at = elements.find("a(href)", at + 1)) ++count;
    EXPECT_EQ(count, static_cast<std::size_t>(row.anchors)) << row.what << elements;
    EXPECT_EQ(elements.find("|b("), std::string::npos) << row.what << elements;
    Check(page, row.what);
  }
}

// Wiki links from a formula action whose attribute record names the class: the address form (absent or
// "no") joins the title's words with "+", the script form has an empty href and a script string; a
// class longer than "WikiLink" is no wiki class, a shorter start of it is.
TEST_F(LinkHotspotTest, WikiLinks) {
  struct Row {
    const char* what;
    std::string klass, title, options, expected;
  };
  const std::string prefix = "ResolveWiki=/db.nsf/Wiki?OpenAgent&Title= ";
  const Row rows[] = {
      {"absent", "WikiLink", "Two Words", "",
       "<a href=\"/db.nsf/Wiki?OpenAgent&amp;Title=Two+Words\" class=\"WikiLink\" target=\"_top\">"},
      {"no", "WikiLink", "Two Words", "UseJavaScript=no ",
       "<a href=\"/db.nsf/Wiki?OpenAgent&amp;Title=Two+Words\" class=\"WikiLink\" target=\"_top\">"},
      {"yes", "WikiLink", "Two Words", "UseJavaScript=yes ",
       "<a href=\"\" class=\"WikiLink\" onclick=\"var newWin = window.open(&quot;/db.nsf/Wiki?OpenAgent\\u0026Title="
       "&quot;); newWin.document.getElementsByName(&quot;Subject&quot;)[0].value = &quot;Two Words&quot;;; return "
       "false;\">"},
      {"class start", "wiki", "Page", "", "<a href=\"/db.nsf/Wiki?OpenAgent&amp;Title=Page\" class=\"WikiLink\""},
      {"hostile title, address", "WikiLink", "a\"b<c>&d'e", "",
       "<a href=\"/db.nsf/Wiki?OpenAgent&amp;Title=a%22b%3Cc%3E%26d%27e\" class=\"WikiLink\" target=\"_top\">"},
      {"hostile title, script", "WikiLink", "a\"b<c>&d'e\\", "UseJavaScript=yes ",
       "value = &quot;a\\&quot;b\\u003Cc\\u003E\\u0026d\\'e\\\\&quot;;; return false;\">"},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    V4(r, 2, 0x10, "f");
    Attributes(r, "", row.klass, row.title);
    r.Text("wiki text");
    EndRecord(r, 174);
    const std::string page = Render(r, "XHTML 1.0", kPlain + prefix + row.options);
    const std::string body = Body(page);
    EXPECT_NE(body.find(row.expected), std::string::npos) << row.what << "\n" << body;
    std::string elements;
    const std::string text = ReadBack(page, &elements, "|");
    EXPECT_NE(text.find("wiki text"), std::string::npos) << row.what;
    EXPECT_EQ(elements.find("|c("), std::string::npos) << row.what << elements;
    Check(page, row.what);
  }
  // "WikiLinks" is not the wiki class: no anchor, the text stays.
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  V4(r, 2, 0x10, "f");
  Attributes(r, "", "WikiLinks", "Page");
  r.Text("plain text");
  EndRecord(r, 174);
  const std::string body = Body(Render(r, "XHTML 1.0", kPlain + prefix));
  EXPECT_EQ(body.find("<a "), std::string::npos) << body;
  EXPECT_NE(body.find("plain text"), std::string::npos) << body;
}

// A stored document link record (0xFF92): replica, view and note words, then comment, server and
// anchor texts.
void DocLink(CdRecords& r, const std::string& comment) {
  std::vector<std::uint8_t> body;
  for (std::uint32_t w : {0x11u, 0x22u, 0x31u, 0x32u, 0x33u, 0x34u, 0x41u, 0x42u, 0x43u, 0x44u})
    for (int i = 0; i < 4; ++i) body.push_back(static_cast<std::uint8_t>((w >> (8 * i)) & 0xFF));
  for (const std::string& t : {comment, std::string(), std::string()}) {
    body.insert(body.end(), t.begin(), t.end());
    body.push_back(0);
  }
  r.Raw(0xFF92, body);
}

// True when `text` stands inside one anchor of `body`.
bool InsideAnchor(const std::string& body, const std::string& text) {
  const std::size_t at = body.find(text);
  if (at == std::string::npos) return false;
  const std::size_t open = body.rfind("<a ", at);
  const std::size_t close = body.find("</a>", at);
  return open != std::string::npos && close != std::string::npos && body.find("</a>", open) == close;
}

// Document links in a run: a link record met in the run opens the anchor around the run's text; a
// hotspot holding links opens one anchor from its first link, completed with the run's target and
// attributes; "DisableDoclinks=" writes no anchor and keeps the text.
TEST_F(LinkHotspotTest, DocumentLinks) {
  struct Row {
    const char* what;
    bool hotspot;
    int links;
    std::string options;
    int anchors;
    const char* element;
  };
  const Row rows[] = {
      {"record in a run", false, 1, "", 1, "a(href,title,style)"},
      {"hotspot", true, 1, "", 1, "a(href,title,style,target,id)"},
      {"hotspot with two links", true, 2, "", 1, "a(href,title,style,target,id)"},
      {"disabled, record", false, 1, "DisableDoclinks=Yes ", 0, ""},
      {"disabled, hotspot", true, 1, "DisableDoclinks=Yes ", 0, ""},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("before ");
    V4(r, row.hotspot ? 11 : 40, row.hotspot ? 0x1 : 0);
    for (int i = 0; i < row.links; ++i) DocLink(r, "Comment \"q\" <b>");
    Target(r, "_top");
    Attributes(r, "d1", "", "");
    r.Text("doc text");
    EndRecord(r, 174);
    r.Text(" after");
    const std::string page = Render(r, "XHTML 1.0", kPlain + row.options);
    const std::string body = Body(page);
    std::string elements;
    const std::string text = Blanks(ReadBack(page, &elements, "|"));
    EXPECT_NE(text.find("before doc text after"), std::string::npos) << row.what << text;
    std::size_t anchors = 0;
    for (std::size_t at = elements.find("a("); at != std::string::npos; at = elements.find("a(", at + 1)) ++anchors;
    EXPECT_EQ(anchors, static_cast<std::size_t>(row.anchors)) << row.what << elements << "\n" << body;
    EXPECT_EQ(elements.find("|b("), std::string::npos) << row.what << elements;
    if (row.anchors) {
      EXPECT_NE(elements.find(row.element), std::string::npos) << row.what << elements;
      EXPECT_TRUE(InsideAnchor(body, "doc text")) << row.what << body;
    }
    Check(page, row.what);
  }
}

// One page with every kind of this renderer (URL link with target and attributes, document links, a
// popup, computed text, an action and a wiki link) is valid XHTML 1.0 by its DTD.
TEST_F(LinkHotspotTest, EveryKindOnOneValidPage) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords r;
  r.PabDefinition(1).PabReference(1).Text("start ");
  V4(r, 11, 0x1000, "http://e.com/a b");
  Target(r, "_blank");
  Attributes(r, "u1", "c1", "t1");
  r.Text("url").Paragraph().PabReference(1).Text("second paragraph of the link");
  EndRecord(r, 174);
  V4(r, 11, 0x1);
  DocLink(r, "doc");
  r.Text(" doclink");
  EndRecord(r, 174);
  constructtest::Hotspot(r, 0xFFA9, 1, 0x100000, "popup\r\ntext");
  r.Text(" popup");
  EndRecord(r, 170);
  V4(r, 2, 0x200000);
  r.Record(0xFFF9, 16);
  r.U16(8, 1).U16(10, 4).U32(12, 3);
  r.Record(0xFFDC, 21);
  r.U16(6, 3).Chars(18, "a()");
  r.Text(" action");
  EndRecord(r, 174);
  V4(r, 2, 0x10, "f");
  Attributes(r, "", "WikiLink", "Page Name");
  r.Text(" wiki");
  EndRecord(r, 174);
  for (const char* options : {"", "UseJavaScript=Yes "}) {
    const std::string page = Render(r, "XHTML 1.0", kPlain + std::string("ResolveWiki=/w?t= ") + options);
    const std::string path = SavePage(page, "valid.xhtml");
    EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path + "' 2>'" +
                           ini_.File("valid.txt") + "'").c_str()),
              0)
        << options << qvtest::Slurp(ini_.File("valid.txt")) << Body(page);
    const std::string text = Blanks(ReadBack(page));
    for (const char* part : {"start url", "second paragraph of the link", " doclink", " popup", " action", " wiki"})
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    Check(page, options);
  }
}

// A link or popup over several paragraphs: each paragraph's part of the run's text stands inside an
// element of the same address or title, in order; a run that ends right after a paragraph break leaves
// no empty element. Read by html.parser (the text inside each element) and valid XHTML 1.0 by the DTD.
TEST_F(LinkHotspotTest, LinkOverParagraphs) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  struct Row {
    const char* what;
    bool popup;
    bool wrapped;         // the hotspot stands in a BEGIN/END pair of its own
    bool trailing_break;  // a paragraph break is the run's last record
    const char* texts;    // the elements' texts, joined by '|'
  };
  const Row rows[] = {
      {"two paragraphs", false, false, false, "url|second"},
      {"three, a break at the end", false, false, true, "url|second|third"},
      {"wrapped, a break at the end", false, true, true, "url|second|third"},
      {"popup, a break at the end", true, false, true, "url|second|third"},
  };
  static constexpr char kScript[] = R"PY(
import html.parser, sys
tag, attribute, value = sys.argv[3], sys.argv[4], sys.argv[5]
class R(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.depth, self.texts, self.values = 0, [], []
    def handle_starttag(self, t, attrs):
        if t == tag:
            self.depth += 1; self.texts.append(''); self.values.append(dict(attrs).get(attribute))
    def handle_endtag(self, t):
        if t == tag: self.depth -= 1
    def handle_data(self, d):
        if self.depth: self.texts[-1] += d
r = R(); r.feed(open(sys.argv[1], encoding='utf-8').read()); r.close()
ok = r.depth == 0 and all(v == value for v in r.values)
open(sys.argv[2], 'w', encoding='utf-8').write(('' if ok else 'BAD ') + '|'.join(t.strip() for t in r.texts))
)PY";
  std::ofstream(ini_.File("elements.py")) << kScript;
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("start ");
    if (row.wrapped) r.Begin(0xFFAD);
    if (row.popup) constructtest::Hotspot(r, 0xFFA9, 1, 0x100000, "tip");
    else V4(r, 11, 0x1000, "http://e.com/a");
    r.Text("url").Paragraph().PabReference(1).Text("second");
    if (row.trailing_break) r.Paragraph().PabReference(1).Text("third").Paragraph().PabReference(1);
    EndRecord(r, row.popup ? 170 : 174);
    if (row.wrapped) r.End(0xFFAD);
    r.Text(" after");
    const std::string element = row.popup ? "abbr' 'title' 'tip" : "a' 'href' 'http://e.com/a";
    for (const char* type : {"XHTML 1.0", "HTML"}) {
      for (const char* options : {"", "UsePTags=Yes ", "StandardFontTags=Yes "}) {
        const std::string what = std::string(row.what) + ", " + type + ", " + options;
        const std::string page = Render(r, type, kPlain + std::string(options));
        const std::string path = SavePage(page, "over.html");
        ASSERT_EQ(std::system(("python3 '" + ini_.File("elements.py") + "' '" + path + "' '" + ini_.File("e.txt") + "' '" +
                               element + "'")
                                  .c_str()),
                  0);
        EXPECT_EQ(qvtest::Slurp(ini_.File("e.txt")), row.texts) << what << "\n" << Body(page);
        const std::string text = Blanks(ReadBack(page));
        const std::size_t start = text.find("start"), after = text.find(" after");
        EXPECT_TRUE(start != std::string::npos && after != std::string::npos && start < after) << what << text;
        if (std::string(type) != "HTML") {
          EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path +
                                 "' 2>'" + ini_.File("valid.txt") + "'")
                                    .c_str()),
                    0)
              << what << qvtest::Slurp(ini_.File("valid.txt")) << Body(page);
        }
      }
    }
  }
}

// "RaiseLinkEvent=" with a collection: the owner's reply is the address (escaped); no reply, or no
// collection, leaves the URL itself; a reply from an earlier event never answers a later one.
std::string g_reply;
std::string g_asked;
std::uint16_t AnswerLink(NuvexCollection* col, std::uint16_t kind, const char* text, std::uint16_t, plat::TIMEDATE*,
                         plat::UNIVERSALNOTEID*, plat::UNIVERSALNOTEID*, const char*, std::uint16_t, const char*,
                         std::uint16_t, const char*, std::uint16_t) {
  g_asked = std::to_string(kind) + ":" + (text ? text : "");
  if (!g_reply.empty()) {
    col->answer_texts[0] = new char[g_reply.size() + 1];
    std::memcpy(col->answer_texts[0], g_reply.c_str(), g_reply.size() + 1);
  }
  return 0;
}

class LinkEventTest : public rendertest::RenderTest {};

TEST_F(LinkEventTest, QueryLinkDataReply) {
  struct Row {
    const char* what;
    bool collection;
    std::string reply, expected;
  };
  const Row rows[] = {
      {"reply", true, "/mapped?x=1&y=\"2\"", "<a href=\"/mapped?x=1&amp;y=&quot;2&quot;\">"},
      {"no reply", true, "", "<a href=\"http://u/\">"},
      {"no collection", false, "", "<a href=\"http://u/\">"},
  };
  for (const Row& row : rows) {
    ResetContext();
    ctx_->OptionFlags1 |= 0x20;  // URL link events
    ctx_->OptionFlags2 &= ~0x8000u;
    NuvexCollection* col = row.collection ? new NuvexCollection(session_.get()) : nullptr;  // the session deletes it
    if (col) col->query_link_data = AnswerLink;
    ctx_->collection = col;
    g_reply = row.reply;
    g_asked.clear();
    CdRecords r;
    V4(r, 11, 0x1000, "http://u/");
    EndRecord(r, 174);
    qvtest::RecordList list(constructtest::Split(r));
    ctx_->record_ = list.first();
    EXPECT_EQ(PXMLH(ctx_, 0, 1), 0);
    EXPECT_EQ(Buffer(), row.expected + "</a>") << row.what;
    EXPECT_EQ(g_asked, row.collection ? "2:http://u/" : "") << row.what;
    ctx_->collection = nullptr;
  }
}

// Without a collection the chunk's own QueryLinkData callback is asked; its reply is the address.
std::uint16_t AnswerOnChunk(NuvexRTChunk* chunk, std::uint16_t kind, const char* text, std::uint16_t,
                            const std::uint8_t*, const std::uint8_t*, const std::uint8_t*, const char*, std::uint16_t,
                            const char*, std::uint16_t, const char*, std::uint16_t) {
  g_asked = std::to_string(kind) + ":" + (text ? text : "");
  if (!g_reply.empty()) chunk->SetEventRetString(1, g_reply.c_str(), static_cast<std::uint16_t>(g_reply.size()));
  return 0;
}

TEST_F(LinkEventTest, ChunkCallbackAnswersWithoutACollection) {
  for (const std::string& reply : {std::string("/from-chunk?a=1&b=2"), std::string()}) {
    ResetContext();
    ctx_->OptionFlags1 |= 0x20;
    ctx_->OptionFlags2 &= ~0x8000u;
    auto* chunk = new NuvexRTChunk(session_.get());  // the session deletes it
    chunk->state->query_link_data = reinterpret_cast<void*>(&AnswerOnChunk);
    ctx_->chunk = chunk;
    ctx_->collection = nullptr;
    g_reply = reply;
    g_asked.clear();
    CdRecords r;
    V4(r, 11, 0x1000, "http://u/");
    EndRecord(r, 174);
    qvtest::RecordList list(constructtest::Split(r));
    ctx_->record_ = list.first();
    EXPECT_EQ(PXMLH(ctx_, 0, 1), 0);
    EXPECT_EQ(Buffer(), reply.empty() ? "<a href=\"http://u/\"></a>" : "<a href=\"/from-chunk?a=1&amp;b=2\"></a>");
    EXPECT_EQ(g_asked, "2:http://u/");
    ctx_->chunk = nullptr;
  }
}

// The wiki address: a prefix on this server stays relative; any other gets "http:" before it; title
// characters outside the unreserved set are percent-encoded from their UTF-8 form.
TEST(WikiAddress, Forms) {
  EXPECT_EQ(WikiAddress("/db/W?OpenAgent&amp;T=", "Two Words"), "/db/W?OpenAgent&amp;T=Two+Words");
  EXPECT_EQ(WikiAddress("//host/W?T=", "x"), "//host/W?T=x");
  EXPECT_EQ(WikiAddress("host/W?T=", "x/y"), "http:host/W?T=x%2Fy");
  EXPECT_EQ(WikiAddress("/W?T=", "\x81"), "/W?T=%C3%BC");  // LMBCS 0x81 is u-umlaut
}

}  // namespace
