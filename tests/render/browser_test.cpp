// A real browser reads our pages: a note with styled paragraphs, a nested list, a table with a merged
// cell, an expanded section, a URL link and an attachment (attached by the nsf tool) is rendered as
// XHTML and HTML and opened by Debian's headless chromium: its DOM holds the paragraphs, list items,
// cells, the section's content, the links and the icon image; the page printed to PDF and read back by
// pdftotext holds every stored text in order; a screenshot is a PNG. Then documents written record by
// record (a letter in faces of the font table, three-level lists with hanging indents, tables, links,
// empty paragraphs, sentences split over runs) are measured in the browser by a script put into a copy
// of each page (tests/render/data/pagemeasure.js): where list text and markers stand, where a cell's
// first line starts, what each link names, which family a missing face falls back to, how high an
// empty paragraph is and where a line breaks. Skipped with a message when chromium is not installed
// (outside CI).
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/fonttable.h"
#include "render/construct_records.h"
#include "render/graphics_records.h"
#include "render/page_fixture.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

void ListDefinition(CdRecords& r, std::uint16_t id, std::uint16_t kind, std::uint16_t margin) {
  r.PabDefinition(id).U16(14, margin).U16(18, margin).U16(62, kind);
}

// Stored texts in reading order; the CJK ones as UTF-8 for the comparison.
struct Note {
  CdRecords records;
  std::vector<std::string> texts;
};

Note BuildNote() {
  Note n;
  CdRecords& r = n.records;
  ListDefinition(r, 2, 0x0400, 1440);
  ListDefinition(r, 3, 0x0400, 1800);
  r.PabDefinition(1).PabReference(1);
  const auto text = [&](const std::string& t, std::uint8_t attributes = 0) {
    r.Text(t).U8(5, attributes);
    n.texts.push_back(t);
  };
  text("Plain opening paragraph.");
  r.Paragraph();
  text("Bold words", 0x01);
  text(" and italic words", 0x02);
  r.Paragraph();
  std::string cjk;
  plat::charset::AppendLmbcsChar(cjk, U'\u6F22');
  plat::charset::AppendLmbcsChar(cjk, U'\u5B57');
  r.Text("Wide " + cjk + " text");
  n.texts.push_back("Wide \u6F22\u5B57 text");
  r.Paragraph().PabReference(2);
  text("Outer item one");
  r.Paragraph().PabReference(3);
  text("Inner item");
  r.Paragraph().PabReference(2);
  text("Outer item two");
  r.Paragraph().PabReference(1);
  // A table whose one shown cell is merged over two rows and two columns (the others are covered).
  r.Record(163, 24);
  const auto cell = [&](int row, int column, int flags, int row_span, int column_span) {
    r.Record(164, 18);
    r.U8(2, row).U8(3, column).U16(4, column * 1440).U16(6, (column + 1) * 1440).U8(11, flags);
    r.U8(14, row_span).U8(15, column_span);
  };
  cell(0, 0, 0x04, 0, 0);
  cell(0, 1, 0x04, 0, 0);
  cell(1, 0, 0x04, 0, 0);
  cell(1, 1, 0, 2, 2);
  text("Merged cell");
  r.Record(165, 4);
  text("Between table and section");
  r.Paragraph();
  constructtest::V4(r, 13);
  constructtest::Bar(r, 0x2, "Section title");
  n.texts.push_back("Section title");
  text("Section content shown");
  r.Paragraph();
  constructtest::EndRecord(r, 174);
  constructtest::V4(r, 11, 0x1000, "https://example.org/page");
  text("Example link");
  constructtest::EndRecord(r, 174);
  r.Paragraph();
  text("Before the attachment ");
  constructtest::Hotspot(r, 0xFFA9, 4, 0, std::string("notes.txt") + '\0' + "notes.txt" + '\0');
  constructtest::EndRecord(r, 170);
  text(" closing words.");
  return n;
}

