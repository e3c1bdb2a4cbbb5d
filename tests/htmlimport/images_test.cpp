// Image elements of the HTML import through a real database: pictures embedded from data: addresses
// (decoded back by Pillow with the recorded size), deferred graphics that refer to their address with
// the size worked out from the element, the cell or the image served over loopback HTTP, image-resource
// references, the renderer's link icons, and image maps with their first and last areas.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "import_fixture.h"
#include "mime/mimeimage.h"
#include "platform/nsf/object.h"
#include "session/sessionjson.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/pool.h"
#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/os/urlfetch.h"
#include "support/file_text.h"
#include "support/loopback_http.h"
#include "support/pillow.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace qvimport {
namespace {

constexpr std::uint16_t kGraphic = 153;
constexpr std::uint16_t kBitmapHeader = 149;
constexpr std::uint16_t kImageHeader = 125;
constexpr std::uint16_t kImageSegment = 124;

// Begin or end records (221/222) bracketing the inner signature.
std::size_t Brackets(const std::vector<Record>& records, std::uint16_t which, std::uint16_t inner) {
  std::size_t n = 0;
  for (const Record& r : records)
    n += r.signature == which && r.raw.size() >= 6 && plat::LoadU16(r.raw.data() + 4) == inner;
  return n;
}

std::string Base64(const std::string& bytes) {
  static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                       static_cast<unsigned char>(bytes[i + 2]);
    for (int k = 18; k >= 0; k -= 6) out += abc[(v >> k) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += abc[(v >> 18) & 63];
    out += abc[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? abc[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// A PNG head that gives its size (signature and IHDR) and nothing more.
std::string PngHead(std::uint32_t width, std::uint32_t height) {
  std::string png("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (std::uint32_t v : {width, height})
    for (int k = 24; k >= 0; k -= 8) png += static_cast<char>((v >> k) & 0xFF);
  png += std::string("\x08\x02\0\0\0\0\0\0\0", 9);
  return png;
}

// The picture bytes of the records, and the kind of their image header (0 without one).
std::string Picture(const std::vector<Record>& records, std::uint16_t* kind) {
  std::string taken;
  *kind = 0;
  for (const Record& r : records) {
    if (r.signature == kImageHeader) *kind = plat::LoadU16(r.raw.data() + 6);
    if (r.signature == kImageSegment)
      taken.append(reinterpret_cast<const char*>(r.raw.data()) + 10, plat::LoadU16(r.raw.data() + 6));
  }
  return taken;
}

using ImagesDb = ImportDb;

TEST_F(ImagesDb, DataImagesDecodeWithTheRecordedSize) {
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3-pil");
  qvtest::TempDir dir;
  bool ok = false;
  // Pillow makes the pictures: a PNG, a GIF, and a JPEG that the address calls webp (written as JPEG).
  qvtest::RunPython(dir.path() + "/make.py",
                    "import sys\nfrom PIL import Image\nd=sys.argv[1]\n"
                    "Image.new('RGB',(7,5),(200,10,10)).save(d+'/a.png')\n"
                    "Image.new('P',(3,4)).save(d+'/b.gif')\n"
                    "Image.new('RGB',(6,9),(0,90,200)).save(d+'/c.jpg')\n",
                    dir.path(), &ok);
  ASSERT_TRUE(ok);
  struct Case {
    const char* file;
    const char* type;
    std::uint16_t kind;
    std::uint16_t width, height;
  } cases[] = {{"a.png", "png", 3, 7, 5}, {"b.gif", "gif", 1, 3, 4}, {"c.jpg", "webp", 2, 6, 9}};
  for (const Case& k : cases) {
    NewNote();
    const std::string bytes = qvtest::Slurp(dir.path() + "/" + k.file);
    ASSERT_EQ(Append(3, "<p><img src=\"data:image/" + std::string(k.type) + ";base64," + Base64(bytes) + "\"></p>"), 0)
        << k.file;
    const auto records = Stored();
    EXPECT_EQ(Count(records, kGraphic), 1u) << k.file;
    const Record* header = First(records, kImageHeader);
    ASSERT_NE(header, nullptr) << k.file;
    EXPECT_EQ(plat::LoadU16(header->raw.data() + 6), k.kind) << k.file;
    std::uint16_t kind = 0;
    const std::string taken = Picture(records, &kind);
    EXPECT_TRUE(taken == bytes) << k.file;
    std::ofstream(dir.path() + "/taken", std::ios::binary) << taken;
    const std::string size =
        qvtest::RunPython(dir.path() + "/size.py",
                          "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]); im.load()\n"
                          "print('%dx%d' % im.size)\n",
                          dir.path() + "/taken", &ok);
    EXPECT_TRUE(ok) << size;
    EXPECT_EQ(size, std::to_string(plat::LoadU16(header->raw.data() + 8)) + "x" +
                        std::to_string(plat::LoadU16(header->raw.data() + 10)) + "\n")
        << k.file;
    EXPECT_EQ(size, std::to_string(k.width) + "x" + std::to_string(k.height) + "\n") << k.file;
  }
  // The element's width and height size the graphic; the image header keeps the picture's own size.
  NewNote();
  const std::string gif = qvtest::Slurp(dir.path() + "/b.gif");
  ASSERT_EQ(Append(3, "<p><img width=40 height=30 src=\"data:image/gif;base64," + Base64(gif) + "\"></p>"), 0);
  const auto sized = Stored();
  const Record* graphic = First(sized, kGraphic);
  const Record* header = First(sized, kImageHeader);
  ASSERT_NE(graphic, nullptr);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(plat::LoadU16(graphic->raw.data() + 6), 40);
  EXPECT_EQ(plat::LoadU16(graphic->raw.data() + 8), 30);
  EXPECT_EQ(plat::LoadU16(graphic->raw.data() + 22), 1);
  EXPECT_EQ(plat::LoadU16(header->raw.data() + 8), 3);
  EXPECT_EQ(plat::LoadU16(header->raw.data() + 10), 4);
  // An address without data, or not of an image, writes nothing and is no error.
  for (const char* src : {"data:image/png;base64,", "data:text/plain,abc", "data:image/png"}) {
    NewNote();
    EXPECT_EQ(Append(3, std::string("<p>x<img src=\"") + src + "\"></p>"), 0) << src;
    EXPECT_EQ(Count(Stored(), kGraphic), 0u) << src;
  }
}

TEST_F(ImagesDb, DeferredGraphicsTakeTheirSizeAndClass) {
  struct Case {
    const char* html;
    const char* options;
    const char* klass;  // the class text of the identity record, "" for none
    std::uint16_t width, height;
  } cases[] = {
      {"<p><img src=\"http://h.test/x.gif\"></p>", nullptr, "NBase;", 100, 100},
      // A zero width counts only with the zero-size switch; without it the width is 100.
      {"<p><img src=\"http://h.test/x.gif\" width=\"0\" height=\"40\"></p>", "AllowZeroSize=Yes", "HBase40;", 100, 40},
      {"<p><img src=\"http://h.test/x.gif\" width=\"0\" height=\"40\"></p>", nullptr, "", 100, 40},
      {"<p><img src=\"http://h.test/x.gif\" width=\"80\"></p>", nullptr, "WBase80;", 80, 100},
      {"<p><img src=\"http://h.test/x.gif\" style=\"width:30px;height:20px\"></p>", nullptr, "", 30, 20},
      {"<p><img src=\"http://h.test/x.gif\" width=\"50%\"></p>", nullptr, "WBase100;", 100, 100},
      {"<table><tr><td width=\"150\"><img src=\"http://h.test/x.gif\"></td></tr></table>", nullptr, "NBase;", 150, 150},
  };
  for (const Case& k : cases) {
    NewNote();
    ASSERT_EQ(Append(3, k.html, k.options), 0) << k.html;
    const auto records = Stored();
    const Record* header = First(records, kBitmapHeader);
    ASSERT_NE(header, nullptr) << k.html;
    EXPECT_EQ(plat::LoadU16(header->raw.data() + 22), k.width) << k.html;
    EXPECT_EQ(plat::LoadU16(header->raw.data() + 24), k.height) << k.html;
    const Record* link = First(records, 0xFF7A);
    const std::string identity = link ? Raw(*link) : "";
    if (*k.klass) EXPECT_NE(identity.find(k.klass), std::string::npos) << k.html;
    else EXPECT_EQ(identity.find("Base"), std::string::npos) << k.html;
    bool address = false;
    for (const Record& r : records) address |= Raw(r).find("http://h.test/x.gif") != std::string::npos;
    EXPECT_TRUE(address) << k.html;
  }
}

TEST_F(ImagesDb, RemoteImageGivesTheMissingSideWhenFetchingIsAllowed) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  qvtest::TempDir dir;
  std::ofstream(dir.path() + "/pic.png", std::ios::binary) << PngHead(200, 100);
  qvtest::LoopbackHttp server(dir.path());
  ASSERT_TRUE(server.Running());
  const std::string html = "<p><img src=\"" + server.Url("/files/pic.png") + "\" width=\"100\"></p>";
  plat::IniOverride(plat::os::kUrlFetchKey, "1");
  ASSERT_EQ(Append(3, html, "RetrieveURLImages=Yes"), 0);
  auto records = Stored();
  const Record* header = First(records, kBitmapHeader);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(plat::LoadU16(header->raw.data() + 22), 100);
  EXPECT_EQ(plat::LoadU16(header->raw.data() + 24), 50);
  // Without the option nothing is fetched: the height stays open (the builder's default).
  NewNote();
  ASSERT_EQ(Append(3, html), 0);
  records = Stored();
  header = First(records, kBitmapHeader);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(plat::LoadU16(header->raw.data() + 24), 100);
  plat::IniOverride(plat::os::kUrlFetchKey, std::nullopt);
}

TEST_F(ImagesDb, ResourcesAndIconsOfTheRenderer) {
  // An image resource of another database, named by its replica id: referred to, not looked up.
  ASSERT_EQ(Append(3, "<p><img src=\"/__0123456789ABCDEF.nsf/logo.gif?OpenImageResource\"></p>"), 0);
  auto records = Stored();
  bool named = false;
  for (const Record& r : records) named |= Raw(r).find("logo.gif") != std::string::npos;
  EXPECT_TRUE(named);
  for (const Record& r : records) EXPECT_EQ(Raw(r).find("OpenImageResource"), std::string::npos);
  EXPECT_EQ(Count(records, kImageSegment), 0u);

  // The renderer's link icon inside a link adds no graphic; an image without a source writes none.
  for (const char* html : {"<p><a href=\"http://x.test/\"><img src=\"/icons/doclink.gif\"></a></p>",
                           "<p>x<img></p>", "<p>x<img src=\"  \"></p>"}) {
    NewNote();
    ASSERT_EQ(Append(3, html), 0) << html;
    EXPECT_EQ(Count(Stored(), kGraphic), 0u) << html;
  }
}

TEST_F(ImagesDb, ImageMapsOpenWithTheFirstAreaAndCloseWithTheLast) {
  const std::string image = "<img src=\"http://h.test/m.gif\" width=\"20\" height=\"20\" usemap=\"";
  const std::string map =
      "<map name=\"M1\"><area shape=\"rect\" coords=\"0,0,5,5\" href=\"a.html\">"
      "<area shape=\"circle\" coords=\"9,9,3\" href=\"b.html\" target=\"_top\">"
      "<area shape=\"rect\" coords=\"1,1,2,2\" href=\"c.html\"><area shape=\"rect\" onclick=\"go()\"></map>";
  // The map is found in another case, later in the document and deeper; an area without href after the
  // last one with href still lets that one close the map.
  ASSERT_EQ(Append(3, "<p>" + image + "#m1\"></p><div><div>" + map + "</div></div>"), 0);
  auto records = Stored();
  EXPECT_EQ(Brackets(records, 221, 0xFFF4), 1u);
  EXPECT_EQ(Brackets(records, 222, 0xFFF4), 1u);
  EXPECT_EQ(Brackets(records, 221, 0xFFF5), 3u);
  EXPECT_EQ(Brackets(records, 222, 0xFFF5), 3u);
  EXPECT_EQ(Count(records, 0xFFF4), 1u);
  EXPECT_EQ(Count(records, 0xFFF6), 3u);
  // The map follows the graphic.
  std::size_t graphic_end = 0, map_begin = 0;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    if (r.signature == 222 && plat::LoadU16(r.raw.data() + 4) == kGraphic) graphic_end = i;
    if (r.signature == 221 && plat::LoadU16(r.raw.data() + 4) == 0xFFF4) map_begin = i;
  }
  EXPECT_GT(map_begin, graphic_end);

  // Without "#" the reference is ignored.
  NewNote();
  ASSERT_EQ(Append(3, "<p>" + image + "m1\"></p>" + map), 0);
  EXPECT_EQ(Count(Stored(), 0xFFF5), 0u);

  // Of two maps of one name the search meets the shallower first, for every image that names it.
  NewNote();
  ASSERT_EQ(Append(3, "<p>" + image + "#dup\">" + image + "#DUP\"></p><div><map name=\"DUP\">"
                      "<area shape=\"rect\" coords=\"0,0,1,1\" href=\"x.html\"><area shape=\"rect\" "
                      "coords=\"0,0,2,2\" href=\"y.html\"></map></div><map name=\"dup\"><area shape=\"rect\" "
                      "coords=\"0,0,3,3\" href=\"z.html\"></map>"),
            0);
  EXPECT_EQ(Count(Stored(), 0xFFF6), 2u);

  // A map that the conversion removes (the content of a file link gives way to its icon) is no longer
  // found by a later image.
  NewNote();
  const std::vector<std::uint8_t> file = {'x', 'l', 's'};
  ASSERT_EQ(plat::nsf::AttachBuffer(note_, file, "budget.xls", 0), plat::NOERROR);
  plat::UNIVERSALNOTEID unid{};
  ASSERT_EQ(plat::nsf::NoteUnidGet(note_, &unid), plat::NOERROR);
  const std::string gone = "<map name=\"gone\"><area shape=\"rect\" coords=\"0,0,4,4\" href=\"g.html\"></map>";
  ASSERT_EQ(Append(3, "<p>" + image + "#gone\"></p><p><a href=\"/rt.nsf/0/" + plat::UnidToText(unid) +
                          "/$File/budget.xls\">Budget" + gone + "</a></p><p>" + image + "#gone\"></p>"),
            0);
  records = Stored();
  EXPECT_EQ(Count(records, 0xFFF6), 1u);
  EXPECT_EQ(Count(records, 0xFFA9), 1u);  // the file hotspot took the link's place
}

TEST_F(ImagesDb, GraphicOfAnotherNotesFieldIsCopiedWithTheElementsPresentation) {
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3-pil");
  qvtest::TempDir dir;
  bool ok = false;
  qvtest::RunPython(dir.path() + "/make.py",
                    "import sys\nfrom PIL import Image\nImage.new('RGB',(7,5),(9,9,9)).save(sys.argv[1]+'/a.png')\n",
                    dir.path(), &ok);
  ASSERT_TRUE(ok);
  const std::string bytes = qvtest::Slurp(dir.path() + "/a.png");
  // The first note holds the picture, with the alternate text "Old".
  ASSERT_EQ(Append(3, "<p><img src=\"data:image/png;base64," + Base64(bytes) + "\" alt=\"Old\" hspace=\"5\"></p>"), 0);
  std::string old_spacing;
  for (const Record& r : Stored())
    if (r.signature == 0xFF7A) old_spacing = Raw(r);
  ASSERT_NE(old_spacing.find("hspace="), std::string::npos);
  plat::UNIVERSALNOTEID unid{};
  ASSERT_EQ(plat::nsf::NoteUnidGet(note_, &unid), plat::NOERROR);
  // The graphic's element address, from the position the loader gives it.
  std::string element;
  {
    NuvexRTItem* item = Item();
    rtbody_info* body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
    ASSERT_NE(body, nullptr);
    for (cdrecord_info* r = NextRecordNode(body, nullptr); r; r = NextRecordNode(body, r))
      if (r->signature == kGraphic && r->extra) {
        const auto* at = static_cast<const cdposition_extra_info*>(r->extra);
        char text[64];
        std::snprintf(text, sizeof text, "Body/%u.%x", static_cast<unsigned>(at->item_index), at->offset);
        element = text;
      }
    FreeRecordBody(session_.get(), body);
    PoolFree(session_.get(), __LINE__, "images_test", body);
  }
  ASSERT_FALSE(element.empty());
  const std::string src = "/site/0/" + plat::UnidToText(unid) + "/" + element + "?OpenElement&amp;FieldElemFormat=png";

  struct Case {
    const char* attributes;
    const char* alt;  // the one alternate text the copy holds
    const char* spacing;  // what the attributes record holds, "" for the old record unchanged
  } cases[] = {{" alt=\"New\" width=\"14\" height=\"10\" hspace=\"5\"", "New", ""},
               {" width=\"14\" height=\"10\" hspace=\"8\"", "Old", "hspace=\"8\""}};
  for (const Case& k : cases) {
    NewNote();
    ASSERT_EQ(Append(3, "<p><img src=\"" + src + "\"" + k.attributes + "></p>", "BasePathname=/site"), 0) << k.alt;
    const auto records = Stored();
    const Record* graphic = First(records, kGraphic);
    ASSERT_NE(graphic, nullptr) << k.alt;
    EXPECT_EQ(plat::LoadU16(graphic->raw.data() + 6), 14) << k.alt;
    EXPECT_EQ(plat::LoadU16(graphic->raw.data() + 8), 10) << k.alt;
    EXPECT_EQ(Count(records, kBitmapHeader), 0u) << "copied, not deferred: " << k.alt;
    std::uint16_t kind = 0;
    const std::string taken = Picture(records, &kind);
    EXPECT_TRUE(taken == bytes) << k.alt;
    ASSERT_EQ(Count(records, 0xFFCA), 1u) << k.alt;
    EXPECT_EQ(Raw(*First(records, 0xFFCA)).substr(12), k.alt);
    ASSERT_EQ(Count(records, 0xFF7A), 1u) << k.alt;
    const std::string now = Raw(*First(records, 0xFF7A));
    if (*k.spacing) {
      EXPECT_NE(now.find(k.spacing), std::string::npos) << now;
      EXPECT_EQ(now.find("5"), std::string::npos) << now;
    } else {
      EXPECT_EQ(now, old_spacing);
    }
  }
}

TEST_F(ImagesDb, PackageEntriesMimePartsAndAttachmentsOfTheNote) {
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3-pil");
  QV_REQUIRE_TOOL(qvtest::HaveTool("zip"), "zip");
  const std::string data = plat::IniDataDirectory();
  bool ok = false;
  qvtest::RunPython(data + "/make.py",
                    "import os, sys\nfrom PIL import Image\nd=sys.argv[1]\nos.makedirs(d+'/images', exist_ok=True)\n"
                    "Image.new('RGB',(5,4),(1,200,1)).save(d+'/images/a.png')\n"
                    "Image.new('P',(6,2)).save(d+'/pic.gif')\n",
                    data, &ok);
  ASSERT_TRUE(ok);
  const std::string png = qvtest::Slurp(data + "/images/a.png");
  const std::string gif = qvtest::Slurp(data + "/pic.gif");
  ASSERT_EQ(std::system(("cd '" + data + "' && zip -q pics.zip images/a.png").c_str()), 0);

  // An entry of the open package (made with zip); without the package the address is deferred.
  KeepSessionPackage(session_.get(), "Package=pics.zip");
  ASSERT_EQ(Append(3, "<p><img src=\"images/a.png\"></p>"), 0);
  std::uint16_t kind = 0;
  EXPECT_TRUE(Picture(Stored(), &kind) == png);
  EXPECT_EQ(kind, 3);
  KeepSessionPackage(session_.get(), "");
  NewNote();
  ASSERT_EQ(Append(3, "<p><img src=\"images/a.png\"></p>"), 0);
  EXPECT_EQ(Count(Stored(), kBitmapHeader), 1u);

  // Image parts of a MIME message: by Content-ID; "_a_" names of the renderer write nothing.
  MimeImagePart part;
  part.data = reinterpret_cast<std::uint8_t*>(const_cast<char*>(png.data()));
  part.size = static_cast<std::uint32_t>(png.size());
  part.kind = 3;
  std::string id = "image001.png";
  part.content_id = id.data();
  for (const char* src : {"cid:IMAGE001.png", "cid:_a_collapse"}) {
    NewNote();
    NuvexRTItem* item = Item();
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    ASSERT_NE(chunk, nullptr);
    ASSERT_NE(chunk->state, nullptr);
    chunk->state->image_parts = &part;
    chunk->AlterRichText(kAppendHtml, 3, 0, 0, 0, (std::string("<p>x<img src=\"") + src + "\"></p>").c_str(), nullptr,
                         nullptr, nullptr);
    chunk->state->image_parts = nullptr;
    EXPECT_EQ(LastHtmlImportStatus(), 0) << src;
    ASSERT_EQ(item->Save(), plat::NOERROR);
    const auto records = Stored();
    EXPECT_EQ(Picture(records, &kind).empty(), std::string(src) == "cid:_a_collapse") << src;
    EXPECT_EQ(Count(records, kBitmapHeader), 0u) << src;
  }

  // "/0/<universal id>/$File/..." is the first attachment of that note, under the base path only.
  NewNote();
  ASSERT_EQ(plat::nsf::AttachHostFile(note_, data + "/pic.gif", "pic.gif", 0), plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteUpdate(note_, 0), plat::NOERROR);
  plat::UNIVERSALNOTEID unid{};
  ASSERT_EQ(plat::nsf::NoteUnidGet(note_, &unid), plat::NOERROR);
  const std::string by_unid = "/site/0/" + plat::UnidToText(unid) + "/$File/pic.gif";
  for (const char* base : {"BasePathname=/site", "BasePathname=/elsewhere"}) {
    NewNote();
    ASSERT_EQ(Append(3, "<p><img src=\"" + by_unid + "\"></p>", base), 0) << base;
    const auto records = Stored();
    EXPECT_EQ(Picture(records, &kind) == gif, std::string(base).ends_with("site")) << base;
  }

  // "$File/pic.gif" is the attachment of the note; "$File/pic.bmp" is not read as one.
  for (const char* src : {"$File/pic.gif", "./$File/pic.gif", "$File/pic.bmp"}) {
    NewNote();
    ASSERT_EQ(plat::nsf::AttachHostFile(note_, data + "/pic.gif", "pic.gif", 0), plat::NOERROR);
    ASSERT_EQ(Append(3, std::string("<p><img src=\"") + src + "\"></p>"), 0) << src;
    const std::string taken = Picture(Stored(), &kind);
    if (std::string(src).ends_with(".gif")) {
      EXPECT_TRUE(taken == gif) << src;
      EXPECT_EQ(kind, 1) << src;
    } else {
      EXPECT_TRUE(taken.empty()) << src;
    }
  }
}

TEST_F(ImagesDb, FilesAreReadOnlyInsideTheirDirectories) {
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3-pil");
  const std::string data = plat::IniDataDirectory();
  bool ok = false;
  // The same picture in the HTML directory, beside the imported page, and in places a source must not
  // reach from there.
  qvtest::RunPython(data + "/make.py",
                    "import os, sys\nfrom PIL import Image\nd=sys.argv[1]\n"
                    "for f in ('domino/html/ckeditor/a.gif', 'domino/b.gif', 'site/a.gif', 'other/c.gif'):\n"
                    "    os.makedirs(os.path.dirname(d+'/'+f), exist_ok=True); Image.new('P',(3,3)).save(d+'/'+f)\n",
                    data, &ok);
  ASSERT_TRUE(ok);
  const std::string gif = qvtest::Slurp(data + "/site/a.gif");
  struct Case {
    const char* src;
    bool read;
  } cases[] = {
      {"/ckeditor/a.gif", true},
      {"/ckeditor/../../b.gif", false},   // would leave the HTML directory
      {"C:\\site\\a.gif", true},             // beside the imported page
      {"C:\\site\\..\\other\\c.gif", true},  // elsewhere inside the data directory
      {"C:\\temp\\qv-image-outside.gif", false},  // the temporary directory, outside both
      {"\\\\server\\share\\a.gif", false},    // a UNC path is never read
  };
  const std::string outside = std::filesystem::temp_directory_path().string() + "/qv-image-outside.gif";
  std::filesystem::copy_file(data + "/site/a.gif", outside, std::filesystem::copy_options::overwrite_existing);
  for (const Case& k : cases) {
    NewNote();
    ASSERT_EQ(Append(3, std::string("<p>x<img src=\"") + k.src + "\"></p>", "BasePathname=C:\\site\\page.html"), 0)
        << k.src;
    std::uint16_t kind = 0;
    const std::string taken = Picture(Stored(), &kind);
    EXPECT_EQ(taken == gif, k.read) << k.src;
    if (!k.read) {
      EXPECT_TRUE(taken.empty()) << k.src;
    }
  }
  std::filesystem::remove(outside);
}

TEST(ImagesRoundTrip, RenderedPicturesComeBackWithTheSameBytes) {
  // The images page through "nsf rt ... import-html", "nsf render" (pictures inlined as data: addresses)
  // and a second import: html.parser finds the same texts and the same number of images on both pages,
  // the second import holds the same picture bytes as the first, and Pillow reads every picture at the
  // size its image header records.
  QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3-pil");
  qvtest::TempNotesIni ini;
  std::ofstream(ini.File("page.html")) << qvtest::Slurp(QUORVEL_SOURCE_DIR "/tests/htmlimport/pages/images.html");
  std::ofstream(ini.File("check.py")) << R"PY(
import io, json, subprocess, sys
from html.parser import HTMLParser
from PIL import Image
NSF = sys.argv[1]
def nsf(*a, stdin=None):
    p = subprocess.run([NSF, *a], input=stdin, capture_output=True, timeout=120)
    assert p.returncode == 0, (a, p.stdout[-500:], p.stderr[-500:])
    return p.stdout.decode()
class Page(HTMLParser):
    def __init__(self):
        super().__init__(); self.words, self.images = [], 0
    def handle_starttag(self, tag, attrs):
        self.images += tag == 'img'
    def handle_data(self, data):
        self.words += data.split()
def page(path):
    p = Page(); p.feed(open(path, encoding='utf-8').read()); return p
def pictures(records):
    out = []
    for r in records:
        h = bytes.fromhex(r['hex'])
        if r['signature'] == 125: out.append([h[6] | h[7] << 8, h[8] | h[9] << 8, h[10] | h[11] << 8, bytearray()])
        if r['signature'] == 124 and out: out[-1][3] += h[10:10 + (h[6] | h[7] << 8)]
    return out
def load(path):
    unid = nsf('put', 'd.nsf', stdin=b'{"Form": "x", "Body": ""}').strip()
    nsf('rt', 'd.nsf', unid, 'Body', 'convert')
    result = json.loads(nsf('rt', 'd.nsf', unid, 'Body', 'import-html', path))['result']
    assert result['importStatus'] == 0, result['importStatus']
    return unid, result['records']
subprocess.run([NSF, 'create', 'd.nsf'], check=True, capture_output=True)
unid, first = load('page.html')
open('rendered.html', 'w', encoding='utf-8').write(nsf('render', 'd.nsf', unid, '--item', 'Body'))
_, second = load('rendered.html')
a, b = page('page.html'), page('rendered.html')
assert a.words == b.words, (a.words, b.words)
assert a.images == b.images == 3, (a.images, b.images)
pa, pb = pictures(first), pictures(second)
assert len(pa) == 2 and [p[3] for p in pa] == [p[3] for p in pb], (len(pa), len(pb))
for kind, w, h, data in pa:
    im = Image.open(io.BytesIO(bytes(data))); im.load()
    assert im.size == (w, h), (im.size, w, h)
    assert (kind, im.format) in ((3, 'PNG'), (1, 'GIF')), (kind, im.format)
print('ok')
)PY";
  const std::string cmd = "cd '" + ini.dir() + "' && " + qvtest::PillowPython() + " check.py '" QUORVEL_BINARY_DIR
                          "/tools/nsf' >py.txt 2>&1";
  const int status = std::system(cmd.c_str());
  const std::string out = qvtest::Slurp(ini.File("py.txt"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("ok"), std::string::npos) << out;
}

}  // namespace
}  // namespace qvimport
