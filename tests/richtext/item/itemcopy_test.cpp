// Item copy: across notes and databases (links by index rewritten, file attachments carried and compared
// with cmp), within one note (nothing carried), a source in several items, missing attachments, failures
// that leave the target as it was, and the target's old attachments removed after the new body is in.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/item/fonttable.h"
#include "richtext/item/itemcopy.h"
#include "richtext/item/linkref.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "support/host_tools.h"
#include "support/record_chain.h"
#include "support/required_tool.h"
#include "../records/rtfixture.h"

namespace {

using rtfix::Bytes;
namespace nsf = plat::nsf;

Bytes LinkByIndex(std::uint16_t index) {
  Bytes r(18, 0);
  plat::StoreU16(r.data(), 0xFF91);
  plat::StoreU16(r.data() + 2, 18);
  plat::StoreU16(r.data() + 4, index);
  return r;
}

Bytes FileHotspot(const std::string& name, std::uint16_t type = 4) {
  Bytes r(12, 0);
  plat::StoreU16(r.data(), 0xFFA9);
  plat::StoreU16(r.data() + 4, type);
  plat::StoreU16(r.data() + 10, static_cast<std::uint16_t>(name.size() + 1));
  r.insert(r.end(), name.begin(), name.end());
  r.push_back(0);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  return r;
}

Bytes LinkTable(std::uint8_t fill) {
  Bytes v{1, 0};
  v.insert(v.end(), kNoteLinkSize, fill);
  return v;
}

class ItemCopy : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    RichTextDb::SetUp();
    ASSERT_EQ(nsf::DbCreate("other.nsf", "Other"), plat::NOERROR);
    ASSERT_EQ(nsf::DbOpen("other.nsf", &other_db_), plat::NOERROR);
    ASSERT_EQ(nsf::NoteCreate(other_db_, &target_), plat::NOERROR);
  }
  void TearDown() override {
    if (target_) nsf::NoteClose(target_);
    if (other_db_) nsf::DbClose(other_db_);
    RichTextDb::TearDown();
  }
  std::vector<Bytes> Records(std::uint32_t note, const char* name) {
    std::vector<Bytes> out;
    nsf::ItemRef ref;
    for (plat::STATUS st = nsf::ItemFind(note, name, &ref); st == plat::NOERROR;
         st = nsf::ItemFindNext(note, ref.id, name, &ref)) {
      std::span<const std::uint8_t> v;
      nsf::ItemValue(note, ref.id, &v);
      for (auto& r : qvtest::SplitRecords(v.subspan(2))) out.push_back(std::move(r));
    }
    return out;
  }
  std::vector<std::string> Attachments(std::uint32_t note) {
    std::vector<nsf::AttachmentInfo> list;
    nsf::AttachmentList(note, &list);
    std::vector<std::string> names;
    for (const auto& a : list) names.push_back(a.name);
    return names;
  }
  plat::STATUS Copy(const char* source_field, std::uint32_t target, const char* target_field) {
    NuvexRTItem source(session_.get());
    EXPECT_EQ(source.ConnectBackend(note_, source_field, 0), plat::NOERROR);
    return source.CopyBackend(target, target_field, 1);
  }
  nsf::DBHANDLE other_db_ = 0;
  nsf::NOTEHANDLE target_ = 0;
};

