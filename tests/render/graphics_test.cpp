// The graphics, image map, layer and layout region renderers over record lists: golden texts for the
// edge cases of each, data URIs decoded by python's base64, saved files compared with cmp, hostile file
// names that must stay inside the image directory, and XHTML pages checked by xmllint.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "platform/core/log.h"
#include "render/graphics.h"
#include "render/imageoffsets.h"
#include "render/imagemap.h"
#include "render/layers.h"
#include "render/outputsink.h"
#include "render/recordstream.h"
#include "render/regions.h"
#include "render/render_fixture.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/records/cdrecord.h"
#include "render/graphics_records.h"
#include "support/record_list.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using namespace grtest;
using rendertest::RenderTest;
namespace fs = std::filesystem;

// The bytes come from a linear congruential generator fixed by `seed`, so the same call gives the
// same picture on each run, and a shorter picture shares its bytes with the start of a longer one.
// Unsigned arithmetic wraps, which keeps the sequence well defined.
Bytes Picture(std::size_t n, std::uint8_t seed = 7) {
  Bytes b(n);
  std::uint32_t x = seed;
  for (auto& v : b) {
    x = x * 1103515245u + 12345u;
    // Bits 16 to 23 of the state are taken, because the low bits of such a generator repeat after
    // short periods.
    v = static_cast<std::uint8_t>(x >> 16);
  }
  // The GIF signature overwrites the first six bytes even when the caller later declares the
  // picture a PNG or JPEG; the type a test means is the one in its image header record. Pictures
  // under six bytes stay plain noise.
  if (n >= 6) std::memcpy(b.data(), "GIF89a", 6);
  return b;
}

// A graphic group: the graphic, an image header and the picture's segments, then `tail` records.
std::vector<Bytes> PictureGroup(const Bytes& picture, std::uint16_t type, std::vector<Bytes> extra = {},
                                Bytes graphic = Graphic()) {
  // The order matters: attribute records such as names, alternative texts and borders go between
  // the graphic and its image header, and the segments follow the header.
  std::vector<Bytes> list = {graphic};
  for (auto& e : extra) list.push_back(e);
  // 40 by 30 is the size a test sees when neither the graphic nor its extra attributes give one,
  // hence the many checks for height 30 and width 40.
  list.push_back(ImageHeader(type, 40, 30, static_cast<std::uint32_t>(picture.size())));
  for (auto& s : Segments(picture)) list.push_back(s);
  // The closing text record marks the end of the group. A renderer that has consumed the whole
  // picture leaves the cursor here, which tests see as SIG_CD_TEXT in `next_signature_`.
  list.push_back(Text("after"));
  return list;
}

// Fixture that runs one renderer at a time over a hand-built record list. A test calls Options
// first, then changes context fields by hand if it needs to, then calls Graphic or Run, which
// return the text written and note where the cursor stopped.
class GraphicsTest : public RenderTest {
 protected:
  // Nested runs (layers, region texts) load the character sets that an outermost rendering releases.
  void TearDown() override {
    ReleaseRenderCharsets(ctx_);
    RenderTest::TearDown();
  }
  // Puts the context back to a fresh state and parses `props` into it, so one test can go through
  // many settings. Fields set by hand on `ctx_` belong after this call, since a large part of the
  // context is zeroed here. `mime` of 1 selects content ids as picture sources.
  void Options(const std::string& props, const char* type = "HTML", std::uint32_t mime = 0) {
    ReleaseRenderCharsets(ctx_);  // the clearing below would lose them
    session_->CleanupXMLProperties(ctx_);
    // Bytes before kRenderPerRenderBytes are left as they are and the rest, up to the end of the
    // structure, is zeroed. This must come after the two release calls above, which still need the
    // pointers kept there.
    std::memset(reinterpret_cast<char*>(ctx_) + kRenderPerRenderBytes, 0, sizeof(RenderContext) - kRenderPerRenderBytes);
    ResetContext();
    session_->PreprocessXMLProperties(ctx_, 0, mime, type, props.c_str(), static_cast<std::uint16_t>(props.size()), 0,
                                      nullptr);
  }
  // Zeroes the whole buffer and hands it to the context again, so that output of an earlier run
  // cannot be taken for output of the next one.
  void Fresh() {
    buffer_.assign(buffer_.size(), '\0');
    SetRenderBuffer(ctx_, buffer_.data(), kRenderBufferSize);
  }
  // Renders one graphic from `records` and returns the text. Inside the fixture this name hides
  // the record builder of the same name, which is why tests write grtest::Graphic() for the
  // record.
  std::string Graphic(const std::vector<Bytes>& records, std::uint16_t* status = nullptr) {
    Fresh();
    qvtest::RecordList list(records);
    ctx_->record_ = list.first();
    const std::uint16_t s = PXMLGr(ctx_, 0, 1);
    if (status) *status = s;
    // The record list ends with this call, so the signature at the cursor is copied while the
    // record still exists. A null cursor, meaning the list was used up, is noted as 0.
    next_signature_ = ctx_->record_ ? ctx_->record_->signature : 0;
    return Buffer();
  }
  // The same run for the other renderers. The callable gets the first record because the image map
  // renderer takes it as an argument, while the layer and region renderers start from the cursor
  // already set in the context.
  template <class F>
  std::string Run(const std::vector<Bytes>& records, F f) {
    Fresh();
    qvtest::RecordList list(records);
    ctx_->record_ = list.first();
    f(list.first());
    next_signature_ = ctx_->record_ ? ctx_->record_->signature : 0;
    return Buffer();
  }
  // Signature of the record the last run stopped at, or 0 at the end of the list. It shows how
  // much of the input a renderer consumed, which the text alone does not.
  std::uint16_t next_signature_ = 0;
};

// Returns what stands between the first `a` and the next `b` after it. Without `a` the result is
// empty, and without `b` it is the whole rest of `s`, so an unterminated attribute gives a text
// that is too long and not an empty one.
std::string Between(const std::string& s, const std::string& a, const std::string& b) {
  const std::size_t i = s.find(a);
  if (i == std::string::npos) return "";
  const std::size_t j = s.find(b, i + a.size());
  return s.substr(i + a.size(), j == std::string::npos ? std::string::npos : j - i - a.size());
}

// Decodes with an independent implementation, so that a mistake in the encoder cannot be hidden by
// a matching one in a decoder of our own. `dir` goes unescaped into a quoted shell command and
// must hold no quotes.
bool PythonDecodesTo(const std::string& base64, const Bytes& expected, const std::string& dir) {
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before python opens it.
  std::ofstream(dir + "/b64.txt") << base64;
  std::ofstream(dir + "/raw.bin", std::ios::binary).write(reinterpret_cast<const char*>(expected.data()),
                                                           static_cast<std::streamsize>(expected.size()));
  // validate=True makes python raise an error on characters outside the base64 alphabet, which it
  // would otherwise skip; stray line breaks or markup in the data therefore fail the check too.
  const std::string cmd = "python3 -c \"import base64,sys; d=base64.b64decode(open('" + dir +
                          "/b64.txt').read(), validate=True); sys.exit(0 if d==open('" + dir +
                          "/raw.bin','rb').read() else 1)\"";
  return std::system(cmd.c_str()) == 0;
}

