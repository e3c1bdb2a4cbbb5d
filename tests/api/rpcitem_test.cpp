// The rich-text item's JSON-RPC binding on a real document: the rows of its method and property tables
// reached by name, the refused rows, the value replies and their "params" rule, the properties that
// answer "" and the read-only rows, the members whose failures answer null, a save that relaxes the
// writer only for itself, and the refusals of the web face.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <set>
#include <string>

#include "api/jsonreader.h"
#include "api/membertables.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "api_fixture.h"
#include "platform/charset/lmbcs.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/writer.h"

namespace {

using Answer = qvtest::RpcAnswer;

std::string UnidText(const plat::UNIVERSALNOTEID& unid) { return plat::UnidToText(unid); }

class ItemRpcTest : public qvtest::ApiTest {
 protected:
  void SetUp() override {
    ApiTest::SetUp();
    unid_ = NewDocument({{"Form", "Memo"}, {"Subject", "first"}});
    ASSERT_EQ(database_->OpenNote(unid_), 0);
    // The first item call connects Body (created) to the document.
    ASSERT_EQ(Call("getIsConnected", "[]").json, "true");
    ASSERT_NE(Item(), nullptr);
  }

  // One call of rti.<method> with `params` (JSON text, or empty for none).
  Answer Call(const std::string& method, const std::string& params) {
    std::string request = R"({"jsonrpc": "2.0", "method": "rti.)" + method + "\"";
    if (!params.empty()) request += R"(, "params": )" + params;
    request += R"(, "id": 1})";
    const qvtest::RpcRun run = Run(request, kRpcItem);
    return qvtest::ParseRpcAnswer(method, run.body);
  }

  NuvexRTItem* Item() { return database_->document->item; }

  plat::UNIVERSALNOTEID unid_{};
};

TEST(ItemTables, RowCountsMarksAndIds) {
  const RpcMemberTables tables = MemberTablesOf(kRpcItem);
  ASSERT_EQ(tables.methods.size(), 55u);
  ASSERT_EQ(tables.properties.size(), 40u);
  EXPECT_EQ(tables.methods[0].name, nullptr);
  EXPECT_EQ(tables.methods[0].kind_count >> 16, kConstructorRow);
  std::set<std::uint32_t> ids;
  int bound = 0, refused = 0, marked = 0;
  for (const MethodDescriptor& row : tables.methods) {
    EXPECT_TRUE(ids.insert(row.member_id).second) << row.member_id;
    if (!row.name) continue;
    (row.reply == RpcValueKind::kNone ? refused : bound) += 1;
    if (row.kind_count >> 16 == kMarkedMethodRow) ++marked;
  }
  EXPECT_EQ(bound, 23);
  EXPECT_EQ(refused, 31);
  EXPECT_EQ(marked, 6);
  int served = 0;
  std::set<std::string> read_only;
  for (const PropertyDescriptor& row : tables.properties) {
    EXPECT_TRUE(ids.insert(row.member_id).second) << row.name;
    if (row.value != RpcValueKind::kNone) ++served;
    if (row.access == 0x10000) read_only.insert(row.name);
    else EXPECT_EQ(row.access, 0u) << row.name;
  }
  EXPECT_EQ(served, 36);
  EXPECT_EQ(read_only, (std::set<std::string>{"ContainerType", "FieldName", "FilePath", "FontColors", "FontFaces",
                                              "Handle", "IsConnected", "NoteID", "Server", "TextAttributes",
                                              "RTFields"}));
  EXPECT_STREQ(tables.properties.back().name, "Everything");
}

