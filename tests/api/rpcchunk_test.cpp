// The chunk's JSON-RPC binding on a real document: every served row of the method and property tables
// reached by name with its JSON parameters and answering its kind of reply, the rows that answer
// -32600, parameters by position and by name, sub-chunks for one call, the value replies, the captured
// page, and the refusals of the web face.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <fstream>
#include <set>
#include <string>

#include "api/jsonreader.h"
#include "api/membertables.h"
#include "api/rpcbind.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "api_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"

namespace {

using Answer = qvtest::RpcAnswer;

class ChunkRpcTest : public qvtest::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    ASSERT_EQ(database_->OpenNote(NewDocument({{"Form", "Memo"}})), 0);
    // The first chunk call connects Body and makes the document's chunk.
    ASSERT_EQ(Call("getExists", "[]").error, 0);
    ASSERT_NE(Chunk(), nullptr);
  }

  // One call of rtc.<method> with `params` (JSON text, or empty for none) and `extra` envelope members.
  Answer Call(const std::string& method, const std::string& params, const std::string& extra = "") {
    std::string request = R"({"jsonrpc": "2.0", "method": "rtc.)" + method + "\"";
    if (!params.empty()) request += R"(, "params": )" + params;
    request += extra + R"(, "id": 1})";
    const qvtest::RpcRun run = Run(request, kRpcChunk);
    return qvtest::ParseRpcAnswer(method, run.body);
  }

  NuvexRTChunk* Chunk() { return database_->document->chunk; }

  // The whole text of the document's Body.
  std::string BodyText() {
    char buffer[kScratchSize];
    const std::uint32_t n = Chunk()->GetTextValue(nullptr, buffer, sizeof buffer, 1, nullptr);
    return std::string(buffer, n);
  }
};

// A JSON value a parameter of this kind accepts.
std::string SampleValue(RpcValueKind kind) {
  switch (kind) {
    case RpcValueKind::kWord:
    case RpcValueKind::kLong: return "1";
    case RpcValueKind::kFlag: return "true";
    default: return "\"\"";
  }
}

TEST(ChunkTables, RowCountsAndNames) {
  const RpcMemberTables tables = MemberTablesOf(kRpcChunk);
  ASSERT_EQ(tables.methods.size(), 132u);
  ASSERT_EQ(tables.properties.size(), 96u);
  int served = 0;
  std::set<std::uint32_t> ids;
  for (const MethodDescriptor& row : tables.methods) {
    if (row.reply != RpcValueKind::kNone) ++served;
    EXPECT_TRUE(ids.insert(row.member_id).second) << row.name;
    EXPECT_EQ(row.kind_count & 0xFFFF, row.params.size()) << row.name;
  }
  EXPECT_EQ(served, 87);
  for (const PropertyDescriptor& row : tables.properties) EXPECT_TRUE(ids.insert(row.member_id).second) << row.name;
}

// Every served method row by its name with all its JSON parameters named: the reply has the row's kind
// (a missing adapter would answer -32600); rows not served answer -32600.
TEST_F(ChunkRpcTest, EveryMethodRowByName) {
  for (const MethodDescriptor& row : MemberTablesOf(kRpcChunk).methods) {
    SCOPED_TRACE(row.name);
    std::string params = "{";
    for (const RpcParamSpec& p : row.params) {
      if (params.size() > 1) params += ", ";
      params += "\"" + std::string(p.name) + "\": " + SampleValue(p.kind);
    }
    params += "}";
    const std::string name = row.name;
    // Two method names reach properties first (a set answers null, a get a text).
    if (name == "SetCellColor" || name == "GetUnformattedText") continue;
    const Answer answer = Call(name, params);
    if (row.reply == RpcValueKind::kNone) {
      EXPECT_EQ(answer.error, kRpcInvalidRequest) << answer.body;
      continue;
    }
    ASSERT_EQ(answer.error, 0) << answer.body;
    switch (row.reply) {
      case RpcValueKind::kNull: EXPECT_EQ(answer.type, cJSON_NULL) << answer.body; break;
      case RpcValueKind::kFlag:
        EXPECT_TRUE(answer.type == cJSON_True || answer.type == cJSON_False) << answer.body;
        break;
      case RpcValueKind::kText:
      case RpcValueKind::kUtf8Text: EXPECT_EQ(answer.type, cJSON_String) << answer.body; break;
      default: EXPECT_EQ(answer.type, cJSON_Number) << answer.body; break;
    }
  }
}

