// MD5 digests: RFC 1321 vectors, padding boundaries, streaming in pieces, the 2^29 limit, and every
// digest entry point (buffers, image record chains, image resources, attachments, CD-storage images)
// checked against md5sum of the same bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "support/cdstorage_builder.h"
#include "support/host_tools.h"
#include "support/record_chain.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = static_cast<std::uint8_t>(rng());
  return b;
}

std::string HexOf(const Bytes& b) {
  char out[kMD5TextSize] = {};
  EXPECT_EQ(MD5HexOfBuffer(b.data(), static_cast<std::uint32_t>(b.size()), out), plat::NOERROR);
  return out;
}

std::string Streamed(const Bytes& b, std::size_t piece) {
  md5context_info ctx;
  EXPECT_EQ(MD5Init(&ctx), plat::NOERROR);
  for (std::size_t at = 0; at < b.size(); at += piece)
    MD5Update(&ctx, b.data() + at, static_cast<std::uint32_t>(std::min(piece, b.size() - at)));
  char out[kMD5TextSize] = {};
  EXPECT_EQ(MD5Final(&ctx, out), plat::NOERROR);
  return out;
}

#define REQUIRE_MD5SUM() QV_REQUIRE_TOOL(qvtest::HaveTool("md5sum"), "md5sum")

