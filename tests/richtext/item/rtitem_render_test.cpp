// The item's note rendering: a note through its own or a named form, the native path through the
// compound text, the form's decoration, and the readers of the connected note.
#include <gtest/gtest.h>

#include <algorithm>

#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/formfixture.h"
#include "richtext/item/renderform.h"
#include "richtext/item/rtitem_state.h"
#include "session/lsxsessi.h"

namespace {

using formtest::TextOf;

// The connected note is the target: every test renders some other note into its Body, which starts
// as "before". That text therefore shows whether a call replaced the Body or left it alone.
class RenderBackend : public formtest::FormDb {
 protected:
  // The base runs first because it supplies the session and the note that the item is built on.
  void SetUp() override {
    FormDb::SetUp();
    AppendItem("Body", rtfix::Records({rtfix::Paragraph(), rtfix::TextRecord("before")}));
    item_ = std::make_unique<NuvexRTItem>(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  }
  // The item points to the session and the note, so it must go before the base class takes those
  // down.
  void TearDown() override {
    item_.reset();
    FormDb::TearDown();
  }
  std::string BodyText() { return TextOf(StoredRecords(note_, "Body")); }
  // A form's "$Info" with the paper colour index.
  static void PaperColour(plat::nsf::NOTEHANDLE form, std::uint16_t index) {
    // The index is written at offsets 2 and 12 of a 20-byte value, with the other bytes left zero.
    rtfix::Bytes info(20, 0);
    plat::StoreU16(info.data() + 2, index);
    plat::StoreU16(info.data() + 12, index);
    plat::nsf::ItemAppend(form, 0, "$Info", 1280, info);
  }
  std::unique_ptr<NuvexRTItem> item_;
};

TEST_F(RenderBackend, DefaultFormAndNativeRenderingGiveOneResult) {
  SaveForm("Memo|mem", {rtfix::Paragraph(), rtfix::TextRecord("memo "), rtfix::TextRecord("form")}, true);
  plat::nsf::NOTEHANDLE doc = SaveDoc({{"Subject", "s"}});
  // The cast picks the overload that takes a form handle; a plain 0 would also convert to a null
  // form name. Handle 0 leaves the choice to the note, and as this one has no Form item, the
  // default form is used.
  EXPECT_EQ(item_->RenderNoteBackend(doc, static_cast<std::uint32_t>(0), ""), plat::NOERROR);
  const std::string plain = BodyText();
  // The form's two text records run together, and "before" is gone: rendering replaces the Body
  // instead of adding to it.
  EXPECT_EQ(plain, "memo form");
  EXPECT_EQ(item_->RenderNoteBackend(doc, static_cast<std::uint32_t>(0), "NativeRender=Yes"), plat::NOERROR);
  EXPECT_EQ(BodyText(), plain);
  // The third way to the same form is its alias, the part of "Memo|mem" after the bar.
  EXPECT_EQ(item_->RenderNoteBackend(doc, "mem", nullptr), plat::NOERROR);
  EXPECT_EQ(BodyText(), plain);
  // The session's render note and the item's evaluation note are put back after the call.
  EXPECT_EQ(session_->globals->render_note, 0u);
  EXPECT_EQ(item_->state->eval_note, 0u);
  // Looks through the target note for working items whose names begin with "$Compound"; none may
  // be left behind after the renderings.
  bool working = false;
  plat::nsf::ItemScan(note_, [&](const plat::nsf::ItemView& v) {
    working = working || v.name.rfind("$Compound", 0) == 0;
    return plat::NOERROR;
  });
  EXPECT_FALSE(working);
}

TEST_F(RenderBackend, FailuresAndTheirStatuses) {
  plat::nsf::NOTEHANDLE orphan = SaveDoc({{"Form", "Gone"}});
  struct Row {
    const char* what;
    plat::STATUS status, got;
    std::uint16_t program_code;
  };
  // The calls are made while the array is filled, before any row is checked. A program_code of 0
  // means the row checks the status alone.
  Row rows[] = {
      {"no note, by name", plat::ERR_NOT_FOUND, item_->RenderNoteBackend(0, "Memo", nullptr), 0},
      {"no note", plat::ERR_ITEM_NOT_FOUND, item_->RenderNoteBackend(0, static_cast<std::uint32_t>(0), nullptr),
       plat::PC_OPERATION_FAILED},
      {"form missing", plat::ERR_ITEM_NOT_FOUND,
       item_->RenderNoteBackend(orphan, static_cast<std::uint32_t>(0), nullptr), plat::PC_OPERATION_FAILED},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(row.got, row.status) << row.what;
    if (row.program_code) {
      EXPECT_EQ(item_->last_program_code, row.program_code) << row.what;
    }
  }
  // A form name that doesn't exist must fail too, and after all four failures the Body still has
  // its first text, so nothing is cleared before the form is found.
  EXPECT_NE(item_->RenderNoteBackend(orphan, "NoSuchForm", nullptr), plat::NOERROR);
  EXPECT_EQ(BodyText(), "before");
}

TEST_F(RenderBackend, FormDecorationKeepsWhatTheNoteHas) {
  plat::nsf::NOTEHANDLE form = 0;
  const plat::nsf::NOTEID id = SaveForm("Memo", {rtfix::Paragraph(), rtfix::TextRecord("m")}, true);
  // Here the form is passed as an open handle. The test keeps that handle through both renderings
  // and closes it itself at the end.
  ASSERT_EQ(plat::nsf::NoteOpen(db_, id, 0, &form), plat::NOERROR);
  PaperColour(form, 5);
  plat::nsf::ItemSetText(form, "$Background", "form background");
  plat::nsf::ItemSetText(form, "$FormLinks", "form links");
  plat::nsf::NOTEHANDLE doc = SaveDoc({{"Subject", "s"}, {"$Links", "doc links"}});
  EXPECT_EQ(item_->RenderNoteBackend(doc, form, nullptr), plat::NOERROR);
  // The colour comes from the form's "$Info", where PaperColour stored index 5; the target had no
  // "$PaperColor" of its own yet.
  EXPECT_EQ(plat::nsf::ItemGetNumber(note_, "$PaperColor", -1), 5);
  std::string text;
  plat::nsf::ItemGetText(note_, "$Background", &text);
  EXPECT_EQ(text, "form background");
  EXPECT_EQ(plat::nsf::ItemGetTextListCount(note_, "$Links"), 1);
  EXPECT_TRUE(plat::nsf::ItemIsPresent(note_, "$FormLinks"));
  // A note with its own paper colour keeps it.
  plat::nsf::ItemSetNumber(note_, "$PaperColor", 2);
  EXPECT_EQ(item_->RenderNoteBackend(doc, form, nullptr), plat::NOERROR);
  // The form still says 5, but the value 2 already on the target wins, so a second rendering
  // doesn't overwrite it.
  EXPECT_EQ(plat::nsf::ItemGetNumber(note_, "$PaperColor", -1), 2);
  plat::nsf::NoteClose(form);
}

TEST_F(RenderBackend, RichTextFieldsTakeTheNotesItems) {
  // Makes the records of one field with data type 1. A field is a group of several records, which
  // is why the loop below appends them one by one.
  auto rich = [](const char* name) {
    formtest::Field f = formtest::Named(name);
    f.data_type = 1;
    return formtest::FieldGroup(f);
  };
  // Each field in a paragraph of its own (paragraph and definition reference), two with a label.
  std::vector<rtfix::Bytes> body{enginetest::PabDef(1), rtfix::Paragraph(), enginetest::PabRef(1),
                                 rtfix::TextRecord("Top")};
  // The three names cover three cases: "Notes" has a label and an item in the note, "Extra" has an
  // item but no label, and "Missing" has a label but no item.
  for (const char* name : {"Notes", "Extra", "Missing"}) {
    body.push_back(rtfix::Paragraph());
    body.push_back(enginetest::PabRef(1));
    if (std::string(name) != "Extra") body.push_back(rtfix::TextRecord(std::string(name) + ": "));
    for (rtfix::Bytes& r : rich(name)) body.push_back(std::move(r));
  }
  body.push_back(rtfix::Paragraph());
  body.push_back(enginetest::PabRef(1));
  body.push_back(rtfix::TextRecord("End"));
  SaveForm("Memo", body, true);
  plat::nsf::NOTEHANDLE doc = SaveDoc({{"Subject", "s"}});
  plat::nsf::ItemAppend(doc, 0, "Notes", plat::nsf::TYPE_COMPOSITE,
                        rtfix::Records({rtfix::Paragraph(), rtfix::TextRecord("first note")}));
  plat::nsf::ItemAppend(doc, 0, "Extra", plat::nsf::TYPE_COMPOSITE,
                        rtfix::Records({rtfix::Paragraph(), rtfix::TextRecord("second")}));
  // Both rendering paths must pass the same checks, and since each call replaces the Body, the
  // second pass doesn't see the first one's records.
  for (const char* properties : {"", "NativeRender=Yes"}) {
    EXPECT_EQ(item_->RenderNoteBackend(doc, static_cast<std::uint32_t>(0), properties), plat::NOERROR) << properties;
    const auto records = StoredRecords(note_, "Body");
    // A label before a field stays; a field alone in its paragraph takes the paragraph's start along.
    EXPECT_EQ(TextOf(records), "TopNotes: first notesecondMissing: End") << properties;
    // Both paths give the form's paragraphs, no more: no empty paragraph leads the natively rendered one.
    const auto paragraphs =
        std::count_if(records.begin(), records.end(), [](const formtest::Rec& r) { return r.signature == 0x81; });
    // The form has five paragraphs: Top, three fields and End. The item for "Notes" brings its own
    // after the kept label, which makes six. "Extra" gives up its form paragraph for the one in
    // its item, so it adds none.
    EXPECT_EQ(paragraphs, 6) << properties;
    // The field the note lacks stays as the form has it; the two filled ones are gone.
    std::vector<std::string> fields;
    for (const formtest::Rec& r : records)
      if (r.signature == 0xFF8A) fields.emplace_back(r.bytes.begin() + 36, r.bytes.begin() + 36 + plat::LoadU16(r.bytes.data() + 30));
    EXPECT_EQ(fields, std::vector<std::string>{"Missing"}) << properties;
  }
}

TEST(FormulaTrue, WordsGiveFlags) {
  struct Row {
    const char* properties;
    std::uint32_t flags;
  } rows[] = {{"", 0},
              {"FormulaTrue=load,save", 0x25},
              {"FormulaTrue=all", 0xBF},
              {"FormulaTrue=none", 0x01},
              {"FormulaTrue='Compute mail this'", 0x99},
              {"FormulaTrue=new;edit", 0x33}};
  // Each row that names the property has bit 0x01, even "none", while an empty text gives 0. That
  // bit keeps "given but empty of events" apart from "not given". Words may be separated by
  // commas, semicolons or, inside quotes, spaces.
  for (const Row& row : rows) EXPECT_EQ(FormulaTrueFlags(row.properties), row.flags) << row.properties;
}

TEST_F(RenderBackend, ReadersOfTheConnectedNote) {
  // A Body spanning three items is listed once; "$" names and MIME only when asked.
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("2")}));
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("3")}));
  AppendItem("$Hidden", rtfix::Records({rtfix::TextRecord("h")}));
  AppendItem("Other", rtfix::Records({rtfix::TextRecord("o")}));
  char list[4096];
  ASSERT_EQ(item_->GetRTFields(list, 0, 0), plat::NOERROR);
  EXPECT_STREQ(list, "Body,Other");
  // Setting the third argument to 1 adds "$Hidden", and the names keep the order in which the
  // items were appended.
  ASSERT_EQ(item_->GetRTFields(list, 0, 1), plat::NOERROR);
  EXPECT_STREQ(list, "Body,$Hidden,Other");
  EXPECT_EQ(item_->GetRTFields(nullptr, 0, 0), plat::PC_ARGUMENT);

  char form[64];
  // Starts at -1, a value neither answer uses, so the check shows that the call really wrote the
  // flag.
  int is_default = -1;
  SaveForm("Memo|mem", {rtfix::Paragraph()}, true);
  // The note has no Form item, so the answer is the default form's full title, alias included,
  // with the flag set to 1.
  ASSERT_EQ(item_->GetFormName(form, &is_default), plat::NOERROR);
  EXPECT_STREQ(form, "Memo|mem");
  EXPECT_EQ(is_default, 1);
  plat::nsf::ItemSetText(note_, "Form", "Reply");
  ASSERT_EQ(item_->GetFormName(form, &is_default), plat::NOERROR);
  // No form called "Reply" was saved in this test. The name is taken from the note's item without
  // being looked up, and the flag drops to 0.
  EXPECT_STREQ(form, "Reply");
  EXPECT_EQ(is_default, 0);
  EXPECT_EQ(item_->GetContainerType(), 0);

  // Without a connected note the two readers that return a status give 551, while the container
  // type is simply 0, the same as for the connected note.
  NuvexRTItem loose(session_.get());
  EXPECT_EQ(loose.GetFormName(form, &is_default), 551);
  EXPECT_EQ(loose.GetRTFields(list, 0, 0), 551);
  EXPECT_EQ(loose.GetContainerType(), 0);
}

}  // namespace
