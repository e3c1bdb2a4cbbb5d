// The JSON document import on a real database: POSTs of objects and arrays (batch ids, all or nothing,
// the form and its configured switches, X-Items-List, system items, "SaveOptions", query-save agents,
// scripts), PUT and PATCH, the QuorvelAuthors item and the compute-with-form error texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/api_fixture.h"
#include "api/json_corpus.h"
#include "support/form_design.h"
#include "api/jsonimport.h"
#include "platform/cd/field.h"
#include "platform/core/bytes.h"
#include "platform/core/identity.h"
#include "platform/core/memory.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/textlist/textlist.h"

namespace {

namespace nsf = plat::nsf;

// One post's outcome: the returned status beside what the import wrote to its out parameters.
// parse_error tells a body that is not JSON (1) from one that parsed but was refused (0). For an
// array, unid identifies one document: the rich-text test posts two and reads the second through
// it.
struct PostResult {
  std::uint16_t status = 0;
  std::int32_t parse_error = 0;
  std::string batch_id;
  plat::UNIVERSALNOTEID unid{};
  std::string error;
};

// Posts and updates go through the JSON import, while the checks read the notes back through nsf
// calls on the same database handle. An expectation therefore holds for what was stored, not for
// what the import reported.
class JsonImportTest : public qvtest::ApiTest {
 protected:
  // The list-limit test leaves the session pointing at its own local string, which is gone by the
  // time this runs. The pointer has to be cleared before the base class tears the session down.
  void TearDown() override {
    session_->items_list_header = nullptr;  // the tests' texts are not the pool's
    qvtest::ApiTest::TearDown();
  }

  // Runs one creation with zero-filled buffers, so a batch id or error text that the import does
  // not write reads back as an empty string. The buffers take their sizes from the import's own
  // constants. A null form means the caller names none for compute-with-form.
  PostResult Post(std::string_view body, const char* properties = "", int compute_with_form = 0,
                  const char* form = nullptr) {
    PostResult r;
    char batch[kBatchIdSize] = {};
    char error[kComputeErrorTextSize] = {};
    r.status = CreateDocumentsFromJSON(database_.get(), body, properties, 1, &r.unid, &r.parse_error, batch,
                                       compute_with_form, form, error);
    r.batch_id = batch;
    r.error = error;
    return r;
  }

  // Updates through the database's open note, which is why the note is opened first and closed
  // again even when the update fails; the next Put needs to open its own. A delete_missing of 1
  // acts as a PUT and 0 as a PATCH. Compute-with-form is fixed at 0, so tests that need it call
  // UpdateDocumentFromJSON themselves.
  std::uint16_t Put(const plat::UNIVERSALNOTEID& unid, std::string_view body, int delete_missing,
                    std::string* error = nullptr, std::int32_t* parse_error = nullptr) {
    // EXPECT and not ASSERT, since a fatal assertion returns without a value and does not compile
    // in a function that returns one.
    EXPECT_EQ(database_->OpenNote(unid), 0);
    char text[kComputeErrorTextSize] = {};
    const std::uint16_t status =
        UpdateDocumentFromJSON(database_.get(), body, nullptr, delete_missing, parse_error, 0, nullptr, text);
    database_->CloseNote();
    if (error) *error = text;
    return status;
  }

  // Takes the document count and drops the design count, so the agent and form notes a test adds
  // do not disturb its totals.
  std::uint32_t Documents() {
    std::uint32_t documents = 0, design = 0;
    EXPECT_EQ(nsf::DbNoteCounts(database_->db_handle, &documents, &design), plat::NOERROR);
    return documents;
  }

  // An array post hands back a single unid, so this is how a test reaches the other documents.
  // Callers should not depend on the order; the batch test collects subjects in a set.
  std::vector<plat::UNIVERSALNOTEID> AllDocuments() {
    std::vector<nsf::NOTEID> ids;
    nsf::NoteIdsGet(database_->db_handle, nsf::NOTE_CLASS_DOCUMENT, &ids);
    std::vector<plat::UNIVERSALNOTEID> unids;
    for (nsf::NOTEID id : ids) {
      plat::UNIVERSALNOTEID unid{};
      nsf::NoteUnidFromId(database_->db_handle, id, &unid);
      unids.push_back(unid);
    }
    return unids;
  }

  // The item as text ("<none>" when the note has no such item).
  std::string Item(const plat::UNIVERSALNOTEID& unid, const char* name, const char* separator = ";") {
    nsf::NOTEHANDLE note = 0;
    // A note that cannot be opened gives a text of its own, so a bad unid is not mistaken for a
    // missing item.
    if (nsf::NoteOpenByUnid(database_->db_handle, unid, 0, &note) != plat::NOERROR) return "<no note>";
    std::string text = "<none>";
    if (nsf::ItemIsPresent(note, name)) nsf::ItemConvertToText(note, name, separator, &text);
    nsf::NoteClose(note);
    return text;
  }

  // Adds a form to the session's configuration for this database, not a design note. Once one
  // exists, the configuration decides which documents may be created. Two tests change the form
  // through the returned pointer after adding another, so the pointer has to stay valid across
  // later calls.
  quorvel_form* AddForm(const char* name, std::uint32_t flags) {
    quorvel_form* form = AppendQuorvelForm(session_.get(), database_->entry);
    std::snprintf(form->name, sizeof form->name, "%s", name);
    form->flags = flags;
    return form;
  }

  // A design note of the class with its title and text items.
  void AddDesign(std::uint16_t note_class, std::initializer_list<std::pair<const char*, const char*>> items) {
    // The assertions here end only this helper when they fail; the calling test records the
    // failure and carries on.
    nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(nsf::NoteCreate(database_->db_handle, &note), plat::NOERROR);
    nsf::NoteClassSet(note, note_class);
    for (const auto& [name, value] : items) nsf::ItemSetText(note, name, value);
    ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NoteClose(note);
  }