// Every refused row is found by name (not -32601) and answers -32600; every bound row answers its kind
// of reply (null, or a value when "params" is given).
TEST_F(ItemRpcTest, EveryMethodRowByName) {
  for (const MethodDescriptor& row : MemberTablesOf(kRpcItem).methods) {
    if (!row.name) continue;
    SCOPED_TRACE(row.name);
    const Answer answer = Call(row.name, "{}");
    if (row.reply == RpcValueKind::kNone) {
      EXPECT_EQ(answer.error, kRpcInvalidRequest);
      continue;
    }
    ASSERT_EQ(answer.error, 0);
    const bool text = row.reply == RpcValueKind::kText || row.reply == RpcValueKind::kUtf8Text;
    const int want = row.reply == RpcValueKind::kNull ? cJSON_NULL : text ? cJSON_String : (cJSON_True | cJSON_False);
    EXPECT_NE(answer.type & want, 0) << answer.json;
  }
  EXPECT_EQ(Call("noSuchMember", "{}").error, kRpcMethodNotFound);
}

// Only the members that reply with a value need "params"; the others run without it.
TEST_F(ItemRpcTest, AbsentParams) {
  for (const char* method : {"unstoreForm", "getJSON", "jsonScript", "appendFieldsWithJSON"}) {
    EXPECT_EQ(Call(method, "").error, kRpcInvalidParams) << method;
  }
  EXPECT_EQ(Call("commit", "").json, "null");
  EXPECT_EQ(Call("suggestOutputFormat", "").json, "null");
  EXPECT_EQ(Call("getFieldName", "").text, "Body");
}

TEST_F(ItemRpcTest, PropertyRows) {
  // The six rows without a handler in the item answer "" on a connected item, and a set changes nothing.
  for (const char* name : {"FontFaces", "HTMLBodyAttributes", "Theme", "DefaultFormName", "FormName", "RTFields"}) {
    SCOPED_TRACE(name);
    const Answer got = Call(std::string("get") + name, "[]");
    EXPECT_EQ(got.type, cJSON_String);
    EXPECT_EQ(got.text, "");
  }
  EXPECT_EQ(Call("setTheme", R"({"Theme": "dark"})").json, "null");
  EXPECT_EQ(Call("getTheme", "[]").text, "");
  // Read-only rows refuse a set, rows without an adapter refuse a get.
  for (const char* set : {"setContainerType", "setFieldName", "setHandle", "setIsConnected", "setNoteID",
                          "setRTFields", "setFontFaces"}) {
    EXPECT_EQ(Call(set, "[1]").error, kRpcInvalidRequest) << set;
  }
  for (const char* get : {"getFontColors", "getTextAttributes", "getNonStandardFonts", "getEverything"}) {
    EXPECT_EQ(Call(get, "[]").error, kRpcInvalidRequest) << get;
  }
  EXPECT_EQ(Call("getFieldName", "[]").text, "Body");
  EXPECT_EQ(Call("getFilePath", "[]").text, qvtest::kCrmPath);
  EXPECT_EQ(Call("getIsConnected", "[]").json, "true");
  EXPECT_NE(Call("getHandle", "[]").json, "0");
  EXPECT_EQ(Call("getContainerType", "[]").type, cJSON_Number);
  // Round trips of each kind of setter, by name and by position.
  EXPECT_EQ(Call("setHyperLinkFont", R"({"hyperLinkFont": "Bold 12pt Red"})").json, "null");
  EXPECT_NE(Call("getHyperLinkFont", "[]").text.find("12"), std::string::npos);
  EXPECT_EQ(Call("setAutoSave", "[true]").json, "null");
  EXPECT_EQ(Call("getAutoSave", "[]").json, "true");
  EXPECT_EQ(Call("setAutoSave", R"({"autoSave": false})").json, "null");
  EXPECT_EQ(Call("getAutoSave", "[]").json, "false");
  EXPECT_EQ(Call("setDefaultTableWidth", "[6.5]").json, "null");
  EXPECT_EQ(Call("getDefaultTableWidth", "[]").json, "6.5");
  EXPECT_EQ(Call("setWindowTitle", R"(["\"Memo: \" + Subject"])").json, "null");
  EXPECT_EQ(Call("getWindowTitle", "[]").text, "\"Memo: \" + Subject");
}

