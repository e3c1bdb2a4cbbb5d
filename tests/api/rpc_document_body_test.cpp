// JSON-RPC runs on a document and its "Body" item: document calls do not give a document without one an
// empty "Body" when the run saves the note; item and chunk calls on such a document still make it.
#include <gtest/gtest.h>

#include <string>

#include "api/api_fixture.h"
#include "api/jsonrpc.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"

namespace {

namespace nsf = plat::nsf;

class RpcDocumentBodyTest : public qvtest::ApiTest {
 protected:
  // Runs `text` on the stored document (kind document, save on finish, store returns as given) and
  // answers the reply; the note is closed again.
  std::string RunOn(const plat::UNIVERSALNOTEID& unid, const std::string& text, int store_returns) {
    EXPECT_EQ(database_->OpenNote(unid), 0);
    const qvtest::RpcRun run = Run(text, kRpcDocument, 1, store_returns);
    EXPECT_EQ(run.save_status, 0);
    database_->CloseNote();
    return run.body;
  }
};

TEST_F(RpcDocumentBodyTest, DocumentCallsThatSaveAddNoBody) {
  const plat::UNIVERSALNOTEID unid = NewDocument({{"Form", "Memo"}, {"Subject", "s"}});
  // A stored return changes the note, which is saved: with the returned item and nothing else.
  const std::string body = RunOn(unid, R"({"jsonrpc": "2.0", "method": "doc.getReaders", "id": "Kept"})", 1);
  EXPECT_NE(body.find("\"result\""), std::string::npos) << body;
  EXPECT_EQ(StoredText(unid, "Kept"), "");
  EXPECT_EQ(StoredText(unid, "Body"), "<none>");
  EXPECT_EQ(StoredText(unid, "Subject"), "s");
}

TEST_F(RpcDocumentBodyTest, ItemCallsOnADocumentStillUseBody) {
  // Without "Body": a chunk call makes it and its text is saved; a read of the item saves nothing.
  const plat::UNIVERSALNOTEID without = NewDocument({{"Form", "Memo"}});
  RunOn(without, R"({"jsonrpc": "2.0", "method": "rti.getDefaultTableWidth", "id": 1})", 0);
  EXPECT_EQ(StoredText(without, "Body"), "<none>");
  const std::string batch =
      R"([{"jsonrpc": "2.0", "method": "doc.getReaders", "id": 1},)"
      R"({"jsonrpc": "2.0", "method": "rtc.appendText", "params": {"text": "Hello"}, "id": 2}])";
  const std::string reply = RunOn(without, batch, 0);
  EXPECT_EQ(reply.find("error"), std::string::npos) << reply;
  EXPECT_NE(StoredText(without, "Body").find("Hello"), std::string::npos);

  // With "Body": a document call connects it, as before.
  const plat::UNIVERSALNOTEID with = NewDocument({{"Form", "Memo"}, {"Body", "old"}});
  ASSERT_EQ(database_->OpenNote(with), 0);
  Run(R"({"jsonrpc": "2.0", "method": "doc.getReaders", "id": 1})", kRpcDocument, 0, 0);
  ASSERT_NE(database_->document->item, nullptr);
  EXPECT_TRUE(database_->document->item->IsConnected);
  database_->CloseNote();
}

}  // namespace
