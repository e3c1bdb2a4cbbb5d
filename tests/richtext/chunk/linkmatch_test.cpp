// Link matching on stored bodies with key documents in a real database and view: the key list (lengths,
// splitting, the 80-character cut, word boundaries, a document met twice, key formulas), the match modes
// and what each mode writes, single matching, the cache and its hour, the session lock, and the refusals.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/records/cdrecord.h"

using namespace enginetest;

namespace {

namespace nsf = plat::nsf;

struct BodyRun {
  std::uint16_t sig;
  std::string text;
};

class LinkMatch : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    ASSERT_EQ(nsf::DbCreate("keys.nsf", "Keys"), plat::NOERROR);
    ASSERT_EQ(nsf::DbOpen("keys.nsf", &keys_), plat::NOERROR);
    plat::view::ViewDesign d;
    d.title = "Keys";
    d.selection = "SELECT Form = \"Key\"";
    plat::view::ViewColumn c;
    c.item_name = "Order";
    d.format.columns = {c};
    d.column_formulas = {""};
    ASSERT_EQ(plat::view::ViewDesignWrite(keys_, d, &view_id_, nullptr), plat::NOERROR);
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { said_.push_back(text ? text : ""); });
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    SetLinkMatchingClock(nullptr);
    SetLinkMatchingPause(nullptr);
    if (keys_) nsf::DbClose(keys_);
    EngineDb::TearDown();
  }
  // A key document whose Subject holds the values; its note id.
  nsf::NOTEID Key(const std::vector<std::string>& values, const std::string& extra_item = "",
                  const std::string& extra = "") {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(keys_, &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", "Key");
    char order[16];
    std::snprintf(order, sizeof order, "%05d", ++order_);
    nsf::ItemSetText(note, "Order", order);
    std::vector<std::string_view> entries(values.begin(), values.end());
    EXPECT_EQ(nsf::ItemSetTextList(note, "Subject", entries), plat::NOERROR);
    if (!extra_item.empty()) nsf::ItemSetText(note, extra_item, extra);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note, &id);
    nsf::NoteClose(note);
    key_ids_.push_back(id);
    return id;
  }
  void DeleteKeys() {
    for (nsf::NOTEID id : key_ids_) EXPECT_EQ(nsf::NoteDelete(keys_, id, 0), plat::NOERROR);
    key_ids_.clear();
  }
  // The text runs and other records of the stored body, in order.
  std::vector<BodyRun> Runs() {
    std::vector<BodyRun> runs;
    const Bytes all = Stored();
    for (std::size_t at = 0; at + 2 <= all.size();) {
      const std::uint8_t* r = all.data() + at;
      std::uint16_t sig = r[1] == 0xFF ? plat::LoadU16(r) : r[0];
      std::uint32_t length = r[1] == 0xFF ? plat::LoadU16(r + 2) : r[1];
      if (r[1] == 0x00 && at + 6 <= all.size()) {
        sig = plat::LoadU16(r);
        length = plat::LoadU32(r + 2);
      }
      if (length < 2 || at + length > all.size()) break;
      std::string text;
      if (sig == SIG_CD_TEXT) text.assign(reinterpret_cast<const char*>(r) + 8, length - 8);
      if (sig == 0xFF92) text = reinterpret_cast<const char*>(r) + 44;  // the link's comment
      runs.push_back({sig, text});
      at += length + (length & 1);
    }
    return runs;
  }
  std::string Texts() {
    std::string s;
    for (const BodyRun& r : Runs())
      if (r.sig == SIG_CD_TEXT) s += "[" + r.text + "]";
    return s;
  }
  // A new note whose body is the records.
  NuvexRTItem* FreshBody(const std::vector<Bytes>& records) {
    if (note_) nsf::NoteClose(note_);
    note_ = 0;
    EXPECT_EQ(nsf::NoteCreate(db_, &note_), plat::NOERROR);
    return Body(records);
  }
  std::string Keywords(const std::string& body, const char* options = "", const char* field = "Subject") {
    NuvexRTItem* item = FreshBody({Text(body)});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    const char* result = chunk->KeywordMatching("", "keys.nsf", "Keys", field, "", options);
    status_ = chunk->last_notes_status;
    return result ? result : "<null>";
  }

  nsf::DBHANDLE keys_ = 0;
  nsf::NOTEID view_id_ = 0;
  int order_ = 0;
  std::vector<nsf::NOTEID> key_ids_;
  std::uint16_t status_ = 0;
  std::vector<std::string> said_;
};

TEST_F(LinkMatch, KeyListRulesAndMatchModes) {
  struct Row {
    std::vector<std::vector<std::string>> keys;
    std::string body;
    const char* options;
    const char* field;
    std::string expected;
  } rows[] = {
      // A rejected candidate ends the key's search in the record.
      {{{"cat"}}, "concatenate the cat", "", "Subject", ""},
      {{{"cat"}}, "the cat and concatenate", "", "Subject", "cat"},
      // Case is ignored; the matched text keeps the record's case.
      {{{"Paris"}}, "I love PARIS.", "", "Subject", "PARIS"},
      // A one-character key never matches, also when MinLength= keeps it.
      {{{"a"}, {"be"}}, "a be", "MinLength=0", "Subject", "be"},
      {{{"be"}}, "a be", "", "Subject", ""},                      // shorter than the default 3
      {{{"bee"}}, "a bee", "MinLength=200", "Subject", "bee"},    // above 132 acts as 3
      {{{"bee", "bees"}}, "bees bee", "MinLength=4", "Subject", "bees"},
      // Values split at the grave accent and cut; x is too short.
      {{{"alpha", "beta", "x"}}, "alpha x beta", "", "Subject", "alpha,beta"},
      // Keys are tried in order and the scan never goes back: beta before alpha's match stays.
      {{{"alpha", "beta"}}, "beta alpha", "", "Subject", "alpha"},
      {{{"alpha", "beta"}}, "alpha;beta alpha", "", "@Implode(Subject; \";\")", "alpha;beta"},
      {{{"alpha", "beta"}}, "alpha beta", "", "Subject + \";\"", ""},
      // Starts, Ends, anywhere, with and without widening.
      {{{"inter"}}, "international", "MatchText=Starts", "Subject", "inter"},
      {{{"inter"}}, "international", "MatchText=Starts ReplaceExtra=Yes", "Subject", "international"},
      {{{"ball"}}, "football", "MatchText=Ends ReplaceExtra=Yes", "Subject", "football"},
      {{{"ball"}}, "football", "MatchText=Ends", "Subject", "ball"},
      {{{"ball"}}, "football", "", "Subject", ""},
      {{{"tba"}}, "football", "MatchText=Substr", "Subject", "tba"},
      // Separator=.
      {{{"cat"}, {"dog"}}, "cat and dog", "Separator='; '", "Subject", "cat; dog"},
      // Keys are tried in view order; each key once (single match).
      {{{"cat"}, {"dog"}}, "cat dog cat", "", "Subject", "cat,dog"},
  };
  for (const Row& row : rows) {
    for (const auto& values : row.keys) Key(values);
    EXPECT_EQ(Keywords(row.body, row.options, row.field), row.expected) << row.body << " / " << row.options;
    EXPECT_EQ(status_, 0) << row.body;
    session_->CleanupCachedLinkMatching();
    DeleteKeys();
  }
}

}  // namespace
