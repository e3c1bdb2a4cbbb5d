// Pictures and file links of the HTML import that name a document of the image view ("$SVIV"), the
// view an editor keeps uploaded files in, one document per file under a key: real databases with that
// view and such documents, the picture taken from the document's attachment (read back by Pillow at the
// recorded size), the document removed afterwards unless PreserveImageNotes= keeps it, and links whose
// file is copied into the note under a file hotspot.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "import_fixture.h"
#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/view/design.h"
#include "richtext/chunk/keyview.h"
#include "support/file_text.h"
#include "support/pillow.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace qvimport {
namespace {

namespace nsf = plat::nsf;

constexpr std::uint16_t kImageHeader = 125;
constexpr std::uint16_t kImageSegment = 124;
const std::string kLongKey = "k123456789012345678901234567890";  // 31 characters

class ImageViewDb : public ImportDb {
 protected:
  void SetUp() override {
    ImportDb::SetUp();
    QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3-pil");
    bool ok = false;
    qvtest::RunPython(dir_.File("make.py"),
                      "import sys\nfrom PIL import Image\nd=sys.argv[1]\n"
                      "Image.new('P',(6,2)).save(d+'/pic.gif')\n"
                      "Image.new('P',(9,7)).save(d+'/other.gif')\n",
                      dir_.path(), &ok);
    ASSERT_TRUE(ok);
    pic_ = qvtest::Slurp(dir_.File("pic.gif"));
    other_ = qvtest::Slurp(dir_.File("other.gif"));
  }
  void TearDown() override {
    if (res_) nsf::DbClose(res_);
    ImportDb::TearDown();
  }
  // The view "$SVIV" of the fixture's database: documents of the form "ImageDoc" sorted by "Key".
  void ItemDbView() {
    plat::view::ViewDesign d;
    d.title = "$SVIV";
    d.selection = "SELECT Form = \"ImageDoc\"";
    plat::view::ViewColumn column;
    column.item_name = "Key";
    column.flags = plat::view::kColSorted;
    d.format.columns = {column};
    d.column_formulas = {""};
    ASSERT_EQ(plat::view::ViewDesignWrite(db_, d, nullptr, nullptr), plat::NOERROR);
  }
  void ResourceDb() {
    ASSERT_EQ(CreateKeyViewDatabase("res.nsf", "$SVIV", "ImageDoc", "Key", true, &res_, nullptr), plat::NOERROR);
  }
  // An image document under the key holding the files (name, bytes); its note id.
  nsf::NOTEID ImageDoc(nsf::DBHANDLE db, const std::string& key,
                       const std::vector<std::pair<std::string, std::string>>& files) {
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db, &note), plat::NOERROR);
    nsf::ItemSetText(note, "Form", "ImageDoc");
    nsf::ItemSetText(note, "Key", key);
    for (const auto& [name, bytes] : files)
      EXPECT_EQ(nsf::AttachBuffer(note, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), name, 0),
                plat::NOERROR);
    EXPECT_EQ(nsf::NoteUpdate(note, 0), plat::NOERROR);
    nsf::NOTEID id = 0;
    nsf::NoteIdGet(note, &id);
    nsf::NoteClose(note);
    return id;
  }
  static bool Exists(nsf::DBHANDLE db, nsf::NOTEID id) {
    nsf::NOTEHANDLE note = 0;
    if (nsf::NoteOpen(db, id, 0, &note) != plat::NOERROR) return false;
    nsf::NoteClose(note);
    return true;
  }
  // The picture bytes of the records and the size its image header records.
  static std::string Picture(const std::vector<Record>& records, int* width = nullptr, int* height = nullptr) {
    std::string taken;
    for (const Record& r : records) {
      if (r.signature == kImageHeader && width && height) {
        *width = plat::LoadU16(r.raw.data() + 8);
        *height = plat::LoadU16(r.raw.data() + 10);
      }
      if (r.signature == kImageSegment)
        taken.append(reinterpret_cast<const char*>(r.raw.data()) + 10, plat::LoadU16(r.raw.data() + 6));
    }
    return taken;
  }
  // "GIF <width> <height>" as Pillow reads the bytes.
  std::string PillowSize(const std::string& bytes) {
    std::ofstream(dir_.File("taken"), std::ios::binary) << bytes;
    bool ok = false;
    const std::string out = qvtest::RunPython(dir_.File("size.py"),
                                              "import sys\nfrom PIL import Image\nim=Image.open(sys.argv[1]); "
                                              "im.load()\nprint(im.format, im.size[0], im.size[1])\n",
                                              dir_.File("taken"), &ok);
    return ok ? out : "failed: " + out;
  }

  qvtest::TempDir dir_;
  nsf::DBHANDLE res_ = 0;
  std::string pic_, other_;
};

