// The document's background picture on real notes: in a MIME export the picture travels as the related
// part "<_background_image>" that the page's body names by "cid:" (read back by python's email module and
// html.parser); in a page of its own it stands in the body's style as a data URL (xmllint, and the bytes
// decoded again); a picture from the background note of "BackgroundImgNoteID=", a named image resource,
// and the pictures that give no background.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/base64.h"
#include "session/pool.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using enginetest::Bytes;
using enginetest::LongRecord;
using enginetest::Text;

const std::string kGif = std::string("GIF89a\x02\x00\x02\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff,\x00\x00\x00\x00"
                                     "\x02\x00\x02\x00\x00\x02\x02\x84\x51\x00;",
                                     35);

// A graphic with one picture of `data` (image type 1 GIF, 2 JPEG): graphic, image header, segments of at
// most 10,000 bytes. `segments` false gives a header without picture (SegCount 0).
std::vector<Bytes> Graphic(const std::string& data, std::uint16_t type = 1, bool segments = true) {
  Bytes graphic = LongRecord(153, 28);
  graphic[24] = 2;
  Bytes header = LongRecord(125, 28);
  plat::StoreU16(header.data() + 6, type);
  plat::StoreU16(header.data() + 8, 2);
  plat::StoreU16(header.data() + 10, 2);
  std::vector<Bytes> records{graphic};
  std::vector<Bytes> parts;
  for (std::size_t at = 0; segments && at < data.size(); at += 10000) {
    const std::string piece = data.substr(at, 10000);
    const std::size_t padded = piece.size() + (piece.size() & 1);
    Bytes segment = LongRecord(124, static_cast<std::uint32_t>(10 + padded));
    plat::StoreU16(segment.data() + 6, static_cast<std::uint16_t>(piece.size()));
    plat::StoreU16(segment.data() + 8, static_cast<std::uint16_t>(padded));
    std::memcpy(segment.data() + 10, piece.data(), piece.size());
    parts.push_back(segment);
  }
  plat::StoreU32(header.data() + 12, segments ? static_cast<std::uint32_t>(data.size()) : 0);
  plat::StoreU32(header.data() + 16, static_cast<std::uint32_t>(parts.size()));
  records.push_back(header);
  records.insert(records.end(), parts.begin(), parts.end());
  return records;
}

// A reference to the image resource `name` (0xFFF6, type 3, class 19); `formula` marks a computed name.
Bytes ResourceReference(const std::string& name, bool formula = false) {
  Bytes r(34 + name.size(), 0);
  plat::StoreU16(r.data(), 0xFFF6);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  plat::StoreU32(r.data() + 4, formula ? 1 : 0);
  plat::StoreU16(r.data() + 8, 3);
  plat::StoreU16(r.data() + 10, 19);
  plat::StoreU16(r.data() + 12, static_cast<std::uint16_t>(name.size()));
  std::memcpy(r.data() + 34, name.data(), name.size());
  if (r.size() & 1) r.push_back(0);
  return r;
}

std::string Base64Of(const std::string& raw) {
  std::string out(raw.size() / 3 * 4 + 8, '\0');
  std::uint32_t count = 0;
  EncodeBufferBase64(nullptr, out, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), nullptr,
                     0, 0, &count);
  out.resize(count);
  return out;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Python's reading of a message: per leaf part its type, Content-ID and decoded bytes (hex); the style of
// the html part's body element as html.parser reads it; the message's defects.
constexpr char kReadMessage[] = R"PY(
import sys, email, html.parser
from email import policy
msg = email.message_from_bytes(open(sys.argv[1], 'rb').read(), policy=policy.default)
class Body(html.parser.HTMLParser):
    style = None
    def handle_starttag(self, tag, attrs):
        if tag == 'body': self.style = dict(attrs).get('style')