// The value replies: UnstoreForm's flag is true only for a nonzero status; JSONScript answers ""; the
// suggested format is no reply; GetJSON gives the note as JSON; AppendFieldsWithJSON answers "" when it
// worked and the parser object when its JSON does not parse.
TEST_F(ItemRpcTest, ValueReplies) {
  EXPECT_EQ(Call("jsonScript", R"({"script": "[{\"x\": 1}]", "saveOnFinish": true})").json, "\"\"");
  EXPECT_EQ(Call("jsonScript", "[]").json, "\"\"");
  EXPECT_EQ(Call("suggestOutputFormat", R"({"goal": "web", "properties": ""})").json, "null");
  // The last step deletes "$$ScriptName", which this note lacks: a nonzero status, so true.
  EXPECT_EQ(Call("unstoreForm", R"({"properties": ""})").json, "true");
  // On a note without a Form item, "Form=" makes the last step write one: status 0, so false.
  const plat::UNIVERSALNOTEID formless = NewDocument({{"Subject", "second"}});
  ASSERT_EQ(Call("connect", R"(["", "apps/crm.nsf", ")" + UnidText(formless) + R"(", "Body", true])").json, "null");
  EXPECT_EQ(Call("unstoreForm", R"({"properties": "Form=Memo"})").json, "false");
  ASSERT_EQ(Call("connect", R"(["", "apps/crm.nsf", ")" + UnidText(unid_) + R"(", "Body", false])").json, "null");

  const Answer json = Call("getJSON", R"({"itemList": "*"})");
  ASSERT_EQ(json.type, cJSON_String);
  cJSON* tree = ParseStrictJson(json.text);
  ASSERT_NE(tree, nullptr) << json.text;
  EXPECT_NE(json.text.find("first"), std::string::npos) << json.text;
  cJSON_Delete(tree);

  EXPECT_EQ(Call("appendFieldsWithJSON", R"({"script": "[\"Phone\"]", "properties": ""})").json, "\"\"");
  const Answer bad = Call("appendFieldsWithJSON", R"({"script": "[\"Phone\"", "properties": ""})");
  ASSERT_EQ(bad.type, cJSON_String);
  cJSON* parser = ParseStrictJson(bad.text);
  ASSERT_NE(parser, nullptr) << bad.text;
  EXPECT_TRUE(cJSON_IsString(cJSON_GetObjectItem(cJSON_GetObjectItem(parser, "@parser"), "@error"))) << bad.text;
  cJSON_Delete(parser);
}

// A failing connect answers null and leaves the item where it was; a good one re-points it for the rest
// of the run.
TEST_F(ItemRpcTest, ConnectAnswersNullAndRepoints) {
  const std::string note_id = Call("getNoteID", "[]").text;
  for (const char* id : {"12345678901234567", "XYZ", ""}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(Call("connect", std::string(R"({"filePath": "apps/crm.nsf", "idStr": ")") + id +
                                  R"(", "fieldname": "Body"})")
                  .json,
              "null");
    EXPECT_EQ(Call("getNoteID", "[]").text, note_id);
    EXPECT_EQ(Call("getIsConnected", "[]").json, "true");
  }
  const plat::UNIVERSALNOTEID other = NewDocument({{"Subject", "second"}});
  EXPECT_EQ(Call("connect", R"(["", "apps/crm.nsf", ")" + UnidText(other) + R"(", "Notes", true])").json, "null");
  EXPECT_EQ(Call("getFieldName", "[]").text, "Notes");
  EXPECT_NE(Call("getNoteID", "[]").text, note_id);
}

// A save with allowMalformed relaxes the record writer for that save only.
TEST_F(ItemRpcTest, SaveLeavesTheWriterStrict) {
  ASSERT_EQ(WriterFixup(), 0);
  EXPECT_EQ(Call("save", R"({"allowMalformed": true})").json, "null");
  EXPECT_EQ(WriterFixup(), 0);
  EXPECT_EQ(Call("save", "[]").json, "null");
  EXPECT_EQ(Call("getModified", "[]").json, "false");
}

