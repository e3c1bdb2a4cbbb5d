// The document workers of the scripting JSON methods and the database's JSON methods on a real database:
// documents chosen by "ChildOf=", updated by "@unid" wherever it stands, saved only when changed, added
// with "Form=" and counted, one note updated from an array or a plain object; checked on the stored notes.
#include "session/jsonworkers.h"

#include <gtest/gtest.h>

#include <cJSON.h>

#include <cstdio>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "api/nuvexdb.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/lsxsessi.h"
#include "session/stored_docs.h"
#include "support/temp_env.h"
#include "webfilter/qvconfig.h"

namespace nsf = plat::nsf;

namespace {

class JsonWorkers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(nsf::DbCreate("w.nsf", "W"), plat::NOERROR);
    ASSERT_EQ(nsf::DbOpen("w.nsf", &db_), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
    // The web user's authors entry is written for every save.
    session_->request_flags = 1;
    std::snprintf(session_->user_name, sizeof session_->user_name, "%s", "CN=Web User");
  }
  void TearDown() override {
    nsf::DbClose(db_);
    session_.reset();
  }
  // A saved document with these text items; its universal id text.
  std::string Stored(const std::vector<std::pair<const char*, const char*>>& items) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_, &note), plat::NOERROR);
    for (const auto& [name, value] : items) nsf::ItemSetText(note, name, value);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    char unid[kUnidTextSize] = {};
    FormatNoteUnidText(note, std::span<char, kUnidTextSize>(unid));
    nsf::NoteClose(note);
    return unid;
  }
  qvtest::StoredDoc Doc(const std::string& unid) {
    for (const qvtest::StoredDoc& d : qvtest::StoredDocuments("w.nsf"))
      if (d.unid == unid) return d;
    ADD_FAILURE() << "no document " << unid;
    return {};
  }
  std::uint16_t Update(const std::string& json, const char* properties = "", int* parse_error = nullptr) {
    return UpdateDocumentsFromJSON(session_.get(), db_, 3, json.c_str(), nullptr, properties, parse_error);
  }

  qvtest::TempNotesIni ini_;
  std::unique_ptr<LSXLsiSession> session_;
  nsf::DBHANDLE db_ = 0;
};

TEST_F(JsonWorkers, UpdateFindsDocumentsThroughChildOf) {
  const std::string a = Stored({{"v", "a0"}}), b = Stored({{"v", "b0"}});
  auto json = [&](const std::string& va, const std::string& vb) {
    return R"({"data":{"items":[{"@unid":")" + a + R"(","v":")" + va + R"("},{"v":"no unid"},{"@unid":")" + b +
           R"(","V":")" + vb + R"("},{"@unid":"00000000000000000000000000000001","v":"x"},5]}})";
  };
  struct Row {
    const char* properties;
    const char* va;
    const char* vb;
  } rows[] = {{"ChildOf=data.items", "a1", "b1"},
              {"ChildOf=data/nothing.items", "a2", "b2"},  // the unknown part is skipped
              {"ChildOf=DATA.Items", "a3", "b3"}};
  for (const Row& r : rows) {
    // An unknown "@unid" is passed over; its open failure is the status.
    EXPECT_NE(Update(json(r.va, r.vb), r.properties), 0) << r.properties;
    EXPECT_EQ(Doc(a).Get("v"), r.va) << r.properties;
    EXPECT_EQ(Doc(b).Get("v"), r.vb) << r.properties;
  }
  // Without "ChildOf=" the top-level object holds no "@unid": nothing changes.
  EXPECT_EQ(Update(json("a9", "b9")), 0);
  EXPECT_EQ(Doc(a).Get("v"), "a3");
}

// JSON members have no order: those before "@unid" count as much as those after it.
TEST_F(JsonWorkers, UpdateAppliesMembersOnBothSidesOfUnid) {
  const std::string a = Stored({{"before", "0"}, {"after", "0"}});
  EXPECT_EQ(Update(R"([{"before":"1","@unid":")" + a + R"(","after":"2","@skip":"x","@form":"Memo"}])"), 0);
  const qvtest::StoredDoc d = Doc(a);
  EXPECT_EQ(d.Get("before"), "1");
  EXPECT_EQ(d.Get("after"), "2");
  EXPECT_EQ(d.Get("form"), "Memo");
  EXPECT_FALSE(d.Has("skip"));
  EXPECT_FALSE(d.Has("@skip"));
  EXPECT_TRUE(d.Has("quorvelauthors"));
}