  // Reads the length first to size the buffer, then copies, then clears the cached replies.
  // Without the clearing, a script reply from one row would still be found when the next row is
  // checked.
  std::string Result() {
    const std::uint32_t n = session_->LengthOfCachedStuff(kQuorvelResultName);
    std::string body(n, '\0');
    if (n) session_->CopyFromCachedStuff(n, kQuorvelResultName, body.data());
    session_->CleanUpCachedStuff(kQuorvelResultName);
    return body;
  }
};

// Compares the bytes with a value-initialised id, which is what PostResult starts with. A nonzero
// id shows that the import filled it in.
bool IsZero(const plat::UNIVERSALNOTEID& unid) {
  const plat::UNIVERSALNOTEID zero{};
  return std::memcmp(&unid, &zero, sizeof unid) == 0;
}

// The second body starts with a blank, line breaks and a tab, which must not change how a single
// object is recognised. Each body stores one document, hence the two at the end.
TEST_F(JsonImportTest, SingleObjectIsOneDocumentWithoutBatchId) {
  for (const char* body : {R"({"Form":"Memo","Subject":"Hi","Count":3})", " \r\n\t{\"Form\":\"Memo\",\"Subject\":\"Hi\"}"}) {
    SCOPED_TRACE(body);
    const PostResult r = Post(body);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(r.parse_error, 0);
    EXPECT_EQ(r.batch_id, "");
    ASSERT_FALSE(IsZero(r.unid));
    EXPECT_EQ(Item(r.unid, "Form"), "Memo");
    EXPECT_EQ(Item(r.unid, "Subject"), "Hi");
    EXPECT_EQ(Item(r.unid, "$QuorvelBatch"), "<none>");
  }
  EXPECT_EQ(Documents(), 2u);
}

TEST_F(JsonImportTest, ArrayGivesEveryDocumentTheSameBatchId) {
  // The second element is an array holding one object and is flattened into the batch, so three
  // documents result. The [1,2] under Count is a value of the third document and opens no further
  // level.
  const PostResult r = Post(R"([{"Form":"Memo","Subject":"a"}, [{"Subject":"b"}], {"Subject":"c","Count":[1,2]}])");
  ASSERT_EQ(r.status, 0) << r.error;
  ASSERT_FALSE(r.batch_id.empty());
  // The next test turns batch ids into numbers, which relies on them being digits throughout.
  EXPECT_TRUE(std::all_of(r.batch_id.begin(), r.batch_id.end(), [](char c) { return c >= '0' && c <= '9'; }));
  const auto documents = AllDocuments();
  ASSERT_EQ(documents.size(), 3u);
  std::set<std::string> subjects;
  for (const auto& unid : documents) {
    EXPECT_EQ(Item(unid, "$QuorvelBatch"), r.batch_id);
    subjects.insert(Item(unid, "Subject"));
  }
  EXPECT_EQ(subjects, (std::set<std::string>{"a", "b", "c"}));
}

TEST_F(JsonImportTest, BatchIdsAreUniqueInTheProcess) {
  const PostResult first = Post(R"([{"Subject":"a"}])");
  const PostResult second = Post(R"([{"Subject":"b"}])");
  ASSERT_EQ(first.status, 0);
  ASSERT_EQ(second.status, 0);
  // Compared as numbers, because as text "10" would sort before "9".
  EXPECT_LT(std::stoull(first.batch_id), std::stoull(second.batch_id));

  // Four threads taking ids as fast as they can within one tick: none is handed out twice.
  std::vector<std::vector<std::uint64_t>> taken(4);
  // Each thread appends to its own vector, so the id generator is the only thing they share. The
  // outer vector has its four elements before the threads start and is not resized, which keeps
  // the captured references valid.
  std::vector<std::thread> threads;
  for (auto& ids : taken) {
    threads.emplace_back([&ids] {
      for (int i = 0; i < 2000; ++i) ids.push_back(NextQuorvelBatchId());
    });
  }
  for (auto& t : threads) t.join();
  std::set<std::uint64_t> all;
  for (const auto& ids : taken) {
    all.insert(ids.begin(), ids.end());
    // is_sorted also accepts equal neighbours, so this shows only that ids never go down within a
    // thread. Uniqueness follows from the set below: 4 threads with 2000 ids each must leave 8000
    // distinct values.
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  }
  EXPECT_EQ(all.size(), 8000u);
}

TEST_F(JsonImportTest, MalformedBodySavesNothing) {
  // The faults come late on purpose: two bodies have good objects before the bad spot, and one has
  // a complete array followed by a second value. An import that saved as it parsed would leave
  // documents behind. The empty body counts as malformed too.
  for (const char* body : {R"([{"Subject":"1"},{"Subject":"2"},{"Subject":}])", R"({"Subject":)",
                           R"([{"Subject":"1"},{"Subject":"2"},{"Subject":"3",}])", R"([{"Subject":"1"}] [])", ""}) {
    SCOPED_TRACE(body);
    const PostResult r = Post(body);
    EXPECT_EQ(r.status, 257);
    EXPECT_EQ(r.parse_error, 1);
    EXPECT_EQ(r.batch_id, "");
  }
  EXPECT_EQ(Documents(), 0u);
}

// JSONTestSuite's must-refuse texts, posted as bodies and as the third element of an array.
TEST_F(JsonImportTest, MustRefuseCorpusCreatesNothing) {
  // The corpus is read from disk, so a machine without it skips the test and does not fail it.
  const auto files = qvtest::JsonTestSuiteFiles();
  if (files.empty()) GTEST_SKIP() << "JSONTestSuite corpus not found at " << qvtest::JsonTestSuiteDir();
  int refused = 0;
  for (const auto& [name, text] : files) {
    if (!name.starts_with("n_")) continue;
    SCOPED_TRACE(name);
    // In the second form the bad text follows two good objects, which checks that they are not
    // saved before the parser reaches it.
    for (const std::string& body : {text, R"([{"a":"1"},{"b":"2"},)" + text + "]"}) {
      const PostResult r = Post(body);
      EXPECT_NE(r.status, 0);
      EXPECT_EQ(r.parse_error, 1);
    }
    ++refused;
  }
  // Guards against passing on a nearly empty corpus, where the loop would check little or nothing.
  EXPECT_GT(refused, 150);
  EXPECT_EQ(Documents(), 0u);
}

// A bare string is valid JSON, so parse_error stays 0 although the status is the one malformed
// bodies get. The error text gives the reason.
TEST_F(JsonImportTest, BodyThatIsNoDocumentIsRefused) {
  const PostResult r = Post(R"("just text")");
  EXPECT_EQ(r.status, 257);
  EXPECT_EQ(r.parse_error, 0);
  EXPECT_NE(r.error, "");
  EXPECT_EQ(Documents(), 0u);
}

// A post succeeds only with the documents it stored: a body or an element that stores nothing, and an
// element that is not an object, refuse the whole post with a text naming it.
TEST_F(JsonImportTest, PostThatStoresNothingOrHoldsNoObjectIsRefused) {
  // A Form member alone does not count as content, nor does an unknown "@" member. Element numbers
  // start at 0 and count the outer array: the "x" inside the nested array is reported as element
  // 1. The row with "a, ]" in a string checks that commas and brackets inside strings do not shift
  // that count.
  const struct Row {
    const char* body;
    const char* error;
  } rows[] = {
      {"{}", "The document stores nothing"},
      {R"({"Form":"Memo"})", "The document stores nothing"},
      {R"({"@x":1})", "The document stores nothing"},
      {"[]", "The array holds no documents"},
      {"[1]", "Element 0 of the array is not a JSON object"},
      {R"(["a"])", "Element 0 of the array is not a JSON object"},
      {"[[]]", "Element 0 of the array is not a JSON object (an empty array)"},
      {R"([{"Subject":"a"}, 2])", "Element 1 of the array is not a JSON object"},
      {R"([{"Subject":"a"}, [{"Subject":"b"}, "x"]])", "Element 1 of the array is not a JSON object"},
      {R"([{"Subject":"a"}, {}])", "Element 1 of the array stores nothing"},
      {R"([{"Subject":"a, ]"}, {"Form":"Memo"}])", "Element 1 of the array stores nothing"},
      {R"({"Subject":"a","b":{"c":1}})", "Item 'b' not written: its value is an object of a form that is not known"},
      {R"({"Subject":"a","b":{"@time":"2026-01-01"}})", "Item 'b' not written"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const PostResult r = Post(row.body);
    EXPECT_EQ(r.status, 257);
    // Looks for a part of the message, because some rows give only its beginning.
    EXPECT_NE(r.error.find(row.error), std::string::npos) << r.error;
  }
  EXPECT_EQ(Documents(), 0u);
}

TEST_F(JsonImportTest, FormComesFromHeaderThenAtFormThenFormThenOption) {
  struct Row {
    const char* header;
    const char* body;
    const char* properties;
    const char* form;
  };
  const Row rows[] = {
      {"Header", R"({"@form":"At","form":"Plain","S":"x"})", "Form=Option", "Header"},
      {"", R"({"@form":"At","Form":"Plain","S":"x"})", "Form=Option", "At"},
      {"", R"({"FORM":"Plain","S":"x"})", "Form=Option", "Plain"},
      {"", R"({"Form":"","S":"x"})", "Form=Option", "Option"},
      {"", R"({"S":"x"})", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    // Written for each row, the empty ones included; otherwise "Header" from the first row would
    // stay in the session and win in the later ones.
    std::snprintf(session_->domino_form_header, sizeof session_->domino_form_header, "%s", row.header);
    const PostResult r = Post(row.body, row.properties);
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(Item(r.unid, "Form"), row.form);
    EXPECT_EQ(Item(r.unid, "S"), "x");
  }
}

TEST_F(JsonImportTest, ConfiguredFormsDecideWhatMayBeCreated) {
  // Memo may be created, while Locked carries only the update switch. The refused bodies cover a
  // form without the create switch, no form, and a form that is not configured. The array shows
  // that one refused element also holds back the permitted ones around it.
  AddForm("Memo", kQvCreateDocs);
  AddForm("Locked", kQvUpdateDocs);
  for (const char* body : {R"([{"Form":"Memo","S":"1"},{"Form":"Locked","S":"2"},{"Form":"Memo","S":"3"}])",
                           R"({"S":"no form"})", R"({"Form":"Unknown","S":"x"})"}) {
    SCOPED_TRACE(body);
    // The refusal leaves 405 in the session, so the field is reset before each post to show that
    // this post set it.
    session_->reply_status = 0;
    const PostResult r = Post(body);
    EXPECT_EQ(r.status, 257);
    EXPECT_EQ(session_->reply_status, 405);
    EXPECT_EQ(r.error, "");
  }
  EXPECT_EQ(Documents(), 0u);
  session_->reply_status = 0;
  // The lower-case name still finds the configured "Memo", so form names match without regard to
  // case.
  const PostResult r = Post(R"({"Form":"memo","S":"1"})");
  EXPECT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(session_->reply_status, 0);
  EXPECT_EQ(Documents(), 1u);
}

TEST_F(JsonImportTest, ItemsListPicksAndRenamesMembers) {
  struct Row {
    const char* header;
    std::vector<std::pair<const char*, const char*>> items;
  };
  // Blanks before a name are skipped, but one before the comma stays part of it: "Subject ,Body=
  // Text" asks for a member called "Subject " and finds none, while "Body" still becomes "Text".
  // Blank entries are ignored, and "Body=" with no new name keeps the old one. Form is stored in
  // each row although no list names it.
  const Row rows[] = {
      {"Subject, Body=Text", {{"Subject", "s"}, {"Text", "b"}, {"Body", "<none>"}, {"Other", "<none>"}}},
      {"Subject ,Body= Text", {{"Subject", "<none>"}, {"Text", "b"}}},
      {"other,,  ,Body=", {{"Subject", "<none>"}, {"Other", "o"}, {"Body", "b"}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.header);
    char header[64];
    std::snprintf(header, sizeof header, "%s", row.header);
    session_->items_list_header = header;
    const PostResult r = Post(R"({"Form":"Memo","Subject":"s","Body":"b","Other":"o"})");
    // Cleared before the assertion below, which could leave the test while the session still
    // points at the array of this iteration.
    session_->items_list_header = nullptr;
    ASSERT_EQ(r.status, 0) << r.error;
    EXPECT_EQ(Item(r.unid, "Form"), "Memo");
    for (const auto& [name, value] : row.items) EXPECT_EQ(Item(r.unid, name), value) << name;
  }
}

TEST_F(JsonImportTest, ItemsListOfMoreThanOneHundredEntriesIsRefused) {
  std::string header;
  // Item0 to Item99 make exactly 100 entries, the largest list accepted. Adding Item100 after the
  // blank entry makes 101, and the post is refused.
  for (int i = 0; i < 100; ++i) header += "Item" + std::to_string(i) + ",";
  header += " ,";  // blank entries do not count
  session_->items_list_header = header.data();
  PostResult r = Post(R"({"Item99":"kept","Item100":"not listed"})");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Item(r.unid, "Item99"), "kept");
  EXPECT_EQ(Item(r.unid, "Item100"), "<none>");

  header += "Item100";
  // The pointer is taken again because appending to the string may have moved its text.
  session_->items_list_header = header.data();
  r = Post(R"({"Item0":"x"})");
  EXPECT_EQ(r.status, 257);
  EXPECT_NE(r.error.find("X-Items-List"), std::string::npos) << r.error;
  EXPECT_EQ(Documents(), 1u);
}

TEST_F(JsonImportTest, SystemItemsNeedSystemFieldsAllowed) {
  // The refused item sits in the second element, so the count of 0 below also shows that the first
  // one was not kept.
  PostResult r = Post(R"([{"Subject":"fine"},{"Subject":"x","$Secret":"y"}])");
  EXPECT_EQ(r.status, 257);
  EXPECT_NE(r.error.find("'$Secret'"), std::string::npos) << r.error;
  EXPECT_EQ(Documents(), 0u);

  // Readers and authors items stay writable.
  r = Post(R"({"Subject":"x","DocReaders":{"type":"readers","content":["CN=A/O=B"]},"DocAuthors":{"type":"authors","content":"CN=A/O=B"}})");
  EXPECT_EQ(r.status, 0) << r.error;

  // The switch works in two places. On the form it lets Sys store "$Secret" while Memo is still
  // refused.
  quorvel_form* form = AddForm("Sys", kQvCreateDocs | kQvSystemFields);
  AddForm("Memo", kQvCreateDocs);
  r = Post(R"({"Form":"Memo","$Secret":"y"})");
  EXPECT_EQ(r.status, 257);
  r = Post(R"({"Form":"Sys","$Secret":"y"})");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Item(r.unid, "$Secret"), "y");
  // Takes the switch off the form and sets it on the database entry. Memo never had it, so its
  // "$Other" gets through on the database's switch alone.
  form->flags = kQvCreateDocs;
  database_->entry->flags |= kQvSystemFields;
  r = Post(R"({"Form":"Memo","$Other":"z"})");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Item(r.unid, "$Other"), "z");
}