// Every property row: served getters answer their kind, served setters null, read-only sets and the
// rows None and RTItem -32600.
TEST_F(ChunkRpcTest, EveryPropertyRowByName) {
  for (const PropertyDescriptor& row : MemberTablesOf(kRpcChunk).properties) {
    SCOPED_TRACE(row.name);
    const std::string name = row.name;
    const Answer got = Call("get" + name, "[]");
    if (row.value == RpcValueKind::kNone) {
      EXPECT_EQ(got.error, kRpcInvalidRequest);
      EXPECT_EQ(Call("set" + name, "[\"x\"]").error, kRpcInvalidRequest);
      continue;
    }
    ASSERT_EQ(got.error, 0) << got.body;
    switch (row.value) {
      case RpcValueKind::kText: EXPECT_EQ(got.type, cJSON_String) << got.body; break;
      case RpcValueKind::kFlag: EXPECT_TRUE(got.type == cJSON_True || got.type == cJSON_False) << got.body; break;
      default: EXPECT_EQ(got.type, cJSON_Number) << got.body; break;
    }
    // The value under the property's own name, in the table's spelling.
    const std::string value = row.value == RpcValueKind::kText ? "\"\"" : "0";
    const Answer set = Call("set" + name, "{\"" + name + "\": " + value + "}");
    if (row.access != 0) {
      EXPECT_EQ(set.error, kRpcInvalidRequest) << set.body;
    } else {
      EXPECT_EQ(set.error, 0) << set.body;
      EXPECT_EQ(set.type, cJSON_NULL) << set.body;
    }
  }
}

TEST_F(ChunkRpcTest, ParametersByPositionAndByName) {
  EXPECT_EQ(Call("appendText", R"(["Hello"])").type, cJSON_NULL);
  EXPECT_EQ(BodyText(), "Hello");
  // Members of an object in any order, with a font.
  EXPECT_EQ(Call("appendText", R"({"fontSpecs": "Bold", "text": " world"})").type, cJSON_NULL);
  EXPECT_EQ(BodyText(), "Hello world");
  // A text property set by position and by its own name answers null and sets the same text.
  EXPECT_EQ(Call("setText", R"(["Hi"])").type, cJSON_NULL);
  EXPECT_EQ(Call("getText", "[]").text, "Hi");
  EXPECT_EQ(Call("appendText", R"(["!"])").type, cJSON_NULL);
  EXPECT_EQ(Call("setText", R"({"Text": "Hi"})").type, cJSON_NULL);
  EXPECT_EQ(Call("getText", "[]").text, "Hi");
  EXPECT_EQ(BodyText(), "Hi");
}

