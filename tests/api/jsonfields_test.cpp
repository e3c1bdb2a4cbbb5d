// JSON into rich text on real notes: the label rules, field tables (horizontal, vertical, object arrays,
// "Items="), text lines, field definitions on a document and on a form body, and placeholder replacement.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <memory>
#include <string>
#include <vector>

#include "api/jsonfields.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/formfixture.h"

using namespace enginetest;

namespace {

using Tree = std::unique_ptr<cJSON, decltype(&cJSON_Delete)>;

// The result owns the tree and frees it with cJSON_Delete. It is null when the text does not
// parse, which Append checks before it uses the tree.
Tree Parse(const char* json) { return Tree(cJSON_Parse(json), cJSON_Delete); }

// Each test starts from a stored body holding "start" and a paragraph, with chunk_ spanning
// "Everything". Tests write through chunk_, while the helpers read back through chunks of their
// own or from the stored records.
class JsonFields : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    item_ = Body({Text("start"), Paragraph()});
    chunk_ = Chunk(item_, "Everything");
  }
  // A null return is the success answer of AppendFieldsFromJSON here. A failed parse ends only
  // this helper and not the calling test, so the json text is put in the message.
  void Append(const char* json, const char* properties, const char* column1 = nullptr,
              const char* column2 = nullptr) {
    Tree tree = Parse(json);
    ASSERT_TRUE(tree) << json;
    EXPECT_EQ(AppendFieldsFromJSON(chunk_, tree.get(), properties, column1, column2), nullptr);
  }
  // The texts of the cells of the last table of the body, row by row ("|" between cells).
  std::vector<std::string> Cells(int rows, int columns) {
    std::unique_ptr<NuvexRTChunk> table(item_->DefineChunk("Table 1"));
    EXPECT_TRUE(table);
    if (!table) return {};
    table->GetLastTarget();
    std::vector<std::string> out;
    for (int r = 1; r <= rows; ++r) {
      std::string line;
      for (int c = 1; c <= columns; ++c) {
        // Zeroed for every cell, so a lookup that writes nothing reads as empty text. The
        // twenty-column test counts on this for a column that does not exist.
        char buffer[256] = {};
        const std::string def = "Row " + std::to_string(r) + "; Column " + std::to_string(c);
        table->GetTextValue(def.c_str(), buffer, sizeof buffer, 0, nullptr);
        // The bar goes before every cell but the first, so an empty last cell leaves a trailing
        // bar: "x" and "" give "x|".
        line += (c > 1 ? "|" : "") + std::string(buffer);
      }
      out.push_back(line);
    }
    return out;
  }
  // Without a table this gives -1, which no expected row count can match.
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
  // The texts of the stored body, joined.
  std::string BodyText() { return formtest::TextOf(formtest::ParseRecords(Stored())); }
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
};

}  // namespace

TEST(JsonFieldLabels, Rules) {
  // The readable label splits at a lower-to-upper step, turns "_" and "$" into spaces and drops
  // leading ones. It also drops a final "__c", but only from names longer than 4: "Rate__c" gives
  // "Rate", "a__c" gives "A  c". The plain label keeps the letter case, the leading space and the
  // suffix.
  const struct {
    const char* name;
    const char* readable;
    const char* plain;
  } rows[] = {
      {"firstName", "First Name", "first Name"},
      {"home_phone", "Home phone", "home phone"},
      {"Rate__c", "Rate", "Rate  c"},
      {"URLPath", "URLPath", "URLPath"},
      {"first_name", "First name", "first name"},
      {"LastName", "Last Name", "Last Name"},
      {"_id", "Id", " id"},
      {"$price$usd", "Price usd", " price usd"},
      {"aB", "a B", "a B"},
      {"a__c", "A  c", "a  c"},  // not longer than 4: kept
  };
  for (const auto& row : rows) {
    EXPECT_EQ(JsonFieldLabel(row.name), row.readable) << row.name;
    EXPECT_EQ(JsonPlainLabel(row.name), row.plain) << row.name;
  }
  // A readable label is cut at 63 characters.
  EXPECT_EQ(JsonFieldLabel(std::string(100, 'x')).size(), 63u);
}