class BrowserTest : public PageTest {
 protected:
  std::string Chromium(const std::string& args) {
    const std::string out = ini_.File("chromium.out");
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --hide-scrollbars " +
                                args + " >'" + out + "' 2>'" + ini_.File("chromium.err") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << qvtest::Slurp(ini_.File("chromium.err"));
    return qvtest::Slurp(out);
  }
  // Renders the loaded field as `type`, adds `probe` (a script that writes its findings into
  // <pre id="qv-probe">) at the end of the body, lets Chromium run the page and answers what the probe
  // wrote; `dom` receives the whole page as Chromium left it.
  std::string Probe(const std::string& type, const std::string& options, const std::string& file,
                    const std::string& probe, std::string* dom) {
    std::string page = Render(type, options);
    const std::size_t body_end = page.rfind("</body>");
    EXPECT_NE(body_end, std::string::npos) << page;
    if (body_end == std::string::npos) return {};
    page.insert(body_end, probe);
    *dom = Chromium("--dump-dom 'file://" + SavePage(page, file) + "'");
    constexpr std::string_view kOpen = "id=\"qv-probe\">";
    const std::size_t at = dom->find(kOpen);
    EXPECT_NE(at, std::string::npos) << type << ": the probe did not run\n" << *dom;
    if (at == std::string::npos) return {};
    return dom->substr(at + kOpen.size(), dom->find("</pre>", at) - at - kOpen.size());
  }
};

std::string Squeeze(const std::string& text) {
  std::string out;
  for (char ch : text)
    if (!std::isspace(static_cast<unsigned char>(ch))) out += ch;
  return out;
}

