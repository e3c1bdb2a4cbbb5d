// Form fields: the record group the field builder prepares (type, edit-type, native-control, date and
// delimiter rows, keyword choices, formulas) and what the field writer makes of it in the output and on
// the note (unique names, "$Fields", the placeholder item, the script module and JavaScript events).
#include <string>
#include <vector>

#include "builder_fixture.h"
#include "platform/formula/formula.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/fieldbuilder.h"
#include "richtext/ops/fieldwriter.h"
#include "support/temp_env.h"

using buildfix::BeginRecord;
using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::EndRecord;
using buildfix::Expect;

namespace {

// Works in two stages on one chunk. Build prepares a record group in the chunk's slots, where a
// test can look at it; UpdateFieldsItem then writes that group to the output and registers the
// field on the note. Slot 0 is the field record, 1 its extension, 2 the second extension and 3 the
// native control.
class FieldTest : public BuilderTest {
 protected:
  void SetUp() override {
    BuilderTest::SetUp();
    ASSERT_EQ(plat::nsf::DbCreate("f.nsf", "Fields"), 0);
    ASSERT_EQ(plat::nsf::DbOpen("f.nsf", &db_), 0);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), 0);
    chunk_ = std::make_unique<NuvexRTChunk>(&session_, item_);
    // The slots are the memory BuildField writes to, so they must exist before the first Build.
    ASSERT_EQ(chunk_->AllocateFieldRecordBuffers(), 0);
    // The context holds a plain pointer; chunk_ stays the owner. The field writer gets the chunk
    // and the note through this context.
    ctx()->chunk = chunk_.get();
    ctx()->note_handle = note_;
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp: the chunk before the note, the note before its
    // database, and the base fixture last.
    chunk_.reset();
    plat::nsf::NoteClose(note_);
    plat::nsf::DbClose(db_);
    BuilderTest::TearDown();
  }
  // Builds a field without formulas or a description, so a row names only what it varies. Returns
  // the status of BuildField, 0 for success.
  std::uint16_t Build(const char* type, const char* kind, const char* props, const char* name = "F",
                      const char* choices = nullptr) {
    return BuildField(1, item_, name, type, kind, nullptr, 0, nullptr, 0, nullptr, 0, "", choices, 0, "", props,
                      0xFFFFFFFFu, chunk_.get());
  }
  // A signature of zero marks an unused slot and gives empty bytes. Otherwise the length at offset
  // 2 says how much of the slot belongs to the record.
  Bytes Slot(int i) const {
    const std::uint8_t* r = chunk_->state->field_records[i];
    return plat::LoadU16(r) ? Bytes(r, r + plat::LoadU16(r + 2)) : Bytes();
  }
  // W, L and B read a word, a long or a byte at an offset of a slot without asking whether the
  // slot is in use.
  std::uint16_t W(int slot, std::size_t at) const { return plat::LoadU16(chunk_->state->field_records[slot] + at); }
  std::uint32_t L(int slot, std::size_t at) const { return plat::LoadU32(chunk_->state->field_records[slot] + at); }
  std::uint8_t B(int slot, std::size_t at) const { return chunk_->state->field_records[slot][at]; }
  // The names in "$Fields" in list order, which is the order in which the writer registered them.
  std::vector<std::string> Fields() const {
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < plat::nsf::ItemGetTextListCount(note_, "$Fields"); ++i) {
      std::string e;
      plat::nsf::ItemGetTextListEntry(note_, "$Fields", i, &e);
      names.push_back(e);
    }
    return names;
  }

  qvtest::TempNotesIni ini_;
  plat::nsf::DBHANDLE db_ = 0;
  plat::nsf::NOTEHANDLE note_ = 0;
  std::unique_ptr<NuvexRTChunk> chunk_;
};

