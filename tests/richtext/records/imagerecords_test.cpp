// Pictures written from image files, buffers and attachments: the records and their fields, segments that
// put the file back together (checked with cmp), the checks made before anything is written, and the
// first failing write ending the sequence.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/rtfixture.h"
#include "session/base64.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using plat::LoadU16;
using plat::LoadU32;
using Bytes = std::vector<std::uint8_t>;

// One record as it was handed over: the signature comes from the callback's own argument, while
// the bytes still include the record's header, so the offsets used in the tests count from the
// record start.
struct Written {
  std::uint16_t signature;
  Bytes bytes;
};

// Collects the records the writer is handed; fails from record `fail_at` on (0: never).
struct Capture {
  std::vector<Written> records;
  // Counted from 1. With 4, three records are stored and the fourth call is refused.
  std::size_t fail_at = 0;
  static plat::STATUS Take(void* target, const std::uint8_t* record, std::uint16_t signature, std::uint16_t length) {
    auto* self = static_cast<Capture*>(target);
    // A refused record is not stored, so the count stays where it is and later calls are refused
    // as well. The test has to reset `records` or `fail_at` to accept records again.
    if (self->fail_at != 0 && self->records.size() + 1 >= self->fail_at) return plat::ERR_NO_MEMORY;
    // The length is the one given by the caller, so a pad byte after an odd-length record is kept
    // when the writer includes it in that length.
    self->records.push_back({signature, Bytes(record, record + length)});
    return plat::NOERROR;
  }
  std::vector<std::uint16_t> Signatures() const {
    std::vector<std::uint16_t> s;
    for (const auto& r : records) s.push_back(r.signature);
    return s;
  }
  // The result points into `records`, so it is valid only until the next capture or clear; fetch
  // it again after each new append. It is null when no record matches, which tests check wherever
  // a missing record is a plausible outcome.
  const Written* First(std::uint16_t signature) const {
    for (const auto& r : records) {
      if (r.signature == signature) return &r;
    }
    return nullptr;
  }
  // The data of every image segment, in order.
  Bytes ImageData() const {
    Bytes data;
    for (const auto& r : records) {
      if (r.signature != SIG_CD_IMAGESEGMENT) continue;
      // Segment data starts after a 10-byte header, and the word at offset 6 gives its unpadded
      // size. For 25 data bytes the record has 36 bytes, and only bytes 10 to 34 are taken, which
      // leaves the pad byte out of the joined file.
      data.insert(data.end(), r.bytes.begin() + 10, r.bytes.begin() + 10 + LoadU16(r.bytes.data() + 6));
    }
    return data;
  }
};

// Fixture that routes written records into `capture_`. File and attachment calls take the whole
// context, while buffer calls take only its `out` part, so both need the session and the capture
// callback set here.
class ImageRecordsTest : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because `session_` is read right below.
    RichTextDb::SetUp();
    context_ = std::make_unique<AlterContext>();
    context_->session = session_.get();
    context_->out.session = session_.get();
    context_->out.capture_target = &capture_;
    context_->out.capture_record = &Capture::Take;
  }
  std::string WriteFile(const std::string& name, const Bytes& bytes) {
    const std::string path = ini_.File(name);
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path is used by the reader or by cmp. Opening it also truncates, so a reused name holds
    // only the new bytes.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  // Clears the captured records first, so each call is judged alone; `fail_at` is left as it is.
  // Width and height come last here to allow defaults, but go before the alt text in the real
  // call. Tests that call the buffer or attachment functions directly must clear the records
  // themselves.
  plat::STATUS FromFile(const std::string& path, std::uint16_t type, const char* alt = nullptr, const char* align = nullptr,
                        const char* hspace = nullptr, const char* vspace = nullptr, const char* border = nullptr,
                        const char* border_props = nullptr, std::uint16_t width = 0, std::uint16_t height = 0) {
    capture_.records.clear();
    return AppendImageFromFile(path.c_str(), type, context_.get(), width, height, alt, align, hspace, vspace, border,
                               border_props);
  }

  // Declared before `context_` so that it is destroyed after it: the context holds a pointer to
  // this object.
  Capture capture_;
  std::unique_ptr<AlterContext> context_;
};