// On the web face: raw note handles are refused and read as 0, the import/export file cannot be set,
// and the members that name a database reach only configured RPC databases (else status 1028 and
// nothing changes). Outside it, callers keep them.
TEST_F(ItemRpcTest, WebFaceRefusals) {
  const std::string note_id = Call("getNoteID", "[]").text;
  const std::string file = Call("getImportExportFile", "[]").text;
  ASSERT_EQ(plat::nsf::DbCreate("other.nsf", "Other"), plat::NOERROR);
  {
    WebRunScope web(session_.get());
    EXPECT_EQ(Call("copyBackend", R"({"handle": 1, "fieldname": "Copy"})").error, kRpcInvalidRequest);
    EXPECT_EQ(Call("renderNoteBackend", R"({"handle": 1})").error, kRpcInvalidRequest);
    EXPECT_EQ(Call("getHandle", "[]").json, "0");
    EXPECT_EQ(Call("setImportExportFile", R"(["/etc/passwd"])").error, kRpcInvalidRequest);
    EXPECT_EQ(Call("getImportExportFile", "[]").text, file);
    for (const char* method : {"connect", "connectFormBody", "connectPageBody", "connectImageResource",
                               "connectSharedField", "connectFileResource", "connectXPage", "connectCustomControl",
                               "linkMatching"}) {
      SCOPED_TRACE(method);
      Item()->last_notes_status = 0;
      EXPECT_EQ(Call(method, R"({"filePath": "other.nsf", "idStr": "1", "name": "Memo", "fieldname": "Body"})").json,
                "null");
      EXPECT_EQ(Item()->last_notes_status, 1028);
      EXPECT_EQ(Call("getNoteID", "[]").text, note_id);
      Item()->last_notes_status = 0;
      EXPECT_EQ(Call(method, R"({"server": "elsewhere/Org", "filePath": "apps/crm.nsf"})").json, "null");
      EXPECT_EQ(Item()->last_notes_status, 1028);
    }
    // The request's own configured database stays reachable.
    const plat::UNIVERSALNOTEID other = NewDocument({{"Subject", "second"}});
    EXPECT_EQ(Call("connect", R"(["", "apps/crm.nsf", ")" + UnidText(other) + R"(", "Body", true])").json, "null");
    EXPECT_NE(Call("getNoteID", "[]").text, note_id);
  }
  EXPECT_NE(Call("getHandle", "[]").json, "0");
  EXPECT_EQ(Call("setImportExportFile", R"(["out.htm"])").json, "null");
  EXPECT_EQ(Call("getImportExportFile", "[]").text, "out.htm");
}

// GetJSON names items as the caller writes them, in UTF-8: a name beyond ASCII finds its item and comes
// back as it was sent.
TEST_F(ItemRpcTest, GetJSONNamesBeyondAscii) {
  const std::string name = plat::charset::Utf8ToLmbcs("Grüße");
  const std::string value = plat::charset::Utf8ToLmbcs("Zürich");
  const plat::UNIVERSALNOTEID other = NewDocument({{"Form", "Memo"}, {name.c_str(), value.c_str()}});
  ASSERT_EQ(Call("connect", R"(["", "apps/crm.nsf", ")" + UnidText(other) + R"(", "Body", true])").json, "null");
  const Answer json = Call("getJSON", R"({"itemList": "Grüße"})");
  ASSERT_EQ(json.type, cJSON_String) << json.body;
  cJSON* tree = ParseStrictJson(json.text);
  ASSERT_NE(tree, nullptr) << json.text;
  char* printed = cJSON_PrintUnformatted(tree);
  const std::string text = printed;
  cJSON_free(printed);
  cJSON_Delete(tree);
  EXPECT_NE(text.find(R"("Grüße":"Zürich")"), std::string::npos) << text;
}