TEST_F(FieldTest, TypeAndEditTypeRows) {
  // The flags are a sum of parts. An editable text field has 0x008A; a radio field adds 0x0200 and
  // 0x8000 to give 0x828A. Multiple=Yes raises the data type by one, 1280 to 1281 for text and 768
  // to 769 for numbers. The delimiter word stays 0 without Multiple=Yes, even when InputDelimiters
  // is given.
  struct Row {
    const char* type;
    const char* kind;
    const char* props;
    std::uint16_t flags, data_type, delimiters;
    std::uint32_t flags1;
  } const rows[] = {
      {"Dialog list", "Computed when composed", "", 0x0280, 1280, 0, 0},
      {"Radio", "Editable", "", 0x828A, 1280, 0, 0},
      {"Text", "Editable", "Multiple=Yes", 0x008A, 1281, 0x3006, 0},
      {"Text", "Computed", "", 0x0188, 1280, 0, 0},
      {"Text", "Computed for display", "", 0x0180, 1280, 0, 0},
      {"Number", "Editable", "Multiple=yes", 0x008A, 769, 0x3006, 0},
      {"Date/Time", "Editable", "Multiple=No", 0x008A, 1024, 0, 0},
      {"Rich Text", "Editable", "", 0x008A, 1, 0, 0},
      {"Authors", "Editable", "", 0x008F, 1280, 0, 0x80040000},
      {"Readers", "Computed", "", 0x019C, 1280, 0, 0x80040000},
      {"Combobox", "Editable", "", 0xC28A, 1280, 0, 0x40040000},
      {"Password", "Editable", "SignField=Yes", 0x308A, 1280, 0, 0x80040000},
      {"Text", "Editable", "ChoicesNotInList=yes RestrictToEditor=YES", 0xC48A, 1280, 0, 0},
      // Delimiters of a list: the input words, the display word, and the defaults each falls back to.
      {"Text", "Editable", "Multiple=Yes InputDelimiters=comma,newline", 0x008A, 1281, 0x000A, 0},
      {"Text", "Editable", "Multiple=Yes DisplayDelimiter=NEWLINE", 0x008A, 1281, 0x4008, 0},
      {"Text", "Editable", "Multiple=Yes InputDelimiters=none DisplayDelimiter=none", 0x008A, 1281, 0x3006, 0},
      {"Text", "Editable", "InputDelimiters=comma", 0x008A, 1280, 0, 0},
      {"Text", "Editable", "RefreshFields=Yes DefaultField=YES", 0x008A, 1280, 0, 0x120000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " / " + r.kind + " / " + r.props);
    // All rows share one chunk, so each build must replace the group of the row before and leave
    // nothing of it behind.
    ASSERT_EQ(Build(r.type, r.kind, r.props), 0);
    EXPECT_EQ(W(0, 0), 0xFF8A);
    EXPECT_EQ(W(0, 4), r.flags);
    EXPECT_EQ(W(0, 6), r.data_type);
    EXPECT_EQ(W(0, 8), r.delimiters);
    EXPECT_EQ(L(1, 4), r.flags1);
    EXPECT_EQ(Slot(3), Bytes());  // no native control without OSStyle=Native
  }
}

TEST_F(FieldTest, NativeControlSizes) {
  // Sizes are in 1/1440 inch: 3in is 4320, 0.5in is 720 and 20 inches are 28800. A percentage goes
  // into its own word with flag 0x20, and the width stays at its default of 1440. Width=20 without
  // a unit is a percentage, Unit=INCH makes it inches, and 1% is stored as 100.
  struct Row {
    const char* props;
    std::uint16_t width, height, percent, flags;
    // MultiLine and VertScroll together add the low bits 3 to the 0x80000000 that each native
    // control here has.
    std::uint32_t style;
  } const rows[] = {
      {"OSStyle=Native Width=50%", 1440, 288, 50, 0x20, 0x80000000},
      {"OSStyle=native Width=3in Height=0.5in", 4320, 720, 0, 0, 0x80000000},
      {"OSStyle=Native Width=20", 1440, 288, 20, 0x20, 0x80000000},
      {"OSStyle=Native Width=20 Unit=INCH", 28800, 288, 0, 0, 0x80000000},
      {"OSStyle=Native Width=1%", 1440, 288, 100, 0x20, 0x80000000},
      {"OSStyle=Native Width=0 MultiLine=yes VertScroll=Yes MaxChars=12", 1440, 288, 0, 0, 0x80000003},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.props);
    ASSERT_EQ(Build("Text", "Editable", r.props), 0);
    ASSERT_EQ(Slot(3).size(), 36u);
    EXPECT_EQ(W(3, 0), 0xFFF7);
    EXPECT_EQ(L(3, 4), r.style);
    EXPECT_EQ(W(3, 8), r.flags);
    EXPECT_EQ(W(3, 10), r.width);
    EXPECT_EQ(W(3, 12), r.height);
    EXPECT_EQ(W(3, 22), r.percent);
    EXPECT_EQ(L(1, 8) & 0x80, 0x80u);  // the extension knows the field is native
  }
  // The slots still hold the last row of the loop, the one with MaxChars=12.
  EXPECT_EQ(W(3, 18), 12);
}

