// The graphic record actions on real notes: the graphic and attachment properties, moving a graphic into
// an attachment and back, export names, the first image as a zip entry (checked by unzip and python's
// zipfile), repair of orphaned image records and the reset of displayed sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/ops/graphicstorage.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"
#include "richtext/ops/graphic_records.h"
#include "support/required_tool.h"
#include "support/shell.h"

using namespace enginetest;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace gfxtest {

using graphicrecords::FileHotspot;
using graphicrecords::Word;

// Builds the displayed-size record. Bit 0 of `flags` marks the size as pixels; without it width
// and height count 1440 to the inch, or 15 to a pixel. A `resize` of 0 tells readers to take the
// size from the image instead.
inline Bytes Graphic(std::uint16_t width, std::uint16_t height, std::uint16_t resize, std::uint8_t flags = 0) {
  Bytes r = LongRecord(153, 28);
  StoreU16(r.data() + 6, width);
  StoreU16(r.data() + 8, height);
  StoreU16(r.data() + 22, resize);
  r[24] = 2;
  r[25] = flags;
  return r;
}
// Type 1 is GIF, 2 JPEG and 3 PNG. `size` and `segments` are stored as given and not checked
// against the segments that follow, so a caller must keep them in step: 25,000 bytes cut at 10,240
// need 3.
inline Bytes ImageHeader(std::uint16_t type, std::uint16_t width, std::uint16_t height, std::uint32_t size,
                         std::uint32_t segments) {
  Bytes r = LongRecord(125, 28);
  StoreU16(r.data() + 6, type);
  StoreU16(r.data() + 8, width);
  StoreU16(r.data() + 10, height);
  StoreU32(r.data() + 12, size);
  StoreU32(r.data() + 16, segments);
  return r;
}
// The data length and the even, padded length are stored separately, so a reader can drop the pad
// byte: 3 data bytes give lengths 3 and 4 and a record of 14 bytes. Both fields are 16 bits wide,
// which is why large images are split before they come here.
inline Bytes Segment(const Bytes& data) {
  const std::size_t padded = data.size() + (data.size() & 1);
  Bytes r = LongRecord(124, static_cast<std::uint32_t>(10 + padded));
  StoreU16(r.data() + 6, static_cast<std::uint16_t>(data.size()));
  StoreU16(r.data() + 8, static_cast<std::uint16_t>(padded));
  std::copy(data.begin(), data.end(), r.begin() + 10);
  return r;
}
// Unlike the long records around it, this one keeps its length, 20, in byte 1 next to the
// signature. It follows an image header of type 3 and carries the byte and segment counts of the
// PNG data.
inline Bytes PngHeader(std::uint32_t size, std::uint32_t segments) {
  Bytes r(20, 0);
  r[0] = 82;
  r[1] = 20;
  StoreU32(r.data() + 4, size);
  StoreU32(r.data() + 8, segments);
  return r;
}
// The pixel size sits at offsets 22 and 24, not at 8 and 10 as in an image header, so the two
// kinds of image need separate reading.
inline Bytes BitmapHeader(std::uint16_t width, std::uint16_t height) {
  Bytes r = LongRecord(149, 38);
  StoreU16(r.data() + 22, width);
  StoreU16(r.data() + 24, height);
  return r;
}
// Offsets in `body` are 4 less than in the finished record, because Word puts signature and length
// in front. The stored length counts the text alone, without the pad byte Word may add.
inline Bytes AltText(const std::string& text) {
  Bytes body(8, 0);
  StoreU16(body.data(), static_cast<std::uint16_t>(text.size()));
  body.insert(body.end(), text.begin(), text.end());
  return Word(0xFFCA, body);
}
// A shared image resource reference by name (Flags bit 0 for a formula).
inline Bytes Resource(const std::string& name, std::uint32_t flags = 0) {
  // The name starts after these 30 fixed bytes, at offset 34 of the record. A graphic that uses
  // such a reference has an image header with size 0 and no segments, as the image itself is kept
  // elsewhere.
  Bytes body(30, 0);
  StoreU32(body.data(), flags);
  StoreU16(body.data() + 4, 3);
  StoreU16(body.data() + 6, 19);
  StoreU16(body.data() + 8, static_cast<std::uint16_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  return Word(0xFFF6, body);
}
// Type 1 names an attachment of the note and type 4 a URL; the tests below use both.
inline Bytes StorageLink(std::uint16_t type, const std::string& name) {
  Bytes body(20, 0);
  StoreU16(body.data(), type);
  StoreU16(body.data() + 6, static_cast<std::uint16_t>(name.size()));
  body.insert(body.end(), name.begin(), name.end());
  return Word(0xFFC4, body);
}
// GIF bytes whose logical screen is width x height, `size` bytes long.
inline Bytes Gif(std::uint16_t width, std::uint16_t height, std::size_t size) {
  // `size` must be at least 10, since the signature and the two dimensions are written whatever
  // its value. Gif(8, 8, 10) is the smallest case and holds nothing but that header.
  Bytes d(size, 0x3B);
  std::memcpy(d.data(), "GIF89a", 6);
  StoreU16(d.data() + 6, width);
  StoreU16(d.data() + 8, height);
  // The low byte of i * 7 gives varied content that can be checked after a round trip: byte 10 is
  // 70 and byte 37 is 3 (259 - 256).
  for (std::size_t i = 10; i < size; ++i) d[i] = static_cast<std::uint8_t>(i * 7);
  return d;
}

// The tests act through a chunk and then check from two sides: properties are asked of the chunk,
// while records and attachments are read from the note. A change that reached only one of them
// would show up.
class GraphicActions : public EngineDb {
 protected:
  std::string Prop(NuvexRTChunk* chunk, const char* name) {
    // Zeroed first, so a property that writes nothing reads as an empty string.
    char buffer[512] = {};
    chunk->GetPropertyText(name, buffer, sizeof buffer, nullptr);
    return buffer;
  }
  // Joins the records of the stored values of Body in order. Each record is copied because the
  // walk's pointers lead into values that are gone once the loop ends.
  std::vector<Bytes> Records() {
    std::vector<Bytes> all;
    for (const Bytes& v : StoredValues("Body"))
      plat::cd::WalkRecords(v, [&](const std::uint8_t* r, std::uint16_t, std::uint32_t length) {
        all.emplace_back(r, r + length);
        return plat::NOERROR;
      });
    return all;
  }
  std::vector<std::uint16_t> Signatures() {
    std::vector<std::uint16_t> s;
    // A second byte of 0xFF marks a word signature, which needs both bytes. Otherwise that byte
    // belongs to the length and must be left out: the PNG header starts with 82, 20 and yields 82.
    for (const Bytes& r : Records()) s.push_back(static_cast<std::uint16_t>(r[1] == 0xFF ? plat::cd::LoadU16(r.data()) : r[0]));
    return s;
  }
  void Attach(const std::string& name, std::size_t size) {
    const Bytes content(size, 'a');
    // A failed ASSERT leaves only this helper, not the calling test, which would go on without the
    // attachment.
    ASSERT_EQ(plat::nsf::AttachBuffer(note_, content, name, 0), plat::NOERROR);
  }
  bool HasAttachment(const std::string& name) {
    plat::nsf::AttachmentInfo info;
    return plat::nsf::AttachmentFind(note_, name, &info) == plat::NOERROR;
  }
};

// The displayed size rules because `resize` is 1: 1500 / 1440 is 1.0417 inches, shown as 1.042,
// and 1500 / 15 and 750 / 15 give 100 by 50 pixels.
TEST_F(GraphicActions, SizesUnitsAndPixelsOfAResizedGraphic) {
  NuvexRTItem* item = Body({Paragraph(), Graphic(1500, 750, 1), ImageHeader(1, 300, 200, 10, 1), Segment(Gif(300, 200, 10)),
                            Text("after")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(Prop(chunk, "GraphicWidth"), "1.042");
  // The number is rounded like the text. The unrounded 1.041666... is off by about 0.0003 and
  // would fail this tolerance.
  EXPECT_NEAR(chunk->GetPropertyNumber("GraphicWidth"), 1.042, 1e-9);
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicWidthPX"), 100);
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicHeightPX"), 50);
  EXPECT_EQ(Prop(chunk, "GraphicUnit"), "inches");
  EXPECT_EQ(Prop(chunk, "GraphicUnitAbbrev"), "in");
  EXPECT_EQ(Prop(chunk, "ImageInPixels"), "FALSE");
  EXPECT_EQ(chunk->GetPropertyNumber("ImageInPixels"), 0);
  // The ratio comes from the image, never from the displayed size.
  EXPECT_EQ(Prop(chunk, "GraphicRatio"), "1.5000");
  EXPECT_EQ(Prop(chunk, "GraphicFormat"), "GIF");
  EXPECT_EQ(Prop(chunk, "GraphicExt"), "gif");
  EXPECT_EQ(Prop(chunk, "GraphicStorage"), "Inline");
}

// With `resize` at 0 the stored 1500 by 750 is ignored and the image header's 320 by 240 is
// reported, in pixels.
TEST_F(GraphicActions, UnresizedGraphicTakesPixelsFromItsImage) {
  NuvexRTItem* item = Body({Paragraph(), Graphic(1500, 750, 0, 1), ImageHeader(2, 320, 240, 10, 1),
                            Segment(Bytes(10, 0xFF)), Text("x")});
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicWidth"), 320);
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicHeight"), 240);
  EXPECT_EQ(Prop(chunk, "GraphicUnit"), "pixels");
  EXPECT_EQ(Prop(chunk, "ImageInPixels"), "TRUE");  // the flag, whatever fResize says
  EXPECT_EQ(Prop(chunk, "GraphicFormat"), "JPEG");
  EXPECT_EQ(Prop(chunk, "GraphicExt"), "jpg");
}

// Without a graphic the format is still a word, while extension and storage are empty and the
// numbers are 0. Callers can't take an empty format as the sign that no graphic was found.
TEST_F(GraphicActions, TextOnlyChunkHasNoGraphicValues) {
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Text("only words")}), "Everything");
  EXPECT_EQ(Prop(chunk, "GraphicFormat"), "Undetermined");
  EXPECT_EQ(Prop(chunk, "GraphicExt"), "");
  EXPECT_EQ(Prop(chunk, "GraphicStorage"), "");
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicRatio"), 0);
  EXPECT_EQ(chunk->GetPropertyNumber("GraphicWidth"), 0);
}

TEST_F(GraphicActions, PngAndImageResourceFormats) {
  struct Row {
    const char* name;
    std::vector<Bytes> records;
    const char* format;
    const char* ext;
    const char* storage;
  };
  // Format and storage are worked out from the records after the graphic: a resource reference
  // outranks the empty image header before it, and its flag bit 0 adds "(formula)". The URL row
  // has no image header, hence no extension. The bitmap has an extension, yet its storage stays
  // "Undetermined".
  const std::vector<Row> rows = {
      {"png", {Graphic(0, 0, 0), ImageHeader(3, 8, 8, 10, 1), PngHeader(10, 1), Segment(Bytes(10, 1)), Text("x")},
       "PNG", "png", "Inline"},
      {"png resource",
       {Graphic(0, 0, 0), ImageHeader(3, 8, 8, 0, 0), PngHeader(0, 0), Resource("logo.png"), Text("x")},
       "PNG Image Resource", "png", "Image Resource"},
      {"gif resource by formula",
       {Graphic(0, 0, 0), ImageHeader(1, 8, 8, 0, 0), Resource("@x", 1), Text("x")},
       "GIF Image Resource (formula)", "gif", "Image Resource (formula)"},
      {"url", {Graphic(0, 0, 0), StorageLink(4, "http://h/p.gif"), Text("x")}, "URL reference", "", "Storage Link URL"},
      {"bitmap", {Graphic(0, 0, 0), BitmapHeader(64, 32), Text("x")}, "Notes Bitmap", "bmp", "Undetermined"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plat::nsf::ItemDelete(note_, "Body");  // a fresh body per row
    // The chunk is made anew because the previous row's item has just been deleted.
    NuvexRTChunk* chunk = Chunk(Body(row.records), "Everything");
    EXPECT_EQ(Prop(chunk, "GraphicFormat"), row.format);
    EXPECT_EQ(Prop(chunk, "GraphicExt"), row.ext);
    EXPECT_EQ(Prop(chunk, "GraphicStorage"), row.storage);
  }
}

TEST_F(GraphicActions, ResourceNameAsOffsetAndAltTextCut) {
  const std::string long_text(300, 'w');
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Graphic(0, 0, 0), ImageHeader(1, 8, 8, 0, 0), Resource("logo.gif"),
                                    AltText(long_text), Text("x")}),
                              "Everything");
  EXPECT_EQ(Prop(chunk, "GraphicOffset"), "logo.gif");
  // The buffer has room for all 300 characters, so the cut at 255 comes from the property and not
  // from the space offered.
  char buffer[400] = {};
  chunk->GetPropertyText("GraphicAltText", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), long_text.substr(0, 255));
}

