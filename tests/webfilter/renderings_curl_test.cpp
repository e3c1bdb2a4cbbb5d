// Readings of documents, items, chunks and batches through the host running on the demo data
// (scripts/demo-data), checked with curl and independent tools: jq, python's csv module, xmllint and
// tidy; item lists from the query; format refusals; batches with paging, "&match=" that tries to widen
// the selection, a request formula that reads a setting, an unquotable "&bychunk=" and option text that
// names a server folder.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;
using qvtest::Shell;

constexpr char kBrowserAccept[] =
    "text/html,application/xhtml+xml,application/xml;q=0.9,image/avif,image/webp,image/apng,*/*;q=0.8,"
    "application/signed-exchange;v=b3;q=0.7";
constexpr char kRenewal[] = "The support contract renews every March.";

class RenderingsCurl : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint") && qvtest::HaveTool("tidy") && qvtest::HaveTool("python3"),
                    "xmllint, tidy and python3");
    demo_ = ini_.File("demo");
    const std::string written = Shell("QUORVEL_DEMO_PASSWORD=demo '" QUORVEL_SOURCE_DIR "/scripts/demo-data' '" + demo_ +
                                      "' '" QUORVEL_BINARY_DIR "/tools/nsf' >/dev/null 2>&1 && echo ok");
    ASSERT_EQ(written, "ok\n");
    // A setting that a formula of a request must not read.
    std::ofstream(demo_ + "/notes.ini", std::ios::app) << "$Secret=hush\n";
    acme_ = DemoNsf("search apps/crm.nsf 'Name = \"Acme Corporation\"'");
    ASSERT_EQ(acme_.size(), 32u) << acme_;
    std::string line;
    ASSERT_TRUE(host_.Start(demo_, &line)) << line;
    url_ = host_.url();
  }
  std::string DemoNsf(const std::string& args) {
    std::string out = Shell("NOTES_INI='" + demo_ + "/notes.ini' '" QUORVEL_BINARY_DIR "/tools/nsf' " + args);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Header(const CurlReply& reply, const std::string& name) {
    const std::size_t at = reply.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 4;
    return reply.head.substr(from, reply.head.find("\r\n", from) - from);
  }
  // Runs a check command over the last reply body; its output.
  std::string OverBody(const std::string& command) {
    return Shell("(" + command + ") <'" + ini_.File("body.txt") + "' 2>&1");
  }
  std::string Document() const { return "/apps/crm.nsf/api/kelvo/documents/" + acme_; }
  // The names in a JSON array of documents.
  std::string Names() { return OverBody("jq -c '[.[].Name]'"); }

  std::string demo_;
  std::string acme_;
};

