// File names, text statistics, digests and encoded values of chunks on real notes; digests and base64
// are checked against md5sum and base64 run over the same bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/engine_fixture.h"
#include "session/lsxsessi.h"
#include "richtext/ops/graphic_records.h"
#include "support/required_tool.h"
#include "support/shell.h"

using namespace enginetest;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace {

using graphicrecords::FileHotspot;

// Appends an image to out as a graphic record, an image header and data segments of at most 10,240
// bytes, in that order. An image of 15,000 bytes becomes two segments, of 10,240 and 4,760 bytes.
Bytes ImageRecords(const Bytes& image, std::vector<Bytes>* out) {
  Bytes header = LongRecord(125, 28);
  StoreU16(header.data() + 6, 1);
  StoreU32(header.data() + 12, static_cast<std::uint32_t>(image.size()));
  std::uint32_t segments = 0;
  std::vector<Bytes> segs;
  for (std::size_t at = 0; at < image.size(); at += 10240, ++segments) {
    const std::size_t n = std::min<std::size_t>(10240, image.size() - at);
    // The record length is kept even by one pad byte after odd data: n = 4,761 gives 10 + 4,761 +
    // 1 = 4,772. Offset 6 holds the true size and offset 8 the padded one, so a reader can leave
    // the pad byte out.
    Bytes s = LongRecord(124, static_cast<std::uint32_t>(10 + n + (n & 1)));
    StoreU16(s.data() + 6, static_cast<std::uint16_t>(n));
    StoreU16(s.data() + 8, static_cast<std::uint16_t>(n + (n & 1)));
    std::memcpy(s.data() + 10, image.data() + at, n);
    segs.push_back(s);
  }
  // The count is known only after the loop, and push_back copies the header, so it has to be
  // filled in before the header goes into out.
  StoreU32(header.data() + 16, segments);
  Bytes graphic = LongRecord(153, 28);
  graphic[24] = 2;
  out->push_back(graphic);
  out->push_back(header);
  out->insert(out->end(), segs.begin(), segs.end());
  return header;
}
// Only the six signature bytes are those of a GIF; the rest is a repeatable pattern, so this
// serves tests that treat the image as plain bytes. The size must be at least 6.
Bytes SomeGif(std::size_t size) {
  Bytes d(size);
  std::memcpy(d.data(), "GIF89a", 6);
  for (std::size_t i = 6; i < size; ++i) d[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return d;
}

class Digests : public EngineDb {
 protected:
  // The buffer starts zeroed, so a property that writes nothing reads as an empty string.
  std::string Prop(NuvexRTChunk* chunk, const char* name) {
    char buffer[512] = {};
    chunk->GetPropertyText(name, buffer, sizeof buffer, nullptr);
    return buffer;
  }
  // What a command prints for the bytes written to a file.
  std::string ToolOf(const std::string& command, const std::string& bytes) {
    // One file per process: the suite's tests run side by side and share the temporary folder.
    const std::string path = ::testing::TempDir() + "/digest_input_" + std::to_string(::getpid()) + ".bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the tool reads it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
    std::string out = qvtest::Shell(command + " '" + path + "'");
    std::remove(path.c_str());
    return out;
  }
};

TEST_F(Digests, TextAndAttachmentDigestsMatchMd5sum) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("md5sum"), "md5sum");
  const std::string content = "attachment bytes\n\x01\x02 and more";
  // The attachment is stored on the note under the name that the hotspot below refers to; its
  // bytes are what AttachmentMD5 is computed over.
  ASSERT_EQ(plat::nsf::AttachBuffer(note_, std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()),
                                    "report.pdf", 0),
            plat::NOERROR);
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Text("one, two"), Text(" three"), Paragraph(),
                                    FileHotspot("report.pdf", "Original Report.pdf"), HotspotEnd(), Text("x")}),
                              "Everything");
  // Text runs are joined with nothing between them and paragraph breaks add no byte: "one, two" +
  // " three" + "x". md5sum prints 32 hex digits followed by the file name, so only the first 32
  // characters are compared.
  EXPECT_EQ(Prop(chunk, "TextMD5"), ToolOf("md5sum", "one, two threex").substr(0, 32));
  EXPECT_EQ(Prop(chunk, "AttachmentMD5"), ToolOf("md5sum", content).substr(0, 32));
  // The method leaves the same digest in the scratch buffer.
  EXPECT_EQ(chunk->GetTextMD5(nullptr), 0);
  EXPECT_EQ(std::string(session_->scratch), ToolOf("md5sum", "one, two threex").substr(0, 32));
  EXPECT_EQ(Prop(chunk, "FileName"), "report.pdf");
  EXPECT_EQ(Prop(chunk, "OriginalFileName"), "Original Report.pdf");
}