// A GIF's first bytes with its logical screen size, then filler up to `size` bytes.
Bytes Gif(std::size_t size, std::uint16_t width = 300, std::uint16_t height = 2) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  plat::StoreU16(b.data() + 6, width);
  plat::StoreU16(b.data() + 8, height);
  // The multiple of 7 alone repeats every 256 bytes, and 10240 is a multiple of 256, so full
  // segments would look almost alike. Adding i / 251 shifts the pattern as it goes on, which makes
  // swapped or repeated segments show up in the comparison.
  for (std::size_t i = b.size(); i < size; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + i / 251));
  // Matters only for sizes under 10, where it cuts the start short: Gif(6) keeps the signature and
  // loses the screen size.
  b.resize(size);
  return b;
}

// A JPEG start with one frame marker of the given kind (640 x 480) after an APP0 segment.
Bytes Jpeg(std::uint8_t frame) {
  // The frame holds the height before the width, each with the high byte first: 0x01, 0xE0 is 480
  // and 0x02, 0x80 is 640.
  Bytes b = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0,
             0xFF, frame, 0x00, 0x11, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00};
  // The filler has no 0xFF byte, so no second marker can be found after the frame under test.
  b.resize(200, 0x11);
  return b;
}

// Builds a PNG signature and the start of its IHDR chunk, 24 bytes up to the end of the height.
// What follows is filler and not a valid image, so it suits only code that reads the size.
Bytes Png(std::uint32_t width, std::uint32_t height, std::size_t size) {
  Bytes b = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  // PNG stores its numbers high byte first, so 300 becomes 0, 0, 1, 44.
  for (std::uint32_t v : {width, height}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  b.resize(size, 0x42);
  return b;
}

TEST_F(ImageRecordsTest, FileSegmentsPutTheFileBackTogether) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  struct Case {
    std::size_t size;
    std::vector<std::uint16_t> data_sizes;
  };
  // Sizes around the 10240-byte segment limit: an odd size below it, exactly one full segment, one
  // byte over, and two longer files. 25000 is 2 * 10240 + 4520, and 30001 leaves an odd last part
  // of 9521.
  const Case cases[] = {{25, {25}},
                        {10240, {10240}},
                        {10241, {10240, 1}},
                        {25000, {10240, 10240, 4520}},
                        {30001, {10240, 10240, 9521}}};
  for (const Case& c : cases) {
    const Bytes gif = Gif(c.size);
    const std::string path = WriteFile("in.gif", gif);
    ASSERT_EQ(FromFile(path, 1), 0) << c.size;
    const std::vector<std::uint16_t> expected_sigs = [&] {
      std::vector<std::uint16_t> s = {SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER};
      s.insert(s.end(), c.data_sizes.size(), SIG_CD_IMAGESEGMENT);
      return s;
    }();
    EXPECT_EQ(capture_.Signatures(), expected_sigs) << c.size;
    const Written* header = capture_.First(SIG_CD_IMAGEHEADER);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(LoadU16(header->bytes.data() + 6), 1);
    EXPECT_EQ(LoadU16(header->bytes.data() + 8), 300);
    EXPECT_EQ(LoadU16(header->bytes.data() + 10), 2);
    // The header counts the file's real bytes, without segment padding, and then the number of
    // segments that follow.
    EXPECT_EQ(LoadU32(header->bytes.data() + 12), c.size);
    EXPECT_EQ(LoadU32(header->bytes.data() + 16), c.data_sizes.size());
    std::size_t i = 0;
    for (const auto& r : capture_.records) {
      if (r.signature != SIG_CD_IMAGESEGMENT) continue;
      const std::uint16_t n = c.data_sizes[i++];
      EXPECT_EQ(LoadU16(r.bytes.data() + 6), n);
      // Odd data is padded to an even size, and the record length adds the 10-byte header: 25
      // gives 26 and 36, while 10240 stays as it is and gives 10250.
      EXPECT_EQ(LoadU16(r.bytes.data() + 8), n + (n & 1));
      EXPECT_EQ(LoadU32(r.bytes.data() + 2), n + (n & 1) + 10u);
      EXPECT_EQ(r.bytes.size(), n + (n & 1) + 10u);
    }
    const Bytes joined = capture_.ImageData();
    const std::string back = WriteFile("back.gif", joined);
    // cmp exits with 0 only when both files are identical, and -s keeps it quiet.
    EXPECT_EQ(std::system(("cmp -s '" + path + "' '" + back + "'").c_str()), 0) << c.size;
  }
}