TEST_F(BrowserTest, ChromiumReadsThePages) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("chromium"), "chromium");
  QV_REQUIRE_TOOL(qvtest::HaveTool("pdftotext"), "pdftotext (poppler-utils)");
  Note note = BuildNote();
  const std::string unid = qvtest::StoreRichTextNote(db_, note.records);
  std::ofstream(ini_.File("notes.txt")) << "attached notes\n";
  ASSERT_EQ(qvtest::RunNsf(ini_, "attach page.nsf " + unid + " '" + ini_.File("notes.txt") + "'").rc, 0);
  plat::UNIVERSALNOTEID id{};
  ASSERT_TRUE(ParseUnidText(&id, unid, 0, 0, 0));
  ASSERT_EQ(plat::nsf::NoteOpenByUnid(db_, id, 0, &note_), plat::NOERROR);
  item_ = new NuvexRTItem(session_.get());
  ASSERT_EQ(item_->ConnectBackend(note_, "Body", 0), plat::NOERROR);
  plat::STATUS load = 0;
  item_->state->loaded_body = LoadItemRecords(item_, 1, nullptr, 0, nullptr, &load);
  ASSERT_EQ(load, 0u);
  chunk_ = item_->DefineChunk("Everything");
  ASSERT_NE(chunk_, nullptr);
  for (const auto& [type, file] : {std::pair<std::string, std::string>{"XHTML 1.0", "page.xhtml"},
                                   std::pair<std::string, std::string>{"HTML", "page.html"}}) {
    const std::string path = SavePage(Render(type, "ExpandAll=Yes UsePTags=Yes"), file);
    const std::string dom = Chromium("--dump-dom 'file://" + path + "'");
    for (const char* element : {"<p", "<li", "<td", "<a ", "<img"})
      EXPECT_NE(dom.find(element), std::string::npos) << type << " lacks " << element << "\n" << dom;
    EXPECT_NE(dom.find("rowspan=\"2\""), std::string::npos) << dom;
    EXPECT_NE(dom.find("Section content shown"), std::string::npos) << dom;
    EXPECT_NE(dom.find("$FILE/notes.txt"), std::string::npos) << dom;

    const std::string pdf = ini_.File("page.pdf");
    Chromium("--print-to-pdf='" + pdf + "' --no-pdf-header-footer 'file://" + path + "'");
    ASSERT_EQ(std::system(("pdftotext -raw -enc UTF-8 '" + pdf + "' '" + ini_.File("page.txt") + "'").c_str()), 0);
    const std::string printed = Squeeze(qvtest::Slurp(ini_.File("page.txt")));
    std::size_t at = 0;
    for (const std::string& t : note.texts) {
      const std::size_t found = printed.find(Squeeze(t), at);
      EXPECT_NE(found, std::string::npos) << type << ": \"" << t << "\" not in order in\n" << printed;
      if (found != std::string::npos) at = found;
    }

    const std::string shot = ini_.File("page.png");
    Chromium("--screenshot='" + shot + "' --window-size=1000,900 'file://" + path + "'");
    EXPECT_EQ(qvtest::Slurp(shot).substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    // A copy for the reader when asked for (outside the checkout).
    if (const char* keep = std::getenv("QUORVEL_KEEP_SCREENSHOT"); keep && *keep && type == "XHTML 1.0")
      std::filesystem::copy_file(shot, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

// A collapsible section rendered with its script, in both formats: a click on its title row hides the
// body and turns the marker, a second click brings it back, no click raises a script error, and the
// page's load handler has run. An XHTML page is read as XML, so a script wrapped in a comment would be
// no script at all there.
TEST_F(BrowserTest, SectionsToggleOnAClick) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("chromium"), "chromium");
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  r.Text("Above the section");
  r.Paragraph();
  constructtest::V4(r, 13);
  constructtest::Bar(r, 0x2, "Section title");
  r.Text("Section body words");
  r.Paragraph();
  constructtest::EndRecord(r, 174);
  r.Text("Below the section");
  ASSERT_TRUE(Load(r));
  // Clicks the first shown element with a click handler, twice; reports whether the body is shown and
  // the marker when there is one.
  const std::string probe =
      "<script type=\"text/javascript\">//<![CDATA[\n"
      "var out = [];\n"
      "window.onerror = function(m) { out.push('error ' + m); };\n"
      "function shown(e) { return e.getClientRects().length > 0; }\n"
      "function click() { var l = document.querySelectorAll('[onclick]');\n"
      "  for (var k = 0; k < l.length; k++) if (shown(l[k])) { l[k].click(); return; }\n"
      "  out.push('nothing to click'); }\n"
      "function state() { var w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT), n, b = null;\n"
      "  while (!b && (n = w.nextNode())) if (n.data.indexOf('Section body' + ' words') >= 0) b = n.parentNode;\n"
      "  var m = document.getElementById('sctnc1c');\n"
      "  return (b ? (shown(b) ? 'shown' : 'hidden') : 'no body') + (m ? ' ' + m.textContent : ''); }\n"
      "click(); out.push(state()); click(); out.push(state());\n"
      "var pre = document.createElement('pre'); pre.id = 'qv-probe';\n"
      "pre.appendChild(document.createTextNode(out.join('|')));\n"
      "document.body.appendChild(pre);\n"
      "//]]></script>";
  for (const auto& [type, file] : {std::pair<std::string, std::string>{"XHTML 1.0", "sections.xhtml"},
                                   std::pair<std::string, std::string>{"HTML", "sections.html"}}) {
    std::string dom;
    const std::string clicks =
        Probe(type, "SectionsInCSS=Yes Onload=|document.title='qv-loaded'|", file, probe, &dom);
    EXPECT_EQ(clicks, "hidden \u25B6|shown \u25BC") << type << "\n" << dom;
    EXPECT_NE(dom.find("<title>qv-loaded</title>"), std::string::npos) << type << ": the load handler did not run\n"
                                                                       << dom;
  }
}

// Text stored inside a layer is drawn inside the positioned box, and the text after the layer is not:
// a layer as the layer builder writes it (positioning, size, background, then its own paragraph)
// following a paragraph of text.
TEST_F(BrowserTest, LayerTextStaysInItsBox) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("chromium"), "chromium");
  CdRecords r;
  r.PabDefinition(1).PabReference(1);
  r.Text("Before the layer");
  r.Whole(grtest::Begin(108)).Whole(grtest::Rec(108, 18));
  grtest::Bytes pos = grtest::Rec(107, 72);
  pos[2] = 1;
  grtest::SetLength(pos, 8, 0, 200, 2);
  grtest::SetLength(pos, 20, 0, 300, 2);
  grtest::Bytes box = grtest::Rec(106, 90);
  grtest::SetLength(box, 2, 0, 250, 2);
  grtest::SetLength(box, 14, 0, 80, 2);
  r.Whole(pos).Whole(box);
  r.Paragraph().PabReference(1);
  r.Text("Layer words");
  r.Whole(grtest::End(108));
  r.Text("After the layer");
  r.Paragraph();
  r.Text("Last line");
  ASSERT_TRUE(Load(r));
  const std::string probe =
      "<script type=\"text/javascript\">//<![CDATA[\n"
      "function where(text) {\n"
      "  var w = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT), n;\n"
      "  while ((n = w.nextNode())) if (n.data.indexOf(text) >= 0) {\n"
      "    for (var e = n.parentNode; e && e.nodeType == 1; e = e.parentNode)\n"
      "      if (getComputedStyle(e).position == 'absolute') return text + ' in';\n"
      "    return text + ' out'; }\n"
      "  return text + ' missing'; }\n"
      "var pre = document.createElement('pre'); pre.id = 'qv-probe';\n"
      "pre.appendChild(document.createTextNode(['Before the layer', 'Layer words', 'After the layer', 'Last line']"
      ".map(where).join('|')));\n"
      "document.body.appendChild(pre);\n"
      "//]]></script>";
  for (const auto& [type, file] : {std::pair<std::string, std::string>{"XHTML 1.0", "layer.xhtml"},
                                   std::pair<std::string, std::string>{"HTML", "layer.html"}}) {
    std::string dom;
    EXPECT_EQ(Probe(type, "", file, probe, &dom),
              "Before the layer out|Layer words in|After the layer out|Last line out")
        << type << "\n" << dom;
  }
}

}  // namespace