TEST_F(JsonImportTest, ValueThatDoesNotFitFailsNamingTheItem) {
  // A value of 60000 characters is stored whole, as the size check shows, and one of 70000 fails
  // the post. The limit lies somewhere between.
  const std::string whole(60000, 'w');
  PostResult r = Post(R"({"Subject":"s","Long":")" + whole + R"("})");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Item(r.unid, "Long").size(), whole.size());

  const std::string big(70000, 'b');
  r = Post(R"([{"Subject":"first"},{"Subject":"s","Huge":")" + big + R"("}])");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.error.find("'Huge'"), std::string::npos) << r.error;
  // The one document is from the first post; the element "first", ahead of the oversized one, was
  // not saved.
  EXPECT_EQ(Documents(), 1u);
}

TEST_F(JsonImportTest, SaveOptionsZeroRefusesTheDocumentAndReportsTheFirstFailure) {
  // A "SaveOptions" of "0" in the body refuses the save with a status of its own, not the general
  // 257.
  PostResult r = Post(R"({"Subject":"s","SaveOptions":"0"})");
  EXPECT_EQ(r.status, kSaveOptionsRefused);
  // Refused first, the later documents would have saved: the post fails whole with the first status.
  r = Post(R"([{"Subject":"a","SaveOptions":"0"},{"Subject":"b"},{"Subject":"c"}])");
  EXPECT_EQ(r.status, kSaveOptionsRefused);
  EXPECT_EQ(r.batch_id, "");
  EXPECT_EQ(Documents(), 0u);
  // A document that writes nothing is not saved, unless "SaveOptions" is "1"; a post with such a
  // document fails whole, naming it.
  r = Post(R"([{"Empty":[]},{"Empty":[],"SaveOptions":"1"}])");
  EXPECT_EQ(r.status, 257);
  EXPECT_NE(r.error.find("Element 0 of the array stores nothing"), std::string::npos) << r.error;
  EXPECT_EQ(Documents(), 0u);
  // The empty array writes no item, so the "1" is what gets this document saved. SaveOptions is
  // itself stored as an item, as the last check shows.
  r = Post(R"({"Empty":[],"SaveOptions":"1"})");
  EXPECT_EQ(r.status, 0) << r.error;
  const auto documents = AllDocuments();
  ASSERT_EQ(documents.size(), 1u);
  EXPECT_EQ(Item(documents[0], "SaveOptions"), "1");
}

