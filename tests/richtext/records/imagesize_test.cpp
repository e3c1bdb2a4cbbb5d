// Image sizes from record lists and GIF headers, extraction to files and buffers, bitmaps converted into
// GIF files and back into image records, and image resources read from a database.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/host.h"
#include "platform/imaging/bitmapgif.h"
#include "platform/imaging/imagesize.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imageresource.h"
#include "richtext/records/imagesize.h"
#include "richtext/records/rtfixture.h"
#include "session/base64.h"

namespace {

using plat::LoadU16;
using plat::LoadU32;
using Bytes = std::vector<std::uint8_t>;
namespace nsf = plat::nsf;

Bytes LongRecord(std::uint16_t signature, std::size_t fixed, const Bytes& tail = {}) {
  Bytes r(fixed, 0);
  plat::StoreU16(r.data(), signature);
  r.insert(r.end(), tail.begin(), tail.end());
  plat::StoreU32(r.data() + 2, static_cast<std::uint32_t>(r.size()));
  return r;
}
Bytes Graphic(std::uint16_t width, std::uint16_t height, std::uint16_t resize) {
  Bytes r = LongRecord(SIG_CD_GRAPHIC, 28);
  plat::StoreU16(r.data() + 6, width);
  plat::StoreU16(r.data() + 8, height);
  plat::StoreU16(r.data() + 22, resize);
  return r;
}
Bytes ImageHeader(std::uint16_t type, std::uint16_t width, std::uint16_t height) {
  Bytes r = LongRecord(SIG_CD_IMAGEHEADER, 28);
  plat::StoreU16(r.data() + 6, type);
  plat::StoreU16(r.data() + 8, width);
  plat::StoreU16(r.data() + 10, height);
  return r;
}
Bytes ImageSegment(const Bytes& data) {
  Bytes padded = data;
  if (padded.size() & 1) padded.push_back(0);
  Bytes r = LongRecord(SIG_CD_IMAGESEGMENT, 10, padded);
  plat::StoreU16(r.data() + 6, static_cast<std::uint16_t>(data.size()));
  plat::StoreU16(r.data() + 8, static_cast<std::uint16_t>(padded.size()));
  return r;
}
Bytes BitmapHeader(std::uint16_t width, std::uint16_t height, std::uint16_t bits = 8, std::uint16_t colors = 2) {
  Bytes r = LongRecord(SIG_CD_BITMAPHEADER, 38);
  plat::StoreU16(r.data() + 22, width);
  plat::StoreU16(r.data() + 24, height);
  plat::StoreU16(r.data() + 26, bits);
  plat::StoreU16(r.data() + 28, 1);
  plat::StoreU16(r.data() + 30, bits);
  plat::StoreU16(r.data() + 32, 1);
  plat::StoreU16(r.data() + 34, colors);
  return r;
}
Bytes BitmapSegment(std::uint16_t scanlines, const Bytes& data) {
  Bytes r = LongRecord(plat::imaging::kSigBitmapSegment, 18, data);
  plat::StoreU16(r.data() + 14, scanlines);
  plat::StoreU16(r.data() + 16, static_cast<std::uint16_t>(data.size()));
  return r;
}
Bytes ColorTable() { return LongRecord(plat::imaging::kSigColorTable, 6, {255, 0, 0, 0, 0, 255}); }
Bytes Paragraph() { return Bytes{SIG_CD_PARAGRAPH, 2}; }

// A record list built in memory, freed with the object.
class Chain {
 public:
  explicit Chain(const std::vector<Bytes>& records) {
    cdrecord_info* last = nullptr;
    for (const Bytes& b : records) {
      auto* n = new cdrecord_info;
      const std::uint16_t word = LoadU16(b.data());
      n->signature = (word >> 8) == 0xFF || (word >> 8) == 0 ? word : b[0];
      n->record_length = static_cast<std::uint32_t>(b.size());
      n->data = NewRecordData(n->record_length);
      std::memcpy(n->data, b.data(), b.size());
      n->record_number = static_cast<std::uint32_t>(nodes_.size() + 1);
      if (last) {
        last->next = n;
        n->previous = last;
      }
      last = n;
      nodes_.push_back(n);
    }
  }
  ~Chain() {
    for (cdrecord_info* n : nodes_) {
      FreeRecordData(n->data);
      delete n;
    }
  }
  cdrecord_info* head() const { return nodes_.empty() ? nullptr : nodes_.front(); }
  cdrecord_info* at(std::size_t i) const { return nodes_[i]; }