TEST_F(FieldTest, DateAndNumberFormats) {
  ASSERT_EQ(Build("Date", "Editable", "DTMonthFormat=MMM DateFormat=YYYYMMDD TimeFormat=hhmmss TimeZone=ALWAYS"), 0);
  const Bytes ext2 = Slot(2);
  ASSERT_EQ(ext2.size(), 80u);
  EXPECT_EQ(ext2[58], 3);
  EXPECT_EQ(ext2[57], 0);  // the year format is left alone
  EXPECT_EQ(ext2[47], 1);
  // Without ISOCountry= the country at offset 35 is 840; the currency field below sets it to 826.
  EXPECT_EQ(plat::LoadU32(ext2.data() + 35), 840u);
  // TimeZone=ALWAYS gives the 2 at offset 16. The next build spells it in small letters and gets 0
  // there.
  EXPECT_EQ((Bytes{B(0, 14), B(0, 15), B(0, 16), B(0, 17)}), (Bytes{4, 0, 2, 0}));
  // "timezone" values other than NEVER are compared exactly.
  ASSERT_EQ(Build("Date", "Editable", "TimeZone=always Output4DigitYear=Always DTHideCurrentYear=Yes"), 0);
  EXPECT_EQ(B(0, 16), 0);
  EXPECT_EQ(B(2, 65), 0x0A);

  ASSERT_EQ(Build("Number", "Editable", "NumberFormat=Currency ParensWhenNegative=Yes CurrencyISOSym=Yes "
                                        "NumberDigits=2 ISOCountry=826"), 0);
  EXPECT_EQ((Bytes{B(0, 10), B(0, 11), B(0, 12)}), (Bytes{2, 3, 0x02}));
  EXPECT_EQ(B(2, 30), 0x04);
  EXPECT_EQ(B(2, 28), 1);
  // The country lies at the same offset as in the date field, so the one property serves both
  // types.
  EXPECT_EQ(L(2, 35), 826u);
  ASSERT_EQ(Build("Number", "Editable", "ThousandsPunctuated=Yes NumberAttribs=Percent,Vary"), 0);
  EXPECT_EQ(B(0, 12), 0x04);  // attributes without NumberFormat= are read from NumberAttribs= only
}

