// Compute-with-form over forms saved in a real database: default values, translations, validations,
// computed fields and type conversion, the error callback and its answers, finding the form, and damaged
// forms.
#include "platform/formula/computeform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cd/field.h"
#include "platform/core/ini.h"
#include "platform/core/memory.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "support/form_design.h"
#include "support/temp_env.h"

namespace plat {
namespace {

using namespace plat::nsf;
using qvtest::FormFieldSpec;

// What the callback saw of one error.
struct Seen {
  std::string field;
  std::uint16_t phase;
  STATUS error;
  std::string text;
};

struct Answers {
  std::uint16_t answer = 1;
  std::vector<Seen> seen;
};

std::uint16_t Record(std::span<const std::uint8_t> record, std::uint16_t phase, STATUS error, MEMHANDLE text,
                     std::uint16_t length, void* context) {
  auto* a = static_cast<Answers*>(context);
  cd::FieldRecord f;
  EXPECT_EQ(cd::ReadFieldRecord(record, &f), NOERROR);
  std::string message;
  if (text) {
    std::size_t size = 0;
    EXPECT_EQ(MemSize(text, &size), NOERROR);
    EXPECT_GT(size, length);
    message.assign(static_cast<const char*>(MemLock(text)), length);
    MemUnlock(text);
  }
  a->seen.push_back(Seen{std::string(f.name), phase, error, message});
  return a->answer;
}

class ComputeWithFormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(DbCreate("cwf.nsf", "Compute with form"), NOERROR);
    ASSERT_EQ(DbOpen("cwf.nsf", &db_), NOERROR);
  }
  void TearDown() override {
    if (note_) NoteClose(note_);
    if (form_) NoteClose(form_);
    DbClose(db_);
  }

  // Saves the form and opens it; a new document with the given text items.
  void Form(const std::vector<FormFieldSpec>& fields) {
    const NOTEID id = qvtest::SaveForm(db_, "Request|req", fields);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(NoteOpen(db_, id, 0, &form_), NOERROR);
  }
  void Doc(std::initializer_list<std::pair<const char*, const char*>> texts) {
    ASSERT_EQ(NoteCreate(db_, &note_), NOERROR);
    for (const auto& [name, value] : texts) ASSERT_EQ(ItemSetText(note_, name, value), NOERROR);
  }
  std::string Text(const char* item) {
    std::string t;
    return ItemGetText(note_, item, &t) == NOERROR ? t : "<none>";
  }
  STATUS Run(Answers* answers, std::uint32_t flags = 0, NOTEHANDLE form = 0) {
    return NoteComputeWithForm(note_, form ? form : form_, flags, answers ? Record : nullptr, answers);
  }

  qvtest::TempNotesIni ini_;
  DBHANDLE db_ = 0;
  NOTEHANDLE form_ = 0, note_ = 0;
};

const FormFieldSpec kRequired{"Subject", TYPE_TEXT, cd::field::kEditable, "", "",
                              "@If(Subject = \"\"; @Failure(\"A subject is required\"); @Success)"};

TEST_F(ComputeWithFormTest, DefaultsTranslationsAndValidationsRunInFieldOrder) {
  Form({{"Status", TYPE_TEXT, cd::field::kEditable, "\"New\""},
        {"Owner", TYPE_TEXT, cd::field::kEditable, "\"nobody\""},
        {"Title", TYPE_TEXT, cd::field::kEditable, "", "@ProperCase(@Trim(@ThisValue)) + \" (\" + @ThisName + \")\""},
        {"Copy", TYPE_TEXT, cd::field::kEditable, "Status + \"/\" + Title"},
        kRequired});
  Doc({{"Owner", "ann"}, {"Title", "  big  request "}, {"Subject", "Printer"}});
  Answers answers;
  const std::size_t live = MemLiveCount();
  EXPECT_EQ(Run(&answers), NOERROR);
  EXPECT_TRUE(answers.seen.empty());
  EXPECT_EQ(Text("Status"), "New");            // default for a missing item
  EXPECT_EQ(Text("Owner"), "ann");             // an item present keeps its value
  EXPECT_EQ(Text("Title"), "Big Request (Title)");
  EXPECT_EQ(Text("Copy"), "New/Big Request (Title)");  // later fields see the earlier results
  EXPECT_EQ(Text("Subject"), "Printer");
  EXPECT_EQ(MemLiveCount(), live);
}

