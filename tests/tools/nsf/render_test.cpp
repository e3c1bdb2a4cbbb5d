// nsf render, run as a program: a rich-text item renders with exit 0, and its XHTML and HTML pages pass the
// validators (xmllint with the XHTML 1.0 DTD, onsgmls with the HTML 4.01 DTD, tidy); a missing database, a
// path outside the data directory, a missing note, a missing item, an item that is not rich text and a
// page that cannot be written each give a nonzero exit and one line with the status number and its text.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/nsf/database.h"
#include "render/graphics_records.h"
#include "support/cdrecords.h"
#include "support/nsf_tool.h"
#include "support/pillow.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using Result = qvtest::ToolResult;
using qvtest::Slurp;

class NsfRenderTest : public ::testing::Test {
 protected:
  Result Nsf(const std::string& args, const std::string& input = "") { return qvtest::RunNsf(ini_, args, input); }
  void SetUp() override {
    ASSERT_EQ(Nsf("create r.nsf").rc, 0);
    // A paragraph and a text record "hello!" as the Body; a text item Title.
    Result put = Nsf("put r.nsf", R"({"Title": "x", "Body": {"@cd": "gQKF/w4AAQAACmhlbGxvIQ=="}})");
    ASSERT_EQ(put.rc, 0) << put.err;
    unid_ = put.out.substr(0, 32);
  }

  qvtest::TempNotesIni ini_;
  std::string unid_;
};

TEST_F(NsfRenderTest, RichTextItemRenders) {
  Result r = Nsf("render r.nsf " + unid_);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.err, "");
  r = Nsf("render r.nsf " + unid_ + " --item Body --type 'XHTML 1.0' --options 'MaxLineLength=76 AddNewlines=Yes'");
  EXPECT_EQ(r.rc, 0) << r.err;
}

TEST_F(NsfRenderTest, ErrorsGiveStatusAndText) {
  struct Row {
    std::string args;
    std::string line;
  } rows[] = {
      {"render missing.nsf " + unid_, "nsf render: missing.nsf: status 12549: File or directory not found\n"},
      {"render ../../etc/passwd " + unid_, "nsf render: ../../etc/passwd: status 12548: Path leads outside its root directory\n"},
      {"render r.nsf 0123456789ABCDEF0123456789ABCDEF",
       "nsf render: 0123456789ABCDEF0123456789ABCDEF: status 1028: Entry not found (note, key, name or argument)\n"},
      {"render r.nsf " + unid_ + " --item Missing", "nsf render: Missing: status 546: No (further) item or record found\n"},
      {"render r.nsf " + unid_ + " --item Title", "nsf render: Title: status 20026: Item is not rich text\n"},
  };
  for (const Row& row : rows) {
    Result r = Nsf(row.args);
    EXPECT_NE(r.rc, 0) << row.args;
    EXPECT_EQ(r.err, row.line) << row.args;
    EXPECT_EQ(r.out, "") << row.args;
  }
}

// A note of paragraphs with text that needs escaping, a rule and an anchor, stored in r.nsf.
std::string StoreValidatorNote() {
  plat::nsf::DBHANDLE db = 0;
  if (plat::nsf::DbOpen("r.nsf", &db) != plat::NOERROR) return {};
  qvtest::CdRecords r;
  r.PabDefinition(1, 3).PabReference(1).Text("Fish & chips <today>").Paragraph().PabReference(1)
      .Text(std::string("two\0lines \"quoted\"", 19)).Rule(0x4, 50, 30).Paragraph().Anchor("section2")
      .Text("after the anchor");
  const std::string unid = qvtest::StoreRichTextNote(db, r, "Body", {{"Title", "Validated <page>"}});
  plat::nsf::DbClose(db);
  return unid;
}

TEST_F(NsfRenderTest, XhtmlPassesXmllintWithTheDtd) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  const std::string unid = StoreValidatorNote();
  ASSERT_EQ(unid.size(), 32u);
  Result r = Nsf("render r.nsf " + unid + " --type 'XHTML 1.0'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("Fish &amp; chips &lt;today&gt;"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("<title>Validated &lt;page&gt;</title>"), std::string::npos) << r.out;
  const std::string page = ini_.File("page.xhtml");
  std::ofstream(page) << r.out;
  // The DTD comes through the XML catalog; --nonet keeps the check off the network.
  EXPECT_EQ(std::system(("xmllint --noout --valid --nonet '" + page + "'").c_str()), 0) << r.out;
}