// Checks where the size comes from and the order in which attributes are written. Sizes are in
// twips unless the graphic is marked as pixels: 2880 by 1440 gives 2880 * 96 / 1440 = 192 by 96
// pixels, or 2.0in by 1.0in in the style.
TEST_F(GraphicsTest, SizesDefaultsAndOrder) {
  // One case: the properties, the graphic record, the records put before the image header, and a
  // part of the element that must appear exactly as written, spaces included.
  struct Row {
    const char* props;
    Bytes graphic;
    std::vector<Bytes> extra;
    std::string expected;
  } rows[] = {
      {"", grtest::Graphic(2880, 1440, true), {},
       " height=\"96\" width=\"192\" style=\"height:1.0in;width:2.0in;border:none;\">"},
      {"", grtest::Graphic(200, 100, true, true), {}, " height=\"100\" width=\"200\" style=\"height:100px;width:200px;border:none;\">"},
      {"StandardFontTags=Yes", grtest::Graphic(), {}, " height=\"30\" width=\"40\" border=\"0\">"},
      {"", grtest::Graphic(), {Names("", "", "", "", "height=7 width='9'", "")}, " height=\"7\" width=\"9\" style=\"border:none;\">"},
      {"", grtest::Graphic(), {Alt("a \"b\" <c>"), Border(0, 0, 4, 2)},
       " alt=\"a &quot;b&quot; &lt;c&gt;\" border=\"0\" vspace=\"4\" height=\"30\" width=\"40\" style=\"border-style:none;"},
      {"", grtest::Graphic(), {Word(224, 1)}, " height=\"30\" width=\"40\" align='left' style=\"border:none;\">"},
      // A second border record repeats no attribute.
      {"", grtest::Graphic(), {Border(0, 0, 4, 2), Border(1, 3, 9, 9)}, " border=\"0\" vspace=\"4\" height=\"30\""},
  };
  for (const Row& row : rows) {
    // Options runs for each row, so no setting or attribute seen in one row carries over to the
    // next.
    Options(std::string("ImageHandling=Default ") + row.props);
    const std::string out = Graphic(PictureGroup(Picture(10), 1, row.extra, row.graphic));
    EXPECT_NE(out.find(row.expected), std::string::npos) << row.props << "\n" << out;
    // rfind with position 0 can match only at the start, so this is a test that the element begins
    // the output. The cursor check below shows that header and segments were consumed along with
    // the graphic.
    EXPECT_EQ(out.rfind("<img src=\"/", 0), 0u) << out;
    EXPECT_EQ(next_signature_, SIG_CD_TEXT);
  }
  // No size from any record: the defaults.
  Options("");
  // With no image header in the list, neither the records nor the picture give a size, and 100 by
  // 100 is written. The size follows the border in the style here, while a known size comes before
  // it.
  std::string out = Graphic({grtest::Graphic(), Text("x")});
  EXPECT_NE(out.find("style=\"border:none;height:100px;width:100px;\">"), std::string::npos) << out;
  Options("StandardFontTags=Yes");
  out = Graphic({grtest::Graphic(), Text("x")});
  EXPECT_NE(out.find(" border=\"0\" height=\"100\" width=\"100\">"), std::string::npos) << out;
  // Right to left: a left wrap is written on the right; EPUB floats instead.
  Options("");
  // Set after Options, which resets the context. The same record 224 with value 1 gave
  // align='left' in the table above.
  ctx_->paragraph_rtl = 1;
  out = Graphic(PictureGroup(Picture(10), 1, {Word(224, 1)}));
  EXPECT_NE(out.find(" align='right'"), std::string::npos) << out;
}

// Goes through the forms a picture's source can take: none at all, one given by the author, a
// server URL, a package path and a MIME content id.
TEST_F(GraphicsTest, SourcesByMode) {
  // Ignored: nothing written, the dispatcher goes on after the graphic.
  Options("ImageHandling=IGNORE");
  EXPECT_EQ(Graphic(PictureGroup(Picture(10), 1)), "");
  // 125 is the image header, the record right after the graphic. Ignoring a picture thus steps
  // over one record, whereas suppressing it below moves past the whole group to the text.
  EXPECT_EQ(next_signature_, 125);
  // Suppressed: nothing, the dispatcher goes on at the text.
  Options("SuppressImages=Yes");
  EXPECT_EQ(Graphic(PictureGroup(Picture(10), 1)), "");
  EXPECT_EQ(next_signature_, SIG_CD_TEXT);
  // A src= of the extra attributes wins and is written once.
  Options("");
  std::string out = Graphic(PictureGroup(Picture(10), 1, {Names("", "", "", "", "src=\"x.png\" data-a=1", "")}));
  EXPECT_EQ(out.rfind("<img src=\"x.png\"", 0), 0u) << out;
  // The first "src=" starts at index 5, right after "<img ", so a search from index 10 finds
  // nothing unless the attribute was written a second time.
  EXPECT_EQ(out.find("src=", 10), std::string::npos) << out;
  // AutoQuoteHTMLParams: unquoted values quoted, a quoted one kept, '<' as an entity.
  Options("AutoQuoteHTMLParams=Yes");
  out = Graphic(PictureGroup(Picture(10), 1, {Names("", "", "", "", "data-a=1 data-b=2 data-c='x<y'", "")}));
  EXPECT_NE(out.find(" data-a=\"1\" data-b=\"2\" data-c='x&lt;y'"), std::string::npos) << out;
  // Server URL of the default mode (JPEG format word).
  Options("");
  out = Graphic(PictureGroup(Picture(10), 2));
  EXPECT_NE(out.find("?OpenElement&amp;FieldElemFormat=jpg\""), std::string::npos) << out;
  // EPUB package path.
  Options("", "XHTML");
  // The flag is set directly on the context after Options; with it the source becomes a relative
  // path into the package's image folder, and the wrap value 2 becomes a float in the style.
  ctx_->OptionFlags5 |= 0x200;
  out = Graphic(PictureGroup(Picture(10), 3, {Word(224, 2)}));
  EXPECT_NE(out.find("src=\"../images/"), std::string::npos) << out;
  EXPECT_NE(out.find(".png\""), std::string::npos) << out;
  EXPECT_NE(out.find("float:right;"), std::string::npos) << out;
  // MIME content id of a JPEG at item 0, offset 0x1A2.
  Options("", "HTML", 1);
  std::vector<Bytes> group = PictureGroup(Picture(10), 2);
  // The list is built here and not through Graphic, because the position has to be attached to a
  // record inside it before rendering.
  qvtest::RecordList list(group);
  cdposition_extra_info where{0x1A2, 0};
  list.first()->extra = &where;
  ctx_->originator_given = 1;
  // Sixteen different bytes, A0 to AF, so the expected id shows which of them are used and in what
  // order: AF down to A8, the second eight bytes with the highest index first. Before them stand
  // item 0 and offset 0x1A2 as 0000 and 000001A2.
  for (int i = 0; i < 16; ++i) ctx_->originator_id[i] = static_cast<std::uint8_t>(0xa0 + i);
  Fresh();
  ctx_->record_ = list.first();
  PXMLGr(ctx_, 0, 1);
  // `where` is declared after the list and so destroyed before it; the pointer is taken back so
  // that the list never holds a dangling one.
  list.first()->extra = nullptr;
  out = Buffer();
  EXPECT_NE(out.find("src=\"cid:_2_0000000001A2AFAEADACABAAA9A8\""), std::string::npos) << out;
}