TEST_F(GraphicActions, AltTextEndsWithItsGraphicGroup) {
  // The 221 and 222 records wrap the first graphic with its image. The alternate text comes after
  // the end record and belongs to the second graphic, so the first must answer with none.
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Bytes{221, 6, 0, 0, 153, 0}, Graphic(0, 0, 0),
                                    ImageHeader(1, 8, 8, 10, 1), Segment(Gif(8, 8, 10)), Bytes{222, 6, 0, 0, 153, 0},
                                    Graphic(0, 0, 0), AltText("later"), Text("x")}),
                              "Everything");
  EXPECT_EQ(Prop(chunk, "GraphicAltText"), "");
}

TEST_F(GraphicActions, FileSizeAddsUpFileHotspots) {
  Attach("a.pdf", 1000);
  Attach("b.pdf", 2000);
  Attach("c.pdf", 0);
  // The sum is 1000 + 2000 + 0. The second file is found by its stored name b.pdf, not by
  // orig.pdf, and the hotspot whose attachment doesn't exist adds nothing without spoiling the
  // total.
  NuvexRTChunk* chunk =
      Chunk(Body({Paragraph(), FileHotspot("a.pdf"), HotspotEnd(), FileHotspot("b.pdf", "orig.pdf"), HotspotEnd(),
                  FileHotspot("c.pdf"), HotspotEnd(), FileHotspot("missing.pdf"), HotspotEnd(), Text("x")}),
            "Everything");
  EXPECT_EQ(chunk->GetPropertyNumber("FileSize"), 3000);
}