TEST_F(JsonImportTest, QuerySaveAgentThatRefusesTheSave) {
  // The agent answers through the SaveOptions item: a Subject of "bad" sets "0" and stops the
  // save, anything else sets "1". The form's design note names the same agent, which covers the
  // row where "@querysave" is true and gives no name.
  AddDesign(nsf::NOTE_CLASS_AGENT, {{"$TITLE", "Check"}, {"$AgentFormula", R"(FIELD SaveOptions := @If(Subject = "bad"; "0"; "1"); "")"}});
  AddDesign(nsf::NOTE_CLASS_FORM, {{"$TITLE", "Memo"}, {"$WEBQuerySave", "Check"}});
  quorvel_form* memo = AddForm("Memo", kQvCreateDocs | kQvCallerAgents);
  AddForm("Plain", kQvCreateDocs);

  struct Row {
    const char* body;
    std::uint16_t status;
  };
  // The third and fourth rows succeed, giving the two documents counted below. In the third the
  // body's "0" does not stop the save, because the agent's own "1" decides. Naming an agent that
  // does not exist fails the post; the document is not saved without the check.
  const Row rows[] = {
      {R"({"Form":"Memo","Subject":"bad","@querysave":"Check"})", kSaveOptionsRefused},
      {R"({"Form":"Memo","Subject":"bad","@querysave":true})", kSaveOptionsRefused},
      // The agent runs with a "SaveOptions" of "0" from the body removed first.
      {R"({"Form":"Memo","Subject":"good","SaveOptions":"0","@querysave":"Check"})", 0},
      // Without the caller-agents switch the directive is not followed.
      {R"({"Form":"Plain","Subject":"bad","@querysave":"Check"})", 0},
      {R"({"Form":"Memo","Subject":"bad","@querysave":"Missing"})", plat::ERR_NOT_FOUND},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.body);
    const PostResult r = Post(row.body);
    EXPECT_EQ(r.status, row.status) << r.error;
  }
  EXPECT_EQ(Documents(), 2u);

  // The configured query-save agent runs on every document of the form.
  std::snprintf(memo->query_save_agent, sizeof memo->query_save_agent, "%s", "Check");
  // Neither body has an "@querysave" member, so the refusal comes from the configured agent. The
  // good one brings the count from 2 to 3.
  EXPECT_EQ(Post(R"({"Form":"Memo","Subject":"bad"})").status, kSaveOptionsRefused);
  EXPECT_EQ(Post(R"({"Form":"Memo","Subject":"good"})").status, 0);
  EXPECT_EQ(Documents(), 3u);
}