// Above debug level 2 the graphic's steps reach the server log, with the search of the caller's image
// list for the node that stands for a MIME picture; at level 0 nothing is logged and the content id is
// the same whether the list holds the node or not.
TEST_F(GraphicsTest, DebugLinesTraceTheStepsAndTheImageListSearch) {
  std::vector<Bytes> group = PictureGroup(Picture(10), 2, {Alt("a")});
  qvtest::RecordList list(group);
  cdposition_extra_info where{0x1A2, 0};
  list.first()->extra = &where;
  const std::uint32_t number = list.first()->record_number;
  // The list runs icon, other, picture, and only the last node should match. The icon has the
  // right record number but carries a name, and the second node has no name but the wrong number,
  // so each tests one reason to pass a node over.
  _Image_Offset_Info other{number + 1, 0, nullptr, "cid:other", 0, nullptr};
  _Image_Offset_Info icon{number, 0, "_a_doclink", "cid:icon", 0, &other};
  _Image_Offset_Info picture{number, 0, nullptr, "cid:picture", 0, nullptr};
  // Linked afterwards because `picture` is declared after `other`.
  other.next = &picture;
  // Renders the same graphic at a given debug level and hands back both the text and the log
  // lines. The level is put back to 0 and the image list detached after the run, since the level
  // outlives this call and the nodes belong to the test.
  const auto render = [&](int level, _Image_Offset_Info* images, std::vector<std::string>* lines) {
    Options("", "HTML", 1);
    ctx_->image_offsets = images;
    Fresh();
    ctx_->record_ = list.first();
    plat::ScopedLogCapture capture;
    SetQuorvelDebugLevel(level);
    PXMLGr(ctx_, 0, 1);
    SetQuorvelDebugLevel(0);
    ctx_->image_offsets = nullptr;
    *lines = capture.Lines();
    return Buffer();
  };
  std::vector<std::string> quiet, traced;
  const std::string plain = render(0, nullptr, &quiet);
  const std::string searched = render(3, &icon, &traced);
  // The rendering adds its picture to the caller's list, as for a MIME export; the caller frees it.
  FreeRenderedImages(&icon);
  // `picture` was the last node the test linked, so a null here shows that the node added by the
  // rendering has gone and the list ends where it did before.
  EXPECT_EQ(picture.next, nullptr);
  list.first()->extra = nullptr;
  EXPECT_TRUE(quiet.empty());
  EXPECT_EQ(plain, searched);
  const std::string cid = "cid:_2_0000000001A2";
  ASSERT_NE(searched.find("src=\"" + cid), std::string::npos) << searched;
  // The lines are joined with newlines so that an expected text can span several of them; those
  // entries then check that the steps are logged directly after one another, not merely somewhere.
  std::string log;
  for (const std::string& line : traced) log += line + "\n";
  const std::string n = std::to_string(number);
  for (const std::string& expected : std::vector<std::string>{
           "PXMLGr - IN\n", "PXMLGr - Step 6a\n", "PXMLGr - Step 9 <img\n",
        "PXMLGr - Step 17e\n", "PXMLGr - ST17x(b) " + n + "\nPXMLGr - ST17x(c)\nPXMLGr - ST17x(d) _a_doclink\n",
        "PXMLGr - ST17x(d) <null>\nPXMLGr - ST17x(e) " + std::to_string(number + 1) + "\n",
        "PXMLGr - ST17x(e) " + n + "\nPXMLGr - ST17x(f1) cid:picture\nPXMLGr - ST17x(g) " + cid,
        "PXMLGr - OUT\n"})
    EXPECT_NE(log.find(expected), std::string::npos) << expected << "\n---\n" << log;
}

// 8192 bytes are still written inline and 8193 are not, so both sides of the limit are covered.
// The decoded bytes are compared with the picture itself.
TEST_F(GraphicsTest, InlineDataAtTheLimitDecodesByteForByte) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  qvtest::TempDir dir;
  Options("DataImages=Yes");
  const Bytes at_limit = Picture(8192);
  std::string out = Graphic(PictureGroup(at_limit, 1));
  const std::string data = Between(out, "src=\"data:image/gif;base64,", "\"");
  ASSERT_FALSE(data.empty()) << out.substr(0, 200);
  EXPECT_TRUE(PythonDecodesTo(data, at_limit, dir.path()));
  out = Graphic(PictureGroup(Picture(8193), 1));
  EXPECT_EQ(out.find("data:"), std::string::npos);
  // "Max" inlines a large PNG whatever the image handling; the output flushes in pieces on the way.
  Options("DataImages=Max ImageHandling=DISK ImageDirectory=" + dir.File("img"));
  // 200,000 bytes are stored as twenty segments, so the encoder has to carry on across segment
  // borders and buffer flushes without padding in the middle.
  const Bytes big = Picture(200000);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  // Pieces flushed during rendering go to this file, so the text returned by Graphic would be
  // incomplete and is not used. RunOutputSink then writes out what is still in the buffer.
  ctx_->caller_file = file;
  // Starts at a nonzero value, so the check below fails if the status is never stored.
  std::uint16_t status = 1;
  Graphic(PictureGroup(big, 3), &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(RunOutputSink(ctx_, 1), 0);
  // Detached before the file is closed, so the context keeps no pointer to a closed stream.
  ctx_->caller_file = nullptr;
  out.clear();
  // C requires a repositioning call between writing to a stream and reading from it; this one also
  // goes back to the start.
  std::rewind(file);
  char chunk[4096];
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) out.append(chunk, n);
  std::fclose(file);
  const std::string png = Between(out, "src=\"data:image/png;base64,", "\"");
  // Base64 writes four characters for each started group of three bytes: (200000 + 2) / 3 = 66667
  // groups, so 266,668 characters. A padding sign or line break within the data would change this
  // length.
  ASSERT_EQ(png.size(), (big.size() + 2) / 3 * 4);
  EXPECT_TRUE(PythonDecodesTo(png, big, dir.path()));
  EXPECT_FALSE(fs::exists(dir.File("img")));
}