TEST_F(NsfRenderTest, HtmlPassesOnsgmlsAndTidy) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("onsgmls"), "onsgmls (opensp)");
  QV_REQUIRE_TOOL(qvtest::HaveTool("tidy"), "tidy");
  const std::string catalog = "/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc";
  QV_REQUIRE_TOOL(std::ifstream(catalog).good(), "w3c-sgml-lib");
  const std::string unid = StoreValidatorNote();
  Result r = Nsf("render r.nsf " + unid + " --type HTML");
  ASSERT_EQ(r.rc, 0) << r.err;
  const std::string page = ini_.File("page.html");
  std::ofstream(page) << r.out;
  EXPECT_EQ(std::system(("SGML_CATALOG_FILES='" + catalog + "' onsgmls -s '" + page + "' 2>'" +
                         ini_.File("sgml.txt") + "'").c_str()),
            0)
      << Slurp(ini_.File("sgml.txt")) << r.out;
  // tidy: exit 2 means errors; warnings (exit 1) are allowed, and none of its lines may be an error.
  const int tidy = std::system(("tidy -errors -q '" + page + "' 2>'" + ini_.File("tidy.txt") + "'").c_str());
  ASSERT_TRUE(WIFEXITED(tidy));
  EXPECT_LT(WEXITSTATUS(tidy), 2) << Slurp(ini_.File("tidy.txt"));
  EXPECT_EQ(Slurp(ini_.File("tidy.txt")).find("Error:"), std::string::npos) << Slurp(ini_.File("tidy.txt"));
}

TEST_F(NsfRenderTest, PageThatCannotBeWrittenExitsNonzero) {
  const std::string cmd = "NOTES_INI='" + ini_.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' render r.nsf " +
                          unid_ + " >/dev/full 2>'" + ini_.File("err.txt") + "'";
  const int status = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_NE(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(ini_.File("err.txt")).rfind("nsf render: rendering: status ", 0), 0u) << Slurp(ini_.File("err.txt"));
}

// Output that cannot be written fails every command with exit 1 and one error line, not only render.
TEST_F(NsfRenderTest, EveryCommandChecksItsOutput) {
  const std::string nsf = "NOTES_INI='" + ini_.IniPath() + "' '" QUORVEL_BINARY_DIR "/tools/nsf' ";
  for (const std::string& args : {"rt r.nsf " + unid_ + " Body dump", "get r.nsf " + unid_, std::string("help")}) {
    const int status = std::system((nsf + args + " >/dev/full 2>'" + ini_.File("err.txt") + "'").c_str());
    ASSERT_TRUE(WIFEXITED(status)) << args;
    EXPECT_EQ(WEXITSTATUS(status), 1) << args;
    const std::string err = Slurp(ini_.File("err.txt"));
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << args << ": " << err;
    EXPECT_NE(err.find("No space left on device"), std::string::npos) << args << ": " << err;
  }
}

TEST_F(NsfRenderTest, UnknownTypeWordIsAUsageError) {
  Result r = Nsf("render r.nsf " + unid_ + " --type Bogus");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("unknown --type 'Bogus'"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("\"Plain Text\""), std::string::npos) << r.err;
  for (const char* word : {"html", "'HTML 4.01'", "xhtml", "'XHTML 1.0'", "'plain text'", "Passthrough"})
    EXPECT_EQ(Nsf("render r.nsf " + unid_ + " --type " + word).rc, 0) << word;
}

// A long run written whole, in a page longer than the output buffer; plain text in UTF-8.
TEST_F(NsfRenderTest, LongRunsAndPlainTextWholeAndInUtf8) {
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("r.nsf", &db), plat::NOERROR);
  qvtest::CdRecords rec;
  rec.Text(std::string(30000, '<')).Paragraph().Text(std::string("\x14\x4E\x00", 3) + "\x82");  // U+4E00 é
  const std::string unid = qvtest::StoreRichTextNote(db, rec, "Body");
  plat::nsf::DbClose(db);
  Result r = Nsf("render r.nsf " + unid + " --type 'XHTML 1.0'");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::size_t count = 0;
  for (std::size_t at = r.out.find("&lt;"); at != std::string::npos; at = r.out.find("&lt;", at + 4)) ++count;
  EXPECT_EQ(count, 30000u);
  // U+4E00 in UTF-8, the e acute as its entity, inside the run's font span.
  EXPECT_NE(r.out.find("\xE4\xB8\x80&eacute;</span></body>"), std::string::npos) << r.out.substr(r.out.size() - 200);
  r = Nsf("render r.nsf " + unid + " --type 'Plain Text'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, std::string(30000, '<') + "\n\xE4\xB8\x80\xC3\xA9");
}

