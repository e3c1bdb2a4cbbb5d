// nsf render --form on a note whose form has a subform, a rich-text field, a check-box field and text
// fields: python's html.parser finds every field value and every character of the rich text, in the
// order the form places them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "support/cdrecords.h"
#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A field group (begin, field record, end) of a field with its data type, flags and static choices.
void Field(qvtest::CdRecords& r, const std::string& name, std::uint16_t data_type, std::uint16_t flags = 0,
           const std::vector<std::string>& choices = {}) {
  // A choice list is a count, then each length, then the texts end to end. For "Red|r" and
  // "Green|g" that is 2, 5, 7 and 12 characters, 18 bytes in all. Without choices it stays empty
  // and its length in the record is 0.
  Bytes list;
  if (!choices.empty()) {
    plat::ByteWriter w(&list);
    w.U16(static_cast<std::uint16_t>(choices.size()));
    for (const std::string& c : choices) w.U16(static_cast<std::uint16_t>(c.size()));
    for (const std::string& c : choices) w.Text(c);
  }
  // The name and the list follow a 36-byte head, so Colour with its two choices takes 36 + 6 + 18
  // = 60 bytes. Head bytes not stored below stay zero.
  Bytes field(36 + name.size() + list.size(), 0);
  plat::StoreU16(field.data(), 0xFF8A);
  // The length counts the whole record, head included.
  plat::StoreU16(field.data() + 2, static_cast<std::uint16_t>(field.size()));
  plat::StoreU16(field.data() + 4, flags);
  plat::StoreU16(field.data() + 6, data_type);
  plat::StoreU32(field.data() + 18, 0x0A000001);
  plat::StoreU16(field.data() + 30, static_cast<std::uint16_t>(name.size()));
  plat::StoreU16(field.data() + 34, static_cast<std::uint16_t>(list.size()));
  // The name comes first and the list directly after it; the lengths at offsets 30 and 34 mark
  // where each ends.
  std::copy(name.begin(), name.end(), field.begin() + 36);
  std::copy(list.begin(), list.end(), field.begin() + 36 + static_cast<std::ptrdiff_t>(name.size()));
  r.Begin(0xFF8A).Whole(field).End(0xFF8A);
}

// A subform placed by name: hotspot begin of type 14 with the name as its data, and its end.
void Subform(qvtest::CdRecords& r, const std::string& name) {
  Bytes begin(12 + name.size(), 0);
  plat::StoreU16(begin.data(), 0xFFAD);
  plat::StoreU16(begin.data() + 2, static_cast<std::uint16_t>(begin.size()));
  plat::StoreU16(begin.data() + 4, 14);
  plat::StoreU16(begin.data() + 10, static_cast<std::uint16_t>(name.size()));
  std::copy(name.begin(), name.end(), begin.begin() + 12);
  r.Whole(begin).Whole({174, 2});
}

// Stores one form note holding the body as its $Body item. A failed ASSERT returns from this
// helper only, so the caller carries on.
void SaveDesign(plat::nsf::DBHANDLE db, const char* title, const char* flags, const qvtest::CdRecords& body,
                bool is_default) {
  plat::nsf::NOTEHANDLE form = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db, &form), plat::NOERROR);
  plat::nsf::NoteClassSet(form, static_cast<std::uint16_t>(plat::nsf::NOTE_CLASS_FORM |
                                                           (is_default ? plat::nsf::NOTE_CLASS_DEFAULT : 0)));
  plat::nsf::ItemSetText(form, "$TITLE", title);
  if (*flags) plat::nsf::ItemSetText(form, "$Flags", flags);
  ASSERT_EQ(plat::nsf::ItemAppend(form, 0, "$Body", plat::nsf::TYPE_COMPOSITE, body.bytes()), plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteUpdate(form, 0), plat::NOERROR);
  plat::nsf::NoteClose(form);
}

