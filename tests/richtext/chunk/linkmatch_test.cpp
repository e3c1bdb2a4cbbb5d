// Link matching on stored bodies with key documents in a real database and view: the key list (lengths,
// splitting, the 80-character cut, word boundaries, a document met twice, key formulas), the match modes
// and what each mode writes, single matching, the cache and its hour, the session lock, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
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
#include "platform/time/time.h"
#include "platform/view/design.h"
#include "richtext/chunk/keyview.h"
#include "support/record_chain.h"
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
    ASSERT_EQ(CreateKeyViewDatabase("keys.nsf", "Keys", "Key", "Order", false, &keys_, &view_id_), plat::NOERROR);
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
    for (const auto& r : qvtest::SplitRecords(all)) {
      const std::uint16_t sig = qvtest::RecordSignature(r);
      std::string text;
      if (sig == SIG_CD_TEXT && r.size() >= 8) text.assign(r.begin() + 8, r.end());
      if (sig == 0xFF92) text = qvtest::RecordText(r, 44);  // the link's comment
      runs.push_back({sig, text});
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

TEST_F(LinkMatch, KeyTextsAreCutSplitAndBoundedByWords) {
  const std::string long_key = std::string(78, 'k') + "  tail";
  struct Row {
    std::vector<std::string> values;
    bool boundaries;
    std::string body;
    std::string expected;
  } rows[] = {
      // Cut to 80 characters, then trailing blanks dropped: 78 letters remain.
      {{long_key}, false, std::string(78, 'k') + " x", std::string(78, 'k')},
      // With word boundaries a value beginning with a hyphen or ending with a full stop gives no key.
      {{"-dash", "stop.", "fine"}, true, "-dash stop. fine", "fine"},
      {{"-dash", "fine"}, false, "-dash fine", "-dash,fine"},
  };
  for (const Row& row : rows) {
    Key(row.values);
    NuvexRTItem* item = FreshBody({Text(row.body)});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    chunk->SearchWordBoundaries = row.boundaries ? 1 : 0;
    const char* result = chunk->KeywordMatching("", "keys.nsf", "Keys", "Subject", "", "MatchText=Substr");
    EXPECT_EQ(result ? std::string(result) : "<null>", row.expected) << row.body;
    session_->CleanupCachedLinkMatching();
    DeleteKeys();
  }
}

// A key field of times gives its times as text, as a text field gives its texts.
TEST_F(LinkMatch, TimeKeyFieldsGiveTheirText) {
  const nsf::NOTEID id = Key({"unused"});
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpen(keys_, id, 0, &note), plat::NOERROR);
  const plat::TIMEDATE when = plat::TimeFromUnix(1773489600);  // 14 March 2026, noon
  ASSERT_EQ(nsf::ItemSetTime(note, "When", when), plat::NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  std::string date;
  ASSERT_EQ(nsf::ItemConvertToText(note, "When", "`", &date), plat::NOERROR);
  nsf::NoteClose(note);
  ASSERT_FALSE(date.empty());
  EXPECT_EQ(Keywords("due " + date + " at noon", "MatchText=Substr", "When"), date);
}

TEST_F(LinkMatch, EachModeWritesItsOutputAndNeverMatchesItAgain) {
  Key({"Paris"}, "Url", "http://paris.example/");
  struct Row {
    const char* method;
    const char* target;
    const char* options;
    std::string texts;           // the text runs of the result
    std::vector<std::uint16_t> must;  // signatures that must appear
  } rows[] = {
      // A document link shows the key as spelled in the key list and carries the matched text as comment.
      {"Link", "", "", "[I love ][Paris][ now]", {0xFF92}},
      // A URL link or a pop-up shows the matched text.
      {"Link", "Url", "", "[I love ][PARIS][ now]", {}},
      {"Popup", "Url", "", "[I love ][PARIS][ now]", {}},
      // Highlight writes the result text in the link font; an empty result removes the word.
      {"Highlight", "", "", "[I love ][PARIS][ now]", {}},
      {"Highlight", "\"\"", "", "[I love ][ now]", {}},
      // Target content after, before or instead of the word.
      {"Append", "Url + \"!\"", "", "[I love ][PARIS][http://paris.example/!][ now]", {}},
      {"Insert", "Url + \"!\"", "", "[I love ][http://paris.example/!][PARIS][ now]", {}},
      {"Replace", "Url + \"!\"", "", "[I love ][http://paris.example/!][ now]", {}},
  };
  for (const Row& row : rows) {
    NuvexRTItem* item = FreshBody({Text("I love PARIS now")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    const std::string m = row.method;
    std::uint16_t status = 0;
    if (m == "Link") status = chunk->LinkMatching("", "keys.nsf", "Keys", "Subject", row.target, row.options);
    if (m == "Popup") status = chunk->PopupMatching("", "keys.nsf", "Keys", "Subject", row.target, row.options);
    if (m == "Highlight") status = chunk->HighlightMatching("", "keys.nsf", "Keys", "Subject", row.target, row.options);
    if (m == "Append") status = chunk->AppendMatching("", "keys.nsf", "Keys", "Subject", row.target, row.options);
    if (m == "Insert") status = chunk->InsertMatching("", "keys.nsf", "Keys", "Subject", row.target, row.options);
    if (m == "Replace") status = chunk->ReplaceMatching("", "keys.nsf", "Keys", "Subject", row.target, row.options);
    EXPECT_EQ(status, 0) << m << " " << row.target;
    EXPECT_EQ(Texts(), row.texts) << m << " " << row.target;
    for (std::uint16_t sig : row.must) {
      bool seen = false;
      for (const BodyRun& r : Runs()) {
        if (r.sig != sig) continue;
        seen = true;
        if (sig == 0xFF92) {
          EXPECT_EQ(r.text, "PARIS");
        }
      }
      EXPECT_TRUE(seen) << m << " " << sig;
    }
    session_->CleanupCachedLinkMatching();
  }
  // A URL link's hotspot carries the result as its URL.
  NuvexRTItem* item = FreshBody({Text("I love PARIS now")});
  ASSERT_EQ(Chunk(item, "Everything")->LinkMatching("", "keys.nsf", "Keys", "Subject", "Url", ""), 0);
  const Bytes stored = Stored();
  EXPECT_NE(std::search(stored.begin(), stored.end(), std::begin("http://paris.example/"),
                        std::end("http://paris.example/") - 1),
            stored.end());
}

TEST_F(LinkMatch, PassesRepeatUntilNothingChangesAndSingleMatchRunsOne) {
  Key({"Paris"});
  // The link text "Paris" written for the first match is never matched again: every occurrence becomes
  // one link, over as many passes as needed.
  NuvexRTItem* item = FreshBody({Text("Paris and PARIS and paris")});
  ASSERT_EQ(Chunk(item, "Everything")->LinkMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);
  int links = 0;
  for (const BodyRun& r : Runs()) links += r.sig == 0xFF92;
  EXPECT_EQ(links, 3);
  // (The writer closes a body that ends in a hotspot with an empty run.)
  EXPECT_EQ(Texts(), "[Paris][ and ][Paris][ and ][Paris][]");
  session_->CleanupCachedLinkMatching();
  item = FreshBody({Text("Paris and PARIS")});
  ASSERT_EQ(Chunk(item, "Everything")->LinkMatching("", "keys.nsf", "Keys", "Subject", "", "SingleMatch='Yes'"), 0);
  EXPECT_EQ(Texts(), "[Paris][ and PARIS]");
}

TEST_F(LinkMatch, RefusalsLeaveNoCache) {
  Key({"Paris"});
  struct Row {
    const char* database;
    const char* view;
    const char* field;
    const char* target;
    std::uint16_t status;
    const char* message;
  } rows[] = {
      {"", "Keys", "Subject", "", 20017, "ZALTO: HighlightMatching method passed an invalid database filepath."},
      {"keys.nsf", "", "Subject", "", 20017, "ZALTO: HighlightMatching method passed an invalid view name."},
      {"keys.nsf", "Keys", "", "", 20017, "ZALTO: HighlightMatching missing reference fieldname."},
      {"keys.nsf", "Keys", "@Left(", "", 20017, nullptr},
      {"keys.nsf", "Keys", "Subject", "@Left(", 20014, "ZALTO: HighlightMatching properties formula failed to compile."},
  };
  for (const Row& row : rows) {
    NuvexRTItem* item = FreshBody({Text("Paris")});
    NuvexRTChunk* chunk = Chunk(item, "Everything");
    // A valid call first fills the cache; the refusal must release it.
    ASSERT_EQ(chunk->HighlightMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);
    ASSERT_NE(session_->globals->link_cache, nullptr);
    said_.clear();
    EXPECT_EQ(chunk->HighlightMatching("", row.database, row.view, row.field, row.target, ""), row.status);
    EXPECT_EQ(session_->globals->link_cache, nullptr);
    if (row.message) {
      ASSERT_FALSE(said_.empty());
      EXPECT_EQ(said_.back(), row.message);
    }
  }
  // A missing database gives the platform's status, also as the chunk's last status.
  NuvexRTChunk* chunk = Chunk(FreshBody({Text("Paris")}), "Everything");
  const std::uint16_t status = chunk->LinkMatching("", "nowhere.nsf", "Keys", "Subject", "", "");
  EXPECT_NE(status, 0);
  EXPECT_EQ(chunk->last_notes_status, status);
  EXPECT_EQ(chunk->RegexLink("a", "b", "c"), 0);
  std::strcpy(session_->scratch, "kept");
  EXPECT_STREQ(chunk->RegexKeywords("a", "b", "c"), "kept");
}

TEST_F(LinkMatch, CacheHoldsForTheHourAndTheSameTexts) {
  std::time_t now = 1765800000;  // a fixed hour
  SetLinkMatchingClock([&] { return now; });
  Key({"Paris"});
  auto run = [&](const char* view = "Keys") {
    NuvexRTChunk* chunk = Chunk(FreshBody({Text("Paris and Rome")}), "Everything");
    const char* r = chunk->KeywordMatching("", "keys.nsf", view, "Subject", "", "");
    return std::string(r ? r : "<null>");
  };
  EXPECT_EQ(run(), "Paris");
  // A key added within the hour is not seen: the view is not read again.
  Key({"Rome"});
  EXPECT_EQ(run(), "Paris");
  // The next hour rebuilds.
  now += 3600;
  EXPECT_EQ(run(), "Paris,Rome");
  // Texts compared whole: a view name that differs only past 255 characters is another view.
  const std::string long_a = std::string(300, 'v') + "a", long_b = std::string(300, 'v') + "b";
  plat::view::ViewDesign d;
  plat::view::ViewColumn c;
  c.item_name = "Order";
  d.format.columns = {c};
  d.column_formulas = {""};
  d.selection = "SELECT Subject = \"Paris\"";
  d.title = long_a;
  nsf::NOTEID id = 0;
  ASSERT_EQ(plat::view::ViewDesignWrite(keys_, d, &id, nullptr), plat::NOERROR);
  d.selection = "SELECT Subject = \"Rome\"";
  d.title = long_b;
  ASSERT_EQ(plat::view::ViewDesignWrite(keys_, d, &id, nullptr), plat::NOERROR);
  EXPECT_EQ(run(long_a.c_str()), "Paris");
  EXPECT_EQ(run(long_b.c_str()), "Rome");
}

TEST_F(LinkMatch, SecondCallOfTheSessionWaitsThenGives527) {
  Key({"Paris"});
  NuvexRTChunk* chunk = Chunk(FreshBody({Text("Paris")}), "Everything");
  ASSERT_EQ(chunk->HighlightMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);  // a key list exists
  std::atomic<int> polls{0};
  SetLinkMatchingPause([&](std::uint32_t units) {
    EXPECT_EQ(units, 100u);
    ++polls;
  });
  // Another thread of the session holds the lock for the whole wait.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(LinkMatchingLock(session_.get()));
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  EXPECT_EQ(chunk->HighlightMatching("", "keys.nsf", "Keys", "Subject", "", ""), 527);
  EXPECT_EQ(chunk->last_notes_status, 527);
  EXPECT_EQ(polls, 100);
  // Without a key list the call gives up at once.
  session_->CleanupCachedLinkMatching();
  polls = 0;
  EXPECT_EQ(chunk->HighlightMatching("", "keys.nsf", "Keys", "Subject", "", ""), 527);
  EXPECT_EQ(polls, 0);
  release = true;
  holder.join();
  // Once released the lock is free again.
  EXPECT_EQ(chunk->HighlightMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);
}

TEST_F(LinkMatch, AnOutputErrorEndsThePassAndKeepsTheBody) {
  // The key list is built and cached; then its document goes away within the hour, so the link to it
  // cannot be written.
  const nsf::NOTEID id = Key({"Paris"});
  NuvexRTChunk* chunk = Chunk(FreshBody({Text("Paris and Rome")}), "Everything");
  ASSERT_STREQ(chunk->KeywordMatching("", "keys.nsf", "Keys", "Subject", "", ""), "Paris");
  ASSERT_EQ(nsf::NoteDelete(keys_, id, 0), plat::NOERROR);
  key_ids_.clear();
  const Bytes before = Stored();
  const std::uint16_t status = chunk->LinkMatching("", "keys.nsf", "Keys", "Subject", "", "");
  EXPECT_NE(status, 0);
  EXPECT_EQ(chunk->last_notes_status, status);
  EXPECT_EQ(Stored(), before);
}

}  // namespace

namespace {

TEST_F(LinkMatch, ItemEngineMatchesTheWholeItemWithoutTheSessionLock) {
  Key({"Paris"});
  NuvexRTItem* item = FreshBody({Text("Paris and PARIS")});
  // Another thread of the session holds the lock: the item engine does not wait for it.
  std::atomic<bool> held{false}, release{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> hold(LinkMatchingLock(session_.get()));
    held = true;
    while (!release) std::this_thread::yield();
  });
  while (!held) std::this_thread::yield();
  SetLinkMatchingPause([](std::uint32_t) { ADD_FAILURE() << "the item engine waited"; });
  // Passes repeat while one changes something, also with single matching (each key still once).
  EXPECT_EQ(item->LinkMatching("", "keys.nsf", "Keys", "Subject", "", "SingleMatch='Yes'"), 0);
  EXPECT_EQ(Texts(), "[Paris][ and PARIS]");
  item = FreshBody({Text("Paris and PARIS")});
  EXPECT_EQ(item->LinkMatching("", "keys.nsf", "Keys", "Subject", "", ""), 0);
  EXPECT_EQ(Texts(), "[Paris][ and ][Paris][]");
  release = true;
  holder.join();
  // Refusals keep their status in the item and only mark the cached key list out of date.
  ASSERT_NE(session_->globals->link_cache, nullptr);
  EXPECT_EQ(item->LinkMatching("", "keys.nsf", "", "Subject", "", ""), 20017);
  EXPECT_EQ(item->last_notes_status, 20017);
  ASSERT_FALSE(said_.empty());
  EXPECT_EQ(said_.back(), "ZALTO: LinkMatching method passed an invalid view name.");
  ASSERT_NE(session_->globals->link_cache, nullptr);
  EXPECT_EQ(session_->globals->link_cache->fill_time, 0);
  EXPECT_FALSE(session_->globals->link_cache->keys.empty());
  EXPECT_EQ(item->LinkMatching("", "keys.nsf", "Keys", "@Left(", "", ""), 20017);
  EXPECT_EQ(said_.back(), "ZALTO: LinkMatching URL fieldname formula failed to compile.");
  EXPECT_EQ(item->LinkMatching("", "keys.nsf", "Keys", "@Left(", "", "", 2802), 20017);
  EXPECT_EQ(said_.back(), "ZALTO: HighlightMatching result fieldname formula failed to compile.");
}

}  // namespace