TEST_F(ItemCopy, AcrossDatabasesLinksAreRewrittenAndFilesCarried) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  const Bytes file = Bytes(70000, 0x41);
  ASSERT_EQ(nsf::AttachBuffer(note_, file, "report.pdf", 1), plat::NOERROR);
  AppendItem("$Links", LinkTable(0x5A), 7);
  const Bytes text = rtfix::TextRecord("see"), hotspot = FileHotspot("report.pdf");
  AppendItem("Body", rtfix::Records({text, LinkByIndex(0)}));
  AppendItem("Body", rtfix::Records({hotspot, LinkByIndex(7), rtfix::TextRecord("end")}));
  ASSERT_EQ(Copy("Body", target_, "Body"), plat::NOERROR);
  const auto out = Records(target_, "Body");
  ASSERT_EQ(out.size(), 4u);  // the unresolvable link (index 7) is left out
  EXPECT_EQ(out[0], text);
  EXPECT_EQ(plat::LoadU16(out[1].data()), 0xFF92);
  EXPECT_EQ(out[1][4], 0x5A);
  EXPECT_EQ(out[1][43], 0x5A);
  EXPECT_EQ(out[2], hotspot);
  EXPECT_EQ(out[3], rtfix::TextRecord("end"));
  nsf::AttachmentInfo a, b;
  ASSERT_EQ(nsf::AttachmentFind(note_, "report.pdf", &a), plat::NOERROR);
  ASSERT_EQ(nsf::AttachmentFind(target_, "report.pdf", &b), plat::NOERROR);
  const std::string pa = ini_.File("a.pdf"), pb = ini_.File("b.pdf");
  ASSERT_EQ(nsf::AttachmentExtractToHostFile(note_, a.item, pa), plat::NOERROR);
  ASSERT_EQ(nsf::AttachmentExtractToHostFile(target_, b.item, pb), plat::NOERROR);
  EXPECT_TRUE(qvtest::CmpEqual(pa, pb));
  // Saved and reopened, the target database holds the carried file.
  ASSERT_EQ(nsf::NoteUpdate(target_, 0), plat::NOERROR);
  EXPECT_EQ(Attachments(target_), std::vector<std::string>{"report.pdf"});
}

TEST_F(ItemCopy, SameNoteCarriesNothingButRewritesLinks) {
  ASSERT_EQ(nsf::AttachBuffer(note_, Bytes{1, 2}, "report.pdf", 0), plat::NOERROR);
  AppendItem("$Links", LinkTable(0x11), 7);
  AppendItem("Body", rtfix::Records({FileHotspot("report.pdf"), LinkByIndex(0)}));
  ASSERT_EQ(Copy("Body", note_, "Copy"), plat::NOERROR);
  const auto out = Records(note_, "Copy");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(plat::LoadU16(out[1].data()), 0xFF92);
  EXPECT_EQ(Attachments(note_), std::vector<std::string>{"report.pdf"});
}

TEST_F(ItemCopy, MissingAttachmentIsPassedOverAndTheRestCopied) {
  AppendItem("Body", rtfix::Records({FileHotspot("gone.txt"), rtfix::TextRecord("after")}));
  ASSERT_EQ(Copy("Body", target_, "Body"), plat::NOERROR);
  EXPECT_EQ(Records(target_, "Body").size(), 2u);
  EXPECT_TRUE(Attachments(target_).empty());
}