// Each test starts from a fresh database with the form Memo, the subform Footer that it names, and
// one note filled in for both.
class NsfRenderFormTest : public ::testing::Test {
 protected:
  qvtest::ToolResult Nsf(const std::string& args) { return qvtest::RunNsf(ini_, args, ""); }
  void SetUp() override {
    ASSERT_EQ(Nsf("create r.nsf").rc, 0);
    plat::nsf::DBHANDLE db = 0;
    ASSERT_EQ(plat::nsf::DbOpen("r.nsf", &db), plat::NOERROR);
    qvtest::CdRecords form;
    form.PabDefinition(1).Paragraph().PabReference(1).Text("Subject: ");
    Field(form, "Subject", 1280);
    form.Paragraph().PabReference(1).Text("Colour: ");
    // The part after the bar is the stored value: the note holds "r", while the page is expected
    // to show "Red" and "Green".
    Field(form, "Colour", 1280, 0x0200 | 0x4000, {"Red|r", "Green|g"});
    form.Paragraph().PabReference(1);
    Field(form, "Notes", 1);
    form.Paragraph().PabReference(1);
    // Only the name is recorded here; the Footer note itself is saved below, before anything is
    // rendered.
    Subform(form, "Footer");
    form.Paragraph().PabReference(1).Text("End of memo");
    SaveDesign(db, "Memo", "", form, true);
    qvtest::CdRecords footer;
    footer.PabDefinition(1).Paragraph().PabReference(1).Text("Signed: ");
    // Signer has its value in the main note, so the subform's field must be filled from the note
    // being rendered.
    Field(footer, "Signer", 1280);
    SaveDesign(db, "Footer", "U", footer, false);
    qvtest::CdRecords notes;
    notes.PabDefinition(1).Paragraph().PabReference(1).Text("Rich & <text> one").Paragraph().PabReference(1).Text(
        "second line");
    unid_ = qvtest::StoreRichTextNote(
        db, notes, "Notes", {{"Form", "Memo"}, {"Subject", "Hello <world> & you"}, {"Colour", "r"}, {"Signer", "Ann"}});
    // Closed before the id is checked, because a failed ASSERT returns at once and would leave the
    // database open.
    plat::nsf::DbClose(db);
    ASSERT_FALSE(unid_.empty());
  }
  // The page's text as html.parser reads it (references resolved), one line.
  std::string PageText(const std::string& page) {
    // Both streams are temporaries, closed at the end of their statements, so the files are
    // complete before python reads them.
    std::ofstream(ini_.File("page.html")) << page;
    // The skip count is a depth: a style inside the head raises it to 2, and text counts again
    // only once both have closed. Leaving out the head keeps a page title from matching an
    // expected piece. Runs of white space, line breaks included, become one space.
    std::ofstream(ini_.File("text.py")) << R"(import sys
from html.parser import HTMLParser
parts = []
class P(HTMLParser):
    skip = 0
    def handle_starttag(self, tag, attrs):
        if tag in ("script", "style", "head"): self.skip += 1
    def handle_endtag(self, tag):
        if tag in ("script", "style", "head"): self.skip -= 1
    def handle_data(self, data):
        if not self.skip: parts.append(data)
P(convert_charrefs=True).feed(open(sys.argv[1], encoding="utf-8").read())
sys.stdout.write(" ".join(" ".join(parts).split()))
)";
    // Python's errors go into the same file, so a failing script shows its traceback in the
    // returned text.
    const std::string cmd = "python3 '" + ini_.File("text.py") + "' '" + ini_.File("page.html") + "' >'" +
                            ini_.File("text.txt") + "' 2>&1";
    // EXPECT, since ASSERT cannot be used in a function that returns a value.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return qvtest::Slurp(ini_.File("text.txt"));
  }

  qvtest::TempNotesIni ini_;
  std::string unid_;
};

TEST_F(NsfRenderFormTest, EveryValueInTheFormsOrder) {
  // The empty name leaves the choice to the tool; Memo is both the note's Form value and the
  // default form, so both runs must give the same order.
  for (const char* form : {"''", "Memo"}) {
    const qvtest::ToolResult r = Nsf("render r.nsf " + unid_ + " --form " + form);
    ASSERT_EQ(r.rc, 0) << r.err;
    const std::string text = PageText(r.out);
    const char* expected[] = {"Subject:", "Hello <world> & you", "Colour:", "Red", "Green",
                              "Rich & <text> one", "second line", "Signed:", "Ann", "End of memo"};
    // Each search starts where the last match ended, so a piece that appears only too early fails.
    // With "Subject:" found at 0, the next search starts at 8, finds the greeting at 9 and moves
    // on to 28. Other text between the pieces is allowed.
    std::size_t at = 0;
    for (const char* piece : expected) {
      const std::size_t found = text.find(piece, at);
      ASSERT_NE(found, std::string::npos) << "'" << piece << "' after offset " << at << " in: " << text;
      at = found + std::string(piece).size();
    }
  }
}

}  // namespace