// ---- Pages measured in the browser ----

namespace {

// What a measured document holds, handed to the measuring script as its `spec`.
struct Expectations {
  std::string reference;                                    // a paragraph at the page's margin
  std::vector<std::pair<std::string, int>> items;           // list item text, its left margin in px
  std::vector<std::string> cells;                           // first text of each cell
  std::vector<std::pair<std::string, std::string>> links;   // link text, stored URL
  std::vector<std::pair<std::string, std::string>> titles;  // popup anchor text, stored popup text
  std::vector<std::pair<std::string, std::string>> faces;   // text in a missing face, generic family
  std::vector<std::array<std::string, 3>> gaps;             // a line, the next, the one after an empty paragraph
  std::vector<std::array<std::string, 3>> wraps;            // last word of a run, first of the next, first of the line
};

std::string JsText(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    if (ch == '\'' || ch == '\\') out += '\\';
    out += ch;
  }
  return out + "'";
}
template <class T>
std::string JsPairs(const std::vector<std::pair<std::string, T>>& rows) {
  std::string out = "[";
  for (const auto& [a, b] : rows) {
    out += (out.size() > 1 ? "," : "") + std::string("[") + JsText(a) + ",";
    if constexpr (std::is_same_v<T, int>) out += std::to_string(b);
    else out += JsText(b);
    out += "]";
  }
  return out + "]";
}
std::string JsSpec(const Expectations& e) {
  std::string cells = "[";
  for (const std::string& c : e.cells) cells += (cells.size() > 1 ? "," : "") + JsText(c);
  const auto triples = [](const std::vector<std::array<std::string, 3>>& rows) {
    std::string out = "[";
    for (const auto& w : rows)
      out += (out.size() > 1 ? "," : "") + std::string("[") + JsText(w[0]) + "," + JsText(w[1]) + "," + JsText(w[2]) + "]";
    return out + "]";
  };
  return "var spec = {reference: " + JsText(e.reference) + ", items: " + JsPairs(e.items) + ", cells: " + cells +
         "], links: " + JsPairs(e.links) + ", titles: " + JsPairs(e.titles) + ", faces: " + JsPairs(e.faces) +
         ", gaps: " + triples(e.gaps) + ", wraps: " + triples(e.wraps) + "};\n";
}

struct MeasuredDocument {
  std::string name;
  CdRecords records;
  std::vector<FontTableFace> faces;
  Expectations expect;
};