TEST_F(RenderingsCurl, DocumentItemAndChunkFormats) {
  CurlReply reply = Curl("-H 'Accept: application/json'", Document());
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Header(reply, "Content-type").rfind("application/json", 0), 0u) << reply.head;
  EXPECT_TRUE(Jq(R"([.. | strings] | contains(["Acme Corporation", "Springfield"]))")) << reply.body;

  reply = Curl("", Document() + "?format=csv");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Header(reply, "Content-type"), "text/csv; charset=UTF-8");
  EXPECT_NE(Header(reply, "Content-Disposition").find("\"result.csv\""), std::string::npos) << reply.head;
  EXPECT_EQ(OverBody("python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin)); "
                     "print(len(rows), \"Name\" in rows[0], \"Acme Corporation\" in rows[1])'"),
            "2 True True\n")
      << reply.body;

  reply = Curl("", Document() + "?format=xml");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(OverBody("xmllint --noout - && echo valid"), "valid\n") << reply.body;

  // The document page and the item's page render the Body; tidy finds no error (exit status 2).
  for (const std::string& path : {Document() + "?format=html", Document() + "/rtitems/Body?format=html"}) {
    SCOPED_TRACE(path);
    reply = Curl("", path);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Header(reply, "Content-type").rfind("text/html", 0), 0u);
    EXPECT_NE(reply.body.find(kRenewal), std::string::npos) << reply.body;
    int status = 0;
    const std::string errors = Shell("tidy -errors -q <'" + ini_.File("body.txt") + "' 2>&1", &status);
    EXPECT_LT(status, 2) << errors;
  }

  // The document page is the collection's rendering export: one whole page, its capsule marker not
  // shown as text.
  reply = Curl("", Document() + "?format=html");
  EXPECT_EQ(reply.body.find("<html"), reply.body.rfind("<html")) << reply.body;
  EXPECT_EQ(reply.body.find("$hDB="), std::string::npos) << reply.body;

  // A browser's Accept asks for XML before HTML.
  reply = Curl(std::string("-H 'Accept: ") + kBrowserAccept + "'", Document());
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(OverBody("xmllint --noout - && echo valid"), "valid\n") << reply.body;
  EXPECT_NE(reply.body.find("<Name>Acme Corporation</Name>"), std::string::npos) << reply.body;

  reply = Curl("-H 'Accept: application/epub+zip'", Document());
  EXPECT_EQ(reply.status, 406);
  EXPECT_NE(reply.body.find("application/epub+zip"), std::string::npos) << reply.body;
  reply = Curl("-H 'Accept: application/epub+zip'", Document() + "/rtitems/Body");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("EPUB format not available for rendering fields"), std::string::npos);

  reply = Curl("-H 'Accept: application/json'", Document() + "/rtitems/Body/chunks/Everything/$Text");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(Jq(".Body | strings | contains(\"" + std::string(kRenewal) + "\")")) << reply.body;
  reply = Curl("", Document() + "/rtitems/Body/chunks/Everything/$Text?format=html");
  EXPECT_EQ(reply.status, 400);
  EXPECT_NE(reply.body.find("Chunk properties not supported except for JSON, CSV, and XML"), std::string::npos);

  // X-Kelvo-Properties longer than its 255 characters is refused, not cut.
  reply = Curl("-H 'X-Kelvo-Properties: " + std::string(300, 'k') + "'", Document());
  EXPECT_EQ(reply.status, 400);
}

// Whatever character set the caller's properties name, an answer's bytes are in the one its Content-type
// names, and decoded by it they hold the text as stored (pages may use character references).
TEST_F(RenderingsCurl, AnswersAreInTheCharsetTheirContentTypeNames) {
  const CurlReply created =
      Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", "/apps/crm.nsf/api/kelvo/documents",
           R"({"Form": "Company", "Name": "Grüße 日本", "Category": "Zz",
               "Body": {"type": "richtext", "content": "<p>Grüße 日本</p>"}})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string unid = Header(created, "Location").substr(Header(created, "Location").size() - 32);
  constexpr char kDecode[] =
      "python3 -c 'import sys, re, html; head = open(sys.argv[1], \"rb\").read().decode(\"latin-1\"); "
      "cs = re.search(r\"(?im)^content-type:.*charset=([^;\\s]+)\", head).group(1); "
      "print(\"Grüße 日本\" in html.unescape(open(sys.argv[2], \"rb\").read().decode(cs)))' ";
  const std::string document = "/apps/crm.nsf/api/kelvo/documents/" + unid;
  for (const char* properties : {"Charset='ISO-8859-1'", "Charset='UTF-8'", "CharsetNum=32"}) {
    for (const std::string& path : {document + "?format=json", document + "?format=xml", document + "?format=csv",
                                   document + "?format=html", std::string("/apps/crm.nsf/api/kelvo/views/Companies?format=xml")}) {
      SCOPED_TRACE(std::string(properties) + " " + path);
      const CurlReply reply = Curl(std::string("-H \"X-Kelvo-Properties: ") + properties + "\"", path);
      ASSERT_EQ(reply.status, 200) << reply.body;
      EXPECT_EQ(Shell(kDecode + ("'" + ini_.File("head.txt") + "' '" + ini_.File("body.txt") + "' 2>&1")), "True\n")
          << reply.head << reply.body;
    }
  }
}

