// Document writes through the running host with curl: a document posted without a Form item can be
// changed afterwards, a Reader who can see a document is refused its PUT with 403, and a posted formula
// that writes a setting or runs past a limit stores nothing and says why.
#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;

class UpdateAccessCurl : public qvtest::KelvoCurlFixture {
 protected:
  // apps/open.nsf without configured forms: demo edits, reader reads.
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    Settings("QuorvelFormulaMaxSteps=1000\n");
    Nsf("user add CN=Demo/O=Quorvel --short demo --password-stdin", "demo\n");
    Nsf("user add CN=Reader/O=Quorvel --short reader --password-stdin", "reader\n");
    Nsf("create apps/open.nsf --title Open");
    Nsf("acl set apps/open.nsf CN=Demo/O=Quorvel editor");
    Nsf("acl set apps/open.nsf CN=Reader/O=Quorvel reader");
    WriteServingConfig({{"apps/open.nsf", R"("KelvoEnabled": ["REST", "RPC"], "CreateDocs": "CreateDocs",
                                              "UpdateDocs": "UpdateDocs")"}});
    StartHost();
  }
  std::string Subject(const std::string& unid) {
    return qvtest::Shell(NsfCommand("get apps/open.nsf " + unid) + " | jq -r .Subject");
  }
  static constexpr const char* kDocuments = "/apps/open.nsf/api/kelvo/documents";
};

TEST_F(UpdateAccessCurl, AFormlessDocumentIsUpdatedAndAReaderIsRefused) {
  CurlReply reply = Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", kDocuments,
                         R"({"Subject": "No form"})");
  ASSERT_EQ(reply.status, 201) << reply.body;
  const std::size_t at = reply.head.find("\r\nLocation: ");
  ASSERT_NE(at, std::string::npos) << reply.head;
  const std::string location = reply.head.substr(at + 12, reply.head.find("\r\n", at + 12) - at - 12);
  const std::string unid = location.substr(location.size() - 32);
  const std::string document = std::string(kDocuments) + "/" + unid;

  for (const char* method : {"PUT", "PATCH"}) {
    const std::string subject = std::string("Changed by ") + method;
    reply = Curl("-u demo:demo -X " + std::string(method) + " -H 'Content-Type: application/json'", document,
                 R"({"Subject": ")" + subject + "\"}");
    EXPECT_EQ(reply.status, 200) << method << ": " << reply.body;
    EXPECT_EQ(Subject(unid), subject + "\n");
  }

  // The reader sees the document but may not change it.
  EXPECT_EQ(Curl("-u reader:reader", document).status, 200);
  reply = Curl("-u reader:reader -X PUT -H 'Content-Type: application/json'", document, R"({"Subject": "Reader"})");
  EXPECT_EQ(reply.status, 403) << reply.body;
  EXPECT_EQ(Subject(unid), "Changed by PATCH\n");
}

TEST_F(UpdateAccessCurl, PostedFormulasThatWriteSettingsOrRunPastALimitStoreNothing) {
  struct Row {
    const char* formula;
    const char* says;
  } rows[] = {
      {R"(@SetEnvironment(\"QvProbe\"; \"x\"); \"stored\")", "Formula may not write settings here"},
      {R"(ENVIRONMENT QvProbe := \"x\"; \"stored\")", "Formula may not write settings here"},
      {R"(@For(n := 1; n < 100000; n := n + 1; \"\"); \"stored\")",
       "Formula ran more than the allowed number of steps"},
  };
  for (const Row& row : rows) {
    const CurlReply reply = Curl("-u demo:demo -X POST -H 'Content-Type: application/json'", kDocuments,
                                 std::string(R"({"Subject": "kept out", "Computed": {"@evaluate": ")") + row.formula +
                                     "\"}}");
    EXPECT_EQ(reply.status, 400) << row.formula << ": " << reply.body;
    EXPECT_NE(reply.body.find(row.says), std::string::npos) << row.formula << ": " << reply.body;
  }
  EXPECT_EQ(qvtest::Shell(NsfCommand("info apps/open.nsf") + " | jq .documents"), "0\n");
  EXPECT_EQ(qvtest::Shell("grep -c QvProbe '" + ini_.IniPath() + "'"), "0\n");
}

}  // namespace
