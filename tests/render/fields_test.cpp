// Fields, keyword fields, embedded controls and embedded views over real notes (records stored, loaded
// by the body loader, rendered through the chunk "Everything", the render note set to the stored note),
// a keyword record numbered 17 over a record list, a view made with the nsf tool, and a hostile note
// whose texts must stay text (python's html.parser).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/nsf/item.h"
#include "render/construct_records.h"
#include "render/fields.h"
#include "render/page_fixture.h"
#include "render/render_fixture.h"
#include "support/nsf_tool.h"
#include "support/record_list.h"
#include "support/required_tool.h"

namespace {

using constructtest::Control;
using constructtest::EmbeddedView;
using constructtest::EndRecord;
using constructtest::Field;
using constructtest::FieldExtension;
using constructtest::FieldHint;
using constructtest::Keyword;
using constructtest::Size;
using constructtest::V4;
using qvtest::CdRecords;

// The trailing space matters: rows append their own options straight to this string, and without
// it the first of them would run into the last "No".
constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No ";

// Moves on by one character after a hit, so overlapping matches count too: "aa" is found twice in
// "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Loads records and items into a stored note and renders them, so a field's value can come from an
// item of the same name in that note.
class FieldPageTest : public rendertest::PageTest {
 protected:
  // Renders with the stored note as the render note and the given text items in it.
  std::string RenderWithNote(const CdRecords& r, const std::string& options,
                             const std::vector<std::pair<std::string, std::string>>& items = {},
                             const std::string& type = "XHTML 1.0") {
    // A failed load returns before the session is touched. The marker text then shows up in the
    // failure output in place of a page.
    if (!Load(r, items)) return "<not loaded>";
    // The handle is set after Load and cleared right after Render, so one row's note does not stay
    // in the session globals for the next.
    session_->globals->render_note = note_;
    std::string page = Render(type, options);
    session_->globals->render_note = 0;
    return page;
  }
};

// The field rows: the records of a group, the options, the note's items, what the body holds.
TEST_F(FieldPageTest, FieldRows) {
  // build adds its records after the paragraph records the loop writes first; has and lacks are
  // substrings looked for in the page's body only.
  struct Row {
    const char* what;
    std::function<void(CdRecords&)> build;
    std::string options;
    std::vector<std::pair<std::string, std::string>> items;
    std::vector<std::string> has, lacks;
  };
  // In the first row the item "R" has to select "Red|r", so the match is against the part after
  // the bar and ignores case. "Green" has no such part, and its option carries no value attribute.
  const Row rows[] = {
      {"keyword select with the note's value",
       [](CdRecords& r) { Field(r, "Color", 0x500, 0x200, {"Red|r", "Green"}); },
       "OpenFormElement=Yes",
       {{"Color", "R"}},
       {"<input name=\"%Surrogate_Color\" type=\"hidden\" value=\"1\" />",
        "<select name=\"Color\" style=\"display:inline-block;\" disabled=\"disabled\" class=\"domino-field\">"
        "<option value=\"r\" selected=\"selected\">Red</option><br />"
        "<option>Green</option><br /></select>"},
       {}},
      {"two-column radio field set",
       [](CdRecords& r) {
         // Only the 0x8200 differs from the select row's 0x200, and it turns the choices into
         // radio buttons. The item "b" checks choice "B", again whatever its case.
         Field(r, "Pick", 0x500, 0x8200, {"A", "B", "C"});
         // The 2 is the number of columns: A and B share a line, the break follows B, and C starts
         // the next line.
         FieldExtension(r, false, 2);
       },
       "",
       {{"Pick", "b"}},
       {"<fieldset name=\"Pick\"",
        "<label><input disabled=\"disabled\" type=\"radio\" name=\"Pick\" value=\"A\" />A</label>"
        "<label><input disabled=\"disabled\" checked=\"checked\" type=\"radio\" name=\"Pick\" value=\"B\" />B</label>"
        "<br /><label><input disabled=\"disabled\" type=\"radio\" name=\"Pick\" value=\"C\" />C</label></fieldset>"},
       {"Surrogate"}},
      {"text field in a control with hint",
       [](CdRecords& r) {
         // Three records give one input element: the name comes from the field, the placeholder
         // from the hint and the size from the control.
         Field(r, "Subject");
         FieldHint(r, "Type here");
         // Twips become pixels at 15 to one: 1440 / 15 = 96 and 300 / 15 = 20.
         Control(r, 0, 0, 1440, 300);
       },
       "",
       {{"Subject", "a<b"}},
       {"<input name=\"Subject\" placeholder=\"Type here\" value=\"a&lt;b\" disabled=\"disabled\" "
        "style=\"width:96px;height:20px;\" />"},
       {"class="}},
      {"text field alone: the value only",
       [](CdRecords& r) { Field(r, "Subject"); }, "", {{"Subject", "x & y"}}, {"x &amp; y"}, {"<input"}},
      {"multi-line value",
       [](CdRecords& r) { Field(r, "Subject"); }, "OpenFormElement=Yes", {{"Subject", "one\ntwo"}},
       {"value=\"one&#13;&#10;two\" disabled=\"disabled\" class=\"domino-field notes-style\" />"}, {}},
      {"unwrapped group loses no records after it",
       [](CdRecords& r) {
         // Text on both sides shows where the group ends. The expected string is unbroken, so the
         // hint adds nothing when no control follows, and neither text record after it is
         // swallowed.
         r.Text("before:");
         Field(r, "Subject");
         FieldHint(r, "h");
         r.Text("after1:").Text("after2");
       },
       "", {{"Subject", "V"}}, {"before:Vafter1:after2"}, {}},
      {"wrapped group",
       [](CdRecords& r) {
         // Here the group sits between begin and end records; "after" must follow the value
         // directly, so the wrapper leaves no output of its own.
         r.Begin(0xFF8A);
         Field(r, "Subject");
         r.End(0xFF8A).Text("after");
       },
       "", {{"Subject", "V"}}, {"Vafter"}, {}},
  };
  for (const Row& row : rows) {
    CdRecords r;
    // The definition comes first so that the reference to paragraph 1 has something to refer to.
    r.PabDefinition(1).PabReference(1);
    row.build(r);
    const std::string page = RenderWithNote(r, kPlain + row.options, row.items);
    const std::string body = Body(page);
    // These expectations do not stop the test, so each failing row is reported under its own
    // label.
    for (const auto& h : row.has) EXPECT_NE(body.find(h), std::string::npos) << row.what << ": " << h << "\n" << body;
    for (const auto& l : row.lacks) EXPECT_EQ(body.find(l), std::string::npos) << row.what << ": " << l << "\n" << body;
    Check(page, row.what);
  }
}

// Embedded controls: each a V4 hotspot run of type 28.
TEST_F(FieldPageTest, ControlRows) {
  // No items or options here: these controls take their content from the records in front of them
  // in the hotspot run.
  struct Row {
    const char* what;
    std::function<void(CdRecords&)> build;
    std::vector<std::string> has, lacks;
  };
  // The last string has one character per choice: "010" selects the second. The rows expect "2" as
  // both value and shown text, so what stands before the bar is not displayed.
  const auto keyword = [](CdRecords& r) { Keyword(r, 0, {"One|1", "Two|2", "Three|3"}, "010"); };
  // The text is captured by value because the returned function runs later, from the table. In the
  // rows the sign is turned round, the last two digits are hours and those before them minutes:
  // -3005 gives GMT+05:30, 0530 gives GMT-30:05. Text without "Z=" is shown as it is, escaped.
  const auto zone = [](const std::string& text) {
    return [text](CdRecords& r) {
      r.Text(text);
      Control(r, 6);
    };
  };
  // With flag 0x1 the number is a percentage, and 100 is written as 99%. With 0 it is twips,
  // written in inches: 2880 / 1440 = 2.00. The 100 twips row expects an empty style.
  const auto width = [](std::uint32_t flags, std::uint16_t w) {
    return [flags, w](CdRecords& r) {
      r.Text("v");
      Size(r, flags, w, 0);
      Control(r, 3);
    };
  };
  const Row rows[] = {
      {"combo box 1440 x 300",
       [&](CdRecords& r) {
         // The control comes last because it draws on the keyword and size records already read. A
         // combo box lists just the selected choice, hence no value="1".
         keyword(r);
         Size(r, 0, 1440, 300);
         Control(r, 1);
       },
       {"<select style=\"display:inline-block;width:96px;height:16px;\" disabled=\"disabled\">"
        "<option selected=\"selected\" value=\"2\">2</option></select>"},
       {"value=\"1\""}},
      {"list box kind 1",
       [&](CdRecords& r) {
         keyword(r);
         Size(r, 0, 1440, 300);
         // With 0 as the last argument the list box shows the selected choice alone; the next row
         // passes 0x1 and gets all three.
         Control(r, 2, 0);
       },
       {"size=\"1\"", "<option selected=\"selected\" value=\"2\">2</option></select>"}, {"value=\"1\""}},
      {"list box kind 2",
       [&](CdRecords& r) {
         keyword(r);
         Size(r, 0, 1440, 300);
         Control(r, 2, 0x1);
       },
       {"<option value=\"1\">1</option><option selected=\"selected\" value=\"2\">2</option>"
        "<option value=\"3\">3</option></select>"},
       {}},
      {"keyword after the control is not rendered",
       [&](CdRecords& r) {
         // The reverse order: when the control is reached no keyword has been read, and the later
         // one must not appear on its own either.
         Control(r, 1);
         keyword(r);
       },
       {}, {"<select", "<option"}},
      {"colour of 8 characters",
       [](CdRecords& r) {
         // Eight characters are needed, and the last six make the colour: "ab" is dropped and
         // "12cd34" kept.
         r.Text("ab12cd34");
         Control(r, 7);
       },
       {"<input type=\"color\" disabled=\"disabled\" value=\"#12cd34\" style=\"width:96px;padding:0;\" />"}, {}},
      {"colour of 7 characters",
       [](CdRecords& r) {
         // One character short, so no input is written at all.
         r.Text("ab12cd3");
         Control(r, 7);
       },
       {}, {"<input"}},
      {"colour that is not hexadecimal",
       [](CdRecords& r) {
         // Also eight characters long, so it passes on length, but its last six are not
         // hexadecimal: the input stays and its value attribute is left out.
         r.Text("ab\"><b>x");
         Control(r, 7);
       },
       {"<input type=\"color\" disabled=\"disabled\" style="}, {"value=", "<b>"}},
      {"Z=5$DO=1", zone("Z=5$DO=1"), {"value=\"GMT-05:00\""}, {}},
      {"Z=-1", zone("Z=-1"), {"value=\"GMT+01:00\""}, {}},
      {"Z=-3005", zone("Z=-3005"), {"value=\"GMT+05:30\""}, {}},
      {"Z=0530", zone("Z=0530"), {"value=\"GMT-30:05\""}, {}},
      {"no Z=", zone("Local <time>"), {"value=\"Local &lt;time&gt;\""}, {}},
      {"width 100 per cent", width(0x1, 100), {"width:99%;"}, {}},
      {"width 50 per cent", width(0x1, 50), {"width:50%;"}, {}},
      {"width 2880 twips", width(0, 2880), {"width:2.00in;"}, {}},
      {"width 100 twips", width(0, 100), {"style=\"\""}, {"width:"}},
      {"text area",
       [](CdRecords& r) {
         // Control type 0 with flag 0x1 gives a text area, where the field row with flag 0 gave an
         // input. The line feed must come out as a carriage return and line feed pair.
         r.Text(std::string("l1\nl2 <x>"));
         Control(r, 0, 0x1);
       },
       {"<textarea readonly=\"readonly\" rows=\"1\" cols=\"60\">l1&#13;&#10;l2 &lt;x&gt;</textarea>"}, {}},
      {"unrendered control type",
       [](CdRecords& r) {
         r.Text("t");
         Control(r, 9);
       },
       {}, {"<input", "<textarea"}},
  };
  for (const Row& row : rows) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1).Text("before ");
    // V4 opens the run and the 174 record closes it, so each row's records lie inside. The "
    // after" text shows that rendering goes on past the run even when the control writes nothing.
    V4(r, 28);
    row.build(r);
    EndRecord(r, 174);
    r.Text(" after");
    const std::string page = RenderWithNote(r, kPlain);
    const std::string body = Body(page);
    for (const auto& h : row.has) EXPECT_NE(body.find(h), std::string::npos) << row.what << ": " << h << "\n" << body;
    for (const auto& l : row.lacks) EXPECT_EQ(body.find(l), std::string::npos) << row.what << ": " << l << "\n" << body;
    EXPECT_NE(body.find("after"), std::string::npos) << row.what << body;
    Check(page, row.what);
  }
}

