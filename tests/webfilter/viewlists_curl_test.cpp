// Views, folders and the design lists through the running host, checked with curl and independent
// readers (jq, python's json and csv modules, xmllint): the demo data's view and folder by name and by
// UNID against what "nsf view read" lists, paging and keys, the refusals; then a database whose entry
// lets no view through by default: configured and unconfigured views, titles with aliases, the design
// list gates and filters, titles that need escaping or quoting, a long list and a reader-protected
// document.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;
using qvtest::Shell;

// Sends requests with curl to a running host and judges the replies with other programs, so that
// the host's JSON, CSV and XML must satisfy parsers it does not share. A fixture first writes its
// databases and configuration and then starts the host; each Curl call leaves its body in a file
// that the jq, python3 and xmllint helpers read. A check therefore always concerns the latest
// request and has to come before the next one. One fixture serves the demo data, the other builds
// databases with differing permissions.
constexpr char kApi[] = "/apps/crm.nsf/api/kelvo/";

class ViewListsBase : public qvtest::KelvoCurlFixture {
 protected:
  // False makes SetUp skip the test. Under CI a failure is recorded as well, so that a missing
  // tool cannot pass there as a mere skip.
  bool ToolsReady() {
    if (!ToolsPresent()) return false;
    if (!qvtest::HaveTool("xmllint") || !qvtest::HaveTool("python3")) {
      // ADD_FAILURE rather than FAIL, which returns without a value and so cannot be used in a
      // function returning bool.
      if (qvtest::UnderCi()) ADD_FAILURE() << "xmllint and python3 are needed under CI=true";
      return false;
    }
    return true;
  }
  // Runs a check command over the last reply body; its output.
  std::string OverBody(const std::string& command) {
    // The parentheses give the whole command the body as input; without them, in "xmllint --noout
    // - && echo valid", the redirection would reach only echo. Error output is merged in, so a
    // parser's complaint shows up in the failed comparison.
    return Shell("(" + command + ") <'" + ini_.File("body.txt") + "' 2>&1");
  }
  // The program is placed between single quotes for the shell, so it must not contain one itself;
  // the callers write Python strings with double quotes. The same holds for Xpath.
  std::string Python(const std::string& program) { return OverBody("python3 -c '" + program + "'"); }
  // "valid" is printed only if xmllint exits with success; otherwise the result is its error text.
  std::string XmlValid() { return OverBody("xmllint --noout - && echo valid"); }
  std::string Xpath(const std::string& expression) {
    return OverBody("xmllint --xpath '" + expression + "' -");
  }
};

// The demo data of scripts/demo-data, served as scripts/run serves it.
class DemoViews : public ViewListsBase {
 protected:
  void SetUp() override {
    if (!ToolsReady()) GTEST_SKIP() << "curl, jq, xmllint and python3 are needed";
    demo_ = ini_.File("demo");
    // The script's own output is thrown away, so "ok" tells only that it ended with exit code 0.
    const std::string written = Shell("QUORVEL_DEMO_PASSWORD=demo '" QUORVEL_SOURCE_DIR "/scripts/demo-data' '" + demo_ +
                                      "' '" QUORVEL_BINARY_DIR "/tools/nsf' >/dev/null 2>&1 && echo ok");
    ASSERT_EQ(written, "ok\n");
    std::string line;
    // The host runs on the demo directory itself, and its address is known only once Start has
    // succeeded.
    ASSERT_TRUE(host_.Start(demo_, &line)) << line;
    url_ = host_.url();
  }
  // The document rows of "nsf view read" on the demo database, as "unid name" lines, in view order.
  std::string ViewRead(const std::string& args) {
    // Rows with an empty unid are dropped, as they stand for no document. The name is the second
    // column's value, or the first's where there is no second. NOTES_INI points the tool at the
    // same data the host serves.
    return Shell("NOTES_INI='" + demo_ + "/notes.ini' '" QUORVEL_BINARY_DIR "/tools/nsf' view read apps/crm.nsf " +
                 args + " | jq -r 'select(.unid != \"\") | .unid + \" \" + (.values[1] // .values[0])'");
  }
  std::string demo_;
};