// Twips of a margin as pixels from the page's margin (1440 twips).
int FromMargin(int twips) { return (twips - 1440) * 96 / 1440; }

// A paragraph definition with its left and first-line margins and flags.
void Definition(CdRecords& r, std::uint16_t id, std::uint16_t left, std::uint16_t first, std::uint16_t flags = 0) {
  r.PabDefinition(id).U16(14, left).U16(18, first).U16(62, flags);
}
void Line(CdRecords& r, std::uint16_t id, const std::string& text) {
  r.PabReference(id);
  r.Text(text);
  r.Paragraph();
}

MeasuredDocument Letter() {
  MeasuredDocument d{"letter", {}, {}, {}};
  CdRecords& r = d.records;
  d.faces = {{5, 0x31, "Quorvel Absent Mono"}, {6, 0x12, "Quorvel Absent Serif"}, {7, 0x22, "Quorvel Absent Sans"},
             {8, 0x42, "Quorvel Absent Script"}, {9, 0x52, "Quorvel Absent Display"}};
  Definition(r, 1, 1440, 1440);
  Line(r, 1, "Dear reader,");
  r.PabReference(1);
  r.Text("The listing below is code: ");
  r.Text("int main() { return 0; }").U8(4, 5);
  r.Paragraph();
  r.PabReference(1);
  r.Text("Set in a serif face").U8(4, 6);
  r.Text(", then a sans face").U8(4, 7);
  r.Text(", a script face").U8(4, 8);
  r.Text(" and a display face.").U8(4, 9);
  r.Paragraph();
  Line(r, 1, "Yours faithfully");
  d.expect.faces = {{"int main()", "monospace"},
                    {"Set in a serif face", "serif"},
                    {", then a sans face", "sans-serif"},
                    {", a script face", "cursive"},
                    {"and a display face.", "fantasy"}};
  return d;
}

MeasuredDocument Lists() {
  MeasuredDocument d{"lists", {}, {}, {}};
  CdRecords& r = d.records;
  constexpr std::uint16_t kBullet = 0x0400, kNumber = 0x1000;
  // Each level's text at its left margin, its first line a quarter inch to the left (the marker's room).
  const std::uint16_t left[3] = {2160, 2880, 3600};
  Definition(r, 1, 1440, 1440);
  Definition(r, 2, left[0], left[0] - 360, kBullet);
  Definition(r, 3, left[1], left[1] - 360, kNumber);
  Definition(r, 4, left[2], left[2] - 360, kBullet);
  Definition(r, 5, left[0], left[0] - 360, kNumber);
  Definition(r, 6, left[1], left[1] - 360, kBullet);
  Definition(r, 7, left[2], left[2] - 360, kNumber);
  d.expect.reference = "Reference paragraph";
  Line(r, 1, "Reference paragraph at the margin");
  const std::pair<std::uint16_t, const char*> items[] = {
      {2, "Preparation of the bulleted list"}, {3, "Numbered on the second level"}, {4, "Bulleted on the third level"},
      {4, "Another on the third level"},       {3, "Numbered second level again"},  {2, "Bulleted first level again"},
      {1, "Between the two lists"},            {5, "Numbered first level"},         {6, "Bulleted second level"},
      {7, "Numbered third level"},             {6, "Bulleted second level again"},  {5, "Numbered first level two"},
  };
  for (const auto& [id, text] : items) {
    Line(r, id, text);
    if (id != 1) d.expect.items.emplace_back(text, FromMargin(left[(id - 2) % 3]));
  }
  Line(r, 1, "After the lists");
  return d;
}