// The edge rows of the binding, one request each.
TEST_F(ChunkRpcTest, EdgeRows) {
  Call("appendText", R"(["one"])");
  struct Row {
    const char* name;
    std::string method;
    std::string params;
    int error;
    std::string json;  // the result as JSON text, when error is 0
  } rows[] = {
      {"a value member without params", "getNextTarget", "", kRpcInvalidParams, ""},
      {"with an empty array it moves", "getLastTarget", "[]", 0, "false"},
      {"not served although in the table", "appendRTItem", R"({})", kRpcInvalidRequest, ""},
      {"HTML append is not served", "appendHTML", R"({})", kRpcInvalidRequest, ""},
      {"a row on a chunk that is no table fails: true", "appendRow", R"({"col1": "a"})", 0, "true"},
      {"paragraph answers true on success", "appendParagraph", "{}", 0, "true"},
      {"type that does not parse: the signed count -1", "getCount", R"(["(("])", 0, "-1"},
      {"a failing operation still answers null", "appendLayer", R"({"top": "1 px"})", 0, "null"},
      {"JSONScript answers an empty text", "JSONScript", "{}", 0, "\"\""},
      {"RegexKeywords answers an empty text", "regexKeywords", "{}", 0, "\"\""},
      {"Definition is read-only", "setDefinition", R"(["Paragraph 2"])", kRpcInvalidRequest, ""},
      {"None is not served", "getNone", "[]", kRpcInvalidRequest, ""},
      {"SetCellColor reaches the property setter", "SetCellColor", R"(["red"])", 0, "null"},
      {"GetUnformattedText reaches the property getter", "GetUnformattedText", "[]", 0, "\"one\""},
      {"Exists is a flag", "getExists", "[]", 0, "true"},
      {"a 16-bit counter is a number", "getPointSize", "[]", 0, "10"},
      {"a name the chunk's property table does not know reads 0", "getEventRetshort1", "[]", 0, "0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // RegexKeywords must not hand out what the scratch area held from another request.
    std::snprintf(session_->scratch, kScratchSize, "%s", "another request's data");
    const Answer answer = Call(row.method, row.params);
    EXPECT_EQ(answer.error, row.error) << answer.body;
    if (row.error == 0) {
      EXPECT_EQ(answer.json, row.json) << answer.body;
    }
  }
  EXPECT_EQ(BodyText(), "one");
}

// A text parameter longer than the parameter area is refused whole, never cut to fit: nothing is
// appended. One that fits is appended whole.
TEST_F(ChunkRpcTest, TextLongerThanTheParameterAreaIsRefused) {
  for (const std::size_t length : {std::size_t{kRpcTextLimit} + 1, std::size_t{70000}}) {
    EXPECT_EQ(Call("appendText", "[\"" + std::string(length, 'a') + "\"]").error, kRpcInvalidParams) << length;
  }
  // Three bytes each in the stored set, two in UTF-8: past the area though the JSON text is shorter.
  std::string macrons;
  for (std::size_t i = 0; i < kRpcTextLimit / 3 + 1; ++i) macrons += "\u0101";
  EXPECT_EQ(Call("appendText", "[\"" + macrons + "\"]").error, kRpcInvalidParams);
  EXPECT_EQ(BodyText(), "");
  EXPECT_EQ(Call("appendText", R"(["fits"])").type, cJSON_NULL);
  EXPECT_EQ(BodyText(), "fits");
}

// Text answers the first text of the target: after a font change, the text before it; the whole text is
// the REST reader's.
TEST_F(ChunkRpcTest, TextStopsAtTheFirstFontChange) {
  Call("appendText", R"(["plain"])");
  EXPECT_EQ(Call("getText", "[]").text, "plain");
  Call("appendText", R"({"text": " bold", "fontSpecs": "Bold"})");
  EXPECT_EQ(Call("getText", "[]").text, "plain");
  EXPECT_EQ(BodyText(), "plain bold");
  EXPECT_EQ(Call("getUnformattedText", "[]").text, "plain bold");
}

// A numeric property's reply by its kind: the 16-bit counters keep their low 16 bits unsigned (a counter
// the chunk reads as -1 answers 65535), longs 32 bits, flags the value cut toward zero.
TEST_F(ChunkRpcTest, NumberRepliesByKind) {
  const struct {
    RpcValueKind kind;
    double value;
    const char* json;
  } rows[] = {
      {RpcValueKind::kUShort, -1, "65535"},     {RpcValueKind::kUShort, 65541, "5"},
      {RpcValueKind::kUShort, 12.9, "12"},      {RpcValueKind::kLong, -1, "4294967295"},
      {RpcValueKind::kDouble, 1.5, "1.5"},      {RpcValueKind::kFlag, -0.5, "false"},
      {RpcValueKind::kFlag, 2, "true"},
  };
  cJSON* id = cJSON_CreateNumber(1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    session_->CleanUpCachedStuff(kJsonResultName);
    ReplyRpcPropertyNumber(session_.get(), id, row.kind, row.value, 0, 0);
    std::string reply(session_->LengthOfCachedStuff(kJsonResultName), '\0');
    session_->CopyFromCachedStuff(static_cast<std::uint32_t>(reply.size()), kJsonResultName, reply.data());
    ASSERT_FALSE(reply.empty());
    reply.pop_back();  // the separating comma
    EXPECT_EQ(qvtest::ParseRpcAnswer("reply", reply).json, row.json) << reply;
  }
  cJSON_Delete(id);
  session_->CleanUpCachedStuff(kJsonResultName);
}

TEST_F(ChunkRpcTest, NumberAndFlagSetters) {
  EXPECT_EQ(Call("setCaseSensitive", "[true]").type, cJSON_NULL);
  EXPECT_EQ(Chunk()->CaseSensitive, 1);
  EXPECT_EQ(Call("setCaseSensitive", "{}").type, cJSON_NULL);
  EXPECT_EQ(Chunk()->CaseSensitive, 0);
  // A long is an unsigned integer, a double as the writer prints it.
  Call("appendText", R"(["abc"])");
  EXPECT_EQ(Call("getTextLen", "[]").json, "3");
  EXPECT_EQ(Call("getMaxRightMargin", "[]").type, cJSON_Number);
}

// A "subdef" narrows one call; the document's chunk keeps its definition and content stays where it is.
TEST_F(ChunkRpcTest, SubdefIsForOneCall) {
  Call("appendText", R"(["first"])");
  Call("appendNewLines", R"({"count": 1, "newParagraph": true})");
  Call("appendText", R"(["second"])");
  const std::string before = Call("getDefinition", "[]").text;
  const std::string second = Call("getText", "[]", R"(, "subdef": "Paragraph 2")").text;
  EXPECT_NE(second.find("second"), std::string::npos) << second;
  EXPECT_EQ(second.find("first"), std::string::npos) << second;
  EXPECT_NE(Call("getDefinition", "[]", R"(, "subdef": "Paragraph 2")").text, before);
  EXPECT_EQ(Call("getDefinition", "[]").text, before);
  EXPECT_EQ(Call("getCount", R"(["Paragraph"])").json, "2");
  EXPECT_EQ(Call("getText", "[]", R"(, "subdef": "((")").error, kRpcInvalidRequest);
}

// A notification runs the member and writes nothing.
TEST_F(ChunkRpcTest, NotificationWritesNothing) {
  const qvtest::RpcRun run =
      Run(R"({"jsonrpc": "2.0", "method": "rtc.appendText", "params": ["quiet"]})", kRpcChunk);
  EXPECT_EQ(run.body, "");
  EXPECT_EQ(BodyText(), "quiet");
  EXPECT_EQ(Run(R"({"jsonrpc": "2.0", "method": "rtc.getText", "params": []})", kRpcChunk).body, "");
}

// The page of GenerateHTML: captured through the text event and answered in UTF-8, or, when the options
// keep the output with the generator, the generator's page.
TEST_F(ChunkRpcTest, GeneratedPage) {
  // Stored text is in the stored character set, where 0x82 is e acute.
  ASSERT_EQ(Chunk()->AppendText("caf\x82 <b>", 8, ""), 0);
  const Answer captured = Call("generateHTML", R"({"htmltype": "HTML"})");
  ASSERT_EQ(captured.error, 0) << captured.body;
  EXPECT_NE(captured.text.find("caf&eacute; &lt;b&gt;"), std::string::npos) << captured.text;
  const Answer kept = Call("generateHTML", R"({"htmltype": "HTML", "properties": "OutputToEvent='no'"})");
  ASSERT_EQ(kept.error, 0) << kept.body;
  // The page kept by the generator is the page that the text event handed out.
  EXPECT_EQ(kept.text, captured.text);
}

// A page kept by the generator that does not fit its buffer is an error, not the cut page; through the
// text event the same page comes back whole.
TEST_F(ChunkRpcTest, GeneratedPageCutAtItsBufferIsAnError) {
  const std::string text(60000, 'z');
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Chunk()->AppendText(text.c_str(), static_cast<std::uint16_t>(text.size()), ""), 0);
  }
  const Answer kept = Call("generateHTML", R"({"htmltype": "HTML", "properties": "OutputToEvent='no'"})");
  EXPECT_EQ(kept.error, kRpcReturnInaccessible) << kept.body.substr(0, 200);
  const Answer captured = Call("generateHTML", R"({"htmltype": "HTML"})");
  ASSERT_EQ(captured.error, 0);
  EXPECT_NE(captured.text.find("</html>"), std::string::npos);
  EXPECT_GT(captured.text.size(), 2 * text.size());
}

// A page the generator refuses to write (a character set it does not know, or one that cannot carry the
// page's markup) is an error, not an empty page.
TEST_F(ChunkRpcTest, GeneratedPageRefusedIsAnError) {
  ASSERT_EQ(Chunk()->AppendText("caf\x82", 4, ""), 0);
  const struct {
    const char* charset;
    int error;
  } rows[] = {{"Charset='bogus'", kRpcInvalidParams},
              {"Charset='shift_jis'", kRpcInvalidParams},
              {"Charset='iso-8859-1'", 0},
              {"Charset='utf-8'", 0}};
  for (const auto& row : rows) {
    const Answer page =
        Call("generateHTML", std::string(R"({"htmltype": "HTML", "properties": ")") + row.charset + R"("})");
    EXPECT_EQ(page.error, row.error) << row.charset << ": " << page.body.substr(0, 200);
    if (row.error == 0) {
      EXPECT_NE(page.text.find("caf"), std::string::npos) << row.charset;
    }
  }
}

// A text result stored under its id (store returns) is stored whole or not at all: a page longer than an
// item holds answers -32000 and leaves the item as it was; a short one is stored.
TEST_F(ChunkRpcTest, StoredResultTooLongForAnItemIsAnError) {
  const std::string text(60000, 'z');
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(Chunk()->AppendText(text.c_str(), static_cast<std::uint16_t>(text.size()), ""), 0);
  }
  const plat::nsf::NOTEHANDLE note = Chunk()->item->note_handle;
  ASSERT_EQ(plat::nsf::ItemSetText(note, "Page", "before"), plat::NOERROR);
  const qvtest::RpcRun page =
      Run(R"({"jsonrpc": "2.0", "method": "rtc.generateHTML", "params": {"htmltype": "HTML"}, "id": "Page"})",
          kRpcChunk, 0, 1);
  EXPECT_EQ(qvtest::ParseRpcAnswer("generateHTML", page.body).error, kRpcReturnInaccessible)
      << page.body.substr(0, 200);
  std::string stored;
  plat::nsf::ItemGetText(note, "Page", &stored);
  EXPECT_EQ(stored, "before");
  const qvtest::RpcRun small =
      Run(R"({"jsonrpc": "2.0", "method": "rtc.getTextLen", "params": [], "id": "Length"})", kRpcChunk, 0, 1);
  EXPECT_EQ(qvtest::ParseRpcAnswer("getTextLen", small.body).json, "120000");
  const qvtest::RpcRun font = Run(
      R"({"jsonrpc": "2.0", "method": "rtc.getTargetProperties", "params": ["", ""], "id": "Props"})", kRpcChunk, 0, 1);
  EXPECT_EQ(qvtest::ParseRpcAnswer("getTargetProperties", font.body).error, 0) << font.body;
  EXPECT_TRUE(plat::nsf::ItemIsPresent(note, "Props"));
}

// On the web face the members that name server files or raw note handles answer -32600 and do nothing;
// the matching members reach only configured RPC databases. Outside it callers keep them.
TEST_F(ChunkRpcTest, WebFaceRefusals) {
  const std::string file = ini_.dir() + "/exported.gif";
  {
    WebRunScope web(session_.get());
    for (const char* method : {"exportGraphic", "appendImportFile", "insertImportFile", "appendFileAttachment",
                               "insertFileAttachment"}) {
      SCOPED_TRACE(method);
      EXPECT_EQ(Call(method, R"({"pathname": ")" + file + "\"}").error, kRpcInvalidRequest);
    }
    EXPECT_EQ(Call("appendRenderedNote", R"({"handle": 1})").error, kRpcInvalidRequest);
    EXPECT_EQ(Call("keywordMatching", R"({"server": "elsewhere/Org", "filePath": "apps/crm.nsf"})").json, "\"\"");
    EXPECT_EQ(Call("linkMatching", R"({"filePath": "secret.nsf"})").json, "null");
    EXPECT_EQ(Chunk()->last_notes_status, 1028);
  }
  EXPECT_FALSE(std::ifstream(file).good());
  EXPECT_EQ(Call("exportGraphic", R"({"pathname": ")" + file + "\"}").error, 0);
}

// A long text reaches the chunk whole and comes back whole; a text beyond the work area is cut at it
// and still answers.
TEST_F(ChunkRpcTest, LongTexts) {
  const std::string text(30000, 'x');
  EXPECT_EQ(Call("setText", "[\"" + text + "\"]").type, cJSON_NULL);
  EXPECT_EQ(Call("getText", "[]").text, text);
  EXPECT_EQ(Call("getTextLen", "[]").json, "30000");
  // A search text past the parameter area is refused, not cut into another search.
  EXPECT_EQ(Call("highlightText", "[\"" + std::string(70000, 'x') + "\"]").error, kRpcInvalidParams);
}

}  // namespace