TEST_F(DemoViews, ListsOfViewsAndFolders) {
  CurlReply reply = Curl("", std::string(kApi) + "views");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(R"(type=="array" and any(.[]; ."@title"=="Companies" and ."@folder"==false))")) << reply.body;
  // The folder must stay out of the list of views, as each kind has its own list.
  EXPECT_TRUE(Jq(R"(all(.[]; ."@title" != "Favourites"))")) << reply.body;
  reply = Curl("", std::string(kApi) + "folders");
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(Jq(R"(.[] | select(."@title"=="Favourites") | ."@folder"==true and
                  (."@href" | test("^/apps/crm.nsf/api/kelvo/folders/[0-9A-F]{32}$")))"))
      << reply.body;
  // Exactly one folder, so the check above has looked at the whole list.
  EXPECT_EQ(Python("import json,sys; print(len(json.load(sys.stdin)))"), "1\n");

  for (const char* list : {"views", "folders", "forms", "pages", "subforms"}) {
    SCOPED_TRACE(list);
    reply = Curl("", std::string(kApi) + list + "?format=csv");
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.head.find("Content-type: text/csv"), reply.head.find("Content-type:")) << reply.head;
    // Views and folders have nine columns, the other lists five. The row count includes the
    // header: "9 2" is one view or folder, and "5 1" is a header alone, as the demo database lists
    // no forms, pages or subforms.
    const bool views = std::string(list) == "views" || std::string(list) == "folders";
    EXPECT_EQ(Python("import csv,sys; rows=list(csv.reader(sys.stdin)); "
                     "print(rows[0][0], len(rows[0]), len(rows), all(len(r)==len(rows[0]) for r in rows))"),
              std::string("TITLE ") + (views ? "9 2" : "5 1") + " True\n")
        << reply.body;
    reply = Curl("", std::string(kApi) + list + "?format=xml");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(XmlValid(), "valid\n") << reply.body;
  }
  reply = Curl("", std::string(kApi) + "folders?format=xml");
  EXPECT_EQ(Xpath("string(/folders/folder/@folder)"), "true\n") << reply.body;
  EXPECT_EQ(Xpath("string(/folders/folder)"), "Favourites\n");
}

TEST_F(DemoViews, EntriesInViewOrderWithPagingAndKeys) {
  // The tool's reading of the view is the reference: the replies must hold the same entries in the
  // same order.
  const std::string rows = ViewRead("Companies");
  ASSERT_EQ(std::count(rows.begin(), rows.end(), '\n'), 3) << rows;
  // The format '%s' keeps percent signs and backslashes in the data as they are. For the names,
  // "-f2-" keeps everything after the UNID, so "Acme Corporation" stays whole.
  const std::string unids = Shell("printf '%s' '" + rows + "' | cut -d' ' -f1");
  const std::string names = Shell("printf '%s' '" + rows + "' | cut -d' ' -f2-");

  CurlReply reply = Curl("", std::string(kApi) + "views/Companies");
  EXPECT_EQ(reply.status, 200) << reply.body;
  // One UNID to a line, as in the reference, so the comparison covers order and number as well as
  // content.
  EXPECT_EQ(Python("import json,sys; [print(d[\"@unid\"]) for d in json.load(sys.stdin)]"), unids) << reply.body;
  reply = Curl("", std::string(kApi) + "views/Companies?format=csv");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Python("import csv,sys; rows=list(csv.DictReader(sys.stdin)); [print(r[\"Name\"]) for r in rows]"), names)
      << reply.body;
  reply = Curl("", std::string(kApi) + "views/Companies?format=xml");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(XmlValid(), "valid\n") << reply.body;
  EXPECT_EQ(Python("import sys,xml.etree.ElementTree as E; [print(n.text) for n in E.parse(sys.stdin).iter(\"Name\")]"),
            names)
      << reply.body;

  // By UNID the same entries as by name.
  reply = Curl("", std::string(kApi) + "views");
  // With -j jq adds no line end, so the result can go straight into a path. The length check below
  // also catches a missing view (0 characters) or two of that title (64).
  const std::string unid = OverBody("jq -j '.[] | select(.\"@title\"==\"Companies\") | .\"@unid\"'");
  ASSERT_EQ(unid.size(), 32u) << reply.body;
  reply = Curl("", std::string(kApi) + "views/" + unid);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Python("import json,sys; [print(d[\"@unid\"]) for d in json.load(sys.stdin)]"), unids) << reply.body;

  // The page after the first two, a key, and a folder.
  reply = Curl("", std::string(kApi) + "views/Companies?pagesize=2&page=2");
  // The inner find gives the end of the first line, the outer one that of the second; what follows
  // is the third UNID, the only entry on page 2 when pages hold two.
  EXPECT_EQ(Python("import json,sys; [print(d[\"@unid\"]) for d in json.load(sys.stdin)]"),
            unids.substr(unids.find('\n', unids.find('\n') + 1) + 1))
      << reply.body;
  const std::string customers = Shell("printf '%s' '" + ViewRead("Companies --key Customers") + "' | cut -d' ' -f2-");
  // Pinned to literal names, so that two empty results cannot agree with each other below.
  EXPECT_EQ(customers, "Acme Corporation\nGlobex\n");
  reply = Curl("", std::string(kApi) + "views/Companies?key=Customers");
  EXPECT_EQ(Python("import json,sys; [print(d[\"Name\"]) for d in json.load(sys.stdin)]"), customers) << reply.body;
  // The X-Key-Value header wins over the key in the URL: Initech is the prospect, while the
  // Customers key would give the two names above.
  reply = Curl("-H 'X-Key-Value: Prospects'", std::string(kApi) + "views/Companies?key=Customers");
  EXPECT_EQ(Python("import json,sys; [print(d[\"Name\"]) for d in json.load(sys.stdin)]"), "Initech\n");
  const std::string favourites = Shell("printf '%s' '" + ViewRead("Favourites") + "' | cut -d' ' -f1");
  ASSERT_EQ(std::count(favourites.begin(), favourites.end(), '\n'), 2) << favourites;
  reply = Curl("", std::string(kApi) + "folders/Favourites");
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Python("import json,sys; [print(d[\"@unid\"]) for d in json.load(sys.stdin)]"), favourites) << reply.body;
}