// Covers saving to disk: the bytes, the file name, the overwrite rule, names and subdirectories
// that try to leave the image directory, and a target that cannot be written.
TEST_F(GraphicsTest, DiskFilesEqualThePictureAndStayInTheImageDirectory) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("cmp"), "cmp");
  qvtest::TempDir dir;
  const std::string img = dir.File("img");
  // 30,000 bytes make three segments of 10,240, 10,240 and 9,520 bytes, so the saved file equals
  // the picture only if the segments are joined in order and without gaps.
  const Bytes picture = Picture(30000);
  std::ofstream(dir.File("pic.bin"), std::ios::binary)
      .write(reinterpret_cast<const char*>(picture.data()), static_cast<std::streamsize>(picture.size()));
  Options("ImageHandling=DISK ImageUseName=Yes ImageDirectory=" + img + " ImageURLDirectory=/pics");
  std::string out = Graphic(PictureGroup(picture, 1, {Names("", "", "", "", "", "photo")}));
  EXPECT_NE(out.find("src=\"/pics/photo.gif\""), std::string::npos) << out;
  EXPECT_EQ(std::system(("cmp -s '" + img + "/photo.gif' '" + dir.File("pic.bin") + "'").c_str()), 0);
  // ImageOverwrite=No keeps an existing file, and the element still points at it.
  Options("ImageHandling=DISK ImageUseName=Yes ImageOverwrite=No ImageDirectory=" + img);
  // The directory exists already from the first save. The short text differs from the picture, so
  // an overwrite would show in the content read back below.
  std::ofstream(img + "/kept.gif") << "old";
  out = Graphic(PictureGroup(picture, 1, {Names("", "", "", "", "", "kept")}));
  EXPECT_NE(out.find("kept.gif\""), std::string::npos) << out;
  std::ifstream kept(img + "/kept.gif");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old");
  // Hostile element names and subdirectories never write outside the image directory.
  const std::string hostile[] = {"../x", "a/../../b", "C:\\x", "/tmp/abs", std::string("a\0b", 3), "..", "a\\..\\..\\c"};
  // The names cover parent steps with both kinds of slash, a drive letter, an absolute path and an
  // embedded zero byte, whose string needs an explicit length because a plain literal would end at
  // the zero.
  for (const std::string& name : hostile) {
    fs::remove_all(img);
    Options("ImageHandling=DISK ImageUseName=Yes ImageDirectory=" + img);
    out = Graphic(PictureGroup(picture, 1, {Names("", "", "", "", "", name)}));
    // The walk covers the parent of the image directory as well. Apart from the image directory
    // and what is in it, the reference picture is the one entry allowed there.
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      const std::string p = e.path().string();
      EXPECT_TRUE(p.rfind(img, 0) == 0 || p == dir.File("pic.bin")) << "written outside: " << p;
    }
    // Such a name does not cost the reader the picture: something must still have been written in
    // the image directory.
    EXPECT_TRUE(fs::exists(img + "/_0_" )|| !fs::is_empty(img)) << out;
  }
  EXPECT_FALSE(fs::exists("/tmp/abs.gif"));
  // Unlike an element name, a subdirectory of this kind is refused: the status is 1028 and no
  // directory is made, yet the element is still written to its end so that the page stays well
  // formed.
  for (const char* sub : {"..\\evil", "../evil", "C:\\evil"}) {
    fs::remove_all(img);
    std::uint16_t status = 0;
    Options(std::string("ImageHandling=DISK DefaultSubdirectory=") + sub + " ImageDirectory=" + img);
    out = Graphic(PictureGroup(picture, 1), &status);
    EXPECT_EQ(status, 1028) << sub;
    EXPECT_FALSE(fs::exists(dir.File("evil"))) << sub;
    EXPECT_NE(out.find("\" height="), std::string::npos) << out;  // the element is still completed
  }
  // A directory in the way: the write fails with a status, nothing else is written.
  fs::remove_all(img);
  // A directory with the name of the target file makes opening that file for writing fail,
  // whatever the permissions of the user who runs the test.
  fs::create_directories(img + "/photo.gif");
  std::uint16_t status = 0;
  Options("ImageHandling=DISK ImageUseName=Yes ImageDirectory=" + img);
  out = Graphic(PictureGroup(picture, 1, {Names("", "", "", "", "", "photo")}), &status);
  EXPECT_NE(status, 0);
  EXPECT_TRUE(fs::is_directory(img + "/photo.gif"));
  EXPECT_NE(out.find(">"), std::string::npos);
}

TEST_F(GraphicsTest, WebRunWritesNoFile) {
  qvtest::TempDir dir;
  Options("ImageHandling=DISK ImageDirectory=" + dir.File("img"));
  // In force from here to the end of the test. Although the properties ask for files on disk, the
  // source falls back to a server URL and nothing is saved.
  WebRunScope guard(session_.get());
  const std::string out = Graphic(PictureGroup(Picture(100), 1));
  EXPECT_NE(out.find("?OpenElement"), std::string::npos) << out;
  EXPECT_TRUE(!fs::exists(dir.File("img")) || fs::is_empty(dir.File("img")));
}

// Covers each shape, the name given to an unnamed map, escaping in links and alternative texts,
// and the link between a graphic and its map.
TEST_F(GraphicsTest, ImageMaps) {
  Options("");
  // The circle is stored as a bounding box: 0,0 to 101,101 gives the center 101 / 2 = 50 and a
  // radius of 51, which reaches the right edge. Its target "_evil" must not appear in the output,
  // while "_top" on the rectangle is kept.
  const std::vector<Bytes> records = {
      Map(""),          Area(1, {10, 20, 110, 70}), UrlLink("http://a/?x=1&y=\"2\""), Alt("r <1>"), Target("_top"),
      Begin(0xFFF5),    Area(2, {0, 0, 101, 101}),  Target("_evil"),                  End(0xFFF5),
      Area(3, {1, 2, 3, 4, 5, 6}), Area(4, {}),     End(0xFFF4)};
  const std::string out = Run(records, [&](cdrecord_info* first) { ProcessXMLImageMap(ctx_, first, 153, 1); });
  const std::string name = "m0000000000000000--1";
  EXPECT_EQ(out, "<map name=\"" + name + "\" id=\"" + name +
                     "\"><area shape=\"rect\" coords=\"10,20,110,70\" href=\"http://a/?x=1&amp;y=&quot;2&quot;\" "
                     "alt=\"r &lt;1&gt;\" target=\"_top\" style=\"cursor:pointer;\">"
                     "<area shape=\"circle\" coords=\"50,50,51\" style=\"cursor:pointer;\">"
                     "<area shape=\"poly\" coords=\"1,2,3,4,5,6\" style=\"cursor:pointer;\">"
                     "<area shape=\"default\" style=\"cursor:pointer;\"></map>");
  Options("", "XHTML");
  // XHTML requires an alt on each area, so an empty one is added, and the element is closed with a
  // slash; the HTML output above has neither.
  const std::string named = Run({Map("nav"), Area(4, {}), End(0xFFF4)},
                                [&](cdrecord_info* first) { ProcessXMLImageMap(ctx_, first, 153, 1); });
  EXPECT_EQ(named, "<map name=\"nav\" id=\"nav\"><area shape=\"default\" style=\"cursor:pointer;\" alt=\"\" /></map>");
  // The graphic refers to its map by the same name.
  std::vector<Bytes> group = PictureGroup(Picture(10), 1, {Map("nav"), Area(1, {0, 0, 1, 1})});
  // Here the map's records stand between the graphic and its image header and have no end record.
  // The map is still closed and is written before the image that refers to it.
  const std::string img = Graphic(group);
  EXPECT_EQ(img.rfind("<map name=\"nav\"", 0), 0u) << img;
  EXPECT_NE(img.find(" usemap=\"#nav\" />"), std::string::npos) << img;
}