TEST_F(ComputeWithFormTest, ValidationFailureStopsOrGoesOnAsTheCallbackAnswers) {
  Form({kRequired, {"Later", TYPE_TEXT, cd::field::kEditable, "\"ran\""}});
  for (const std::uint16_t answer : {1, 0}) {
    SCOPED_TRACE(answer);
    Doc({{"Form", "Request"}});
    Answers answers{answer, {}};
    const std::size_t live = MemLiveCount();
    EXPECT_EQ(Run(&answers), answer ? ERR_CWF_VALIDATION : NOERROR);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0].field, "Subject");
    EXPECT_EQ(answers.seen[0].phase, kCwfValidation);
    EXPECT_EQ(answers.seen[0].error, ERR_CWF_VALIDATION);
    EXPECT_EQ(answers.seen[0].text, "A subject is required");
    EXPECT_EQ(Text("Later"), answer ? "<none>" : "ran");  // a stopped run leaves later fields alone
    EXPECT_EQ(MemLiveCount(), live);  // the text handle is freed after the callback
    NoteClose(note_);
    note_ = 0;
  }
  // Without a callback the first error is the answer; with the continue flag errors are skipped.
  Doc({});
  EXPECT_EQ(Run(nullptr), ERR_CWF_VALIDATION);
  EXPECT_EQ(Text("Later"), "<none>");
  Answers never;
  EXPECT_EQ(Run(&never, kCwfContinueOnError), NOERROR);
  EXPECT_TRUE(never.seen.empty());
  EXPECT_EQ(Text("Later"), "ran");
}

TEST_F(ComputeWithFormTest, ErrorValuesAreReportedInTheirPhase) {
  Form({{"Dv", TYPE_TEXT, cd::field::kEditable, "@Error"},
        {"It", TYPE_TEXT, cd::field::kEditable, "", "@TextToNumber(\"abc\")"},
        {"Iv", TYPE_TEXT, cd::field::kEditable, "", "", "@Error"},
        {"Total", TYPE_NUMBER, cd::field::kComputed, "@Error"},
        {"Failures", TYPE_TEXT, cd::field::kEditable, "", "", "@Failure(\"one\" : \"two\")"}});
  Doc({{"It", "x"}});
  Answers answers{0, {}};
  EXPECT_EQ(Run(&answers), NOERROR);
  ASSERT_EQ(answers.seen.size(), 5u);
  const Seen want[] = {{"Dv", kCwfDefaultValue, ERR_CWF_FORMULA, "ERROR"},
                       {"It", kCwfTranslation, ERR_CWF_FORMULA, "The value cannot be converted to a Number."},
                       {"Iv", kCwfValidation, ERR_CWF_VALIDATION, "ERROR"},
                       {"Total", kCwfComputedValue, ERR_CWF_FORMULA, "ERROR"},
                       {"Failures", kCwfValidation, ERR_CWF_VALIDATION, "one; two"}};
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(want[i].field);
    EXPECT_EQ(answers.seen[i].field, want[i].field);
    EXPECT_EQ(answers.seen[i].phase, want[i].phase);
    EXPECT_EQ(answers.seen[i].error, want[i].error);
    EXPECT_EQ(answers.seen[i].text, want[i].text);
  }
  // Errors let pass leave the items as they were.
  EXPECT_EQ(Text("Dv"), "<none>");
  EXPECT_EQ(Text("It"), "x");
  EXPECT_EQ(Text("Total"), "<none>");
}

TEST_F(ComputeWithFormTest, ComputedFieldsAndTypeConversion) {
  Form({{"Count", TYPE_NUMBER},
        {"Price", TYPE_NUMBER},
        {"Total", TYPE_NUMBER, cd::field::kComputed, "Count * Price"},
        {"Due", TYPE_TIME},
        {"Code", TYPE_TEXT, cd::field::kEditable, "42"},
        {"Empty", TYPE_NUMBER},
        {"Bad", TYPE_NUMBER}});
  Doc({{"Count", " 3 "}, {"Price", "1,250.5"}, {"Due", "12/25/2026"}, {"Empty", ""}, {"Bad", "abc"}});
  ASSERT_EQ(ItemSetNumber(note_, "Total", 1), NOERROR);  // a computed field is computed again
  Answers answers;
  EXPECT_EQ(Run(&answers), ERR_CWF_DATATYPE);
  ASSERT_EQ(answers.seen.size(), 1u);
  EXPECT_EQ(answers.seen[0].field, "Bad");
  EXPECT_EQ(answers.seen[0].phase, kCwfDataType);
  EXPECT_EQ(answers.seen[0].text, "The value cannot be converted to a Number.");
  ItemRef ref;
  ASSERT_EQ(ItemFind(note_, "Count", &ref), NOERROR);
  EXPECT_EQ(ref.type, TYPE_NUMBER);
  EXPECT_EQ(ItemGetNumber(note_, "Count"), 3);
  EXPECT_EQ(ItemGetNumber(note_, "Total"), 3751.5);
  ASSERT_EQ(ItemFind(note_, "Due", &ref), NOERROR);
  EXPECT_EQ(ref.type, TYPE_TIME);
  ASSERT_EQ(ItemFind(note_, "Code", &ref), NOERROR);
  EXPECT_EQ(ref.type, TYPE_TEXT);  // a number default in a text field becomes text
  EXPECT_EQ(Text("Code"), "42");
  ASSERT_EQ(ItemFind(note_, "Empty", &ref), NOERROR);
  EXPECT_EQ(ref.type, TYPE_TEXT);  // an empty number field stays empty text
  ASSERT_EQ(ItemFind(note_, "Bad", &ref), NOERROR);
  EXPECT_EQ(ref.type, TYPE_TEXT);  // not converted, left as it was
}

