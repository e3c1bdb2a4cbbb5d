// The chunk's JSON fronts on a real note: their refusals, the scope words, the "@parser" reply checked
// by jq, a horizontal field table rendered and checked by xmllint, and the in-place design conversion.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "engine_fixture.h"
#include "formfixture.h"
#include "platform/core/log.h"
#include "support/required_tool.h"
#include "support/shell.h"
#include "support/temp_env.h"

using namespace enginetest;

namespace {

class ChunkJson : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    item_ = Body({Text("Dear {{Name}}, age {{Age}}"), Paragraph()});
    chunk_ = Chunk(item_, "Everything");
  }
  std::string BodyText() { return formtest::TextOf(formtest::ParseRecords(stored_)); }
  Bytes stored_;
  // Writes `text` to a file and runs the command on it; the exit status.
  int RunOn(const std::string& text, const std::string& command, std::string* out = nullptr) {
    const std::string path = dir_.File("in.txt");
    std::ofstream(path, std::ios::binary) << text;
    int status = -1;
    const std::string printed = qvtest::Shell(command + " " + path, &status);
    if (out) *out = printed;
    return status;
  }
  qvtest::TempDir dir_;
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
};

}  // namespace

TEST_F(ChunkJson, ReplaceTextWithJSONStatuses) {
  NuvexRTItem unconnected(session_.get());
  NuvexRTChunk loose(session_.get(), &unconnected);
  EXPECT_EQ(loose.ReplaceTextWithJSON("not even json", nullptr, nullptr), 257);
  EXPECT_EQ(loose.AppendFieldsWithJSON("[\"a\"]", nullptr, nullptr, nullptr), nullptr);

  const Bytes before = Stored();
  EXPECT_EQ(chunk_->ReplaceTextWithJSON("", nullptr, nullptr), 20017);
  EXPECT_EQ(chunk_->ReplaceTextWithJSON(nullptr, nullptr, nullptr), 20017);
  EXPECT_EQ(chunk_->ReplaceTextWithJSON("{\"Name\":", nullptr, nullptr), 257);
  EXPECT_EQ(chunk_->ReplaceTextWithJSON("[1]", nullptr, nullptr), 257);
  EXPECT_EQ(Stored(), before);
  // Only non-text scope: the text placeholders stay.
  EXPECT_EQ(chunk_->ReplaceTextWithJSON(R"({"Name":"Ann"})", nullptr, "NONTEXT"), 0);
  stored_ = Stored();
  EXPECT_EQ(BodyText(), "Dear {{Name}}, age {{Age}}");

  EXPECT_EQ(chunk_->ReplaceTextWithJSON(R"({"Name":"Ann","Age":42})", nullptr, "TEXT NONTEXT"), 0);
  stored_ = Stored();
  EXPECT_EQ(BodyText(), "Dear Ann, age 42");
}

TEST_F(ChunkJson, ParseErrorsAnswerValidJsonAndChangeNothing) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("jq"), "jq");
  std::string logged;
  auto capture = std::make_unique<plat::ScopedLogCapture>();
  const Bytes before = Stored();
  const std::string texts[] = {"{\"a\":", "[1,2", "{\"a\": x \"quoted\" \\ back\nslash}", "[1 2]"};
  for (const std::string& json : texts) {
    const char* reply = chunk_->AppendFieldsWithJSON(json.c_str(), "AsTable=horiz", nullptr, nullptr);
    ASSERT_NE(reply, nullptr) << json;
    std::string at;
    EXPECT_EQ(RunOn(reply, "jq -e -r '.\"@parser\".\"@error\"'", &at), 0) << reply;
    // The error text is the rest of the input from where the parser stopped (empty at the end).
    at.pop_back();  // jq's line end
    EXPECT_TRUE(json.ends_with(at)) << at;
    if (json.find("quoted") != std::string::npos) {
      EXPECT_EQ(at, json.substr(json.find('x'))) << reply;
    }
  }
  for (const std::string& line : capture->Lines()) logged += line + "\n";
  capture.reset();
  EXPECT_EQ(Stored(), before);
  // The log names the offset and length, never the text itself.
  EXPECT_NE(logged.find("offset"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("quoted"), std::string::npos) << logged;
  EXPECT_EQ(chunk_->AppendFieldsWithJSON("", nullptr, nullptr, nullptr), nullptr);
}

TEST_F(ChunkJson, HorizontalTablePageChecksWithXmllint) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  EXPECT_EQ(chunk_->AppendFieldsWithJSON(R"({"firstName":"Ann","home_phone":"555 <1>","Rate__c":7})",
                                         "AsTable=horizontal", nullptr, nullptr),
            nullptr);
  char* page = chunk_->GenerateHTML("Everything", "HTML", "", 0);
  ASSERT_NE(page, nullptr);
  const std::string html = page;
  EXPECT_EQ(RunOn(html, "xmllint --html --noout"), 0) << html;
  const char* labels[] = {"First Name", "Home phone", "Rate"};
  const char* values[] = {"Ann", "555 <1>", "7"};
  for (int c = 1; c <= 3; ++c) {
    std::string label, value;
    const std::string cell = "normalize-space(//table//tr[%d]/td[" + std::to_string(c) + "])'";
    RunOn(html, "xmllint --html --xpath '" + std::string(cell).replace(cell.find("%d"), 2, "1"), &label);
    RunOn(html, "xmllint --html --xpath '" + std::string(cell).replace(cell.find("%d"), 2, "2"), &value);
    EXPECT_EQ(label, std::string(labels[c - 1]) + "\n") << html;
    EXPECT_EQ(value, std::string(values[c - 1]) + "\n") << html;
  }
}

TEST_F(ChunkJson, ConvertInPlaceDefaultsToInline) {
  // The first conversion in a note adds what later ones reuse: the compared runs come after it.
  Bytes results[3];
  const char* options[3] = {"DesignToHTML='inline'", nullptr, "DesignToHTML='inline'"};
  for (int i = 0; i < 3; ++i) {
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTItem* item = Body({Text("form text"), Paragraph()});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    chunk->ConvertInPlaceToHTML(options[i]);
    EXPECT_NE(item->state->loaded_body, nullptr);
    item->Commit();
    results[i] = Stored();
  }
  EXPECT_EQ(results[1], results[2]);
}