TEST_F(JsonWorkers, UpdateSavesOnlyWhatChanged) {
  const std::string a = Stored({{"v", "same"}});
  std::uint32_t sequence = Doc(a).sequence;
  EXPECT_EQ(Update(R"({"@unid":")" + a + R"(","v":"same"})"), 0);
  EXPECT_EQ(Doc(a).sequence, sequence);
  EXPECT_FALSE(Doc(a).Has("quorvelauthors"));
  // Lists, numbers and booleans stored once are equal the second time: one save only.
  const std::string values = R"({"@unid":")" + a + R"(","l":["x",2,true],"n":2.5,"b":false,"e":[null]})";
  EXPECT_EQ(Update(values), 0);
  EXPECT_GT(Doc(a).sequence, sequence);
  EXPECT_FALSE(Doc(a).Has("e"));
  sequence = Doc(a).sequence;
  EXPECT_EQ(Update(values), 0);
  EXPECT_EQ(Doc(a).sequence, sequence);

  // AllowNewItems=No: the new member answers 1028, the rest of the document is still applied and saved.
  EXPECT_EQ(Update(R"({"@unid":")" + a + R"(","fresh":"x","v":"new"})", "AllowNewItems=No"), 1028);
  EXPECT_FALSE(Doc(a).Has("fresh"));
  EXPECT_EQ(Doc(a).Get("v"), "new");
  EXPECT_GT(Doc(a).sequence, sequence);
}

TEST_F(JsonWorkers, RefusalsAndParseErrors) {
  int parse_error = 0;
  EXPECT_EQ(Update("{\"a\":", "", &parse_error), 257);
  EXPECT_EQ(parse_error, 1);
  parse_error = 0;
  std::uint32_t count = 9;
  EXPECT_EQ(AddDocumentsFromJSON(session_.get(), db_, 1, "[{\"a\":1}] x", nullptr, "", &count, &parse_error), 257);
  EXPECT_EQ(parse_error, 1);
  EXPECT_EQ(count, 0u);
  for (std::uint16_t kind : {0, 5}) {
    EXPECT_EQ(UpdateDocumentsFromJSON(session_.get(), db_, kind, "{}", nullptr, "", nullptr), 257);
    EXPECT_EQ(AddDocumentsFromJSON(session_.get(), db_, kind, "[{\"a\":1}]", nullptr, "", &count, nullptr), 257);
    EXPECT_EQ(UpdateNoteFromJSON(session_.get(), nullptr, db_, 0, kind, "{}", "", 0, nullptr), 257);
  }
  EXPECT_EQ(UpdateDocumentsFromJSON(session_.get(), 0, 1, "{}", nullptr, "", nullptr), 257);
  EXPECT_EQ(UpdateDocumentsFromJSON(session_.get(), db_, 1, nullptr, nullptr, "", nullptr), 257);
  EXPECT_TRUE(qvtest::StoredDocuments("w.nsf").empty());
}

TEST_F(JsonWorkers, AddKeepsTheDocumentsFormAndCountsWhatWasSaved) {
  std::uint32_t count = 0;
  const char* json = R"({"rows":[{"Subject":"one"},{"form":"Own","Subject":"two"},{},{"@only":"directive"},7,
                      {"Subject":"three","n":3}]})";
  EXPECT_EQ(AddDocumentsFromJSON(session_.get(), db_, 3, json, nullptr, "Form=Memo ChildOf=rows", &count, nullptr), 0);
  EXPECT_EQ(count, 3u);
  std::map<std::string, std::string> forms;
  for (const qvtest::StoredDoc& d : qvtest::StoredDocuments("w.nsf")) {
    forms[d.Get("subject")] = d.Get("form");
    EXPECT_TRUE(d.Has("quorvelauthors"));
  }
  EXPECT_EQ(forms, (std::map<std::string, std::string>{{"one", "Memo"}, {"two", "Own"}, {"three", "Memo"}}));
}

