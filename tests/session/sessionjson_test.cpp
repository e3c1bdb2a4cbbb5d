// The session's JSON entry points and properties on a real database: body-context words and the documents
// and views they store, the "Package=" archive kept, replaced, dropped and confined to the data directory,
// GetProperty's name rules, the default form, the read-only properties with their messages, and
// CalculateFromJSON checked against python's json over the same texts.
#include "session/sessionjson.h"

#include <gtest/gtest.h>

#include <cJSON.h>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/host.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "session/stored_docs.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"
#include "support/required_tool.h"
#include "support/shell.h"
#include "support/temp_env.h"

namespace nsf = plat::nsf;

namespace {

// Drives the session's JSON calls and properties against a real database, json.nsf, that the
// fixture creates before each test. Calls go in through session_, and their effects are read back
// from what was stored, from the session's last_code, scratch and package fields, and from
// messages_, which collects the text of host callbacks. The archives for the package tests are
// written with the same zip code that the session reads them with. The last test hands a table of
// texts to a python script and compares its figures with the session's own.
class SessionJson : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body, so no test runs with an empty session_. TearDown
    // still runs and copes, because resetting an empty pointer does nothing.
    ASSERT_EQ(nsf::DbCreate("json.nsf", "JSON"), plat::NOERROR);
    session_ = std::make_unique<LSXLsiSession>();
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text); });
  }
  void TearDown() override {
    // The callback holds this, so it is removed before the session goes and long before messages_
    // does.
    plat::SetHostCallback(nullptr);
    session_.reset();
  }
  // A zip archive with the given member names, written to `path`.
  void MakeZip(const std::string& path, const std::vector<std::string>& members) {
    zipstorage z(session_.get());
    // The order matters: open the writer, add members, close it, and only then write the file. A
    // failed ASSERT leaves only this helper, and the calling test carries on.
    ASSERT_EQ(OpenZipForWrite(&z, 0, nullptr), 0);
    for (const std::string& m : members) ASSERT_EQ(AddBufferToZip(&z, m.c_str(), "data", 4, 1, 1, 0), 0);
    ASSERT_EQ(CloseZipWriter(&z), 0);
    ASSERT_EQ(WriteZipToFile(&z, path.c_str()), 0);
  }
  std::vector<qvtest::StoredDoc> Documents() { return qvtest::StoredDocuments("json.nsf"); }
  std::string EntryNames() const {
    std::string names;
    // Tells a missing package from one without entries, which gives an empty string.
    if (!session_->globals->package) return "(none)";
    // Every name is followed by a blank, the last one too, so two members read as "a.txt dir/b.txt
    // " in the comparisons below.
    for (zipentry* e = session_->globals->package->entries; e; e = e->next) names += std::string(e->name) + " ";
    return names;
  }

  qvtest::TempNotesIni ini_;
  std::unique_ptr<LSXLsiSession> session_;
  std::vector<std::string> messages_;
};

TEST_F(SessionJson, GetPropertyNameRules) {
  // Sixty characters is the longest property name that is answered; the last lines try sixty-one.
  const std::string sixty(60, 'k');
  const std::string props = "A=1 B=2 " + sixty + "=long";
  struct Row {
    const char* name;
    const char* want;  // null: no answer
  } rows[] = {{"B", "2"}, {"a", "1"}, {"C", nullptr}, {"A B", nullptr}, {"", nullptr}, {nullptr, nullptr}};
  // Names match without regard to case, and a name that is absent, empty, null or contains a blank
  // gets a null pointer instead of an empty text.
  for (const Row& r : rows) {
    const char* got = session_->GetProperty(props.c_str(), r.name);
    if (r.want) {
      ASSERT_NE(got, nullptr) << r.name;
      EXPECT_STREQ(got, r.want) << r.name;
      // The answer lies in the session's scratch buffer, so it holds only until something else
      // writes there; copy it to keep it.
      EXPECT_EQ(got, session_->scratch);
    } else {
      EXPECT_EQ(got, nullptr) << (r.name ? r.name : "(null)");
    }
  }
  ASSERT_NE(session_->GetProperty(props.c_str(), sixty.c_str()), nullptr);
  EXPECT_STREQ(session_->GetProperty(props.c_str(), sixty.c_str()), "long");
  // The 61-character name really is in the text with the value x, so the null comes from the
  // length of the name and not from a failed search.
  EXPECT_EQ(session_->GetProperty((props + " " + sixty + "k=x").c_str(), (sixty + "k").c_str()), nullptr);
  EXPECT_EQ(session_->GetProperty("A=1\tB=2", "A\tB"), nullptr);
}

