// The answers of the JSON document writers to bodies they refuse: a PUT or PATCH body that is not an
// object.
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

  std::string Item(const plat::UNIVERSALNOTEID& unid, const char* name) {
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note) != plat::NOERROR) return "<no note>";
    std::string text = "<none>";
    if (nsf::ItemIsPresent(note, name)) nsf::ItemConvertToText(note, name, ";", &text);
    nsf::NoteClose(note);
    return text;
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
      EXPECT_EQ(Item(unid, "Subject"), "kept");
    }
  }
  // An object without members keeps its own answer; one with members is written.
  EXPECT_EQ(Update(unid, "{}", 0).status, 0x0404);
  EXPECT_EQ(Update(unid, R"({"Subject":"changed"})", 0).status, 0);
  EXPECT_EQ(Item(unid, "Subject"), "changed");
}

}  // namespace