 private:
  std::vector<cdrecord_info*> nodes_;
};

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes GifBytes(std::size_t size, std::uint16_t width, std::uint16_t height) {
  Bytes b = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
  plat::StoreU16(b.data() + 6, width);
  plat::StoreU16(b.data() + 8, height);
  while (b.size() < size) b.push_back(static_cast<std::uint8_t>(b.size() * 13));
  return b;
}

TEST(ImageSizeRecords, GifSizes) {
  std::uint16_t w = 0, h = 0;
  const Bytes gif = GifBytes(10, 300, 2);
  EXPECT_EQ(GetGifSize(gif.data(), 10, &w, &h), 0);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 2);
  const Bytes other(20, 'x');
  w = h = 0;
  EXPECT_EQ(GetGifSize(other.data(), 20, &w, &h), 0);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 100);
  w = 40, h = 30;
  EXPECT_EQ(GetGifSize(gif.data(), 9, &w, &h), 0);  // the header does not fit the length given
  EXPECT_EQ(w, 40);
  EXPECT_EQ(h, 30);
  EXPECT_EQ(GetGifSize(gif.data(), 10, &w, nullptr), plat::ERR_NOT_FOUND);
}

TEST(ImageSizeRecords, SizesFromRecords) {
  struct Case {
    const char* name;
    std::vector<Bytes> records;
    std::uint16_t width, height;  // entry values
    std::uint16_t expect_width, expect_height;
  };
  const Bytes sof2 = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, 0xFF, 0xC2, 0x00, 0x11, 0x08,
                      0x01, 0xE0, 0x02, 0x80, 0x03, 0x01, 0x22, 0x00, 0x02, 0x11, 0x01};
  Bytes sof13 = sof2;
  sof13[9] = 0xCD;
  const Case cases[] = {
      {"graphic not resized", {Graphic(200, 100, 0), ImageHeader(2, 640, 480)}, 0, 0, 640, 480},
      {"graphic resized", {Graphic(200, 100, 1), ImageHeader(2, 640, 480)}, 0, 0, 200, 100},
      {"JPEG SOF2 segment", {Graphic(0, 0, 0), ImageSegment(sof2)}, 0, 0, 640, 480},
      {"JPEG 0xCD frame", {ImageSegment(sof13)}, 0, 0, 640, 480},
      {"GIF segment", {ImageSegment(GifBytes(30, 77, 66))}, 0, 0, 77, 66},
      {"header type stops the segment walk", {ImageHeader(2, 0, 0), ImageSegment(GifBytes(30, 77, 66))}, 5, 6, 5, 6},
      {"BMP segment", {ImageSegment({'B', 'M', 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})}, 0, 0, 100, 100},
      {"bitmap header", {BitmapHeader(12, 34)}, 0, 0, 12, 34},
      {"nothing", {Paragraph()}, 40, 30, 40, 30},
      {"short segment", {ImageSegment({0xFF, 0xD8, 0xFF})}, 0, 0, 100, 100},
  };
  for (const Case& c : cases) {
    Chain chain(c.records);
    std::uint16_t w = c.width, h = c.height;
    EXPECT_EQ(GetImageSizeFromRecords(chain.head(), &w, &h), 0) << c.name;
    EXPECT_EQ(w, c.expect_width) << c.name;
    EXPECT_EQ(h, c.expect_height) << c.name;
  }
  std::uint16_t w = 0;
  EXPECT_EQ(GetImageSizeFromRecords(nullptr, &w, nullptr), plat::ERR_NOT_FOUND);
}

TEST(ImageSizeRecords, CopyAndExtract) {
  qvtest::TempDir dir;
  const Bytes first = GifBytes(15, 8, 9), second = {1, 2, 3, 4, 5};
  Bytes whole = first;
  whole.insert(whole.end(), second.begin(), second.end());
  const Bytes png_mark = {82, 20, 4, 0, 20, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Chain chain({Graphic(0, 0, 0), ImageHeader(1, 8, 9), png_mark, ImageSegment(first), ImageSegment(second), Paragraph()});

  std::vector<std::uint8_t> buffer(whole.size() + 1, 0xEE);
  EXPECT_EQ(CopyImageToBuffer(chain.head(), buffer.data(), static_cast<std::uint32_t>(whole.size())), whole.size());
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), buffer.begin()));
  EXPECT_EQ(buffer.back(), 0);
  std::fill(buffer.begin(), buffer.end(), 0xEE);
  EXPECT_EQ(CopyImageToBuffer(chain.head(), buffer.data(), static_cast<std::uint32_t>(whole.size() - 1)), 0u);
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(first.size()), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(CopyImageToBuffer(chain.head(), buffer.data(), static_cast<std::uint32_t>(whole.size() + 1)), 0u);

  EXPECT_EQ(ExtractImageToFile(nullptr, dir.File("x.gif").c_str(), chain.head()), 0);
  EXPECT_EQ(ReadFile(dir.File("x.gif")), whole);
  EXPECT_EQ(ExtractImageToFile(nullptr, (dir.path() + "/no/such/dir/x.gif").c_str(), chain.head()), 0xFFFF);

  Chain text_first({Paragraph(), ImageHeader(1, 8, 9), ImageSegment(first)});
  EXPECT_EQ(ExtractImageToFile(nullptr, dir.File("y.gif").c_str(), text_first.head()), plat::ERR_NOT_FOUND);
  EXPECT_EQ(CopyImageToBuffer(text_first.head(), buffer.data(), 15), 0u);
  Chain header_last({Graphic(0, 0, 0), ImageHeader(1, 8, 9)});
  EXPECT_EQ(ExtractImageToFile(nullptr, dir.File("y.gif").c_str(), header_last.head()), plat::ERR_NOT_FOUND);
  Chain no_segment({ImageHeader(1, 8, 9), Paragraph()});
  EXPECT_EQ(ExtractImageToFile(nullptr, dir.File("y.gif").c_str(), no_segment.head()), plat::ERR_NOT_FOUND);

  EXPECT_EQ(WriteBufferToFile(dir.File("b.bin").c_str(), second.data(), 5), 0);
  EXPECT_EQ(ReadFile(dir.File("b.bin")), second);
  EXPECT_EQ(WriteBufferToFile((dir.path() + "/none/b.bin").c_str(), second.data(), 5), 0xFFFF);
}