TEST_F(SessionJson, BodyContextWordsAndWhatReachesTheWorkers) {
  const struct {
    const char* word;
    int code;
  } table[] = {{nullptr, 1}, {"", 1}, {"file", 1}, {"URL", 2}, {"bodycontext", 4}, {"Inline", 3},
               {"in", 3},   {"NONE", 0}, {"inx", 3}, {"body", -1}, {"FILES", -1}};
  // Case does not matter. The word for 3 needs only its first two letters, so "inx" passes, while
  // "body" and "FILES" show that the other words must be complete and exact.
  for (const auto& row : table) EXPECT_EQ(DecodeBodyContext(row.word), row.code) << (row.word ? row.word : "null");

  // Only the kinds that are worked on store documents; an unknown word ends at once.
  EXPECT_EQ(session_->AddDocsWithJSON(nullptr, "json.nsf", "Inline", R"([{"a":1},{"a":2},{}])", "Key=k"), 2u);
  // The third element is an empty object, which is not stored: three elements in, two documents
  // out.
  EXPECT_EQ(Documents().size(), 2u);
  // These decode to 2, 0 and -1, and none of them stores anything although the text is valid.
  for (const char* word : {"url", "NONE", "bogus"})
    EXPECT_EQ(session_->AddDocsWithJSON(nullptr, "json.nsf", word, R"([{"a":1}])", ""), 0u) << word;
  // An unknown word is reported by the updater as 1028, where the adder can only answer a count of
  // 0.
  EXPECT_EQ(session_->UpdateWithJSON(nullptr, "json.nsf", "bogus", "[{}]", ""), 1028);
  EXPECT_EQ(session_->AddDocsWithJSON(nullptr, "absent.nsf", "FILE", R"([{"a":1}])", ""), 0u);
  // The same holds for a database that does not open: the updater gives a nonzero status, the
  // adder 0 documents.
  EXPECT_NE(session_->UpdateWithJSON(nullptr, "absent.nsf", "FILE", "[{}]", ""), 0);
  EXPECT_EQ(Documents().size(), 2u);
}

// The updater answers its worker's status, failures included, and leaves it as the second status value.
TEST_F(SessionJson, UpdateWithJSONAnswersTheWorkersStatus) {
  ASSERT_EQ(session_->AddDocsWithJSON(nullptr, "json.nsf", "", R"({"a":"one"})", ""), 1u);
  ASSERT_EQ(Documents().size(), 1u);
  // The update names its target by the universal id read back from storage. The member a exists in
  // that document and fresh does not.
  const std::string update = R"({"@unid":")" + Documents()[0].unid + R"(","a":"two","fresh":1})";
  // With AllowNewItems=No the new member fresh makes the update fail with 1028, and last_code
  // holds the same value.
  EXPECT_EQ(session_->UpdateWithJSON(nullptr, "json.nsf", "BodyContext", update.c_str(), "AllowNewItems=No"), 1028);
  EXPECT_EQ(session_->last_code, 1028);
  // Text that breaks off in the middle of an object gives 257, which keeps a parse failure apart
  // from a refused update.
  EXPECT_EQ(session_->UpdateWithJSON(nullptr, "json.nsf", "in", "{\"a\":", ""), 257);
  // The same text goes through once new items are allowed, and last_code returns to 0 instead of
  // keeping the earlier failure.
  EXPECT_EQ(session_->UpdateWithJSON(nullptr, "json.nsf", "FILE", update.c_str(), ""), 0);
  EXPECT_EQ(session_->last_code, 0);
  EXPECT_EQ(Documents()[0].Get("a"), "two");
  // Nothing is worked on for URL: 0, whatever the text.
  EXPECT_EQ(session_->UpdateWithJSON(nullptr, "json.nsf", "URL", "{", ""), 0);
}