TEST_F(ImageViewDb, PicturesOfImageDocumentsOfTheItemsDatabase) {
  ItemDbView();
  struct Case {
    const char* what;
    std::string key;     // of the document
    std::string source;  // of the image
    const char* options;
    bool written;        // the document's picture is in the item
    bool removed;        // the document is gone afterwards
    bool other;          // the picture is other.gif
  } cases[] = {
      {"first attachment", "pic.gif", "/rt.nsf/$SVIV/pic.gif/$File/", "BasePathname=/rt.nsf", true, true, false},
      {"named attachment", "k2", "/rt.nsf/$SVIV/k2/$File/other.gif", "BasePathname=/rt.nsf", true, true, true},
      {"kept", "k3", "/rt.nsf/$SVIV/k3/$File/pic.gif", "BasePathname=/rt.nsf PreserveImageNotes=Yes", true, false,
       false},
      {"key cut to 31", kLongKey, "/rt.nsf/$sviv/" + kLongKey + "XYZ/$File/pic.gif", "BasePathname=/rt.nsf", true,
       true, false},
      {"no document under the key", "k5", "/rt.nsf/$SVIV/nokey/$File/pic.gif", "BasePathname=/rt.nsf", false, false,
       false},
      {"no key", "k6", "/rt.nsf/$SVIV/$File/pic.gif", "BasePathname=/rt.nsf", false, false, false},
      {"base path not in the address", "k7", "/rt.nsf/$SVIV/k7/$File/pic.gif", "BasePathname=/elsewhere", false, false,
       false},
      {"no GIF or JPEG name", "k8", "/rt.nsf/$SVIV/k8/$File/pic.png", "BasePathname=/rt.nsf", false, false, false},
      {"attachment the document lacks", "k9", "/rt.nsf/$SVIV/k9/$File/gone.gif", "BasePathname=/rt.nsf", false, false,
       false},
  };
  for (const Case& k : cases) {
    const nsf::NOTEID doc = ImageDoc(db_, k.key, {{"pic.gif", pic_}, {"other.gif", other_}});
    NewNote();
    EXPECT_EQ(Append(3, "<p>x<img src=\"" + k.source + "\"></p>", k.options), 0) << k.what;
    int width = 0, height = 0;
    const std::string taken = Picture(Stored(), &width, &height);
    EXPECT_EQ(!taken.empty(), k.written) << k.what;
    if (k.written) {
      EXPECT_TRUE(taken == (k.other ? other_ : pic_)) << k.what;
      EXPECT_EQ(PillowSize(taken), "GIF " + std::to_string(width) + " " + std::to_string(height) + "\n") << k.what;
    }
    EXPECT_EQ(!Exists(db_, doc), k.removed) << k.what;
    if (Exists(db_, doc)) nsf::NoteDelete(db_, doc, nsf::NOTE_DELETE_NOSTUB);
  }
}