// Quoted-printable with the default options: lines of at most 76 characters with soft line breaks, which
// python's email module decodes back to the page.
TEST_F(NsfRenderTest, QuotedPrintableLinesAreShort) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("r.nsf", &db), plat::NOERROR);
  qvtest::CdRecords rec;
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += "word" + std::to_string(i) + (i % 7 ? " " : "= \x82 ");
  rec.Text(text.substr(0, 2500)).Paragraph().Text(text.substr(2500));
  const std::string unid = qvtest::StoreRichTextNote(db, rec, "Body");
  plat::nsf::DbClose(db);
  Result r = Nsf("render r.nsf " + unid + " --type 'Plain Text' --options 'ContentTransferEncoding=quoted-printable'");
  ASSERT_EQ(r.rc, 0) << r.err;
  std::ofstream(ini_.File("qp.txt"), std::ios::binary) << r.out;
  const std::string check = R"PY(
import email, sys
raw = open(sys.argv[1], 'rb').read()
lines = raw.split(b'\n')
assert all(len(l.rstrip(b'\r')) <= 76 for l in lines), max(len(l) for l in lines)
msg = email.message_from_bytes(b'Content-Type: text/plain; charset=utf-8\r\n'
                               b'Content-Transfer-Encoding: quoted-printable\r\n\r\n' + raw)
body = msg.get_payload(decode=True).decode('utf-8')
want = open(sys.argv[2], encoding='utf-8').read()
assert body.replace('\r\n', '\n') == want, (body[:300], want[:300])
print('ok')
)PY";
  std::ofstream(ini_.File("qp.py")) << check;
  std::string want = text.substr(0, 2500) + "\n" + text.substr(2500);
  std::string utf8;
  for (char ch : want) utf8 += ch == '\x82' ? std::string("\xC3\xA9") : std::string(1, ch);
  std::ofstream(ini_.File("want.txt"), std::ios::binary) << utf8;
  const int rc = std::system(("python3 '" + ini_.File("qp.py") + "' '" + ini_.File("qp.txt") + "' '" +
                              ini_.File("want.txt") + "' >'" + ini_.File("py.txt") + "' 2>&1")
                                 .c_str());
  EXPECT_EQ(rc, 0) << Slurp(ini_.File("py.txt")) << r.out.substr(0, 400);
}

}  // namespace

namespace {

// A body with a PNG picture and an attachment hotspot whose icon is a GIF (both drawn by PIL), the file
// attached by the tool: the page shows two pictures, the stored picture and the attachment's icon, which
// the renderer draws for the file's type and always writes inline.
class NsfRenderPicturesTest : public NsfRenderTest {
 protected:
  void SetUp() override {
    NsfRenderTest::SetUp();
    QV_REQUIRE_TOOL(qvtest::HavePillow(), "python3 with PIL");
    const std::string draw = qvtest::PillowPython() + " -c \"from PIL import Image; Image.new('RGB', (8, 6), (200, 30, 30)).save('" +
                             ini_.File("pic.png") + "'); Image.new('P', (32, 32), 3).save('" + ini_.File("icon.gif") +
                             "')\"";
    ASSERT_EQ(std::system(draw.c_str()), 0);
    const std::string png = Slurp(ini_.File("pic.png")), gif = Slurp(ini_.File("icon.gif"));
    qvtest::CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("before ");
    r.Whole(grtest::Graphic()).Whole(grtest::ImageHeader(3, 8, 6, static_cast<std::uint32_t>(png.size())));
    for (const auto& segment : grtest::Segments(grtest::Bytes(png.begin(), png.end()))) r.Whole(segment);
    r.Text(" between ").Whole(grtest::AttachmentHotspotBegin("notes.txt", "notes.txt"));
    r.Whole(grtest::Graphic()).Whole(grtest::ImageHeader(1, 32, 32, static_cast<std::uint32_t>(gif.size())));
    for (const auto& segment : grtest::Segments(grtest::Bytes(gif.begin(), gif.end()))) r.Whole(segment);
    r.Whole(grtest::Rec(170, 2)).Text(" after").Paragraph();
    plat::nsf::DBHANDLE db = 0;
    ASSERT_EQ(plat::nsf::DbOpen("r.nsf", &db), plat::NOERROR);
    picture_unid_ = qvtest::StoreRichTextNote(db, r, "Body");
    plat::nsf::DbClose(db);
    std::ofstream(ini_.File("notes.txt")) << "attached notes";
    Result attach = Nsf("attach r.nsf " + picture_unid_ + " '" + ini_.File("notes.txt") + "'");
    ASSERT_EQ(attach.rc, 0) << attach.err;
  }