TEST_F(SessionJson, AddViewWithJSONChecksParsesAndReports) {
  // Opens and closes its own database handle on each call, so it sees what was stored and leaves
  // nothing open between the checks.
  auto view_exists = [](const char* name) {
    nsf::DBHANDLE db = 0;
    EXPECT_EQ(nsf::DbOpen("json.nsf", &db), plat::NOERROR);
    nsf::NOTEID id = 0;
    const bool found = plat::view::ViewFind(db, name, &id) == plat::NOERROR;
    nsf::DbClose(db);
    return found;
  };
  // Refused before anything is opened, and text that does not parse.
  EXPECT_EQ(session_->AddViewWithJSON("", "a.ns", "V", "", R"({"a":1})", ""), 0);
  // A bare "nsf" is refused like "a.ns": the file name has to end in the extension with its dot.
  EXPECT_EQ(session_->AddViewWithJSON("", "nsf", "V", "", R"({"a":1})", ""), 0);
  // A null first argument is refused here, while an empty one is accepted further down. The calls
  // that add and update documents do take null there.
  EXPECT_EQ(session_->AddViewWithJSON(nullptr, "json.nsf", "V", "", R"({"a":1})", ""), 0);
  EXPECT_EQ(session_->AddViewWithJSON("", "json.nsf", "V", "", "", ""), 0);
  EXPECT_EQ(session_->AddViewWithJSON("", "json.nsf", "V", "sideways", R"({"a":1})", ""), 0);
  EXPECT_EQ(session_->AddViewWithJSON("", "json.NSF", "V", "", "{\"a\":", ""), 0);
  EXPECT_EQ(session_->AddViewWithJSON("", "json.nsf", "V", "", R"({"a":1} trailing)", ""), 0);
  EXPECT_EQ(session_->AddViewWithJSON("", "json.nsf", "V", "URL", R"({"a":1})", ""), 0);
  // The refused calls all use the name V, so this one look covers every attempt on json.nsf.
  EXPECT_FALSE(view_exists("V"));

  // Success answers 1, not a count or a status; the reason for a 0 has to be read from last_code.
  EXPECT_EQ(session_->AddViewWithJSON("", "json.nsf", "By Name", "FILE", R"({ "name" : "x" })", "P=1"), 1);
  EXPECT_EQ(session_->last_code, 0);
  EXPECT_TRUE(view_exists("By Name"));
  // A member name that is no plain item name: 257, no view.
  EXPECT_EQ(session_->AddViewWithJSON("", "json.nsf", "V", "", R"({"a+b":1})", ""), 0);
  EXPECT_EQ(session_->last_code, 257);
  EXPECT_FALSE(view_exists("V"));
}