TEST_F(GraphicActions, StorageThenInlineRestoresTheRecords) {
  const std::vector<Bytes> graphic = {Graphic(0, 0, 0), ImageHeader(1, 40, 30, 30, 1), Segment(Gif(40, 30, 30))};
  std::vector<Bytes> body = {Paragraph(), Text("before")};
  body.insert(body.end(), graphic.begin(), graphic.end());
  body.push_back(Text("after"));
  NuvexRTItem* item = Body(body);
  NuvexRTChunk* chunk = Chunk(item, "Everything");
  // Taken from the note rather than from `body`, so both sides of the final comparison have been
  // through storing and reading back.
  const std::vector<Bytes> before = Records();
  ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
  EXPECT_TRUE(HasAttachment("Graphic"));
  EXPECT_EQ(Prop(chunk, "GraphicStorage"), "Storage Link Attachment");
  const std::vector<std::uint16_t> stored = Signatures();
  // No image segment may remain in the body: the data now lives in the attachment, and a leftover
  // would keep it twice.
  EXPECT_EQ(std::count(stored.begin(), stored.end(), 124), 0);
  // Storing again finds the storage link: nothing changes.
  ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "storage", 0), 1);
  EXPECT_EQ(Signatures(), stored);
  ASSERT_EQ(chunk->SetPropertyText("GraphicStorage", "inline", 0), 1);
  // Going inline also removes the attachment.
  EXPECT_FALSE(HasAttachment("Graphic"));
  const std::vector<Bytes> after = Records();
  // The body comes back byte for byte.
  EXPECT_EQ(after, before);
  EXPECT_EQ(Prop(chunk, "GraphicStorage"), "Inline");
}