class BitmapRecordsTest : public rtfix::RichTextDb {
 protected:
  void SetUp() override {
    RichTextDb::SetUp();
    plat::SetHostCallback([this](std::uint16_t, const char* text, int) { messages_.push_back(text); });
  }
  void TearDown() override {
    plat::SetHostCallback(nullptr);
    RichTextDb::TearDown();
  }
  std::vector<std::string> messages_;
};

struct Captured {
  std::vector<std::uint16_t> signatures;
  Bytes data;  // the image segments' bytes
  Bytes header;
  static plat::STATUS Take(void* target, const std::uint8_t* record, std::uint16_t signature, std::uint16_t length) {
    auto* self = static_cast<Captured*>(target);
    self->signatures.push_back(signature);
    if (signature == SIG_CD_IMAGEHEADER) self->header.assign(record, record + length);
    if (signature == SIG_CD_IMAGESEGMENT) self->data.insert(self->data.end(), record + 10, record + 10 + LoadU16(record + 6));
    return plat::NOERROR;
  }
};

TEST_F(BitmapRecordsTest, BitmapsConvertToGifFilesAndImageRecords) {
  // 4 x 2, 8-bit: a red line and a blue line.
  Chain chain({Graphic(0, 0, 0), BitmapHeader(4, 2), ColorTable(), BitmapSegment(2, {0xC4, 0, 0xC4, 1}), Paragraph()});
  const std::string path = ini_.File("bitmap.gif");
  ASSERT_EQ(ExtractImageToFile(session_.get(), path.c_str(), chain.head()), 0);
  const Bytes gif = ReadFile(path);
  std::uint16_t w = 0, h = 0;
  ASSERT_TRUE(plat::imaging::GifScreenSize(gif, true, &w, &h));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 2);

  auto context = std::make_unique<AlterContext>();
  Captured captured;
  context->session = session_.get();
  context->out.session = session_.get();
  context->out.capture_target = &captured;
  context->out.capture_record = &Captured::Take;
  ASSERT_EQ(ConvertBitmapToBuffer(context.get(), chain.at(1)), 0);
  ASSERT_GE(captured.signatures.size(), 2u);
  EXPECT_EQ(captured.signatures.front(), SIG_CD_IMAGEHEADER);
  EXPECT_EQ(LoadU16(captured.header.data() + 6), 1);
  EXPECT_EQ(LoadU16(captured.header.data() + 8), 4);
  EXPECT_EQ(LoadU16(captured.header.data() + 10), 2);
  EXPECT_EQ(LoadU32(captured.header.data() + 12), gif.size());
  EXPECT_EQ(LoadU32(captured.header.data() + 16), 1u);
  EXPECT_EQ(captured.data, gif);

  // A header without a segment writes nothing; the wrong nodes are refused.
  Chain lone({BitmapHeader(4, 2), ColorTable(), Paragraph()});
  captured = Captured{};
  EXPECT_EQ(ConvertBitmapToBuffer(context.get(), lone.head()), 0);
  EXPECT_TRUE(captured.signatures.empty());
  Chain stored({LongRecord(SIG_CD_STORAGELINK, 24), BitmapHeader(4, 2), ColorTable(), BitmapSegment(2, {0xC4, 0, 0xC4, 1})});
  EXPECT_EQ(ConvertBitmapToBuffer(context.get(), stored.at(1)), plat::ERR_NOT_FOUND);
  EXPECT_EQ(ConvertBitmapToFile(session_.get(), path.c_str(), stored.at(1)), plat::ERR_NOT_FOUND);
  EXPECT_EQ(ConvertBitmapToFile(session_.get(), path.c_str(), chain.head()), plat::ERR_NOT_FOUND);
  EXPECT_TRUE(messages_.empty());

  // A form the conversion does not know is a status, shown on the status line.
  Chain deep({BitmapHeader(4, 2, 24, 0), BitmapSegment(2, {0xC4, 0, 0xC4, 1})});
  EXPECT_EQ(ConvertBitmapToFile(session_.get(), path.c_str(), deep.head()), plat::ERR_BITMAP_UNSUPPORTED);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], std::string("ZALTO: ") + plat::StatusText(plat::ERR_BITMAP_UNSUPPORTED));
}