// A table as the table builder writes it: the paragraph that holds it (with its reference when the
// builder had options), the begin, each cell with its paragraph (the row-0 cells with their column's
// definition) and text, the end and a closing paragraph.
// A merged region is stored at its last cell (with the spans); its first cell is marked covered.
struct CellText {
  std::string text;
  std::uint8_t row_span = 1, column_span = 1;
  bool covered = false;
  std::uint8_t attributes = 0;
};
void Table(CdRecords& r, int depth, std::uint16_t id_base, std::uint16_t left,
           const std::vector<std::vector<CellText>>& rows, bool borders, bool outer_reference,
           const std::function<void(CdRecords&, int, int)>& more = nullptr) {
  const bool nested = depth > 1;
  r.Paragraph();
  if (outer_reference) r.PabReference(1);
  r.Record(nested ? 207 : 163, 14);
  r.U16(2, left).U16(4, 40).U16(6, 60).U16(12, 0x0002);
  for (std::size_t row = 0; row < rows.size(); ++row) {
    std::uint16_t x = left;
    for (std::size_t column = 0; column < rows[row].size(); ++column) {
      const CellText& c = rows[row][column];
      const std::uint16_t width = 2160;
      r.Record(nested ? 208 : 164, 18);
      r.U8(2, static_cast<std::uint8_t>(row)).U8(3, static_cast<std::uint8_t>(column)).U16(4, x).U16(6, x + width);
      r.U8(10, borders ? 0x55 : 0).U8(11, c.covered ? 0x06 : 0x02).U16(12, borders ? 0x1111 : 0);
      r.U8(14, c.covered ? 0 : c.row_span).U8(15, c.covered ? 0 : c.column_span);
      r.Paragraph();
      const std::uint16_t id = static_cast<std::uint16_t>(id_base + column + 1);
      if (row == 0) r.PabDefinition(id).U16(14, x + 40).U16(16, x + width - 40).U16(18, x + 40).U16(62, 0x86).U16(68, 0x0440);
      r.PabReference(id);
      if (!c.covered) r.Text(c.text).U8(5, c.attributes);
      else r.Text("");
      if (more) more(r, static_cast<int>(row), static_cast<int>(column));
      x = static_cast<std::uint16_t>(x + width);
    }
  }
  r.Record(nested ? 209 : 165, 6);
  r.Paragraph();
  r.PabReference(1);
  r.Text("");
}

MeasuredDocument Tables() {
  MeasuredDocument d{"tables", {}, {}, {}};
  CdRecords& r = d.records;
  Definition(r, 1, 1440, 1440);
  r.PabReference(1);
  r.Text("A table with a header row and merged cells:");
  Table(r, 1, 10, 1440,
        {{{"Item", 1, 1, false, 0x01}, {"Quantity", 1, 1, false, 0x01}},
         {{"", 1, 1, true}, {"Ten"}},
         {{"Merged over two rows", 2, 1}, {"Twenty"}}},
        true, false);
  r.Text("A table with a nested table:");
  Table(r, 1, 20, 1440, {{{"Outer cell holds"}, {"Outer right"}}}, true, true, [](CdRecords& t, int row, int column) {
    if (row == 0 && column == 0) Table(t, 2, 30, 1520, {{{"Inner one"}, {"Inner two"}}}, true, true);
  });
  r.Text("A borderless form:");
  Table(r, 1, 40, 1440, {{{"Name label"}, {"Ada value"}}, {{"Town label"}, {"Turin value"}}}, false, true);
  r.Text("After the tables");
  d.expect.cells = {"Item",      "Quantity",   "Merged over two rows", "Ten",       "Twenty",     "Outer cell holds",
                    "Outer right", "Inner one", "Inner two",            "Name label", "Ada value", "Town label",
                    "Turin value"};
  return d;
}

// A URL link as the link builder writes it: begin, V5 hotspot begin, the link resource, the V4 hotspot
// begin with the zero-ended URL and two more zero bytes, the text, the hotspot end and the end record.
// Without `resource` the link is stored as older bodies hold it: the V4 hotspot begin alone.
void UrlLink(CdRecords& r, const std::string& url, const std::string& text, bool resource = true) {
  r.Begin(0xFFAD);
  if (resource) {
    r.Record(0xFF7E, 12);
    r.U16(4, 32).U32(6, 0x08);
    r.Record(0xFFF6, static_cast<std::uint32_t>(26 + url.size()));
    r.U16(8, 1).U16(12, static_cast<std::uint16_t>(url.size())).Chars(26, url);
  }
  r.Record(0xFFAD, static_cast<std::uint32_t>(url.size() + 15));
  r.U16(4, 11).U32(6, 0x1008).U16(10, static_cast<std::uint16_t>(url.size() + 1)).Chars(12, url);
  r.Text(text);
  constructtest::EndRecord(r, 174);
  r.End(174);
}

