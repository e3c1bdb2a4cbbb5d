// Graphics stored as CD-storage attachments: the round trip (attach, then insert restores the records
// byte for byte), names, segment layout and limits, odd records, the replacement records and their bitmap
// header, the stream read in pieces cut anywhere, the attachment-image digest against md5sum, and failures
// that must leave the note as it was.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/nsf/object.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/cdstorage.h"
#include "richtext/records/writeback.h"
#include "session/md5.h"
#include "session/pool.h"
#include "support/cdstorage_builder.h"
#include "support/host_tools.h"
#include "support/required_tool.h"
#include "rtfixture.h"

namespace {

using rtfix::Bytes;
namespace nsf = plat::nsf;

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

// A long-form record of `length` bytes (signature below 0x100).
Bytes LongRecord(std::uint16_t signature, std::uint32_t length, std::uint8_t fill = 0x33) {
  Bytes r(length, fill);
  plat::StoreU16(r.data(), signature);
  plat::StoreU32(r.data() + 2, length);
  return r;
}

class CdStorage : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    RichTextDb::SetUp();
    Reconnect();
  }
  // The item, chunk and context made anew on `note_` (after the note they were on was switched).
  void Reconnect() {
    FreePicture();
    ctx_.reset();
    chunk_.reset();
    item_ = std::make_unique<NuvexRTItem>(session_.get());
    ASSERT_EQ(item_->ConnectBackend(note_, "Body", 1), plat::NOERROR);
    chunk_ = std::make_unique<NuvexRTChunk>(session_.get(), item_.get());
  }
  void FreePicture() {
    if (!picture_) return;
    FreeRecordBody(session_.get(), picture_);
    PoolFree(session_.get(), __LINE__, "test", picture_);
    picture_ = nullptr;
  }
  void TearDown() override {
    FreePicture();
    ctx_.reset();
    chunk_.reset();
    item_.reset();
    RichTextDb::TearDown();
  }
  // A fresh alteration context writing into the item's output body.
  AlterContext* Context() {
    item_->FreeOutputBody();
    ctx_ = std::make_unique<AlterContext>();
    ctx_->session = session_.get();
    ctx_->chunk = chunk_.get();
    ctx_->item = item_.get();
    ctx_->out.session = session_.get();
    ctx_->out.target_item = item_.get();
    ctx_->out.raw_mode = 1;
    EXPECT_EQ(StartOutputSegment(&ctx_->out), 0);
    return ctx_.get();
  }
  // The records as a loaded record list (stored as the item "Pic").
  cdrecord_info* Picture(const std::vector<Bytes>& records) {
    FreePicture();
    nsf::ItemDelete(note_, "Pic");
    for (const Bytes& r : records) AppendItem("Pic", rtfix::Records({r}));  // an item each: values stay small
    picture_ = LoadItemRecords(item_.get(), 0, nullptr, note_, "Pic");
    return picture_ ? picture_->first_record : nullptr;
  }
  static cdrecord_info* Last(cdrecord_info* n) {
    while (n && n->next) n = n->next;
    return n;
  }
  std::vector<Bytes> Output() const {
    std::vector<Bytes> out;
    for (const cdrecord_info* n = item_->state->output_body ? item_->state->output_body->first_record : nullptr; n;
         n = n->next)
      out.emplace_back(n->data, n->data + n->record_length);
    return out;
  }
  Bytes Object(const char* name) {
    nsf::AttachmentInfo info;
    EXPECT_EQ(nsf::AttachmentFind(note_, name, &info), plat::NOERROR);
    Bytes bytes;
    EXPECT_EQ(nsf::AttachmentRead(note_, info.item, &bytes), plat::NOERROR);
    return bytes;
  }

  std::unique_ptr<NuvexRTItem> item_;
  std::unique_ptr<NuvexRTChunk> chunk_;
  std::unique_ptr<AlterContext> ctx_;
  rtbody_info* picture_ = nullptr;
};