// An embedded view made with the nsf tool: three columns; the margin cell and the column titles, the
// first column left out; the view named by 200 characters is looked up by its first 131.
TEST_F(FieldPageTest, EmbeddedViewHeaderRow) {
  const std::string name(131, 'V');
  const qvtest::ToolResult made = qvtest::RunNsf(
      ini_, "view create page.nsf",
      R"({"name":")" + name + R"(","selection":"SELECT @All","columns":[)"
      R"({"item":"A","title":"First"},{"item":"B","title":"Se<c>ond"},{"item":"C","title":"Third","width":20}]})");
  // The rest needs the view to exist, so a failed tool run ends the test here.
  ASSERT_EQ(made.rc, 0) << made.err;
  for (const bool hide_first : {true, false}) {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    // 131 + 69 = 200 characters. The tail is of another letter, so a lookup by the full name would
    // miss the stored view.
    V4(r, 19, 0, name + std::string(69, 'x'));
    EmbeddedView(r, 0x100, hide_first ? 1 : 0);
    EndRecord(r, 174);
    r.Text("after");
    const std::string page = RenderWithNote(r, kPlain);
    const std::string body = Body(page);
    EXPECT_EQ(body.find("<div\""), std::string::npos) << body;
    // Counts coloured cells: the margin cell plus three titles is 4, and one fewer with the first
    // column hidden.
    EXPECT_EQ(Count(body, "bgcolor='#e0ffbf'"), hide_first ? 3u : 4u) << body;
    EXPECT_EQ(Count(body, "<td width='10'"), 1u) << body;
    // One comparison covers both passes: the title must be missing when hidden and present when
    // not.
    EXPECT_EQ(body.find("First") == std::string::npos, hide_first) << body;
    EXPECT_NE(body.find(">Se&lt;c&gt;ond</td>"), std::string::npos) << body;
    EXPECT_NE(body.find(">Third</td>"), std::string::npos) << body;
    EXPECT_NE(body.find("after"), std::string::npos) << body;
    Check(page, "embedded view");
  }
  // A view that does not exist writes nothing and loses nothing after it.
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  V4(r, 19, 0, "Missing");
  EmbeddedView(r, 0x100, 0);
  EndRecord(r, 174);
  r.Text("after");
  const std::string body = Body(RenderWithNote(r, kPlain));
  EXPECT_EQ(body.find("<table"), std::string::npos) << body;
  EXPECT_NE(body.find("after"), std::string::npos) << body;
}