TEST_F(ItemCopy, FailureLeavesTheTargetAsItWas) {
  // The target holds a body and a different file under a name the source carries: the carry is refused
  // after a first file was carried, and both the body and the attachments stay as they were.
  ASSERT_EQ(nsf::AttachBuffer(note_, Bytes{1}, "first.txt", 0), plat::NOERROR);
  ASSERT_EQ(nsf::AttachBuffer(note_, Bytes{2}, "clash.txt", 0), plat::NOERROR);
  ASSERT_EQ(nsf::AttachBuffer(target_, Bytes{3}, "clash.txt", 0), plat::NOERROR);
  ASSERT_EQ(nsf::ItemAppend(target_, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records({rtfix::TextRecord("old")})),
            plat::NOERROR);
  AppendItem("Body", rtfix::Records({FileHotspot("first.txt"), FileHotspot("clash.txt")}));
  EXPECT_NE(Copy("Body", target_, "Body"), plat::NOERROR);
  EXPECT_EQ(Records(target_, "Body"), std::vector<Bytes>{rtfix::TextRecord("old")});
  EXPECT_EQ(Attachments(target_), std::vector<std::string>{"clash.txt"});
  // A source item that is not rich text: 257, program code 20026, the target untouched.
  nsf::ItemDelete(note_, "Body");
  AppendItem("Body", rtfix::Records({rtfix::TextRecord("a")}));
  AppendItem("Body", Bytes{'x'}, nsf::TYPE_TEXT);
  NuvexRTItem source(session_.get());
  ASSERT_EQ(source.ConnectBackend(note_, "Body", 0), plat::NOERROR);
  EXPECT_EQ(source.CopyBackend(target_, "Body", 1), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(source.last_program_code, plat::PC_NOT_RICH_TEXT);
  EXPECT_EQ(Records(target_, "Body"), std::vector<Bytes>{rtfix::TextRecord("old")});
}

TEST_F(ItemCopy, OldAttachmentsGoUnlessTheNewBodyNamesThem) {
  // The target's old body names old.txt and shared.txt (and passes the 120-byte first-item rule); the new
  // body names shared.txt, which the source note does not hold.
  ASSERT_EQ(nsf::AttachBuffer(target_, Bytes{1}, "old.txt", 0), plat::NOERROR);
  ASSERT_EQ(nsf::AttachBuffer(target_, Bytes{2}, "shared.txt", 0), plat::NOERROR);
  ASSERT_EQ(nsf::ItemAppend(target_, 0, "Body", nsf::TYPE_COMPOSITE,
                            rtfix::Records({FileHotspot("old.txt"), FileHotspot("shared.txt"),
                                            rtfix::TextRecord(std::string(100, 'p'))})),
            plat::NOERROR);
  AppendItem("Body", rtfix::Records({FileHotspot("shared.txt"), rtfix::TextRecord("new")}));
  ASSERT_EQ(Copy("Body", target_, "Body"), plat::NOERROR);
  EXPECT_EQ(Attachments(target_), std::vector<std::string>{"shared.txt"});
  EXPECT_EQ(Records(target_, "Body").size(), 2u);
}

TEST_F(ItemCopy, SourceInThreeItemsIsOneBodyInOrder) {
  for (const char* t : {"one", "two", "three"}) AppendItem("Body", rtfix::Records({rtfix::TextRecord(t)}));
  ASSERT_EQ(Copy("Body", target_, "Copy"), plat::NOERROR);
  EXPECT_EQ(Records(target_, "Copy"), (std::vector<Bytes>{rtfix::TextRecord("one"), rtfix::TextRecord("two"),
                                                          rtfix::TextRecord("three")}));
}

}  // namespace

namespace {

// A text run in face `face`.
Bytes FaceText(std::uint8_t face, const std::string& text) {
  Bytes r = rtfix::TextRecord(text);
  r[4] = face;
  return r;
}

TEST_F(ItemCopy, AcrossNotesTextKeepsItsFaceByName) {
  // The source's face 5 is Tahoma; in the target's table 5 is Verdana, so the copied run must name the
  // id Tahoma gets there. Faces 0 to 4 are the standard ones and never change.
  AppendItem(kFontsItemName, BuildFontTable({{5, 0x20, "Tahoma"}}));
  ASSERT_EQ(nsf::ItemAppend(target_, 0, kFontsItemName, nsf::TYPE_COMPOSITE,
                            BuildFontTable({{5, 0x20, "Verdana"}})),
            plat::NOERROR);
  AppendItem("Body", rtfix::Records({FaceText(5, "tahoma"), FaceText(4, "mono")}));
  ASSERT_EQ(Copy("Body", target_, "Body"), plat::NOERROR);
  std::vector<FontTableFace> faces;
  std::span<const std::uint8_t> v;
  nsf::ItemRef ref;
  ASSERT_EQ(nsf::ItemFind(target_, kFontsItemName, &ref), plat::NOERROR);
  ASSERT_EQ(nsf::ItemValue(target_, ref.id, &v), plat::NOERROR);
  ASSERT_TRUE(ReadFontTable(v.subspan(2), &faces));
  std::uint8_t tahoma = 0;
  for (const auto& f : faces)
    if (f.name == "Tahoma") tahoma = f.id;
  ASSERT_EQ(tahoma, 6);
  EXPECT_EQ(Records(target_, "Body"), (std::vector<Bytes>{FaceText(tahoma, "tahoma"), FaceText(4, "mono")}));
}

}  // namespace
