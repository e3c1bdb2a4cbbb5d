// The answers of the JSON document writers to bodies they refuse: a PUT or PATCH body that is not an
// object, and numbers too large for a double, which the refusal names as they were sent.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "api/api_fixture.h"
#include "api/jsonimport.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"

namespace {

namespace nsf = plat::nsf;

class JsonBodyAnswersTest : public qvtest::ApiTest {
 protected:
  struct Answer {
    std::uint16_t status = 0;
    std::string error;
  };

  Answer Update(const plat::UNIVERSALNOTEID& unid, std::string_view body, int delete_missing) {
    EXPECT_EQ(database_->OpenNote(unid), 0);
    char text[kComputeErrorTextSize] = {};
    Answer a;
    a.status = UpdateDocumentFromJSON(database_.get(), body, nullptr, delete_missing, nullptr, 0, nullptr, text);
    database_->CloseNote();
    a.error = text;
    return a;
  }

  Answer Create(std::string_view body) {
    char batch[kBatchIdSize] = {};
    char text[kComputeErrorTextSize] = {};
    plat::UNIVERSALNOTEID unid{};
    Answer a;
    a.status = CreateDocumentsFromJSON(database_.get(), body, "", 1, &unid, nullptr, batch, 0, nullptr, text);
    a.error = text;
    return a;
  }
};

// A text, number, true, false or null is no document: PUT and PATCH say so, and the document keeps every
// item (a PUT would otherwise have had nothing to keep).
TEST_F(JsonBodyAnswersTest, PutAndPatchRefuseABodyThatIsNoObject) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"Subject", "kept"}});
  for (const char* body : {R"("x")", "42", "true", "null", R"( "Subject" )"}) {
    for (const int put : {1, 0}) {
      SCOPED_TRACE(std::string(body) + (put ? " PUT" : " PATCH"));
      const Answer a = Update(unid, body, put);
      EXPECT_EQ(a.status, 257);
      EXPECT_EQ(a.error, "The body is not a JSON object: a document is updated from one JSON object");
      EXPECT_EQ(StoredText(unid, "Subject"), "kept");
    }
  }
  // An object without members keeps its own answer; one with members is written.
  EXPECT_EQ(Update(unid, "{}", 0).status, 0x0404);
  EXPECT_EQ(Update(unid, R"({"Subject":"changed"})", 0).status, 0);
  EXPECT_EQ(StoredText(unid, "Subject"), "changed");
}

// The refusal of a number that no double holds names that number as the body wrote it, in a POST and in a
// PUT alike, and nothing is stored.
TEST_F(JsonBodyAnswersTest, NonFiniteNumberIsNamedAsSent) {
  const std::string long_number = "-" + std::string(1, '9') + std::string(400, '0');
  const struct Row {
    std::string body;
    std::string named;
  } rows[] = {
      {R"({"N":-1e400})", "-1e400"},
      {R"({"N":1E999})", "1E999"},
      {R"({"N":[1, 2.5e+308]})", "2.5e+308"},
      {R"({"N":{"type":"number","content":-7e777}})", "-7e777"},
      {R"({"N":)" + long_number + "}", long_number.substr(0, 40) + "..."},
  };
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"N", "old"}});
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const std::string want = "Item 'N' not written: numbers must be finite (" + row.named + " is too large)";
    const Answer post = Create(row.body);
    EXPECT_EQ(post.status, 257);
    EXPECT_EQ(post.error, want);
    const Answer put = Update(unid, row.body, 0);
    EXPECT_EQ(put.status, 257);
    EXPECT_EQ(put.error, want);
    EXPECT_EQ(StoredText(unid, "N"), "old");
  }
  std::uint32_t documents = 0, design = 0;
  ASSERT_EQ(nsf::DbNoteCounts(database_->db_handle, &documents, &design), plat::NOERROR);
  EXPECT_EQ(documents, 1u);
}

}  // namespace