// A member that cannot be stored is the status and keeps its document from being saved (and counted):
// the others are added as usual.
TEST_F(JsonWorkers, AddSavesNoDocumentWithoutAMemberItWasGiven) {
  const std::string too_long(70000, 'x');
  const std::string rows[] = {
      R"({"Subject":"inf","n":1e999})",
      R"({"Subject":"abc","n":{"type":"number","content":"abc"}})",
      R"({"Subject":"list","n":{"type":"number","content":[1,"two"]}})",
      R"({"Subject":"date","d":{"type":"date","content":"2026-13-45"}})",
      R"({"Subject":"long","Body":")" + too_long + R"("})",
  };
  std::size_t added = 0;
  for (const std::string& bad : rows) {
    SCOPED_TRACE(bad.substr(0, 80));
    std::uint32_t count = 9;
    const std::string json = "[" + bad + R"(,{"Subject":"fine"}])";
    EXPECT_NE(AddDocumentsFromJSON(session_.get(), db_, 3, json.c_str(), nullptr, "", &count, nullptr), 0);
    EXPECT_EQ(count, 1u);
    const std::vector<qvtest::StoredDoc> docs = qvtest::StoredDocuments("w.nsf");
    ASSERT_EQ(docs.size(), ++added);
    for (const qvtest::StoredDoc& d : docs) EXPECT_EQ(d.Get("subject"), "fine");
  }
  // A number word with a number text keeps that text, as before; an update refuses "abc" and keeps the item.
  std::uint32_t count = 0;
  EXPECT_EQ(AddDocumentsFromJSON(session_.get(), db_, 3, R"({"n":{"type":"number","content":"12"}})", nullptr, "",
                                 &count, nullptr),
            0);
  EXPECT_EQ(count, 1u);
  std::string unid;
  for (const qvtest::StoredDoc& d : qvtest::StoredDocuments("w.nsf"))
    if (d.Has("n")) unid = d.unid;
  EXPECT_EQ(Update(R"({"@unid":")" + unid + R"(","n":{"type":"number","content":"abc"}})"), 257);
  EXPECT_EQ(Doc(unid).Get("n"), "12");
}

TEST_F(JsonWorkers, UpdateNoteChoosesItsDocument) {
  const std::string a = Stored({{"v", "0"}, {"keep", "k"}, {"$sys", "s"}});
  nsf::NOTEHANDLE note = 0;
  plat::UNIVERSALNOTEID unid{};
  ASSERT_EQ(ParseUnidText(&unid, a, 0, 0, 0), 1);
  ASSERT_EQ(nsf::NoteOpenByUnid(db_, unid, 0, &note), plat::NOERROR);
  std::string lower = a;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string two = R"([{"@unid":"00000000000000000000000000000001","v":"other"},{"v":"mine","@unid":")" + lower +
                          R"("}])";
  EXPECT_EQ(UpdateNoteFromJSON(session_.get(), nullptr, db_, note, 1, two.c_str(), "", 0, nullptr), 0);
  EXPECT_EQ(Doc(a).Get("v"), "mine");
  // A plain object without "@unid" is the document; with delete-missing the items it lacks go, less
  // "$" items and Form.
  EXPECT_EQ(UpdateNoteFromJSON(session_.get(), nullptr, db_, note, 4, R"({"v":"plain","w":"1"})", "", 1, nullptr), 0);
  qvtest::StoredDoc d = Doc(a);
  EXPECT_EQ(d.Get("v"), "plain");
  EXPECT_EQ(d.Get("w"), "1");
  EXPECT_FALSE(d.Has("keep"));
  EXPECT_TRUE(d.Has("$sys"));
  // Nothing to apply: 1028, and an array that names no document deletes nothing.
  EXPECT_EQ(UpdateNoteFromJSON(session_.get(), nullptr, db_, note, 1, "[1,2]", "", 1, nullptr), 1028);
  EXPECT_EQ(UpdateNoteFromJSON(session_.get(), nullptr, db_, note, 1, R"({"@x":1})", "", 0, nullptr), 1028);
  EXPECT_EQ(Doc(a).Get("w"), "1");
  nsf::NoteClose(note);
}