TEST_F(DemoViews, Refusals) {
  // The text is searched for within the body, so a row may give just the telling part of a
  // message.
  const struct {
    const char* method;
    std::string path;
    int status;
    const char* text;
  } rows[] = {
      {"GET", "views/By%20Nothing", 400, "Invalid view name 'By Nothing'"},
      {"GET", "views/By+Nothing%2fOpen", 400, "Invalid view name 'By Nothing\\Open'"},
      {"GET", "pages/0123456789ABCDEF0123456789ABCDEF", 501, "Rendering pages not yet implemented"},
      {"GET", "forms/Company", 400, "Invalid document UNID 'Company'"},
      {"DELETE", "views", 405, "Only GET method allowed for views"},
      {"PUT", "forms", 405, "Only GET method allowed for forms"},
      {"GET", "views?format=html", 406, "Unable to provide output in format specified in Accept header 'text/html'"},
      {"GET", "forms?format=epub", 406, "Accept header 'application/epub+zip'"},
      {"GET", "views/Companies?format=html", 400, "HTML format not available for rendering collections"},
  };
  // Both "%20" and "+" in a path are read as a blank, and "%2f" appears as a backslash in the
  // message. An unavailable format is 406 for a list but 400 for the entries of a view.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    const CurlReply reply = Curl(std::string("-X ") + row.method, std::string(kApi) + row.path);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    EXPECT_NE(reply.body.find(row.text), std::string::npos) << reply.body;
    // A 405 must also name the allowed method; the line end in the searched text makes sure that
    // GET is the only one.
    if (row.status == 405) {
      EXPECT_NE(reply.head.find("Allow: GET\r\n"), std::string::npos) << reply.head;
    }
  }
}

// HEAD is answered as GET is, with the length the body would have.
TEST_F(DemoViews, HeadAnswersAsGet) {
  for (const std::string& path : {std::string(kApi) + "views", std::string(kApi) + "views/Companies?format=csv",
                                 std::string(kApi) + "folders", std::string(kApi) + "forms",
                                 std::string("/apps/crm.nsf/api/kelvo")}) {
    SCOPED_TRACE(path);
    const CurlReply get = Curl("", path);
    ASSERT_EQ(get.status, 200) << get.body;
    // The option -I makes curl send HEAD.
    const CurlReply head = Curl("-I", path);
    EXPECT_EQ(head.status, 200) << head.head;
    // Nothing changes the database between the two requests, so the lengths can be compared. The
    // line end keeps 12 from matching a header that says 120.
    EXPECT_NE(head.head.find("Content-Length: " + std::to_string(get.body.size()) + "\r\n"), std::string::npos)
        << head.head;
  }
}

