// Item names of posted and put JSON members: a name longer than an item name may be is refused and
// names the member, rather than cut, which would store the value under another item (and let two
// members that differ only past the limit overwrite each other).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <cJSON.h>

#include "api/api_fixture.h"
#include "api/itemjson.h"
#include "api/jsonimport.h"
#include "api/jsonreader.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"

namespace {

namespace nsf = plat::nsf;

class JsonItemNamesTest : public qvtest::ApiTest {
 protected:
  struct Outcome {
    std::uint16_t status = 0;
    std::string error;
  };

  Outcome Post(const std::string& body) {
    Outcome o;
    plat::UNIVERSALNOTEID unid{};
    std::int32_t parse_error = 0;
    char batch[kBatchIdSize] = {};
    char error[kComputeErrorTextSize] = {};
    o.status = CreateDocumentsFromJSON(database_.get(), body, "", 1, &unid, &parse_error, batch, 0, nullptr, error);
    o.error = error;
    return o;
  }

  Outcome Put(const plat::UNIVERSALNOTEID& unid, const std::string& body, int delete_missing) {
    Outcome o;
    EXPECT_EQ(database_->OpenNote(unid), 0);
    char error[kComputeErrorTextSize] = {};
    o.status = UpdateDocumentFromJSON(database_.get(), body, nullptr, delete_missing, nullptr, 0, nullptr, error);
    database_->CloseNote();
    o.error = error;
    return o;
  }

  std::uint32_t Documents() {
    std::uint32_t documents = 0, design = 0;
    EXPECT_EQ(nsf::DbNoteCounts(database_->db_handle, &documents, &design), plat::NOERROR);
    return documents;
  }

  // The names of the note's items, in order.
  std::vector<std::string> ItemNames(const plat::UNIVERSALNOTEID& unid) {
    std::vector<std::string> names;
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note) != plat::NOERROR) return names;
    nsf::ItemScan(note, [&](const nsf::ItemView& item) {
      names.emplace_back(item.name);
      return plat::NOERROR;
    });
    nsf::NoteClose(note);
    return names;
  }
};

const std::string k62(62, 'n');
const std::string k63(63, 'n');

TEST_F(JsonItemNamesTest, PostRefusesNamesLongerThanTheLimitAndStoresNothing) {
  struct Row {
    std::string body;
    std::string item;  // the member the error names
  };
  const Row rows[] = {
      {R"({"Form":"Memo","Subject":"s",")" + k63 + R"(":"v"})", k63},
      // Two members that differ only past the limit: cut, the second would overwrite the first.
      {R"({"Form":"Memo",")" + k62 + R"(_first":"one",")" + k62 + R"(_second":"two"})", k62 + "_first"},
      {R"([{"Form":"Memo","Subject":"fine"},{"Form":"Memo",")" + k63 + R"(":[1,2]}])", k63},
      {R"({"Form":"Memo",")" + k63 + R"(":{"type":"html","content":"<p>x</p>"}})", k63},
      {R"({"Form":"Memo",")" + k63 + R"(":null})", k63},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body.substr(0, 80));
    const Outcome o = Post(row.body);
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.error, "Item '" + row.item + "' not written: its name is longer than 62 bytes");
    EXPECT_EQ(Documents(), 0u);
  }
  // The limit itself, and a leading "@" that the item name drops, are fine.
  const Outcome o = Post(R"({"Form":"Memo",")" + k62 + R"(":"a","@)" + std::string(62, 'm') + R"(":"b"})");
  ASSERT_EQ(o.status, 0) << o.error;
  EXPECT_EQ(Documents(), 1u);
}

TEST_F(JsonItemNamesTest, PutAndPatchOfALongNameLeaveTheDocumentAsItWas) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"Subject", "old"}});
  const std::vector<std::string> before = ItemNames(unid);
  for (int delete_missing : {1, 0}) {
    const Outcome o = Put(unid, R"({"Subject":"new",")" + k63 + R"(":"v"})", delete_missing);
    EXPECT_NE(o.status, 0);
    EXPECT_EQ(o.error, "Item '" + k63 + "' not written: its name is longer than 62 bytes");
    EXPECT_EQ(ItemNames(unid), before);
  }
}

TEST_F(JsonItemNamesTest, ALongNameTheDocumentHoldsIsWrittenUnderThatName) {
  // Another writer stored the item under its whole name: a document read as JSON and written back
  // keeps it, and a new value goes into it rather than into an item of a cut name.
  const std::string held(70, 'h');
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {held.c_str(), "v"}});
  const std::vector<std::string> before = ItemNames(unid);
  Outcome o = Put(unid, R"({"Form":"Memo",")" + held + R"(":"v"})", 1);
  ASSERT_EQ(o.status, 0) << o.error;
  EXPECT_EQ(ItemNames(unid), before);
  o = Put(unid, R"({")" + held + R"(":"changed"})", 0);
  ASSERT_EQ(o.status, 0) << o.error;
  EXPECT_EQ(ItemNames(unid), before);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note), plat::NOERROR);
  std::string text;
  EXPECT_EQ(nsf::ItemGetText(note, held, &text, 100), plat::NOERROR);
  EXPECT_EQ(text, "changed");
  nsf::NoteClose(note);
}

TEST_F(JsonItemNamesTest, UpdateRefusesLongNamesAlsoOfMemberChildren) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}});
  ASSERT_EQ(database_->OpenNote(unid), 0);
  const nsf::NOTEHANDLE note = database_->CurrentNoteHandle();
  const std::string bodies[] = {
      R"({")" + k63 + R"(":"v"})",
      R"({")" + std::string(40, 'p') + R"(":{"a":"short","b)" + std::string(30, 'c') + R"(":"long"}})",
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    cJSON* tree = ParseStrictJson(body);
    ASSERT_NE(tree, nullptr);
    std::int32_t changed = 0;
    EXPECT_EQ(UpdateItemFromJSON(session_.get(), note, tree->child, 1, &changed), plat::ERR_NSF_ITEM_NAME);
    cJSON_Delete(tree);
    EXPECT_FALSE(nsf::ItemIsPresent(note, k62));
  }
  database_->CloseNote();
  EXPECT_TRUE(JsonItemNameTooLong(k63));
  EXPECT_FALSE(JsonItemNameTooLong("@" + k62));
}

}  // namespace