TEST(Md5, Rfc1321Vectors) {
  const struct {
    const char* text;
    const char* digest;
  } rows[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& row : rows) {
    const Bytes b(row.text, row.text + std::strlen(row.text));
    EXPECT_EQ(HexOf(b), row.digest) << row.text;
    EXPECT_EQ(Streamed(b, 1), row.digest) << row.text;
  }
  // The empty message through a context; the one-shot form refuses n = 0 and writes nothing.
  md5context_info ctx;
  ASSERT_EQ(MD5Init(&ctx), plat::NOERROR);
  char out[kMD5TextSize] = "untouched";
  ASSERT_EQ(MD5Final(&ctx, out), plat::NOERROR);
  EXPECT_STREQ(out, "d41d8cd98f00b204e9800998ecf8427e");
  std::strcpy(out, "untouched");
  EXPECT_EQ(MD5HexOfBuffer("x", 0, out), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(MD5HexOfBuffer(nullptr, 3, out), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_STREQ(out, "untouched");
}

TEST(Md5, ArgumentsAndShortAreas) {
  char small[32] = {};
  EXPECT_EQ(MD5HexOfBuffer("abc", 3, small), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(MD5Init(nullptr), plat::ERR_BAD_ARGUMENT_SYS);
  md5context_info ctx;
  char out[kMD5TextSize] = {};
  EXPECT_EQ(MD5Final(&ctx, out), plat::ERR_BAD_ARGUMENT_SYS);  // never started
  ASSERT_EQ(MD5Init(&ctx), plat::NOERROR);
  MD5Update(&ctx, "abc", 3);
  EXPECT_EQ(MD5Final(&ctx, small), plat::ERR_BAD_ARGUMENT_SYS);
  EXPECT_EQ(MD5Final(&ctx, out), plat::ERR_BAD_ARGUMENT_SYS);  // released by the first finish
}

TEST(Md5, PaddingBoundariesAndPiecesMatchMd5sum) {
  REQUIRE_MD5SUM();
  for (std::size_t n : {1u, 55u, 56u, 63u, 64u, 65u, 127u, 128u, 5000u}) {
    const Bytes b = RandomBytes(n, static_cast<unsigned>(n));
    const std::string expected = qvtest::Md5sum(b);
    EXPECT_EQ(HexOf(b), expected) << n;
    for (std::size_t piece : {1u, 63u, 64u, 1000u}) EXPECT_EQ(Streamed(b, piece), expected) << n << "/" << piece;
  }
}

TEST(Md5, InputOf512MiBIsRefused) {
  char out[kMD5TextSize] = "untouched";
  static const char byte = 'x';
  EXPECT_EQ(MD5HexOfBuffer(&byte, 1u << 29, out), plat::ERR_DIGEST_INPUT_TOO_LARGE);
  EXPECT_EQ(MD5HexOfBuffer(&byte, 0xFFFFFFFFu, out), plat::ERR_DIGEST_INPUT_TOO_LARGE);
  EXPECT_STREQ(out, "untouched");
  // A context fed 2^29 bytes in 1 MiB pieces: no digest from MD5Final.
  const Bytes mib(1u << 20, 0x61);
  md5context_info ctx;
  ASSERT_EQ(MD5Init(&ctx), plat::NOERROR);
  for (int i = 0; i < 512; ++i) MD5Update(&ctx, mib.data(), static_cast<std::uint32_t>(mib.size()));
  EXPECT_EQ(MD5Final(&ctx, out), plat::ERR_DIGEST_INPUT_TOO_LARGE);
  EXPECT_STREQ(out, "untouched");
}

using Chain = qvtest::RecordChain;

Bytes ByteFormRecord(std::uint32_t size) {  // signature 82: the image data size at offset 4
  Bytes r(8, 0);
  r[0] = 82;
  r[1] = 0;  // long form
  plat::StoreU16(r.data(), 82);
  plat::StoreU32(r.data() + 2, 8);
  plat::StoreU32(r.data() + 4, size);
  return r;
}

TEST(Md5, ImageRecordsDigestTheAnnouncedSize) {
  REQUIRE_MD5SUM();
  const Bytes a = RandomBytes(1000, 1), b = RandomBytes(777, 2), c = RandomBytes(64, 3);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  all.insert(all.end(), c.begin(), c.end());
  const auto size = static_cast<std::uint32_t>(all.size());
  const Bytes header = qvtest::ImageHeaderRecord(10, 10, size, 3);
  const Bytes sa = qvtest::ImageSegmentRecord(a), sb = qvtest::ImageSegmentRecord(b),
              sc = qvtest::ImageSegmentRecord(c);
  char out[kMD5TextSize] = {};
  {
    Chain chain({header, sa, sb, sc});
    ASSERT_EQ(MD5HexOfImageRecords(chain.first(), out), plat::NOERROR);
    EXPECT_EQ(std::string(out), qvtest::Md5sum(all));
  }
  {  // with a signature 82 record, whose size rules
    Chain chain({qvtest::ImageHeaderRecord(10, 10, 5, 3), ByteFormRecord(size), sa, sb, sc});
    ASSERT_EQ(MD5HexOfImageRecords(chain.first(), out), plat::NOERROR);
    EXPECT_EQ(std::string(out), qvtest::Md5sum(all));
  }
  {  // a size beyond the segments: zeros; a size short of them: cut
    Chain longer({qvtest::ImageHeaderRecord(10, 10, size + 100, 3), sa, sb, sc});
    Bytes padded = all;
    padded.resize(all.size() + 100, 0);
    ASSERT_EQ(MD5HexOfImageRecords(longer.first(), out), plat::NOERROR);
    EXPECT_EQ(std::string(out), qvtest::Md5sum(padded));
    Chain shorter({qvtest::ImageHeaderRecord(10, 10, 1500, 3), sa, sb, sc});
    ASSERT_EQ(MD5HexOfImageRecords(shorter.first(), out), plat::NOERROR);
    EXPECT_EQ(std::string(out), qvtest::Md5sum(Bytes(all.begin(), all.begin() + 1500)));
  }
  {
    Chain not_image({sa, sb});
    EXPECT_EQ(MD5HexOfImageRecords(not_image.first(), out), plat::ERR_BAD_ARGUMENT_SYS);
    EXPECT_EQ(MD5HexOfImageRecords(nullptr, out), plat::ERR_BAD_ARGUMENT_SYS);
  }
}

class Md5Notes : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(plat::nsf::DbCreate("md5.nsf", "Digests"), plat::NOERROR);
    ASSERT_EQ(plat::nsf::DbOpen("md5.nsf", &db_), plat::NOERROR);
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &note_), plat::NOERROR);
  }
  void TearDown() override {
    if (note_) plat::nsf::NoteClose(note_);
    if (db_) plat::nsf::DbClose(db_);
  }
  qvtest::TempNotesIni ini_;
  plat::nsf::DBHANDLE db_ = 0;
  plat::nsf::NOTEHANDLE note_ = 0;
};

TEST_F(Md5Notes, AttachmentDigestByNameOfAnyCase) {
  REQUIRE_MD5SUM();
  const Bytes file = RandomBytes(70000, 9);  // several extraction pieces, deflated when stored
  ASSERT_EQ(plat::nsf::AttachBuffer(note_, file, "Report.PDF", 1), plat::NOERROR);
  char out[kMD5TextSize] = {};
  ASSERT_EQ(MD5HexOfAttachment(note_, out, "report.pdf", nullptr), plat::NOERROR);
  EXPECT_EQ(std::string(out), qvtest::Md5sum(file));
  EXPECT_EQ(MD5HexOfAttachment(note_, out, "report.pd", nullptr), plat::ERR_NOT_FOUND);
  EXPECT_EQ(MD5HexOfAttachment(note_, out, "report.pdfx", nullptr), plat::ERR_NOT_FOUND);
}