TEST_F(CdStorage, AttachThenInsertRestoresTheRecords) {
  const std::vector<Bytes> records = {
      LongRecord(SIG_CD_BEGIN, 6), LongRecord(SIG_CD_GRAPHIC, 30),
      qvtest::ImageHeaderRecord(640, 480, 50034, 3),
      qvtest::ImageSegmentRecord(RandomBytes(30001, 1)), qvtest::ImageSegmentRecord(RandomBytes(20000, 2)),
      qvtest::ImageSegmentRecord(RandomBytes(33, 3)), LongRecord(SIG_CD_END, 6)};
  cdrecord_info* first = Picture(records);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(AttachGraphicAsFile(Context(), first, Last(first)), plat::NOERROR);
  // In place of the run: begin, graphic, the storage link, a new bitmap header of the image's size, end.
  const auto out = Output();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0], records[0]);
  EXPECT_EQ(out[1], records[1]);
  EXPECT_EQ(plat::LoadU16(out[2].data()), SIG_CD_STORAGELINK);
  EXPECT_EQ(out[2].size(), 24u + 7);
  EXPECT_EQ(plat::LoadU16(out[2].data() + 4), 1);
  EXPECT_EQ(plat::LoadU16(out[2].data() + 6), 1);
  EXPECT_EQ(plat::LoadU16(out[2].data() + 10), 7);
  EXPECT_EQ(std::string(out[2].begin() + 24, out[2].end()), "Graphic");
  EXPECT_EQ(plat::LoadU16(out[3].data()), SIG_CD_BITMAPHEADER);
  EXPECT_EQ(out[3].size(), 38u);
  EXPECT_EQ(plat::LoadU16(out[3].data() + 22), 640);
  EXPECT_EQ(plat::LoadU16(out[3].data() + 24), 480);
  EXPECT_EQ(out[4], records.back());
  nsf::AttachmentInfo info;
  ASSERT_EQ(nsf::AttachmentFind(note_, "Graphic", &info), plat::NOERROR);
  EXPECT_EQ(info.object.HostType, kCdStorageHostType);

  // The digest of the stored image equals md5sum of its segment data.
  if (qvtest::HaveTool("md5sum")) {
    Bytes data;
    for (int i = 3; i <= 5; ++i) data.insert(data.end(), records[i].begin() + 10, records[i].end());
    char digest[kMD5TextSize] = {};
    ASSERT_EQ(MD5HexOfAttachmentImage(note_, digest, "Graphic"), plat::NOERROR);
    EXPECT_EQ(std::string(digest), qvtest::Md5sum(data));
  }

  ASSERT_EQ(InsertRecordsFromAttachment(Context(), "GRAPHIC", nullptr, 0), plat::NOERROR);
  EXPECT_EQ(Output(), records);
  EXPECT_NE(nsf::AttachmentFind(note_, "Graphic", &info), plat::NOERROR);  // deleted after the read
  EXPECT_EQ(InsertRecordsFromAttachment(Context(), "Graphic", nullptr, 0), plat::ERR_NOT_FOUND);
}

// The stored graphic's bytes reach the database with the note's save, and only then: a note closed
// unsaved leaves no object row behind.
TEST_F(CdStorage, TheGraphicsObjectIsWrittenByTheNotesSaveOnly) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("sqlite3"), "sqlite3");
  const std::string file = ini_.File("rt.nsf");
  auto rows = [&] { return qvtest::RunCommand("sqlite3 '" + file + "' 'SELECT count(*) FROM objects;'"); };
  const std::vector<Bytes> records = {LongRecord(SIG_CD_BEGIN, 6), LongRecord(SIG_CD_GRAPHIC, 30),
                                      qvtest::ImageHeaderRecord(64, 48, 4000, 3),
                                      qvtest::ImageSegmentRecord(RandomBytes(4000, 7)), LongRecord(SIG_CD_END, 6)};
  cdrecord_info* first = Picture(records);
  ASSERT_EQ(AttachGraphicAsFile(Context(), first, Last(first)), plat::NOERROR);
  const Bytes object = Object("Graphic");
  EXPECT_EQ(rows(), "0\n");
  // Saved: one row, and the note read back from the database gives the same object.
  SaveAndReopen();
  EXPECT_EQ(rows(), "1\n");
  EXPECT_EQ(Object("Graphic"), object);
  // A second note's graphic, closed without a save, adds nothing.
  nsf::NOTEHANDLE other = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &other), plat::NOERROR);
  std::swap(note_, other);
  Reconnect();
  first = Picture(records);
  ASSERT_EQ(AttachGraphicAsFile(Context(), first, Last(first)), plat::NOERROR);
  EXPECT_EQ(Object("Graphic"), object);
  std::swap(note_, other);
  Reconnect();
  ASSERT_EQ(nsf::NoteClose(other), plat::NOERROR);
  EXPECT_EQ(rows(), "1\n");
}