TEST_F(ComputeWithFormTest, DesignFormulasRunInTheNormalMode) {
  Form({{"Probe", TYPE_TEXT, cd::field::kEditable, "@SetEnvironment(\"CwfProbe\"; \"written\"); \"a\""},
        {"Read", TYPE_TEXT, cd::field::kEditable, "@Environment(\"CwfProbe\")"}});
  Doc({});
  EXPECT_EQ(Run(nullptr), NOERROR);
  EXPECT_EQ(Text("Read"), "written");
  EXPECT_EQ(IniGetString("$CwfProbe").value_or(""), "written");
}

TEST_F(ComputeWithFormTest, FindsTheFormTheNoteNames) {
  ASSERT_NE(qvtest::SaveForm(db_, "Other", {{"Kind", TYPE_TEXT, cd::field::kEditable, "\"other\""}}), 0u);
  ASSERT_NE(qvtest::SaveForm(db_, "Request|req", {{"Kind", TYPE_TEXT, cd::field::kEditable, "\"request\""}}), 0u);
  for (const char* name : {"Request", "REQ", " req "}) {
    SCOPED_TRACE(name);
    Doc({{"Form", name}});
    EXPECT_EQ(NoteComputeWithForm(note_, 0, 0, nullptr, nullptr), NOERROR);
    EXPECT_EQ(Text("Kind"), "request");
    NoteClose(note_);
    note_ = 0;
  }
  // A form that is not there, and no Form item without a default form: a clear status, nothing done.
  Doc({{"Form", "Missing"}});
  EXPECT_EQ(NoteComputeWithForm(note_, 0, 0, nullptr, nullptr), ERR_CWF_NO_FORM);
  EXPECT_EQ(Text("Kind"), "<none>");
  NoteClose(note_);
  note_ = 0;
  Doc({});
  EXPECT_EQ(NoteComputeWithForm(note_, 0, 0, nullptr, nullptr), ERR_CWF_NO_FORM);
  EXPECT_STRNE(StatusText(ERR_CWF_NO_FORM), "");
  // The database's default form serves a note without a Form item.
  NOTEID other = 0;
  ASSERT_EQ(DesignFindByName(db_, "Other", NOTE_CLASS_FORM, "", &other), NOERROR);
  NOTEHANDLE h = 0;
  ASSERT_EQ(NoteOpen(db_, other, 0, &h), NOERROR);
  const std::uint16_t cls = NOTE_CLASS_FORM | NOTE_CLASS_DEFAULT;
  ASSERT_EQ(NoteClassSet(h, cls), NOERROR);
  ASSERT_EQ(NoteUpdate(h, 0), NOERROR);
  NoteClose(h);
  EXPECT_EQ(NoteComputeWithForm(note_, 0, 0, nullptr, nullptr), NOERROR);
  EXPECT_EQ(Text("Kind"), "other");
  EXPECT_EQ(NoteComputeWithForm(0, 0, 0, nullptr, nullptr), ERR_INVALID_HANDLE);
}

TEST_F(ComputeWithFormTest, DamagedFormsAreRefusedBeforeAnythingRuns) {
  const auto good = qvtest::FieldRecordBytes({"Status", TYPE_TEXT, cd::field::kEditable, "\"New\""});
  auto damaged = qvtest::FieldRecordBytes({"Subject", TYPE_TEXT, cd::field::kEditable, "\"x\""});
  struct Case {
    const char* what;
    std::size_t offset;  // a length word of the second field record
    std::uint16_t value;
    STATUS status;
  };
  const Case cases[] = {
      {"name runs past the end", cd::field::kNameLength, 0x4000, ERR_CD_FIELD_DAMAGED},
      {"formula runs past the end", cd::field::kDefaultLength, 0xFFFF, ERR_CD_FIELD_DAMAGED},
      {"record shorter than its fixed part", 2, 20, ERR_CD_FIELD_DAMAGED},
      {"compiled formula damaged", cd::field::kFixedSize + 4, 0x7777, ERR_FORMULA_CORRUPT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto bad = damaged;
    StoreU16(bad.data() + c.offset, c.value);
    if (c.offset == 2) bad.resize(20);
    std::vector<std::uint8_t> body = good;
    body.insert(body.end(), bad.begin(), bad.end());
    const NOTEID id = qvtest::SaveFormRecords(db_, "Broken", body);
    ASSERT_NE(id, 0u);
    NOTEHANDLE form = 0;
    ASSERT_EQ(NoteOpen(db_, id, 0, &form), NOERROR);
    Doc({});
    Answers answers;
    EXPECT_EQ(Run(&answers, 0, form), c.status);
    EXPECT_TRUE(answers.seen.empty());
    EXPECT_EQ(Text("Status"), "<none>");  // the good field before it did not run either
    NoteClose(form);
    NoteClose(note_);
    note_ = 0;
    ASSERT_EQ(NoteDelete(db_, id, NOTE_DELETE_NOSTUB), NOERROR);
  }
}

}  // namespace
}  // namespace plat