TEST_F(Md5Notes, CdStorageImageDigestEqualsItsSegmentData) {
  REQUIRE_MD5SUM();
  // Three image segments over two stream segments, records larger than one extraction piece.
  const Bytes a = RandomBytes(30001, 4), b = RandomBytes(20000, 5), c = RandomBytes(33, 6);
  const Bytes stream = qvtest::CdStorageStream(
      {{qvtest::ImageHeaderRecord(640, 480, 50034, 3), qvtest::ImageSegmentRecord(a), qvtest::ImageSegmentRecord(b)},
       {qvtest::ImageSegmentRecord(c)}});
  Bytes data = a;
  data.insert(data.end(), b.begin(), b.end());
  data.insert(data.end(), c.begin(), c.end());
  const std::string expected = qvtest::Md5sum(data);
  ASSERT_EQ(plat::nsf::AttachBuffer(note_, stream, "Graphic", 0), plat::NOERROR);
  char out[kMD5TextSize] = {};
  ASSERT_EQ(MD5HexOfAttachmentImage(note_, out, "graphic"), plat::NOERROR);
  EXPECT_EQ(std::string(out), expected);
  EXPECT_EQ(MD5HexOfAttachmentImage(note_, out, "Graphic1"), plat::ERR_NOT_FOUND);

  // The same stream handed to the callback cut at every offset, and in random pieces.
  auto digest_in_pieces = [&](const std::vector<std::size_t>& cuts) {
    md5context_info ctx;
    EXPECT_EQ(MD5Init(&ctx), plat::NOERROR);
    std::size_t at = 0;
    for (std::size_t cut : cuts) {
      EXPECT_EQ(MD5AttachmentImageCallback(std::span(stream).subspan(at, cut - at), &ctx), plat::NOERROR);
      at = cut;
    }
    EXPECT_EQ(MD5AttachmentImageCallback(std::span(stream).subspan(at), &ctx), plat::NOERROR);
    EXPECT_TRUE(ctx.stream.Complete());
    char text[kMD5TextSize] = {};
    EXPECT_EQ(MD5Final(&ctx, text), plat::NOERROR);
    return std::string(text);
  };
  for (std::size_t cut = 0; cut <= stream.size(); cut += (cut < 64 || stream.size() - cut < 64) ? 1 : 997)
    ASSERT_EQ(digest_in_pieces({cut}), expected) << cut;
  std::mt19937 rng(7);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::size_t> cuts;
    for (std::size_t at = 0;;) {
      at += 1 + rng() % (round % 2 ? 7 : 9000);
      if (at >= stream.size()) break;
      cuts.push_back(at);
    }
    ASSERT_EQ(digest_in_pieces(cuts), expected) << round;
  }
}

TEST_F(Md5Notes, CdStorageStreamWithBadSegmentCountIsRefused) {
  for (std::uint16_t count : {std::uint16_t{0}, std::uint16_t{1001}}) {
    Bytes stream(2);
    plat::StoreU16(stream.data(), count);
    stream.resize(64, 0);
    md5context_info ctx;
    ASSERT_EQ(MD5Init(&ctx), plat::NOERROR);
    EXPECT_EQ(MD5AttachmentImageCallback(stream, &ctx), plat::ERR_BAD_ARGUMENT_SYS) << count;
  }
}

TEST_F(Md5Notes, ImageResourceDigest) {
  REQUIRE_MD5SUM();
  const Bytes a = RandomBytes(5000, 11), b = RandomBytes(99, 12);
  Bytes all = a;
  all.insert(all.end(), b.begin(), b.end());
  Bytes value;
  for (const Bytes& r : {qvtest::ImageHeaderRecord(3, 3, static_cast<std::uint32_t>(all.size()), 2),
                         qvtest::ImageSegmentRecord(a), qvtest::ImageSegmentRecord(b)}) {
    value.insert(value.end(), r.begin(), r.end());
    if (r.size() & 1) value.push_back(0);
  }
  ASSERT_EQ(plat::nsf::ItemSetText(note_, "$TITLE", "logo.gif"), plat::NOERROR);
  ASSERT_EQ(plat::nsf::ItemSetText(note_, "$Flags", "34CiQ"), plat::NOERROR);
  ASSERT_EQ(plat::nsf::ItemAppend(note_, 0, "$ImageData", plat::nsf::TYPE_COMPOSITE, value), plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteClassSet(note_, 4), plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteUpdate(note_, 0), plat::NOERROR);
  LSXLsiSession session;
  char out[kMD5TextSize] = {};
  ASSERT_EQ(MD5HexOfImageResource(&session, db_, "logo.gif", out), plat::NOERROR);
  EXPECT_EQ(std::string(out), qvtest::Md5sum(all));
  EXPECT_EQ(MD5HexOfImageResource(&session, db_, "other.gif", out), plat::ERR_NOT_FOUND);
  EXPECT_EQ(MD5HexOfImageResource(&session, db_, nullptr, out), plat::ERR_BAD_ARGUMENT_SYS);
}

}  // namespace
