// The chunk's JSON-RPC binding through the running host, read with curl and jq as a client would: edits
// on a document's Body that the HTML and $Text renderings show, value replies, the web-face refusal of
// a file export (no file is written), sub-chunks for one call, and rtc.getText against the REST $Text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "webfilter/kelvo_curl.h"

namespace {

using qvtest::CurlReply;

constexpr char kDocuments[] = "/apps/crm.nsf/api/kelvo/documents/";

class ChunkRpcCurl : public qvtest::KelvoCurlFixture {
 protected:
  void SetUp() override {
    if (!ToolsPresent()) GTEST_SKIP() << "curl and jq are needed";
    unid_ = StartWithMemo("Chunk");
    ASSERT_FALSE(unid_.empty());
  }
  CurlReply Rpc(const std::string& body) {
    return Post(kDocuments + unid_ + "/rtitems/Body/rpc", body);
  }
  // One call; its reply stays in the body file for Jq.
  CurlReply Call(const std::string& method, const std::string& params, int id = 1) {
    return Rpc(R"({"jsonrpc": "2.0", "method": "rtc.)" + method + R"(", "params": )" + params +
               ", \"id\": " + std::to_string(id) + "}");
  }
  // The whole text of Body as the REST route answers it.
  std::string RestText() {
    const CurlReply reply = Curl("-u demo:demo -H 'Accept: application/json'",
                                 kDocuments + unid_ + "/rtitems/Body/chunks/Everything/$Text");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return qvtest::Shell("jq -j .Body <'" + ini_.File("body.txt") + "'");
  }
  // The "result" text of the last reply as a strict parser reads it: the body must decode as UTF-8 and
  // parse as JSON (else nothing is printed).
  std::string StrictResult() {
    return qvtest::Shell("python3 -c 'import json,sys; print(json.loads(open(sys.argv[1], \"rb\").read()"
                         ".decode(\"utf-8\"))[\"result\"], end=\"\")' '" + ini_.File("body.txt") + "'");
  }
  // The HTML page of Body as a browser reads it: strictly decoded as UTF-8, character references resolved.
  std::string PageText() {
    const CurlReply reply = Curl("-u demo:demo", kDocuments + unid_ + "/rtitems/Body?format=html");
    EXPECT_EQ(reply.status, 200) << reply.body;
    return qvtest::Shell("python3 -c 'import html,sys; print(html.unescape(open(sys.argv[1], \"rb\").read()"
                         ".decode(\"utf-8\")), end=\"\")' '" + ini_.File("body.txt") + "'");
  }
  std::string unid_;
};

TEST_F(ChunkRpcCurl, AppendTextShowsInTheHtmlPage) {
  CurlReply reply = Call("appendText", R"({"text": "Hello"})");
  EXPECT_EQ(reply.status, 200) << reply.body;
  EXPECT_TRUE(Jq(".result == null and .id == 1")) << reply.body;
  reply = Curl("-u demo:demo", kDocuments + unid_ + "/rtitems/Body?format=html");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("Hello"), std::string::npos) << reply.body;

  Call("getCount", R"(["Table"])", 2);
  EXPECT_TRUE(Jq(R"(.id == 2 and (.result | type) == "number")"));
  Call("getExists", "[]", 3);
  EXPECT_TRUE(Jq(R"(.result == true)"));
}

TEST_F(ChunkRpcCurl, ExportGraphicIsRefusedAndWritesNoFile) {
  const std::string file = ini_.File("exported.gif");
  const CurlReply reply = Call("exportGraphic", R"({"pathname": ")" + file + R"("})");
  EXPECT_TRUE(Jq(".error.code == -32600 and .id == 1")) << reply.body;
  EXPECT_FALSE(std::ifstream(file).good());
}

// In one batch a "subdef" call narrows itself only: the next call sees the document's chunk.
TEST_F(ChunkRpcCurl, SubdefLeavesTheChunk) {
  Call("appendText", R"(["one"])");
  Call("getDefinition", "[]");
  const std::string definition = qvtest::Shell("jq -j .result <'" + ini_.File("body.txt") + "'");
  const CurlReply reply = Rpc(R"([
      {"jsonrpc": "2.0", "method": "rtc.getDefinition", "params": [], "subdef": "Paragraph 1", "id": 1},
      {"jsonrpc": "2.0", "method": "rtc.appendText", "params": [" two"], "subdef": "Paragraph 1", "id": 2},
      {"jsonrpc": "2.0", "method": "rtc.getDefinition", "params": [], "id": 3}])");
  EXPECT_TRUE(Jq(R"(.[0].result != .[2].result and .[1].result == null and .[2].result == ")" + definition +
                 R"(")"))
      << reply.body;
  EXPECT_EQ(RestText(), "one two");
}

