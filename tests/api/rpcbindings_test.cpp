// The JSON-RPC bindings of the database, the document and the collection on a real database: parameters
// by position and by name, the value replies, absent "params", missing objects, the refusals of the web
// face, the agent gate, and a collection filled from a view, counted against `nsf view read` and read
// back as JSON with its text intact.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "api/jsonreader.h"
#include "api/membertables.h"
#include "api/rpcreply.h"
#include "api/webguard.h"
#include "api_fixture.h"
#include "collection/colli.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/agent.h"
#include "platform/nsf/design.h"
#include "support/nsf_tool.h"
#include "support/shell.h"
#include "webfilter/qvconfig.h"

namespace {

namespace nsf = plat::nsf;

// What one call answered: the error code (0 for none) and the result as JSON text.
struct Answer {
  int error = 0;
  std::string json;
  std::string text;  // the result when it is a string
};

// One call of a table: "params" absent when `params` is kNoParams.
constexpr char kNoParams[] = "-";
struct Row {
  const char* name;
  const char* method;
  std::string params;
  std::string expected;
};

class RpcBindingsTest : public qvtest::ApiTest {
 protected:
  void CheckRows(std::span<const Row> rows, std::uint16_t kind) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      EXPECT_EQ(Json(row.method, row.params == kNoParams ? "" : row.params, kind), row.expected);
    }
  }
  Answer Call(const std::string& method, const std::string& params, std::uint16_t kind = kRpcDatabase) {
    std::string request = R"({"jsonrpc": "2.0", "method": ")" + method + "\"";
    if (!params.empty()) request += R"(, "params": )" + params;
    request += R"(, "id": 1})";
    const qvtest::RpcRun run = Run(request, kind);
    Answer answer;
    cJSON* tree = ParseStrictJson(run.body);
    if (!tree) {
      ADD_FAILURE() << method << ": " << run.body;
      return answer;
    }
    if (const cJSON* error = cJSON_GetObjectItem(tree, "error")) {
      answer.error = cJSON_GetObjectItem(error, "code")->valueint;
    } else if (const cJSON* result = cJSON_GetObjectItem(tree, "result")) {
      char* printed = cJSON_PrintUnformatted(result);
      answer.json = printed;
      cJSON_free(printed);
      if (cJSON_IsString(result)) answer.text = result->valuestring;
    }
    cJSON_Delete(tree);
    return answer;
  }
  std::string Json(const std::string& method, const std::string& params, std::uint16_t kind = kRpcDatabase) {
    const Answer answer = Call(method, params, kind);
    return answer.error ? "error " + std::to_string(answer.error) : answer.json;
  }
  // A design note of `note_class` with a title (and an agent formula).
  void Design(std::uint16_t note_class, const char* title, const char* formula) {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(database_->db_handle, &note), plat::NOERROR);
    nsf::NoteClassSet(note, note_class);
    nsf::ItemSetText(note, "$TITLE", title);
    nsf::ItemSetText(note, nsf::kAgentFormulaItem, formula);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
  }
};

// The row counts of the three classes, distinct collection ids, and the six collection rows refused.
TEST(BindingTables, RowsAndIds) {
  const RpcMemberTables collection = MemberTablesOf(kRpcCollection);
  EXPECT_EQ(collection.methods.size(), 24u);
  EXPECT_EQ(collection.properties.size(), 5u);
  std::set<std::uint32_t> ids;
  int refused = 0;
  for (const MethodDescriptor& row : collection.methods) {
    EXPECT_TRUE(ids.insert(row.member_id).second) << row.name;
    if (row.reply == RpcValueKind::kNone) ++refused;
  }
  EXPECT_EQ(refused, 6);  // New, ExportToEML, ExportToMHT, GenerateHTML, GenerateMHT, RenderingImproved
  EXPECT_EQ(MemberTablesOf(kRpcDatabase).methods.size(), 5u);
  EXPECT_EQ(MemberTablesOf(kRpcDatabase).properties.size(), 6u);
  EXPECT_EQ(MemberTablesOf(kRpcDocument).methods.size(), 6u);
  EXPECT_EQ(MemberTablesOf(kRpcDocument).properties.size(), 2u);
}

