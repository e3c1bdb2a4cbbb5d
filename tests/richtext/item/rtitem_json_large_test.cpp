// A rich-text field whose rendering is longer than one result buffer: the collection's JSON export to a
// file carries it whole (checked by python's json module), and the item's JSON, which has one buffer for
// the whole answer, answers no JSON and the out-of-room status instead of a cut or emptied value.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"
#include "support/required_tool.h"
#include "support/shell.h"

using namespace enginetest;

namespace {

class ItemJsonLarge : public EngineDb {
 protected:
  // About 120,000 characters in 120 paragraphs, each line numbered so that the last one shows.
  NuvexRTItem* LargeBody() {
    std::vector<Bytes> records;
    const std::string line(990, 'x');
    for (int i = 0; i < 120; ++i) {
      records.push_back(Text("line" + std::to_string(1000 + i) + " " + line));
      records.push_back(Paragraph());
    }
    NuvexRTItem* item = Body(records);
    SaveAndReopen();
    EXPECT_EQ(item->ConnectBackend(note_, "Body", 0), plat::NOERROR);
    return item;
  }
};

}  // namespace

TEST_F(ItemJsonLarge, FileExportCarriesTheWholeRendering) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  LargeBody();
  NuvexCollection collection(session_.get());
  ASSERT_TRUE(collection.AddDocBackend(note_));
  const std::string file = ini_.File("large.json");
  EXPECT_EQ(collection.ExportToJSON(file.c_str(), "Body", "", 0, nullptr), 1);
  EXPECT_EQ(collection.last_error, 0);
  int status = -1;
  const std::string out = qvtest::Shell(
      "python3 -c \"import json,sys; d=json.load(open(sys.argv[1]))['quorvel-results']['documents'][0]['Body'];"
      " c=d['content'] if isinstance(d, dict) else d; print(len(c), 'line1000' in c, 'line1119' in c)\" " + file,
      &status);
  ASSERT_EQ(status, 0) << out;
  const long length = std::stol(out);
  EXPECT_GT(length, 120000) << out;
  EXPECT_NE(out.find("True True"), std::string::npos) << out;
}

TEST_F(ItemJsonLarge, ItemJsonThatDoesNotFitAnswersNoRoom) {
  plat::nsf::ItemSetText(note_, "City", "Oslo");
  NuvexRTItem* item = LargeBody();
  EXPECT_EQ(item->GetJSON("", nullptr), nullptr);
  EXPECT_EQ(item->last_notes_status, 263);
  // A small field of the same note still comes back as JSON with status 0.
  char* small = item->GetJSON("City", nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_NE(std::string(small).find("Oslo"), std::string::npos) << small;
  EXPECT_EQ(item->last_notes_status, 0);
}