TEST_F(FieldTest, KeywordChoices) {
  // The list ends at the empty choice: "a,b,,c" stores a and b, and c is dropped.
  ASSERT_EQ(Build("Dialog list", "Editable", "", "K", "a,b,,c"), 0);
  // A count of 2, the two lengths of 1, then the characters without separators: 8 bytes in all.
  const Bytes tv = {2, 0, 1, 0, 1, 0, 'a', 'b'};
  const Bytes field = Slot(0);
  // 36 fixed bytes, one for the name "K" and the 8 of the list make 45. The choices stand at the
  // very end of the record, and offset 34 holds their length.
  ASSERT_EQ(field.size(), 36u + 1 + tv.size());
  EXPECT_EQ(Bytes(field.end() - static_cast<std::ptrdiff_t>(tv.size()), field.end()), tv);
  EXPECT_EQ(W(0, 34), tv.size());
  // The number of columns is stored from bit 25 upwards. Two choices get 1 column and the ten
  // below get 4; NumberKeywordColumns=0 overrides this and leaves the bits clear.
  EXPECT_EQ(L(1, 4), 1u << 25);

  ASSERT_EQ(Build("Dialog list", "Editable", "KeywordBorder=none", "K", "1,2,3,4,5,6,7,8,9,10"), 0);
  // 4 << 25 is 0x08000000, so it does not overlap the border bit and the two add up to 0x28000000.
  EXPECT_EQ(L(1, 4), (4u << 25) | 0x20000000u);
  ASSERT_EQ(Build("Dialog list", "Editable", "NumberKeywordColumns=0", "K", "1,2,3"), 0);
  EXPECT_EQ(L(1, 4), 0u);
  // Another choice style stores nothing; choices of a field that has no keywords are ignored.
  ASSERT_EQ(Build("Dialog list", "Editable", "ChoiceStyle=Table", "K", "a,b"), 0);
  EXPECT_EQ(W(0, 34), 0);
  ASSERT_EQ(Build("Text", "Editable", "", "K", "a,b"), 0);
  EXPECT_EQ(W(0, 34), 0);

  std::vector<std::uint8_t> compiled;
  ASSERT_EQ(plat::FormulaCompileBytes("\"x\":\"y\"", &compiled, nullptr), 0);
  ASSERT_EQ(Build("Dialog list", "Editable", "ChoiceStyle=formula", "K", "\"x\":\"y\""), 0);
  EXPECT_EQ(W(0, 34), compiled.size() + 2);
  // A choice formula is preceded by two zero bytes where a list has its count, hence the compiled
  // size plus 2.
  Bytes expected = {0, 0};
  expected.insert(expected.end(), compiled.begin(), compiled.end());
  const Bytes with_formula = Slot(0);
  // Has to hold before the tail is cut out, or the iterator would be moved back past the start of
  // the record.
  ASSERT_GE(with_formula.size(), expected.size());
  EXPECT_EQ(Bytes(with_formula.end() - static_cast<std::ptrdiff_t>(expected.size()), with_formula.end()), expected);
}

TEST_F(FieldTest, FormulasAndTheirFailure) {
  std::vector<std::uint8_t> one, two;
  ASSERT_EQ(plat::FormulaCompileBytes("1+1", &one, nullptr), 0);
  ASSERT_EQ(plat::FormulaCompileBytes("@Trim(F)", &two, nullptr), 0);
  // The numbers after the formulas are their lengths in characters, 3 for "1+1" and 8 for
  // "@Trim(F)".
  ASSERT_EQ(BuildField(1, item_, "Sum", "Number", "Computed", "1+1", 3, "@Trim(F)", 8, nullptr, 0, "", nullptr, 0,
                       "About", "", 0, chunk_.get()),
            0);
  // The 36 zeros only stand in for the fixed part, which is left out of the comparison below.
  // After it come the first formula, the second, the name and the description, with nothing
  // between them.
  Bytes expected(36, 0);
  expected.insert(expected.end(), one.begin(), one.end());
  expected.insert(expected.end(), two.begin(), two.end());
  for (char ch : std::string("SumAbout")) expected.push_back(static_cast<std::uint8_t>(ch));
  const Bytes field = Slot(0);
  ASSERT_EQ(field.size(), expected.size());
  EXPECT_EQ(Bytes(field.begin() + 36, field.end()), Bytes(expected.begin() + 36, expected.end()));
  // The lengths that let a reader split the tail: the formulas at 22, 24 and 28, the name at 30
  // and the description at 32. The third formula was not given, so its length is 0; "Sum" has 3
  // characters and "About" 5.
  EXPECT_EQ((std::vector<std::uint16_t>{W(0, 22), W(0, 24), W(0, 28), W(0, 30), W(0, 32)}),
            (std::vector<std::uint16_t>{static_cast<std::uint16_t>(one.size()), static_cast<std::uint16_t>(two.size()),
                                        0, 3, 5}));

  // "1+" does not compile, and the builder has to report that rather than store the field without
  // its formula.
  EXPECT_NE(BuildField(1, item_, "Bad", "Text", "Editable", "1+", 2, nullptr, 0, nullptr, 0, "", nullptr, 0, "", "",
                       0, chunk_.get()),
            0);
  EXPECT_EQ(Slot(0), Bytes());  // no field is left for the writer
  // A formula inside a property is compiled too, and its failure fails the build in the same way.
  EXPECT_NE(Build("Text", "Editable", "ComputedHTML=@If("), 0);
}