TEST_F(BitmapRecordsTest, ImageResources) {
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_, &note), plat::NOERROR);
  nsf::NoteClassSet(note, nsf::NOTE_CLASS_FORM);
  nsf::ItemSetText(note, "$TITLE", "logo.gif");
  nsf::ItemSetText(note, "$Flags", "i");
  const Bytes image = GifBytes(30000, 3, 4);
  std::vector<Bytes> records = {ImageHeader(1, 3, 4)};
  for (std::size_t at = 0; at < image.size(); at += 10240) {
    records.push_back(ImageSegment(Bytes(image.begin() + static_cast<std::ptrdiff_t>(at),
                                         image.begin() + static_cast<std::ptrdiff_t>(std::min(image.size(), at + 10240)))));
  }
  plat::StoreU32(records[0].data() + 12, static_cast<std::uint32_t>(image.size()));
  ASSERT_EQ(nsf::ItemAppend(note, 0, "$ImageData", nsf::TYPE_COMPOSITE, rtfix::Records(records)), plat::NOERROR);
  ASSERT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
  nsf::NoteClose(note);

  const std::string path = ini_.File("saved.gif");
  EXPECT_EQ(SaveImageResourceToFile(session_.get(), "", "rt.nsf", "logo.gif", path.c_str()), 0);
  EXPECT_EQ(ReadFile(path), image);
  EXPECT_EQ(SaveImageResourceToFile(session_.get(), "", "rt.nsf", "none.gif", path.c_str()), plat::ERR_NOT_FOUND);

  const std::uint32_t size = GetImageResourceSize(session_.get(), db_, "logo.gif", 1, 1);
  EXPECT_EQ(size, Base64EncodedLength(30000, 1, 1));
  EXPECT_EQ(GetImageResourceSize(session_.get(), db_, "none.gif", 1, 1), 0u);

  std::int32_t count = 0, big = 7;
  char* text = ReadImageResource(session_.get(), db_, "logo.gif", nullptr, &count, &big, "data:", 1, 1, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(big, 0);
  EXPECT_EQ(std::strncmp(text, "data:R0lGODlh", 13), 0);
  EXPECT_EQ(static_cast<std::size_t>(count), std::strlen(text) - 5);
  FreeImageResourceText(session_.get(), text, big);

  // Above 64,893 bytes the area comes from the general heap when the caller allows it.
  big = 0;
  std::string prefix(70000, 'p');
  text = ReadImageResource(session_.get(), db_, "logo.gif", nullptr, &count, &big, prefix.c_str(), 1, 1, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(big, 1);
  EXPECT_EQ(std::string(text, 70000), prefix);
  FreeImageResourceText(session_.get(), text, big);
  text = ReadImageResource(session_.get(), db_, "logo.gif", nullptr, &count, nullptr, prefix.c_str(), 1, 1, nullptr);
  ASSERT_NE(text, nullptr);
  FreeImageResourceText(session_.get(), text, 0);

  const std::string stream_path = ini_.File("stream.txt");
  std::FILE* stream = std::fopen(stream_path.c_str(), "wb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ReadImageResource(session_.get(), db_, "logo.gif", stream, &count, nullptr, "<", 1, 1, nullptr), nullptr);
  std::fclose(stream);
  const Bytes streamed = ReadFile(stream_path);
  ASSERT_GT(streamed.size(), 10u);
  EXPECT_EQ(std::string(streamed.begin(), streamed.begin() + 9), "<R0lGODlh");
  EXPECT_EQ(ReadImageResource(session_.get(), db_, "none.gif", nullptr, &count, nullptr, nullptr, 1, 1, nullptr), nullptr);
  EXPECT_EQ(ReadImageResource(session_.get(), db_, nullptr, nullptr, &count, nullptr, nullptr, 1, 1, nullptr), nullptr);
}

}  // namespace