// apps/shop.nsf: REST, FormsAllowed "All", no ViewsAllowed or DesignAllowed "All"; configured views
// Orders and "ByDate|dt". apps/design.nsf: everything "All". apps/rpc.nsf: RPC only.
class ConfiguredViews : public ViewListsBase {
 protected:
  void SetUp() override {
    if (!ToolsReady()) GTEST_SKIP() << "curl, jq, xmllint and python3 are needed";
    // The requests in these tests carry no credentials, so Anonymous needs reader access to each
    // database.
    for (const char* db : {"apps/shop.nsf", "apps/design.nsf", "apps/rpc.nsf"}) {
      Nsf(std::string("create ") + db);
      Nsf(std::string("acl set ") + db + " Anonymous reader");
    }
    // Shared by the views below, each of which adds the closing brace. The ascending sort on Name
    // fixes the order of entries that the tests expect.
    const char* columns = R"("columns": [{"title": "Name", "item": "Name", "sort": "ascending"}])";
    // The output of "view create" is kept because the tests address the view by it as a UNID.
    orders_ = Nsf("view create apps/shop.nsf",
                  std::string(R"({"name": "Orders", "selection": "SELECT Form = \"Order\"", )") + columns + "}");
    // Gets no configuration document below, so it must be refused by name and by UNID.
    secret_ = Nsf("view create apps/shop.nsf", std::string(R"({"name": "Secret", )") + columns + "}");
    Nsf("view create apps/shop.nsf", std::string(R"({"name": "By Date|ByDate|dt", )") + columns + "}");
    Nsf("view create apps/shop.nsf", std::string(R"({"name": "Pinned", "folder": true, )") + columns + "}");
    // The protected document added after these is named Charlie to sort between Beta and Delta, in
    // the middle of the pages rather than at an end.
    for (const char* name : {"Alpha", "Beta", "Delta", "Echo"}) {
      Nsf("put apps/shop.nsf", std::string(R"({"Form": "Order", "Name": ")") + name + "\"}");
    }
    // Readable by nobody the requests name.
    Nsf("put apps/shop.nsf",
        R"({"Form": "Order", "Name": "Charlie", "Readers": {"@flags": ["readers", "summary"], "value": "CN=Nobody/O=Elsewhere"}})");
    // Gives the database a form, so that an empty list of forms later comes from the permissions
    // and not from there being none.
    Nsf("put apps/shop.nsf --class 4", R"({"$TITLE": "Order"})");

    // The title has an ampersand, a comma and quotes, which XML, CSV and JSON each have to write
    // in their own way.
    Nsf("put apps/design.nsf --class 4", R"({"$TITLE": "Orders & Returns, \"Ltd\"", "$Comment": "a <b> & c"})");
    Nsf("put apps/design.nsf --class 4", R"({"$TITLE": "Invoice|inv", "$Flags": ""})");
    // The flags decide the list: "U" puts a design note among the subforms, "W" among the pages,
    // and the "@" one further down appears in none of the three lists.
    Nsf("put apps/design.nsf --class 4", R"({"$TITLE": "Address", "$Flags": "U"})");
    Nsf("put apps/design.nsf --class 4", R"({"$TITLE": "Welcome", "$Flags": "W", "$WebFlags": "H"})");
    Nsf("put apps/design.nsf --class 4", R"({"$TITLE": "Mail merge", "$Flags": "@"})");
    // Enough views that the list passes many times 900 characters.
    for (int i = 0; i < 12; ++i) {
      // The line break in the comment makes one CSV record span two lines, and the quotes and
      // markup characters need escaping in the other formats.
      Nsf("put apps/design.nsf --class 8", R"({"$TITLE": "View )" + std::to_string(100 + i) +
                                               R"(", "$Comment": "Ten & <twenty> \"quoted\", and\nlines"})");
    }
    // A comment holding characters XML 1.0 cannot carry (U+FFFF, U+FFFE).
    Nsf("put apps/design.nsf --class 8", R"({"$TITLE": "Agenda", "$Flags": "c", "$Comment": "odd \uffff\ufffe end"})");
    Nsf("put apps/design.nsf --class 4104", R"({"$TITLE": "Mine"})");  // a private view (0x1008)

    // The results come in the order of the entries, so [0] belongs to apps/shop.nsf; the two view
    // documents below are attached to it as their parent.
    const std::string shop =
        WriteServingConfig({{"apps/shop.nsf", R"("KelvoEnabled": ["REST"], "FormsAllowed": "All")"},
                            {"apps/rpc.nsf", R"("KelvoEnabled": ["RPC"], "ViewsAllowed": "All")"},
                            {"apps/design.nsf", R"("KelvoEnabled": ["REST"], "FormsAllowed": "All",
                                                   "ViewsAllowed": "All", "DesignAllowed": "All")"}})[0];
    Nsf("put config.nsf --parent " + shop, R"({"Form": "View", "ViewName": "Orders", "KelvoEnabled": "REST"})");
    // Names the view by its aliases only, without the title "By Date"; it must still be
    // recognised, under its title too.
    Nsf("put config.nsf --parent " + shop, R"({"Form": "View", "ViewName": "ByDate|dt", "KelvoEnabled": "REST"})");
    // Started last, when the databases and the configuration are complete.
    StartHost();
  }
  std::string Titles() { return OverBody("jq -c '[.[].\"@title\"]'"); }
  std::string Names() { return OverBody("jq -c '[.[].Name]'"); }

  std::string orders_, secret_;
};