MeasuredDocument Links() {
  MeasuredDocument d{"links", {}, {}, {}};
  CdRecords& r = d.records;
  Definition(r, 1, 1440, 1440);
  r.PabReference(1);
  r.Text("See ");
  const std::pair<std::string, std::string> links[] = {
      {"https://example.org/guide/start.html", "the guide"},
      {"https://example.org/search?q=rich+text&page=2", "a search"},
      {"mailto:reader@example.org", "write to us"},
  };
  for (const bool resource : {true, false}) {
    for (const auto& [url, text] : links) {
      UrlLink(r, url, text + (resource ? "" : " again"), resource);
      r.Text(", ");
      d.expect.links.emplace_back(text + (resource ? "" : " again"), url);
    }
  }
  // A popup as the popup builder writes it: the popup text zero-ended.
  r.Begin(0xFFAD);
  const std::string popup = "Popup words shown on a click";
  r.Record(0xFFA9, static_cast<std::uint32_t>(12 + popup.size() + 1));
  r.U16(4, 1).U32(6, 0x04).U16(10, static_cast<std::uint16_t>(popup.size() + 1)).Chars(12, popup);
  r.Text("the popup");
  constructtest::EndRecord(r, 174);
  r.End(174);
  r.Text(".");
  r.Paragraph();
  d.expect.titles = {{"the popup", popup}};
  return d;
}

MeasuredDocument EmptyParagraphs() {
  MeasuredDocument d{"empty", {}, {}, {}};
  CdRecords& r = d.records;
  Definition(r, 1, 1440, 1440);
  Line(r, 1, "First line of the page");
  Line(r, 1, "Above a paragraph without a run");
  r.PabReference(1);
  r.Paragraph();
  Line(r, 1, "Below a paragraph without a run");
  Line(r, 1, "Above a paragraph with an empty run");
  Line(r, 1, "");
  Line(r, 1, "Below a paragraph with an empty run");
  d.expect.gaps = {{"First line of", "Above a paragraph without", "Below a paragraph without"},
                   {"Below a paragraph without", "Above a paragraph with an", "Below a paragraph with an"}};
  return d;
}

MeasuredDocument SplitRuns() {
  MeasuredDocument d{"runs", {}, {}, {}};
  CdRecords& r = d.records;
  Definition(r, 1, 1440, 1440);
  r.PabReference(1);
  r.Text("Alpha bravo ");
  r.Text("charlie delta echo.");
  r.Paragraph();
  r.PabReference(1);
  r.Text("Foxtrot golf ").U8(5, 0x02);
  r.Text("hotel india juliett.").U8(5, 0x01);
  r.Paragraph();
  d.expect.wraps = {{"bravo", "charlie", "Alpha"}, {"golf", "hotel", "Foxtrot"}};
  return d;
}

}  // namespace