TEST_F(ChunkRpcCurl, SetTextByPositionAndByName) {
  for (const char* params : {R"(["Hi"])", R"({"Text": "Hi"})"}) {
    SCOPED_TRACE(params);
    Call("appendText", R"(["old "])");
    const CurlReply reply = Call("setText", params);
    EXPECT_TRUE(Jq(".result == null")) << reply.body;
    EXPECT_EQ(RestText(), "Hi");
  }
}

// rtc.getText reads the chunk's Text property; the REST $Text answers the whole text. With one font
// they agree; after a font change rtc.getText answers the text before it, the REST text both runs.
TEST_F(ChunkRpcCurl, GetTextAgainstRestText) {
  Call("appendText", R"(["plain"])");
  Call("getText", "[]");
  EXPECT_TRUE(Jq(R"(.result == "plain")"));
  EXPECT_EQ(RestText(), "plain");
  Call("appendText", R"({"text": " bold", "fontSpecs": "Bold"})");
  Call("getText", "[]");
  EXPECT_TRUE(Jq(R"(.result == "plain")"));
  EXPECT_EQ(RestText(), "plain bold");
}

// A stored text whose characters hold a zero byte in the stored set (U+4E00 is 0x14 0x4E 0x00, U+1F600's
// low half DE00) comes out of rtc.getText and rtc.getUnformattedText whole: no reply ends at the zero byte.
TEST_F(ChunkRpcCurl, TextRepliesKeepCharactersWithZeroBytes) {
  const std::string text = "\u4e00 and \U0001F600 end";
  unid_ = Nsf("put apps/crm.nsf", R"({"Form": "Memo", "Body": ")" + text + R"("})");
  Nsf("rt apps/crm.nsf " + unid_ + " Body convert");
  for (const char* method : {"getText", "getUnformattedText"}) {
    const CurlReply reply = Call(method, "[]");
    EXPECT_EQ(StrictResult(), text) << method << ": " << reply.body;
  }
}

// Field lines from a JSON object, the parser's answer to malformed JSON, and placeholders replaced.
TEST_F(ChunkRpcCurl, JsonFieldsAndPlaceholders) {
  CurlReply reply = Call("appendFieldsWithJSON", R"({"jsondef": "{\"firstName\":\"Ann\",\"home_phone\":\"1\"}"})");
  EXPECT_TRUE(Jq(R"(.id == 1 and .result == "")")) << reply.body;
  const std::string text = RestText();
  EXPECT_NE(text.find("First Name: Ann"), std::string::npos) << text;
  EXPECT_NE(text.find("Home phone: 1"), std::string::npos) << text;
  reply = Call("appendFieldsWithJSON", R"({"jsondef": "{\"a\": "})", 2);
  EXPECT_TRUE(Jq(R"(.id == 2 and (.result | fromjson | has("@parser")))")) << reply.body;
  Call("appendText", R"(["Dear {{Name}}"])", 3);
  reply = Call("replaceTextWithJSON", R"({"jsondef": "{\"Name\":\"Ann\"}"})", 4);
  EXPECT_TRUE(Jq(".id == 4 and .result == false")) << reply.body;
  EXPECT_NE(RestText().find("Dear Ann"), std::string::npos);
}

// Texts beyond ASCII cross the binding both ways: the property setter (setText) and appendText store
// them in the stored character set, where the HTML page shows them; getUnformattedText answers them in
// a reply that a strict parser reads as UTF-8. A character whose stored form holds a zero byte
// (U+1F600: its low half is DE00) is refused and changes nothing. A JSON member, which reads UTF-8
// itself, keeps them too.
TEST_F(ChunkRpcCurl, NonAsciiTextsRoundTrip) {
  const std::string texts[] = {"caf\u00e9", "Gr\u00fc\u00dfe", "\u20ac 5", "\u4e2d\u6587", "smile \U0001F642"};
  int id = 1;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    CurlReply reply = Call("setText", "[\"" + text + "\"]", id++);
    EXPECT_TRUE(Jq(".result == null")) << reply.body;
    Call("appendText", "{\"text\": \"+" + text + "\"}", id++);
    reply = Call("getUnformattedText", "[]", id++);
    EXPECT_EQ(StrictResult(), text + "+" + text) << reply.body;
    const std::string page = PageText();
    EXPECT_NE(page.find(text + "+" + text), std::string::npos) << page;
    EXPECT_EQ(RestText(), text + "+" + text);
  }
  CurlReply reply = Call("setText", "[\"\U0001F600\"]", id++);
  EXPECT_TRUE(Jq(".error.code == -32602")) << reply.body;
  Call("getUnformattedText", "[]", id++);
  EXPECT_EQ(StrictResult(), texts[4] + "+" + texts[4]);
  Call("setText", R"([""])", id++);
  reply = Call("appendFieldsWithJSON", R"({"jsondef": "{\"firstName\":\"Zo\u00eb\"}"})", id++);
  EXPECT_EQ(StrictResult(), "") << reply.body;
  const std::string page = PageText();
  EXPECT_NE(page.find("Zo\u00eb"), std::string::npos) << page;
}

}  // namespace
