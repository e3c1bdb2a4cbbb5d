// The chunk's appends that run the element builders, on a real note: a form field's records land after
// (or before) the target and its name is registered on the note, a failing builder runs nothing; an
// attached file gets a free name and its icon hotspot; an image resource made in line is copied.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "render/graphics_records.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "richtext/records/attachments.h"

using namespace enginetest;

namespace {

class ChunkFields : public EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    item_ = Body({Text("alpha"), Paragraph(), Text("beta")});
    chunk_ = Chunk(item_, "Everything");
  }
  std::string StoredText() {
    const Bytes b = Stored();
    return std::string(b.begin(), b.end());
  }
  static std::size_t Count(const std::string& all, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = all.find(what); at != std::string::npos; at = all.find(what, at + 1)) ++n;
    return n;
  }
  std::vector<std::string> Fields() {
    std::vector<std::string> names;
    for (std::uint16_t i = 0; i < plat::nsf::ItemGetTextListCount(note_, "$Fields"); ++i) {
      std::string e;
      plat::nsf::ItemGetTextListEntry(note_, "$Fields", i, &e);
      names.push_back(e);
    }
    return names;
  }
  NuvexRTItem* item_ = nullptr;
  NuvexRTChunk* chunk_ = nullptr;
};

const std::string kFieldBegin("\xDD\x06\x00\x00\x8A\xFF", 6);
const std::string kFieldEnd("\xDE\x06\x00\x00\x8A\xFF", 6);

TEST_F(ChunkFields, AppendAndInsertFieldWriteTheGroupAndRegisterTheName) {
  ASSERT_EQ(chunk_->AppendField(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, nullptr, 0,
                                nullptr, nullptr),
            0);
  ASSERT_EQ(chunk_->AppendField("Total", "Number", "Editable", "1+1", 3, nullptr, 0, nullptr, 0, "", nullptr, 0,
                                "The total", "NumberFormat=Fixed"),
            0);
  ASSERT_EQ(chunk_->InsertField("Total", "Dialog list", "Editable", nullptr, 0, nullptr, 0, nullptr, 0, "", "x,y", 3,
                                nullptr, nullptr),
            0);
  EXPECT_EQ(chunk_->position, 1u);
  const std::string all = StoredText();
  EXPECT_EQ(Count(all, kFieldBegin), 3u);
  EXPECT_EQ(Count(all, kFieldEnd), 3u);
  // Appended after the last record, inserted before the first; a taken name gets a number.
  EXPECT_LT(all.find("beta"), all.find("Untitled"));
  EXPECT_LT(all.find("Untitled"), all.find("The total"));
  EXPECT_LT(all.find("Total1"), all.find("alpha"));
  EXPECT_EQ(Fields(), (std::vector<std::string>{"Untitled", "Total", "Total1"}));
  EXPECT_TRUE(plat::nsf::ItemIsPresent(note_, "Total1"));
}

TEST_F(ChunkFields, FailedBuildRunsNothing) {
  const Bytes before = Stored();
  EXPECT_NE(chunk_->AppendField("Bad", "Text", "Editable", "@If(", 4, nullptr, 0, nullptr, 0, "", nullptr, 0, "", ""),
            0);
  EXPECT_EQ(Stored(), before);
  EXPECT_TRUE(Fields().empty());
}

TEST_F(ChunkFields, AttachmentWithIconTakesAFreeName) {
  const std::string path = plat::os::TempDirectory() + "report66.pdf";
  const std::string content = "%PDF-1.4 not really";
  ASSERT_EQ(plat::os::WriteWholeFile(path, std::span(reinterpret_cast<const std::uint8_t*>(content.data()),
                                                     content.size())),
            plat::NOERROR);
  ASSERT_EQ(chunk_->AppendFileAttachment(path.c_str(), nullptr, "Sign=No"), 0);
  ASSERT_EQ(chunk_->AppendFileAttachment(path.c_str(), nullptr, "Sign=No"), 0);
  // AlreadyAttached=Yes keeps the name and attaches nothing more.
  ASSERT_EQ(chunk_->InsertFileAttachment(path.c_str(), "report66.pdf", "Sign=No AlreadyAttached=yes"), 0);
  const std::string all = StoredText();
  EXPECT_EQ(Count(all, std::string("\xDD\x06\x00\x00\xAD\xFF", 6)), 3u);  // three file hotspots, each closed
  EXPECT_EQ(Count(all, std::string("\xDE\x06\x00\x00\xAE\x00", 6)), 3u);
  // Attachment and display name of the first and the last; the display name of the second (Att0.pdf).
  EXPECT_EQ(Count(all, std::string("report66.pdf\0", 13)), 2u + 1u + 2u);
  EXPECT_NE(all.find(std::string("Att0.pdf\0report66.pdf\0", 22)), std::string::npos);
  EXPECT_LT(all.find("report66.pdf"), all.find("alpha"));
  char stored[256];
  EXPECT_EQ(FindAttachment(note_, "report66.pdf", 0, std::span<char>(stored)), 0);
  EXPECT_EQ(FindAttachment(note_, "Att0.pdf", 0, std::span<char>(stored)), 0);
  EXPECT_NE(FindAttachment(note_, "Att1.pdf", 0, std::span<char>(stored)), 0);
  std::remove(path.c_str());
}

