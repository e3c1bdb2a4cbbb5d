// The record-stream dispatcher over real notes (records stored, loaded by the body loader, rendered through
// the chunk "Everything"): text, rules, anchors, inline HTML and capsule markers, BEGIN/END nesting,
// skipped signatures, the flush test and the handler status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "render/page_fixture.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"
#include "session/zipstor.h"
#include "support/nsf_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

// Runs in the page's base font write no font span with the forcing switches off.
constexpr char kNoFonts[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";

TEST_F(PageTest, TextParagraphsRuleAndAnchorInTheBody) {
  CdRecords r;
  r.PabDefinition(1).PabReference(1).Text("Hello <world> & \"friends\"").Paragraph().PabReference(1)
      .Text(std::string("line\0two", 8)).Rule(0, 7200, 60).Anchor("top1");
  // Every paragraph is an element of its own; the NUL is a line break inside the second.
  EXPECT_EQ(Body(Render(r, "XHTML 1.0", kNoFonts)),
            "<div>Hello &lt;world&gt; &amp; &quot;friends&quot;</div><div align='left'>line<br />two"
            "<hr align='left' style=\"width: 480px;height: 4px;\" /><div id=\"top1\"></div></div>");
}

TEST_F(PageTest, EmptyListStillGetsTheFrameAndTheClose) {
  const std::string page = Render(CdRecords{});
  EXPECT_NE(page.find("</head><body style='background-color: #ffffff;'></body></html>"), std::string::npos) << page;
}

TEST_F(PageTest, SignaturesOutsideTheTablesAreSkippedAndPreTableIsATable) {
  CdRecords r;
  r.Text("a").Raw(0xFF67, {1, 2, 3, 4}).Raw(223, {9, 9}).Raw(109, {7, 7}).Text("b");
  // A pre-table record opens a table: the table's records are its renderer's, the text after it is ours,
  // and the cell's text stands inside its cell.
  r.Raw(0xFFFB, std::vector<std::uint8_t>(20, 0)).Raw(163, std::vector<std::uint8_t>(30, 0)).Raw(164, {0, 0, 0, 0})
      .Text("cell").Raw(165, {0, 0}).Text("c");
  const std::string body = Body(Render(r, "XHTML 1.0", kNoFonts));
  EXPECT_EQ(body.substr(0, 14), "ab<br /><table") << body;
  EXPECT_NE(body.find(">cell</td></tr></table>c"), std::string::npos) << body;
}

struct RuleCase {
  const char* name;
  std::uint32_t flags;
  std::uint16_t width, height;
  const char* options;
  bool colour;
  const char* expected;
};

TEST_F(PageTest, HorizontalRuleTable) {
  const RuleCase cases[] = {
      {"twips", 0, 7200, 60, "", false, "<hr style=\"width: 480px;height: 4px;\" />"},
      {"percent", 0x4, 50, 30, "", false, "<hr style=\"width: 50%;height: 2px;\" />"},
      {"font tags, no colour", 0x8, 7200, 60, "StandardFontTags=Yes", false,
       "<hr width=\"480\" size=\"4\" noshade='noshade' />"},
      {"font tags, percent", 0x4, 75, 60, "StandardFontTags=Yes", false, "<hr width=\"75%\" size=\"4\" />"},
      {"rgb colour", 0x1, 1440, 15, "", true, "<hr style=\"background-color:rgb(10,20,30);width: 96px;height: 1px;\" />"},
      {"gradient", 0x1 | 0x2, 1440, 15, "", true,
       "<hr style=\"background:linear-gradient(to bottom, rgb(10,20,30), rgb(200,100,50));width: 96px;height: 1px;\" />"},
  };
  for (const RuleCase& c : cases) {
    CdRecords r;
    r.Rule(c.flags, c.width, c.height, 5);
    if (c.colour) r.Colour(0x0001 | 0x0010, 10, 20, 30, 0x0001, 200, 100, 50);
    EXPECT_EQ(Body(Render(r, "XHTML 1.0", c.options)), c.expected) << c.name;
  }
  // HTML closes the element without the slash; the paragraph's justification aligns it.
  CdRecords centred;
  centred.PabDefinition(3, 3).PabReference(3).Rule(0, 1440, 15);
  EXPECT_EQ(Body(Render(centred, "HTML", "")),
            "<div align='center'><hr align='center' style=\"width: 96px;height: 1px;\"></div>");
  CdRecords rtl;
  rtl.PabDefinition(2, 0, true).PabReference(2).Rule(0, 1440, 15);
  EXPECT_NE(Body(Render(rtl)).find(" align='right'"), std::string::npos);
}

TEST_F(PageTest, AnchorNameIsMappedAndBoundedByItsRecord) {
  CdRecords r;
  r.Anchor("a\"b<c");  // not an id: mapped to one
  EXPECT_EQ(Body(Render(r)), "<div id=\"a_6122623C63\"></div>");
  CdRecords lying;  // a name length beyond the record reads no further than the record
  lying.Anchor("xy").U16(4, 5000);
  EXPECT_EQ(Body(Render(lying)), "<div id=\"xy\"></div>");
}

TEST_F(PageTest, InlineHtmlOnlyWhenAllowed) {
  CdRecords r;
  r.Text(std::string("[<b>bold\0</b>]", 14));
  // Without the inline-HTML option the run is document text like any other.
  EXPECT_EQ(Body(Render(r, "XHTML 1.0", kNoFonts)), "[&lt;b&gt;bold<br />&lt;/b&gt;]");
  // The VarnLinks preset allows it (and renders a fragment): brackets gone, NULs as blanks, unescaped.
  const std::string page = Render(r, "XHTML 1.0", "VarnLinks=Yes");
  EXPECT_NE(page.find("<b>bold </b>"), std::string::npos) << page;
  EXPECT_EQ(page.find("[<"), std::string::npos) << page;
}

TEST_F(PageTest, InlineHtmlLongerThanTheMessageBufferIsCopiedWhole) {
  const std::string html = "<p>" + std::string(6000, 'w') + "</p>";
  CdRecords r;
  r.Text("[" + html + "]");
  EXPECT_NE(Render(r, "XHTML 1.0", "VarnLinks=Yes").find(html), std::string::npos);
}

TEST_F(PageTest, NestingBeginEndAndEnds) {
  CdRecords r;
  r.Text("a").Begin(0x1234).Text("in").End(0x1234).Text("b");  // a nested run, then the outer run goes on
  r.Begin(0x4321).End(0x4321).Text("c");                          // BEGIN right before its END: nothing
  r.Begin(0xFF85).Text("d").End(0xFF85);                          // a text-run BEGIN is transparent
  r.End(0x7777).Text("e");                                        // an END nobody claims is skipped
  EXPECT_EQ(Body(Render(r, "XHTML 1.0", kNoFonts)), "ainbcde");
  EXPECT_EQ(IsNestingEnd(0xFFAD, 174), 1);
  EXPECT_EQ(IsNestingEnd(0x1234, 0x1234), 1);
  EXPECT_EQ(IsNestingEnd(0xFFA9, 174), 0);
}

TEST_F(PageTest, DeepNestingIsBoundedAndTheTextStillRenders) {
  CdRecords r;
  for (int i = 0; i < 5000; ++i) r.Begin(0x1234);
  r.Text("deep");
  for (int i = 0; i < 5000; ++i) r.End(0x1234);
  r.Text("out");
  EXPECT_EQ(Body(Render(r, "XHTML 1.0", kNoFonts)), "deepout");
}

TEST_F(PageTest, BlankParagraphRest) {
  CdRecords r;
  r.PabReference(1).Text(" \t ").Begin(0xFF85).Raw(210, std::vector<std::uint8_t>(12, 0)).Paragraph().Text("x");
  ASSERT_TRUE(Load(r));
  const cdrecord_info* first = item_->state->loaded_body->first_record;
  EXPECT_EQ(IsBlankParagraphRest(first), 1);        // reference skipped, blanks, BEGIN of text, colour
  EXPECT_EQ(IsBlankParagraphRest(nullptr), 1);
  const cdrecord_info* x = first;
  while (x->next) x = x->next;
  EXPECT_EQ(IsBlankParagraphRest(x), 0);            // visible text
}

TEST_F(PageTest, BufferWithoutFlushSizeEndsWith263AndNoPageEnd) {
  CdRecords r;
  for (int i = 0; i < 16; ++i) r.Text(std::string(1000, '&')).Paragraph();  // 5 bytes of output each
  ASSERT_TRUE(Load(r));
  const std::string page = Render("XHTML 1.0", "");
  EXPECT_EQ(chunk_->last_notes_status, kRenderStatusNoRoom);
  EXPECT_EQ(page.find("</body></html>"), std::string::npos);
  EXPECT_GT(page.size(), 60000u);
  EXPECT_LT(page.size(), kRenderBufferSize);
}

// A capsule marker naming a database handle that the export registered opens the note it names; any other
// number opens nothing and the marker stays document text.
TEST_F(PageTest, CapsuleMarkersUseOnlyRegisteredHandles) {
  CdRecords target;
  target.Text("target");
  const std::string target_unid = qvtest::StoreRichTextNote(db_, target, "Body", {{"Title", "T"}});
  const std::string marker = "[<!--$hDB=" + std::to_string(db_) + "$abcde" + target_unid + "-->]";
  CdRecords r;
  r.Text(marker).Text("after");
  ASSERT_TRUE(Load(r));
  const std::string dir = ini_.dir();
  const std::string options = "VarnLinks=Yes CacheContext=Yes BasePathname=" + dir;
  const std::string nav = dir + "/capsulenavbar.jpg";

  // Not registered: the marker is written, nothing opened, nothing saved.
  std::string page = Render("XHTML 1.0", options);
  EXPECT_NE(page.find(marker.substr(1, marker.size() - 2)), std::string::npos) << page;
  EXPECT_FALSE(std::filesystem::exists(nav));
  EXPECT_EQ(chunk_->last_notes_status, 0);

  RenderContext* kept = session_->globals->cached_render_context;
  ASSERT_NE(kept, nullptr);
  RegisterCapsuleHandle(kept, db_);
  page = Render("XHTML 1.0", options);
  EXPECT_NE(page.find("after"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(nav));
  EXPECT_EQ(chunk_->last_notes_status, 0);

  // A registered handle with a universal id that names no note: the failure ends the walk, the page is
  // still closed and the status is the rendering's outcome.
  CdRecords bad;
  bad.Text("[<!--$hDB=" + std::to_string(db_) + "$abcde" + std::string(32, '0') + "1-->]").Text("after");
  ASSERT_TRUE(Load(bad));
  page = Render("XHTML 1.0", options);
  EXPECT_NE(chunk_->last_notes_status, 0);
  EXPECT_EQ(page.find("after"), std::string::npos);
  EXPECT_NE(page.find("</html>"), std::string::npos) << page;
  session_->CleanupXMLProperties(nullptr);
}

TEST_F(PageTest, EpubWrapsTextRunsInParagraphs) {
  CdRecords r;
  r.Text("one").Paragraph().Text("two");
  ASSERT_TRUE(Load(r));
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  chunk_->GenerateHTMLToEPub(&archive, "OEBPS/p.xhtml", kNoFonts, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, 0);
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  const std::string path = ini_.File("e.zip");
  ASSERT_EQ(WriteZipToFile(&archive, path.c_str()), 0);
  const std::string page_file = ini_.File("p.xhtml");
  ASSERT_EQ(std::system(("unzip -p '" + path + "' OEBPS/p.xhtml >'" + page_file + "'").c_str()), 0);
  const std::string page = qvtest::Slurp(page_file);
  EXPECT_NE(page.find("<body style='background-color: #ffffff;'><p><a id=\"_TOP_\"></a></p><p>one</p><br /><p>two</p></body>"), std::string::npos) << page;
}

}  // namespace