TEST_F(ImageRecordsTest, ImagesAreCheckedBeforeAnythingIsWritten) {
  plat::ScopedLogCapture log;
  EXPECT_EQ(FromFile(ini_.File("missing.gif"), 1), plat::ERR_UNKNOWN_DESIGN_KIND);
  EXPECT_TRUE(log.Contains("Unable to open file '" + ini_.File("missing.gif") + "'"));
  struct Case {
    const char* name;
    Bytes bytes;
    std::uint16_t type;
    plat::STATUS status;
  };
  // An empty file counts as success yet writes nothing, while a file that does not fit its
  // declared type is refused.
  const Case cases[] = {
      {"empty file", {}, 1, 0},
      {"short GIF", Gif(6), 1, plat::ERR_BAD_ARGUMENT_SYS},
      {"JPEG with only a 0xC9 frame", Jpeg(0xC9), 2, plat::ERR_BAD_ARGUMENT_SYS},
      {"PNG without its signature", Gif(100), 3, plat::ERR_BAD_ARGUMENT_SYS},
      {"unknown type", Gif(100), 7, plat::ERR_BAD_ARGUMENT_SYS},
  };
  for (const Case& c : cases) {
    // The alt text and alignment word would normally put a begin record first, so an empty capture
    // shows that the check comes before that record too.
    EXPECT_EQ(FromFile(WriteFile("x.img", c.bytes), c.type, "alt", "left"), c.status) << c.name;
    EXPECT_TRUE(capture_.records.empty()) << c.name;
  }
  const Bytes jpeg = Jpeg(0xC9);
  capture_.records.clear();
  EXPECT_EQ(AppendImageFromBuffer(jpeg.data(), static_cast<std::uint32_t>(jpeg.size()), 2, &context_->out, 0, 0,
                                  nullptr, "left", nullptr, nullptr, nullptr, 0),
            plat::ERR_BAD_ARGUMENT_SYS);
  // Nine bytes are one short of a GIF signature and screen size (6 + 2 + 2). The buffer call
  // answers with ERR_NO_MEMORY, where the file call gives ERR_BAD_ARGUMENT_SYS for a short GIF.
  EXPECT_EQ(AppendImageFromBuffer(jpeg.data(), 9, 1, &context_->out, 0, 0, nullptr, "left", nullptr, nullptr, nullptr, 0),
            plat::ERR_NO_MEMORY);
  EXPECT_TRUE(capture_.records.empty());
}