// Neither body holds image data of its own, only a reference, so there is nothing to move. The
// records must stay as they are and no attachment may appear.
TEST_F(GraphicActions, StorageLeavesResourceAndUrlGraphicsAlone) {
  for (const std::vector<Bytes>& body :
       {std::vector<Bytes>{Paragraph(), Graphic(0, 0, 0), ImageHeader(1, 8, 8, 0, 0), Resource("logo.gif"), Text("x")},
        std::vector<Bytes>{Paragraph(), Graphic(0, 0, 0), StorageLink(4, "http://h/p.gif"), Text("x")}}) {
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTChunk* chunk = Chunk(Body(body), "Everything");
    const std::vector<std::uint16_t> before = Signatures();
    chunk->SetPropertyText("GraphicStorage", "storage", 0);
    EXPECT_EQ(Signatures(), before);
    EXPECT_FALSE(HasAttachment("Graphic"));
  }
}

// The link names an attachment that was never made. Its image can't be fetched, so the link and
// the bitmap header after it must survive; dropping them would lose the reference for nothing.
TEST_F(GraphicActions, InlineWithAMissingAttachmentDropsNothing) {
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Graphic(0, 0, 0), StorageLink(1, "Graphic"), BitmapHeader(40, 30),
                                    Text("x")}),
                              "Everything");
  const std::vector<std::uint16_t> before = Signatures();
  chunk->SetPropertyText("GraphicStorage", "inline", 0);
  EXPECT_EQ(Signatures(), before);
}

