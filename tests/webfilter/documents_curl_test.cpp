// The "documents" collection through the running host, checked with curl and independent tools: creation,
// batches and refused bodies (nsf info counts what was stored), PUT and PATCH (nsf get shows the items),
// deletion and its refusals, the rich-text item list read by jq, python's csv module and xmllint, and
// the refusal of design notes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <regex>
#include <string>

#include "platform/nsf/database.h"
#include "platform/nsf/writerlock.h"
#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;
using qvtest::Shell;

constexpr char kDocuments[] = "/apps/crm.nsf/api/kelvo/documents";

class DocumentsCurl : public qvtest::KelvoCurlFixture {
 protected:
  // A data directory like the demo's: apps/crm.nsf (demo edits and deletes, Anonymous reads) with the
  // configured forms Locked (no deletions) and Memo (deletions), and apps/archive.nsf, which may create
  // documents but neither update nor delete them.
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    Nsf("user add CN=Demo/O=Quorvel --short demo --password-stdin", "demo\n");
    for (const char* db : {"apps/crm.nsf", "apps/archive.nsf"}) {
      Nsf(std::string("create ") + db + " --title CRM");
      Nsf(std::string("acl set ") + db + " CN=Demo/O=Quorvel editor --delete");
      Nsf(std::string("acl set ") + db + " Anonymous reader");
    }
    const std::vector<std::string> served = WriteServingConfig(
        {{"apps/crm.nsf", R"("KelvoEnabled": ["REST", "RPC"], "CreateDocs": "CreateDocs", "UpdateDocs": "UpdateDocs",
                             "DeleteDocs": "DeleteDocs")"},
         {"apps/archive.nsf", R"("KelvoEnabled": ["REST", "RPC"], "CreateDocs": "CreateDocs")"}},
        "quorvel-config.nsf");
    Nsf("put quorvel-config.nsf --parent " + served[0], R"({"Form": "Form", "FormName": "Locked"})");
    Nsf("put quorvel-config.nsf --parent " + served[0],
        R"({"Form": "Form", "FormName": "Memo", "DeleteDocs": "DeleteDocs", "CreateDocs": "CreateDocs",
            "UpdateDocs": "UpdateDocs", "KelvoEnabled": ["REST", "RPC"]})");
    StartHost();
  }
  CurlReply Post(const std::string& body, const std::string& content_type = "application/json",
                 const std::string& path = kDocuments) {
    return Curl("-u demo:demo -X POST -H 'Content-Type: " + content_type + "'", path, body);
  }
  std::string Header(const CurlReply& reply, const std::string& name) {
    const std::size_t at = reply.head.find("\r\n" + name + ": ");
    if (at == std::string::npos) return "";
    const std::size_t from = at + name.size() + 4;
    return reply.head.substr(from, reply.head.find("\r\n", from) - from);
  }
  int Documents(const std::string& db = "apps/crm.nsf") {
    return std::atoi(Shell(NsfCommand("info " + db) + " | jq .documents").c_str());
  }
  static bool Contains(const CurlReply& reply, const std::string& text) {
    return reply.body.find(text) != std::string::npos;
  }
};