  // Every img src of the page, checked by PIL: a data URI it decodes, or a file in `folder` it opens
  // (`folder` "-": data URIs only). Prints "F files, I inline" or the first fault.
  std::string CheckPictures(const std::string& page, const std::string& folder) {
    std::ofstream(ini_.File("check.py")) << R"(import base64, io, os, sys
from html.parser import HTMLParser
from PIL import Image
page, folder = sys.argv[1], sys.argv[2]
sources = []
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag == "img":
            sources.append(dict(attrs).get("src") or "")
P().feed(open(page, encoding="utf-8").read())
files = inline = 0
for src in sources:
    if src.startswith("data:"):
        assert src.startswith("data:image/") and ";base64," in src, "not an image data URI: " + src[:60]
        Image.open(io.BytesIO(base64.b64decode(src.split(",", 1)[1], validate=True))).load()
        inline += 1
    else:
        assert folder != "-", "not a data URI: " + src
        path = os.path.realpath(os.path.join(folder, src))
        assert os.path.dirname(path) == os.path.realpath(folder), "not beside the page: " + src
        Image.open(path).load()
        files += 1
print(files, "files,", inline, "inline")
)";
    const std::string cmd = qvtest::PillowPython() + " '" + ini_.File("check.py") + "' '" + page + "' '" + folder + "' >'" +
                            ini_.File("check.txt") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    return (rc == 0 ? "" : "FAILED ") + Slurp(ini_.File("check.txt"));
  }

  std::string picture_unid_;
};

TEST_F(NsfRenderPicturesTest, PageInAFileHasItsPicturesBesideIt) {
  const std::string folder = ini_.File("site");
  std::filesystem::create_directories(folder);
  Result r = Nsf("render r.nsf " + picture_unid_ + " --out '" + folder + "/page.html'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(CheckPictures(folder + "/page.html", folder), "2 files, 0 inline\n");
  // The same as XHTML, and written twice over: the page and its pictures are replaced, not doubled.
  r = Nsf("render r.nsf " + picture_unid_ + " --type XHTML --out '" + folder + "/page.html'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(CheckPictures(folder + "/page.html", folder), "2 files, 0 inline\n");
  std::size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files += entry.is_regular_file();
  EXPECT_EQ(files, 3u);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/page_icon1.gif"));
}

TEST_F(NsfRenderPicturesTest, PageOnStandardOutputInlinesItsPictures) {
  Result r = Nsf("render r.nsf " + picture_unid_);
  ASSERT_EQ(r.rc, 0) << r.err;
  std::ofstream(ini_.File("stdout.html")) << r.out;
  EXPECT_EQ(CheckPictures(ini_.File("stdout.html"), "-"), "0 files, 2 inline\n");
}

TEST_F(NsfRenderPicturesTest, PageThatCannotBeCreatedLeavesNothing) {
  Result r = Nsf("render r.nsf " + picture_unid_ + " --out '" + ini_.File("no/such/folder/page.html") + "'");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err, "nsf render: " + ini_.File("no/such/folder/page.html") + ": cannot be written\n");
  r = Nsf("render r.nsf " + picture_unid_ + " --out '" + ini_.File("") + "'");
  EXPECT_EQ(r.rc, 2) << r.err;
}

}  // namespace