// Covers the position, size and background of a layer, a layer without content, one without an end
// record, and lengths out of range.
TEST_F(GraphicsTest, Layers) {
  Options("");
  // Top is stored at offset 8 and left at offset 20, 12 bytes each, which fills the 32 bytes
  // exactly. With unit 1 the value is in twips, so 1440 becomes 1.000000in and 720 becomes
  // 0.500000in; unit 2 in the next record means pixels.
  Bytes pos = Rec(107, 32);
  pos[2] = 1;
  Set32(pos, 4, 3);
  SetLength(pos, 8, 0, 1440, 1);
  SetLength(pos, 20, 0, 720, 1);
  Bytes box = Rec(106, 26);
  SetLength(box, 2, 0, 200, 2);
  SetLength(box, 14, 0, 100, 2);
  Bytes bg = Rec(114, 8);
  Set16(bg, 2, 1);
  bg[4] = 1, bg[5] = 2, bg[6] = 3;
  std::string out = Run({Begin(108), Rec(108, 4), pos, box, bg, Rec(129, 2), Text("in layer"), End(108), Text("after")},
                        [&](cdrecord_info*) { PXMLL(ctx_, 0, 1); });
  EXPECT_EQ(out.rfind("<div style=\"position: absolute; top: 1.000000in; left: 0.500000in; z-index: 3; width: 200px; "
                      "height: 100px; background-color: rgb(1,2,3); \">", 0),
            0u)
      << out;
  EXPECT_NE(out.find("in layer"), std::string::npos) << out;
  // The output ends with the layer's closing tag, so the text after the end record was left to the
  // caller.
  EXPECT_EQ(out.substr(out.size() - 6), "</div>") << out;
  // Only paragraph formatting: opened and closed at once, the cursor after the layer's end.
  Options("UseCurlyBracesInline=YES");
  // An unusual record: position value 7 still gives "absolute", a length with flag 1 becomes
  // "auto", and the left length, all zero with no unit, leaves an empty value.
  Bytes odd = Rec(107, 32);
  odd[2] = 7;
  SetLength(odd, 8, 1, 0, 0);
  out = Run({Begin(108), Rec(108, 4), odd, Rec(129, 2), Rec(131, 4), Rec(0xFF82, 8), End(108), Text("after")},
            [&](cdrecord_info*) { PXMLL(ctx_, 0, 1); });
  EXPECT_EQ(out, "<div style=\"{position: absolute; top: auto; left: ; z-index: 0; }\"></div>");
  EXPECT_EQ(next_signature_, SIG_CD_TEXT);  // A layer whose end record is missing closes the paragraph opened inside it before its own element.
  Bytes para = Rec(131, 4);
  Set16(para, 2, 0x1313);
  for (const char* props : {"", "StandardFontTags=Yes"}) {
    Options(props);
    out = Run({Begin(108), Rec(108, 4), Rec(129, 2), para, Text("x"), Rec(131, 4)},
              [&](cdrecord_info*) { PXMLL(ctx_, 0, 1); });
    // Counting both tags shows that paragraph and layer are closed once each even though the list
    // runs out before the layer ends.
    std::size_t opens = 0, closes = 0;
    for (std::size_t i = 0; (i = out.find("<div", i)) != std::string::npos; ++i) ++opens;
    for (std::size_t i = 0; (i = out.find("</div>", i)) != std::string::npos; ++i) ++closes;
    EXPECT_EQ(opens, closes) << props << ": " << out;
    EXPECT_NE(out.find(">x"), std::string::npos) << out;
  }
  // Pixel lengths past the range of a long are held at its ends.
  Options("");
  // Converting a double beyond the range of the integer type is undefined in C++, so the value has
  // to be limited first. The expected numbers are the ends of a 64-bit long.
  Bytes far = Rec(107, 32);
  SetLength(far, 8, 0, 1e300, 2);
  SetLength(far, 20, 0, -1e300, 2);
  out = Run({Begin(108), Rec(108, 4), far, End(108)}, [&](cdrecord_info*) { PXMLL(ctx_, 0, 1); });
  EXPECT_NE(out.find("top: 9223372036854775807px; left: -9223372036854775808px; "), std::string::npos) << out;
}