TEST_F(ConfiguredViews, OnlyConfiguredViewsAreListedAndServed) {
  const std::string shop = "/apps/shop.nsf/api/kelvo/";
  CurlReply reply = Curl("", shop + "views");
  EXPECT_EQ(reply.status, 200);
  // Secret exists but is not configured, so it is not even listed.
  EXPECT_EQ(Titles(), R"(["Orders","By Date"])" "\n") << reply.body;
  // Of the two aliases only the first is shown, though a request may use either.
  EXPECT_TRUE(Jq(R"(.[1]."@alias" == "ByDate")")) << reply.body;
  reply = Curl("", shop + "folders");
  // Pinned exists in the database; the empty list comes from its not being configured.
  EXPECT_EQ(reply.body, "[]");

  // A UNID opens no way round the permission, and the refusal repeats the view as the request
  // named it. The last row has ViewsAllowed "All" but only RPC enabled, so the database is refused
  // before its views matter.
  const struct {
    std::string path;
    int status;
    std::string text;
  } rows[] = {
      {"views/Orders", 200, "Alpha"},
      {"views/" + orders_, 200, "Alpha"},
      {"views/By%20Date", 200, "["},
      {"views/ByDate", 200, "["},
      {"views/dt", 200, "["},
      {"views/Secret", 403, "View 'Secret' not authorized for REST API"},
      {"views/" + secret_, 403, "View '" + secret_ + "' not authorized for REST API"},
      {"folders/Pinned", 403, "View 'Pinned' not authorized for REST API"},
      {"/apps/rpc.nsf/api/kelvo/views/Orders", 403, "Database 'apps/rpc.nsf' not enabled for REST API"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.path);
    // A path that starts with a slash is complete in itself, which lets one row address another
    // database.
    reply = Curl("", row.path[0] == '/' ? row.path : shop + row.path);
    EXPECT_EQ(reply.status, row.status) << reply.body;
    EXPECT_NE(reply.body.find(row.text), std::string::npos) << reply.body;
  }
  // Forms "All" without design "All" lists no form; pages and subforms need design "All" too.
  for (const char* list : {"forms", "pages", "subforms"}) {
    reply = Curl("", shop + list);
    EXPECT_EQ(reply.status, 200) << list;
    EXPECT_EQ(reply.body, "[]") << list;
  }
}