defects = list(msg.defects)
for part in msg.walk():
    defects += part.defects
    if part.is_multipart(): continue
    print('PART %s %s %s' % (part.get_content_type(), part.get('Content-ID', '-'),
                             (part.get_payload(decode=True) or b'').hex()))
    if part.get_content_type() == 'text/html':
        b = Body(); b.feed(part.get_content()); b.close()
        print('BODYSTYLE %s' % b.style)
print('DEFECTS %d' % len(defects))
)PY";

class BackgroundTest : public enginetest::EngineDb {
 protected:
  void SetUp() override {
    EngineDb::SetUp();
    QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import email, html.parser' 2>/dev/null") == 0, "python3");
  }
  void Background(const char* name, const std::vector<Bytes>& records) { AppendItem(name, rtfix::Records(records)); }
  std::string ReadMessage(const std::string& path) {
    std::ofstream(ini_.File("read.py")) << kReadMessage;
    const std::string out = ini_.File("read.txt");
    EXPECT_EQ(std::system(("/usr/bin/python3 '" + ini_.File("read.py") + "' '" + path + "' >'" + out + "' 2>&1").c_str()),
              0)
        << qvtest::Slurp(out);
    return qvtest::Slurp(out);
  }
  std::string Page(NuvexRTItem* item, const std::string& options = "") {
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    if (!chunk) return "<no chunk>";
    char* text = chunk->GenerateHTML("Everything", "XHTML 1.0", options.c_str(), 0, nullptr, nullptr, nullptr, nullptr,
                                     nullptr);
    std::string page = text ? text : "";
    if (text) PoolFree(session_.get(), __LINE__, "test", text);
    return page;
  }
  // The data URL of the body's background picture decoded, or "(none)".
  static std::string PictureOf(const std::string& page) {
    const std::string lead = "background-image:url(data:image/gif;base64,";
    const std::size_t at = page.find(lead);
    if (at == std::string::npos) return "(none)";
    const std::size_t end = page.find(')', at);
    std::string data = page.substr(at + lead.size(), end - at - lead.size());
    std::vector<std::uint8_t> raw(data.size());
    raw.resize(DecodeBase64(data, raw));
    return std::string(raw.begin(), raw.end());
  }
  std::string Lint(const std::string& page) {
    if (!qvtest::HaveTool("xmllint")) return "";
    const std::string path = ini_.File("page.xhtml");
    std::ofstream(path, std::ios::binary) << page;
    const int rc = std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path +
                                "' 2>'" + ini_.File("lint.txt") + "'")
                                   .c_str());
    return rc == 0 ? "" : qvtest::Slurp(ini_.File("lint.txt"));
  }
};

TEST_F(BackgroundTest, MimeExportSendsThePictureAsTheRelatedPartTheBodyNames) {
  Background("$BackgroundBody", Graphic(kGif));
  NuvexRTItem* item = Body({Text("on a background")});
  const std::string path = ini_.File("background.eml");
  item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, "", 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  const std::string out = ReadMessage(path);
  std::string hex;
  for (unsigned char ch : kGif) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", ch);
    hex += two;
  }
  EXPECT_TRUE(Has(out, "PART image/gif <_background_image> " + hex + "\n")) << out;
  EXPECT_TRUE(Has(out, "BODYSTYLE background-color: #ffffff;background-image:url(cid:_background_image);")) << out;
  EXPECT_TRUE(Has(out, "DEFECTS 0")) << out;
  // The note holds what the export read: the picture's type and its base64.
  std::string used;
  ASSERT_EQ(plat::nsf::ItemGetText(note_, "$$BackgroundUsed", &used), plat::NOERROR);
  EXPECT_EQ(used, "image/gif;" + Base64Of(kGif));
}

TEST_F(BackgroundTest, PageCarriesThePictureAsADataUrl) {
  Background("$Background", Graphic(kGif));
  NuvexRTItem* item = Body({Text("page")});
  const std::string page = Page(item);
  EXPECT_EQ(PictureOf(page), kGif) << page;
  EXPECT_TRUE(Has(page, ");background-repeat:no-repeat;background-size:100% 100%;'>")) << page;
  EXPECT_EQ(Lint(page), "") << page;
  // A page is no MIME message: nothing is stored in the note.
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note_, "$$BackgroundUsed"));
}