// Item lists from the query name items as they are stored, whichever modifier or header brings them; one
// the export cannot read is answered with the error page its Content-type announces.
TEST_F(RenderingsCurl, ItemListsFromTheQuery) {
  const CurlReply created =
      Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", "/apps/crm.nsf/api/kelvo/documents",
           R"({"Form": "Company", "Name": "Straße", "Größe": "groß"})");
  ASSERT_EQ(created.status, 201) << created.body;
  const std::string document =
      "/apps/crm.nsf/api/kelvo/documents/" + Header(created, "Location").substr(Header(created, "Location").size() - 32);
  const struct {
    const char* headers;
    const char* query;
  } lists[] = {
      {"", "?items=Gr%C3%B6%C3%9Fe"},
      {"", "?additems=Gr%C3%B6%C3%9Fe"},
      {"", "?additems=Größe"},
      {"-H 'X-Items-List: Größe'", "?additems=Name"},
      {"-H 'X-Items-List: Name'", "?additems=Gr%C3%B6%C3%9Fe"},
  };
  for (const auto& list : lists) {
    SCOPED_TRACE(std::string(list.headers) + list.query);
    const CurlReply reply = Curl(list.headers, document + list.query);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(Jq(R"(.["Größe"] == "groß")")) << reply.body;
  }

  for (const char* format : {"json", "xml", "csv"}) {
    SCOPED_TRACE(format);
    const CurlReply reply = Curl("", document + "?format=" + format + "&items=Name,Gr%25e");
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(Header(reply, "Content-type"), "text/html; charset=UTF-8");
    EXPECT_EQ(OverBody("python3 -c 'import sys, html.parser; p = html.parser.HTMLParser(); t = []; "
                       "p.handle_data = t.append; p.feed(sys.stdin.read()); print(\"\".join(t).strip())'"),
              "Error ResponseError: Syntax error in item list at position 8 - invalid character in identifier "
              "'Gr%' while parsing: Name,Gr%e\n")
        << reply.body;
  }

  // An error page that names a URL escape which is no UTF-8 ("%FF", a cut "%C3") stays UTF-8.
  const CurlReply page = Curl("", "/apps/crm.nsf/api/kelvo/views/A%FFB%C3");
  EXPECT_EQ(page.status, 400);
  EXPECT_EQ(OverBody("python3 -c 'import sys; t = sys.stdin.buffer.read().decode(\"utf-8\"); "
                     "print(t.count(\"A\\ufffdB\\ufffd\"))'"),
            "1\n")
      << page.body;
}

