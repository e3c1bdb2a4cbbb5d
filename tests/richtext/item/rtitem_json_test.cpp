// The item's JSON members on a real note: the note as JSON checked by jq, the update's source words and
// package archive, and labelled fields appended as text lines and as filled tables.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/formfixture.h"
#include "session/zipstor.h"
#include "support/required_tool.h"
#include "support/shell.h"

using namespace enginetest;

namespace {

// Starts each test from a one-paragraph Body. The helpers read the stored records or define a new
// chunk on every call, so they show the item as the tested call left it.
class ItemJson : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    item_ = Body({Text("body text"), Paragraph()});
  }
  // In a 0xFF8A record the name's length is the word at offset 30 and the name starts at 36.
  // Records of 36 bytes or fewer have no room for a name and are passed over.
  std::vector<std::string> FieldNames() {
    std::vector<std::string> names;
    for (const formtest::Rec& r : formtest::ParseRecords(Stored()))
      if (r.signature == 0xFF8A && r.bytes.size() > 36)
        names.emplace_back(r.bytes.begin() + 36, r.bytes.begin() + 36 + plat::cd::LoadU16(r.bytes.data() + 30));
    return names;
  }
  // A missing table gives "(no table)", which can't be mistaken for an empty cell. The buffer
  // starts zeroed, so a read that writes nothing comes back as an empty string.
  std::string Cell(const char* definition) {
    std::unique_ptr<NuvexRTChunk> table(item_->DefineChunk("Table 1"));
    if (!table) return "(no table)";
    table->GetLastTarget();
    char buffer[256] = {};
    table->GetTextValue(definition, buffer, sizeof buffer, 0, nullptr);
    return buffer;
  }
  // Returns -1 without a table, to keep that apart from a table with 0 rows.
  long Rows() {
    std::unique_ptr<NuvexRTChunk> table(item_->DefineChunk("Table 1"));
    if (!table) return -1;
    table->GetLastTarget();
    return table->GetCount("Row");
  }
  long Count(const char* type) {
    std::unique_ptr<NuvexRTChunk> all(item_->DefineChunk("Everything"));
    return all ? all->GetCount(type) : -1;
  }
  NuvexRTItem* item_ = nullptr;
};

}  // namespace

TEST_F(ItemJson, GetJSONRendersTheNoteForJq) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("jq"), "jq");
  // The quotes in the value make the export escape them; without that jq could not parse the file.
  plat::nsf::ItemSetText(note_, "Subject", "Hello \"you\"");
  plat::nsf::ItemSetText(note_, "City", "Oslo");
  SaveAndReopen();
  ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  char* every = item_->GetJSON("*", nullptr);
  ASSERT_NE(every, nullptr);
  qvtest::TempDir dir;
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before jq opens it.
  std::ofstream(dir.File("all.json")) << every;
  int status = -1;
  // The filter gathers the keys of every object at any depth, so the check doesn't depend on how
  // the items are nested. With -e, jq exits 0 only when its last result is neither false nor null.
  const std::string out = qvtest::Shell(
      "jq -e '[.. | objects | keys[]] | (index(\"Subject\") != null) and (index(\"City\") != null) and "
      "(index(\"Body\") != null)' " + dir.File("all.json"), &status);
  EXPECT_EQ(status, 0) << every << "\n" << out;

  // An empty name selects the connected item's own field, so the body text is there and the City
  // value is not.
  char* own = item_->GetJSON("", nullptr);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(std::string(own).find("body text"), std::string::npos) << own;
  EXPECT_EQ(std::string(own).find("Oslo"), std::string::npos) << own;

  // An item that was never connected to a note has nothing to render and answers null.
  NuvexRTItem loose(session_.get());
  EXPECT_EQ(loose.GetJSON("*", nullptr), nullptr);
}

// The source word gates the update of the item's own note; the worker's status is the item's.
TEST_F(ItemJson, UpdateWithJSONSourceWords) {
  const struct {
    const char* kind;
    const char* properties;
    std::uint16_t status;
    const char* stored;  // the note's item "a" afterwards, "" when absent
  } rows[] = {{"URL", "", 0, ""},          {"NONE", "", 0, ""},  {"bogus", "", 1028, ""},
              {"inline", "AllowNewItems=No", 1028, ""}, {"", "", 0, "1"}, {"file", "", 0, "1"},
              {"BodyContext", "", 0, "1"}};
  for (const auto& row : rows) {
    // Deleting "a" first keeps one row's value from passing for the next row's result, and makes
    // it a new item each time, which the AllowNewItems=No row needs in order to be refused with
    // 1028.
    plat::nsf::ItemDelete(item_->note_handle, "a");
    EXPECT_EQ(item_->UpdateWithJSON(row.kind, R"({"a":"1"})", row.properties), row.status) << row.kind;
    std::string text;
    plat::nsf::ItemGetText(item_->note_handle, "a", &text);
    EXPECT_EQ(text, row.stored) << row.kind;
  }
  // The text breaks off after the opening brace, so the parse fails with 257, and the item's last
  // status repeats the returned one. Null properties are accepted.
  EXPECT_EQ(item_->UpdateWithJSON("IN", "{", nullptr), 257);
  EXPECT_EQ(item_->last_notes_status, 257);
}

