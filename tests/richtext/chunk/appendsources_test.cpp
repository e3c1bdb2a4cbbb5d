// Rich text appended from other items, chunks and notes, and a note shown through its form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "richtext/chunk/formfixture.h"
#include "richtext/chunk/rendernote.h"
#include "session/lsxsessi.h"

namespace {

using formtest::Field;
using formtest::Named;
using formtest::FieldGroup;
using formtest::Rec;
using formtest::TextOf;
using rtfix::Bytes;

// Each test starts with a target item reading "Target" and a chunk over all of it, then appends or
// inserts through that chunk. BodyText gives the stored result, so the expected texts grow from
// call to call within a test, and a refused call shows as an unchanged text.
class AppendSources : public formtest::FormDb {
 protected:
  // A saved document whose "Body" holds the text; its note id.
  plat::nsf::NOTEID SourceDoc(const std::string& text) {
    plat::nsf::NOTEHANDLE doc = SaveDoc({{"Subject", "source"}});
    plat::nsf::ItemAppend(doc, 0, "Body", plat::nsf::TYPE_COMPOSITE, rtfix::Records({Paragraph(), Text(text)}));
    // The body is added after SaveDoc, so the note is updated again; a call that opens the
    // document by its id reads what is stored.
    plat::nsf::NoteUpdate(doc, 0);
    plat::nsf::NOTEID id = 0;
    plat::nsf::NoteIdGet(doc, &id);
    return id;
  }
  static Bytes Paragraph() { return rtfix::Paragraph(); }
  static Bytes Text(const std::string& t) { return rtfix::TextRecord(t); }
  std::string BodyText() {
    // The commit writes the item's pending changes to the note; the records read next come from
    // the note and not from the item object.
    EXPECT_EQ(item_->Commit(), plat::NOERROR);
    return TextOf(StoredRecords(note_, "Body"));
  }
  void SetUp() override {
    FormDb::SetUp();
    item_ = Body({Paragraph(), Text("Target")});
    chunk_ = item_->DefineChunk("Everything");
    ASSERT_NE(chunk_, nullptr);
  }
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
};

TEST_F(AppendSources, NoteIdTextsNameOneNote) {
  const plat::nsf::NOTEID id = SourceDoc("Src");
  char hex[20];
  std::snprintf(hex, sizeof hex, "%X", id);
  char prefixed[20];
  // "NT" and sixteen zero-padded digits make 18 characters, which fit the 20 bytes with the
  // terminator.
  std::snprintf(prefixed, sizeof prefixed, "NT%016X", id);
  struct Row {
    std::string id_text;
    std::uint16_t status;
    const char* text;
  } rows[] = {
      {hex, 0, "TargetSrc"},
      {prefixed, 0, "TargetSrcSrc"},
      {std::string(17, '1'), plat::ERR_ITEM_NOT_FOUND, "TargetSrcSrc"},
      {"xyz", plat::ERR_ITEM_NOT_FOUND, "TargetSrcSrc"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(chunk_->AppendRTItem(nullptr, "rt.nsf", row.id_text.c_str(), "Body"), row.status) << row.id_text;
    EXPECT_EQ(BodyText(), row.text) << row.id_text;
  }
  // A missing path or item name is an argument error, while a name the note doesn't hold gives
  // ERR_NOT_FOUND. The last call fails after a valid path and id, so the slots checked below must
  // be cleared on failure too.
  EXPECT_EQ(chunk_->AppendRTItem(nullptr, nullptr, id, "Body"), plat::PC_ARGUMENT);
  EXPECT_EQ(chunk_->AppendRTItem(nullptr, "rt.nsf", id, nullptr), plat::PC_ARGUMENT);
  EXPECT_EQ(chunk_->AppendRTItem(nullptr, "rt.nsf", id, "Missing"), plat::ERR_NOT_FOUND);
  // The call leaves no source in the session behind it.
  EXPECT_EQ(session_->globals->append_source_note, 0u);
  EXPECT_EQ(session_->globals->append_source_db, 0u);
}

TEST_F(AppendSources, ItemObjectAppendsAfterAndInsertsBefore) {
  SourceDoc("unused");
  NuvexRTItem source(session_.get());
  // The source is a second item of the same note as the target, so this form of the call needs
  // neither a path nor a note id.
  plat::nsf::ItemAppend(note_, 0, "Other", plat::nsf::TYPE_COMPOSITE, rtfix::Records({Paragraph(), Text("Src")}));
  ASSERT_EQ(source.ConnectBackend(note_, "Other", 0), plat::NOERROR);
  EXPECT_EQ(chunk_->AppendRTItem(&source), 0);
  EXPECT_EQ(BodyText(), "TargetSrc");
  EXPECT_EQ(chunk_->InsertRTItem(&source), 0);
  EXPECT_EQ(BodyText(), "SrcTargetSrc");
  // An unconnected item is refused and adds nothing.
  NuvexRTItem loose(session_.get());
  EXPECT_EQ(chunk_->AppendRTItem(&loose), plat::PC_ARGUMENT);
  EXPECT_EQ(chunk_->AppendRTItem(nullptr), plat::PC_ARGUMENT);
  EXPECT_EQ(BodyText(), "SrcTargetSrc");
}

TEST_F(AppendSources, ChunkAppendsItsTargetsOrNothing) {
  // The definition of paragraph 7 stands before "One"; the second paragraph only refers to it. A
  // chunk of "Paragraph 2" therefore has its definition outside its own records.
  plat::nsf::ItemAppend(note_, 0, "Other", plat::nsf::TYPE_COMPOSITE,
                        rtfix::Records({enginetest::PabDef(7), enginetest::PabRef(7), Text("One"), Paragraph(),
                                        enginetest::PabRef(7), Text("Two")}));
  NuvexRTItem source(session_.get());
  ASSERT_EQ(source.ConnectBackend(note_, "Other", 0), plat::NOERROR);
  // Defining a chunk that matches nothing succeeds, as this item has no table; the error comes
  // only when the chunk is appended.
  std::unique_ptr<NuvexRTChunk> none(source.DefineChunk("Table 1"));
  ASSERT_NE(none, nullptr);
  EXPECT_EQ(chunk_->AppendRTChunk(none.get(), 0), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(BodyText(), "Target");

  std::unique_ptr<NuvexRTChunk> second(source.DefineChunk("Paragraph 2"));
  EXPECT_EQ(chunk_->AppendRTChunk(second.get(), 0), 0);
  EXPECT_EQ(BodyText(), "TargetTwo");
  // Keep base 1 takes the paragraph-id base an earlier append left as it stands; keep base 0 finds it
  // again on the target.
  session_->globals->paragraph_id_base = 300;
  EXPECT_EQ(chunk_->InsertRTChunk(second.get(), 1), 0);
  EXPECT_EQ(BodyText(), "TwoTargetTwo");
  EXPECT_EQ(session_->globals->paragraph_id_base, 300);
  EXPECT_EQ(chunk_->AppendRTChunk(second.get(), 0), 0);
  EXPECT_NE(session_->globals->paragraph_id_base, 300);
  EXPECT_EQ(BodyText(), "TwoTargetTwoTwo");
}

TEST_F(AppendSources, ChunkByPathAndDefinition) {
  const plat::nsf::NOTEID id = SourceDoc("Far");
  EXPECT_EQ(chunk_->AppendRTChunk(nullptr, "rt.nsf", id, "Body", "Everything", 0), 0);
  EXPECT_EQ(BodyText(), "TargetFar");
  // A well-formed definition without a match and one that can't be read give different codes.
  // Neither these nor the missing database adds to the target, as the last text shows.
  EXPECT_EQ(chunk_->AppendRTChunk(nullptr, "rt.nsf", id, "Body", "Table 1", 0), plat::ERR_ITEM_NOT_FOUND);
  EXPECT_EQ(chunk_->AppendRTChunk(nullptr, "rt.nsf", id, "Body", "Nonsense((", 0), plat::ERR_NO_MEMORY);
  EXPECT_NE(chunk_->AppendRTChunk(nullptr, "missing.nsf", id, "Body", "Everything", 0), 0);
  EXPECT_EQ(BodyText(), "TargetFar");
}

// ---- a note shown through its form ----

class RenderedNote : public AppendSources {
 protected:
  // The fields of a form body filled with a saved document's values, in an item of the test's note.
  std::vector<Rec> Render(const std::vector<Bytes>& form_body, const std::vector<std::pair<std::string, std::string>>& values) {
    AppendItem("Shown", rtfix::Records(form_body));
    NuvexRTItem shown(session_.get());
    EXPECT_EQ(shown.ConnectBackend(note_, "Shown", 0), plat::NOERROR);
    std::unique_ptr<NuvexRTChunk> all(shown.DefineChunk("Everything"));
    plat::nsf::NOTEHANDLE doc = SaveDoc(values);
    EXPECT_EQ(RenderFieldsOfNote(all.get(), doc, "Memo", 0), 0);
    EXPECT_EQ(shown.Commit(), plat::NOERROR);
    return StoredRecords(note_, "Shown");
  }
  // Flattens groups of records into one body behind a single opening paragraph. It hides the
  // inherited Body for the tests of this class, while SetUp in the base class still calls the
  // inherited one.
  static std::vector<Bytes> Body(std::initializer_list<std::vector<Bytes>> parts) {
    std::vector<Bytes> all{rtfix::Paragraph()};
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  }
  static std::vector<std::uint16_t> Signatures(const std::vector<Rec>& records) {
    std::vector<std::uint16_t> s;
    for (const Rec& r : records) s.push_back(r.signature);
    return s;
  }
  // The result points into `records` and is valid only while that vector lives; null means no such
  // record.
  static const Rec* First(const std::vector<Rec>& records, std::uint16_t signature) {
    for (const Rec& r : records)
      if (r.signature == signature) return &r;
    return nullptr;
  }
  // Reads the class and the name of an id record as "class:name". The lengths stand at bytes 6 and
  // 14, the characters follow from byte 26 without a separator: "domino-field" takes bytes 26 to
  // 37 and "Subject" starts at 38.
  static std::string IdName(const Rec& r) {
    const std::uint16_t class_length = plat::LoadU16(r.bytes.data() + 6);
    const std::uint16_t name_length = plat::LoadU16(r.bytes.data() + 14);
    return std::string(r.bytes.begin() + 26, r.bytes.begin() + 26 + class_length) + ":" +
           std::string(r.bytes.begin() + 26 + class_length, r.bytes.begin() + 26 + class_length + name_length);
  }
};

TEST_F(RenderedNote, TextFieldBecomesItsValueTagged) {
  Field subject = Named("Subject");
  const auto records = Render(Body({{Text("To: ")}, FieldGroup(subject)}), {{"Subject", "Hello"}});
  EXPECT_EQ(TextOf(records), "To: Hello");
  const Rec* id = First(records, 0xFF7A);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(IdName(*id), "domino-field:Subject");
  // The field record itself must be gone, replaced by the value and its id record.
  EXPECT_EQ(First(records, 0xFF8A), nullptr);
  // The session's slots are back where they were.
  EXPECT_EQ(session_->globals->render_note, 0u);
  EXPECT_EQ(session_->globals->append_source_note, 0u);
}

TEST_F(AppendSources, RenderedNoteWithoutFormGoesThroughTheDefaultFormsTitle) {
  // "Other" is saved first, so a lookup that just takes the first form would show "wrong" for a
  // document that names none.
  SaveForm("Other", {rtfix::Paragraph(), Text("wrong")});
  SaveForm("Memo|mem", {rtfix::Paragraph(), Text("Memo form")}, true);
  plat::nsf::NOTEHANDLE doc = SaveDoc({{"Subject", "x"}});
  EXPECT_EQ(chunk_->AppendRenderedNote(doc, nullptr, nullptr), 0);
  EXPECT_EQ(BodyText(), "TargetMemo form");
  plat::nsf::NOTEHANDLE with_form = SaveDoc({{"Form", "Other"}});
  // An empty form name counts as none given, so the document's own Form value picks "Other". Here
  // "wrong" is the expected text.
  EXPECT_EQ(chunk_->AppendRenderedNote(with_form, "", nullptr), 0);
  EXPECT_EQ(BodyText(), "TargetMemo formwrong");
  EXPECT_NE(chunk_->AppendRenderedNote(doc, "NoSuchForm", nullptr), 0);
  EXPECT_EQ(BodyText(), "TargetMemo formwrong");
  EXPECT_EQ(session_->globals->append_source_note, 0u);
}

TEST_F(RenderedNote, KeywordRecordsSelectByValueOrAlias) {
  Field boxes = Named("Colour", 0x0200 | 0x4000, {"Red|r", "Green|g", "Blue"});
  Field radio = Named("Size", 0x0200 | 0x8000, {"S", "M"});
  // Computed choices: a formula of one text stands for the note's value; a text list gives the choices.
  Field computed = Named("Pick", 0x0200 | 0x4000);
  computed.keyword_formula = "\"one\"";
  Field listed = Named("Tags", 0x0200 | 0x4000);
  // With Subject "z" the choices are "x", "y|2" and "z". The note's value "2,z" is split at the
  // comma: "2" matches the alias of "y", "z" matches the last, which gives the selection "011".
  listed.keyword_formula = "\"x\" : \"y|2\" : Subject";
  const auto records =
      Render(Body({FieldGroup(boxes), FieldGroup(radio), FieldGroup(computed), FieldGroup(listed)}),
             {{"Colour", "r"}, {"Size", "M"}, {"Pick", "only"}, {"Tags", "2,z"}, {"Subject", "z"}});
  std::vector<const Rec*> keywords;
  for (const Rec& r : records)
    if (r.signature == 0xFF8F) keywords.push_back(&r);
  ASSERT_EQ(keywords.size(), 4u);
  struct Row {
    std::uint16_t count, flags;
    std::string selection;
  } rows[] = {{3, 0, "100"}, {2, 1, "01"}, {1, 0, "1"}, {3, 0, "011"}};
  // In a keyword record the word at byte 8 counts the choices, the word at 10 holds the flags, and
  // one character per choice follows from 12. "r" is the alias of the first of three colours,
  // hence "100"; only the radio field has flags 1.
  for (std::size_t i = 0; i < 4; ++i) {
    const Bytes& k = keywords[i]->bytes;
    EXPECT_EQ(plat::LoadU16(k.data() + 8), rows[i].count) << i;
    EXPECT_EQ(plat::LoadU16(k.data() + 10), rows[i].flags) << i;
    EXPECT_EQ(std::string(k.begin() + 12, k.begin() + 12 + rows[i].count), rows[i].selection) << i;
  }
  // The computed choice is the note's value.
  const Bytes& single = keywords[2]->bytes;
  EXPECT_EQ(std::string(single.end() - 4, single.end()), "only");
  const Bytes& list = keywords[3]->bytes;
  // The choices are stored one after another with their aliases kept: "x", "y|2" and "z" fill the
  // last five bytes.
  EXPECT_EQ(std::string(list.end() - 5, list.end()), "xy|2z");
}

TEST_F(RenderedNote, ComboBoxRecordOrder) {
  Field combo = Named("City", 0x0200, {"Oslo", "Rome"});
  combo.extended = combo.control = true;
  combo.ext1 = 0x40000000;
  combo.width = 2000;
  combo.height = 300;
  const auto records = Render(Body({FieldGroup(combo)}), {{"City", "Rome"}});
  std::vector<std::uint16_t> sigs = Signatures(records);
  const auto begin = std::find(sigs.begin(), sigs.end(), 221);
  ASSERT_NE(begin, sigs.end());
  const std::vector<std::uint16_t> expected = {221, 0xFFAD, 0xFF8F, 0xFFEA, 0xFFF7, 174, 222, 221, 0xFF85, 0xFF7A, 222};
  // Checked before the range below is built, which would otherwise run past the end of a shorter
  // list.
  ASSERT_GE(static_cast<std::size_t>(sigs.end() - begin), expected.size());
  EXPECT_EQ(std::vector<std::uint16_t>(begin, begin + static_cast<std::ptrdiff_t>(expected.size())), expected);
  const Rec* control = First(records, 0xFFEA);
  EXPECT_EQ(plat::LoadU16(control->bytes.data() + 10), 2000);
  // The width of 2000 is stored unchanged, but the height of 300 comes out as 360.
  EXPECT_EQ(plat::LoadU16(control->bytes.data() + 12), 360);
  const Rec* keyword = First(records, 0xFF8F);
  EXPECT_EQ(std::string(keyword->bytes.begin() + 12, keyword->bytes.begin() + 14), "01");
  // The value "Rome" shows only as the second choice being selected, not as text.
  EXPECT_EQ(TextOf(records), "");
}

TEST_F(RenderedNote, RichTextFieldsAndFieldsAfterASectionBarStay) {
  Field rich = Named("Notes");
  rich.data_type = 1;
  Field barred = Named("Hidden");
  // The rich text field stands before the bar and stays for its type; the text field stays because
  // it follows the bar. So both field records remain, with neither "secret" nor an id record
  // written.
  const auto records = Render(Body({FieldGroup(rich), {formtest::WrapperRecord(222, 0xFFAC)}, FieldGroup(barred)}),
                              {{"Hidden", "secret"}, {"Notes", "x"}});
  int fields = 0;
  for (const Rec& r : records) fields += r.signature == 0xFF8A;
  EXPECT_EQ(fields, 2);
  EXPECT_EQ(TextOf(records), "");
  EXPECT_EQ(First(records, 0xFF7A), nullptr);
}

TEST_F(RenderedNote, KeywordCountsBeyondTheListAreBounded) {
  // A field record whose count word claims more choices than it holds.
  Field boxes = Named("K", 0x0200 | 0x4000, {"a", "b"});
  std::vector<Bytes> group = FieldGroup(boxes);
  Bytes& field = group[1];
  // The count word sits at byte 37 of the field record, an odd offset, so it is written through
  // StoreU16. `field` refers into `group`, so the body built next carries the changed count.
  plat::StoreU16(field.data() + 36 + 1, 60000);
  const auto records = Render(Body({group}), {{"K", "b"}});
  const Rec* keyword = First(records, 0xFF8F);
  ASSERT_NE(keyword, nullptr);
  // The rendered count may not exceed the two choices really held, whatever the field record
  // claims.
  EXPECT_LE(plat::LoadU16(keyword->bytes.data() + 8), 2);
}

}  // namespace