TEST_F(RenderingsCurl, Batches) {
  CurlReply reply = Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", "/apps/crm.nsf/api/kelvo/documents",
                         R"([{"Form": "Company", "Name": "Alpha"}, {"Form": "Company", "Name": "Beta"},
                             {"Form": "Company", "Name": "Gamma"}])");
  ASSERT_EQ(reply.status, 201) << reply.body;
  const std::string location = Header(reply, "Location");
  ASSERT_TRUE(std::regex_match(location, std::regex("/apps/crm\\.nsf/api/kelvo/documents/batch-.+"))) << location;
  const struct {
    const char* query;
    const char* names;
  } pages[] = {
      {"?format=json", R"(["Alpha","Beta","Gamma"])"},
      {"?format=json&pagesize=2&page=2", R"(["Gamma"])"},
      {"?format=json&start=2&count=1", R"(["Beta"])"},
  };
  for (const auto& page : pages) {
    reply = Curl("", location + page.query);
    EXPECT_EQ(reply.status, 200) << page.query;
    EXPECT_EQ(Names(), std::string(page.names) + "\n") << page.query;
  }
  reply = Curl("", location + "?format=csv&pagesize=2");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(OverBody("python3 -c 'import csv,sys; rows=list(csv.reader(sys.stdin)); "
                     "print(len(rows), rows[0].index(\"Name\") >= 0)'"),
            "3 True\n")
      << reply.body;

  // "&format=" is read with its escapes decoded too.
  reply = Curl("", location + "?format=%63sv");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Header(reply, "Content-type"), "text/csv; charset=UTF-8");

  // A batch is only read: a DELETE or PUT of it is refused, and its documents stay as they were.
  for (const std::string method : {"DELETE", "PUT"}) {
    reply = Curl("-u demo:demo -X " + method + " -H 'Content-Type: application/json'", location,
                 method == "PUT" ? R"({"Name": "Changed"})" : "");
    EXPECT_EQ(reply.status, 405) << method << ": " << reply.body;
    EXPECT_EQ(Header(reply, "Allow"), "GET,OPTIONS") << method;
    EXPECT_EQ(reply.body.find("UNID ''"), std::string::npos) << reply.body;
  }
  reply = Curl("", location + "?format=json");
  EXPECT_EQ(Names(), "[\"Alpha\",\"Beta\",\"Gamma\"]\n");

  // "&match=" names the batch like the path does, its URL escapes decoded (quotes as "%27", every character escaped).
  const std::string batch_id = location.substr(location.find("batch-") + 6);
  std::string escaped;
  for (const char c : batch_id) {
    char escape[4];
    std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
    escaped += escape;
  }
  for (const std::string& match : {"%27" + batch_id + "%27", escaped}) {
    reply = Curl("", "/apps/crm.nsf/api/kelvo/documents/batch-0?format=json&match=" + match);
    EXPECT_EQ(reply.status, 200) << match;
    EXPECT_EQ(Names(), "[\"Alpha\",\"Beta\",\"Gamma\"]\n") << match;
  }

  // A batch named beyond ASCII is found by the path and by "&match=" alike.
  std::ofstream(ini_.File("delta.json")) << R"({"Form": "Company", "Name": "Delta", "$QuorvelBatch": "K\u00f6rper"})";
  ASSERT_EQ(DemoNsf("put apps/crm.nsf <'" + ini_.File("delta.json") + "'").size(), 32u);
  for (const char* below : {"batch-K%C3%B6rper?format=json", "batch-0?format=json&match=%27K%C3%B6rper%27"}) {
    reply = Curl("", std::string("/apps/crm.nsf/api/kelvo/documents/") + below);
    EXPECT_EQ(reply.status, 200) << below;
    EXPECT_EQ(Names(), "[\"Delta\"]\n") << below;
  }

  // A match value that tries to end the string and select every document selects none.
  for (const char* match : {"x\"|@All|\"", "x\"+|+@All+|+\"", "\\\"|@All|\\\""}) {
    reply = Curl("-g", location + "?format=json&match=" + match);
    EXPECT_EQ(reply.status, 200) << match;
    EXPECT_EQ(reply.body, "[]") << match;
  }

  // A formula entry of X-Items-List runs at the request level: no setting is read.
  reply = Curl("-H 'X-Items-List: Name,@Environment(\"Secret\")=Env'", location + "?format=json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(Jq(R"(length == 3 and all(.[]; .Env != "hush"))")) << reply.body;
  EXPECT_EQ(reply.body.find("hush"), std::string::npos);

  // A chunk name holding all four quote characters cannot stand in the option text: 400, nothing rendered.
  reply = Curl("-g", location + "?format=json&bychunk=a'\\''b\"c|d~e");  // ' within the shell's quotes
  EXPECT_EQ(reply.status, 400);
  EXPECT_EQ(reply.body.find("Alpha"), std::string::npos);

  // Option text naming a server folder for attachments and rendered fields writes no file there.
  const std::string folder = ini_.File("served-folder");
  const std::string properties = "AttachmentHandling='DISK' AttachmentDirectory='" + folder +
                                 "' ImageHandling='DISK' ImageDirectory='" + folder +
                                 "' RTFieldsToFiles='Yes' SkipExtracts='No'";
  for (const std::string& path : {location + "?format=json", Document() + "?format=json", Document() + "?format=html",
                                 Document() + "/rtitems/Body?format=html"}) {
    reply = Curl("-H \"X-Kelvo-Properties: " + properties + "\"", path);
    EXPECT_EQ(reply.status, 200) << path << reply.body;
  }
  std::size_t files = 0;
  if (std::filesystem::exists(folder)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) files += entry.is_regular_file();
  }
  EXPECT_EQ(files, 0u);
}

}  // namespace
