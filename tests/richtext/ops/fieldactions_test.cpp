// Field removal by name pattern, the web-editor switch and MIME fields made rich text again, on real
// form bodies.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/engine_fixture.h"
#include "session/lsxsessi.h"

using namespace enginetest;
using plat::cd::LoadU16;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace {

// The wrapped signature follows at offset 4, low byte first: 0xFF8A is stored as 8A FF.
Bytes Begin(std::uint16_t wrapped) { return Bytes{221, 6, 0, 0, static_cast<std::uint8_t>(wrapped), static_cast<std::uint8_t>(wrapped >> 8)}; }
Bytes End(std::uint16_t wrapped) { return Bytes{222, 6, 0, 0, static_cast<std::uint8_t>(wrapped), static_cast<std::uint8_t>(wrapped >> 8)}; }
// A wrapped field group: begin, extended field, field record, end.
std::vector<Bytes> Group(const std::string& name, std::uint32_t second_flags = 0, std::uint16_t type = 1) {
  // The flags go to offset 8 of the extended record, not into the field record itself;
  // SwitchRTFieldsToHTMLEditor is tested through them.
  Bytes ext = rtfix::WordRecord(0xFFB0, 16, 0);
  StoreU32(ext.data() + 8, second_flags);
  Bytes field = FieldRecord(name);
  StoreU16(field.data() + 6, type);
  return {Begin(0xFF8A), ext, field, End(0xFF8A)};
}

class FieldActions : public EngineDb {
 protected:
  // Builds a body with one wrapped group per name, each followed by a blank text run. Flags and
  // type apply to all the fields of the form.
  NuvexRTChunk* Form(const std::vector<std::string>& names, std::uint32_t flags = 0, std::uint16_t type = 1) {
    std::vector<Bytes> body = {Paragraph()};
    for (const std::string& n : names) {
      for (Bytes& r : Group(n, flags, type)) body.push_back(std::move(r));
      body.push_back(Text(" "));
    }
    return Chunk(Body(body), "Everything");
  }
  // Name, data type and record length of each stored field record, and the count of wrappers.
  struct Field {
    std::string name;
    std::uint16_t type;
    std::uint16_t name_length;
  };
  // Reads the fields back from every stored value of Body, in order. The wrapper count takes begin
  // and end records together, so one intact group counts as 2.
  std::vector<Field> Fields(int* wrappers = nullptr) {
    std::vector<Field> fields;
    int begins = 0;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t sig, std::uint32_t length) {
        if (sig == 0xFF8A) {
          // The name length is at offset 30 and the name at 36. That holds for these fields
          // because they carry no formulas, which would stand between the fixed part and the name.
          const std::uint16_t n = LoadU16(r + 30);
          fields.push_back({std::string(reinterpret_cast<const char*>(r) + 36, n), LoadU16(r + 6), n});
          // The name has to end inside its record, so a rename that does not adjust the record
          // length shows up here.
          EXPECT_LE(36u + n, length);
        }
        if (sig == 221 || sig == 222) ++begins;
        return plat::NOERROR;
      });
    if (wrappers) *wrappers = begins;
    return fields;
  }
  std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (const Field& f : Fields()) names.push_back(f.name);
    return names;
  }
};

TEST_F(FieldActions, RemoveFieldsByWholeNamePattern) {
  struct Row {
    const char* pattern;
    std::vector<std::string> kept;
    // Two for each field kept. A field removed without its begin and end records would leave this
    // number too high.
    int wrappers;
  } rows[] = {
      {"Sub*", {"MySubject"}, 2},
      {"sub*", {"MySubject"}, 2},  // case does not matter
      {"Sub", {"Subject", "SubTotal", "MySubject"}, 6},  // a match shorter than the name keeps it
      {"", {"Subject", "SubTotal", "MySubject"}, 6},     // an empty pattern removes nothing
      {nullptr, {}, 0},                                   // no pattern: every field, with its wrappers
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern ? row.pattern : "(none)");
    // Each row starts from a new body with all three fields, since the row before may have removed
    // some.
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTChunk* chunk = Form({"Subject", "SubTotal", "MySubject"});
    EXPECT_EQ(chunk->RemoveFields(row.pattern, 0), 0);
    int wrappers = 0;
    std::vector<std::string> names;
    for (const Field& f : Fields(&wrappers)) names.push_back(f.name);
    EXPECT_EQ(names, row.kept);
    EXPECT_EQ(wrappers, row.wrappers);
  }
}

TEST_F(FieldActions, SwitchToWebEditorRenamesTheMarkedField) {
  // These flags are the mark that makes the switch rename a field; the next test uses 0 and
  // expects no change.
  NuvexRTChunk* chunk = Form({"Body"}, 0x00010040);
  char result[kMessageBufferSize] = {};
  EXPECT_EQ(chunk->SwitchRTFieldsToHTMLEditor(1, "", result), 0);
  EXPECT_STREQ(result, "Body_EF");
  const std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(fields[0].name, "Body_EF");  // no NUL inside the name
  EXPECT_EQ(fields[0].name_length, 7);
  // The new name is also listed on the note, and only once.
  ASSERT_EQ(plat::nsf::ItemGetTextListCount(note_, "$Fields"), 1);
  std::string listed;
  ASSERT_EQ(plat::nsf::ItemGetTextListEntry(note_, "$Fields", 0, &listed), plat::NOERROR);
  EXPECT_EQ(listed, "Body_EF");
  // The mark is cleared: a second run leaves the field alone.
  EXPECT_EQ(chunk->SwitchRTFieldsToHTMLEditor(1, "", result), 0);
  EXPECT_EQ(Names(), std::vector<std::string>{"Body_EF"});
}

TEST_F(FieldActions, UnmarkedFieldKeepsItsName) {
  NuvexRTChunk* chunk = Form({"Body"}, 0);
  char result[kMessageBufferSize] = {};
  chunk->SwitchRTFieldsToHTMLEditor(1, "", result);
  EXPECT_EQ(Names(), std::vector<std::string>{"Body"});
  // A run that renames nothing must not create the list either.
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note_, "$Fields"));
}

TEST_F(FieldActions, MimeFieldBackToRichTextByExactName) {
  // Type 25 marks the field as MIME and type 1 as rich text.
  NuvexRTChunk* chunk = Form({"Body"}, 0, 25);
  // The beginning of a name is no match, so the type stays 25. Case is ignored, so BODY matches
  // Body below.
  chunk->SwitchRTFieldToNotSaveAsMIME("Bod");
  EXPECT_EQ(Fields()[0].type, 25);
  chunk->SwitchRTFieldToNotSaveAsMIME("BODY");
  EXPECT_EQ(Fields()[0].type, 1);
  // An empty name matches no field and is reported as an error, unlike the empty pattern of
  // RemoveFields, which succeeds and does nothing.
  EXPECT_EQ(chunk->SwitchRTFieldToNotSaveAsMIME(""), plat::ERR_NOT_FOUND);
}

}  // namespace