TEST_F(DocumentsCurl, CreationBatchesAndRefusedBodies) {
  CurlReply reply = Post(R"({"Form":"Memo","Subject":"Hi","Count":3})");
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 201 Created\r\n", 0), 0u) << reply.head << reply.body;
  const std::string location = Header(reply, "Location");
  EXPECT_TRUE(std::regex_match(location, std::regex("/apps/crm\\.nsf/api/kelvo/documents/[0-9A-F]{32}"))) << location;
  const std::string unid = location.substr(location.size() - 32);
  EXPECT_EQ(Shell(NsfCommand("get apps/crm.nsf " + unid) +
                  " | jq -e '.Subject == \"Hi\" and .Count == 3' >/dev/null && echo ok"),
            "ok\n");

  reply = Post(R"([{"Form":"Memo","Subject":"One"},{"Form":"Memo","Subject":"Two"}])",
               "application/json; charset=utf-8");
  EXPECT_EQ(reply.status, 201) << reply.body;
  EXPECT_TRUE(std::regex_match(Header(reply, "Location"),
                               std::regex("/apps/crm\\.nsf/api/kelvo/documents/batch-[0-9]+")))
      << reply.head;
  const int stored = Documents();
  EXPECT_EQ(stored, 3);

  // A POST to the folders collection creates documents the same way.
  reply = Post(R"({"Form":"Memo","Subject":"Filed"})", "application/json", "/apps/crm.nsf/api/kelvo/folders");
  EXPECT_EQ(reply.status, 201) << reply.body;
  EXPECT_TRUE(std::regex_match(Header(reply, "Location"),
                               std::regex("/apps/crm\\.nsf/api/kelvo/documents/[0-9A-F]{32}")))
      << reply.head;
  EXPECT_EQ(Documents(), stored + 1);

  reply = Post(R"({"Subject":)");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "Document not created due to badly formed JSON")) << reply.body;
  reply = Post(R"([{"Form":"Memo","Subject":"a"},{"Form":"Memo","Subject":"b"},{"Subject":])");
  EXPECT_EQ(reply.status, 400) << reply.body;
  EXPECT_EQ(Documents(), stored + 1);

  // Failures the import reports with a text name it on the page.
  reply = Post(R"({"Form":"Memo","$Secret":"x"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "Document not created. Item &#39;$Secret&#39;")) << reply.body;
  std::string items = "a0";
  for (int i = 1; i <= 100; ++i) items += ",a" + std::to_string(i);
  reply = Curl("-u demo:demo -X POST -H 'Content-Type: application/json' -H 'X-Items-List: " + items + "'",
               kDocuments, R"({"Form":"Memo","a0":"x"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "Document not created. X-Items-List")) << reply.body;
  // A text holding "\u0000" would be stored cut at its NUL: refused, nothing stored.
  for (const char* body : {R"({"Form":"Memo","Subject":"before\u0000after"})",
                           R"({"Form":"Memo","Tags":["a","b\u0000c"]})",
                           R"({"Form":"Memo","Body":{"type":"html","content":"<p>a\u0000b</p>"}})"}) {
    reply = Post(body);
    EXPECT_EQ(reply.status, 400) << body;
    EXPECT_TRUE(Contains(reply, "not written: texts must not hold NUL characters")) << reply.body;
  }
  reply = Curl("-u demo:demo -X PATCH -H 'Content-Type: application/json'", std::string(kDocuments) + "/" + unid,
               R"({"Subject":"Hi\u0000there"})");
  EXPECT_EQ(reply.status, 400) << reply.body;
  EXPECT_EQ(Shell(NsfCommand("get apps/crm.nsf " + unid) + " | jq -r .Subject"), "Hi\n");
  EXPECT_EQ(Documents(), stored + 1);
}

TEST_F(DocumentsCurl, UpdateDropsOrKeepsUnnamedItems) {
  const std::string unid = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": "Hi", "Extra": "kept"})");
  CurlReply reply = Curl("-u demo:demo -X PATCH -H 'Content-Type: application/json'",
                         std::string(kDocuments) + "/" + unid, R"({"Subject": "Patched"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Header(reply, "Location"), std::string(kDocuments) + "/" + unid);
  const std::string get = NsfCommand("get apps/crm.nsf " + unid);
  EXPECT_EQ(Shell(get + " | jq -e '.Subject == \"Patched\" and .Extra == \"kept\"' >/dev/null && echo ok"), "ok\n");

  reply = Curl("-u demo:demo -X PUT -H 'Content-Type: application/json'", std::string(kDocuments) + "/" + unid,
               R"({"Subject": "Put"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Shell(get + " | jq -e '.Subject == \"Put\" and has(\"Extra\") == false' >/dev/null && echo ok"), "ok\n");

  const std::string before = Nsf("get apps/crm.nsf " + unid);
  reply = Curl("-u demo:demo -X PUT -H 'Content-Type: application/json'", std::string(kDocuments) + "/" + unid,
               R"({"Subject": )");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "Document with UNID '" + unid + "' not updated due to badly formed JSON"))
      << reply.body;
  reply = Curl("-u demo:demo -X PUT -H 'Content-Type: application/json'", std::string(kDocuments) + "/" + unid,
               R"({"$Secret": "x"})");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "Document not updated. Item &#39;$Secret&#39;")) << reply.body;
  // An array names no item: a PUT of one would delete them all.
  for (const char* method : {"PUT", "PATCH"}) {
    reply = Curl(std::string("-u demo:demo -X ") + method + " -H 'Content-Type: application/json'",
                 std::string(kDocuments) + "/" + unid, R"([{"Subject": "In an array"}])");
    EXPECT_EQ(reply.status, 400) << method;
    EXPECT_TRUE(Contains(reply, "Document not updated. The body is an array")) << reply.body;
  }
  EXPECT_EQ(Nsf("get apps/crm.nsf " + unid), before);

  // A document with more items than a read lists: its JSON says how many were left out, and a PUT of
  // that JSON, which would delete them, is refused; a PATCH of it changes nothing that was stored.
  std::string many = R"({"Form": "Memo")";
  for (int i = 0; i < 1100; ++i) many += ", \"I" + std::to_string(i) + "\": \"v\"";
  const std::string wide = Nsf("put apps/crm.nsf", many + "}");
  const std::string wide_path = std::string(kDocuments) + "/" + wide;
  const std::string stored = Nsf("get apps/crm.nsf " + wide);
  const CurlReply read = Curl("-u demo:demo", wide_path);
  ASSERT_EQ(read.status, 200);
  EXPECT_TRUE(Contains(read, "\"@itemsomitted\"")) << read.body.substr(0, 300);
  reply = Curl("-u demo:demo -X PUT -H 'Content-Type: application/json'", wide_path, read.body);
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "which a PUT would delete: send the changes with PATCH")) << reply.body;
  EXPECT_EQ(Nsf("get apps/crm.nsf " + wide), stored);
  reply = Curl("-u demo:demo -X PATCH -H 'Content-Type: application/json'", wide_path, read.body);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_EQ(Shell(NsfCommand("get apps/crm.nsf " + wide) + " | jq 'keys | length'"), "1107\n");
}