// An update of the item's note that was asked for and not made is an error; one that was made, or one
// from a source word that reads nothing, answers null.
TEST_F(ItemRpcTest, UpdateWithJSONNotMadeIsAnError) {
  const struct {
    const char* params;
    const char* json;
  } rows[] = {
      {R"(["INLINE", "{\"Subject\": \"second\"}"])", "null"},
      {R"(["NONE", "{\"Subject\": \"third\"}"])", "null"},
      {R"(["bogus", "{\"Subject\": \"fourth\"}"])", "error"},
      {R"(["INLINE", "{not json"])", "error"},
      {R"(["INLINE", "{\"Subject\": \"fifth\", \"n\": 1e999}"])", "error"},
  };
  for (const auto& row : rows) {
    const Answer answer = Call("updateWithJSON", row.params);
    EXPECT_EQ(answer.error == kRpcInternalError ? "error" : answer.json, row.json) << row.params;
  }
  std::string subject;
  plat::nsf::ItemGetText(Item()->note_handle, "Subject", &subject);
  EXPECT_EQ(subject, "fifth");  // the refused member does not stop the others (the note is the item's own)
}

// JSON that does not fit the member's buffer is an error, never an empty result; a shorter list of the
// same note is answered.
TEST_F(ItemRpcTest, GetJSONTooLongForItsBufferIsAnError) {
  const std::string long_text(30000, 'x');
  const char* long_value = long_text.c_str();
  const plat::UNIVERSALNOTEID big =
      NewDocument({{"Form", "Memo"}, {"Subject", "big"}, {"A", long_value}, {"B", long_value}, {"C", long_value}});
  ASSERT_EQ(Call("connect", R"(["", "apps/crm.nsf", ")" + UnidText(big) + R"(", "Body", true])").json, "null");
  const Answer all = Call("getJSON", R"({"itemList": "*"})");
  EXPECT_EQ(all.error, kRpcReturnInaccessible) << all.body.substr(0, 200);
  const Answer subject = Call("getJSON", R"({"itemList": "Subject"})");
  ASSERT_EQ(subject.type, cJSON_String) << subject.body.substr(0, 200);
  EXPECT_NE(subject.text.find(R"("Subject":"big")"), std::string::npos) << subject.text;
}

// An item list that does not parse is the call's error, alone or in a batch: the reply stays one JSON
// text, holds no result for the call, and names the syntax error.
TEST_F(ItemRpcTest, GetJSONBadItemListIsAnError) {
  const qvtest::RpcRun single =
      Run(R"({"jsonrpc": "2.0", "method": "rti.getJSON", "params": {"itemList": "a b"}, "id": 1})", kRpcItem);
  const Answer answer = qvtest::ParseRpcAnswer("getJSON", single.body);
  EXPECT_EQ(answer.error, kRpcInvalidParams) << single.body;
  EXPECT_NE(single.body.find("Syntax error in item list"), std::string::npos) << single.body;

  const qvtest::RpcRun batch = Run(R"([{"jsonrpc": "2.0", "method": "rti.getFieldName", "id": 1},
      {"jsonrpc": "2.0", "method": "rti.getJSON", "params": {"itemList": "a b"}, "id": 2}])", kRpcItem);
  cJSON* tree = ParseStrictJson(batch.body);
  ASSERT_NE(tree, nullptr) << batch.body;
  ASSERT_EQ(cJSON_GetArraySize(tree), 2) << batch.body;
  EXPECT_STREQ(cJSON_GetObjectItem(cJSON_GetArrayItem(tree, 0), "result")->valuestring, "Body");
  const cJSON* error = cJSON_GetObjectItem(cJSON_GetArrayItem(tree, 1), "error");
  ASSERT_NE(error, nullptr) << batch.body;
  EXPECT_EQ(cJSON_GetObjectItem(error, "code")->valueint, kRpcInvalidParams);
  cJSON_Delete(tree);
}

}  // namespace