// Covers the pixel positions of a region and its elements, the two sources of an element's text,
// the SupportOutlook variant and an element left out because of a hidden paragraph.
TEST_F(GraphicsTest, LayoutRegions) {
  Options("");
  // Positions are measured from one inch in: the region's left of 2160 gives (2160 - 1440) * 96 /
  // 1440 = 48 pixels, and the first element's 1440 gives 0. Widths are converted without that
  // shift, so 2880 is 192. The second element's left of 100 lies within the first inch.
  std::string out = Run({Region(2160, 2880, 1440), Element(186, 1440, 0, 2880, 360, 0x20000000), Text("field"),
                         Element(184, 100, 150, 1440, 360, 0x1, "own <text>"), Text("not written"), Rec(185, 4),
                         Text("after")},
                        [&](cdrecord_info*) { ProcessXMLLayoutRegion(ctx_, 1); });
  EXPECT_NE(out.find("<div class=\"RTLayout\" style=\"position:relative;top:0px;left:48px;z-index:1; "
                     "background-color:rgb(255,255,255);width:192px;height:96px; \">"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("<div class=\"RTLayoutFld\" style=\"position:absolute;top:0px;left:0px;z-index:2; "
                     "width:192px;height:24px; "),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("text-align:center; "), std::string::npos) << out;
  EXPECT_NE(out.find("own &lt;text&gt;</div>"), std::string::npos) << out;
  // The element has text of its own, so the text record that follows it is skipped. An element
  // without text of its own takes the record's text instead, as the tests of stored text further
  // down show.
  EXPECT_EQ(out.find("not written"), std::string::npos) << out;
  EXPECT_NE(out.find("border:1px solid black;"), std::string::npos) << out;
  std::size_t opens = 0, closes = 0;
  for (std::size_t i = 0; (i = out.find("<div", i)) != std::string::npos; ++i) ++opens;
  for (std::size_t i = 0; (i = out.find("</div>", i)) != std::string::npos; ++i) ++closes;
  // One for the region and one for each of the two elements.
  EXPECT_EQ(opens, 3u);
  EXPECT_EQ(closes, 3u);
  EXPECT_EQ(next_signature_, SIG_CD_TEXT);
  // SupportOutlook: only the width, top auto; a region at 1000 twips at 0 pixels; a text element right
  // of the first inch is placed from the region's left.
  Options("SupportOutlook=Yes");
  // The region's 1000 twips are less than one inch and give 0 pixels, not a negative position. The
  // first element's 2880 gives (2880 - 1440) / 15 = 96. The 66 pixels of the text element are the
  // region's 1000 twips, 1000 / 15, rounded down.
  out = Run({Region(1000, 1440, 1440), Element(186, 2880, 0, 2880, 360), Element(184, 1440, 0, 1440, 360, 0, "t"),
             Rec(185, 4)},
            [&](cdrecord_info*) { ProcessXMLLayoutRegion(ctx_, 1); });
  EXPECT_NE(out.find("position:relative;top:0px;left:0px;"), std::string::npos) << out;
  EXPECT_NE(out.find("position:absolute;top:auto;left:96px;z-index:2;width:192px;"), std::string::npos) << out;
  EXPECT_NE(out.find("position:absolute;top:0px;left:66px;z-index:2; "), std::string::npos) << out;
  // A graphic element over a hidden paragraph writes nothing.
  Options("");
  // Paragraph 5 is marked hidden after Options has reset the context. The reference inside the
  // graphic element names that paragraph, and this is what keeps the element out.
  ctx_->hidden_para_count = 1;
  ctx_->hidden_para_ids[0] = 5;
  Bytes ref = Rec(131, 4);
  Set16(ref, 2, 5);
  out = Run({Region(0, 1440, 1440), Element(192, 0, 0, 100, 100), ref, Rec(185, 4)},
            [&](cdrecord_info*) { ProcessXMLLayoutRegion(ctx_, 1); });
  EXPECT_EQ(out.find("RTLayoutImg"), std::string::npos) << out;
  // The ten characters are the end of the region's own opening tag followed directly by its
  // closing tag, so nothing at all stands inside it.
  EXPECT_EQ(out.substr(out.size() - 10), "; \"></div>") << out;
}

// Collects output for several settings in one page and has it validated against the XHTML DTD,
// which finds nesting and attribute errors that searches for single texts would miss.
TEST_F(GraphicsTest, XhtmlPagesAreValid) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  qvtest::TempDir dir;
  std::string body;
  int n = 0;
  for (const char* props : {"", "StandardFontTags=Yes", "DataImages=Yes WAICompliant=Yes", "AutoQuoteHTMLParams=Yes"}) {
    Options(props, "XHTML");
    // The number makes ids and map names differ from round to round, because an id may occur only
    // once in a valid document.
    const std::string k = std::to_string(++n);
    // The values hold quotes, angle brackets and ampersands, and the border record comes twice,
    // since a repeated attribute would make the page ill-formed.
    std::vector<Bytes> group = {grtest::Graphic(), Names("i" + k, "c", "color:red", "t<>\"", "lang=\"en\"", "n" + k),
                                Alt("a\"<&"), Word(224, 1), Border(1, 2, 3, 3), Border(1, 5, 6, 6), ImageHeader(1, 5, 5, 50)};
    group.push_back(Segments(Picture(50))[0]);
    for (const Bytes& b : {End(153), Map("m\"ap" + k), Area(1, {0, 0, 2, 2}), UrlLink("u?a=1&b=2"), Alt("<>"),
                           Area(4, {}), End(0xFFF4)})
      group.push_back(b);
    body += "<p>" + Graphic(group) + "</p>\n";
    body += "<p>" + Graphic({grtest::Graphic(), Text("x")}) + "</p>\n";
    body += Run({Region(2160, 2880, 1440), Element(192, 1440, 0, 2880, 360), grtest::Graphic(),
                 ImageHeader(1, 1, 1, 4), Segments(Picture(4))[0], End(153), Element(184, 0, 0, 10, 10, 1, "x<y"),
                 Rec(185, 4)},
                [&](cdrecord_info*) { ProcessXMLLayoutRegion(ctx_, 1); }) +
            "\n";
  }
  const std::string page =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
      "<head><title>t</title></head><body>\n" + body + "</body></html>\n";
  std::ofstream(dir.File("page.html")) << page;
  // With --nonet the DTD is not fetched, so it has to be found on the machine through the catalog
  // named here. xmllint returns nonzero for a page that is not valid.
  EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + dir.File("page.html") +
                         "'").c_str()),
            0)
      << page;
}

TEST_F(GraphicsTest, EveryCharacterOfStoredTextReachesThePage) {
  // LMBCS: an accented letter of the default group, markup characters, a quote and a two-byte group.
  const std::string stored = std::string("caf\x82 <&> \"q\" ") + "\x10\x41";
  Options("");
  // The expected text comes from the encoder itself, so the checks show that a graphic, a map and
  // a region write stored text alike. The assertion on the escaped markup guards against an
  // encoder that lets it through unchanged.
  std::string expected;
  EncodeStoredText(ctx_, stored, TextMode::kMarkup, &expected);
  ASSERT_NE(expected.find("&lt;&amp;&gt;"), std::string::npos) << expected;
  const std::string graphic = Graphic(PictureGroup(Picture(10), 1, {Alt(stored)}));
  EXPECT_NE(graphic.find(" alt=\"" + expected + "\""), std::string::npos) << graphic;
  const std::string map = Run({Map(""), Area(4, {}), Alt(stored), End(0xFFF4)},
                              [&](cdrecord_info* first) { ProcessXMLImageMap(ctx_, first, 153, 1); });
  EXPECT_NE(map.find(" alt=\"" + expected + "\""), std::string::npos) << map;
  const std::string region = Run({Region(0, 1440, 1440), Element(184, 0, 0, 10, 10, 0, stored), Rec(185, 4)},
                                 [&](cdrecord_info*) { ProcessXMLLayoutRegion(ctx_, 1); });
  EXPECT_NE(region.find(">" + expected + "</div>"), std::string::npos) << region;
  // The same text once more, now from a text record and not from the element's own bytes; both
  // ways must give the same output.
  const std::string from_record = Run({Region(0, 1440, 1440), Element(184, 0, 0, 10, 10), Text(stored), Rec(185, 4)},
                                      [&](cdrecord_info*) { ProcessXMLLayoutRegion(ctx_, 1); });
  EXPECT_NE(from_record.find(">" + expected + "</div>"), std::string::npos) << from_record;
}