namespace {

// A default form "Memo" with a text body in r.nsf.
void StoreMemoForm() {
  plat::nsf::DBHANDLE db = 0;
  ASSERT_EQ(plat::nsf::DbOpen("r.nsf", &db), plat::NOERROR);
  plat::nsf::NOTEHANDLE form = 0;
  ASSERT_EQ(plat::nsf::NoteCreate(db, &form), plat::NOERROR);
  plat::nsf::NoteClassSet(form, plat::nsf::NOTE_CLASS_FORM | plat::nsf::NOTE_CLASS_DEFAULT);
  plat::nsf::ItemSetText(form, "$TITLE", "Memo");
  const std::uint8_t body[] = {0x81, 2, 0x85, 0xFF, 17, 0, 1, 0, 0, 10, 'f', 'o', 'r', 'm', ' ', 't', 'e', 'x', 't', 0};
  ASSERT_EQ(plat::nsf::ItemAppend(form, 0, "$Body", plat::nsf::TYPE_COMPOSITE, std::span<const std::uint8_t>(body, 20)),
            plat::NOERROR);
  ASSERT_EQ(plat::nsf::NoteUpdate(form, 0), plat::NOERROR);
  plat::nsf::NoteClose(form);
  plat::nsf::DbClose(db);
}

TEST_F(NsfRenderTest, ThroughTheNotesForm) {
  StoreMemoForm();
  Result r = Nsf("render r.nsf " + unid_ + " --form ''");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(r.out.find("form text"), std::string::npos) << r.out;
  r = Nsf("render r.nsf " + unid_ + " --form Memo");
  EXPECT_EQ(r.rc, 0) << r.err;
  r = Nsf("render r.nsf " + unid_ + " --form Missing");
  EXPECT_EQ(r.rc, 1);
  EXPECT_EQ(r.err.rfind("nsf render: --form: status ", 0), 0u) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1);
  // The note is not changed.
  r = Nsf("render r.nsf " + unid_);
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out.find("form text"), std::string::npos);
}

}  // namespace

namespace {

// Where a page written to a file keeps its pictures when the caller's options say how pictures are handled
// or addressed: the caller's options win over the tool's, and every img element of the page names a
// picture that PIL reads, through its path relative to the page, or inline.
class NsfRenderCallerOptionsTest : public NsfRenderPicturesTest {
 protected:
  // "F files, I inline" for the page's img sources, or the first fault.
  std::string CheckResolves(const std::string& page) {
    std::ofstream(ini_.File("resolve.py")) << R"(import base64, io, os, sys
from html.parser import HTMLParser
from PIL import Image
page = sys.argv[1]
sources = []
class P(HTMLParser):
    def handle_starttag(self, tag, attrs):
        if tag == "img":
            sources.append(dict(attrs).get("src") or "")
P().feed(open(page, encoding="utf-8").read())
files = inline = 0
for src in sources:
    if src.startswith("data:"):
        Image.open(io.BytesIO(base64.b64decode(src.split(",", 1)[1], validate=True))).load()
        inline += 1
    else:
        assert ":" not in src.split("/")[0], "not a path: " + src
        Image.open(os.path.join(os.path.dirname(page), src)).load()
        files += 1
print(files, "files,", inline, "inline")
)";
    const std::string cmd = qvtest::PillowPython() + " '" + ini_.File("resolve.py") + "' '" + page + "' >'" +
                            ini_.File("resolve.txt") + "' 2>&1";
    const int rc = std::system(cmd.c_str());
    return (rc == 0 ? "" : "FAILED ") + Slurp(ini_.File("resolve.txt"));
  }
};

TEST_F(NsfRenderCallerOptionsTest, PicturesFollowTheCallersOptionsAndResolve) {
  const std::string elsewhere = ini_.File("elsewhere");
  struct Row {
    std::string options;
    std::string pictures;        // what CheckResolves says
    std::string stored_picture;  // where the stored PNG is written, relative to the page's folder ("" none)
  } rows[] = {
      {"ImageURLDirectory=imgs", "2 files, 0 inline\n", "imgs/Body_0_8c.png"},
      {"DefaultURLDirectory='imgs\\deep\\'", "2 files, 0 inline\n", "imgs/deep/Body_0_8c.png"},
      {"ImageDirectory='" + elsewhere + "'", "2 files, 0 inline\n", "../elsewhere/Body_0_8c.png"},
      {"ImageHandling=Ignore", "1 files, 0 inline\n", ""},
      {"DataImages=Max", "0 files, 2 inline\n", ""},
  };
  int n = 0;
  for (const Row& row : rows) {
    const std::string folder = ini_.File("site" + std::to_string(++n));
    std::filesystem::create_directories(folder);
    Result r =
        Nsf("render r.nsf " + picture_unid_ + " --out '" + folder + "/page.html' --options \"" + row.options + "\"");
    ASSERT_EQ(r.rc, 0) << row.options << ": " << r.err;
    EXPECT_EQ(r.err, "") << row.options;
    EXPECT_EQ(CheckResolves(folder + "/page.html"), row.pictures) << row.options << "\n" << Slurp(folder + "/page.html");
    std::size_t pngs = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(ini_.File("")))
      pngs += entry.path().filename() == "Body_0_8c.png";
    EXPECT_EQ(pngs, row.stored_picture.empty() ? 0u : 1u) << row.options;
    if (!row.stored_picture.empty()) {
      EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/" + row.stored_picture)) << row.options;
    }
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(elsewhere);
  }
}

