// Sections, hotspot runs and the BEGIN / hotspot-end records of the stream, over real notes (records
// stored, loaded by the body loader, rendered through the chunk "Everything") and, for the run state,
// over record lists handed to the hotspot renderer directly.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "render/construct_records.h"
#include "render/hotspots.h"
#include "render/page_fixture.h"
#include "render/render_fixture.h"
#include "render/rendercontext.h"
#include "render/sections.h"
#include "support/nsf_tool.h"
#include "support/record_list.h"
#include "support/required_tool.h"

namespace {

using constructtest::Bar;
using constructtest::EndRecord;
using constructtest::Hotspot;
using constructtest::SectionStyle;
using constructtest::V4;
using constructtest::V5Begin;
using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No ";
constexpr char kScripted[] =
    "ForceFontSize=No ForceFontFace=No ForceFontColor=No VarnLinksSections=Yes SectionsInCSS=Yes ExpandAll=No ";
constexpr char kPlainLayout[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No VarnLinksSections=No ExpandAll=No ";

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// A section as stored: a V4 hotspot run of type 13 holding the bar, then its content.
void Section(CdRecords& r, std::uint32_t flags, const std::string& title, const std::string& content,
             int style_record = -1, std::uint8_t colour = 0) {
  V4(r, 13);
  Bar(r, flags, title, colour);
  if (style_record >= 0) SectionStyle(r, static_cast<std::uint32_t>(style_record));
  r.Text(content).Paragraph();
  EndRecord(r, 174);
}

class SectionPageTest : public PageTest {
 protected:
};

// Three sections are numbered 1 to 3 in every id; each is closed at its run's end, so the page stays
// well-formed; the titles and contents (a collapsed one too, CJK and markup characters) come back in order.
TEST_F(SectionPageTest, ThreeSectionsNumberedInEveryId) {
  std::string cjk = " <&";
  plat::charset::AppendLmbcsChar(cjk, U'\u6F22');
  plat::charset::AppendLmbcsChar(cjk, U'\u5B57');
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  for (int i = 1; i <= 3; ++i)
    Section(r, i == 2 ? 0x100 : 0x2, "Title " + std::to_string(i) + cjk, "Content " + std::to_string(i) + cjk);
  const std::string page = Render(r, "XHTML 1.0", kScripted);
  for (int n = 1; n <= 3; ++n) {
    const std::string s = std::to_string(n);
    for (const std::string& id : {"id='sctn" + s + "'", "id='sctn" + s + "h'", "id=\"sctnc" + s + "c\"",
                                 "id='sctn" + s + "c'", "expandCollapseSection(" + s + ")"})
      EXPECT_EQ(Count(page, id), 1u) << id << "\n" << page;
  }
  EXPECT_EQ(Count(page, "id='sctn4"), 0u);
  Check(page, "three sections");
  const std::string text = ReadBack(page);
  std::size_t at = 0;
  for (const char* piece : {"Title 1 <&漢字", "Content 1 <&漢字", "Title 2 <&漢字", "Content 2 <&漢字", "Title 3 <&漢字",
                            "Content 3 <&漢字"}) {
    const std::size_t found = text.find(piece, at);
    ASSERT_NE(found, std::string::npos) << piece << " in " << text;
    at = found;
  }
}

// The edge cases of one bar, each a row: options, flags, style record, what the page holds and lacks.
TEST_F(SectionPageTest, SectionRows) {
  struct Row {
    const char* what;
    std::string options;
    std::uint32_t flags;
    std::string title;
    int style_record;
    std::vector<std::string> has, lacks;
    std::uint8_t colour = 0;
  };
  const std::string sixteen(16, 'x'), forty_four(44, 'y'), hundred(100, 'z');
  const Row rows[] = {
      {"collapsed", kScripted, 0x100 | 0x2, "T", -1, {"display:none;", "&#x25B6;"}, {"display:block;"}},
      {"neither expand flag", kScripted, 0, "T", -1, {"display:none;"}, {}},
      {"expanded", kScripted, 0x2, "T", -1, {"display:block;", "&#x25BC;"}, {"&#x25B6;"}},
      {"ExpandAll", std::string(kPlain) + "VarnLinksSections=Yes SectionsInCSS=Yes ExpandAll=Yes", 0x100, "T", -1, {"display:block;"}, {"display:none;"}},
      {"no SectionsInCSS: always expanded", std::string(kPlain) + "VarnLinksSections=Yes ExpandAll=No", 0x100, "T", -1,
       {"&#x25BC;"}, {"display:none", "expandCollapseSection"}},
      {"font number class", kScripted, 0x2, "T", -1, {"class='sctnh-000000167772161'"}, {}},
      {"diagonal tab of 16", kScripted, 0x2, sixteen, 2, {"border-bottom: 1.9em solid"}, {}},
      {"diagonal tab of 44", kScripted, 0x2, forty_four, 2, {"border-bottom: 2.6em solid"}, {}},
      {"diagonal tab of 100", kScripted, 0x2, hundred, 2, {"border-bottom: 4.0em solid"}, {}},
      {"tab", kScripted, 0x2, "Tab", 1, {"width:40%;", "&#x25BC;Tab</td></tr></table></div>"}, {"border-bottom:"}},
      {"post reply split", kScripted, 0x2, "One---Two---Three", 3,
       {">One</td>", ">Three</span></td>", ">Two</span></div>"}, {"---"}},
      {"post reply from flags only is not split", kScripted, 0xA0000002u, "One---Two", -1, {"One---Two"}, {}},
      {"gradient of white fades to black", kScripted, 0x2, "G", 0,
       {"linear-gradient(to right, #ffffff, #000000)"}, {}, 1},
      {"plain rule only", kPlainLayout, 0x2, "Hidden title", -1, {"<hr />"}, {"Hidden title", "<h3>"}},
      {"plain with title", std::string(kPlainLayout) + "SectionIncludeTitle=Yes", 0x2, "Shown", -1,
       {"<hr /><h3>Shown</h3>"}, {}},
      {"plain own tags", std::string(kPlainLayout) + "SectionOpenTag=<details> SectionCloseTag=</details>", 0x2, "T", -1,
       {"<details>", "</details>"}, {"<hr"}},
      {"plain in CSS: two divisions, distinct ids", std::string(kPlainLayout) + "SectionsInCSS=Yes", 0x100, "Both", -1,
       {"<div id=\"sctn1h\" style=\"display:block;\">", "<div id=\"sctn1c\" style=\"display:none;\">",
        "alt='expand section'", "alt='collapse section'"},
       {}},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    Section(r, row.flags, row.title, "Body text", row.style_record, row.colour);
    const std::string page = Render(r, "XHTML 1.0", row.options);
    const std::string body = Body(page);
    for (const auto& h : row.has) EXPECT_NE(body.find(h), std::string::npos) << row.what << ": " << h << "\n" << body;
    for (const auto& l : row.lacks) EXPECT_EQ(body.find(l), std::string::npos) << row.what << ": " << l << "\n" << body;
    EXPECT_NE(body.find("Body text"), std::string::npos) << row.what;
    Check(page, row.what);
  }
}

// A post-reply title with separators turns the mail-header labels on, and the mode ends with its section.
TEST_F(SectionPageTest, MailHeaderModeEndsWithItsSection) {
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  V4(r, 13);
  Bar(r, 0x2, "A---B---C");
  SectionStyle(r, 3);
  r.Text("From:\tme").Paragraph();
  EndRecord(r, 174);
  r.Text("To:\tyou").Paragraph();
  const std::string body = Body(Render(r, "XHTML 1.0", kScripted));
  EXPECT_NE(body.find("From:&#8195;&#8195;"), std::string::npos) << body;
  EXPECT_EQ(body.find("To:&#8195;"), std::string::npos) << body;
}

// The container step of "UsePTags=": an opened paragraph (with a class) followed only by an opened span
// becomes the container; an opened bold tag is not reused; text written after a candidate stays.
class SectionContextTest : public rendertest::RenderTest {
 protected:
  std::string Run(const std::string& before, const std::string& options_bits) {
    CdRecords r;
    Bar(r, 0x2, "Title");
    list_ = std::make_unique<qvtest::RecordList>(constructtest::Split(r));
    ctx_->record_ = list_->first();
    ctx_->OptionFlags5 |= 0x20;  // scripted layout
    if (options_bits == "ptags") ctx_->OptionFlags4 |= 0x100;
    else ctx_->OptionFlags4 &= ~0x100u;
    Put(before);
    ProcessXMLSection(ctx_, 0, 1);
    return Buffer();
  }
  std::unique_ptr<qvtest::RecordList> list_;
};

TEST_F(SectionContextTest, ContainerReuseRows) {
  struct Row {
    const char* before;
    const char* bits;
    const char* starts;  // what the output must start with
  };
  const Row rows[] = {
      {"<p class='x'><span style='a'>", "ptags", "<div class='RTSection0' id='sctn1'><div id='sctn1h'"},
      {"<b>", "ptags", "<b><div class='RTSection0' id='sctn1'>"},
      {"<p class='x'>kept text<span>", "ptags", "<p class='x'>kept text<span><div class='RTSection0' id='sctn1'>"},
      {"<div align='center'>", "", "<div align='center' class='RTSection0' id='sctn1'><div id='sctn1h'"},
      {"<div class='c'>", "", "<div class='c'><div class='RTSection0' id='sctn1'>"},
      {"<div align='left'>words", "", "<div align='left'>words<div class='RTSection0' id='sctn1'>"},
  };
  for (const Row& row : rows) {
    ResetContext();
    buffer_.assign(buffer_.size(), '\0');
    const std::string out = Run(row.before, row.bits);
    EXPECT_EQ(out.rfind(row.starts, 0), 0u) << row.before << "\n" << out;
  }
}

// The section counter does not wrap at 65,536: the ids never repeat within a rendering.
TEST_F(SectionContextTest, CounterDoesNotWrap) {
  ctx_->section_counter = 65536;
  const std::string out = Run("", "");
  EXPECT_NE(out.find("id='sctn65537'"), std::string::npos) << out;
}

// A title far longer than the session's message buffer is written whole and escaped.
TEST_F(SectionPageTest, LongTitleWholeAndEscaped) {
  std::string title;
  for (int i = 0; i < 1200; ++i) title += "<&>";
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  Section(r, 0x2, title, "after");
  const std::string page = Render(r, "XHTML 1.0", kScripted);
  EXPECT_EQ(Count(page, "&lt;&amp;&gt;"), 1200u);
  Check(page, "long title");
}

// Hotspot runs: each type of this renderer keeps its content; an empty V5 run writes nothing; a link
// run over two paragraphs keeps both; no debugging text is ever written.
TEST_F(SectionPageTest, HotspotTypesKeepTheirContent) {
  struct Row {
    const char* what;
    std::uint16_t signature, type;
    std::uint32_t flags;
  };
  const Row rows[] = {
      {"popup", 0xFFA9, 1, 0},           {"computed", 0xFFA9, 1, 0x40010},  {"attachment", 0xFFA9, 4, 0},
      {"other begin", 0xFFA9, 11, 0},    {"url link", 0xFFAD, 11, 0x1000},  {"doclink", 0xFFAD, 11, 0x1},
      {"action", 0xFFAD, 2, 0},          {"other v4", 0xFFAD, 40, 0},       {"section title", 0xFFAD, 12, 0},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("before ");
    Hotspot(r, row.signature, row.type, row.flags, "x");
    r.Text("first <para> &").Paragraph().PabReference(1).Text("second para");
    EndRecord(r, row.signature == 0xFFA9 ? 170 : 174);
    r.Text(" after");
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + "VarnLinksSections=Yes");
    const std::string text = ReadBack(page);
    EXPECT_NE(text.find("before"), std::string::npos) << row.what << text;
    EXPECT_NE(text.find("first <para> &"), std::string::npos) << row.what << text;
    EXPECT_NE(text.find("second para"), std::string::npos) << row.what << text;
    EXPECT_NE(text.find("after"), std::string::npos) << row.what << text;
    EXPECT_LT(text.find("first"), text.find("second para")) << row.what;
    EXPECT_EQ(page.find("I am inside"), std::string::npos);
    Check(page, row.what);
  }
  // A computed hotspot without its formula shows nothing and goes on after its end.
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  Hotspot(r, 0xFFA9, 1, 0x40000);
  r.Text("not shown");
  EndRecord(r, 170);
  r.Text("shown");
  const std::string body = Body(Render(r, "XHTML 1.0", kPlain));
  EXPECT_EQ(body.find("not shown"), std::string::npos) << body;
  EXPECT_NE(body.find("shown"), std::string::npos) << body;
}

TEST_F(SectionPageTest, EmptyV5RunWritesNothing) {
  CdRecords r;
  r.PabDefinition(1).PabReference(1).Text("a");
  V5Begin(r);
  r.Text("");
  EndRecord(r, 174);
  r.Text("b");
  const std::string body = Body(Render(r, "XHTML 1.0", kPlain));
  EXPECT_NE(body.find("ab"), std::string::npos) << body;
}

// The BEGIN and hotspot-end records of the stream.
TEST_F(SectionPageTest, BeginRecordRows) {
  struct Row {
    const char* what;
    std::function<void(CdRecords&)> build;
    std::string expect;  // the body's text in order
  };
  const Row rows[] = {
      {"BEGIN directly followed by its END",
       [](CdRecords& r) { r.Text("a").Begin(0xFF8A).End(0xFF8A).Text("b"); }, "ab"},
      {"text-run BEGIN is transparent",
       [](CdRecords& r) { r.Text("a").Begin(0xFF85).Text("b").End(0xFF85).Text("c"); }, "abc"},
      {"nested run ends at its own END, the outer run goes on",
       [](CdRecords& r) {
         r.Text("a").Begin(0xFF90).Text("b").Begin(0xFF94).Text("c").End(0xFF94).Text("d").End(0xFF90).Text("e");
       },
       "abcde"},
      {"hotspot end inside a nested hotspot run returns to the hotspot renderer",
       [](CdRecords& r) {
         r.Text("a");
         V4(r, 40);
         r.Text("b");
         V4(r, 41);
         r.Text("c");
         EndRecord(r, 174);
         r.Text("d");
         EndRecord(r, 174);
         r.Text("e");
       },
       "abcde"},
      {"BEGIN-wrapped hotspot",
       [](CdRecords& r) {
         r.Text("a").Begin(0xFFAD);
         V4(r, 40);
         r.Text("b");
         EndRecord(r, 174);
         r.End(174).Text("c");
       },
       "abc"},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    row.build(r);
    const std::string page = Render(r, "XHTML 1.0", kPlain);
    EXPECT_EQ(ReadBack(page), row.expect) << row.what << "\n" << Body(page);
  }
}

// The run state of the hotspot renderer, on record lists handed to it directly.
class HotspotRunTest : public rendertest::RenderTest {
 protected:
  void Walk(const CdRecords& r) {
    list_ = std::make_unique<qvtest::RecordList>(constructtest::Split(r));
    ctx_->record_ = list_->first();
    status_ = PXMLH(ctx_, 0, 1);
  }
  std::unique_ptr<qvtest::RecordList> list_;
  std::uint16_t status_ = 0;
};

TEST_F(HotspotRunTest, DepthRules) {
  {  // 0xFFA9 right after 0xFFAD raises the depth once.
    CdRecords r;
    V4(r, 40);
    Hotspot(r, 0xFFA9, 0);
    Walk(r);
    EXPECT_EQ(ctx_->hotspot_depth, 1);
  }
  ResetContext();
  {  // Fifty nested begins stop at 49.
    CdRecords r;
    for (int i = 0; i < 50; ++i) V4(r, 40);
    Walk(r);
    EXPECT_EQ(ctx_->hotspot_depth, 49);
  }
  ResetContext();
  {  // The run end lowers the depth again and steps past a following END.
    CdRecords r;
    V4(r, 40);
    EndRecord(r, 174);
    r.End(0xFFAD).Text("next");
    Walk(r);
    EXPECT_EQ(ctx_->hotspot_depth, 0);
    ASSERT_NE(ctx_->record_, nullptr);
    EXPECT_EQ(ctx_->record_->signature, 0xFF85);
  }
  ResetContext();
  {  // An END of another construct stops the run with the cursor on it; a cell sets the cell flag
     // only while the run lasts.
    CdRecords r;
    V4(r, 40);
    r.Record(164, 18);
    r.End(0xFF90).Text("x");
    Walk(r);
    EXPECT_EQ(status_, 0);
    ASSERT_NE(ctx_->record_, nullptr);
    EXPECT_EQ(ctx_->record_->signature, 222);
    EXPECT_EQ(ctx_->hotspot_table_cell, 1u);
  }
}

// Tables and sections are numbered from 1 in every page, also when one kept context renders several
// pages: each page's row and section ids are unique (xmllint --valid finds none twice) and the second page
// is the first.
TEST_F(SectionPageTest, TablesAndSectionsNumberedAnewInEveryPage) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  for (int t = 1; t <= 2; ++t) {
    r.Record(163, 24);
    r.Record(164, 18);
    r.U16(6, 2880);
    r.Text("cell " + std::to_string(t)).Paragraph();
    r.Record(165, 4);
    Section(r, 0x2, "Title " + std::to_string(t), "Content " + std::to_string(t));
  }
  ASSERT_TRUE(Load(r));
  const std::string options = std::string(kScripted) + "AutoTag=Row CacheContext=Yes";
  const std::string first = Render("XHTML 1.0", options);
  const std::string second = Render("XHTML 1.0", options);
  ASSERT_NE(session_->globals->cached_render_context, nullptr);
  for (const char* id : {"id='tbl1_r1'", "id='tbl2_r1'", "id='sctn1'", "id='sctn2'"})
    EXPECT_EQ(Count(first, id), 1u) << id << "\n" << first;
  EXPECT_EQ(Count(first, "tbl3_"), 0u);
  EXPECT_EQ(Count(first, "id='sctn3'"), 0u);
  EXPECT_EQ(second, first);
  // Well-formed, and the validator finds no id twice (the section bar's bgcolor is its only complaint).
  const std::string path = SavePage(first, "kept.xhtml");
  EXPECT_EQ(std::system(("xmllint --noout --nonet '" + path + "' 2>/dev/null").c_str()), 0) << first;
  std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path + "' 2>'" +
               ini_.File("lint.txt") + "'")
                  .c_str());
  const std::string lint = qvtest::Slurp(ini_.File("lint.txt"));
  EXPECT_EQ(lint.find("already defined"), std::string::npos) << lint;
  EXPECT_NE(lint.find("bgcolor"), std::string::npos) << lint;  // the validator ran
  session_->CleanupXMLProperties(nullptr);
}

}  // namespace