TEST_F(ImageRecordsTest, JpegAndPngSizes) {
  // A 0xC2 frame is accepted as a source of the size, unlike the 0xC9 frame refused in the
  // previous test.
  ASSERT_EQ(FromFile(WriteFile("p.jpg", Jpeg(0xC2)), 2), 0);
  const Written* header = capture_.First(SIG_CD_IMAGEHEADER);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(LoadU16(header->bytes.data() + 8), 640);
  EXPECT_EQ(LoadU16(header->bytes.data() + 10), 480);

  // PNG: image header of type 3 with the size and no counts, then record 82 with them.
  ASSERT_EQ(FromFile(WriteFile("i.png", Png(300, 200, 20000)), 3), 0);
  EXPECT_EQ(capture_.Signatures(), (std::vector<std::uint16_t>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGEBYTEFORM,
                                                               SIG_CD_IMAGESEGMENT, SIG_CD_IMAGESEGMENT}));
  header = capture_.First(SIG_CD_IMAGEHEADER);
  EXPECT_EQ(LoadU16(header->bytes.data() + 6), 3);
  EXPECT_EQ(LoadU16(header->bytes.data() + 8), 300);
  EXPECT_EQ(LoadU16(header->bytes.data() + 10), 200);
  EXPECT_EQ(LoadU32(header->bytes.data() + 12), 0u);
  EXPECT_EQ(LoadU32(header->bytes.data() + 16), 0u);
  const Written* png = capture_.First(SIG_CD_IMAGEBYTEFORM);
  // Record 82 has a two-byte start, the kind and then the whole length of 20. The size check
  // guards the reads below.
  ASSERT_EQ(png->bytes.size(), 20u);
  EXPECT_EQ(png->bytes[0], 82);
  EXPECT_EQ(png->bytes[1], 20);
  EXPECT_EQ(LoadU16(png->bytes.data() + 2), 4);
  EXPECT_EQ(LoadU32(png->bytes.data() + 4), 20000u);
  // 20000 bytes need two segments, 10240 and 9760.
  EXPECT_EQ(LoadU32(png->bytes.data() + 8), 2u);

  // Width and height arguments size the graphic (DestSize in pixels, resized); the image header keeps
  // the picture's own size, from a file and from a buffer alike.
  const Bytes gif = Gif(40, 6, 4);
  for (const bool file : {true, false}) {
    SCOPED_TRACE(file ? "file" : "buffer");
    capture_.records.clear();
    if (file)
      ASSERT_EQ(FromFile(WriteFile("p.jpg", Jpeg(0xC0)), 2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 33, 0), 0);
    else
      ASSERT_EQ(AppendImageFromBuffer(gif.data(), 40, 1, &context_->out, 40, 30, nullptr, nullptr, nullptr, nullptr,
                                      nullptr, 0),
                0);
    const Written* graphic = capture_.First(SIG_CD_GRAPHIC);
    header = capture_.First(SIG_CD_IMAGEHEADER);
    ASSERT_NE(graphic, nullptr);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(LoadU16(graphic->bytes.data() + 6), file ? 33 : 40);
    // A dimension left at 0 is stored as 0 and not worked out from the picture's proportions; one
    // given dimension is enough to mark the graphic as resized.
    EXPECT_EQ(LoadU16(graphic->bytes.data() + 8), file ? 0 : 30);
    EXPECT_EQ(LoadU16(graphic->bytes.data() + 22), 1);
    // Masked because this byte also carries the float bit, 0x02.
    EXPECT_EQ(graphic->bytes[25] & 1, 1);
    EXPECT_EQ(LoadU16(header->bytes.data() + 8), file ? 640 : 6);
    EXPECT_EQ(LoadU16(header->bytes.data() + 10), file ? 480 : 4);
  }
  // The picture's own size (an attachment icon's, measured from the drawing) leaves the graphic unsized.
  capture_.records.clear();
  ASSERT_EQ(AppendImageFromBuffer(gif.data(), 40, 1, &context_->out, 6, 4, nullptr, nullptr, nullptr, nullptr, nullptr, 1),
            0);
  EXPECT_EQ(LoadU16(capture_.First(SIG_CD_GRAPHIC)->bytes.data() + 22), 0);
  EXPECT_EQ(LoadU16(capture_.First(SIG_CD_IMAGEHEADER)->bytes.data() + 8), 6);

  // A buffer PNG without its signature gets 100 x 100 and still its record 82.
  const Bytes not_png = Gif(50);
  capture_.records.clear();
  // The file call refuses the same kind of mismatch with ERR_BAD_ARGUMENT_SYS.
  ASSERT_EQ(AppendImageFromBuffer(not_png.data(), 50, 3, &context_->out, 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, 0), 0);
  header = capture_.First(SIG_CD_IMAGEHEADER);
  EXPECT_EQ(LoadU16(header->bytes.data() + 8), 100);
  EXPECT_NE(capture_.First(SIG_CD_IMAGEBYTEFORM), nullptr);
}