TEST_F(RpcBindingsTest, DatabaseMembers) {
  const char* values = R"("[{\"v\": 3}, {\"v\": 5}, {\"v\": \"x\"}]")";
  const std::string named = std::string(R"({"sourceType": "INLINE", "source": )") + values + R"(, "item": "v")";
  const Row rows[] = {
      {"calculate by name", "db.calculateFromJSON", named + "}", "3"},
      // Only the count comes back: the four results given are not answered.
      {"calculate with results given", "db.calculateFromJSON", named + R"(, "sum": 99, "maximum": 1})", "3"},
      {"calculate skipping invalid values", "db.calculateFromJSON",
       std::string(R"(["in", )") + values + R"(, "v", 0, 0, 0, 0, "SkipInvalid=Yes"])", "2"},
      {"calculate over plain numbers", "db.calculateFromJSON", R"(["INLINE", "[1, 2]", ""])", "0"},
      {"calculate, unknown source type", "db.calculateFromJSON", R"({"sourceType": "bogus", "source": "[]"})",
       "error -32602"},
      {"calculate without params", "db.calculateFromJSON", kNoParams, "error -32602"},
      {"add documents without params", "db.addDocsWithJSON", kNoParams, "error -32602"},
      {"add documents from a URL: nothing", "db.addDocsWithJSON", R"({"source_Type": "URL", "source": "[{}]"})", "0"},
      {"add documents, unknown source type", "db.addDocsWithJSON", R"(["bogus", "[{}]"])", "0"},
      {"add a view without a source", "db.addViewWithJSON", R"({"viewName": "V", "source_Type": "INLINE"})", "false"},
      {"add a view without params", "db.addViewWithJSON", kNoParams, "error -32602"},
      {"update without params answers null", "db.updateWithJSON", kNoParams, "null"},
      {"update from nothing", "db.updateWithJSON", R"(["NONE", "[]"])", "null"},
      // An update asked for and not made is no success.
      {"update of a document that is not there", "db.updateWithJSON",
       R"(["INLINE", "[{\"@unid\": \"0123456789ABCDEF0123456789ABCDEF\", \"A\": \"x\"}]"])", "error -32603"},
      {"update from text that is no JSON", "db.updateWithJSON", R"(["INLINE", "[{"])", "error -32603"},
      {"title", "db.getTitle", kNoParams, R"("CRM \"Key\" Accounts/2026")"},
      {"file path", "db.getFilePath", "[]", R"("apps/crm.nsf")"},
      {"server of the local database", "db.getServer", "[]", R"("")"},
      {"setting the title is refused: null", "db.setTitle", R"({"Title": "Other"})", "null"},
      {"the title stays", "db.getTitle", "{}", R"("CRM \"Key\" Accounts/2026")"},
      {"no such member", "db.getNothing", "{}", "error -32601"},
  };
  CheckRows(rows, kRpcDatabase);
}

// "Package=" names an archive on the server: refused on the web face, read by the class library.
TEST_F(RpcBindingsTest, PackageIsRefusedOnTheWebFace) {
  const std::string params = R"({"source_Type": "URL", "source": "[]", "properties": "Package=pack.zip"})";
  const std::string view = R"(["V", "URL", "{}", "Package=pack.zip"])";
  EXPECT_EQ(Json("db.addDocsWithJSON", params), "0");
  {
    WebRunScope web(session_.get());
    EXPECT_EQ(Json("db.addDocsWithJSON", params), "error -32600");
    EXPECT_EQ(Json("db.addViewWithJSON", view), "error -32600");
    EXPECT_EQ(Json("db.updateWithJSON", params), "error -32600");
    EXPECT_EQ(Json("db.addDocsWithJSON", R"({"source_Type": "URL", "source": "[]"})"), "0");
  }
}

TEST_F(RpcBindingsTest, DocumentMembers) {
  ASSERT_EQ(database_->OpenNote(NewDocument({{"Form", "Memo"}, {"Subject", "Hi"}})), 0);
  const Row rows[] = {
      {"connect by name", "doc.connectRTItem", R"({"fieldname": "Body", "createFlag": true})", "0"},
      {"connect by position", "doc.connectRTItem", R"(["Body", true])", "0"},
      {"define a chunk", "doc.defineRTChunk", R"(["Everything"])", "0"},
      {"without params", "doc.defineRTChunk", kNoParams, "error -32602"},
      {"add to no folder", "doc.addToFolder", R"({"folder": ""})", "1028"},
      {"remove from no folder", "doc.removeFromFolder", R"([""])", "1028"},
      {"authors answer nothing", "doc.getAuthors", kNoParams, R"("")"},
      {"setting readers is refused: null", "doc.setReaders", R"({"Readers": "CN=Ann"})", "null"},
  };
  CheckRows(rows, kRpcDocument);
  EXPECT_FALSE(nsf::ItemIsPresent(database_->CurrentNoteHandle(), "Readers"));
}

// An agent's output is the reply; a failing agent answers the text of its status; on the web face only a
// document whose form is configured with CallerAgents runs one.
TEST_F(RpcBindingsTest, RunAgentAndItsGate) {
  Design(nsf::NOTE_CLASS_AGENT, "Mark", R"(FIELD Status := "Done"; "ran")");
  Design(nsf::NOTE_CLASS_AGENT, "Fails", "@Error");
  ASSERT_EQ(database_->OpenNote(NewDocument({{"Form", "Memo"}})), 0);
  const std::string refused = std::string("\"") + plat::StatusText(plat::ERR_NOT_FOUND) + "\"";
  EXPECT_EQ(Json("doc.runAgent", R"({"agent": "Mark"})", kRpcDocument), R"("ran<br>")");
  EXPECT_EQ(Json("doc.runAgent", R"(["Fails"])", kRpcDocument),
            std::string("\"") + plat::StatusText(plat::ERR_NSF_AGENT_FAILED) + "\"");
  nsf::ItemDelete(database_->CurrentNoteHandle(), "Status");
  {
    WebRunScope web(session_.get());
    EXPECT_EQ(Json("doc.runAgent", R"(["Mark"])", kRpcDocument), refused);
    EXPECT_FALSE(nsf::ItemIsPresent(database_->CurrentNoteHandle(), "Status"));
    quorvel_form* form = AppendQuorvelForm(session_.get(), database_->entry);
    std::snprintf(form->name, sizeof form->name, "Memo");
    EXPECT_EQ(Json("doc.runAgent", R"(["Mark"])", kRpcDocument), refused);  // configured, not for agents
    form->flags |= kQvCallerAgents;
    EXPECT_EQ(Json("doc.runAgent", R"(["Mark"])", kRpcDocument), R"("ran<br>")");
  }
}

// Each invoker meets its missing object with its own code, and the refused rows with -32600.
TEST_F(RpcBindingsTest, MissingObjectsAndRefusedRows) {
  cJSON* params = cJSON_CreateObject();
  cJSON* id = cJSON_CreateNumber(1);
  EXPECT_EQ(JsonRpcInvokeDatabase(nullptr, kDbAddDocsWithJSON, kRpcCall, params, id, 0), kRpcNoDatabase);
  EXPECT_EQ(JsonRpcInvokeDatabase(nullptr, kDbPropTitle, kRpcGet, params, id, 0), kRpcNoDatabase);
  EXPECT_EQ(JsonRpcInvokeDocument(database_.get(), kDocAddToFolder, kRpcCall, params, id, 0), kRpcNoDocument);
  EXPECT_EQ(JsonRpcInvokeDocument(database_.get(), kDocPropAuthors, kRpcGet, params, id, 0), kRpcNoDocument);
  EXPECT_EQ(JsonRpcInvokeCollection(database_.get(), 2872, kRpcCall, params, id, 0), kRpcNoCollection);
  EXPECT_EQ(JsonRpcInvokeCollection(database_.get(), 2841, kRpcGet, params, id, 0), kRpcNoCollection);
  // An absent "params" is met before the missing object.
  EXPECT_EQ(JsonRpcInvokeCollection(database_.get(), 2872, kRpcCall, nullptr, id, 0), kRpcInvalidParams);
  for (const std::uint32_t row : {2851u, 2859u, 2863u, 2865u, 2867u, 2874u, 9999u}) {
    EXPECT_EQ(JsonRpcInvokeCollection(database_.get(), row, kRpcCall, params, id, 0), kRpcInvalidRequest) << row;
  }
  EXPECT_EQ(JsonRpcInvokeDatabase(database_.get(), 2921, kRpcCall, params, id, 0), kRpcInvalidRequest);
  cJSON_Delete(params);
  cJSON_Delete(id);
}

// A subject whose characters take two and three bytes in UTF-8.
constexpr char kGamma[] = "Gamma \xE2\x82\xAC\xC3\xA4 \xE6\x97\xA5\xE6\x9C\xAC";

// Box-drawing characters take one byte stored and three in UTF-8: a text of them grows threefold.
const std::string kDelta = [] {
  std::string text = "Delta ";
  for (int i = 0; i < 600; ++i) text += "\xE2\x94\x80";
  return text;
}();

// A collection attached to the database: filled from a view, counted as `nsf view read` lists it, read
// back as JSON through ActOnText, its numeric properties, and the refusals of the web face.
class CollectionRpcTest : public RpcBindingsTest {
 protected:
  void SetUp() override {
    RpcBindingsTest::SetUp();
    for (const char* subject : {"Alpha", "Beta", kGamma, kDelta.c_str()}) {
      NewDocument({{"Form", "Memo"}, {"Subject", plat::charset::Utf8ToLmbcs(subject).c_str()}});
    }
    NewDocument({{"Form", "Note"}, {"Subject", "Other"}});
    const qvtest::ToolResult view = qvtest::RunNsf(
        ini_, std::string("view create ") + qvtest::kCrmPath,
        R"({"name": "Memos", "selection": "SELECT Form = \"Memo\"",
            "columns": [{"title": "Subject", "item": "Subject", "sort": "ascending"}]})");
    ASSERT_EQ(view.rc, 0) << view.err;
    database_->collection = new NuvexCollection(session_.get());
  }
  // The number of document entries `nsf view read` lists.
  int ViewReadCount() {
    const qvtest::ToolResult read = qvtest::RunNsf(ini_, std::string("view read ") + qvtest::kCrmPath + " Memos");
    EXPECT_EQ(read.rc, 0) << read.err;
    std::istringstream lines(read.out);
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
      const bool document = line.find("\"category\": false") != std::string::npos ||
                            line.find("\"category\":false") != std::string::npos;
      count += document;
    }
    return count;
  }
  std::string CollJson(const std::string& method, const char* params) {
    return Json(method, params ? params : "", kRpcCollection);
  }
};

TEST_F(CollectionRpcTest, FillCountAndRead) {
  EXPECT_EQ(CollJson("coll.getFirstDoc", "{}"), R"("")");  // empty collection: the member's empty text
  EXPECT_EQ(CollJson("coll.getFirstDoc", nullptr), "error -32602");
  EXPECT_EQ(CollJson("coll.addByView", R"({"filePath": "apps/crm.nsf", "viewName": "Memos"})"), "4");
  EXPECT_EQ(CollJson("coll.getCount", "{}"), std::to_string(ViewReadCount()));
  EXPECT_EQ(ViewReadCount(), 4);

  const Answer first = Call("coll.getFirstDoc", R"({"itemList": "Subject"})", kRpcCollection);
  ASSERT_EQ(first.error, 0);
  EXPECT_TRUE(IsStrictJson(first.text)) << first.text;
  EXPECT_NE(first.text.find("Alpha"), std::string::npos) << first.text;

  // The whole collection as JSON: every subject, the multi-byte one intact.
  const Answer all = Call("coll.generateJSON", R"({"itemList": "Subject"})", kRpcCollection);
  ASSERT_EQ(all.error, 0);
  EXPECT_TRUE(IsStrictJson(all.text)) << all.text;
  for (const char* subject : {"Alpha", "Beta", kGamma, kDelta.c_str()}) {
    EXPECT_NE(all.text.find(subject), std::string::npos) << subject << " in " << all.text;
  }
  EXPECT_EQ(all.text.find("Other"), std::string::npos);
  // A caller that chose OutputToEvent= itself gets the member's own text.
  const Answer own = Call("coll.generateJSON", R"(["Subject", "OutputToEvent='no'"])", kRpcCollection);
  EXPECT_EQ(own.text, all.text);
  // CSV is written in the stored character set: the reply is its UTF-8 translation, whole however much
  // it grows, read back by python's csv module.
  const Answer csv = Call("coll.generateCSV", R"({"itemList": "Subject"})", kRpcCollection);
  ASSERT_EQ(csv.error, 0);
  const std::string file = ini_.File("subjects.csv");
  std::ofstream(file, std::ios::binary) << csv.text;
  const std::string rows = qvtest::Shell(
      "python3 -c \"import csv,sys; [print(r[0]) for r in csv.reader(open(sys.argv[1], encoding='utf-8', "
      "newline=''))]\" '" + file + "'");
  EXPECT_EQ(rows, std::string("Alpha\nBeta\n") + kDelta + "\n" + kGamma + "\n");
}

// A generated text that does not fit the member's own buffer (the caller chose OutputToEvent='no') is an
// error, never the cut text as if it were whole; through ActOnText the same text comes back whole.
TEST_F(CollectionRpcTest, TextCutAtItsBufferIsAnError) {
  const std::string long_text(30000, 'x');
  const plat::UNIVERSALNOTEID big = NewDocument({{"Form", "Memo"},
                                                 {"Subject", "Aaa"},  // first in the view
                                                 {"A", long_text.c_str()},
                                                 {"B", long_text.c_str()},
                                                 {"C", long_text.c_str()}});
  ASSERT_EQ(CollJson("coll.addByView", R"(["", "apps/crm.nsf", "Memos"])"), "5");
  const std::string unid = plat::UnidToText(big);
  const struct Row {
    const char* method;
    std::string params;
  } rows[] = {
      {"coll.generateJSON", R"(["Subject,A,B,C", "OutputToEvent='no'"])"},
      {"coll.generateXML", R"(["Subject,A,B,C", "OutputToEvent='no'"])"},
      {"coll.generateCSV", R"(["Subject,A,B,C", "OutputToEvent='no'"])"},
      {"coll.getFirstDoc", R"(["Subject,A,B,C", "OutputToEvent='no'"])"},
      {"coll.getDocByUNID", R"([")" + unid + R"(", "Subject,A,B,C", "OutputToEvent='no'"])"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(CollJson(row.method, row.params.c_str()), "error -32000") << row.method;
    // The same call without the option: the whole text.
    std::string whole = row.params;
    whole.replace(whole.find(", \"OutputToEvent='no'\""), std::strlen(", \"OutputToEvent='no'\""), "");
    const Answer answer = Call(row.method, whole, kRpcCollection);
    ASSERT_EQ(answer.error, 0) << row.method;
    EXPECT_GT(answer.text.size(), 3 * long_text.size()) << row.method;
  }
  // A later call that fits is answered as usual.
  EXPECT_NE(Call("coll.getFirstDoc", R"(["Subject"])", kRpcCollection).text.find("Aaa"), std::string::npos);
}

// A generated CSV or XML text comes back in UTF-8 whatever set Charset= writes it in; a set the export
// does not know (CSV would stay in the stored set) or refuses (one that cannot carry its ASCII separators
// and markup) is an invalid parameter, never an empty or garbled text answered as a success.
TEST_F(CollectionRpcTest, GeneratedTextCharsetIsTranslatedOrRefused) {
  ASSERT_EQ(CollJson("coll.addByView", R"(["", "apps/crm.nsf", "Memos"])"), "4");
  const struct {
    const char* method;
    const char* charset;
    int error;
    const char* expected;  // in the text when it is answered
  } rows[] = {
      {"coll.generateCSV", "bogus", kRpcInvalidParams, ""},
      {"coll.generateCSV", "koi8-r", kRpcInvalidParams, ""},
      {"coll.generateCSV", "UNICODE", kRpcInvalidParams, ""},
      {"coll.generateCSV", "IBMCP37", kRpcInvalidParams, ""},
      {"coll.generateXML", "BASE64", kRpcInvalidParams, ""},
      {"coll.generateXML", "UNICODE", kRpcInvalidParams, ""},
      {"coll.generateCSV", "iso-8859-1", 0, "Gamma ?\u00e4 ??"},
      {"coll.generateCSV", "UTF-7", 0, "Gamma \u20ac\u00e4 \u65e5\u672c"},
      {"coll.generateCSV", "utf-8", 0, "Gamma \u20ac\u00e4 \u65e5\u672c"},
      // XML carries what the set cannot hold as character references.
      {"coll.generateXML", "iso-8859-1", 0, "<Subject>Gamma &#8364;\u00e4 &#26085;&#26412;</Subject>"},
      {"coll.generateXML", "bogus", 0, "<Subject>Gamma \u20ac\u00e4 \u65e5\u672c</Subject>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.method) + " " + row.charset);
    const Answer answer =
        Call(row.method, std::string(R"(["Subject", "Charset=')") + row.charset + R"('"])", kRpcCollection);
    EXPECT_EQ(answer.error, row.error);
    EXPECT_NE(answer.text.find(row.error ? "" : row.expected), std::string::npos) << answer.text;
    if (row.error == 0) {
      EXPECT_NE(answer.text.find("Alpha"), std::string::npos);
    }
  }
}

TEST_F(CollectionRpcTest, Properties) {
  CollJson("coll.addByView", R"(["", "apps/crm.nsf", "Memos"])");
  const Row rows[] = {
      {"count", "coll.getCount", "{}", "4"},
      {"setting the count is refused: null", "coll.setCount", R"({"Count": 7})", "null"},
      {"the count stays", "coll.getCount", "[]", "4"},
      {"entries processed cannot be set", "coll.setEntriesProcessed", "[9]", "null"},
      {"max docs stored", "coll.setMaxDocs", R"({"MaxDocs": 5})", "null"},
      {"max docs read back", "coll.getMaxDocs", "{}", "5"},
      {"skip initial stored", "coll.setSkipInitial", "[2]", "null"},
      {"skip initial read back", "coll.getSkipInitial", "{}", "2"},
      {"max to add stored", "coll.setMaxToAdd", "[4]", "null"},
      {"max to add read back", "coll.getMaxToAdd", "{}", "4"},
  };
  CheckRows(rows, kRpcCollection);
  EXPECT_EQ(database_->collection->max_docs, 5u);
}

// The exports to server files, the fill by note handle and fills of databases the web face may not use
// are refused there; "@evaluate" is never evaluated for a collection.
TEST_F(CollectionRpcTest, WebFaceRefusals) {
  const char* kProbeFormula = R"(["", "apps/crm.nsf", "SELECT @Environment(\"QvProbe\") = \"\""])";
  const std::string file = ini_.File("out.json");
  EXPECT_EQ(CollJson("coll.exportToEML", "{}"), "error -32600");
  EXPECT_EQ(CollJson("coll.renderingImproved", "{}"), "error -32600");
  EXPECT_EQ(CollJson("coll.addByFormula", R"({"filePath": {"@evaluate": "\"apps/crm.nsf\""}, "formula": ""})"),
            "0");
  {
    WebRunScope web(session_.get());
    for (const std::string method : {"coll.exportToCSV", "coll.exportToJSON", "coll.exportToXML", "coll.exportToEPub",
                                     "coll.exportToHTML"}) {
      EXPECT_EQ(CollJson(method, (R"({"pathname": ")" + file + R"(", "filename": ")" + file + R"("})").c_str()),
                "error -32600")
          << method;
    }
    EXPECT_EQ(CollJson("coll.addDocBackend", R"({"handle": 1})"), "error -32600");
    // Not configured for RPC, or on another server: nothing added.
    Configure("apps/other.nsf", kQvRest)->flags = kQvRest;
    session_->current_db = database_->entry;
    EXPECT_EQ(CollJson("coll.addByView", R"(["", "apps/other.nsf", "Memos"])"), "0");
    EXPECT_EQ(database_->collection->last_error, plat::ERR_NOT_FOUND);
    EXPECT_EQ(CollJson("coll.addByFormula", R"(["elsewhere", "apps/crm.nsf", ""])"), "0");
    EXPECT_EQ(CollJson("coll.addDoc", R"(["", "apps/other.nsf", "00000000000000000000000000000000"])"), "false");
    EXPECT_EQ(CollJson("coll.getCount", "{}"), "0");
    EXPECT_EQ(CollJson("coll.addByView", R"(["", "apps/crm.nsf", "Memos"])"), "4");
    // A request's selection formula runs at the request level: a settings read is an error value, so
    // nothing matches.
    database_->collection->SetPropertyNumber("MaxDocs", 4294967295.0);
    EXPECT_EQ(CollJson("coll.addByFormula", kProbeFormula), "0");
  }
  EXPECT_EQ(CollJson("coll.addByFormula", kProbeFormula), "1");  // the fifth document, the "Note"
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(CollJson("coll.exportToJSON", (R"({"pathname": ")" + file + R"("})").c_str()), "true");
  EXPECT_TRUE(std::filesystem::exists(file));
}

}  // namespace