// Stored text in layers, layout regions and graphics reaches the page converted into the page's character
// set and escaped, also where an LMBCS group stands for a markup character ("\x0F\x5C" is '<', "\x0F\x42"
// '"', "\x14\x00\x26" '&'). xmllint reads the page in the set its declaration names, with the DTD's entities.
TEST_F(GraphicsTest, StoredTextReachesThePageEscapedInItsCharacterSet) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  // The length of 10 is given because the text holds a zero byte. The literals are split where a
  // letter such as b, c or d follows a hex escape, since the compiler would otherwise read it as
  // another digit.
  const std::string stored = std::string("a\x0F\x5C" "b\x0F\x42" "c\x14\x00\x26", 10) + "\xFF" + "d <&>";
  // One page character set: the property that selects it, the name for the XML declaration, and
  // the bytes expected for a no-break space, which differ between the two sets.
  struct Case {
    const char* props;
    const char* encoding;
    std::string nbsp;  // U+00A0 (0xFF in the stored set) as the page's bytes
  };
  const Case cases[] = {{"CharsetNum=171", "UTF-8", "\xC2\xA0"}, {"CharsetNum=32", "ISO-8859-1", "\xA0"}};
  // Stops before the no-break space, so this part is the same in both character sets and `k.nbsp`
  // is added where a check reaches further.
  const std::string escaped = "a&lt;b&quot;c&amp;";
  for (const Case& k : cases) {
    SCOPED_TRACE(k.encoding);
    Options(k.props, "XHTML");
    // Options has just released the character sets, so they are prepared again for the runs that
    // follow.
    PrepareRenderCharsets(ctx_);
    std::string body;
    const std::string layer = Run({Begin(108), Rec(108, 4), Names(stored, "", "", stored, "", ""), Rec(129, 2),
                                   Text(stored), End(108)},
                                  [&](cdrecord_info*) { PXMLL(ctx_, 0, 1); });
    EXPECT_NE(layer.find(" id=\"" + escaped), std::string::npos) << layer;
    EXPECT_NE(layer.find(" title=\"" + escaped), std::string::npos) << layer;
    EXPECT_NE(layer.find(">" + escaped + k.nbsp + "d &lt;&amp;&gt;"), std::string::npos) << layer;
    body += layer + "\n";
    // The first region has the text in the element, the second in a text record; the output must
    // be the same for both.
    for (const std::vector<Bytes>& region :
         {std::vector<Bytes>{Region(0, 1440, 1440), Element(184, 0, 0, 10, 10, 0, stored), Rec(185, 4)},
          std::vector<Bytes>{Region(0, 1440, 1440), Element(184, 0, 0, 10, 10), Text(stored), Rec(185, 4)}}) {
      const std::string out = Run(region, [&](cdrecord_info*) { ProcessXMLLayoutRegion(ctx_, 1); });
      EXPECT_NE(out.find(">" + escaped + k.nbsp + "d &lt;&amp;&gt;</div>"), std::string::npos) << out;
      body += out + "\n";
    }
    const std::string graphic = Graphic(PictureGroup(Picture(10), 1, {Alt(stored)}));
    EXPECT_NE(graphic.find(" alt=\"" + escaped + k.nbsp), std::string::npos) << graphic;
    body += "<p>" + graphic + "</p>\n";
    // Sources from records: an image source record's URL, a src= among the extra attributes (the
    // author's own "&amp;" stays one reference), an image resource's name.
    Bytes url = Rec(0xFFC4, 24 + stored.size());
    // Value 4 at offset 4 marks the source as a URL, its length is stored at offset 10 and the
    // text starts at offset 24.
    Set16(url, 4, 4);
    Set16(url, 10, static_cast<std::uint16_t>(stored.size()));
    SetText(url, 24, stored);
    const std::string from_url = Graphic({grtest::Graphic(), url, Text("after")});
    EXPECT_NE(from_url.find(" src=\"" + escaped + k.nbsp + "d &lt;&amp;&gt;\""), std::string::npos) << from_url;
    const std::string from_extra =
        Graphic(PictureGroup(Picture(10), 1, {Names("", "", "", "", "src=\"u?a=1&amp;b=\xFF\"", "")}));
    EXPECT_NE(from_extra.find(" src=\"u?a=1&amp;b=" + k.nbsp + "\""), std::string::npos) << from_extra;
    // A second setting within the same case: MIME mode turns the resource's name into a content
    // id. The character set has to be named again because Options drops all earlier properties.
    Options(std::string(k.props) + " WAICompliant=Yes", "XHTML", 1);
    PrepareRenderCharsets(ctx_);
    const std::string resource = Graphic({grtest::Graphic(), ResourceRef("caf\x82\xFF<.gif"), Text("after")});
    // The accented letter is written as a named entity in both character sets. XML itself does not
    // define that entity, which is why xmllint has to load the DTD below.
    EXPECT_NE(resource.find(" src=\"cid:caf&eacute;" + k.nbsp + "&lt;.gif\""), std::string::npos) << resource;
    body += "<p>" + from_url + from_extra + resource + "</p>\n";
    qvtest::TempDir dir;
    // Opened in binary mode so that the page's bytes reach xmllint unchanged in either character
    // set.
    std::ofstream(dir.File("page.html"), std::ios::binary)
        << "<?xml version=\"1.0\" encoding=\"" << k.encoding << "\"?>\n"
        << "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
        << "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n<html xmlns=\"http://www.w3.org/1999/xhtml\">"
        << "<head><title>t</title></head><body>\n" << body << "</body></html>\n";
    // The DTD is read for its entities; the ids here are stored texts, not names the DTD would accept.
    EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --nonet --loaddtd '" +
                           dir.File("page.html") + "'").c_str()),
              0)
        << body;
  }
}

// A name of 600 characters is refused with status 1028 and not shortened, no file is left behind,
// and the element is completed with the size from the image header.
TEST_F(GraphicsTest, NamesTooLongAreRefused) {
  qvtest::TempDir dir;
  const std::string img = dir.File("img");
  Options("ImageHandling=DISK ImageUseName=Yes ImageDirectory=" + img);
  std::uint16_t status = 0;
  const std::string out = Graphic(PictureGroup(Picture(100), 1, {Names("", "", "", "", "", std::string(600, 'n'))}), &status);
  EXPECT_EQ(status, 1028);
  EXPECT_TRUE(!fs::exists(img) || fs::is_empty(img));
  EXPECT_NE(out.find("\" height=\"30\""), std::string::npos) << out;
}