TEST_F(ImageRecordsTest, DecorationRecords) {
  const std::string path = WriteFile("d.gif", Gif(40));
  // Right: float bit in the graphic and a float record of 2, inside begin and end records.
  ASSERT_EQ(FromFile(path, 1, "A cat", "Right", "5", "6", "3"), 0);
  EXPECT_EQ(capture_.Signatures(),
            (std::vector<std::uint16_t>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT, 0xFFCA,
                                        0xFFFC, 0xFF7A, SIG_CD_FLOAT, SIG_CD_END}));
  // Compared whole: with no width or height given, the pixel bit stays clear and only the float
  // bit is set.
  EXPECT_EQ(capture_.First(SIG_CD_GRAPHIC)->bytes[25], 0x02);
  EXPECT_EQ(capture_.First(SIG_CD_GRAPHIC)->bytes[24], 2);
  EXPECT_EQ(LoadU16(capture_.First(SIG_CD_FLOAT)->bytes.data() + 2), 2);
  const Bytes& alt = capture_.First(0xFFCA)->bytes;
  // 12 bytes before the text plus 5 characters. The string read up to the end of the record shows
  // that this odd length is handed over without a pad byte, unlike the spacing record below.
  EXPECT_EQ(LoadU16(alt.data() + 2), 17);
  EXPECT_EQ(LoadU16(alt.data() + 4), 5);
  EXPECT_EQ(std::string(alt.begin() + 12, alt.end()), "A cat");
  const Bytes& border = capture_.First(0xFFFC)->bytes;
  ASSERT_EQ(border.size(), 58u);
  EXPECT_EQ(LoadU16(border.data() + 8), 1);
  // The single border argument sets all four widths.
  for (int at : {10, 12, 14, 16}) EXPECT_EQ(LoadU16(border.data() + at), 3);
  // hspace 5 and vspace 6: 21 bytes of text, record length 47 handed over as 48.
  const Bytes& spacing = capture_.First(0xFF7A)->bytes;
  EXPECT_EQ(spacing.size(), 48u);
  EXPECT_EQ(LoadU16(spacing.data() + 2), 47);
  EXPECT_EQ(LoadU16(spacing.data() + 12), 21);
  EXPECT_EQ(std::string(spacing.begin() + 26, spacing.begin() + 47), "hspace='5' vspace='6'");
  EXPECT_EQ(spacing[47], 0);

  struct Align {
    const char* word;
    std::uint16_t signature;
    std::uint16_t value;
  };
  // Alignment words match in any letter case, and each leads to either a vertical alignment or a
  // float record, with its value at offset 2.
  for (const Align& a : {Align{"absmiddle", SIG_CD_VERTICALALIGN, 1}, Align{"texttop", SIG_CD_VERTICALALIGN, 2},
                         Align{"Bottom", SIG_CD_VERTICALALIGN, 5}, Align{"LEFT", SIG_CD_FLOAT, 1}}) {
    ASSERT_EQ(FromFile(path, 1, nullptr, a.word), 0);
    const Written* r = capture_.First(a.signature);
    ASSERT_NE(r, nullptr) << a.word;
    EXPECT_EQ(r->bytes.size(), 4u);
    EXPECT_EQ(LoadU16(r->bytes.data() + 2), a.value) << a.word;
  }
  // This word is accepted without an error but adds no alignment record.
  ASSERT_EQ(FromFile(path, 1, nullptr, "baseline"), 0);
  EXPECT_EQ(capture_.First(SIG_CD_VERTICALALIGN), nullptr);
  EXPECT_EQ(capture_.First(SIG_CD_FLOAT), nullptr);

  // Spacing texts that are not numbers never reach the HTML attribute text.
  ASSERT_EQ(FromFile(path, 1, nullptr, nullptr, "5' onload='x", "10px"), 0);
  const Bytes& only_v = capture_.First(0xFF7A)->bytes;
  EXPECT_EQ(std::string(only_v.begin() + 26, only_v.begin() + 26 + LoadU16(only_v.data() + 12)), "vspace='10px'");
  // A trailing space is enough to reject a number. With neither value left, the whole spacing
  // record is omitted.
  ASSERT_EQ(FromFile(path, 1, nullptr, nullptr, "x", "7 ", nullptr), 0);
  EXPECT_EQ(capture_.Signatures(), (std::vector<std::uint16_t>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT}));

  // Border property text: the border record takes its style through the property reader.
  ASSERT_EQ(FromFile(path, 1, nullptr, nullptr, nullptr, nullptr, nullptr, "BorderStyle=Dashed"), 0);
  ASSERT_NE(capture_.First(0xFFFC), nullptr);
  // Property text alone is enough to get a border record, and its style must differ from the 1
  // that a plain border width gives.
  EXPECT_NE(LoadU16(capture_.First(0xFFFC)->bytes.data() + 8), 1);
}

TEST_F(ImageRecordsTest, FirstFailingWriteEndsTheSequence) {
  const std::string path = WriteFile("f.gif", Gif(30000));
  capture_.fail_at = 4;  // the second segment
  // The begin, graphic and header records are taken, so the refused fourth write is the first of
  // three segments. Its status is returned unchanged.
  EXPECT_EQ(FromFile(path, 1, "alt", "left"), plat::ERR_NO_MEMORY);
  EXPECT_EQ(capture_.Signatures(), (std::vector<std::uint16_t>{SIG_CD_BEGIN, SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER}));
}

