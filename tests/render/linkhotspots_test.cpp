// Link hotspots on real pages: URL links with their address forms, targets and attribute records,
// resource links, wiki links in their address and script forms, and hostile addresses, targets and
// titles, read back by python's html.parser and checked by xmllint and tidy.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "construct_records.h"
#include "page_fixture.h"
#include "render/linkhotspots.h"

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

// The wiki address: a prefix on this server stays relative; any other gets "http:" before it; title
// characters outside the unreserved set are percent-encoded from their UTF-8 form.
TEST(WikiAddress, Forms) {
  EXPECT_EQ(WikiAddress("/db/W?OpenAgent&amp;T=", "Two Words"), "/db/W?OpenAgent&amp;T=Two+Words");
  EXPECT_EQ(WikiAddress("//host/W?T=", "x"), "//host/W?T=x");
  EXPECT_EQ(WikiAddress("host/W?T=", "x/y"), "http:host/W?T=x%2Fy");
  EXPECT_EQ(WikiAddress("/W?T=", "\x81"), "/W?T=%C3%BC");  // LMBCS 0x81 is u-umlaut
}

}  // namespace
