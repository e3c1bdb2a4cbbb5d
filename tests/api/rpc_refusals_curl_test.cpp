// What a JSON-RPC caller is told through the running host, read with curl and jq as a client would: a
// text parameter that cannot be passed is refused with an error naming the parameter and the character,
// and nothing is stored; a signed count reaches the caller with its sign; a list entry that cannot be
// stored refuses the update instead of vanishing from the list.
#include <gtest/gtest.h>

#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;

constexpr char kDatabaseRpc[] = "/apps/crm.nsf/api/kelvo/rpc";
constexpr char kDocuments[] = "/apps/crm.nsf/api/kelvo/documents/";

class RefusalsRpcCurl : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    unid_ = StartWithMemo("kept");
    ASSERT_FALSE(unid_.empty());
  }
  CurlReply Chunk(const std::string& method, const std::string& params) {
    return Post(kDocuments + unid_ + "/rtitems/Body/rpc",
                R"({"jsonrpc": "2.0", "method": "rtc.)" + method + R"(", "params": )" + params + R"(, "id": 1})");
  }
  // The whole text of Body as the REST route answers it.
  std::string RestText() {
    const CurlReply reply = Curl("-u demo:demo -H 'Accept: application/json'",
                                 kDocuments + unid_ + "/rtitems/Body/chunks/Everything/$Text");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return qvtest::Shell("jq -j .Body <'" + ini_.File("body.txt") + "'");
  }
  // The document's Subject as python's json module reads the nsf tool's answer: a JSON array of texts.
  std::string Subject() {
    return qvtest::Shell("NOTES_INI='" + ini_.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' get apps/crm.nsf " +
                         unid_ + " | python3 -c 'import json,sys; v=json.load(sys.stdin)[\"Subject\"]; "
                                 "print(json.dumps(v if isinstance(v, list) else [v]), end=\"\")'");
  }
  std::string unid_;
};

TEST_F(RefusalsRpcCurl, TextParameterRefusalNamesParameterAndCharacter) {
  struct Row {
    const char* params;
    const char* message;  // what the error message must hold, or null: the text is stored
  };
  const Row rows[] = {
      {R"({"text": "a\u0001b"})", R"(parameter \"text\" refused: it holds U+0001)"},
      {R"(["x\u001f"])", R"(parameter \"text\" refused: it holds U+001F)"},
      {R"({"fontSpecs": "", "text": "a\u0000b"})", R"(parameter \"text\" refused: it holds U+0000)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.params);
    const CurlReply reply = Chunk("appendText", row.params);
    EXPECT_TRUE(Jq(std::string(".error.code == -32602 and .id == 1 and (.error.message | contains(\"") +
                   row.message + "\"))"))
        << reply.body;
    EXPECT_EQ(RestText(), "");
  }
  // A tab has a stored form of its own: it is stored (the plain text shows it as blanks).
  const CurlReply reply = Chunk("appendText", R"({"text": "a\tb"})");
  EXPECT_TRUE(Jq(".result == null")) << reply.body;
  const std::string text = RestText();
  EXPECT_TRUE(text.size() > 2 && text.front() == 'a' && text.back() == 'b') << text;
}

// The count is signed: -1 says the type cannot be counted, and it reaches the caller as -1, through the
// host and through the nsf tool, which answers what the JSON-RPC call answers.
TEST_F(RefusalsRpcCurl, CountThatCannotBeTakenIsMinusOne) {
  Chunk("appendText", R"(["one"])");
  CurlReply reply = Chunk("getCount", R"(["Gadget"])");
  EXPECT_TRUE(Jq(".result == -1")) << reply.body;
  reply = Chunk("getCount", R"({"targetType": "Paragraph"})");
  EXPECT_TRUE(Jq(".result == 1")) << reply.body;
  const std::string tool = qvtest::Shell(NsfCommand("rt apps/crm.nsf " + unid_ + " Body GetCount Gadget") +
                                         " | jq -c .result");
  EXPECT_EQ(tool, "-1\n");
}

// A list entry that is an object or a list has no entry form: the update is refused and the item keeps its
// value, where it used to be stored without that entry. A null entry adds nothing.
TEST_F(RefusalsRpcCurl, UpdateRefusesListEntriesThatWouldBeLost) {
  const auto update = [&](const std::string& list) {
    return Post(kDatabaseRpc, R"({"jsonrpc":"2.0","method":"db.updateWithJSON","params":{"source_Type":"INLINE",)"
                              R"("source":"[{\"@unid\":\")" + unid_ + R"(\",\"Subject\":)" + list + R"(}]"},"id":8})");
  };
  for (const char* list : {R"([\"a\", {\"k\": 1}])", R"([\"a\", [\"b\"]])", R"([{}])"}) {
    SCOPED_TRACE(list);
    const CurlReply reply = update(list);
    EXPECT_TRUE(Jq(".error.code == -32603 and .id == 8")) << reply.body;
    EXPECT_EQ(Subject(), R"(["kept"])");
  }
  const CurlReply reply = update(R"([\"a\", null, 2, true])");
  EXPECT_TRUE(Jq(".result == null and .id == 8")) << reply.body;
  EXPECT_EQ(Subject(), R"(["a", "2", "true"])");
}

}  // namespace
