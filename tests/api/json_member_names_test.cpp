// Member names that no item can take: a name holding "\u0000" (the parser keeps a name only up to its
// first NUL, so the member would be written under another name) and an empty name are refused with a text
// that says why, by POST, PUT and PATCH alike, and nothing is stored. A PUT or PATCH of an object without
// members says so.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <string_view>

#include "api/api_fixture.h"
#include "api/jsonimport.h"
#include "api/jsonreader.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/identifiers.h"
#include "session/jsonworkers.h"

namespace {

namespace nsf = plat::nsf;

class JsonMemberNamesTest : public qvtest::ApiTest {
 protected:
  std::uint16_t Post(std::string_view body, std::string* error) {
    char batch[kBatchIdSize] = {};
    char text[kComputeErrorTextSize] = {};
    plat::UNIVERSALNOTEID unid{};
    std::int32_t parse_error = 0;
    const std::uint16_t status =
        CreateDocumentsFromJSON(database_.get(), body, "", 1, &unid, &parse_error, batch, 0, nullptr, text);
    EXPECT_EQ(parse_error, 0);
    *error = text;
    return status;
  }
  std::uint16_t Put(const plat::UNIVERSALNOTEID& unid, std::string_view body, int delete_missing,
                    std::string* error) {
    EXPECT_EQ(database_->OpenNote(unid), 0);
    char text[kComputeErrorTextSize] = {};
    std::int32_t parse_error = 0;
    const std::uint16_t status =
        UpdateDocumentFromJSON(database_.get(), body, nullptr, delete_missing, &parse_error, 0, nullptr, text);
    database_->CloseNote();
    EXPECT_EQ(parse_error, 0);
    *error = text;
    return status;
  }
  std::uint32_t Documents() {
    std::uint32_t documents = 0, design = 0;
    EXPECT_EQ(nsf::DbNoteCounts(database_->db_handle, &documents, &design), plat::NOERROR);
    return documents;
  }
  // The document's items as "name=text;" in note order.
  std::string Items(const plat::UNIVERSALNOTEID& unid) {
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note) != plat::NOERROR) return "<no note>";
    std::string items;
    nsf::ItemScan(note, [&](const nsf::ItemView& item) {
      if (!item.name.empty() && item.name[0] == '$') return plat::NOERROR;
      std::string text;
      nsf::ItemConvertToText(note, item.name, ",", &text);
      items += std::string(item.name) + "=" + text + ";";
      return plat::NOERROR;
    });
    nsf::NoteClose(note);
    return items;
  }
};

TEST_F(JsonMemberNamesTest, NamesThatNoItemCanTakeAreRefusedAndNothingIsStored) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"Subject", "old"}});
  const std::string stored = Items(unid);
  const struct Row {
    const char* body;
    const char* reason;
  } rows[] = {
      {R"({"Form":"Memo","foo\u0000bar":42})", "NUL character"},
      {R"({"Form":"Memo","Subject":{"type":"text","content":"x","a\u0000b":true}})", "NUL character"},
      {R"({"Form":"Memo","Subject":"new","":0})", "empty name"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.body);
    std::string error;
    EXPECT_EQ(Post(r.body, &error), 257);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_EQ(Post(std::string("[") + r.body + "]", &error), 257);
    EXPECT_NE(error.find(r.reason), std::string::npos) << error;
    EXPECT_EQ(Documents(), 1u);
    for (int delete_missing : {1, 0}) {
      EXPECT_EQ(Put(unid, r.body, delete_missing, &error), 257);
      EXPECT_NE(error.find(r.reason), std::string::npos) << error;
      EXPECT_EQ(Items(unid), stored);
    }
  }
  // NUL in a value is the item writer's business, not a name's.
  EXPECT_FALSE(JsonNameHoldsNul(R"({"a":"x\u0000y"})"));
  EXPECT_TRUE(JsonNameHoldsNul(R"([{"a":{"\u0000":1}}])"));
  EXPECT_FALSE(JsonNameHoldsNul(R"({"a\u0000":)"));  // no JSON text at all
}

// The scripting workers (UpdateWithJSON, AddDocsWithJSON) write nothing for such a text either.
TEST_F(JsonMemberNamesTest, ScriptingWorkersWriteNothingForANameHoldingNul) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"Subject", "old"}});
  const std::string stored = Items(unid);
  char unid_text[kUnidTextSize] = {};
  FormatUnidText(&unid, std::span<char, kUnidTextSize>(unid_text));
  int parse_error = 0;
  const std::string update = std::string(R"([{"@unid":")") + unid_text + R"(","Sub\u0000ject":"new"}])";
  EXPECT_EQ(UpdateDocumentsFromJSON(session_.get(), database_->db_handle, 3, update.c_str(), nullptr, "",
                                    &parse_error), 257);
  EXPECT_EQ(parse_error, 0);
  EXPECT_EQ(Items(unid), stored);
  std::uint32_t count = 7;
  EXPECT_EQ(AddDocumentsFromJSON(session_.get(), database_->db_handle, 3, R"([{"Form":"Memo","A\u0000B":1}])",
                                 nullptr, "", &count, &parse_error), 257);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(Documents(), 1u);
}

TEST_F(JsonMemberNamesTest, AnUpdateWithoutMembersSaysSo) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"Subject", "old"}});
  std::string error;
  EXPECT_EQ(Put(unid, "{}", 0, &error), 0x0404);
  EXPECT_NE(error.find("no members"), std::string::npos) << error;
  EXPECT_EQ(Items(unid), "Form=Memo;Subject=old;");
}

}  // namespace