// The database's members hand the work to the same workers on the database they hold open.
TEST_F(JsonWorkers, DatabaseMembers) {
  quorvel_db* entry = AppendQuorvelDB(session_.get());
  std::snprintf(entry->path, sizeof entry->path, "%s", "w.nsf");
  entry->flags = kQvRest | kQvRpc;
  // Opened as the server: the web user has no access to this scratch database.
  session_->user_name[0] = '\0';
  NuvexDatabase database(session_.get(), "", "w.nsf");
  ASSERT_NE(database.db_handle, 0u);

  EXPECT_EQ(database.AddDocsWithJSON("URL", R"([{"v":"1"}])", ""), 0u);
  EXPECT_EQ(database.AddDocsWithJSON("other", R"([{"v":"1"}])", ""), 0u);
  EXPECT_EQ(database.AddDocsWithJSON("Inline", R"([{"v":"1"},{"v":"2"}])", ""), 2u);
  const std::vector<qvtest::StoredDoc> docs = qvtest::StoredDocuments("w.nsf");
  ASSERT_EQ(docs.size(), 2u);
  const std::string update = R"({"@unid":")" + docs[0].unid + R"(","new":"x"})";
  EXPECT_EQ(database.UpdateWithJSON("Inline", update.c_str(), "AllowNewItems=No"), 1028);
  EXPECT_EQ(database.UpdateWithJSON("bogus", update.c_str(), ""), 1028);
  EXPECT_EQ(database.UpdateWithJSON("", update.c_str(), ""), 0);
  EXPECT_EQ(Doc(docs[0].unid).Get("new"), "x");

  EXPECT_EQ(database.AddViewWithJSON("From JSON", "", R"({"v":"1"})", ""), 1);
  EXPECT_EQ(database.AddViewWithJSON("Bad", "", R"({"v w":"1"})", ""), 0);
  EXPECT_EQ(database.last_status, 257);
  EXPECT_EQ(database.AddViewWithJSON("Bad", "", "", ""), 0);

  double sum = -1, average = -1, maximum = -1, minimum = -1;
  const char* three = R"([{"v":3},{"v":5},{"v":"x"}])";
  EXPECT_EQ(database.CalculateFromJSON("INLINE", three, "v", &sum, &average, &maximum, &minimum, ""), 3u);
  EXPECT_DOUBLE_EQ(sum, 8);
  EXPECT_DOUBLE_EQ(average, 8.0 / 3);
  EXPECT_DOUBLE_EQ(maximum, 5);
  EXPECT_DOUBLE_EQ(minimum, 0);
  EXPECT_EQ(database.CalculateFromJSON("INLINE", three, "v", &sum, &average, nullptr, nullptr, "SkipInvalid=Yes"), 2u);
  EXPECT_DOUBLE_EQ(average, 4);
  EXPECT_EQ(database.CalculateFromJSON("INLINE", "[1,2,3]", "", &sum, nullptr, nullptr, nullptr, ""), 0u);
  // An unknown source word is told apart from any count.
  EXPECT_EQ(database.CalculateFromJSON("sideways", three, "v", &sum, nullptr, nullptr, nullptr, ""),
            kCalculateUnknownSource);

  // A database that is not open: 6411 and 20013, nothing stored.
  NuvexDatabase closed(session_.get(), "", "unknown.nsf");
  EXPECT_EQ(closed.AddDocsWithJSON("", R"([{"v":"1"}])", ""), 0u);
  EXPECT_EQ(closed.last_status, kNuvexDbNotOpen);
  EXPECT_EQ(closed.last_code, kNuvexDbNotOpenCode);
  EXPECT_EQ(closed.AddViewWithJSON("V", "", R"({"v":1})", ""), 0);
  EXPECT_EQ(closed.UpdateWithJSON("", update.c_str(), ""), kNuvexDbNotOpen);
  EXPECT_EQ(qvtest::StoredDocuments("w.nsf").size(), 2u);
}

}  // namespace