TEST_F(DocumentsCurl, AddressingAndContentTypeRefusals) {
  CurlReply reply = Post("{}", "application/json; charset=latin1");
  EXPECT_EQ(reply.status, 415) << reply.body;
  EXPECT_EQ(Post("{}", "text/html").status, 415);
  reply = Post("{}", "application/json", std::string(kDocuments) + "/0123456789ABCDEF0123456789ABCDEF");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "No document UNID should be specified in POST")) << reply.body;
  reply = Curl("-u demo:demo", kDocuments);
  EXPECT_EQ(reply.status, 405);
  EXPECT_NE(reply.head.find("\r\nAllow: POST\r\n"), std::string::npos) << reply.head;
  EXPECT_TRUE(Contains(reply, "Only POST allowed on document collection. Add document UNID for other methods."));
  reply = Curl("-X OPTIONS", kDocuments);
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.head.find("\r\nAllow: POST\r\n"), std::string::npos) << reply.head;
  reply = Curl("", std::string(kDocuments) + "/0123456789ABCDEF0123456789ABCDEG");
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "Invalid document UNID '0123456789ABCDEF0123456789ABCDEG'")) << reply.body;
  reply = Curl("", std::string(kDocuments) + "/batch-" + std::string(140, '7'));
  EXPECT_EQ(reply.status, 400);
  EXPECT_TRUE(Contains(reply, "Invalid document UNID 'batch-77")) << reply.body;
}