// A known image extension is kept in any letter case, even if the type differs: out.JPEG stays for
// type 1. For a bitmap .gif is added even after .jpg. An empty path falls back to the default
// name, whose own extension is replaced, so default.CD becomes default.gif.
TEST(ExportFileName, ExtensionRules) {
  struct Row {
    const char* path;
    bool bitmap;
    std::uint16_t type;
    const char* expected;
  } rows[] = {
      {"/tmp/out.JPEG", false, 1, "/tmp/out.JPEG"}, {"", false, 1, "default.gif"}, {"/tmp/x.jpg", true, 0, "/tmp/x.jpg.gif"},
      {"/tmp/x", false, 2, "/tmp/x.jpg"},           {"/tmp/x", false, 3, "/tmp/x.png"},
  };
  for (const Row& row : rows) EXPECT_EQ(ExportFileName(row.path, "default.CD", row.bitmap, row.type), row.expected) << row.path;
}

TEST_F(GraphicActions, FirstImageBecomesOneDeflatedZipEntry) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip"), "unzip");
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const Bytes gif = Gif(40, 30, 25000);
  std::vector<Bytes> segments;
  // Cuts the 25,000 bytes into 10,240, 10,240 and 4,520, which makes the 3 segments announced by
  // the image header below.
  for (std::size_t at = 0; at < gif.size(); at += 10240)
    segments.push_back(Segment(Bytes(gif.begin() + static_cast<long>(at), gif.begin() + static_cast<long>(std::min(at + 10240, gif.size())))));
  std::vector<Bytes> body = {Paragraph(), Graphic(0, 0, 0), ImageHeader(1, 40, 30, 25000, 3)};
  body.insert(body.end(), segments.begin(), segments.end());
  body.push_back(Text("x"));
  NuvexRTChunk* chunk = Chunk(Body(body), "Everything");
  // The order matters: open, add, close, and only then write to a file, since closing completes
  // the archive.
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  EXPECT_EQ(chunk->AddImageToZip(&archive, "images/pic.gif"), 0);
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  const std::string dir = ::testing::TempDir();
  const std::string zip = dir + "/image73.zip", raw = dir + "/image73.gif";
  ASSERT_EQ(WriteZipToFile(&archive, zip.c_str()), 0);
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), static_cast<long>(gif.size()));
  // Starts as a failure, so a status that was never set can't pass for success.
  int status = -1;
  const std::string tested = qvtest::Shell("unzip -t '" + zip + "'", &status);
  EXPECT_EQ(status, 0) << tested;
  // Python prints whether the entry is deflated, whether its content equals the raw file, and how
  // many entries there are. The paths go in as arguments, which keeps them out of the Python
  // source.
  const std::string py = qvtest::Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); i=z.getinfo('images/pic.gif'); "
                                       "print(i.compress_type==zipfile.ZIP_DEFLATED, z.read(i)==open(sys.argv[2],'rb').read(), len(z.namelist()))\" '" +
                                       zip + "' '" + raw + "'");
  EXPECT_EQ(py, "True True 1\n");
}