TEST_F(JsonImportTest, ScriptsRunOnlyUnderTheRpcSwitches) {
  // The same call is sent in two places, as an "@script" member and as the script of a rich-text
  // item, and both must obey the same switches.
  const std::string script = R"({"jsonrpc":"2.0","method":"db.getTitle","id":1})";
  const std::string at_script = R"({"Subject":"s","@script":)" + script + "}";
  const std::string rt_script = R"({"Subject":"s","Body":{"type":"richtext","script":)" + script + "}}";
  struct Row {
    std::uint32_t db_flags;
    const char* form;
    bool runs;
  };
  AddForm("Rpc", kQvCreateDocs | kQvRpc);
  AddForm("NoRpc", kQvCreateDocs);
  // The switch is needed on the database and on the form; either one missing keeps the script from
  // running. The post succeeds in each row, so a script that is not run is left out without an
  // error.
  const Row rows[] = {
      {kQvRest | kQvRpc, "Rpc", true},
      {kQvRest | kQvRpc, "NoRpc", false},
      {kQvRest, "Rpc", false},
  };
  for (const Row& row : rows) {
    for (const std::string& body : {at_script, rt_script}) {
      SCOPED_TRACE(body + " " + row.form);
      // Assigned and not or-ed in, so the last row really loses the database switch that the
      // earlier rows had.
      database_->entry->flags = static_cast<std::uint16_t>(row.db_flags);
      std::snprintf(session_->domino_form_header, sizeof session_->domino_form_header, "%s", row.form);
      const PostResult r = Post(body);
      ASSERT_EQ(r.status, 0) << r.error;
      const std::string replies = Result();
      // "Accounts" in the cached replies is the sign that db.getTitle was carried out.
      EXPECT_EQ(replies.find("Accounts") != std::string::npos, row.runs) << replies;
    }
  }
}