TEST_F(DocumentsCurl, DeletionAndItsRefusals) {
  const std::string memo = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": "Bye"})");
  const std::string locked = Nsf("put apps/crm.nsf", R"({"Form": "Locked", "Subject": "Stays"})");
  const std::string plain = Nsf("put apps/crm.nsf", R"({"Form": "Other", "Subject": "Goes"})");

  // Anonymous reads only: the refusal asks for a login.
  CurlReply reply = Curl("-X DELETE", std::string(kDocuments) + "/" + memo);
  EXPECT_EQ(reply.status, 401) << reply.body;
  EXPECT_NE(reply.head.find("\r\nWWW-Authenticate: Basic realm="), std::string::npos) << reply.head;
  EXPECT_TRUE(Contains(reply, "Document with UNID '" + memo + "' could not be deleted")) << reply.body;

  reply = Curl("-u demo:demo -X DELETE", std::string(kDocuments) + "/" + memo);
  EXPECT_EQ(reply.head.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.head << reply.body;
  EXPECT_NE(reply.head.find("\r\nContent-Length: 0\r\n"), std::string::npos);
  reply = Curl("-u demo:demo -X DELETE", std::string(kDocuments) + "/" + memo);
  EXPECT_EQ(reply.status, 404);
  EXPECT_TRUE(Contains(reply, "Document with UNID '" + memo + "' has been deleted")) << reply.body;
  reply = Curl("-u demo:demo -X DELETE", std::string(kDocuments) + "/0123456789abcdef0123456789abcdef");
  EXPECT_EQ(reply.status, 404);
  EXPECT_TRUE(Contains(reply, "Document with UNID '0123456789abcdef0123456789abcdef' not found")) << reply.body;

  // A configured form without DeleteDocs keeps its documents; an unconfigured form follows the database.
  reply = Curl("-u demo:demo -X DELETE", std::string(kDocuments) + "/" + locked);
  EXPECT_EQ(reply.status, 403);
  EXPECT_TRUE(Contains(reply, "Unable to delete UNID '" + locked + "' as it not enabled for deletion")) << reply.body;
  EXPECT_EQ(Curl("-u demo:demo -X DELETE", std::string(kDocuments) + "/" + plain).status, 200);
  EXPECT_EQ(Documents(), 1);

  const std::string archived = Nsf("put apps/archive.nsf", R"({"Form": "Memo", "Subject": "Old"})");
  reply = Curl("-u demo:demo -X DELETE", "/apps/archive.nsf/api/kelvo/documents/" + archived);
  EXPECT_EQ(reply.status, 403);
  EXPECT_TRUE(Contains(reply, "Database 'apps/archive.nsf' not enabled for deletions")) << reply.body;
}

TEST_F(DocumentsCurl, UpdateWithoutUpdateDocsLeavesTheDocument) {
  const std::string unid = Nsf("put apps/archive.nsf", R"({"Form": "Memo", "Subject": "Old"})");
  const std::string before = Nsf("get apps/archive.nsf " + unid);
  const CurlReply reply = Curl("-u demo:demo -X PUT -H 'Content-Type: application/json'",
                               "/apps/archive.nsf/api/kelvo/documents/" + unid, R"({"Subject": "New"})");
  EXPECT_EQ(reply.status, 403);
  EXPECT_TRUE(Contains(reply, "Database 'apps/archive.nsf' not enabled for updating documents with REST API"))
      << reply.body;
  EXPECT_EQ(Nsf("get apps/archive.nsf " + unid), before);
}

TEST_F(DocumentsCurl, RichTextItemListInThreeFormats) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint") && qvtest::HaveTool("python3"), "xmllint and python3");
  // Body stored in two parts, a second rich-text item, a $-named one (no SystemFieldsAllowed) and text.
  const std::string unid = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": "x",
      "Body": {"@items": [{"@cd": "AQID"}, {"@cd": "BAUG"}]}, "Notes_2": {"@cd": "AQID"},
      "$Hidden": {"@cd": "AQID"}})");
  const std::string list = std::string(kDocuments) + "/" + unid + "/rtitems";
  CurlReply reply = Curl("", list);
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(R"(type == "array")")) << reply.body;
  EXPECT_TRUE(Jq(R"(map(.item) == ["Body", "Notes_2"] and all(.[]; .type == "richtext") and
                  .[0]["@href"] == "/apps/crm.nsf/api/kelvo/documents/)" +
                 unid + R"(/rtitems/Body")"))
      << reply.body;

  reply = Curl("", list + "?format=csv");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.head.find("Content-type: text/csv"), std::string::npos) << reply.head;
  const std::string csv_check =
      "python3 -c 'import csv,sys; rows=list(csv.reader(open(sys.argv[1], newline=\"\")));"
      " assert rows[0]==[\"ITEM\",\"TYPE\",\"URL\"], rows;"
      " assert [r[0] for r in rows[1:]]==[\"Body\",\"Notes_2\"], rows;"
      " assert all(r[1]==\"richtext\" and r[2].endswith(\"/rtitems/\"+r[0]) for r in rows[1:]); print(\"ok\")' '" +
      ini_.File("body.txt") + "'";
  EXPECT_EQ(Shell(csv_check), "ok\n") << reply.body;
  EXPECT_EQ(std::count(reply.body.begin(), reply.body.end(), '\n'), 3);

  reply = Curl("-H 'Accept: text/xml'", list);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(Shell("xmllint --noout '" + ini_.File("body.txt") + "' && echo ok"), "ok\n") << reply.body;
  EXPECT_EQ(Shell("xmllint --xpath 'count(/items/item[@type=\"richtext\"])' '" + ini_.File("body.txt") + "'"), "2\n");

  EXPECT_EQ(Curl("-H 'Accept: text/html'", list).status, 406);
  EXPECT_EQ(Curl("", list + "?format=epub").status, 400);
  reply = Curl("-X OPTIONS", list);
  EXPECT_NE(reply.head.find("\r\nAllow: GET,OPTIONS\r\n"), std::string::npos) << reply.head;
}