TEST_F(JsonFields, HorizontalTableLabelsThenValues) {
  // Five members give four columns, because "@unid" is left out.
  Append(R"({"firstName":"Ann","age":42,"active":true,"@unid":"skip","rate":2.5})", "AsTable=horizontal");
  EXPECT_EQ(Cells(2, 4), (std::vector<std::string>{"First Name|Age|Active|Rate", "Ann|42|True|2.5"}));
  EXPECT_EQ(Count("Table"), 1);
  EXPECT_EQ(Rows(), 2);
}

TEST_F(JsonFields, VerticalTableOneRowPerMember) {
  // Labels in a vertical table end in ":", or in "?" for a boolean; the horizontal table above has
  // them bare.
  Append(R"({"firstName":"Ann","age":42,"active":false,"rate":2.5})", "AsTable=Yes");
  EXPECT_EQ(Cells(4, 2), (std::vector<std::string>{"First Name:|Ann", "Age:|42", "Active?|False", "Rate:|2.5"}));
}

TEST_F(JsonFields, HorizontalTableKeepsTwentyColumns) {
  std::string json = "{";
  for (int i = 1; i <= 25; ++i) json += (i > 1 ? "," : "") + std::string("\"m") + std::to_string(i) + "\":" + std::to_string(i);
  json += "}";
  Append(json.c_str(), "AsTable=horiz");
  // Asks for one column more than the table may have, so that the limit itself shows.
  const std::vector<std::string> cells = Cells(2, 21);
  // The label row ends in "|M20|", the last bar standing before the empty column 21. The last "|M"
  // is therefore that of M20; a 21st label would give "M21" instead.
  EXPECT_EQ(cells[0].substr(cells[0].rfind("|M") + 1), "M20|");  // column 21 does not exist
  EXPECT_EQ(BodyText().find("M21"), std::string::npos);
}

TEST_F(JsonFields, TextLinesWithoutTable) {
  // "Items=age" does not narrow the text lines: all four members are written. The null member
  // keeps its label with nothing after it.
  Append(R"({"firstName":"Ann","age":42,"ok":true,"n":null})", "Items=age");
  const std::string text = BodyText();
  for (const char* line : {"First Name: Ann", "Age: 42", "Ok? True", "N: "})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  EXPECT_EQ(Count("Table"), 0);
}

TEST_F(JsonFields, ItemsChooseOrderAndLabelColumns) {
  // The table follows the order of Items, not that of the object. "b=Bee (2)" sets a label, the
  // star in "A*" reads back as a space, and "missing" gets a column with an empty value.
  Append(R"({"a":"x","b":"y","c":{"type":"html","content":"z"}})",
         "AsTable=horiz Items=\"b=Bee (2),a=A*,missing,c\"");
  EXPECT_EQ(Cells(2, 4), (std::vector<std::string>{"Bee (2)|A |Missing|C", "y|x||"}));
}

TEST_F(JsonFields, NestedObjectGivesOneFieldPerChild) {
  // The "type" child gets no column; "content" gets one, labelled with both the member's and the
  // child's name.
  Append(R"({"body":{"type":"html","content":"hi"},"n":1})", "AsTable=horiz");
  EXPECT_EQ(Cells(2, 2), (std::vector<std::string>{"Body (Content)|N", "hi|1"}));
}

TEST_F(JsonFields, ObjectArrayRowsFilledByName) {
  // The second object has its members in another order, yet its values land under the labels taken
  // from the first: "b" under Name, 2 under N.
  Append(R"([{"name":"a","ok":true,"n":1},{"n":2,"ok":false,"name":"b"},{"name":"c","ok":true,"n":1e300}])",
         "AsTable=horiz AsObjectArray=Yes");
  EXPECT_EQ(Cells(4, 3),
            (std::vector<std::string>{"Name|Ok|N", "a|True|1", "b|False|2", "c|True|1e+300"}));
}

TEST_F(JsonFields, DefinitionsTakeTheNoteValues) {
  plat::nsf::ItemSetText(note_, "lastName", "Smith");
  plat::nsf::ItemSetText(note_, "Salary", "1000");
  // A definition is a plain name or an object with "FieldName". The object without one and the
  // number 7 add no row, so four entries give two rows, filled from the note's items.
  Append(R"(["lastName",{"FieldName":"Salary","Text":"Annual salary"},{"Text":"no name"},7])", "AsTable=Yes");
  EXPECT_EQ(Cells(2, 2), (std::vector<std::string>{"Last Name:|Smith", "Annual salary:|1000"}));
  EXPECT_EQ(Rows(), 2);
}

