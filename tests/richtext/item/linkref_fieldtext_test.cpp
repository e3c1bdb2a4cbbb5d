// Link references across several link-table items, and field values as text (item or formula, list
// separators, stored formula results, values larger than the scratch text), on a real database.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/core/host.h"
#include "platform/formula/formula.h"
#include "platform/nsf/item.h"
#include "richtext/item/fieldtext.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/rtfixture.h"

namespace nsf = plat::nsf;
using rtfix::Bytes;

namespace {

// A link table value (without type word): count, then 40-byte entries filled with first, first+1, ...
Bytes LinkTable(std::uint8_t first, std::uint16_t count) {
  // The count is stored low byte first.
  Bytes v{static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8)};
  // Every byte of an entry has the same value, first + i, so one byte of a resolved link tells
  // which entry it came from.
  for (std::uint16_t i = 0; i < count; ++i) v.insert(v.end(), kNoteLinkSize, static_cast<std::uint8_t>(first + i));
  return v;
}

// Collects the host's messages, so that the tests can check the wording of a failure as well as
// its status.
class LinkRefTest : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    RichTextDb::SetUp();
    // The callback captures this fixture, so TearDown must remove it before the fixture is
    // destroyed.
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text); });
    // With suppression on, no message would reach the callback and the checks on messages_.back()
    // would have nothing to read.
    g_SuppressMessages = 0;
  }
  void TearDown() override {
    g_SuppressMessages = 1;
    plat::SetHostCallback(nullptr);
    RichTextDb::TearDown();
  }
  std::vector<std::string> messages_;
};