TEST_F(JsonImportTest, RichTextMembersImportTheirHtml) {
  PostResult r = Post(R"([{"Subject":"a"},{"Subject":"b","Body":{"type":"html","content":"<p>caf\u00e9 &amp; <b>bold</b></p>"}}])");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Documents(), 2u);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpenByUnid(database_->db_handle, r.unid, 0, &note), plat::NOERROR);
  nsf::ItemRef ref;
  ASSERT_EQ(nsf::ItemFind(note, "Body", &ref), plat::NOERROR);
  // The item must be rich text; a plain text item holding the markup would also contain "bold".
  EXPECT_EQ(ref.type, nsf::TYPE_COMPOSITE);
  nsf::NoteClose(note);
  const std::string text = Item(r.unid, "Body");
  EXPECT_NE(text.find("bold"), std::string::npos) << text;
  EXPECT_NE(text.find("& "), std::string::npos) << text;

  // A PUT of the same kind replaces the field's content.
  ASSERT_EQ(Put(r.unid, R"({"Body":{"type":"richtext","content":"<p>second version</p>"}})", 0), 0);
  const std::string after = Item(r.unid, "Body");
  EXPECT_NE(after.find("second version"), std::string::npos) << after;
  EXPECT_EQ(after.find("bold"), std::string::npos) << after;

  // HTML that is not a string stores nothing and names the item.
  const std::uint32_t before = Documents();
  r = Post(R"({"Subject":"c","Body":{"type":"html","content":5}})");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.error.find("'Body'"), std::string::npos) << r.error;
  // Compared with the count taken just before, since this test has already stored two documents.
  EXPECT_EQ(Documents(), before);
}

TEST_F(JsonImportTest, ComputeWithFormRefusesWhatTheFormsValidationRefuses) {
  // Amount has a validation formula, and Status a default value but no validation. Together they
  // show that computing can refuse a document and can also fill in an item the body does not have.
  ASSERT_NE(qvtest::SaveForm(database_->db_handle, "Order",
                             {{"Amount", nsf::TYPE_NUMBER, plat::cd::field::kEditable, "", "",
                               R"(@If(Amount > 0; @Success; @Failure("Amount must be positive")))"},
                              {"Status", nsf::TYPE_TEXT, plat::cd::field::kEditable, R"("new")"}}),
            0u);
  // The form named by the document, and the one the caller names (X-Domino-Form for the documents).
  PostResult r = Post(R"([{"Form":"Order","Amount":5},{"Form":"Order","Amount":-5}])", "", 1);
  EXPECT_EQ(r.error, "Field 'Amount' in Validation formula: Amount must be positive");
  EXPECT_NE(r.status, 0);
  // The document names "Other", yet Order's validation answers: a form passed by the caller goes
  // before the one in the document.
  r = Post(R"({"Form":"Other","Amount":-1})", "", 1, "Order");
  EXPECT_EQ(r.error, "Field 'Amount' in Validation formula: Amount must be positive");
  EXPECT_EQ(Documents(), 0u);
  r = Post(R"({"Form":"Order","Amount":5})", "", 1);
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Item(r.unid, "Status"), "new");

  // The same for an update; without compute-with-form the value is stored as sent.
  ASSERT_EQ(database_->OpenNote(r.unid), 0);
  char error[kComputeErrorTextSize] = {};
  // Called directly because Put leaves compute-with-form off. The refused update must leave the
  // stored 5 in place, and the Put that follows stores -2 since no formula is run.
  EXPECT_NE(UpdateDocumentFromJSON(database_.get(), R"({"Amount":-2})", nullptr, 0, nullptr, 1, nullptr, error), 0);
  EXPECT_STREQ(error, "Field 'Amount' in Validation formula: Amount must be positive");
  database_->CloseNote();
  EXPECT_EQ(Item(r.unid, "Amount"), "5");
  EXPECT_EQ(Put(r.unid, R"({"Amount":-2})", 0), 0);
  EXPECT_EQ(Item(r.unid, "Amount"), "-2");
}

// Compute-with-form takes the form stored in the document before the one it names, and the form's
// reader, author and names fields flag their items.
TEST_F(JsonImportTest, ComputeWithFormUsesTheStoredFormAndFlagsNameItems) {
  namespace f = plat::cd::field;
  ASSERT_NE(qvtest::SaveForm(database_->db_handle, "Order",
                             {{"Readers", nsf::TYPE_TEXT, f::kEditable | f::kReaders, ""},
                              {"Editors", nsf::TYPE_TEXT, f::kEditable | f::kReadWriters, ""},
                              {"People", nsf::TYPE_TEXT, f::kEditable | f::kNames, ""},
                              {"Plain", nsf::TYPE_TEXT, f::kEditable, ""}}),
            0u);
  const PostResult r =
      Post(R"({"Form":"Order","Readers":"CN=A/O=X","Editors":"CN=B/O=X","People":"CN=C/O=X","Plain":"p"})", "", 1);
  ASSERT_EQ(r.status, 0) << r.error;
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpenByUnid(database_->db_handle, r.unid, 0, &note), plat::NOERROR);
  // Masks the flags down to the three kinds tested, so other bits set on the item cannot break the
  // comparison. Readers and authors items are expected to carry the names flag as well.
  auto flags = [&](const char* name) {
    nsf::ItemRef ref;
    std::uint16_t value = 0;
    EXPECT_EQ(nsf::ItemFind(note, name, &ref), plat::NOERROR) << name;
    nsf::ItemQuery(note, ref.id, nullptr, &value, nullptr, nullptr);
    return value & (nsf::ITEM_READERS | nsf::ITEM_AUTHORS | nsf::ITEM_NAMES);
  };
  EXPECT_EQ(flags("Readers"), nsf::ITEM_READERS | nsf::ITEM_NAMES);
  EXPECT_EQ(flags("Editors"), nsf::ITEM_AUTHORS | nsf::ITEM_NAMES);
  EXPECT_EQ(flags("People"), nsf::ITEM_NAMES);
  EXPECT_EQ(flags("Plain"), 0);
  nsf::NoteClose(note);

  // A document holding its own form is computed with it: its validation refuses, the named form's
  // would not.
  const plat::UNIVERSALNOTEID stored = NewDocument({{"Form", "Order"}, {"Amount", "1"}});
  // The Order design note saved above has no Amount field, so a message about Amount can only come
  // from the form appended to this document as "$Body". The note has to be saved and closed before
  // it is opened again for the update, or the update would not see that item.
  ASSERT_EQ(nsf::NoteOpenByUnid(database_->db_handle, stored, 0, &note), plat::NOERROR);
  const std::vector<std::uint8_t> body = qvtest::FormBodyRecords(
      {{"Amount", nsf::TYPE_TEXT, f::kEditable, "", "", R"(@If(Amount = "ok"; @Success; @Failure("stored form")))"}});
  ASSERT_EQ(nsf::ItemAppend(note, 0, "$Body", nsf::TYPE_COMPOSITE, body), plat::NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  nsf::NoteClose(note);
  ASSERT_EQ(database_->OpenNote(stored), 0);
  char error[kComputeErrorTextSize] = {};
  EXPECT_NE(UpdateDocumentFromJSON(database_.get(), R"({"Amount":"2"})", nullptr, 0, nullptr, 1, nullptr, error), 0);
  EXPECT_STREQ(error, "Field 'Amount' in Validation formula: stored form");
  database_->CloseNote();
  EXPECT_EQ(Item(stored, "Amount"), "1");
}