TEST_F(JsonFields, DefinitionsOnAFormBodyCreateFields) {
  AppendItem("$Body", rtfix::Records({Text("form"), Paragraph()}));
  auto* form = new NuvexRTItem(session_.get());
  ASSERT_EQ(form->ConnectBackend(note_, "$Body", 0), plat::NOERROR);
  NuvexRTChunk* chunk = Chunk(form, "Everything");
  Tree tree = Parse(R"(["lastName",{"FieldName":"Salary","Text":"Annual salary","fieldtype":"Number"}])");
  EXPECT_EQ(AppendFieldsFromJSON(chunk, tree.get(), nullptr, nullptr, nullptr), nullptr);
  Bytes all;
  // The values of all stored "$Body" items are joined, so the records are found whichever item
  // holds them.
  for (const Bytes& v : StoredValues("$Body")) all.insert(all.end(), v.begin(), v.end());
  std::vector<std::string> names;
  // In these records the name starts at byte 36 and its length is the 16-bit word at byte 30: a
  // length of 8 takes bytes 36 to 43, "lastName". The size check keeps the read of that word
  // inside the record.
  for (const formtest::Rec& r : formtest::ParseRecords(all))
    if (r.signature == 0xFF8A && r.bytes.size() > 36)
      names.emplace_back(r.bytes.begin() + 36, r.bytes.begin() + 36 + plat::cd::LoadU16(r.bytes.data() + 30));
  EXPECT_EQ(names, (std::vector<std::string>{"lastName", "Salary"}));
  const std::string text = formtest::TextOf(formtest::ParseRecords(all));
  EXPECT_NE(text.find("Last Name: "), std::string::npos) << text;
  EXPECT_NE(text.find("Annual salary: "), std::string::npos) << text;
}

TEST_F(JsonFields, ReplacePlaceholders) {
  // SetUp has already stored a body with "start". It must go first, since the expected texts below
  // are compared whole.
  plat::nsf::ItemDelete(note_, "Body");
  item_ = Body({Text("Hi {{Name}}, {{Age}} {{On}} {{Off}} {{a}}b}} {{Big}} {{Gone}} <<Name>>"), Paragraph()});
  chunk_ = Chunk(item_, "Everything");
  Tree tree = Parse(R"([{"Name":"Ann","Age":42,"On":true,"Off":false,"a}}b":"x","Big":1e300,"Gone":null},
                        {"Name":"Second"}])");
  EXPECT_EQ(ReplaceTextFromJSON(chunk_, tree.get(), "TrueString=Yes", 1), 0);
  // Values come from the first object of the array, so "Second" appears nowhere. TrueString
  // changes only true, and null leaves nothing between its two spaces. "{{a}}b}}" stays because
  // the member name itself contains the end delimiter.
  EXPECT_EQ(BodyText(), "Hi Ann, 42 Yes false {{a}}b}} 1e+300  <<Name>>");

  Tree other = Parse(R"({"Name":"Bo"})");
  // With other delimiters only "<<Name>>" matches, and the "{{a}}b}}" left from the first run is
  // not touched.
  EXPECT_EQ(ReplaceTextFromJSON(chunk_, other.get(), "StartDelim=<< EndDelim=>>", 1), 0);
  EXPECT_EQ(BodyText(), "Hi Ann, 42 Yes false {{a}}b}} 1e+300  Bo");
}

TEST_F(JsonFields, ReplaceRefusals) {
  const Bytes before = Stored();
  // The last two arrays are refused for their first entry, which is no object; the object that
  // follows in "[1,{"a":1}]" does not help.
  for (const char* json : {"[]", "{}", R"(["a"])", R"([1,{"a":1}])"}) {
    Tree tree = Parse(json);
    EXPECT_EQ(ReplaceTextFromJSON(chunk_, tree.get(), nullptr, 1), 257) << json;
  }
  Tree tree = Parse(R"({"a":1})");
  EXPECT_EQ(ReplaceTextFromJSON(chunk_, nullptr, nullptr, 1), 257);
  EXPECT_EQ(ReplaceTextFromJSON(nullptr, tree.get(), nullptr, 1), 257);
  // Compares the stored bytes and not just the text, so a refusal may not alter any record of the
  // body.
  EXPECT_EQ(Stored(), before);
}