TEST_F(ImageViewDb, PicturesOfImageDocumentsOfTheResourceDatabase) {
  ResourceDb();
  ItemDbView();
  const nsf::NOTEID removed = ImageDoc(res_, "logo", {{"logo.gif", pic_}});
  const nsf::NOTEID kept = ImageDoc(res_, "kept", {{"kept.gif", other_}});
  // The item's database holds a document under the same key: the resource database's is taken.
  const nsf::NOTEID local = ImageDoc(db_, "logo", {{"local.gif", other_}});

  ASSERT_EQ(Append(3, "<p><img src=\"/res.nsf/$SVIV/logo/$File/logo.gif\"></p>", "DBResource=/res.nsf"), 0);
  EXPECT_TRUE(Picture(Stored()) == pic_);
  EXPECT_FALSE(Exists(res_, removed));
  EXPECT_TRUE(Exists(db_, local));

  NewNote();
  ASSERT_EQ(Append(3, "<p><img src=\"/res.nsf/$SVIV/kept/$File/kept.gif\"></p>",
                   "DBResource=/res.nsf PreserveImageNotes=Yes"),
            0);
  EXPECT_TRUE(Picture(Stored()) == other_);
  EXPECT_TRUE(Exists(res_, kept));

  // Without the resource database named in the address and without the base path nothing is resolved
  // through the view: the address becomes a deferred graphic and the document stays.
  NewNote();
  ASSERT_EQ(Append(3, "<p><img src=\"/other.nsf/$SVIV/kept/$File/kept.gif\"></p>", "DBResource=/res.nsf ImageView=$SVIV"),
            0);
  EXPECT_TRUE(Picture(Stored()).empty());
  EXPECT_TRUE(Exists(res_, kept));
}

class ImageViewLinks : public ImageViewDb {
 protected:
  // The names of the file hotspot (stored, shown), or empty when there is none.
  static std::vector<std::string> HotspotNames(const std::vector<Record>& records) {
    for (const Record& r : records) {
      if (r.signature != 0xFFA9 || r.raw.size() < 12 || plat::LoadU16(r.raw.data() + 4) != 4) continue;
      const std::string data(r.raw.begin() + 12, r.raw.end());
      const std::size_t zero = data.find('\0');
      return {data.substr(0, zero), data.substr(zero + 1, data.find('\0', zero + 1) - zero - 1)};
    }
    return {};
  }
  bool NoteHolds(const std::string& name) {
    nsf::AttachmentInfo info;
    return nsf::AttachmentFind(note_, name, &info) == plat::NOERROR && info.name == name;
  }
};