TEST_F(SessionJson, PackageKeptReplacedDroppedAndConfined) {
  MakeZip(ini_.File("pack.zip"), {"a.txt", "dir/b.txt"});
  MakeZip(ini_.File("other.zip"), {"c.txt"});
  qvtest::TempDir outside;
  MakeZip(outside.File("out.zip"), {"secret.txt"});

  // The word NONE and an empty array store no documents, so the only effect of the call is on the
  // package.
  session_->AddDocsWithJSON(nullptr, "json.nsf", "NONE", "[]", "Package=pack.zip");
  // Kept to compare the pointer later: an equal pointer proves the archive was not loaded a second
  // time.
  zipstorage* held = session_->globals->package;
  ASSERT_NE(held, nullptr);
  EXPECT_STREQ(GetZipStorageName(held), "pack.zip");
  EXPECT_EQ(EntryNames(), "a.txt dir/b.txt ");
  // The same name in another case keeps the archive.
  session_->UpdateWithJSON(nullptr, "json.nsf", "URL", "[]", "Package=PACK.ZIP");
  // Names are compared without case, so PACK.ZIP counts as the archive already held.
  EXPECT_EQ(session_->globals->package, held);
  // Another name replaces it.
  session_->AddDocsWithJSON(nullptr, "json.nsf", "URL", "[]", "Package=other.zip");
  // Only c.txt is listed, so the new archive takes the place of the old one and their entries are
  // not merged.
  EXPECT_EQ(EntryNames(), "c.txt ");
  // No name drops it.
  session_->AddDocsWithJSON(nullptr, "json.nsf", "URL", "[]", "");
  EXPECT_EQ(session_->globals->package, nullptr);

  // Names that leave the data directory load nothing.
  const std::string escapes[] = {"../" + outside.path().substr(outside.path().rfind('/') + 1) + "/out.zip",
                                 outside.File("out.zip"), "C:\\out.zip", "sub/../../out.zip"};
  // The four forms are a climb to a neighbouring directory, an absolute path, a drive letter and a
  // climb hidden behind a subdirectory. The first two name an archive that was really written, so
  // it is not simply a missing file that stops them.
  for (const std::string& name : escapes) {
    session_->AddDocsWithJSON(nullptr, "json.nsf", "URL", "[]", ("Package=\"" + name + "\"").c_str());
    // A refused name still leaves a package object behind, so code that reads it must expect one
    // with no entries and no name.
    ASSERT_NE(session_->globals->package, nullptr) << name;
    EXPECT_EQ(session_->globals->package->entries, nullptr) << name;
    EXPECT_EQ(GetZipStorageName(session_->globals->package), nullptr) << name;
  }
  // An unnamed (failed) archive is replaced on the next call that names a good file.
  session_->AddDocsWithJSON(nullptr, "json.nsf", "URL", "[]", "Package=pack.zip");
  EXPECT_EQ(EntryNames(), "a.txt dir/b.txt ");
  // A database that does not open leaves the package as it was.
  session_->AddDocsWithJSON(nullptr, "absent.nsf", "URL", "[]", "");
  // An empty option text would normally drop the package, as above, so its survival shows that the
  // database is opened before the package is touched.
  EXPECT_NE(session_->globals->package, nullptr);
}

TEST_F(SessionJson, DefaultFormName) {
  nsf::DBHANDLE db = 0;
  ASSERT_EQ(nsf::DbOpen("json.nsf", &db), plat::NOERROR);
  // Without a form marked as default the answer is null, not an empty name.
  EXPECT_EQ(session_->GetDefaultForm(nullptr, "json.nsf"), nullptr);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
  // Both class bits are set, form and default, which makes this note the one the lookup finds.
  nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM | nsf::NOTE_CLASS_DEFAULT);
  // The title is a list of a name and an alias; only the first entry, Memo, is expected back.
  nsf::ItemSetTextList(note, "$TITLE", {"Memo", "Alias"});
  // The note must be saved before it is closed, since the lookup below goes by file name and not
  // through these handles.
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  nsf::NoteClose(note);
  nsf::DbClose(db);
  ASSERT_NE(session_->GetDefaultForm(nullptr, "json.nsf"), nullptr);
  EXPECT_STREQ(session_->GetDefaultForm(nullptr, "json.nsf"), "Memo");
  EXPECT_EQ(session_->GetDefaultForm(nullptr, ""), nullptr);
  EXPECT_EQ(session_->GetDefaultForm(nullptr, "absent.nsf"), nullptr);
}

