// The chunk's form-field and file-attachment appends on a real note: the field's records land after (or
// before) the target and its name is registered on the note; a failing builder runs nothing; an attached
// file gets a free name and its icon hotspot.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "platform/nsf/item.h"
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

}  // namespace