TEST_F(ImageViewLinks, FileOfTheImageDocumentIsCopiedUnderAFileHotspot) {
  ItemDbView();
  const std::string pdf = "%PDF-1.4 report";
  const char* options = "BasePathname=/rt.nsf";
  const std::string href = "/rt.nsf/$SVIV/r1/$File/report.pdf";

  // No image in the link: the placeholder picture, 13 x 11, inside the hotspot; the document stays.
  nsf::NOTEID doc = ImageDoc(db_, "r1", {{"report.pdf", pdf}, {"icon.gif", other_}});
  ASSERT_EQ(Append(3, "<p><a href=\"" + href + "\">Q3 report</a></p>", options), 0);
  auto records = Stored();
  EXPECT_EQ(HotspotNames(records), (std::vector<std::string>{"report.pdf", "Q3 report"}));
  const Record* graphic = First(records, 153);
  ASSERT_NE(graphic, nullptr);
  EXPECT_EQ(graphic->raw.size(), 28u);
  EXPECT_EQ(graphic->raw[24], 2);
  int width = 0, height = 0;
  const std::string placeholder = Picture(records, &width, &height);
  EXPECT_EQ(width, 13);
  EXPECT_EQ(height, 11);
  EXPECT_EQ(placeholder.substr(0, 6), "GIF89a");
  EXPECT_EQ(PillowSize(placeholder), "GIF 13 11\n");
  EXPECT_EQ(Count(records, 174), 1u);  // the walk closed the hotspot
  ASSERT_TRUE(NoteHolds("report.pdf"));
  EXPECT_TRUE(Exists(db_, doc));
  EXPECT_EQ(nsf::NoteDelete(db_, doc, nsf::NOTE_DELETE_NOSTUB), plat::NOERROR);

  // An image other than the view's attachment icon: the document's "icon.gif" is the picture and the
  // document is removed, unless PreserveImageNotes= keeps it.
  for (const char* preserve : {"", " PreserveImageNotes=Yes"}) {
    NewNote();
    doc = ImageDoc(db_, "r1", {{"report.pdf", pdf}, {"icon.gif", other_}});
    ASSERT_EQ(Append(3, "<p><a href=\"" + href + "\"><img src=\"shot.jpg\"></a></p>", (options + std::string(preserve)).c_str()), 0);
    records = Stored();
    const std::vector<std::string> names = HotspotNames(records);
    EXPECT_EQ(names, (std::vector<std::string>{"report.pdf", "report.pdf"})) << preserve;
    EXPECT_TRUE(NoteHolds("report.pdf")) << preserve;
    EXPECT_TRUE(Picture(records) == other_) << preserve;
    EXPECT_EQ(Exists(db_, doc), *preserve != 0) << preserve;
    if (Exists(db_, doc)) nsf::NoteDelete(db_, doc, nsf::NOTE_DELETE_NOSTUB);
  }

  // The view's attachment icon: a captioned file icon drawn for the file (a GIF of the recorded size).
  NewNote();
  doc = ImageDoc(db_, kLongKey, {{"budget.xls", "xls"}});
  ASSERT_EQ(Append(3, "<p><a href=\"/rt.nsf/$SVIV/" + kLongKey + "extra/$File/budget.xls\"><img src=\"/icons/vwicn005.gif\"></a></p>",
                   options),
            0);
  records = Stored();
  EXPECT_EQ(HotspotNames(records), (std::vector<std::string>{"budget.xls", "budget.xls"}));
  const std::string icon = Picture(records, &width, &height);
  ASSERT_FALSE(icon.empty());
  EXPECT_EQ(PillowSize(icon), "GIF " + std::to_string(width) + " " + std::to_string(height) + "\n");
  EXPECT_TRUE(NoteHolds("budget.xls"));
  EXPECT_TRUE(Exists(db_, doc));
}

TEST_F(ImageViewLinks, LinksWhoseFileCannotBeHadStayPlainText) {
  ItemDbView();
  const nsf::NOTEID doc = ImageDoc(db_, "r1", {{"report.pdf", "%PDF"}});
  struct Case {
    const char* href;
    const char* options;
  } cases[] = {
      {"/rt.nsf/$SVIV/none/$File/report.pdf", "BasePathname=/rt.nsf"},  // no document under the key
      {"/rt.nsf/$File/x/$SVIV/report.pdf", "BasePathname=/rt.nsf"},     // "$File" before the view
      {"/rt.nsf/$SVIV/$File/report.pdf", "BasePathname=/rt.nsf"},       // no key at all
      {"/rt.nsf/$SVIV/r1/$File/report.pdf", "BasePathname=/rt.nsf AutoAttachFiles=No"},
  };
  for (const Case& k : cases) {
    NewNote();
    EXPECT_EQ(Append(3, std::string("<p><a href=\"") + k.href + "\">Report</a></p>", k.options), 0) << k.href;
    const auto records = Stored();
    EXPECT_TRUE(HotspotNames(records).empty()) << k.href;
    EXPECT_EQ(Texts(), "Report") << k.href;
    EXPECT_FALSE(NoteHolds("report.pdf")) << k.href;
  }
  EXPECT_TRUE(Exists(db_, doc));
}

}  // namespace
}  // namespace qvimport