TEST_F(Digests, TextStatistics) {
  // The hex escape ends at "t", which is no hex digit, so the last run is three bytes long.
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), Text("one, two"), Text("ab"), Text("cd"), Text("\xE9t\xE9")}), "Everything");
  struct Row {
    const char* property;
    double value;
  } rows[] = {
      {"BytesOfText", 15},  // 8 + 2 + 2 + 3
      {"TextLen", 15},
      {"Words", 5},  // one, two, ab, cd, and "t" between bytes that are no letters in the C locale
      {"ForbiddenContent", 0},
  };
  for (const Row& row : rows) EXPECT_EQ(chunk->GetPropertyNumber(row.property), row.value) << row.property;
  // Statistic 3 gives the same 5 as the Words row.
  EXPECT_EQ(chunk->GetRichTextStat(3), 5u);
}

TEST_F(Digests, RichTextDigestIgnoresParagraphNumbering) {
  NuvexRTChunk* first = Chunk(Body({PabDef(1), PabRef(1), Paragraph(), Text("same")}), "Everything");
  const std::string a = Prop(first, "RichTextMD5");
  // The first digest is already copied into a string, so the item can go and the next chunk starts
  // from a Body of its own.
  plat::nsf::ItemDelete(note_, "Body");
  // Both the id and the second argument of the definition differ from the first body, and the
  // digest still has to be the same.
  NuvexRTChunk* second = Chunk(Body({PabDef(7, 1440), PabRef(7), Paragraph(), Text("same")}), "Everything");
  EXPECT_EQ(Prop(second, "RichTextMD5"), a);
  EXPECT_EQ(a.size(), 32u);
  plat::nsf::ItemDelete(note_, "Body");
  NuvexRTChunk* third = Chunk(Body({PabDef(1), PabRef(1), Paragraph(), Text("other")}), "Everything");
  // Different text must change the digest; without this check a constant result would pass.
  EXPECT_NE(Prop(third, "RichTextMD5"), a);
}

TEST_F(Digests, EncodedImageMatchesBase64) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("base64"), "base64");
  // 15,000 bytes need two segments, and 10,240 is no multiple of 3, so one base64 group of three
  // bytes straddles the segment boundary. An encoder that restarted at each segment would fail
  // here.
  const Bytes gif = SomeGif(15000);
  std::vector<Bytes> records = {Paragraph()};
  ImageRecords(gif, &records);
  records.push_back(Text("x"));
  NuvexRTChunk* chunk = Chunk(Body(records), "Everything");
  const std::string bytes(gif.begin(), gif.end());
  // The image encodes to 15,000 / 3 * 4 = 20,000 characters, plus 264 line ends at 76 characters a
  // line, which fits the limit of 30,000.
  const char* lines = chunk->GetEncodedValue(30000, 0, 1);
  ASSERT_NE(lines, nullptr);
  EXPECT_EQ(std::string(lines), ToolOf("base64 -w 76", bytes));
  const char* one_line = chunk->GetEncodedValue(30000, 0, 0);
  ASSERT_NE(one_line, nullptr);
  EXPECT_EQ(std::string(one_line) + "\n", ToolOf("base64 -w 0", bytes) + "\n");
  // Raw bytes in line mode 2.
  ASSERT_NE(chunk->GetEncodedValue(30000, 0, 2), nullptr);
  // The pattern contains zero bytes, so the raw result cannot be measured as a string. Its length
  // is taken from the session and the content compared with memcmp.
  EXPECT_EQ(session_->scratch_length, gif.size());
  EXPECT_EQ(std::memcmp(session_->scratch, gif.data(), gif.size()), 0);
  // Limits: below 128 refused; 4,096 by default, too small for this image.
  EXPECT_EQ(chunk->GetEncodedValue(100, 0, 0), nullptr);
  // A limit of 0 selects the default, and the 20,000 characters needed exceed it.
  EXPECT_EQ(chunk->GetEncodedValue(0, 0, 0), nullptr);
  EXPECT_EQ(Prop(chunk, "GraphicLen"), "15000");
  EXPECT_EQ(Prop(chunk, "GraphicMD5"), ToolOf("md5sum", bytes).substr(0, 32));
}

}  // namespace