// The two items hold three and five entries, numbered on without a gap: 0 to 2 in the first, 3 to
// 7 in the second.
TEST_F(LinkRefTest, EntriesNumberedAcrossItems) {
  AppendItem("$Links", LinkTable(0, 3), 7);
  AppendItem("$Links", LinkTable(3, 5), 7);
  std::uint8_t link[kNoteLinkSize] = {};
  // Reference 4 passes the three entries of the first item and leaves 4 - 3 = 1 as the index in
  // the second.
  EXPECT_EQ(ResolveLinksReference(note_, link, 4, 1, 0), 0);
  EXPECT_EQ(link[0], 4);  // the second item's entry 1
  EXPECT_EQ(ResolveLinksReference(note_, link, 2, 1, 0), 0);
  // Byte 39 is the last of the 40, so the entry was copied to its end.
  EXPECT_EQ(link[39], 2);
  // The marker value occurs in neither table, so any write by the failing call would show.
  std::memset(link, 0xEE, sizeof link);
  // Entries 0 to 7 exist, so 8 is the first reference past the end.
  EXPECT_NE(ResolveLinksReference(note_, link, 8, 1, 0), 0);
  EXPECT_EQ(messages_.back(), "ZALTO: Inaccessible $Links to reference");
  EXPECT_EQ(link[0], 0xEE);  // nothing written on failure
  // Entry 0 exists, yet the call fails with the fourth argument 0, and the message differs too:
  // "$Links reference" in place of "$Links to reference".
  EXPECT_EQ(ResolveLinksReference(note_, link, 0, 0, 0), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(messages_.back(), "ZALTO: Inaccessible $Links reference");
  // With the last argument 1 the form's table is searched as well, and the message names both.
  EXPECT_NE(ResolveLinksReference(note_, link, 9, 1, 1), 0);
  EXPECT_EQ(messages_.back(), "ZALTO: Inaccessible $Links and $FormLinks to reference");
  g_SuppressMessages = 1;
  const std::size_t shown = messages_.size();
  EXPECT_NE(ResolveLinksReference(note_, link, 9, 0, 1), 0);
  // Suppression silences the message only. The call still returns its error.
  EXPECT_EQ(messages_.size(), shown);
}

TEST_F(LinkRefTest, FormLinksFallbackAndShortTables) {
  AppendItem("$FormLinks", LinkTable(50, 1), 7);
  std::uint8_t link[kNoteLinkSize] = {};
  // There is no "$Links" item, so with the last argument 1 the entry comes from "$FormLinks". The
  // same call with 0 fails below, although the table is there.
  EXPECT_EQ(ResolveLinksReference(note_, link, 0, 1, 1), 0);
  EXPECT_EQ(link[0], 50);
  EXPECT_NE(ResolveLinksReference(note_, link, 0, 1, 0), 0);
  EXPECT_EQ(messages_.back(), "ZALTO: Inaccessible $Links to reference");
  // A table whose count claims more entries than its value holds serves only the entries it holds.
  Bytes short_table = LinkTable(10, 2);
  // Only the low byte of the count changes: the table now claims 9 entries but still has the bytes
  // of 2.
  short_table[0] = 9;
  AppendItem("$Links", short_table, 7);
  EXPECT_EQ(ResolveLinksReference(note_, link, 1, 1, 0), 0);
  EXPECT_EQ(link[0], 11);
  // Reference 2 lies within the claimed 9 but past the stored bytes, so the size of the value
  // decides and not the count.
  EXPECT_NE(ResolveLinksReference(note_, link, 2, 1, 0), 0);
}

// A field record: flags, data type, delimiter, general number format, formula and item name.
Bytes FieldRecord(std::uint16_t flags, std::uint16_t type, std::uint16_t delimiter, const std::string& formula,
                  const std::string& name) {
  // Stays empty when there is no formula, which gives the record a formula length of 0.
  Bytes compiled;
  if (!formula.empty()) {
    EXPECT_EQ(plat::FormulaCompileBytes(formula, &compiled, nullptr), plat::NOERROR);
  }
  // The fixed part starts as zeros, so each field not set below reads as 0.
  Bytes r(kFieldRecordFixed, 0);
  // Writes a word low byte first. It indexes into r on each call, so it still works after the
  // inserts below have made the vector reallocate.
  auto put16 = [&](std::size_t at, std::uint16_t v) {
    r[at] = static_cast<std::uint8_t>(v);
    r[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  put16(0, 0xFF8A);
  put16(4, flags);
  put16(6, type);
  put16(8, delimiter);
  put16(22, static_cast<std::uint16_t>(compiled.size()));
  put16(30, static_cast<std::uint16_t>(name.size()));
  // The variable part is the formula followed by the name. The two lengths at 22 and 30 are what
  // separates them, so this order must hold.
  r.insert(r.end(), compiled.begin(), compiled.end());
  r.insert(r.end(), name.begin(), name.end());
  // The record length comes last because it is known only once formula and name are in place.
  put16(2, static_cast<std::uint16_t>(r.size()));
  return r;
}

class FieldTextTest : public rtfix::RichTextDb {
 protected:
  // Runs one record through the function and returns the text left in the session. The status goes
  // to status_ without a check, so a test that expects a refusal can read it there.
  std::string Text(const Bytes& record, int store = 0) {
    cdrecord_info node;
    node.data = const_cast<std::uint8_t*>(record.data());
    node.record_length = static_cast<std::uint32_t>(record.size());
    node.signature = 0xFF8A;
    status_ = GetFieldOrFormulaText(session_.get(), nullptr, note_, &node, nullptr, nullptr, nullptr, store);
    // The bytes belong to the caller's record, so the node lets go of them before it is destroyed.
    node.data = nullptr;
    // Built with the stored length, because list values can contain zero bytes.
    return std::string(session_->scratch, session_->scratch_length);
  }
  plat::STATUS status_ = 0;
};

TEST_F(FieldTextTest, ItemOrFormulaAndStoredResult) {
  ASSERT_EQ(nsf::ItemSetText(note_, "Computed", "item value"), plat::NOERROR);
  // The note has the item and the record has a formula: the item's value is the one used.
  EXPECT_EQ(Text(FieldRecord(0x0100, 1280, 0, "\"formula value\"", "Computed")), "item value");
  EXPECT_EQ(Text(FieldRecord(0x0002, 1280, 0, "\"default\"", "Editable")), "default");
  // The formula supplied the text, but with store 0 the result is not written to the note.
  EXPECT_FALSE(nsf::ItemIsPresent(note_, "Editable"));
  EXPECT_EQ(Text(FieldRecord(0x0402, 1280, 0, "\"default\"", "Editable"), 1), "default");
  nsf::ItemRef ref;
  ASSERT_EQ(nsf::ItemFind(note_, "Editable", &ref), plat::NOERROR);
  std::uint16_t flags = 0;
  ASSERT_EQ(nsf::ItemQuery(note_, ref.id, nullptr, &flags, nullptr, nullptr), plat::NOERROR);
  // The stored result carries exactly these two flags.
  EXPECT_EQ(flags, nsf::ITEM_SUMMARY | nsf::ITEM_PROTECTED);
  // An empty formula result gives way to the item the note holds.
  ASSERT_EQ(nsf::ItemSetText(note_, "Kept", "kept"), plat::NOERROR);
  // The formula does give a result here, but an empty one, so the item's text is used.
  EXPECT_EQ(Text(FieldRecord(0x0100, 1280, 0, "\"\"", "Kept")), "kept");
  EXPECT_EQ(Text(FieldRecord(0x0002, 1280, 0, "", "Missing")), "");
}

TEST_F(FieldTextTest, ListsNumbersAndSeparators) {
  // The value is a count of 3, a zero word and then three doubles of 8 bytes each, 28 bytes in
  // all.
  ASSERT_EQ(nsf::ItemAppend(note_, 0, "Numbers", nsf::TYPE_NUMBER_RANGE,
                            [] {
                              Bytes v{3, 0, 0, 0};
                              for (double d : {1.0, 2.0, 3.0}) {
                                std::uint8_t b[8];
                                std::memcpy(b, &d, 8);
                                v.insert(v.end(), b, b + 8);
                              }
                              return v;
                            }()),
            plat::NOERROR);
  EXPECT_EQ(Text(FieldRecord(0x0002, 768, 0x2000, "", "Numbers")), "1,2,3");
  ASSERT_EQ(nsf::ItemSetTextList(note_, "List", {"a", "b"}), plat::NOERROR);
  // The expected text has an explicit length, since a plain literal would end at the zero byte
  // between the entries.
  EXPECT_EQ(Text(FieldRecord(0x0002, 1281, 0x4000, "", "List")), std::string("a\0b", 3));
  EXPECT_EQ(Text(FieldRecord(0x0002, 1281, 0x5000, "", "List")), std::string("a\0b", 3));
  EXPECT_EQ(Text(FieldRecord(0x0002, 1281, 0x1000, "", "List")), "a b");
  EXPECT_EQ(Text(FieldRecord(0x0002, 1281, 0x0000, "", "List")), "a;b");
  // There is no item "Absent", so the formula is evaluated: 1+1 gives "2".
  EXPECT_EQ(Text(FieldRecord(0x0002, 1281, 0x3000, "@Text(1+1)", "Absent")), "2");
}

TEST_F(FieldTextTest, ValuesLargerThanTheScratchAndBadRecords) {
  const std::string big(kScratchSize + 50, 'b');
  ASSERT_EQ(nsf::ItemSetText(note_, "Big", big), plat::NOERROR);
  // Without a formula, the oversized value is cut to one character less than the scratch size.
  EXPECT_EQ(Text(FieldRecord(0x0002, 1280, 0, "", "Big")), std::string(kScratchSize - 1, 'b'));
  // With a formula, the item that does not fit gives way to the formula's result, unlike a fitting
  // item, which wins over it.
  EXPECT_EQ(Text(FieldRecord(0x0002, 1280, 0, "\"small\"", "Big")), "small");
  session_->scratch_length = 3;
  std::strcpy(session_->scratch, "old");
  // The null record node is refused before the scratch text is touched, so the earlier "old"
  // remains.
  EXPECT_EQ(GetFieldOrFormulaText(session_.get(), nullptr, note_, nullptr, nullptr, nullptr, nullptr, 0),
            plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_STREQ(session_->scratch, "old");
  // A name length that runs past the record.
  Bytes bad = FieldRecord(0x0002, 1280, 0, "", "Big");
  // Byte 30 is the low byte of the name length. It claims 200 characters where the record ends
  // after the 3 of "Big".
  bad[30] = 200;
  Text(bad);
  EXPECT_EQ(status_, plat::ERR_BAD_ARGUMENT_SYS);
}

}  // namespace
