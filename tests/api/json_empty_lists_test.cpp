// Lists without entries read as JSON and written back: the reader writes such a list as an empty text
// (with the type word of its kind for numbers and times), and a PUT of that text leaves the item as it
// was instead of storing a list of one empty entry or refusing it as no number.
#include <gtest/gtest.h>

#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include <cJSON.h>

#include "api/api_fixture.h"
#include "api/itemjson.h"
#include "api/jsonimport.h"
#include "api/jsonreader.h"
#include "collection/colli.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/identifiers.h"

namespace {

namespace nsf = plat::nsf;

struct StoredItem {
  std::string name;
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;
  bool operator==(const StoredItem&) const = default;
};

class JsonEmptyListsTest : public qvtest::ApiTest {
 protected:
  // A document holding an empty text list, an empty names list, an empty number list and an empty time
  // list (each as its count words alone), with a Subject.
  plat::UNIVERSALNOTEID EmptyListsDocument() {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(database_->db_handle, &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", "Memo");
    nsf::ItemSetText(note, "Subject", "s");
    const std::vector<std::uint8_t> one_count = {0, 0};
    const std::vector<std::uint8_t> two_counts = {0, 0, 0, 0};
    EXPECT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY, "Tags", nsf::TYPE_TEXT_LIST, one_count), plat::NOERROR);
    EXPECT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY | nsf::ITEM_NAMES, "People", nsf::TYPE_TEXT_LIST, one_count),
              plat::NOERROR);
    EXPECT_EQ(nsf::ItemAppend(note, 0, "Amounts", nsf::TYPE_NUMBER_RANGE, two_counts), plat::NOERROR);
    EXPECT_EQ(nsf::ItemAppend(note, nsf::ITEM_SUMMARY, "Dates", nsf::TYPE_TIME_RANGE, two_counts), plat::NOERROR);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    plat::UNIVERSALNOTEID unid{};
    nsf::NoteUnidGet(note, &unid);
    nsf::NoteClose(note);
    return unid;
  }

  std::vector<StoredItem> Items(const plat::UNIVERSALNOTEID& unid) {
    std::vector<StoredItem> items;
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note) != plat::NOERROR) return items;
    nsf::ItemScan(note, [&](const nsf::ItemView& item) {
      if (item.name.empty() || item.name[0] != '$')
        items.push_back({std::string(item.name), item.flags, item.type,
                         std::vector<std::uint8_t>(item.value.begin(), item.value.end())});
      return plat::NOERROR;
    });
    nsf::NoteClose(note);
    return items;
  }

  std::uint16_t Put(const plat::UNIVERSALNOTEID& unid, const std::string& body, std::string* error) {
    EXPECT_EQ(database_->OpenNote(unid), 0);
    char text[kComputeErrorTextSize] = {};
    const std::uint16_t status = UpdateDocumentFromJSON(database_.get(), body, nullptr, 1, nullptr, 0, nullptr, text);
    database_->CloseNote();
    *error = text;
    return status;
  }
};

TEST_F(JsonEmptyListsTest, DocumentReadAsJsonAndPutBackStaysAsItWas) {
  const plat::UNIVERSALNOTEID unid = EmptyListsDocument();
  const std::vector<StoredItem> before = Items(unid);
  char unid_text[kUnidTextSize] = {};
  FormatUnidText(&unid, std::span<char, kUnidTextSize>(unid_text));
  NuvexCollection collection(session_.get());
  ASSERT_EQ(collection.AddDoc("", qvtest::kCrmPath, unid_text), 1);
  char* read = collection.GetDocByUNID(unid_text, "", "Single='Yes' Generation='Fragment'", 0);
  ASSERT_NE(read, nullptr);
  const std::string json(read);
  std::free(read);
  SCOPED_TRACE(json);
  std::string error;
  ASSERT_EQ(Put(unid, json, &error), 0) << error;
  EXPECT_EQ(Items(unid), before);
}

TEST_F(JsonEmptyListsTest, EmptyTextIsNoChangeOnlyInTheListsOwnForm) {
  const plat::UNIVERSALNOTEID unid = EmptyListsDocument();
  ASSERT_EQ(database_->OpenNote(unid), 0);
  struct Row {
    const char* member;
    bool unchanged;
  };
  const Row rows[] = {
      {R"({"Tags": ""})", true},
      {R"({"People": {"type": "names", "content": ""}})", true},
      {R"({"Amounts": {"summary": false, "type": "number", "content": ""}})", true},
      {R"({"Dates": {"type": "time", "content": ""}})", true},
      {R"({"Amounts": {"type": "text", "content": ""}})", false},  // another type asked for
      {R"({"People": {"type": "readers", "content": ""}})", false},  // another flag asked for
      {R"({"Amounts": {"summary": true, "type": "number", "content": ""}})", false},
      {R"({"Tags": "x"})", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.member);
    cJSON* tree = ParseStrictJson(row.member);
    ASSERT_NE(tree, nullptr);
    std::int32_t changed = 0;
    const std::uint16_t status = SetItemFromJSON(database_.get(), tree->child, nullptr, &changed);
    cJSON_Delete(tree);
    if (row.unchanged) {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(changed, 0);
    } else {
      EXPECT_TRUE(status != 0 || changed == 1);
    }
  }
  database_->CloseNote();
}

}  // namespace
