// Collapsible sections of the HTML import: which header shapes are recognised and what title, further
// texts, colour and font they give; and the round trip of a section that our renderer wrote, imported
// back into a section with its title and body, then rendered again and read by python's html.parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cleaner_fixture.h"
#include "import_fixture.h"
#include "htmlimport/sections.h"
#include "render/construct_records.h"
#include "roundtrip_fixture.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"

using namespace cleanertest;

namespace {

constexpr std::uint32_t kPreset = 1u | (10u << 24);  // face 1, plain, colour 0, 10 points

TEST(Sections, HeaderShapes) {
  struct Row {
    const char* html;  // the node tested has the id x
    int result;
    const char* first;
    const char* title;
    const char* second;
    std::uint32_t font;  // kPreset when the class gives none
    PackedRGB colour;
  };
  const Row rows[] = {
      // The renderer's header division: colour and font from the class, title after the glyph.
      {"<div id=x><div class='sctnh-ff000012345'>&#x25BC; Minutes</div><div class='sctnc0'>b</div></div>", 1, "",
       "Minutes", "", 12345, PackRGB(255, 0, 0)},
      {"<div id=x><div class='sctnh-ff0000'>&#x25BC; Minutes</div></div>", 1, "", "Minutes", "", kPreset,
       PackRGB(255, 0, 0)},
      // A font number beyond 32 bits is no font.
      {"<div id=x><div class='sctnh-00ff0099999999999'>&#x25B6;Later</div></div>", 1, "", "Later", "", kPreset,
       PackRGB(0, 255, 0)},
      // The glyph alone in a span: the title is the next visible text of the header.
      {"<div id=x><div class='sctnh-0000ff1'><span style='color:red'>&#x25BC;</span> Budget </div></div>", 1, "",
       "Budget", "", kPreset, PackRGB(0, 0, 255)},
      {"<div id=x><div class='sctnh-000000'>&#x25BC;   <b>z</b></div></div>", 1, "", "No subject", "", kPreset, 0},
      // A twisty header table.
      {"<div id=x><table><tr><td><font>&#x25BC;</font><b>Plan</b></td></tr></table></div>", 1, "", "Plan", "",
       kPreset, 0},
      // A three-cell header table with the collapse image.
      {"<div id=x><table><tr><td><img src='/icons/_A_Collapse.gif'></td><td>Ann</td><td>Re: plan</td>"
       "<td>2 May</td></tr></table><div>body</div></div>",
       1, "Ann", "Re: plan", "2 May", kPreset, 0},
      {"<div id=x><table><tr><td><a><img alt='inactive - SECTION collapsed'></a></td><td> </td><td>Re: plan</td>"
       "</tr></table></div>",
       1, "", "Re: plan", "", kPreset, 0},
      // An image header: the title is the text beside the image.
      {"<div id=x><span><img src='x_a_collapse.gif'> Notes</span></div>", 1, "", "Notes", "", kPreset, 0},
      {"<div id=x><p><img alt='Inactive - section collapsed'>Agenda</p></div>", 1, "", "Agenda", "", kPreset, 0},
      // Not a section: no glyph, a glyph with visible text before it in its level, an image without a
      // title, a plain division.
      {"<div id=x><div class='sctnh-ff0000'>Minutes</div></div>", 0, "", "", "", kPreset, PackRGB(0, 0, 0)},
      {"<div id=x><table><tr><td>Item &#x25BC;</td></tr></table></div>", 0, "", "", "", kPreset, 0},
      {"<div id=x><span><img src='_a_collapse.gif'></span></div>", 0, "", "", "", kPreset, 0},
      {"<div id=x><p>plain &#x25BC; text</p></div>", 0, "", "", "", kPreset, 0},
      {"<p id=x>&#x25BC; para</p>", 0, "", "", "", kPreset, 0},
  };
  for (const Row& row : rows) {
    Doc doc(row.html);
    char first[kSectionTextSize] = {}, title[kSectionTitleSize] = {}, second[kSectionTextSize] = {};
    std::uint32_t font = kPreset;
    PackedRGB colour = 0;
    std::uint16_t flags = 0;
    EXPECT_EQ(RecognizeSection(&doc.s.import, doc.ById("x"), first, title, second, &font, &colour, &flags), row.result)
        << row.html;
    EXPECT_STREQ(first, row.first) << row.html;
    EXPECT_STREQ(title, row.title) << row.html;
    EXPECT_STREQ(second, row.second) << row.html;
    EXPECT_EQ(font, row.font) << row.html;
    EXPECT_EQ(colour, row.colour) << row.html;
  }
}

// The walk passes over a table of a section header (no outputs asked); a table elsewhere is no header.
TEST(Sections, HeaderTablesAreClaimedWithoutOutputs) {
  Doc doc("<div><table id=x><tr><td><img src='_a_collapse.gif'></td><td>Ann</td><td>Re</td></tr></table></div>"
          "<div><p>lead</p><table id=y><tr><td><img src='_a_collapse.gif'></td></tr></table></div>"
          "<table id=z><tr><td><img src='_a_collapse.gif'></td><td>t</td></tr></table>");
  EXPECT_EQ(RecognizeSection(&doc.s.import, doc.ById("x"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(RecognizeSection(&doc.s.import, doc.ById("y"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(RecognizeSection(&doc.s.import, doc.ById("z"), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
}

// The glyph search goes down any depth without recursion, and a very long title is cut to its buffer.
TEST(Sections, DeepHeadersAndLongTitles) {
  std::string deep = "<div id=x><div class='sctnh-ff0000'>";
  for (int i = 0; i < 1000; ++i) deep += "<span>";
  deep += "&#x25BC;" + std::string(500, 't');
  Doc doc(deep.c_str());
  char title[kSectionTitleSize] = {};
  EXPECT_EQ(RecognizeSection(&doc.s.import, doc.ById("x"), nullptr, title, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(std::string(title), std::string(kSectionTitleSize - 1, 't'));
}

// Sections imported from their HTML: the title the section record holds (with the two further texts of
// a mail header), its border colour record (the content's border colour, a gradient's first colour, a
// rule's colour, else teal: a black title colour counts as none) and its flags; a class cannot add
// properties of its own.
class SectionImport : public qvimport::ImportDb {};

TEST_F(SectionImport, TitleColourAndStyle) {
  struct Row {
    const char* html;
    const char* title;
    std::uint8_t red, green, blue;
    bool style_record;  // a section style record follows (gradient, post reply)
  };
  const Row rows[] = {
      {"<div class='RTSection0'><div class='sctnh-ff0000167772161'><span>&#x25BC;</span>Minutes</div>"
       "<div class='sctnc0' style='border-color:#336699'>body</div></div>",
       "Minutes", 0x33, 0x66, 0x99, false},
      {"<div class='RTSection7'><div class='sctnh-0000ff1'><table class='RTSection7'><tr><td "
       "style='background:linear-gradient(to right, #00ff00, #ffffff)'>&#x25BC;Plan</td></tr></table></div>"
       "<div class='sctnc7'>body</div></div>",
       "Plan", 0x00, 0xff, 0x00, true},
      {"<div><table><tr><td><img src='_a_collapse.gif'></td><td>Ann</td><td>Re: plan</td><td>2 May</td></tr>"
       "</table><div>body</div></div>",
       "Ann---2 May---Re: plan", 0x00, 0x80, 0x80, true},
      {"<div><span><img alt='Inactive - section collapsed'> Notes</span><hr color='#0000ff'><p>body</p></div>",
       "Notes", 0x00, 0x00, 0xff, false},
      {"<div class=\"RTSection1' EditorsOnly='Yes\"><div class='sctnh-00000012'>&#x25BC; Quoted</div>"
       "<div class='sctnc1'>body</div></div>",
       "Quoted", 0x00, 0x80, 0x80, false},
  };
  for (const Row& row : rows) {
    NewNote();
    ASSERT_EQ(Append(3, std::string("<p>lead</p>") + row.html), 0) << row.html;
    const auto records = Stored();
    int sections = 0;
    for (std::size_t i = 0; i < records.size(); ++i) {
      const auto& r = records[i];
      if (r.signature != 0xFFAC) continue;
      ++sections;
      const std::string title(r.raw.begin() + 14, r.raw.end());
      EXPECT_EQ(title.substr(0, title.find('\0')), row.title) << row.html;
      EXPECT_EQ(r.raw[4] & 0x1, 0) << "no editors-only flag from the class: " << row.html;
      ASSERT_LT(i + 1, records.size());
      const auto& colour = records[i + 1];
      ASSERT_EQ(colour.signature, 210) << row.html;
      EXPECT_EQ(colour.raw[4], row.red) << row.html;
      EXPECT_EQ(colour.raw[5], row.green) << row.html;
      EXPECT_EQ(colour.raw[6], row.blue) << row.html;
      EXPECT_EQ(i + 2 < records.size() && records[i + 2].signature == 98, row.style_record) << row.html;
    }
    EXPECT_EQ(sections, 1) << row.html;
    const std::string texts = Texts();
    EXPECT_EQ(texts.substr(0, 5), "lead|") << row.html;
    EXPECT_NE(texts.find("body"), std::string::npos) << row.html;
  }
}

using constructtest::Bar;
using constructtest::EndRecord;
using constructtest::V4;
using qvtest::CdRecords;

class SectionRoundTrip : public qvimport::ImportRenderTest {
 protected:
  struct Found {
    int sections = 0;
    std::string title;
    int hotspot_ends = 0;
    std::string texts;  // text records other than empty ones and line breaks, joined by "|"
    int paragraphs = 0;  // paragraph records
  };
  Found Read() {
    Found f;
    for (const cdrecord_info* r = item_->state->loaded_body->first_record; r; r = r->next) {
      if (!r->data) continue;
      if (r->signature == 0xFFAC && r->record_length > 14) {
        ++f.sections;
        f.title.assign(reinterpret_cast<const char*>(r->data) + 14, ::strnlen(reinterpret_cast<const char*>(r->data) + 14, r->record_length - 14));
      } else if (r->signature == SIG_CD_V4HOTSPOTEND) {
        ++f.hotspot_ends;
      } else if (r->signature == 129) {
        ++f.paragraphs;
      } else if (r->signature == 0xFF85 && r->record_length > 8 && r->data[8] != '\0') {
        if (!f.texts.empty()) f.texts += '|';
        f.texts.append(reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8);
      }
    }
    return f;
  }
};

// A section written by our renderer (plain and scripted layouts) and imported back is a section with its
// title and body; rendered again, it is a section header again and html.parser reads the same text.
TEST_F(SectionRoundTrip, RenderedSectionImportsAsSection) {
  for (const char* options : {"", "VarnLinksSections=Yes SectionsInCSS=Yes ExpandAll=No "}) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("Before").Paragraph();
    V4(r, 13);
    Bar(r, 0x2, "Minutes of May");
    r.Text("Body line").Paragraph();
    EndRecord(r, 174);
    r.Text("After");
    const std::string page = Render(r, "XHTML 1.0", options);
    ASSERT_NE(page.find("sctnh-"), std::string::npos) << page;

    ASSERT_TRUE(Import(page));
    const Found f = Read();
    EXPECT_EQ(f.sections, 1) << options << "\n" << page;
    EXPECT_EQ(f.title, "Minutes of May") << options;
    EXPECT_EQ(f.hotspot_ends, 1) << options;
    EXPECT_EQ(f.texts, "Before|Body line|After") << options << "\n" << page;

    const std::string again = Render("XHTML 1.0", options);
    EXPECT_NE(again.find("sctnh-"), std::string::npos) << again;
    std::string elements;
    const std::string text = ReadBack(again, &elements);
    const std::size_t before = text.find("Before"), title = text.find("Minutes of May"),
                      body = text.find("Body line"), after = text.find("After");
    EXPECT_TRUE(before != std::string::npos && title != std::string::npos && body != std::string::npos &&
                after != std::string::npos && before < title && title < body && body < after)
        << text << "\n" << again;
    EXPECT_EQ(ReadBack(page), text) << page << "\n" << again;
  }
}

// A field with a section, read and written back again and again, keeps its paragraphs: the paragraph
// after the section is the one the section is written with, not one more.
TEST_F(SectionRoundTrip, ReadAndWrittenBackTheParagraphsAfterASectionStay) {
  CdRecords r;
  r.PabDefinition(1).PabReference(1).Text("Before").Paragraph();
  V4(r, 13);
  Bar(r, 0x2, "Minutes of May");
  r.Text("Body line").Paragraph();
  EndRecord(r, 174);
  r.Paragraph().PabReference(1).Text("After").Paragraph().PabReference(1).Text("");
  ASSERT_TRUE(Import(Render(r, "XHTML 1.0", "")));
  const Found first = Read();
  EXPECT_EQ(first.texts, "Before|Body line|After");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(Import(Render("XHTML 1.0", "")));
    const Found again = Read();
    EXPECT_EQ(again.texts.substr(0, first.texts.size()), first.texts) << round;
    EXPECT_EQ(again.paragraphs, first.paragraphs) << round;
  }
}

}  // namespace