TEST_F(BackgroundTest, PictureFromTheBackgroundNote) {
  // The note of "BackgroundImgNoteID=" in the same database, read when the document has no background.
  plat::nsf::NOTEHANDLE other = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db_, &other), plat::NOERROR);
  const std::vector<Bytes> records = Graphic(kGif);
  ASSERT_EQ(plat::nsf::ItemAppend(other, 0, "$Background", plat::nsf::TYPE_COMPOSITE, rtfix::Records(records)),
            plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteUpdate(other, 0), plat::NOERROR);
  plat::nsf::NOTEID id = 0;
  ASSERT_EQ(plat::nsf::NoteIdGet(other, &id), plat::NOERROR);
  plat::nsf::NoteClose(other);
  NuvexRTItem* item = Body({Text("borrowed background")});
  const std::string option = "BackgroundImgNoteID=" + std::to_string(id);
  EXPECT_EQ(PictureOf(Page(item)), "(none)");
  const std::string page = Page(item, option);
  EXPECT_EQ(PictureOf(page), kGif) << page;
  // In a MIME export the picture of another note stays in the page: no item is stored for it.
  const std::string path = ini_.File("borrowed.eml");
  item->ExportToMIME(path.c_str(), nullptr, nullptr, "HTML", "", 0, option.c_str(), 0, nullptr);
  ASSERT_EQ(item->last_notes_status, 0);
  EXPECT_FALSE(plat::nsf::ItemIsPresent(note_, "$$BackgroundUsed"));
  const std::string out = ReadMessage(path);
  EXPECT_TRUE(Has(out, "BODYSTYLE background-color: #ffffff;background-image:url(data:image/gif;base64,")) << out;
  // A note id that names no note: no picture.
  EXPECT_EQ(PictureOf(Page(item, "BackgroundImgNoteID=999999")), "(none)");
}

TEST_F(BackgroundTest, ResourcesAndPicturesThatGiveNoBackground) {
  struct Row {
    const char* what;
    std::vector<Bytes> records;
    const char* want;  // the body's background declaration, or null for none
  };
  std::vector<Bytes> resource = Graphic("", 1, false);
  resource.push_back(ResourceReference("paper.gif"));
  std::vector<Bytes> computed = Graphic("", 1, false);
  computed.push_back(ResourceReference("paper.gif", true));
  std::string big(36003, 'x');  // 48,004 base64 characters: above the page's limit
  std::string fits(36000, 'y');
  const Row rows[] = {
      {"named image resource", resource, "background-image:url(paper.gif);"},
      {"resource named by a formula", computed, nullptr},
      {"no graphic", {Text("just text")}, nullptr},
      {"too long for the page", Graphic(big), nullptr},
      {"48,000 characters", Graphic(fits), "background-image:url(data:image/gif;base64,eXl5"},
      {"JPEG", Graphic(kGif, 2), "background-image:url(data:image/jpeg;base64,"},
      // A Notes bitmap is neither GIF, JPEG nor PNG: the page keeps no picture for it.
      {"Notes bitmap", {enginetest::LongRecord(153, 28), enginetest::LongRecord(149, 38), Text("x")}, nullptr},
  };
  for (const Row& row : rows) {
    plat::nsf::ItemDelete(note_, "$BackgroundBody");
    plat::nsf::ItemDelete(note_, "Body");
    Background("$BackgroundBody", row.records);
    NuvexRTItem* item = Body({Text("x")});
    const std::string page = Page(item);
    if (row.want) {
      EXPECT_TRUE(Has(page, row.want)) << row.what << "\n" << page.substr(0, 1500);
      EXPECT_EQ(Lint(page), "") << row.what;
    } else {
      EXPECT_FALSE(Has(page, "background-image")) << row.what << "\n" << page.substr(0, 1500);
    }
    delete item;
  }
}

}  // namespace
