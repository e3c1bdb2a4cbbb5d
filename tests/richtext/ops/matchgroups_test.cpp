// Link and wiki matching over text runs wrapped in begin/end text groups or led by a font companion
// record: the text is matched, each piece of text around a match keeps the run's own records, the
// match's output stands between the groups, and a run left unmatched is stored as it was. Also the
// pieces between matches, which later passes match (within the bound of 50 passes).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/directory/idfile.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/keyview.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/records/cdrecord.h"
#include "support/record_chain.h"

using namespace enginetest;

namespace {

namespace nsf = plat::nsf;

Bytes GroupBegin() { return Bytes{221, 6, 0, 0, 0x85, 0xFF}; }
Bytes GroupEnd() { return Bytes{222, 6, 0, 0, 0x85, 0xFF}; }
Bytes Red() { return Bytes{210, 8, 1, 0, 0xFF, 0, 0, 0}; }
// A font companion record: bold, 12 points.
Bytes Companion() { return Bytes{0xC3, 0xFF, 8, 0, 1, 1, 0, 12}; }
// Text in a group: begin, text, red colour, end.
std::vector<Bytes> Grouped(const std::string& text) { return {GroupBegin(), Text(text), Red(), GroupEnd()}; }

std::vector<Bytes> Join(std::initializer_list<std::vector<Bytes>> parts) {
  std::vector<Bytes> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

class MatchGroups : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    ASSERT_EQ(CreateKeyViewDatabase("keys.nsf", "Keys", "Key", "Subject", true, &keys_, nullptr), plat::NOERROR);
    plat::SetHostCallback([](std::uint16_t, const char*, int) {});
    std::string public_key;
    ASSERT_EQ(plat::directory::CreateIdFile("Wiki Server", true, &public_key), plat::NOERROR);
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    if (keys_) nsf::DbClose(keys_);
    EngineDb::TearDown();
  }
  void Key(const std::string& subject) {
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(keys_, &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", "Key");
    nsf::ItemSetText(note, "Subject", subject);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
  }
  NuvexRTChunk* Fresh(const std::vector<Bytes>& records) {
    if (note_) nsf::NoteClose(note_);
    note_ = 0;
    EXPECT_EQ(nsf::NoteCreate(db_, &note_), plat::NOERROR);
    return Chunk(Body(records), "Everything");
  }
  // The stored body in short: paragraph "P", group begin "{", end "}", colour "c", font companion "f",
  // text "[text]", a hotspot "<h>", a document link's record "<doc:comment>".
  std::string Describe() {
    std::string s;
    for (const auto& r : qvtest::SplitRecords(Stored())) {
      const std::uint16_t sig = qvtest::RecordSignature(r);
      switch (sig) {
        case 0x81: s += "P"; break;
        case SIG_CD_BEGIN:
        case SIG_CD_END:
          if (r.size() >= 6 && plat::LoadU16(r.data() + 4) == SIG_CD_TEXT) s += sig == SIG_CD_BEGIN ? "{" : "}";
          break;
        case SIG_CD_COLOR: s += "c"; break;
        case 0xFFC3: s += "f"; break;
        case SIG_CD_TEXT: s += "[" + std::string(r.begin() + 8, r.end()) + "]"; break;
        case 0xFF92: s += "<doc:" + qvtest::RecordText(r, 44) + ">"; break;
        case SIG_CD_V4HOTSPOTBEGIN:
          s += "<h>";
          break;
        default: break;
      }
    }
    return s;
  }

  nsf::DBHANDLE keys_ = 0;
};

TEST_F(MatchGroups, GroupedTextIsMatchedAndKeepsItsGroup) {
  Key("Paris");
  Key("Rome");
  const std::vector<Bytes> body = Join({{Paragraph()}, Grouped("I love PARIS and Rome!"), {Paragraph()},
                                        {Companion(), Text("see Paris")}, {Paragraph()}, Grouped("x")});
  // Keyword matching reads the grouped text (each key once); nothing is written.
  NuvexRTChunk* chunk = Fresh(body);
  const Bytes stored = Stored();
  const char* keywords = chunk->KeywordMatching("", "keys.nsf", "Keys", "Subject", "", "");
  EXPECT_STREQ(keywords ? keywords : "<null>", "PARIS,Rome");
  EXPECT_EQ(Stored(), stored);
  // Document links: each piece of text stays in its group with its colour; the companion leads each piece
  // of its run; the last group, too short to match, stays.
  chunk = Fresh(body);
  ASSERT_EQ(chunk->LinkMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);
  EXPECT_EQ(Describe(),
            "P{[I love ]c}<h><doc:PARIS>[Paris]{[ and ]c}<h><doc:Rome>[Rome]{[!]c}P"
            "f[see ]<h><doc:Paris>[Paris]P{[x]c}");
  // A highlight with an empty result removes the word and leaves the groups around it.
  chunk = Fresh(Grouped("a Paris b"));
  ASSERT_EQ(chunk->HighlightMatching("", "keys.nsf", "Keys", "Subject", "\"\"", ""), 0);
  EXPECT_EQ(Describe(), "{[a ]c}{[ b]c}");
}

TEST_F(MatchGroups, UnmatchedGroupsAreStoredAsTheyWere) {
  Key("Paris");
  struct Row {
    const char* name;
    std::vector<Bytes> body;
  } rows[] = {
      {"group", Join({Grouped("nothing here"), {Paragraph(), Text("more")}})},
      {"companion", {Companion(), Text("nothing here")}},
      {"companion before a group", Join({{Companion()}, Grouped("nothing here")})},
      {"empty group", Join({Grouped(""), {Text("plain")}})},
      {"group of two texts", {GroupBegin(), Text("Paris"), Text("Paris"), GroupEnd()}},
  };
  for (const Row& row : rows) {
    NuvexRTChunk* chunk = Fresh(row.body);
    const Bytes stored = Stored();
    const std::string before = Describe();
    EXPECT_EQ(chunk->LinkMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0) << row.name;
    EXPECT_EQ(Describe(), before) << row.name;  // the short form first, for a readable failure
    EXPECT_EQ(Stored(), stored) << row.name;
  }
}

TEST_F(MatchGroups, PiecesBetweenMatchesAreMatchedWithinTheBoundOfPasses) {
  // Keys are tried in view order and the scan of a text never goes back, so a text naming the keys in
  // the reverse order gains one link a pass: 51 keys in a text take more than the 50 passes allowed, and
  // its first word stays plain text.
  std::vector<std::string> words;
  for (int i = 0; i <= 50; ++i) {
    words.push_back(std::string("key") + static_cast<char>('a' + i / 26) + static_cast<char>('a' + i % 26));
    Key(words.back());
  }
  std::string text;
  for (int i = 50; i >= 0; --i) text += words[static_cast<std::size_t>(i)] + (i ? " " : "");
  struct Row {
    std::vector<Bytes> body;
    std::string expected;
  } rows[] = {
      {{Text("keyac keyab keyaa")}, "<h><doc:keyac>[keyac][ ]<h><doc:keyab>[keyab][ ]<h><doc:keyaa>[keyaa][]"},
      {Grouped("keyac keyab keyaa"),
       "<h><doc:keyac>[keyac]{[ ]c}<h><doc:keyab>[keyab]{[ ]c}<h><doc:keyaa>[keyaa][]"},
  };
  for (const Row& row : rows) {
    ASSERT_EQ(Fresh(row.body)->LinkMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);
    EXPECT_EQ(Describe(), row.expected);
  }
  ASSERT_EQ(Fresh({Text(text)})->LinkMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);
  const std::string body = Describe();
  EXPECT_EQ(body.rfind("[keyby ]<h><doc:keybx>", 0), 0u) << body;
  std::size_t links = 0;
  for (std::size_t at = body.find("<doc:"); at != std::string::npos; at = body.find("<doc:", at + 1)) ++links;
  EXPECT_EQ(links, 50u);
}

TEST_F(MatchGroups, WikiReferenceInAGroupBecomesItsLink) {
  Key("Paris");
  NuvexRTChunk* chunk = Fresh(Join({Grouped("((Paris))"), Grouped("((http://example.org|site))"),
                                    Grouped("((Lyon))"), {Text("end")}}));
  ASSERT_EQ(chunk->WikiMatching("", "keys.nsf", "Keys", "Subject", "", "OneWayOnly=Yes"), 0);
  EXPECT_EQ(Describe(), "<h><doc:Paris>[Paris]<h>{[site]c}{[((Lyon))]c}[end]");
}

}  // namespace