TEST_F(DocumentsCurl, JsonRpcOnDocumentsItemsAndDesignNotes) {
  const std::string unid = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": "Hi"})");
  const std::string form = Nsf("put apps/crm.nsf --class 4", R"({"$TITLE": "Memo"})");
  const std::string call = R"({"jsonrpc": "2.0", "method": "db.getTitle", "id": 1})";
  CurlReply reply = Post(call, "application/json", std::string(kDocuments) + "/" + unid + "/rpc");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(R"(.result == "CRM" and .id == 1)")) << reply.body;
  reply = Post(call, "application/json", std::string(kDocuments) + "/" + unid + "/rtitems/Body/rpc");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(R"(.result == "CRM")")) << reply.body;

  for (const std::string& path : {std::string(kDocuments) + "/" + form + "/rpc",
                                  std::string(kDocuments) + "/" + form + "/rtitems/Body/rpc"}) {
    reply = Post(call, "application/json", path);
    EXPECT_EQ(reply.status, 403) << path;
    EXPECT_TRUE(Contains(reply, "Unable to use UNID '" + form + "' as it is not a document")) << reply.body;
  }
  EXPECT_EQ(Post(call, "application/json; charset=latin1", std::string(kDocuments) + "/" + unid + "/rpc").status, 415);
  reply = Post(call, "application/json", std::string(kDocuments) + "/0123456789ABCDEF0123456789ABCDEF/rpc");
  EXPECT_EQ(reply.status, 404);
  EXPECT_TRUE(Contains(reply, "Unable to open document with invalid UNID: 0123456789ABCDEF0123456789ABCDEF"));
  // A change the requester may not save is a refusal of rights, not a server error: Anonymous (a reader
  // here) is asked to log in, and nothing is stored.
  const std::string before = Nsf("get apps/crm.nsf " + unid);
  reply = Curl("-X POST -H 'Content-Type: application/json'",
               std::string(kDocuments) + "/" + unid + "/rtitems/Body/rpc",
               R"({"jsonrpc": "2.0", "method": "rtc.appendText", "params": {"text": "anonymous"}, "id": 1})");
  EXPECT_EQ(reply.status, 401) << reply.body;
  EXPECT_NE(reply.head.find("WWW-Authenticate: Basic"), std::string::npos) << reply.head;
  EXPECT_EQ(Nsf("get apps/crm.nsf " + unid), before);
  // Reading a design note through the documents collection is refused the same way.
  reply = Curl("", std::string(kDocuments) + "/" + form + "/rtitems");
  EXPECT_EQ(reply.status, 403);
}

// The replies of a posted document's "@script" answer nobody: they must not reach the next request the
// worker serves, another user's page. One worker, so that the next request meets the same session.
TEST_F(DocumentsCurl, ScriptRepliesStayWithTheirRequest) {
  ASSERT_EQ(host_.Stop(), 0);
  Settings("QuorvelHttpWorkers=1\n");
  StartHost();
  CurlReply reply = Post(R"({"Form": "Memo", "Subject": "Scripted",
                             "@script": {"jsonrpc": "2.0", "method": "db.getTitle", "id": 1}})");
  ASSERT_EQ(reply.status, 201) << reply.body;
  const std::string unid = Header(reply, "Location").substr(std::string(kDocuments).size() + 1);
  reply = Curl("-u demo:demo -X PATCH -H 'Content-Type: application/json'", std::string(kDocuments) + "/" + unid,
               R"({"@script": {"jsonrpc": "2.0", "method": "db.getTitle", "id": 2}})");
  ASSERT_EQ(reply.status, 200) << reply.body;
  for (const std::string& path : {std::string(kDocuments) + "/" + unid, std::string(kDocuments) + "/" + unid}) {
    reply = Curl("", path);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.body.find("jsonrpc"), std::string::npos) << reply.body;
    EXPECT_EQ(reply.body.rfind("{\"@unid\":\"" + unid, 0), 0u) << reply.body;
  }
}