TEST_F(JsonImportTest, PutDeletesUnnamedItemsPatchKeepsThem) {
  const plat::UNIVERSALNOTEID unid =
      NewDocument({{"Form", "Memo"}, {"Subject", "old"}, {"Keep", "k"}, {"$Sys", "s"}, {"Other", "o"}});
  // With delete_missing at 0, named items are replaced or added and Keep stays.
  ASSERT_EQ(Put(unid, R"({"Subject":"patched","Count":2})", 0), 0);
  EXPECT_EQ(Item(unid, "Subject"), "patched");
  EXPECT_EQ(Item(unid, "Keep"), "k");
  EXPECT_EQ(Item(unid, "Count"), "2");

  // The lower-case "subject" must match the stored Subject; otherwise the item would be deleted as
  // unnamed. Keep and the Count added by the patch go, while Form and "$Sys" survive although the
  // body names neither.
  ASSERT_EQ(Put(unid, R"({"subject":"put","Other":"o2"})", 1), 0);
  EXPECT_EQ(Item(unid, "Subject"), "put");
  EXPECT_EQ(Item(unid, "Other"), "o2");
  EXPECT_EQ(Item(unid, "Keep"), "<none>");
  EXPECT_EQ(Item(unid, "Count"), "<none>");
  EXPECT_EQ(Item(unid, "Form"), "Memo");
  EXPECT_EQ(Item(unid, "$Sys"), "s");
}

TEST_F(JsonImportTest, PutFailuresLeaveTheDocumentAsItWas) {
  // The two successful updates come first and set both Subjects to "new"; the failures follow. The
  // checks at the end compare with that state, so moving the steps changes what they prove.
  const plat::UNIVERSALNOTEID formless = NewDocument({{"Subject", "old"}, {"Keep", "k"}});
  const plat::UNIVERSALNOTEID memo = NewDocument({{"Form", "Memo"}, {"Subject", "old"}, {"Keep", "k"}});
  std::string error;
  std::int32_t parse_error = 0;
  // A document without a Form item is updated under the database's rules, as it was created.
  EXPECT_EQ(Put(formless, R"({"Subject":"new"})", 1), 0);
  // A form without a design note in the database does not stop the update.
  EXPECT_EQ(Put(memo, R"({"Subject":"new"})", 0), 0);
  EXPECT_EQ(Put(memo, "{}", 1), 0x0404);
  // Put hands out the error text and the parse flag only when given pointers for them, as here.
  EXPECT_EQ(Put(memo, R"({"Subject":)", 1, &error, &parse_error), 257);
  EXPECT_EQ(parse_error, 1);
  EXPECT_EQ(Put(memo, R"({"Subject":"x","$Sys":"y"})", 1, &error), 257);
  EXPECT_NE(error.find("'$Sys'"), std::string::npos) << error;
  EXPECT_EQ(Put(memo, R"({"Subject":"x","SaveOptions":"0"})", 1), kSaveOptionsRefused);
  // From here on forms are configured. Memo has the create switch but not the update switch, and
  // being allowed to create does not allow the update.
  AddForm("Memo", kQvCreateDocs);
  EXPECT_EQ(Put(memo, R"({"Subject":"x"})", 1), 257);
  // With configured forms a document without one is refused, as its creation would be.
  EXPECT_EQ(Put(formless, R"({"Subject":"x"})", 0), 257);
  EXPECT_EQ(Item(memo, "Keep"), "k");
  EXPECT_EQ(Item(formless, "Keep"), "<none>");  // the first PUT dropped the unnamed item
  EXPECT_EQ(Item(formless, "Subject"), "new");
  EXPECT_EQ(Item(memo, "Subject"), "new");
}