// The first image of the chunk is written whole to the file the call names (its three segments of
// 10,240, 10,240 and 4,520 bytes put back together), and the call answers the file's name.
TEST_F(GraphicActions, ExportGraphicWritesTheFirstImageToItsFile) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  const Bytes gif = Gif(40, 30, 25000);
  std::vector<Bytes> body = {Paragraph(), Graphic(0, 0, 0), ImageHeader(1, 40, 30, 25000, 3)};
  for (std::size_t at = 0; at < gif.size(); at += 10240)
    body.push_back(Segment(Bytes(gif.begin() + static_cast<long>(at), gif.begin() + static_cast<long>(std::min(at + 10240, gif.size())))));
  body.push_back(Text("x"));
  NuvexRTChunk* chunk = Chunk(Body(body), "Everything");
  const std::string dir = ::testing::TempDir();
  const std::string out = dir + "/export2367.gif", raw = dir + "/export2367.raw";
  // Removes the result of an earlier run, which could otherwise pass for a fresh export.
  std::remove(out.c_str());
  const char* written = chunk->ExportGraphic(out.c_str(), "");
  ASSERT_NE(written, nullptr) << chunk->last_notes_status;
  EXPECT_EQ(std::string(written), out);
  std::ofstream(raw, std::ios::binary).write(reinterpret_cast<const char*>(gif.data()), static_cast<long>(gif.size()));
  int status = -1;
  // cmp also fails when one file is longer, so a lost or repeated tail is caught along with
  // changed bytes.
  const std::string compared = qvtest::Shell("cmp '" + out + "' '" + raw + "'", &status);
  EXPECT_EQ(status, 0) << compared;
}

// Callers hand names over as stored text (LMBCS): the file is made under the name's UTF-8 form, holds the
// image, and the call still answers the name as it was given.
TEST_F(GraphicActions, ExportGraphicWritesANonAsciiNameInUtf8) {
  const Bytes gif = Gif(12, 10, 300);
  const std::string dir = ::testing::TempDir();
  const struct {
    const char* label;
    std::string given;   // UTF-8, as a caller types it
    std::string on_disk;  // UTF-8, the file that must appear
  } rows[] = {
      {"Latin with extension", dir + "/ñé-çà.png", dir + "/ñé-çà.png"},
      {"CJK with extension", dir + "/日本語の画像.gif", dir + "/日本語の画像.gif"},
      {"mixed, extension added", dir + "/ñé日本", dir + "/ñé日本.gif"},
  };
  // One chunk serves all rows, so an export must leave it fit for the next. The image is a GIF,
  // yet the first row keeps its .png ending, and only the name without an extension gets .gif.
  NuvexRTChunk* chunk =
      Chunk(Body({Paragraph(), Graphic(0, 0, 0), ImageHeader(1, 12, 10, 300, 1), Segment(gif), Text("x")}), "Everything");
  for (const auto& row : rows) {
    // Built from a u8string so that the bytes are read as UTF-8 on every platform, whatever the
    // native narrow encoding is.
    const std::filesystem::path file(std::u8string(row.on_disk.begin(), row.on_disk.end()));
    std::filesystem::remove(file);
    const std::string stored = plat::charset::Utf8ToLmbcs(row.given);
    ASSERT_NE(stored, row.given) << row.label;  // the name really differs in its stored form
    const char* written = chunk->ExportGraphic(stored.c_str(), "");
    ASSERT_NE(written, nullptr) << row.label << ": " << chunk->last_notes_status;
    // The answer is in the stored form and is converted back before comparing. In the last row it
    // includes the added .gif, so a caller learns the real file name.
    EXPECT_EQ(plat::charset::LmbcsToUtf8(written), row.on_disk) << row.label;
    ASSERT_TRUE(std::filesystem::exists(file)) << row.label;
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), gif) << row.label;
  }
}