TEST_F(ChunkFields, ImageMadeInLineCopiesTheResourcesRecords) {
  static const Bytes kGif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0,
                             1,   0,   1,   0,   0,   2,   2, 'D', 1, 0, ';'};
  plat::nsf::NOTEHANDLE resource = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &resource), 0);
  plat::nsf::NoteClassSet(resource, plat::nsf::NOTE_CLASS_FORM);
  ASSERT_EQ(plat::nsf::ItemSetText(resource, "$TITLE", "logo.gif"), 0);
  ASSERT_EQ(plat::nsf::ItemSetText(resource, "$Flags", "i"), 0);
  ASSERT_EQ(plat::nsf::ItemAppend(resource, 0, "$ImageData", plat::nsf::TYPE_COMPOSITE,
                                  grtest::ImageResourceRecords(kGif)),
            0);
  ASSERT_EQ(plat::nsf::NoteUpdate(resource, 0), 0);
  plat::nsf::NoteClose(resource);

  ASSERT_EQ(chunk_->AppendResource("IMAGE", "logo.gif", "MakeInLine=Yes ImageWidth=40", 0), 0);
  const std::string all = StoredText();
  const std::string gif(kGif.begin(), kGif.end());
  // Between the graphic's begin and end: the resource's header, now 40 wide, and its picture.
  const std::size_t begin = all.find(std::string("\xDD\x06\x01\x00\x99\x00", 6));
  const std::size_t header = all.find(std::string("\x7D\x00\x1C\x00\x00\x00\x01\x00\x28\x00\x01\x00", 12));
  const std::size_t picture = all.find(gif);
  const std::size_t end = all.find(std::string("\xDE\x06\x01\x00\x99\x00", 6));
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  EXPECT_LT(begin, header);
  EXPECT_LT(header, picture);
  EXPECT_LT(picture, end);
  EXPECT_EQ(all.find(std::string("\xF6\xFF", 2)), std::string::npos);  // no reference to the resource

  // Without MakeInLine= the picture is referred to, not copied.
  ASSERT_EQ(chunk_->AppendResource("IMAGE", "logo.gif", "", 0), 0);
  const std::string again = StoredText();
  EXPECT_EQ(Count(again, gif), 1u);
  EXPECT_NE(again.find(std::string("\xF6\xFF", 2)), std::string::npos);
}

// A border is asked for by border keys. The word in a value (an alternative text, a caption) is no key
// and gives the picture no border record; a border key still does.
TEST_F(ChunkFields, BorderWordsInValuesGivePicturesNoBorder) {
  const std::string border("\xFC\xFF\x3A\x00", 4);  // a 58-byte border record
  ASSERT_EQ(chunk_->AppendGraphic("URL", "http://example.com/a.gif", "AltText='Border crossing' Caption=Borders"), 0);
  ASSERT_EQ(chunk_->AppendResource("IMAGE", "logo.gif", "AltText='Border patrol' Caption='no border'", 0), 0);
  std::string all = StoredText();
  EXPECT_NE(all.find("Border crossing"), std::string::npos);
  EXPECT_NE(all.find("Border patrol"), std::string::npos);
  EXPECT_EQ(Count(all, border), 0u);

  ASSERT_EQ(chunk_->AppendGraphic("URL", "http://example.com/b.gif", "AltText=b BorderStyle=SOLID"), 0);
  ASSERT_EQ(chunk_->AppendResource("IMAGE", "logo.gif", "borderthickness=2", 0), 0);
  all = StoredText();
  EXPECT_EQ(Count(all, border), 2u);
}

}  // namespace