TEST_F(ImageRecordsTest, BufferBracketsFollowTheAlignmentWord) {
  const Bytes gif = Gif(100, 20, 10);
  const auto count = static_cast<std::uint32_t>(gif.size());
  // Alt text, spacing and border do not bring begin and end records by themselves in a buffer
  // call; no alignment word is given here.
  ASSERT_EQ(AppendImageFromBuffer(gif.data(), count, 1, &context_->out, 0, 0, "t", nullptr, "4", nullptr, "2", 0), 0);
  EXPECT_EQ(capture_.Signatures(), (std::vector<std::uint16_t>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                                               0xFFCA, 0xFFFC, 0xFF7A}));
  EXPECT_EQ(LoadU16(capture_.First(0xFFFC)->bytes.data() + 42), 1);
  capture_.records.clear();
  // With the last argument at 1 the alignment record is still written, but without the begin and
  // end pair; the same call with 0 below has both.
  ASSERT_EQ(AppendImageFromBuffer(gif.data(), count, 1, &context_->out, 0, 0, nullptr, "top", nullptr, nullptr, nullptr, 1), 0);
  EXPECT_EQ(capture_.Signatures(), (std::vector<std::uint16_t>{SIG_CD_GRAPHIC, SIG_CD_IMAGEHEADER, SIG_CD_IMAGESEGMENT,
                                                               SIG_CD_VERTICALALIGN}));
  capture_.records.clear();
  ASSERT_EQ(AppendImageFromBuffer(gif.data(), count, 1, &context_->out, 0, 0, nullptr, "top", nullptr, nullptr, nullptr, 0), 0);
  EXPECT_EQ(capture_.Signatures().front(), SIG_CD_BEGIN);
  EXPECT_EQ(capture_.Signatures().back(), SIG_CD_END);
}

TEST_F(ImageRecordsTest, AttachmentImagesReadDecompressedBytes) {
  const Bytes gif = Gif(25000, 100, 80);
  ASSERT_EQ(plat::nsf::AttachBuffer(note_, gif, "pic.gif", 1), plat::NOERROR);  // stored deflated
  // The name is found despite its different letter case. Sizes and segment data below must be
  // those of the original 25000 bytes, not of the deflated form.
  ASSERT_EQ(AppendImageFromAttachment(db_, note_, "PIC.GIF", 1, context_.get(), 50, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
            0);
  const Written* graphic = capture_.First(SIG_CD_GRAPHIC);
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(LoadU16(graphic->bytes.data() + 6), 50);
  EXPECT_EQ(LoadU16(graphic->bytes.data() + 8), 0);
  EXPECT_EQ(LoadU16(graphic->bytes.data() + 22), 1);
  EXPECT_EQ(graphic->bytes[25], 1);
  const Written* header = capture_.First(SIG_CD_IMAGEHEADER);
  EXPECT_EQ(LoadU16(header->bytes.data() + 8), 100);
  EXPECT_EQ(LoadU16(header->bytes.data() + 10), 80);
  EXPECT_EQ(LoadU32(header->bytes.data() + 12), gif.size());
  EXPECT_EQ(capture_.ImageData(), gif);

  capture_.records.clear();
  EXPECT_EQ(AppendImageFromAttachment(db_, note_, "other.gif", 1, context_.get(), 0, 0, nullptr, nullptr, nullptr,
                                      nullptr, nullptr),
            plat::ERR_NOT_FOUND);
  // A JPEG attachment without a baseline frame marker is written at 100 x 100.
  ASSERT_EQ(plat::nsf::AttachBuffer(note_, Jpeg(0xC9), "x.jpg", 0), plat::NOERROR);
  // The same JPEG is refused by the file and buffer calls, so the fallback size applies to
  // attachments here. Alt text alone is enough for a begin record in this call.
  ASSERT_EQ(AppendImageFromAttachment(db_, note_, "x.jpg", 2, context_.get(), 0, 0, "alt", nullptr, nullptr, nullptr,
                                      nullptr),
            0);
  EXPECT_EQ(capture_.Signatures().front(), SIG_CD_BEGIN);
  header = capture_.First(SIG_CD_IMAGEHEADER);
  EXPECT_EQ(LoadU16(header->bytes.data() + 8), 100);
  EXPECT_EQ(LoadU16(header->bytes.data() + 10), 100);
}

}  // namespace