// Only the first graphic counts. It is a bitmap, so the GIF behind it is not taken in its place,
// and the call still answers 0: success doesn't prove that an entry was added.
TEST_F(GraphicActions, BitmapFirstAddsNothingToTheZip) {
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Graphic(0, 0, 0), BitmapHeader(8, 8), Graphic(0, 0, 0),
                                    ImageHeader(1, 8, 8, 10, 1), Segment(Gif(8, 8, 10)), Text("x")}),
                              "Everything");
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  EXPECT_EQ(chunk->AddImageToZip(&archive, "a.gif"), 0);
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  EXPECT_EQ(archive.entries, nullptr);
}

TEST_F(GraphicActions, FixupRemovesAnOrphanedImageHeaderAndCountsIt) {
  NuvexRTChunk* chunk = Chunk(Body({ImageHeader(1, 8, 8, 10, 1), Paragraph(), Text("x"), ImageHeader(1, 8, 8, 10, 1),
                                    Segment(Gif(8, 8, 10)), Text("y")}),
                              "Everything");
  // A header and the segment behind it go as one repair, so the count is 1 although two records
  // disappear.
  EXPECT_EQ(chunk->FixupGraphics(0, ""), 1);
  const std::vector<std::uint16_t> s = Signatures();
  // The first header (the item's very first record) stays; the one after the text goes with its segment.
  EXPECT_EQ(std::count(s.begin(), s.end(), 125), 1);
  EXPECT_EQ(std::count(s.begin(), s.end(), 124), 0);
  EXPECT_EQ(s.front(), 125);
}

TEST_F(GraphicActions, ResetGraphicDimensionsScalesToPixels) {
  struct Row {
    const char* name;
    Bytes graphic;
    Bytes image;
    // Expected values after the reset. With only the height set, 2880 / 15 gives 192 pixels and
    // the width follows the image's shape: 192 * 200 / 100 = 384. With both set, the image's own
    // 200 by 100 is used. A storage link offers no pixel size, so the old numbers stay and
    // `resize` is cleared.
    std::uint16_t width, height, resize;
  } rows[] = {
      {"bitmap, height only", Graphic(0, 2880, 1), BitmapHeader(200, 100), 384, 192, 1},
      {"image header, height only", Graphic(0, 2880, 1), ImageHeader(1, 200, 100, 10, 1), 384, 192, 1},
      {"both set", Graphic(3000, 2880, 1), BitmapHeader(200, 100), 200, 100, 1},
      {"storage link", Graphic(3000, 2880, 1), StorageLink(1, "Graphic"), 3000, 2880, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTChunk* chunk = Chunk(Body({Paragraph(), row.graphic, row.image, Text("x")}), "Everything");
    EXPECT_EQ(chunk->ResetGraphicDimensions(0, ""), 0);
    for (const Bytes& r : Records()) {
      // Skips all but the graphic record, a long record whose second byte is 0.
      if (r[0] != 153 || r[1] != 0) continue;
      EXPECT_EQ(plat::cd::LoadU16(r.data() + 6), row.width);
      EXPECT_EQ(plat::cd::LoadU16(r.data() + 8), row.height);
      EXPECT_EQ(plat::cd::LoadU16(r.data() + 22), row.resize);
      if (row.resize) {
        EXPECT_EQ(r[24], 2);
        // The builder left this bit clear, so finding it set proves that the reset marked the new
        // size as pixels.
        EXPECT_EQ(r[25] & 1, 1);
      }
    }
  }
}

}  // namespace gfxtest

namespace gfxtest {

// The cell has an image header but no graphic record before it, so the size can come from that
// header alone. It must be found both through the table's own chunk and through the whole body.
TEST_F(GraphicActions, GraphicInsideATableCell) {
  NuvexRTItem* item = Body({PabDef(1), PabRef(1), Text("intro"), Paragraph(), TableBegin(), Cell(0, 0), Text("cell"),
                            ImageHeader(1, 10, 20, 0, 0), TableEnd(), Paragraph()});
  EXPECT_EQ(Chunk(item, "Table 1")->GetPropertyNumber("GraphicHeight"), 20);
  EXPECT_EQ(Chunk(item, "Everything")->GetPropertyNumber("GraphicWidth"), 10);
}

}  // namespace gfxtest
