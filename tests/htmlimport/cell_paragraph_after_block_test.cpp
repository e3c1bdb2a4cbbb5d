// Text that follows a block inside a table cell: the paragraph it goes on in must be fitted to the cell
// (in the extended form, no left or first-line offset of an inch or more, which the table's own margin
// already gives), and its
// definition must stand before the reference, in the item as it starts (with or without the item's own
// definition of the default style) and one table deeper.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "import_fixture.h"
#include "richtext/records/pabdef.h"

namespace {

using qvimport::ImportDb;
using qvimport::Record;

std::uint16_t U16(const Record& r, std::size_t at) {
  return static_cast<std::uint16_t>(r.raw.at(at) | (r.raw.at(at + 1) << 8));
}

// The item's own default definition as a new field holds it: id 1, 82 bytes, margins given as offsets of
// an inch.
rtfix::Bytes ItemDefaultDefinition() {
  _CDPABDEFEXT pab = DefaultPabDefinition(1);
  pab.signature = 0xFF82;
  pab.length = 82;
  pab.flags = 0x0100;
  pab.flags2 = 0x0494;
  pab.left_margin_offset = 1440;
  pab.first_line_offset = 1440;
  pab.right_margin_percent = 100;
  rtfix::Bytes bytes(82);
  std::memcpy(bytes.data(), &pab, bytes.size());
  return bytes;
}

struct Case {
  const char* name;
  bool item_has_default;
  const char* html;
};

class CellFit : public ImportDb {
 protected:
  // A fresh note whose field holds the item's default definition, its reference and an empty text.
  void NoteWithItemDefault() {
    plat::nsf::NoteClose(note_);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
    AppendItem("Body", rtfix::Records({ItemDefaultDefinition(), rtfix::Bytes{131, 4, 1, 0}, rtfix::TextRecord("")}));
  }
};

class CellParagraphAfterBlock : public CellFit, public ::testing::WithParamInterface<Case> {};

TEST_P(CellParagraphAfterBlock, IsFittedToTheCellAndDefinedBeforeUse) {
  const Case& k = GetParam();
  if (k.item_has_default) NoteWithItemDefault();
  else NewNote();
  ASSERT_EQ(Append(3, k.html), 0);
  const std::vector<Record> records = Stored();
  // The reference in force at "bbb", then the definition of that id written before it.
  std::size_t reference = records.size();
  std::size_t text = records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (records[i].signature == 131) reference = i;
    if (records[i].signature == 0xFF85 && records[i].text == "bbb") {
      text = i;
      break;
    }
  }
  ASSERT_LT(text, records.size());
  ASSERT_LT(reference, text);
  const std::uint16_t id = U16(records[reference], 2);
  const Record* definition = nullptr;
  for (std::size_t i = 0; i < reference; ++i)
    if (records[i].signature == 0xFF82 && U16(records[i], 4) == id) definition = &records[i];
  ASSERT_TRUE(definition) << "paragraph id " << id << " has no definition before its reference";
  if (U16(*definition, 2) <= 70) return;  // the short form has no offsets
  EXPECT_LT(U16(*definition, 70), 1440) << "left-margin offset";
  EXPECT_LT(U16(*definition, 74), 1440) << "first-line offset";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CellParagraphAfterBlock,
    ::testing::Values(
        Case{"ItemDefault", true, "<table><tr><td><p>aaa</p>bbb</td></tr></table>"},
        Case{"NoItemDefault", false, "<table><tr><td><p>aaa</p>bbb</td></tr></table>"},
        Case{"AfterTheSecondBlock", true, "<table><tr><td><p>a</p>x<p>aaa</p>bbb</td></tr></table>"},
        Case{"NestedTable", true,
             "<table><tr><td>o<table><tr><td><p>aaa</p>bbb</td></tr></table></td></tr></table>"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