TEST_F(ItemJson, UpdateWithJSONKeepsThePackage) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  // Each archive has a single entry named after the archive itself, so the entry's name tells
  // later which one is loaded.
  for (const char* name : {"pack.zip", "other.zip"}) {
    int status = -1;
    qvtest::Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w'); z.writestr('" +
                      std::string(name) + ".txt','x'); z.close()\" " + ini_.File(name),
                  &status);
    ASSERT_EQ(status, 0);
  }
  EXPECT_EQ(item_->UpdateWithJSON("NONE", "", "Package=pack.zip"), 0);
  zipstorage* held = session_->globals->package;
  ASSERT_NE(held, nullptr);
  ASSERT_NE(held->entries, nullptr);
  EXPECT_STREQ(held->entries->name, "pack.zip.txt");
  // The name differs only in case, so the loaded package is kept: the pointer is the same, not
  // just the content.
  EXPECT_EQ(item_->UpdateWithJSON("URL", "", "Package=PACK.zip"), 0);
  EXPECT_EQ(session_->globals->package, held);
  EXPECT_EQ(item_->UpdateWithJSON("URL", "", "Package=other.zip"), 0);
  // From here the package is known by its entry's name. The pointer in held is no longer used, as
  // its object has been replaced.
  ASSERT_NE(session_->globals->package, nullptr);
  ASSERT_NE(session_->globals->package->entries, nullptr);
  EXPECT_STREQ(session_->globals->package->entries->name, "other.zip.txt");
  // An update without a Package property drops the one held.
  EXPECT_EQ(item_->UpdateWithJSON("URL", "", nullptr), 0);
  EXPECT_EQ(session_->globals->package, nullptr);
}

TEST_F(ItemJson, AppendFieldsAsTextLines) {
  // The object without a FieldName and the number 3 are skipped without failing the call, and null
  // means there is no error reply.
  EXPECT_EQ(item_->AppendFieldsWithJSON(R"(["first_name","LastName",{"Text":"orphan"},{"FieldName":"x_y","Text":"Ex"},3])",
                                        nullptr, nullptr, "HelpDescription=h"),
            nullptr);
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"first_name", "LastName", "x_y"}));
  const std::string text = formtest::TextOf(formtest::ParseRecords(Stored()));
  // A label comes from the name when none is given: "first_name" turns its underscore into a
  // space, "LastName" is split at the capital. "x_y" uses its own Text, "Ex".
  EXPECT_EQ(text, "body textfirst name: Last Name: Ex: ") << text;
  EXPECT_EQ(text.find("orphan"), std::string::npos);
}

TEST_F(ItemJson, AppendFieldsAsFilledTables) {
  EXPECT_EQ(item_->AppendFieldsWithJSON(R"(["first_name","LastName"])", "AsTable=Horizontal", nullptr, nullptr),
            nullptr);
  EXPECT_EQ(Count("Table"), 1);
  // Horizontal gives each field a column, with labels in row 1 and one more row below. With
  // AsTable=Yes each field has a row instead, so three fields make three rows with labels in
  // column 1.
  EXPECT_EQ(Rows(), 2);
  EXPECT_EQ(Cell("Row 1; Column 1"), "first name");
  EXPECT_EQ(Cell("Row 1; Column 2"), "Last Name");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"first_name", "LastName"}));

  // The Body is built anew so that "Table 1" and the field names belong to the second call alone.
  plat::nsf::ItemDelete(note_, "Body");
  item_ = Body({Text("body text"), Paragraph()});
  EXPECT_EQ(item_->AppendFieldsWithJSON(R"(["a","b","c"])", "AsTable=Yes", nullptr, nullptr), nullptr);
  EXPECT_EQ(Rows(), 3);
  EXPECT_EQ(Cell("Row 3; Column 1"), "c");
  EXPECT_EQ(Cell("Row 1; Column 1"), "a");
  EXPECT_EQ(FieldNames(), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(ItemJson, MalformedJsonAppendsNothing) {
  const Bytes before = Stored();
  char* reply = item_->AppendFieldsWithJSON("[\"a\",", nullptr, nullptr, nullptr);
  ASSERT_NE(reply, nullptr);
  // rfind with position 0 can match only at the start, so this tests that the reply begins with
  // the parser's error object.
  EXPECT_EQ(std::string(reply).rfind("{\"@parser\":{\"@error\":", 0), 0u) << reply;
  EXPECT_EQ(Stored(), before);
  // Null doesn't prove that fields were added: an empty text and an object in place of the array
  // also return it and leave the Body unchanged.
  EXPECT_EQ(item_->AppendFieldsWithJSON("", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(item_->AppendFieldsWithJSON("{\"a\":1}", nullptr, nullptr, nullptr), nullptr);
  EXPECT_EQ(Stored(), before);
}