TEST_F(ConfiguredViews, ReaderProtectedDocumentLeavesEntriesAndPaging) {
  const std::string orders = "/apps/shop.nsf/api/kelvo/views/Orders";
  const struct {
    const char* query;
    const char* names;
  } pages[] = {
      {"", R"(["Alpha","Beta","Delta","Echo"])"},
      {"?pagesize=2&page=2", R"(["Delta","Echo"])"},
      {"?start=2&count=2", R"(["Beta","Delta"])"},
      {"?pagesize=2&page=3", R"([])"},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.query);
    const CurlReply reply = Curl("", orders + page.query);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(Names(), std::string(page.names) + "\n") << reply.body;
  }
  CurlReply reply = Curl("", orders + "?format=csv");
  EXPECT_EQ(Python("import csv,sys; print([r[\"Name\"] for r in csv.DictReader(sys.stdin)])"),
            "['Alpha', 'Beta', 'Delta', 'Echo']\n")
      << reply.body;
  // Searches the raw text, so the hidden name may not turn up anywhere in the reply, in an entry
  // or elsewhere.
  reply = Curl("", orders + "?format=xml");
  EXPECT_EQ(reply.body.find("Charlie"), std::string::npos) << reply.body;
}

// The host keeps the decoded indexes of views between requests: each change made between two requests
// (a new document, a changed one, a deleted one, by another program) is in the next reply.
TEST_F(ConfiguredViews, ChangesBetweenRequestsAreServed) {
  const std::string orders = "/apps/shop.nsf/api/kelvo/views/Orders";
  // Sends a new request on each call, so every comparison sees the state after the change just
  // before it.
  auto names = [&] {
    const CurlReply reply = Curl("", orders);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return Names();
  };
  EXPECT_EQ(names(), "[\"Alpha\",\"Beta\",\"Delta\",\"Echo\"]\n");
  // Asked twice with no change between, so that an index kept from the first request is there when
  // the changes begin.
  EXPECT_EQ(names(), "[\"Alpha\",\"Beta\",\"Delta\",\"Echo\"]\n");
  const std::string unid = Nsf("put apps/shop.nsf", R"({"Form": "Order", "Name": "Bravo"})");
  EXPECT_EQ(names(), "[\"Alpha\",\"Beta\",\"Bravo\",\"Delta\",\"Echo\"]\n");
  // Changes the sorted column, so the entry must move: as Bravo it stood third, as Zulu it comes
  // last.
  Nsf("eval apps/shop.nsf 'FIELD Name := \"Zulu\"; Name' --unid " + unid + " --save");
  EXPECT_EQ(names(), "[\"Alpha\",\"Beta\",\"Delta\",\"Echo\",\"Zulu\"]\n");
  Nsf("rm apps/shop.nsf " + unid);
  EXPECT_EQ(names(), "[\"Alpha\",\"Beta\",\"Delta\",\"Echo\"]\n");
  // The view itself made anew under its name, then removed: the name finds the new one, then none.
  const char* columns = R"("columns": [{"title": "Name", "item": "Name", "sort": "descending"}])";
  // The new view sorts descending, so the order of the reply tells whether it came from the new
  // view or from the index of the removed one.
  Nsf("rm apps/shop.nsf " + orders_);
  const std::string again =
      Nsf("view create apps/shop.nsf",
          std::string(R"({"name": "Orders", "selection": "SELECT Form = \"Order\"", )") + columns + "}");
  EXPECT_EQ(names(), "[\"Echo\",\"Delta\",\"Beta\",\"Alpha\"]\n");
  Nsf("rm apps/shop.nsf " + again);
  // The configuration still names Orders, but with no such view in the database the reply is 400,
  // as for an unknown name, and not 403.
  EXPECT_EQ(Curl("", orders).status, 400);
}