TEST_F(SessionJson, ReadOnlyPropertiesAndTheirMessages) {
  // The lookup ignores case, so "version" finds the entry whose own spelling is Version.
  const PropertyHandler* version = FindPropertyHandler(SessionPropertyHandlers, "version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version->property_id, 1702);
  EXPECT_EQ(version->type, 768);
  EXPECT_EQ(FindPropertyHandler(SessionPropertyHandlers, "SystemDefinedFaces")->type, 1280);
  EXPECT_EQ(FindPropertyHandler(SessionPropertyHandlers, "CompiledVersion")->category, 17);

  EXPECT_DOUBLE_EQ(session_->GetPropertyNumber("Version"), 5.73);
  // The compiled version is the version divided by 1000: 5.73 becomes 0.00573.
  EXPECT_DOUBLE_EQ(session_->GetPropertyNumber("compiledversion"), 0.00573);
  // Unknown and null names answer 0.0, so a caller cannot tell them from a property whose value is
  // zero.
  EXPECT_EQ(session_->GetPropertyNumber("Other"), 0.0);
  EXPECT_EQ(session_->GetPropertyNumber(nullptr), 0.0);

  EXPECT_EQ(session_->SetPropertyNumber("version", 6), 0);
  ASSERT_EQ(messages_.size(), 1u);
  // The message uses the spelling from the handler table, not the one passed in.
  EXPECT_EQ(messages_.back(), "Quorvel: Unable to set read-only property 'Version'");
  EXPECT_DOUBLE_EQ(session_->GetPropertyNumber("Version"), 5.73);
  EXPECT_EQ(session_->SetPropertyNumber("Unknown", 6), 0);
  // An unknown name is refused without a message, so the count stays at 1.
  EXPECT_EQ(messages_.size(), 1u);

  EXPECT_EQ(session_->SetPropertyText("systemdefinedfaces", "Arial", 5), 0);
  EXPECT_EQ(messages_.back(), "Quorvel: Unable to set read-only property 'SystemDefinedFaces'");
  EXPECT_EQ(session_->SetPropertyText("Unknown", "x", 1), 0);
  EXPECT_EQ(messages_.size(), 2u);
  // With no value given, a text of the form Name=value is accepted and answers 1, while a bare
  // name answers 0. The number read below is still 5.73, so the accepted text did not change the
  // version.
  EXPECT_EQ(session_->SetPropertyText("Version=6 A=1", nullptr, 0), 1);
  EXPECT_EQ(session_->SetPropertyText("Version", nullptr, 0), 0);
  EXPECT_DOUBLE_EQ(session_->GetPropertyNumber("Version"), 5.73);

  char text[8] = "junk";
  // Both buffers are filled beforehand, so the empty texts below prove that the call cleared them
  // and did not just find them empty.
  std::snprintf(session_->scratch, 16, "left over");
  EXPECT_EQ(session_->GetPropertyText("SystemDefinedFaces", text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(session_->scratch, "");
  std::snprintf(text, sizeof text, "junk");
  EXPECT_EQ(session_->GetPropertyText("Nothing", text, sizeof text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(SessionJson, CalculateFromJSONRulesAndExtremes) {
  // The member p matches P as well. The values are 2, 3 from the text "3", and 0 for true, while
  // the last object has no p and is not counted. That gives a count of 3, a sum of 5, an average
  // of 5/3 and a minimum of 0.
  const char* four = R"([{"p":2},{"P":"3"},{"p":true},{"q":1}])";
  double sum = -1, average = -1, maximum = -1, minimum = -1;
  EXPECT_EQ(session_->CalculateFromJSON("", four, "p", &sum, &average, &maximum, &minimum, ""), 3u);
  EXPECT_DOUBLE_EQ(sum, 5);
  EXPECT_DOUBLE_EQ(average, 5.0 / 3);
  EXPECT_DOUBLE_EQ(maximum, 3);
  EXPECT_DOUBLE_EQ(minimum, 0);
  // SkipInvalid leaves out whatever is not a JSON number, so the text "3" goes along with true and
  // only 2 remains.
  EXPECT_EQ(session_->CalculateFromJSON("", four, "p", &sum, &average, &maximum, &minimum, "SkipInvalid=Yes"), 1u);
  EXPECT_DOUBLE_EQ(sum, 2);
  EXPECT_DOUBLE_EQ(maximum, 2);
  // All-negative data keeps its own maximum; all-positive its own minimum.
  EXPECT_EQ(session_->CalculateFromJSON("", R"([{"v":-4},{"v":-1.5}])", "v", &sum, nullptr, &maximum, &minimum, ""),
            2u);
  // A maximum that started from 0 would stay 0 here, because both values lie below it.
  EXPECT_DOUBLE_EQ(maximum, -1.5);
  EXPECT_DOUBLE_EQ(minimum, -4);
  // Each output pointer may be null on its own; the others are still filled in.
  EXPECT_EQ(session_->CalculateFromJSON("", R"([{"v":4},{"v":9}])", "v", nullptr, nullptr, &maximum, &minimum, ""), 2u);
  EXPECT_DOUBLE_EQ(minimum, 4);
  // An unknown word answers 1028 and leaves the outputs alone; without outputs nothing is written.
  sum = 42;
  // The 1028 comes back through the same return value as the count, so callers have to know it as
  // a status.
  EXPECT_EQ(session_->CalculateFromJSON("sideways", four, "p", &sum, nullptr, nullptr, nullptr, ""), 1028u);
  EXPECT_EQ(sum, 42);
  // URL is calculated like the other kinds here, although it makes the document calls do nothing.
  EXPECT_EQ(session_->CalculateFromJSON("URL", four, "p", nullptr, nullptr, nullptr, nullptr, ""), 3u);
  EXPECT_EQ(session_->CalculateFromJSON("", nullptr, "p", &sum, nullptr, nullptr, nullptr, ""), 0u);
  // Missing text is not treated like an unknown word: the sum is reset to 0 instead of keeping 42.
  EXPECT_EQ(sum, 0);
}

// Each text is summed by the session and by python's json module applying the same rules; the two
// must agree on the count and on every figure.
TEST_F(SessionJson, CalculateFromJSONAgreesWithPythonJson) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  struct Row {
    std::string text, member;
    bool skip;
  };
  // With an empty member name the element itself is the value: {"Total": 12.25} counts as one 0,
  // or as nothing when invalid values are skipped. Where an object repeats a name in another case,
  // the first one wins, so the k and K row sums 1 and 3 to 4. An array that does not begin with an
  // object, such as [1, 2, 3], gives no values at all.
  const std::vector<Row> rows = {
      {R"([{"p":2},{"P":"3"},{"p":true},{"q":1}])", "p", false},
      {R"([{"p":2},{"P":"3"},{"p":true},{"q":1}])", "p", true},
      {R"([{"a":-1},{"a":-2.5e2},{"a":"-7"},{"a":null},{"a":[1]},{"a":{"x":1}}])", "a", false},
      {R"([{"a":-1},{"a":-2.5e2},{"a":"-7"},{"a":null},{"a":[1]},{"a":{"x":1}}])", "a", true},
      {R"({"Total": 12.25, "other": 3})", "total", false},
      {R"({"Total": 12.25})", "", false},
      {R"({"Total": 12.25})", "", true},
      {R"([1, 2, 3])", "", false},
      {R"([{"n":1}, 5, "x", {"n":"4.5e1"}, [2], {"N":"  8"}, {"n":""}, {"n":"abc"}, {"n":"12kg"}])", "n", false},
      {R"([{"n":1}, 5, "x", {"n":"4.5e1"}, [2]])", "", false},
      {R"([{"n":1}, 5, "x", {"n":"4.5e1"}, [2]])", "", true},
      {R"([{"k":1,"K":2},{"k":3}])", "K", false},
      {R"([{"x":1e300},{"x":1e300},{"x":-0.0}])", "x", false},
      {R"([{"x":123456789012345678901234567890}])", "x", false},
      {R"([{"x":"+6"},{"x":".5"},{"x":"-.25"},{"x":"1e2x"}])", "x", false},
      {R"([])", "x", false},
      {R"("text")", "", false},
      {R"({"a":)", "a", false},
      {R"([{"a":1}] extra)", "a", false},
      {R"([{"a":1},])", "a", false},
      {"  [ {\"a\" : 1} ,\n {\"a\":2} ]  ", "a", false},
  };
  qvtest::TempDir dir;
  {
    // The rows travel in a JSON file and not on the command line, so quotes, line breaks and
    // deliberately broken texts reach python unchanged.
    cJSON* list = cJSON_CreateArray();
    for (const Row& r : rows) {
      cJSON* o = cJSON_CreateObject();
      cJSON_AddStringToObject(o, "text", r.text.c_str());
      cJSON_AddStringToObject(o, "member", r.member.c_str());
      cJSON_AddBoolToObject(o, "skip", r.skip);
      // The list takes over each object, so the single cJSON_Delete below frees them all; the
      // printed text is separate and needs its own cJSON_free.
      cJSON_AddItemToArray(list, o);
    }
    char* printed = cJSON_PrintUnformatted(list);
    // The unnamed stream closes at the end of the statement, so the file is complete before python
    // opens it.
    std::ofstream(dir.File("rows.json")) << printed;
    cJSON_free(printed);
    cJSON_Delete(list);
  }
  // Objects are kept as lists of pairs because a python dict would lose a repeated name and keep
  // its last value. Booleans are excluded by hand, since bool is a kind of int in python. The
  // pattern reads a number at the start of a text and ignores the rest, so "12kg" gives 12, "+6"
  // gives 6 and "abc" gives 0. Text that does not parse yields five zeros.
  std::ofstream(dir.File("calc.py")) << R"PY(
import json, re, sys
NUMBER = re.compile(r'[ \t\n\r]*\+?(-?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eE][+-]?[0-9]+)?)')
def text_number(s):
    m = NUMBER.match(s)
    return float(m.group(1)) if m else 0.0
class Obj:
    def __init__(self, pairs): self.pairs = pairs
def calc(text, member, skip):
    try:
        root = json.loads(text, object_pairs_hook=Obj)
    except ValueError:
        return [0, 0, 0, 0, 0]
    if isinstance(root, list) and root and isinstance(root[0], Obj): elements = root
    elif isinstance(root, Obj): elements = [root]
    else: elements = []
    values = []
    for e in elements:
        v = e
        if member:
            if not isinstance(e, Obj): continue
            found = [val for key, val in e.pairs if key.lower() == member.lower()]
            if not found: continue
            v = found[0]
        if isinstance(v, (int, float)) and not isinstance(v, bool): values.append(float(v))
        elif skip: continue
        elif isinstance(v, str): values.append(text_number(v))
        else: values.append(0.0)
    total = 0.0
    for v in values: total += v
    if not values: return [0, 0, 0, 0, 0]
    return [len(values), total, total / len(values), max(values), min(values)]
rows = json.load(open(sys.argv[1]))
print(json.dumps([calc(r['text'], r['member'], r['skip']) for r in rows]))
)PY";
  int rc = 0;
  const std::string out = qvtest::Shell("python3 " + dir.File("calc.py") + " " + dir.File("rows.json"), &rc);
  ASSERT_EQ(rc, 0) << out;
  // The smart pointer frees the parsed answer even when one of the following ASSERT lines leaves
  // the test early.
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> expected(cJSON_Parse(out.c_str()), cJSON_Delete);
  ASSERT_TRUE(cJSON_IsArray(expected.get())) << out;
  // Answers are matched to rows by position only, so a different number of them would make each
  // later comparison meaningless.
  ASSERT_EQ(cJSON_GetArraySize(expected.get()), static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    // No row expects -9, so a figure the session failed to write cannot pass as correct, not even
    // where the answer is 0.
    double got[4] = {-9, -9, -9, -9};
    const std::uint32_t count = session_->CalculateFromJSON("FILE", r.text.c_str(), r.member.c_str(), &got[0],
                                                            &got[1], &got[2], &got[3],
                                                            r.skip ? "SkipInvalid=Yes" : "SkipInvalid=No");
    const cJSON* want = cJSON_GetArrayItem(expected.get(), static_cast<int>(i));
    EXPECT_EQ(count, static_cast<std::uint32_t>(cJSON_GetArrayItem(want, 0)->valuedouble)) << r.text;
    for (int k = 0; k < 4; ++k) {
      // The script puts the count at index 0, so the sum, average, maximum and minimum sit at 1 to
      // 4, in the order of got.
      const double w = cJSON_GetArrayItem(want, k + 1)->valuedouble;
      // The tolerance scales with the expected figure, which keeps the test usable for sums near
      // 2e300. For an expected 0 it is 0, so the match must be exact.
      EXPECT_NEAR(got[k], w, std::fabs(w) * 1e-12) << r.text << " figure " << k;
    }
  }
}

}  // namespace