// Hostile texts in every place of these renderers become no element and no attribute; the shown ones
// come back whole.
TEST_F(FieldPageTest, HostileTextsStayText) {
  // Holds both kinds of quote, since the renderers write attributes in either (the view header
  // uses single ones), as well as an attribute and an element. It has no bar, so joining two
  // copies with "|" still splits into text and value.
  const std::string evil = "x' onmouseover='alert(1)\" <script>alert(2)</script>";
  const std::string view_name = "Evil";
  ASSERT_EQ(qvtest::RunNsf(ini_, "view create page.nsf",
                           R"({"name":"Evil","selection":"SELECT @All","columns":[{"item":"A","title":"t\" onclick=\"x<b>"}]})")
                .rc,
            0);
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  // The hostile text is field name, choice text and choice value at once; the item of the same
  // name, passed to the rendering below, makes it the field's value as well.
  Field(r, evil, 0x500, 0x200, {evil + "|" + evil, evil});  // select
  r.Paragraph();
  Field(r, "K2", 0x500, 0x4200, {evil + "|" + evil});  // check boxes
  r.Paragraph();
  Field(r, evil);  // text field
  FieldHint(r, evil);
  Control(r, 0, 0, 1440, 300);
  r.Paragraph();
  // A keyword record outside any field, with both choices selected.
  Keyword(r, 0x1, {evil + "|" + evil, evil}, "11");
  V4(r, 28);
  r.Text(evil);
  Control(r, 6);
  EndRecord(r, 174);
  V4(r, 28);
  r.Text(evil);
  Control(r, 3);
  EndRecord(r, 174);
  V4(r, 19, 0, view_name);
  EmbeddedView(r, 0, 0);
  EndRecord(r, 174);
  constructtest::V4(r, 13);
  constructtest::Bar(r, 0x2, evil);
  r.Text(evil);
  EndRecord(r, 174);
  // The same records are rendered under both option sets, and each page has to pass every check.
  for (const char* options : {"OpenFormElement=Yes VarnLinksSections=Yes SectionsInCSS=Yes",
                              "VarnLinksSections=No SectionIncludeTitle=Yes SectionsInCSS=Yes"}) {
    const std::string page = RenderWithNote(r, kPlain + std::string(options), {{evil, evil}, {"K2", evil}});
    std::string elements;
    // Parses the page back, giving the text as return value and the elements with their attribute
    // names in the second argument.
    const std::string text = ReadBack(page, &elements, "\n");
    EXPECT_EQ(elements.find("script"), std::string::npos) << elements;
    EXPECT_EQ(elements.find("onmouseover"), std::string::npos) << elements;
    EXPECT_EQ(elements.find("td(width,style,bgcolor,onclick"), std::string::npos) << elements;
    // The leading line break keeps this from matching an element whose name merely ends in b.
    EXPECT_EQ(elements.find("\nb("), std::string::npos) << elements;
    // Without these three the absences above would also hold for a page on which no field was
    // rendered.
    EXPECT_NE(elements.find("select("), std::string::npos) << elements;
    EXPECT_NE(elements.find("option("), std::string::npos) << elements;
    EXPECT_NE(elements.find("fieldset("), std::string::npos) << elements;
    EXPECT_NE(text.find(evil), std::string::npos) << text;
    Check(page, options);
  }
}

