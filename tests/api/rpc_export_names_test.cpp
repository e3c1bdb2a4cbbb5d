// The collection's exports through JSON-RPC: the file a call names beyond ASCII is made under that very
// name, as the JSON text gives it, and holds the export.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/membertables.h"
#include "api_fixture.h"
#include "collection/colli.h"
#include "platform/nsf/types.h"
#include "richtext/chunk/engine_fixture.h"

namespace {

// Each test starts with one stored memo and an empty collection on the database. The test adds the
// memo by its UNID, then exports it.
class RpcExportNamesTest : public qvtest::ApiTest {
 protected:
  void SetUp() override {
    qvtest::ApiTest::SetUp();
    plat::nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(plat::nsf::NoteCreate(database_->db_handle, &note), plat::NOERROR);
    plat::nsf::ItemSetText(note, "Form", "Memo");
    plat::nsf::ItemSetText(note, "Subject", "Alpha");
    // Body holds the same word as Subject, so a search for "Alpha" works for the item exports and
    // for the HTML pages.
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE,
                          rtfix::Records({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("Alpha"),
                                          enginetest::Paragraph()}));
    ASSERT_EQ(plat::nsf::NoteUpdate(note, 0), plat::NOERROR);
    plat::UNIVERSALNOTEID unid{};
    // The UNID is read while the note handle is still open, since it must outlive the handle as
    // text.
    plat::nsf::NoteUnidGet(note, &unid);
    plat::nsf::NoteClose(note);
    unid_ = plat::UnidToText(unid);
    // Calls of kind kRpcCollection work on this object; without one they answer kRpcNoCollection.
    database_->collection = new NuvexCollection(session_.get());
  }
  // `params` is pasted in as raw JSON, so the caller passes a complete array or object with its
  // quotes.
  qvtest::RpcAnswer Call(const std::string& method, const std::string& params) {
    const std::string request =
        R"({"jsonrpc": "2.0", "method": ")" + method + R"(", "params": )" + params + R"(, "id": 1})";
    return qvtest::ParseRpcAnswer(method, Run(request, kRpcCollection).body);
  }
  std::string unid_;
};

TEST_F(RpcExportNamesTest, AnExportFileNamedBeyondAsciiGetsThatName) {
  // Asserted because an export of an empty collection could not hold "Alpha".
  ASSERT_EQ(Call("coll.addDoc", R"(["", "apps/crm.nsf", ")" + unid_ + "\"]").json, "true");
  const std::string stem = "Bericht-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";  // Bericht-äöü-日本
  const struct {
    const char* method;
    const char* extension;
    const char* second;  // the parameter after the file name
    bool per_document;   // a page for each document, named after the file and the document
  } rows[] = {
      {"coll.exportToCSV", ".csv", "Subject", false},
      {"coll.exportToJSON", ".json", "Subject", false},
      {"coll.exportToXML", ".xml", "Subject", false},
      {"coll.exportToHTML", ".html", "HTML", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method);
    const std::string named = ini_.File(stem + row.extension);
    const qvtest::RpcAnswer answer = Call(row.method, "[\"" + named + "\", \"" + row.second + "\"]");
    // HTML writes no file under the plain name; its page is the stem, "_", the UNID and ".html".
    const std::string file = row.per_document ? ini_.File(stem + "_" + unid_ + row.extension) : named;
    EXPECT_EQ(answer.json, "true") << answer.body;
    // A file missing under this name leaves the text empty, so the search below fails and prints
    // the expected path.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Alpha"), std::string::npos) << file << ": " << text.str();
  }
  // Nothing was made under another form of the name.
  for (const auto& entry : std::filesystem::directory_iterator(ini_.dir())) {
    const std::string name = entry.path().filename().string();
    // The ASCII start "Bericht" survives a wrong conversion of the rest, so a garbled name is
    // still caught here, while unrelated files in the directory pass.
    EXPECT_TRUE(!name.starts_with("Bericht") || name.starts_with(stem)) << name;
  }
}

}  // namespace