class MeasuredPageTest : public BrowserTest, public ::testing::WithParamInterface<MeasuredDocument (*)()> {
 protected:
  // Stores the document (with its font table) and loads its body.
  void Store(const MeasuredDocument& d) {
    unid_ = qvtest::StoreRichTextNote(db_, d.records);
    ASSERT_FALSE(unid_.empty());
    if (!d.faces.empty()) {
      plat::UNIVERSALNOTEID id{};
      ASSERT_TRUE(ParseUnidText(&id, unid_, 0, 0, 0));
      plat::nsf::NOTEHANDLE note = 0;
      ASSERT_EQ(plat::nsf::NoteOpenByUnid(db_, id, 0, &note), plat::NOERROR);
      ASSERT_EQ(plat::nsf::ItemAppend(note, 0, "$Fonts", plat::nsf::TYPE_COMPOSITE, BuildFontTable(d.faces)),
                plat::NOERROR);
      ASSERT_EQ(plat::nsf::NoteUpdate(note, 0), plat::NOERROR);
      plat::nsf::NoteClose(note);
    }
    ASSERT_NE(Reopen(), nullptr);
  }
  // xmllint against the XHTML DTD, onsgmls against the HTML 4.01 DTD.
  void Validate(const std::string& page, bool xhtml, const std::string& what) {
    const std::string path = SavePage(page, xhtml ? "valid.xhtml" : "valid.html");
    const std::string command =
        xhtml ? "XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" + path + "'"
              : "SP_CHARSET_FIXED=YES SP_ENCODING=utf-8 SGML_CATALOG_FILES=/usr/share/xml/w3c-sgml-lib/schema/dtd/sgml.soc "
                "onsgmls -s '" + path + "'";
    EXPECT_EQ(std::system((command + " 2>'" + ini_.File("valid.txt") + "'").c_str()), 0)
        << what << "\n" << qvtest::Slurp(ini_.File("valid.txt")) << page;
  }
  // The measuring script's result lines for the page.
  std::vector<std::string> Measure(const std::string& page, const Expectations& e, const std::string& file) {
    const std::string script = qvtest::Slurp(std::string(QUORVEL_TEST_DATA) + "/pagemeasure.js");
    std::string copy = page;
    const std::size_t body_end = copy.rfind("</body>");
    if (body_end == std::string::npos) return {"FAIL page: no </body>"};
    copy.insert(body_end, "<script type=\"text/javascript\">//<![CDATA[\n" + JsSpec(e) + script + "\n//]]></script>");
    const std::string path = SavePage(copy, file);
    const std::string dom = Chromium("--window-size=1000,900 --dump-dom 'file://" + path + "'");
    const std::size_t at = dom.find("id=\"qv-results\">");
    if (at == std::string::npos) return {"FAIL page: the script left no results (" + file + ")\n" + dom};
    std::vector<std::string> lines;
    std::size_t from = dom.find('>', at) + 1;
    const std::size_t end = dom.find("</pre>", from);
    for (std::size_t nl; from < end && (nl = dom.find('\n', from)) != std::string::npos && nl <= end; from = nl + 1)
      if (nl > from) lines.push_back(dom.substr(from, nl - from));
    return lines;
  }
};

// Each document as "XHTML 1.0" and "HTML 4.01": valid against its DTD, and every measurement holds.
TEST_P(MeasuredPageTest, LooksRightInTheBrowser) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("chromium"), "chromium");
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  QV_REQUIRE_TOOL(qvtest::HaveTool("onsgmls"), "onsgmls (opensp)");
  const char* keep = std::getenv("QUORVEL_KEEP_MEASURED");  // a folder for the measured pages
  const MeasuredDocument d = GetParam()();
  Store(d);
  if (HasFatalFailure()) return;
  for (const bool xhtml : {true, false}) {
    const std::string type = xhtml ? "XHTML 1.0" : "HTML 4.01";
    const std::string what = d.name + " as " + type;
    const std::string page = Render(type, "");
    Validate(page, xhtml, what);
    const std::string file = d.name + (xhtml ? ".xhtml" : ".html");
    const std::vector<std::string> results = Measure(page, d.expect, file);
    if (keep && *keep)
      std::filesystem::copy_file(ini_.File(file), std::string(keep) + "/" + file,
                                 std::filesystem::copy_options::overwrite_existing);
    std::size_t passed = 0;
    for (const std::string& line : results) {
      if (line.rfind("OK ", 0) == 0) ++passed;
      else ADD_FAILURE() << what << ": " << line;
    }
    const Expectations& e = d.expect;
    const std::size_t expected = e.items.size() + e.cells.size() + e.links.size() + e.titles.size() +
                                 e.faces.size() + e.gaps.size() + e.wraps.size();
    EXPECT_EQ(passed, expected) << what << ": measurements that passed";
  }
}

INSTANTIATE_TEST_SUITE_P(Documents, MeasuredPageTest,
                         ::testing::Values(&Letter, &Lists, &Tables, &Links, &EmptyParagraphs, &SplitRuns),
                         [](const ::testing::TestParamInfo<MeasuredDocument (*)()>& info) { return info.param().name; });
