// The database, document and collection bindings through the running host, read with curl and jq as a
// client would: the database's title and statistics, a document's item connected by named parameters, a
// collection call without a collection, and the web face's refusals (an archive on the server's disk, an
// agent on a form not configured for callers' agents).
#include <gtest/gtest.h>

#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;

constexpr char kDatabaseRpc[] = "/apps/crm.nsf/api/kelvo/rpc";
constexpr char kDocuments[] = "/apps/crm.nsf/api/kelvo/documents/";

class BindingsRpcCurl : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    unid_ = StartWithMemo("Bindings");
    ASSERT_FALSE(unid_.empty());
  }
  std::string unid_;
};

TEST_F(BindingsRpcCurl, DatabaseMembers) {
  CurlReply reply = Post(kDatabaseRpc, R"({"jsonrpc":"2.0","method":"db.getTitle","id":1})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(R"(.result == "CRM" and .id == 1)")) << reply.body;

  reply = Post(kDatabaseRpc, R"({"jsonrpc":"2.0","method":"db.calculateFromJSON","params":{"sourceType":"INLINE",)"
                             R"("source":"[{\"v\":3},{\"v\":5},{\"v\":\"x\"}]","item":"v"},"id":3})");
  EXPECT_TRUE(Jq(".result == 3 and .id == 3")) << reply.body;
  reply = Post(kDatabaseRpc, R"({"jsonrpc":"2.0","method":"db.calculateFromJSON","params":["URI","[]"],"id":4})");
  EXPECT_TRUE(Jq(".error.code == -32602 and .id == 4")) << reply.body;

  // An archive named on the server's disk is refused before anything is read.
  reply = Post(kDatabaseRpc, R"({"jsonrpc":"2.0","method":"db.addDocsWithJSON","params":{"source_Type":"INLINE",)"
                             R"("source":"[]","properties":"Package=/etc/passwd"},"id":5})");
  EXPECT_TRUE(Jq(".error.code == -32600 and .id == 5")) << reply.body;

  // Documents Anonymous, made a reader, may not add or change: asked to log in, nothing stored. An
  // editor's update goes through; one of a value that cannot be stored is an error, not null.
  Nsf("acl set apps/crm.nsf Anonymous reader");
  const std::string add = R"({"jsonrpc":"2.0","method":"db.addDocsWithJSON","params":{"source_Type":"INLINE",)"
                          R"("source":"[{\"Form\":\"Anon\"}]"},"id":7})";
  reply = Curl("-X POST -H 'Content-Type: application/json'", kDatabaseRpc, add);
  EXPECT_EQ(reply.status, 401) << reply.body;
  EXPECT_NE(reply.head.find("WWW-Authenticate: Basic"), std::string::npos) << reply.head;
  EXPECT_EQ(Nsf("search apps/crm.nsf 'Form = \"Anon\"'"), "");
  const auto update = [&](const std::string& value) {
    return R"({"jsonrpc":"2.0","method":"db.updateWithJSON","params":{"source_Type":"INLINE","source":"[{\"@unid\":\")" +
           unid_ + R"(\",\"Subject\":)" + value + R"(}]"},"id":8})";
  };
  reply = Curl("-X POST -H 'Content-Type: application/json'", kDatabaseRpc, update(R"(\"anonymous\")"));
  EXPECT_EQ(reply.status, 401) << reply.body;
  reply = Post(kDatabaseRpc, update("1e999"));
  EXPECT_TRUE(Jq(".error.code == -32603 and .id == 8")) << reply.body;
  reply = Post(kDatabaseRpc, update(R"(\"changed\")"));
  EXPECT_TRUE(Jq(".result == null and .id == 8")) << reply.body;
  EXPECT_NE(Nsf("get apps/crm.nsf " + unid_).find(R"("Subject":	"changed")"), std::string::npos);

  // The host attaches no collection to a call.
  reply = Post(kDatabaseRpc, R"({"jsonrpc":"2.0","method":"coll.getFirstDoc","params":{},"id":6})");
  EXPECT_TRUE(Jq(".error.code == -32004 and .id == 6")) << reply.body;
}

TEST_F(BindingsRpcCurl, DocumentMembers) {
  const std::string rpc = kDocuments + unid_ + "/rpc";
  CurlReply reply = Post(rpc, R"({"jsonrpc":"2.0","method":"doc.connectRTItem",)"
                              R"("params":{"fieldname":"Body","createFlag":true},"id":2})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(".result == 0 and .id == 2")) << reply.body;

  reply = Post(rpc, R"({"jsonrpc":"2.0","method":"doc.getAuthors","params":[],"id":3})");
  EXPECT_TRUE(Jq(R"(.result == "")")) << reply.body;

  // The form is not configured with CallerAgents: the agent is not looked for, the reply is the text of
  // status 1028.
  reply = Post(rpc, R"({"jsonrpc":"2.0","method":"doc.runAgent","params":{"agent":"Any"},"id":4})");
  EXPECT_TRUE(Jq(R"(.id == 4 and (.result | type) == "string" and (.result | test("not found")))")) << reply.body;
}

}  // namespace