TEST_F(ConfiguredViews, DesignListsWriteEveryTitleWhole) {
  const std::string design = "/apps/design.nsf/api/kelvo/";
  const std::string odd = "Orders & Returns, \"Ltd\"";
  CurlReply reply = Curl("", design + "forms");
  EXPECT_EQ(reply.status, 200);
  // The get calls print None where a form has no alias or no comment, so the row also shows that
  // no empty text is sent in their place.
  EXPECT_EQ(Python("import json,sys; print([(f[\"@title\"], f.get(\"@alias\"), f.get(\"@comment\"), f[\"@contentType\"]) "
                   "for f in json.load(sys.stdin)])"),
            "[('Orders & Returns, \"Ltd\"', None, 'a <b> & c', 'Notes'), ('Invoice', 'inv', None, 'Notes')]\n")
      << reply.body;
  reply = Curl("", design + "forms?format=xml");
  EXPECT_EQ(XmlValid(), "valid\n") << reply.body;
  // The root element is "views" for forms as well. Two of the five design notes of this class
  // count as forms; the subform, the page and the "@" one do not.
  EXPECT_EQ(Xpath("count(/views/form)"), "2\n");
  EXPECT_EQ(Xpath("string(/views/form[1])"), odd + "\n");
  reply = Curl("", design + "forms?format=csv");
  EXPECT_EQ(reply.body.back(), '\n');
  // The header and two forms, three line ends in all; the comma and quotes in the first title must
  // not add a record or a column.
  EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), '\n'), 3) << reply.body;
  EXPECT_EQ(Python("import csv,sys; rows=list(csv.reader(sys.stdin)); print(len(rows), rows[1][0], rows[2][0])"),
            "3 " + odd + " Invoice\n")
      << reply.body;

  reply = Curl("", design + "pages");
  // The page has "H" in $WebFlags and is given as text/html, where the forms above are given as
  // Notes.
  EXPECT_TRUE(Jq(R"([.[] | [."@title", ."@contentType"]] == [["Welcome", "text/html"]])")) << reply.body;
  reply = Curl("", design + "subforms");
  EXPECT_EQ(Titles(), R"(["Address"])" "\n") << reply.body;
  // A form addressed by UNID gives the list of its collection.
  reply = Curl("", design + "forms");
  // Without a line end, as the value goes into the next request's path.
  const std::string form = OverBody("jq -j '.[0].\"@unid\"'");
  reply = Curl("", design + "forms/" + form);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Titles(), R"([")" "Orders & Returns, \\\"Ltd\\\"" R"(","Invoice"])" "\n") << reply.body;

  // A long view list: escaped comments, calendar and private views, the root closed once.
  reply = Curl("", design + "views");
  // The 14 are the twelve numbered views, Agenda and Mine. Agenda's "c" flag makes it a calendar,
  // and the class 4104, which is 4096 + 8, makes Mine private.
  EXPECT_EQ(Python("import json,sys; v=json.load(sys.stdin); print(len(v), v[0][\"@comment\"] == "
                   "\"Ten & <twenty> \\\"quoted\\\", and\\nlines\", [(x[\"@title\"], x[\"@calendar\"], x[\"@private\"]) "
                   "for x in v[-2:]])"),
            "14 True [('Agenda', True, False), ('Mine', False, True)]\n")
      << reply.body;
  reply = Curl("", design + "views?format=xml");
  EXPECT_EQ(XmlValid(), "valid\n") << reply.body;
  EXPECT_EQ(Xpath("count(/views/view)"), "14\n");
  // An XML parser turns a plain line break in an attribute into a blank, so getting it back here
  // shows that it was written as a character reference.
  EXPECT_EQ(Xpath("string(/views/view[1]/@comment)"), "Ten & <twenty> \"quoted\", and\nlines\n");
  // XML shows them as '?'; JSON, which can carry them, keeps them.
  EXPECT_EQ(Xpath("string(/views/view[13]/@comment)"), "odd ?? end\n");
  // The closing tag has 8 characters, so at size - 9 exactly one character follows it. The next
  // check, first position equal to last, shows that it occurs once.
  EXPECT_EQ(reply.body.find("</views>"), reply.body.size() - 9) << reply.body;
  EXPECT_EQ(reply.body.find("</views>"), reply.body.rfind("</views>"));
  reply = Curl("", design + "views");
  // Index 12 here is the same view as view[13] above, since jq counts from 0 and XPath from 1.
  EXPECT_TRUE(Jq(R"(.[12]."@comment" == "odd \uffff\ufffe end")")) << reply.body;
  reply = Curl("", design + "views?format=csv");
  // A header and 14 views make 15 records in spite of the line breaks within comments. Column 3 is
  // the comment, and columns 6 and 7 of the last record are the calendar and private marks of
  // Mine.
  EXPECT_EQ(Python("import csv,sys; rows=list(csv.reader(sys.stdin)); print(len(rows), rows[1][3] == "
                   "\"Ten & <twenty> \\\"quoted\\\", and\\nlines\", rows[-1][6:8])"),
            "15 True ['false', 'true']\n")
      << reply.body;
}

}  // namespace
