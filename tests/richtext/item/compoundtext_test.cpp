// The compound text: text, paragraphs and rendered notes built up and closed into an item, or dropped.
#include <gtest/gtest.h>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/formfixture.h"
#include "richtext/item/compoundtext.h"
#include "support/nsf_tool.h"

namespace {

using formtest::TextOf;

// The helpers look at the stored items of note_ and not at the compound text object, so a test can
// tell what a close, a discard or a destructor really left in the note.
class CompoundTextTest : public formtest::FormDb {
 protected:
  // Stored text is LMBCS; converting it lets the tests compare with UTF-8 literals such as
  // "Grüße".
  std::string Text(const char* item) { return plat::charset::LmbcsToUtf8(TextOf(StoredRecords(note_, item))); }
  int Paragraphs(const char* item) {
    int n = 0;
    for (const auto& r : StoredRecords(note_, item)) n += r.signature == 0x81;
    return n;
  }
  // Matches by prefix, so a working item counts whatever follows "$Compound" in its name.
  bool WorkingItemsLeft() {
    bool left = false;
    plat::nsf::ItemScan(note_, [&](const plat::nsf::ItemView& v) {
      if (v.name.rfind("$Compound", 0) == 0) left = true;
      return plat::NOERROR;
    });
    return left;
  }
};

TEST_F(CompoundTextTest, TextAndParagraphsCloseIntoTheItem) {
  AppendItem("Body", rtfix::Records({rtfix::Paragraph(), rtfix::TextRecord("old")}));
  CompoundText ct;
  ASSERT_EQ(ct.Open(session_.get(), note_, "Body"), plat::NOERROR);
  // The CR LF stays inside one paragraph and is read back as a single NUL, while AddParagraph adds
  // a 0x81 record and no character to the text.
  EXPECT_EQ(ct.AddText("Grüße\r\nzweite Zeile", "Bold"), plat::NOERROR);
  EXPECT_EQ(ct.AddParagraph(), plat::NOERROR);
  EXPECT_EQ(ct.AddText("Ende"), plat::NOERROR);
  // Nothing reaches the item before the close.
  EXPECT_EQ(Text("Body"), "old");
  EXPECT_EQ(ct.Close(), plat::NOERROR);
  EXPECT_FALSE(ct.IsOpen());
  // The NUL is appended as a char because a literal holding it would end there when made into a
  // string. "old" is gone: the close replaces the item's content.
  EXPECT_EQ(Text("Body"), std::string("Grüße") + '\0' + "zweite ZeileEnde");
  EXPECT_EQ(Paragraphs("Body"), 1);  // the paragraph break between the two paragraphs
  EXPECT_FALSE(WorkingItemsLeft());
  // Every call of a closed compound text is refused.
  EXPECT_EQ(ct.AddText("x"), plat::PC_ARGUMENT);
  EXPECT_EQ(ct.AddParagraph(), plat::PC_ARGUMENT);
  EXPECT_EQ(ct.AddRenderedNote(note_, 0), plat::PC_ARGUMENT);
  EXPECT_EQ(ct.Close(), plat::PC_ARGUMENT);
  // The object is closed at this point, so the empty name and the null session are themselves what
  // is refused.
  EXPECT_EQ(ct.Open(session_.get(), note_, ""), plat::PC_ARGUMENT);
  EXPECT_EQ(ct.Open(nullptr, note_, "Body"), plat::PC_ARGUMENT);
}

TEST_F(CompoundTextTest, DiscardAndDestructionLeaveTheItem) {
  AppendItem("Body", rtfix::Records({rtfix::Paragraph(), rtfix::TextRecord("kept")}));
  {
    // The inner scope makes the destructor run on a text that is still open, before the item is
    // checked.
    CompoundText ct;
    ASSERT_EQ(ct.Open(session_.get(), note_, "Body"), plat::NOERROR);
    ct.AddText("dropped");
    ct.Discard();
    EXPECT_FALSE(ct.IsOpen());
    ASSERT_EQ(ct.Open(session_.get(), note_, "Body"), plat::NOERROR);
    ct.AddText("dropped too");
  }
  EXPECT_EQ(Text("Body"), "kept");
  EXPECT_FALSE(WorkingItemsLeft());
  // A text far longer than one text record arrives whole.
  CompoundText ct;
  ASSERT_EQ(ct.Open(session_.get(), note_, "Long"), plat::NOERROR);
  // 70000 bytes exceed 65535, the most a 16-bit length can count, so the text has to be split. The
  // final "é" shows that the tail arrives too.
  const std::string long_text(70000, 'a');
  EXPECT_EQ(ct.AddText(long_text + "é"), plat::NOERROR);
  EXPECT_EQ(ct.Close(), plat::NOERROR);
  EXPECT_EQ(Text("Long"), long_text + "é");
}

TEST_F(CompoundTextTest, RenderedNotesThroughTheirOwnOrAGivenForm) {
  SaveForm("Memo|mem", {rtfix::Paragraph(), rtfix::TextRecord("memo form ")}, true);
  const plat::nsf::NOTEID reply_id = SaveForm("Reply", {rtfix::Paragraph(), rtfix::TextRecord("reply form ")});
  plat::nsf::NOTEHANDLE plain = SaveDoc({{"Subject", "a"}});
  plat::nsf::NOTEHANDLE reply = 0;
  ASSERT_EQ(plat::nsf::NoteOpen(db_, reply_id, 0, &reply), plat::NOERROR);
  CompoundText ct;
  ASSERT_EQ(ct.Open(session_.get(), note_, "Body"), plat::NOERROR);
  // With form 0 the note's own form is used; this one is given no Form item and gets "Memo".
  EXPECT_EQ(ct.AddRenderedNote(plain, 0), plat::NOERROR);
  EXPECT_EQ(ct.AddRenderedNote(plain, reply), plat::NOERROR);
  plat::nsf::NOTEHANDLE orphan = SaveDoc({{"Form", "Gone"}});
  // No form "Gone" was saved. The failed call adds nothing, and the text stays open and can still
  // be closed.
  EXPECT_NE(ct.AddRenderedNote(orphan, 0), plat::NOERROR);
  EXPECT_EQ(ct.Close(), plat::NOERROR);
  plat::nsf::NoteClose(reply);
  EXPECT_EQ(Text("Body"), "memo form reply form ");
  EXPECT_FALSE(WorkingItemsLeft());
}

TEST_F(CompoundTextTest, ClosedItemReloadsAndRendersWithTheTool) {
  CompoundText ct;
  ASSERT_EQ(ct.Open(session_.get(), note_, "Body"), plat::NOERROR);
  ct.AddText("first & <second>\r\nthird");
  ASSERT_EQ(ct.Close(), plat::NOERROR);
  // The tool finds the note in rt.nsf by its UNID, so the closed item must be saved first.
  SaveAndReopen();
  plat::UNIVERSALNOTEID unid{};
  plat::nsf::NoteUnidGet(note_, &unid);
  const qvtest::ToolResult r = qvtest::RunNsf(ini_, "render rt.nsf " + plat::UnidToText(unid));
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("first &amp; &lt;second&gt;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("third"), std::string::npos) << r.out;
}

}  // namespace