TEST_F(CdStorage, NamesSegmentsAndOddRecords) {
  for (const char* taken : {"Graphic", "Graphic0"}) ASSERT_EQ(nsf::AttachBuffer(note_, Bytes{1}, taken, 0), 0);
  // 1,000 bytes of records: one segment of 1,002 and an object of 1,006.
  cdrecord_info* first = Picture({LongRecord(150, 500), LongRecord(150, 500)});
  ASSERT_EQ(AttachGraphicAsFile(Context(), first, Last(first)), plat::NOERROR);
  Bytes object = Object("Graphic1");
  ASSERT_EQ(object.size(), 1006u);
  EXPECT_EQ(plat::LoadU16(object.data()), 1);
  EXPECT_EQ(plat::LoadU16(object.data() + 2), 1002);
  EXPECT_EQ(plat::LoadU16(object.data() + 4), 1);  // the segment's type word
  const auto out = Output();
  ASSERT_EQ(out.size(), 2u);  // the storage link and a 100 x 100 bitmap header
  EXPECT_EQ(plat::LoadU16(out[1].data() + 22), 100);
  EXPECT_EQ(plat::LoadU16(out[1].data() + 24), 100);

  // 40,000 and 30,000 bytes: two segments; an odd record of 37 bytes is stored as 38.
  first = Picture({LongRecord(150, 40000), LongRecord(150, 30000)});
  ASSERT_EQ(AttachGraphicAsFile(Context(), first, Last(first)), plat::NOERROR);
  object = Object("Graphic2");
  EXPECT_EQ(plat::LoadU16(object.data()), 2);
  EXPECT_EQ(plat::LoadU16(object.data() + 2), 40002);
  EXPECT_EQ(plat::LoadU16(object.data() + 4), 30002);
  EXPECT_EQ(object.size(), 6u + 40002 + 30002);
  const Bytes odd = LongRecord(150, 37, 0x77);
  first = Picture({odd, LongRecord(151, 8)});
  ASSERT_EQ(AttachGraphicAsFile(Context(), first, first), plat::NOERROR);  // the first record alone
  object = Object("Graphic3");
  ASSERT_EQ(object.size(), 4u + 2 + 38);
  EXPECT_EQ(object.back(), 0);
  ASSERT_EQ(InsertRecordsFromAttachment(Context(), "Graphic3", nullptr, 0), plat::NOERROR);
  EXPECT_EQ(Output(), std::vector<Bytes>{odd});
}