// A standalone keyword record numbered 17 with two radio choices, the second selected; three columns of
// seven choices break before the fourth and the seventh.
class KeywordRecordTest : public rendertest::RenderTest {
 protected:
  // Calls the keyword renderer directly on the first record with signature 0xFF8F, without a note
  // or page. The list is kept in the fixture because the record pointers lead into it.
  std::string Run(const CdRecords& r) {
    list_ = std::make_unique<qvtest::RecordList>(constructtest::Split(r));
    cdrecord_info* k = list_->first();
    while (k && k->signature != 0xFF8F) k = k->next;
    ProcessXMLKeywordField(ctx_, k, 0, 0);
    return Buffer();
  }
  std::unique_ptr<qvtest::RecordList> list_;
};

TEST_F(KeywordRecordTest, Grp17AndColumns) {
  ctx_->EmptyTagSuffix = " /";
  ctx_->OutputFormat = 1;
  CdRecords r;
  // Sixteen records in front make the keyword the 17th, and the group name "grp17" follows from
  // that position.
  for (int i = 0; i < 16; ++i) r.Text("x");
  // The spaces around the bar in "B | 2" must be trimmed: the label is "B" and the value "2".
  Keyword(r, 0x1, {"A|1", "B | 2"}, "01");
  std::string out = Run(r);
  EXPECT_EQ(Count(out, "<div style=\"display:inline-block;"), 1u) << out;
  EXPECT_NE(out.find("type=\"radio\" name=\"grp17\" value=\"1\" />A</label><br /><label>"), std::string::npos)
      << out;
  // The closing div follows the last label at once, so breaks stand between choices and not after
  // the last.
  EXPECT_NE(out.find("type=\"radio\" name=\"grp17\" value=\"2\" checked=\"checked\" />B</label></div>"),
            std::string::npos)
      << out;
  EXPECT_EQ(Count(out, "checked=\"checked\""), 1u) << out;
  // The second run needs a fresh context and an emptied buffer, so that the counts below see its
  // output alone; the two context settings are therefore made again.
  ResetContext();
  buffer_.assign(buffer_.size(), '\0');
  ctx_->EmptyTagSuffix = " /";
  ctx_->OutputFormat = 1;
  CdRecords seven;
  // The column setting sits above the lowest bit, and 2 there stands for three columns; the 0x1
  // record above has 0 there and puts each choice on its own line. Seven choices in threes break
  // after 3 and 6, which makes two breaks.
  Keyword(seven, 2 << 1, {"1", "2", "3", "4", "5", "6", "7"}, "");
  out = Run(seven);
  EXPECT_EQ(Count(out, "<br />"), 2u) << out;
  EXPECT_NE(out.find("3</label><br /><label>"), std::string::npos) << out;
  EXPECT_NE(out.find("6</label><br /><label>"), std::string::npos) << out;
}

}  // namespace