TEST_F(FieldTest, WriterGivesEachFieldAFreeNameAndWritesTheGroup) {
  // An ordinary item on the note also takes up a name, so the first field cannot be called Total
  // although no field has that name yet.
  ASSERT_EQ(plat::nsf::ItemSetText(note_, "Total", "9"), 0);
  ASSERT_EQ(Build("Number", "Editable", "", "Total"), 0);
  ASSERT_EQ(UpdateFieldsItem("Total", nullptr, 1, "Add", ctx()), 0);
  // The same prepared group is written a second time. The free name is looked for at each write,
  // not at the build.
  ASSERT_EQ(UpdateFieldsItem("Total", nullptr, 1, "Add", ctx()), 0);
  ASSERT_EQ(Build("Text", "Editable", "", "Q3"), 0);
  ASSERT_EQ(UpdateFieldsItem("Q3", nullptr, 0, "Add", ctx()), 0);
  ASSERT_EQ(UpdateFieldsItem("Q3", nullptr, 0, "Add", ctx()), 0);
  // The number is appended directly to Total. Q3 already ends in a digit, so an underscore keeps
  // the number apart and gives Q3_1, not Q31. The first Q3 was free and is used unchanged.
  EXPECT_EQ(Fields(), (std::vector<std::string>{"Total1", "Total2", "Q3", "Q3_1"}));
  // The placeholder reserves each name: flag 0x0100, no value.
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "Total1", &ref), 0);
  EXPECT_EQ(ref.flags & 0x0100, 0x0100);
  EXPECT_EQ(ref.value_length, 2u);

  // 4 + 31 bytes put the country 840 at offset 35, and 4 + 41 more fill the 80 bytes.
  Bytes ext2 = Expect().U16(0xFFFE).U16(80).Zeros(31).U32(840).Zeros(41);
  Bytes ext = Expect().U16(0xFFB0).U16(20).Zeros(16);
  // The record was built for "Total" and written as "Total1", so the writer has to update both the
  // name length at offset 30, to 6, and the record length, to 36 + 6 = 42.
  Bytes field = Expect().U16(0xFF8A).U16(42).U16(0x008A).U16(768).Zeros(22).U16(6).Zeros(4).Text("Total1");
  const std::vector<Bytes> w = Written();
  // Two wrapped groups of six records each come first; the check guards the indexing below.
  ASSERT_GE(w.size(), 12u);
  EXPECT_EQ(w[0], BeginRecord(0xFF8A, 0));
  EXPECT_EQ(w[1], ext2);
  EXPECT_EQ(w[2], ext);
  EXPECT_EQ(w[3], field);
  EXPECT_EQ(w[4], EndRecord(0xFF8A, 0));
  EXPECT_EQ(Signatures()[5], 0xFF85);
  // The second group starts at index 6 and its field is the fourth record of the group, hence
  // index 9.
  EXPECT_EQ(std::string(w[9].end() - 6, w[9].end()), "Total2");
  // Unwrapped: no begin, end or text.
  EXPECT_EQ(Signatures().size(), 6u + 6u + 3u + 3u);
  EXPECT_EQ(std::string(w.back().end() - 4, w.back().end()), "Q3_1");

  // "Modify" registers nothing; "Raw" keeps a name in use.
  ASSERT_EQ(UpdateFieldsItem("Q3", nullptr, 0, "Modify", ctx()), 0);
  // No name is looked for here, so the field is written as Q3 although Q3 and Q3_1 both exist.
  ASSERT_EQ(UpdateFieldsItem("Q3", nullptr, 0, "Raw", ctx()), 0);
  EXPECT_EQ(Fields().size(), 4u);
  const Bytes last = Written().back();
  EXPECT_EQ(std::string(last.end() - 2, last.end()), "Q3");
}