// Covers the source written for a picture that is only a reference to a named image resource, with
// no image records of its own.
TEST_F(GraphicsTest, ImageResourceReferences) {
  const auto group = [](const Bytes& ref) { return std::vector<Bytes>{grtest::Graphic(), ref, Text("after")}; };
  Options("");
  std::string out = Graphic(group(ResourceRef("logo.gif|Logo alias")));
  // The stored name holds an alias after a bar; only the part before the bar goes into the URL.
  EXPECT_NE(out.find(" src=\"//logo.gif?OpenImageResource\""), std::string::npos) << out;
  Options("VarnLinks=Yes");
  out = Graphic(group(ResourceRef("logo.gif", 0x11, 0x22)));
  // The replica id is written with its high half first: high 0x22 and low 0x11 give 00000022 and
  // then 00000011.
  EXPECT_NE(out.find(" src=\"/__0000002200000011.nsf/logo.gif?OpenImageResource\""), std::string::npos) << out;
  Options("WAICompliant=Yes", "HTML", 1);
  out = Graphic(group(ResourceRef("folder/sub\\logo.gif", 0x0E00)));
  // Both kinds of slash in the name become underscores, in the content id as well as in the
  // alternative text.
  EXPECT_NE(out.find(" src=\"cid:folder_sub_logo.gif\" alt=\"folder_sub_logo.gif from user mail file\""),
            std::string::npos)
      << out;
  Options("", "XHTML");
  ctx_->OptionFlags5 |= 0x200;
  out = Graphic(group(ResourceRef("a\"b.png")));
  EXPECT_NE(out.find("imageres/a&quot;b.png\" alt=\"Image resource: a&quot;b.png\""), std::string::npos) << out;
  // The disk save quiets lookups only while it runs.
  qvtest::TempDir dir;
  // Both starting values are tried, so the test can tell a flag that is put back to its former
  // value from one that is simply cleared.
  for (int before : {0, 1}) {
    Options("ImageHandling=DISK ImageResourceToDisk=Yes ImageDirectory=" + dir.File("img"));
    session_->quiet_lookup = before;
    out = Graphic(group(ResourceRef("../../evil", 0x0E01)));
    EXPECT_EQ(session_->quiet_lookup, before);
    EXPECT_FALSE(fs::exists(dir.File("evil.gif")));
  }
}

// A callback chooses the file name for each saved picture. A plain name and one with a
// subdirectory are used, while one that leads out of the image directory creates no file there.
TEST_F(GraphicsTest, NamesEventAnswersStayInTheImageDirectory) {
  qvtest::TempDir dir;
  const std::string img = dir.File("img");
  NuvexCollection collection(session_.get());
  // The callback is a lambda without captures, so it shares data with the test through static
  // variables. `answer` must be set before each rendering.
  static std::string kinds;
  static const char* answer = nullptr;
  collection.query_export_names = [](NuvexCollection*, const char* kind, char* file, const char*) {
    kinds += kind;
    kinds += ';';
    std::strcpy(file, answer);
  };
  for (const char* handed : {"renamed.gif", "../outside.gif", "sub\\deeper.gif"}) {
    answer = handed;
    Options("ImageHandling=DISK RaiseNamesEvent=Images ImageDirectory=" + img);
    // Attached after Options, which resets the context, and detached once the picture is done,
    // because the collection is local to this test.
    ctx_->collection = &collection;
    Graphic(PictureGroup(Picture(64), 3));
    ctx_->collection = nullptr;
  }
  // One event for each picture, with the kind and the format of image type 3.
  EXPECT_EQ(kinds, "Image,png;Image,png;Image,png;");
  EXPECT_TRUE(fs::exists(img + "/renamed.gif"));
  // The backslash in the answer acts as a directory separator, and the missing subdirectory is
  // created.
  EXPECT_TRUE(fs::exists(img + "/sub/deeper.gif"));
  EXPECT_FALSE(fs::exists(dir.File("outside.gif")));
}

// A collection's answer texts belong to the event that left them: a later picture whose callback answers
// nothing keeps its own name.
TEST_F(GraphicsTest, NamesEventAnswersAreNotReusedByTheNextPicture) {
  qvtest::TempDir dir;
  const std::string img = dir.File("img");
  NuvexCollection collection(session_.get());
  static int calls = 0;
  // A static is initialized just once in a process, so the count is reset here for the case that
  // the test runs again.
  calls = 0;
  collection.query_export_names = [](NuvexCollection* col, const char*, char*, const char*) {
    // The second call leaves without an answer, and this is the case under test. The first one
    // answers through the collection's text slot and not through the name buffer.
    if (++calls > 1) return;
    col->answer_texts[0] = new char[16];
    std::strcpy(col->answer_texts[0], "first.png");
  };
  // Different seeds give two different pictures, and the one collection serves both, so a text
  // left from the first event would still be there for the second.
  for (std::uint8_t seed : {1, 2}) {
    Options("ImageHandling=DISK RaiseNamesEvent=Images ImageDirectory=" + img);
    ctx_->collection = &collection;
    Graphic(PictureGroup(Picture(64, seed), 3));
    ctx_->collection = nullptr;
  }
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(fs::exists(img + "/first.png"));
  // The second picture has a file of its own, not the first one's name again.
  std::size_t files = 0;
  for (const auto& e : fs::directory_iterator(img)) files += e.is_regular_file();
  EXPECT_EQ(files, 2u);
}

TEST_F(GraphicsTest, AttachmentIconCaptions) {
  // One case: the caption setting, whether the marker record 0xFF76 is added to the group, and how
  // the output must end. With "Yes" the caption depends on the marker, while "Figure" writes it
  // without one.
  struct Row {
    const char* props;
    bool marker;
    std::string ending;
  } rows[] = {
      {"UseAttachCaption=Figure", false, "<figcaption>report &lt;1&gt;.txt</figcaption></a></figure>"},
      {"UseAttachCaption=Yes", true, "<br>report &lt;1&gt;.txt</a></td></tr></table>"},
      {"UseAttachCaption=Yes", false, "></a></td></tr></table>"},
  };
  for (const Row& row : rows) {
    Options(row.props);
    // The pending flag and the caption are what tell the renderer that this graphic is an
    // attachment's icon. They are set after Options, which would reset them.
    ctx_->attachment_icon_pending = 1;
    std::strcpy(ctx_->attachment_caption, "report <1>.txt");
    std::vector<Bytes> extra;
    if (row.marker) extra.push_back(Rec(0xFF76, 4));
    const std::string out = Graphic(PictureGroup(Picture(10), 1, extra));
    ASSERT_GE(out.size(), row.ending.size()) << out;
    EXPECT_EQ(out.substr(out.size() - row.ending.size()), row.ending) << out;
    // The flag is used up by one graphic; if it stayed set, the next ordinary picture would be
    // wrapped as an attachment icon too.
    EXPECT_EQ(ctx_->attachment_icon_pending, 0u);
  }
  // Without captions the default handling leaves the icon of an attachment out.
  Options("UseAttachCaption=No");
  ctx_->attachment_icon_pending = 1;
  // The icon writes nothing, and the cursor still moves past its image records to the text, so the
  // caller does not meet them on their own.
  EXPECT_EQ(Graphic(PictureGroup(Picture(10), 1)), "");
  EXPECT_EQ(next_signature_, SIG_CD_TEXT);
}

}  // namespace