// A URL directory that is a web address names no folder to write the pictures to: a usage error, unless
// the caller names the folder too.
TEST_F(NsfRenderCallerOptionsTest, WebAddressNeedsAFolder) {
  const std::string folder = ini_.File("site");
  std::filesystem::create_directories(folder);
  Result r = Nsf("render r.nsf " + picture_unid_ + " --out '" + folder + "/page.html' --options "
                 "ImageURLDirectory=https://cdn.example/i");
  EXPECT_EQ(r.rc, 2);
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find("ImageDirectory="), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(folder + "/page.html"));
  r = Nsf("render r.nsf " + picture_unid_ + " --out '" + folder + "/page.html' --options \"ImageURLDirectory="
          "https://cdn.example/i ImageDirectory='" + folder + "/up'\"");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_NE(Slurp(folder + "/page.html").find("src=\"https://cdn.example/i/Body_0_8c.png\""), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/up/Body_0_8c.png"));
}

// Pictures stored as image resources would be design notes created in the database, which render never
// changes: a usage error, on standard output and with --out alike, and the database keeps its design.
TEST_F(NsfRenderCallerOptionsTest, ImageResourcesAreRefused) {
  const std::string folder = ini_.File("site");
  std::filesystem::create_directories(folder);
  for (const std::string& out : {std::string(), " --out '" + folder + "/page.html'"}) {
    Result r = Nsf("render r.nsf " + picture_unid_ + out + " --options \"ImageHandling='Resource'\"");
    EXPECT_EQ(r.rc, 2) << out;
    EXPECT_EQ(r.out, "") << out;
    EXPECT_EQ(r.err, "nsf render: --options ImageHandling=Resource: render does not store pictures in the database "
                     "(Disk or Ignore)\n");
  }
  EXPECT_FALSE(std::filesystem::exists(folder + "/page.html"));
  Result design = Nsf("ls r.nsf --design");
  EXPECT_EQ(design.rc, 0) << design.err;
  EXPECT_EQ(design.out, "");
}

// A page in a folder whose name is not ASCII: its pictures land beside it, not in a folder of another name.
// A character that the rendering options cannot carry (its stored form holds a NUL byte) is a usage error.
TEST_F(NsfRenderCallerOptionsTest, FolderNameThatIsNotAscii) {
  const std::string folder = ini_.File("sit\xC3\xA9 \xE4\xB8\x81");  // U+4E01
  std::filesystem::create_directories(folder);
  Result r = Nsf("render r.nsf " + picture_unid_ + " --out '" + folder + "/page.html'");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(CheckResolves(folder + "/page.html"), "2 files, 0 inline\n");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/Body_0_8c.png"));
  const std::string cannot = ini_.File("\xE4\xB8\x80");  // U+4E00
  std::filesystem::create_directories(cannot);
  for (const std::string& args :
       {" --out '" + cannot + "/page.html'", std::string(" --options \"BlankAltString='\xE4\xB8\x80'\"")}) {
    r = Nsf("render r.nsf " + picture_unid_ + args);
    EXPECT_EQ(r.rc, 2) << args;
    EXPECT_NE(r.err.find("cannot be passed in the rendering options"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_TRUE(std::filesystem::is_empty(cannot));
}

// An item named on the command line (UTF-8) is found under its stored name.
TEST_F(NsfRenderTest, ItemNameThatIsNotAscii) {
  Result put = Nsf("put r.nsf", R"({"K\u00f6rper": {"@cd": "gQKF/w4AAQAACmhlbGxvIQ=="}})");
  ASSERT_EQ(put.rc, 0) << put.err;
  Result r = Nsf("render r.nsf " + put.out.substr(0, 32) + " --item 'K\xC3\xB6rper' --type 'Plain Text'");
  EXPECT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(r.out, "\nhello!");
}

}  // namespace