TEST_F(FieldTest, NoFreeNameIsRefusedWithNothingWritten) {
  ASSERT_EQ(plat::nsf::ItemSetText(note_, "N", ""), 0);
  // Takes up N1 to N9999, which together with N itself leaves the numbering no free name.
  for (int i = 1; i <= 9999; ++i) ASSERT_EQ(plat::nsf::ItemAppend(note_, 0, "N" + std::to_string(i), 1280, {}), 0);
  ASSERT_EQ(Build("Text", "Editable", "", "N"), 0);
  // The name is settled before anything is written, so the failure leaves both the output and the
  // field list as they were.
  EXPECT_EQ(UpdateFieldsItem("N", nullptr, 1, "Add", ctx()), 20017);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(plat::nsf::ItemGetTextListCount(note_, "$Fields"), 0);
}

TEST_F(FieldTest, EventsFromTheChunksReturnStrings) {
  // The HTML id adds the 0xFFF9 record that is expected after the field below.
  ASSERT_EQ(Build("Text", "Editable", "FieldHTMLID='f1'", "Ev"), 0);
  // Each string has the form language, event, code, separated by colons. The language decides
  // where the code goes: JavaScript into records after the field, LotusScript into a script module
  // on the note.
  chunk_->SetEventRetString(1, "Javascript:OnBlur:alert(1)", 100);
  chunk_->SetEventRetString(2, "LotusScript:Entering:Print 1", 100);
  chunk_->SetEventRetString(3, "javascript:OnNowhere:x()", 100);
  // The error is returned, yet the field and its two valid events are written all the same, as the
  // checks below show.
  EXPECT_EQ(UpdateFieldsItem("Ev", nullptr, 0, "Add", ctx()), 257);  // the unknown event word
  const std::vector<Bytes> w = Written();
  ASSERT_EQ(Signatures(), (std::vector<std::uint16_t>{0xFFFE, 0xFFB0, 0xFF8A, 0xFFF9, 0xFFDC, 0xFF7A}));
  EXPECT_EQ(w[3], Expect().U16(0xFFF9).U16(32).Zeros(4).U16(12).U16(4).U32(9).Zeros(16).bytes());
  // The script has 8 bytes and is followed by two zero bytes; the 10 at offset 6 counts both. 18 +
  // 10 gives the record length of 28.
  EXPECT_EQ(w[4], Expect().U16(0xFFDC).U16(28).U16(0xFFF9).U16(10).Zeros(10).Text("alert(1)").Zeros(2).bytes());
  std::string module;
  // The module is kept in an item named after the field, with "$$" in front.
  ASSERT_EQ(plat::nsf::ItemGetText(note_, "$$Ev", &module), 0);
  // Only the LotusScript event appears here. It needs three places that must agree: the forward
  // declaration, the binding in BindEvents and the Sub with the code itself.
  EXPECT_EQ(module,
            "'++LotusScript Development Environment:2:5:(Options):0:66\n"
            "'++LotusScript Development Environment:2:5:(Forward):0:1\n"
            "Declare Sub Entering(Source As Field)\n"
            "'++LotusScript Development Environment:2:5:(Declarations):0:2\n"
            "'++LotusScript Development Environment:2:2:BindEvents:1:129\n"
            "Private Sub BindEvents(Byval Objectname_ As String)\n"
            "  Static Source As FIELD\n"
            "  Set Source = Bind(Objectname_)\n"
            "  On Event Entering From Source Call Entering\n"
            "End Sub\n"
            "'++LotusScript Development Environment:2:2:Entering:1:12\n"
            "Sub Entering(Source As Field)\nPrint 1\nEnd Sub");
  plat::nsf::ItemRef ref;
  ASSERT_EQ(plat::nsf::ItemFind(note_, "$$Ev", &ref), 0);
  EXPECT_EQ(ref.flags & 0x0001, 0x0001);
}

}  // namespace
