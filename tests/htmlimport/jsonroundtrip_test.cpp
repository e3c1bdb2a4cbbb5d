// A rich-text field read as JSON (the item's GetJSON, as a REST read gives it) and written back with
// UpdateWithJSON, as a client that saves what it read does: the text runs come back as they were, in
// their fonts.
#include <gtest/gtest.h>

#include <cJSON.h>

#include <string>
#include <vector>

#include "roundtrip_fixture.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "session/pool.h"

namespace {

struct TextRun {
  std::string text;
  int face, attrib, size;
  bool operator==(const TextRun&) const = default;
};

std::ostream& operator<<(std::ostream& os, const TextRun& r) {
  return os << "{\"" << r.text << "\", face " << r.face << ", attrib 0x" << std::hex << r.attrib << std::dec
            << ", size " << r.size << "}";
}

class JsonRoundTrip : public qvimport::ImportRenderTest {
 protected:
  // The non-empty text runs of the loaded field.
  std::vector<TextRun> Runs() {
    std::vector<TextRun> out;
    if (!item_ || !item_->state || !item_->state->loaded_body) return out;
    for (const cdrecord_info* r = item_->state->loaded_body->first_record; r; r = r->next)
      if (r->signature == 0xFF85 && r->data && r->record_length > 8)
        out.push_back({std::string(reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8), r->data[4],
                       r->data[5], r->data[7]});
    return out;
  }
  // Reads the field as JSON and writes the member it got back into the note; false when either fails.
  bool ReadAndWriteBack(const char* properties = "") {
    char* text = item_->GetJSON("Body", properties);
    if (!text) return false;
    std::string update;
    if (cJSON* root = cJSON_Parse(text)) {
      const cJSON* results = cJSON_GetObjectItem(root, "quorvel-results");
      const cJSON* documents = cJSON_GetObjectItem(results, "documents");
      const cJSON* body = cJSON_GetObjectItem(cJSON_GetArrayItem(documents, 0), "Body");
      if (body) {
        cJSON* wrapper = cJSON_CreateObject();
        cJSON_AddItemToObject(wrapper, "Body", cJSON_Duplicate(body, 1));
        char* printed = cJSON_PrintUnformatted(wrapper);
        update = printed;
        cJSON_free(printed);
        cJSON_Delete(wrapper);
      }
      cJSON_Delete(root);
    }
    PoolFree(session_.get(), __LINE__, "test", text);
    if (update.empty() || item_->UpdateWithJSON("Inline", update.c_str(), "") != 0) return false;
    return Reopen() != nullptr;
  }
};

TEST_F(JsonRoundTrip, TextRunsKeepTheirBlanksAndFonts) {
  // Runs as the editor stores them: face, attribute bits, point size per run.
  struct Source {
    std::string text;
    int attrib, size;
  };
  const std::vector<std::vector<Source>> kCases = {
      // A run that begins with a blank after a styled run.
      {{"Bold", 1, 10}, {" normal", 0, 10}},
      {{"a", 0, 10}, {" b", 2, 10}, {" c", 4, 10}},
      // Doubled and trailing blanks.
      {{"two  blanks", 0, 10}, {"trailing ", 1, 10}, {"x", 0, 10}},
      // Superscript and subscript keep their point size.
      {{"E=mc", 0, 12}, {"2", 0x10, 12}, {"H", 0, 10}, {"2", 0x20, 10}, {"O", 0, 10}},
  };
  for (const auto& runs : kCases) {
    qvtest::CdRecords records;
    std::vector<TextRun> expected;
    for (const Source& s : runs) {
      records.Text(s.text).U8(5, static_cast<std::uint8_t>(s.attrib)).U8(7, static_cast<std::uint8_t>(s.size));
      expected.push_back({s.text, 1, s.attrib, s.size});
    }
    SCOPED_TRACE(expected.front().text + expected[1].text);
    ASSERT_TRUE(Load(records));
    ASSERT_EQ(Runs(), expected);
    ASSERT_TRUE(ReadAndWriteBack());
    EXPECT_EQ(Runs(), expected);
    // A second round changes nothing either.
    ASSERT_TRUE(ReadAndWriteBack());
    EXPECT_EQ(Runs(), expected);
  }
}

// Tabs (at every tab width), blanks that begin a line and non-breaking spaces: the field's text comes
// back byte for byte, in the runs' font (a tab may come back as a run of its own).
TEST_F(JsonRoundTrip, TabsAndLineStartBlanksComeBack) {
  struct Case {
    std::vector<std::string> runs;
    const char* properties;
  };
  const std::vector<Case> kCases = {
      {{"a\tb"}, ""},
      {{"\t\tindented"}, ""},
      {{"Name:\tvalue", " and\tmore"}, ""},
      {{"a\tb"}, "PreserveTabs='1'"},
      {{" lead"}, ""},
      {{"   three blanks"}, ""},
      {{std::string("line\0 next", 10)}, ""},
      {{"two", " runs"}, ""},
      {{"nb\xffsp"}, ""},  // a stored non-breaking space stays one
      {{" lead"}, "PreserveSpaces='Yes'"},
  };
  for (const Case& k : kCases) {
    qvtest::CdRecords records;
    std::string expected;
    for (const std::string& run : k.runs) {
      records.Text(run).U8(7, 10);
      expected += run;
    }
    SCOPED_TRACE(::testing::PrintToString(expected) + " " + k.properties);
    ASSERT_TRUE(Load(records));
    for (int round = 0; round < 2; ++round) {
      ASSERT_TRUE(ReadAndWriteBack(k.properties));
      std::string text;
      for (const TextRun& r : Runs()) {
        EXPECT_EQ(r.face, 1);
        EXPECT_EQ(r.attrib, 0);
        EXPECT_EQ(r.size, 10);
        text += r.text;
      }
      EXPECT_EQ(text, expected);
    }
  }
}

}  // namespace
