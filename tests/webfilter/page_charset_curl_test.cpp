// Pages of rich text through the running host under the NOTES.INI QuorvelCharset settings an
// administrator writes: standard names of sets the charset table holds under other spellings, and a name
// of no set. Checked with curl and python's codecs: the page is answered, its Content-type and its meta
// element name one charset, and its bytes decode in that charset to the stored text. A name the page
// generator refuses makes the page an error, never an empty success.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;
using qvtest::Shell;

class PageCharsetCurl : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
    WriteServedCrmDatabase();
    std::ifstream in(ini_.IniPath());
    settings_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The host restarted with the one QuorvelCharset line.
  void RestartWith(const std::string& charset) {
    host_.Stop();
    std::ofstream(ini_.IniPath(), std::ios::trunc) << settings_ << "QuorvelCharset=" << charset << "\n";
    StartHost();
  }
  std::string settings_;
};

TEST_F(PageCharsetCurl, PagesAreWrittenInTheCharsetTheyDeclare) {
  const struct {
    const char* setting;
    const char* declared;  // in the Content-type and the meta element
    const char* codec;     // python's name of that set
    const char* text;      // UTF-8
  } rows[] = {
      {"ISO-8859-2", "ISO-8859-2", "iso-8859-2", "Zażółć gęślą jaźń"},
      {"KOI8-R", "KOI8-R", "koi8-r", "Съешь ещё этих булок"},
      {"no-such-set", "iso-8859-1", "iso-8859-1", "Grüße aus Köln"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    RestartWith(row.setting);
    const std::string json = std::string(R"({"Form": "Company", "Name": "Page", "Body": {"type": "html", "content": "<p>)") +
                             row.text + "</p>\"}}";
    CurlReply created = Curl("-u demo:demo -X POST -H 'Content-Type: application/json'",
                             "/apps/crm.nsf/api/kelvo/documents", json);
    ASSERT_EQ(created.status, 201) << created.head << created.body;
    const std::size_t at = created.head.find("/documents/");
    ASSERT_NE(at, std::string::npos) << created.head;
    const std::string unid = created.head.substr(at + 11, 32);

    CurlReply page = Curl("-H 'Accept: text/html'", "/apps/crm.nsf/api/kelvo/documents/" + unid + "/rtitems/Body");
    EXPECT_EQ(page.status, 200) << page.head;
    EXPECT_NE(page.head.find(std::string("Content-type: text/html; charset=") + row.declared), std::string::npos)
        << page.head;
    EXPECT_NE(page.body.find(std::string("charset=") + row.declared + "\""), std::string::npos) << page.body;
    std::ofstream(ini_.File("text.txt"), std::ios::binary) << row.text;
    const std::string decoded =
        Shell(std::string("python3 -c \"import html,sys; page=open(sys.argv[1],'rb').read().decode('") + row.codec +
              "'); text=open(sys.argv[2],encoding='utf-8').read(); print(text in html.unescape(page))\" '" +
              ini_.File("body.txt") + "' '" + ini_.File("text.txt") + "' 2>&1");
    EXPECT_EQ(decoded, "True\n") << page.body;
  }
}

// "win 1252" names windows-1252 by its digits, but no page can declare it (the page generator refuses a
// charset name with a blank): the filter says so at its start and pages are written in iso-8859-1.
TEST_F(PageCharsetCurl, ACharsetNameNoPageCanDeclareFallsBackAtTheStart) {
  RestartWith("win 1252");
  CurlReply created = Curl("-u demo:demo -X POST -H 'Content-Type: application/json'",
                           "/apps/crm.nsf/api/kelvo/documents",
                           R"({"Form": "Company", "Name": "Page",
                               "Body": {"type": "html", "content": "<p>Gr\u00fc\u00dfe</p>"}})");
  ASSERT_EQ(created.status, 201) << created.head << created.body;
  const std::size_t at = created.head.find("/documents/");
  ASSERT_NE(at, std::string::npos) << created.head;
  const std::string item = "/apps/crm.nsf/api/kelvo/documents/" + created.head.substr(at + 11, 32) + "/rtitems/Body";
  const std::string document = item.substr(0, item.find("/rtitems"));
  for (const std::string& path :
       {item + "?format=html", item + "/chunks/Everything?format=xhtml", document + "?format=html"}) {
    SCOPED_TRACE(path);
    const CurlReply page = Curl("", path);
    EXPECT_EQ(page.status, 200) << page.head << page.body;
    EXPECT_NE(page.head.find("charset=iso-8859-1"), std::string::npos) << page.head;
    const std::string decoded = Shell(
        "python3 -c \"import html,sys; page=open(sys.argv[1],'rb').read().decode('iso-8859-1'); "
        "print('Gr\\u00fc\\u00dfe' in html.unescape(page))\" '" + ini_.File("body.txt") + "' 2>&1");
    EXPECT_EQ(decoded, "True\n") << page.body;
  }
  EXPECT_EQ(Curl("-H 'Accept: application/json'", item).status, 200);
}

}  // namespace