TEST_F(JsonImportTest, QuorvelAuthorsIsOneItemWithoutRepeats) {
  const std::string server = plat::ServerName();
  // Without bit 0 of X-Kelvo-Flags nothing is written.
  PostResult r = Post(R"({"Subject":"s"})");
  EXPECT_EQ(Item(r.unid, "QuorvelAuthors"), "<none>");

  // Turns on the writing of QuorvelAuthors for the rest of the test. The web user comes first and
  // the server second.
  session_->request_flags = 1;
  std::snprintf(session_->user_name, sizeof session_->user_name, "%s", "CN=Web User/O=Quorvel");
  r = Post(R"({"Form":"Memo","Subject":"s"})");
  ASSERT_EQ(r.status, 0) << r.error;
  EXPECT_EQ(Item(r.unid, "QuorvelAuthors"), "CN=Web User/O=Quorvel;" + server);

  // Saved again by another user and again by the first: each name once, in one item with the authors flags.
  std::snprintf(session_->user_name, sizeof session_->user_name, "%s", "CN=Other/O=Quorvel");
  // The new user is added behind the existing names, and the server is not repeated. The third
  // save, by the first user, changes nothing in the list.
  ASSERT_EQ(Put(r.unid, R"({"Subject":"t"})", 0), 0);
  std::snprintf(session_->user_name, sizeof session_->user_name, "%s", "CN=Web User/O=Quorvel");
  ASSERT_EQ(Put(r.unid, R"({"Subject":"u"})", 0), 0);
  EXPECT_EQ(Item(r.unid, "QuorvelAuthors"), "CN=Web User/O=Quorvel;" + server + ";CN=Other/O=Quorvel");
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteOpenByUnid(database_->db_handle, r.unid, 0, &note), plat::NOERROR);
  nsf::ItemRef ref;
  ASSERT_EQ(nsf::ItemFind(note, "QuorvelAuthors", &ref), plat::NOERROR);
  EXPECT_EQ(ref.flags, 0x0064);
  EXPECT_EQ(ref.type, nsf::TYPE_TEXT_LIST);
  // Searches on from the item just found; a second item of the same name would mean that a save
  // had added one beside it and not extended the list.
  EXPECT_NE(nsf::ItemFindNext(note, ref.id, "QuorvelAuthors", &ref), plat::NOERROR);

  // The web user is the server: one entry.
  std::snprintf(session_->user_name, sizeof session_->user_name, "%s", server.c_str());
  // The old list is removed first so that the count of 1 comes from this call alone. The change is
  // made on the open note and is not saved.
  nsf::ItemDelete(note, "QuorvelAuthors");
  EXPECT_EQ(WriteQuorvelAuthors(session_.get(), note), 0);
  EXPECT_EQ(nsf::ItemGetTextListCount(note, "QuorvelAuthors"), 1);
  nsf::NoteClose(note);
}

// Works on a field record built in memory, so it needs neither the session nor the database of the
// fixture.
TEST(ComputeFieldError, WordsTheFieldPhaseAndLastLine) {
  const auto record = qvtest::FieldRecordBytes({"Amount", nsf::TYPE_NUMBER, plat::cd::field::kEditable, "1",
                                                "@ThisValue", "@Success"});
  ASSERT_FALSE(record.empty());
  plat::MEMHANDLE message = 0;
  // Mixes both kinds of line break, and only the part after the last one may appear in the result.
  // The text goes into the memory block without a closing zero, so its length has to be passed
  // along.
  const std::string text = "Compiling\nline 2\r\nAmount must be positive";
  ASSERT_EQ(plat::MemAlloc(plat::MemKind::Object, 0, text.size(), &message), plat::NOERROR);
  std::memcpy(plat::MemLock(message), text.data(), text.size());
  plat::MemUnlock(message);

  struct Row {
    std::uint16_t phase;
    bool with_text;
    const char* expected;
  };
  // Phases 1 to 6 each have their own wording, and 9, which has none, leaves just the field name.
  // Without a message the text ends in a full stop and a blank, not a colon.
  const Row rows[] = {
      {1, true, "Field 'Amount' in Default Value formula: Amount must be positive"},
      {2, false, "Field 'Amount' in Translation formula. "},
      {3, true, "Field 'Amount' in Validation formula: Amount must be positive"},
      {4, false, "Field 'Amount' in Computed Value. "},
      {5, false, "Field 'Amount' in DataType. "},
      {6, false, "Field 'Amount' in Computed Formula save. "},
      {9, false, "Field 'Amount'. "},
  };
  for (const Row& row : rows) {
    // Filled beforehand to show that the report replaces what the buffer held and does not append
    // to it.
    char buffer[kComputeErrorTextSize] = "earlier text";
    // The message handle is passed in two of the rows and freed at the end of the test, so the
    // function must leave it allocated. The return value is 1 whether or not a message is given.
    EXPECT_EQ(ReportComputeFieldError(record, row.phase, 0x1234, row.with_text ? message : 0,
                                      static_cast<std::uint16_t>(text.size()), buffer),
              1);
    EXPECT_STREQ(buffer, row.expected);
  }
  // Without a record or a buffer nothing is written; a long name is cut at 63 characters; a name that
  // runs past the record is not read.
  char buffer[kComputeErrorTextSize] = "kept";
  EXPECT_EQ(ReportComputeFieldError({}, 3, 1, 0, 0, buffer), 1);
  EXPECT_STREQ(buffer, "kept");
  EXPECT_EQ(ReportComputeFieldError(record, 3, 1, 0, 0, nullptr), 1);
  ReportComputeFieldError(qvtest::FieldRecordBytes({std::string(80, 'N')}), 3, 1, 0, 0, buffer);
  EXPECT_EQ(std::string(buffer), "Field '" + std::string(63, 'N') + "' in Validation formula. ");
  auto broken = qvtest::FieldRecordBytes({"Name"});
  // Overwrites a 16-bit value in the record so that the name claims to be longer than the record
  // of a four-letter name can hold. The report then shows an empty name and does not read past the
  // end.
  plat::StoreU16(broken.data() + 30, 200);
  ReportComputeFieldError(broken, 3, 1, 0, 0, buffer);
  EXPECT_STREQ(buffer, "Field '' in Validation formula. ");
  plat::MemFree(message);
}

}  // namespace