// Worker processes that change one document at once each save the whole note: every change that is
// answered with success must be in it afterwards, and a deletion must not be undone by a change in flight.
TEST_F(DocumentsCurl, ConcurrentChangesOfOneDocumentAreAllKept) {
  ASSERT_EQ(host_.Stop(), 0);
  Settings("QuorvelHttpWorkers=4\n");
  StartHost();
  const std::string unid = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Subject": "Shared"})");
  const std::string doc = url_ + kDocuments + "/" + unid;
  // Eight clients, each six PATCHes of an item of its own and six appends to the Body through JSON-RPC.
  const std::string clients =
      "for t in $(seq 8); do ( for i in $(seq 6); do "
      "curl -s --noproxy '*' --max-time 30 -o /dev/null -w '%{http_code}\\n' -u demo:demo -X PATCH "
      "-H 'Content-Type: application/json' --data '{\"F'$t'_'$i'\": \"x\"}' '" + doc + "'; "
      "curl -s --noproxy '*' --max-time 30 -o /dev/null -w '%{http_code}\\n' -u demo:demo -X POST "
      "-H 'Content-Type: application/json' --data '{\"jsonrpc\": \"2.0\", \"method\": \"rtc.appendText\", "
      "\"params\": {\"text\": \"<'$t'-'$i'>\"}, \"id\": 1}' '" + doc + "/rtitems/Body/rpc'; "
      "done ) & done; wait";
  const std::string codes = Shell(clients);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), '\n'), 96);
  EXPECT_EQ(codes.find_first_not_of("200\n"), std::string::npos) << codes;
  const std::string items = Shell(NsfCommand("get apps/crm.nsf " + unid) + " | jq -r 'keys[]' | grep -c '^F[0-9]'");
  EXPECT_EQ(items, "48\n");
  const std::string body = Nsf("rt apps/crm.nsf " + unid + " Body dump");
  int appended = 0;
  for (int t = 1; t <= 8; ++t)
    for (int i = 1; i <= 6; ++i)
      appended += body.find("<" + std::to_string(t) + "-" + std::to_string(i) + ">") != std::string::npos;
  EXPECT_EQ(appended, 48);

  // A writer that holds the lock past the busy bound (here this test) makes a change wait, then refused
  // as busy; once it lets go, the change is made.
  {
    plat::nsf::DBHANDLE db = 0;
    ASSERT_EQ(plat::nsf::DbOpen("apps/crm.nsf", &db), plat::NOERROR);
    plat::nsf::DbWriterLock held;
    ASSERT_EQ(held.Acquire(db, std::chrono::milliseconds(0)), plat::nsf::DbWriterLock::Result::kHeld);
    CurlReply reply = Curl("-u demo:demo -X PATCH -H 'Content-Type: application/json'",
                           std::string(kDocuments) + "/" + unid, R"({"Waited": "no"})");
    EXPECT_EQ(reply.status, 503) << reply.body;
    EXPECT_TRUE(Contains(reply, "Quorvel Kelvo is busy - please try again later.")) << reply.body;
    held.Release();
    reply = Curl("-u demo:demo -X PATCH -H 'Content-Type: application/json'", std::string(kDocuments) + "/" + unid,
                 R"({"Waited": "yes"})");
    EXPECT_EQ(reply.status, 200) << reply.body;
    plat::nsf::DbClose(db);
    EXPECT_EQ(Shell(NsfCommand("get apps/crm.nsf " + unid) + " | jq -r .Waited"), "yes\n");
  }

  // Changes racing a deletion: once the deletion is answered, the document stays deleted.
  const std::string race = "( for i in $(seq 10); do curl -s --noproxy '*' --max-time 30 -o /dev/null -u demo:demo "
                           "-X PATCH -H 'Content-Type: application/json' --data '{\"G'$i'\": 1}' '" + doc + "'; done ) & "
                           "sleep 0.05; curl -s --noproxy '*' --max-time 30 -o /dev/null -w '%{http_code}' -u demo:demo "
                           "-X DELETE '" + doc + "'; wait";
  EXPECT_EQ(Shell(race), "200");
  EXPECT_NE(qvtest::RunNsf(ini_, "get apps/crm.nsf " + unid).rc, 0);
}

}  // namespace
