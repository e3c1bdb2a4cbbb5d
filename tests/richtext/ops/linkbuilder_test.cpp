// Link builders: doclinks from the chunk's link description (NOTELINK in the stored word order), URL
// links, pop-ups and their closings, byte for byte.
#include <cstdlib>
#include <cstring>
#include <string>

#include "builder_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/linkbuilder.h"

using buildfix::BeginRecord;
using buildfix::BuilderTest;
using buildfix::Bytes;
using buildfix::EndRecord;
using buildfix::Expect;

namespace {

constexpr const char* kReplica = "0123456789ABCDEF";
constexpr const char* kView = "00000001000000020000000300000004";
constexpr const char* kNote = "0000000A0000000B0000000C0000000D";

// Gives each test a chunk that the builders reach through the context, since the link's target is
// read from the chunk and not passed as an argument.
class LinkBuilderTest : public BuilderTest {
 protected:
  // The base set-up has to run first, as the chunk is built from its session and item.
  void SetUp() override {
    BuilderTest::SetUp();
    chunk_ = new NuvexRTChunk(&session_, item_);  // the session deletes it
    ctx()->chunk = chunk_;
  }
  // Fills the six texts in the order replica id, view, note, comment, server hint, anchor. Slots
  // past the end of the list become null, so nothing remains from an earlier call. An empty string
  // is kept and differs from a missing one.
  void Describe(std::uint16_t kind, const std::vector<const char*>& texts) {
    chunk_->link_kind = kind;
    for (std::size_t i = 0; i < 6; ++i) {
      // The slots hold malloc memory, so the old text is released with free and the new one made
      // with strdup.
      std::free(chunk_->event_strings[i]);
      chunk_->event_strings[i] = i < texts.size() && texts[i] ? ::strdup(texts[i]) : nullptr;
    }
  }
  NuvexRTChunk* chunk_ = nullptr;
};

// The 40 bytes of the three ids, with the two 32-bit words of each 16 hex digits swapped: the
// replica id gives 89ABCDEF and then 01234567, and the view's words 1, 2, 3, 4 are stored as 2, 1,
// 4, 3.
Bytes NoteLink() {
  return Expect().U32(0x89ABCDEF).U32(0x01234567).U32(2).U32(1).U32(4).U32(3).U32(0xB).U32(0xA).U32(0xD).U32(0xC);
}

// With null text there is no visible link, only the export group. The empty comment is replaced by
// a default one, and "*none*" becomes an empty server hint.
TEST_F(LinkBuilderTest, DoclinkWithoutTextIsOnlyTheExportGroup) {
  Describe(1, {kReplica, kView, kNote, "", "*none*", "sec1"});
  ASSERT_EQ(AppendDoclink(nullptr, 0, ctx(), 0), 0);
  const std::string comment = "Click here to view...";
  // The length is 4 for the head, 40 for the ids, 21 + 1 for the comment, 1 for the empty hint and
  // 5 for "sec1" with its terminator, 72 in all.
  Bytes exported = Expect().U16(0xFF92).U16(static_cast<std::uint16_t>(4 + 40 + comment.size() + 1 + 1 + 5)).bytes();
  const Bytes link = NoteLink();
  exported.insert(exported.end(), link.begin(), link.end());
  for (char ch : comment + std::string(1, '\0') + std::string(1, '\0') + "sec1" + std::string(1, '\0'))
    exported.push_back(static_cast<std::uint8_t>(ch));
  const std::vector<Bytes> expected = {BeginRecord(0xFF92, 0), exported, EndRecord(0xFF92, 0)};
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(DoclinkSlots().note_taken, 'Y');
  EXPECT_TRUE(DoclinkSlots().server_hint.empty());
}

// The replica id is checked before the first record goes out, so a failure leaves no group open.
// Fifteen digits give 257 and an empty id gives 1028.
TEST_F(LinkBuilderTest, BadReplicaIdWritesNothing) {
  Describe(3, {"0123456789ABCDE", kView, kNote});
  EXPECT_EQ(AppendDoclink("text", 0, ctx(), 0), 257);
  EXPECT_TRUE(Written().empty());
  Describe(3, {""});
  EXPECT_EQ(AppendDoclink("text", 0, ctx(), 0), 1028);
  EXPECT_TRUE(Written().empty());
}

TEST_F(LinkBuilderTest, DoclinkWithTextIsClosed) {
  Describe(3, {kReplica, kView, "short", "See", "CN=Srv/O=X"});
  ASSERT_EQ(AppendDoclink("Report", 0, ctx(), 0), 0);
  // The export group is nested inside the link's group, and the text comes after it but before the
  // closing 174 and the outer end.
  const std::vector<std::uint16_t> expected = {221, 0xFF7E, 0xFFF6, 0xFFAD, 221, 0xFF92, 222, 0xFF85, 174, 222};
  EXPECT_EQ(Signatures(), expected);
  const std::vector<Bytes> records = Written();
  EXPECT_EQ(records[1], Bytes(Expect().U16(0xFF7E).U16(12).U16(32).U32(8).U16(0)));
  // The 4 counts "See" and its terminator, and the record is 12 + 4 = 16 bytes.
  EXPECT_EQ(records[3], Bytes(Expect().U16(0xFFAD).U16(16).U16(11).U32(8).U16(4).Text("See").U8(0)));
  // The note UNID was malformed: it and the anchor are left out.
  EXPECT_EQ(DoclinkSlots().view_taken, 'Y');
  EXPECT_EQ(DoclinkSlots().note_taken, 0);
  EXPECT_EQ(std::string(records[7].begin() + 8, records[7].end()), "Report");
}

// A colon in the first text makes it a URL, although the kind was set to 3. No export group is
// written, and the visible text gets its own group with a colour record.
TEST_F(LinkBuilderTest, TargetWithAColonBecomesAUrlLink) {
  Describe(3, {"http://x.example/a"});
  ASSERT_EQ(AppendDoclink("Site", 0, ctx(), 0), 0);
  const std::string url = "http://x.example/a";
  const std::vector<std::uint16_t> expected = {221, 0xFF7E, 0xFFF6, 0xFFAD, 221, 0xFF85, 210, 222, 174, 222};
  EXPECT_EQ(Signatures(), expected);
  const std::vector<Bytes> records = Written();
  EXPECT_EQ(records[2], Bytes(Expect().U16(0xFFF6).U16(static_cast<std::uint16_t>(26 + url.size())).U32(0).U16(1)
                                  .U16(0).U16(static_cast<std::uint16_t>(url.size())).Zeros(12).Text(url)));
  // For this 18-character URL the data length is 19, counting one terminator, but three zero bytes
  // follow the text, so the record is 12 + 18 + 3 = 33 bytes.
  EXPECT_EQ(records[3], Bytes(Expect().U16(0xFFAD).U16(static_cast<std::uint16_t>(url.size() + 15)).U16(11)
                                  .U32(0x1008).U16(static_cast<std::uint16_t>(url.size() + 1)).Text(url).Zeros(3)));
  // The builder writes the new kind back to the chunk.
  EXPECT_EQ(chunk_->link_kind, 4);
}

// Mouseover changes the type from 1 to 22. Both rows that name a style have flag 0x08, which the
// row without properties lacks, and Highlight adds 0x100000. The record length is 12 + 8
// characters + 1 = 21.
TEST_F(LinkBuilderTest, PopupKindsAndFlags) {
  struct Case {
    const char* properties;
    std::uint16_t type;
    std::uint32_t flags;
  } const cases[] = {{"Hotspot=mouseover Style=none", 22, 0x0C}, {"Style=Highlight", 1, 0x10000C}, {nullptr, 1, 0x04}};
  for (const Case& c : cases) {
    SetUp();
    ASSERT_EQ(AppendPopup("word", "the text", c.properties, ctx()), 0);
    const std::vector<std::uint16_t> expected = {221, 0xFFA9, 0xFF85, 174, 222};
    EXPECT_EQ(Signatures(), expected);
    EXPECT_EQ(Written()[1], Bytes(Expect().U16(0xFFA9).U16(21).U16(c.type).U32(c.flags).U16(9).Text("the text").U8(0)))
        << (c.properties ? c.properties : "(none)");
  }
  EXPECT_EQ(messages_.back(), "Adding popup text to word...");
}

// A leading plus in the font text must make no difference, so the last record of both builds is
// compared.
TEST_F(LinkBuilderTest, HighlightFontWithOrWithoutPlus) {
  std::vector<Bytes> runs;
  for (const char* font : {"Highlight", "+Highlight"}) {
    SetUp();
    item_->PopUpFont = ::strdup(font);  // the item frees its own font texts
    ASSERT_EQ(BuildPopupHotspot("w", "t", nullptr, ctx(), 0), 0);
    runs.push_back(Written().back());
  }
  EXPECT_EQ(runs[0], runs[1]);
}

}  // namespace