TEST_F(CdStorage, LimitsRefuseAndLeaveNothingBehind) {
  // A record that no segment can hold.
  cdrecord_info* first = Picture({LongRecord(150, 63357)});
  EXPECT_EQ(AttachGraphicAsFile(Context(), first, first), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_FALSE(nsf::ItemIsPresent(note_, "$FILE"));
  EXPECT_TRUE(Output().empty());
  EXPECT_EQ(AttachGraphicAsFile(Context(), nullptr, first), plat::ERR_NO_MEMORY);
  // Every name taken.
  ASSERT_EQ(nsf::AttachBuffer(note_, Bytes{1}, "Graphic", 0), 0);
  for (int n = 0; n <= 999; ++n) ASSERT_EQ(nsf::AttachBuffer(note_, Bytes{1}, "Graphic" + std::to_string(n), 0), 0);
  first = Picture({LongRecord(150, 10)});
  std::vector<nsf::AttachmentInfo> before;
  ASSERT_EQ(nsf::AttachmentList(note_, &before), plat::NOERROR);
  EXPECT_EQ(AttachGraphicAsFile(Context(), first, first), plat::ERR_NSF_ATTACHMENT_NAMES);
  std::vector<nsf::AttachmentInfo> after;
  ASSERT_EQ(nsf::AttachmentList(note_, &after), plat::NOERROR);
  EXPECT_EQ(after.size(), before.size());
}

TEST_F(CdStorage, DamagedOrShortStreamKeepsItsAttachment) {
  Bytes stream = qvtest::CdStorageStream({{LongRecord(150, 100), LongRecord(150, 100)}});
  stream.resize(stream.size() - 50);  // the second record cut short
  ASSERT_EQ(nsf::AttachBuffer(note_, stream, "Graphic", 0), 0);
  EXPECT_EQ(InsertRecordsFromAttachment(Context(), "Graphic", nullptr, 0), plat::ERR_BAD_ARGUMENT_SYS);
  nsf::AttachmentInfo info;
  EXPECT_EQ(nsf::AttachmentFind(note_, "Graphic", &info), plat::NOERROR);
  Bytes bad(64, 0);
  plat::StoreU16(bad.data(), 1001);
  ASSERT_EQ(nsf::AttachBuffer(note_, bad, "Graphic5", 0), 0);
  EXPECT_EQ(InsertRecordsFromAttachment(Context(), "Graphic5", nullptr, 0), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(nsf::AttachmentFind(note_, "Graphic5", &info), plat::NOERROR);
}

// The stream read into a record list, cut at every byte offset (a small stream) and in random pieces.
TEST_F(CdStorage, StreamCutAnywhereGivesTheSameRecords) {
  const std::vector<Bytes> small = {LongRecord(150, 37, 1), rtfix::WordRecord(0xFF85, 9, 2), rtfix::ByteRecord(129, 2),
                                    LongRecord(151, 1000, 3)};
  const std::vector<Bytes> large = {LongRecord(150, 30001, 4), LongRecord(150, 33000, 5), LongRecord(150, 7, 6)};
  auto read = [](const Bytes& stream, const std::vector<std::size_t>& cuts) {
    cdrecord_info head;
    cdstream_info state;
    state.last_node = &head;
    std::size_t at = 0;
    plat::STATUS status = 0;
    for (std::size_t cut : cuts) {
      status |= CdStorageStreamCallback(std::span(stream).subspan(at, cut - at), &state);
      at = cut;
    }
    status |= CdStorageStreamCallback(std::span(stream).subspan(at), &state);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(state.stream.Complete());
    std::vector<Bytes> got;
    for (cdrecord_info* n = head.next; n;) {
      got.emplace_back(n->data, n->data + n->record_length);
      cdrecord_info* next = n->next;
      FreeRecordData(n->data);
      delete n;
      n = next;
    }
    return got;
  };
  const Bytes s1 = qvtest::CdStorageStream({{small[0], small[1]}, {small[2], small[3]}});
  for (std::size_t cut = 0; cut <= s1.size(); ++cut) ASSERT_EQ(read(s1, {cut}), small) << cut;
  for (std::size_t a = 0; a < s1.size(); a += 7)
    for (std::size_t b = a; b < s1.size(); b += 13) ASSERT_EQ(read(s1, {a, b}), small) << a << "," << b;
  const Bytes s2 = qvtest::CdStorageStream({{large[0]}, {large[1], large[2]}});
  std::mt19937 rng(3);
  for (int round = 0; round < 30; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += 1 + rng() % (round % 3 == 0 ? 5 : 4000);
      if (at >= s2.size()) break;
      cuts.push_back(at);
    }
    ASSERT_EQ(read(s2, cuts), large) << round;
  }
}

}  // namespace
