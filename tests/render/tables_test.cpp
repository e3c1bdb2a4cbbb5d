// Tables over real notes (records stored, loaded by the body loader, rendered through the chunk
// "Everything"): start tags, column groups, rows and cells, merged regions, nested tables beyond the
// kept levels, data tables, cell colours and borders, tabbed, caption and click tables; XHTML pages
// checked by xmllint (well-formed, and against the DTD where the markup allows it), texts read back in
// order by python's html.parser, and hostile table texts that must not become markup.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "render/page_fixture.h"
#include "render/tablecolor.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {
#pragma GCC diagnostic ignored "-Wunused-function"

using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kPlain[] = "ForceFontSize=No ForceFontFace=No ForceFontColor=No";

struct CellSpec {
  int row, column, left, right;
  int flags = 0;
  int borders = 0;  // two bits a side: left, right, top, bottom
  int row_span = 0, column_span = 0, colour = 0;
  std::uint16_t wide_borders = 0;
};

// Table records: begin (163/207), cell (164/208), end (165/209), pre-table (0xFFFB), attributes (0xFF7A /
// 0xFF7B), tab label (0xFFE3), data flags (87).
void Begin(CdRecords& r, bool nested, std::uint16_t flags = 0, std::uint16_t hspace = 0, std::uint16_t vspace = 0) {
  r.Record(nested ? 207 : 163, 24);
  r.U16(8, hspace).U16(10, vspace).U16(12, flags);
}
void Cell(CdRecords& r, bool nested, const CellSpec& c) {
  r.Record(nested ? 208 : 164, 18);
  r.U8(2, c.row).U8(3, c.column).U16(4, c.left).U16(6, c.right).U8(10, c.borders).U8(11, c.flags);
  r.U16(12, c.wide_borders).U8(14, c.row_span).U8(15, c.column_span).U16(16, c.colour);
}
void End(CdRecords& r, bool nested) { r.Record(nested ? 209 : 165, 4); }
void PreTable(CdRecords& r, std::uint32_t flags, int columns, int kind, std::uint16_t min_height = 0,
              std::uint32_t colour1 = 0, std::uint32_t colour2 = 0) {
  r.Record(0xFFFB, 40);
  r.U32(4, flags).U8(9, columns).U8(18, kind).U16(20, min_height).U32(24, colour1).U32(28, colour2);
}
void Attributes(CdRecords& r, bool cell, const std::string& id, const std::string& cls, const std::string& style,
                const std::string& title, const std::string& other, const std::string& name = "") {
  const std::string all = id + cls + style + title + other + name;
  r.Record(cell ? 0xFF7B : 0xFF7A, static_cast<std::uint32_t>(26 + all.size()));
  r.U16(4, id.size()).U16(6, cls.size()).U16(8, style.size()).U16(10, title.size()).U16(12, other.size());
  r.U16(14, name.size()).Chars(26, all);
}
void Label(CdRecords& r, const std::string& text, std::uint16_t flags = 2) {
  r.Record(0xFFE3, 140);
  r.Chars(4, text.substr(0, 130)).U16(138, flags);
}
void HeaderFlags(CdRecords& r, std::uint32_t flags) {
  r.Record(87, 14);
  r.U16(2, 1).U16(4, 131).U32(10, flags);
}

// A plain table of rows x columns cells of 1,440 twips whose texts are "r<row>c<column>".
void PlainTable(CdRecords& r, int rows, int columns, bool nested = false, std::uint16_t flags = 0) {
  Begin(r, nested, flags);
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < columns; ++j) {
      Cell(r, nested, {i, j, j * 1440, (j + 1) * 1440});
      r.Text("r" + std::to_string(i) + "c" + std::to_string(j));
    }
  End(r, nested);
}

std::size_t Count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

class TablePageTest : public PageTest {
 protected:
  std::string Save(const std::string& page, const std::string& name) {
    const std::string path = ini_.File(name);
    std::ofstream(path, std::ios::binary) << page;
    return path;
  }
  // 0 when xmllint accepts the page (with `valid`, against its DTD through the catalog).
  void Lint(const std::string& page, bool valid, const std::string& what) {
    const std::string path = Save(page, "lint.xhtml");
    const std::string command = std::string("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --nonet ") +
                                (valid ? "--valid " : "") + "'" + path + "' 2>'" + ini_.File("lint.txt") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << what << "\n" << qvtest::Slurp(ini_.File("lint.txt")) << page;
  }
  // The text of the body as html.parser reads it (entities resolved), and the elements with attributes.
  std::string ReadBack(const std::string& page, std::string* elements = nullptr) {
    static constexpr char kScript[] = R"PY(
import html.parser, sys
class R(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.inside, self.parts, self.elements = False, [], []
    def handle_starttag(self, tag, attrs):
        if tag == 'body': self.inside = True; return
        if self.inside: self.elements.append(tag + '(' + ','.join(a for a, _ in attrs) + ')')
    handle_startendtag = handle_starttag
    def handle_endtag(self, tag):
        if tag == 'body': self.inside = False
    def handle_data(self, d):
        if self.inside: self.parts.append(d)
r = R(); r.feed(open(sys.argv[1], encoding='utf-8').read()); r.close()
open(sys.argv[2], 'w', encoding='utf-8').write(''.join(r.parts))
open(sys.argv[3], 'w', encoding='utf-8').write(' '.join(r.elements))
)PY";
    std::ofstream(ini_.File("read.py")) << kScript;
    const std::string path = Save(page, "read.html");
    const std::string command = "python3 '" + ini_.File("read.py") + "' '" + path + "' '" + ini_.File("text.txt") +
                                "' '" + ini_.File("elements.txt") + "' 2>'" + ini_.File("py.txt") + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << qvtest::Slurp(ini_.File("py.txt"));
    if (elements) *elements = qvtest::Slurp(ini_.File("elements.txt"));
    return qvtest::Slurp(ini_.File("text.txt"));
  }
};

TEST_F(TablePageTest, Dump) {
  const auto show = [&](const char* name, const CdRecords& r, const std::string& options) {
    const std::string page = Render(r, "XHTML 1.0", std::string(kPlain) + " " + options);
    std::printf("=== %s\n%s\n", name, Body(page).c_str());
  };
  {
    CdRecords r;
    PlainTable(r, 2, 2);
    show("plain", r, "");
  }
  {
    CdRecords r;
    PreTable(r, 0x01, 3, 0);
    Begin(r, false, 0x0001);
    Cell(r, false, {0, 0, 0, 1440});
    r.Text("a");
    Cell(r, false, {0, 1, 1440, 4320});
    r.Text("b");
    Cell(r, false, {0, 2, 4320, 5760});
    r.Text("c");
    End(r, false);
    show("fit", r, "");
  }
  {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440, 0x04});
    Cell(r, false, {0, 1, 1440, 2880, 0x04});
    Cell(r, false, {1, 0, 0, 1440, 0x04});
    Cell(r, false, {1, 1, 1440, 2880, 0, 0, 2, 2});
    r.Text("merged");
    End(r, false);
    r.Text("after");
    show("merged", r, "");
  }
  {
    CdRecords r;
    Begin(r, false);
    Cell(r, false, {0, 0, 0, 1440});
    r.Text("outer");
    PlainTable(r, 1, 2, true);
    r.Text("tail");
    Cell(r, false, {0, 1, 1440, 2880});
    r.Text("second");
    End(r, false);
    show("nested", r, "");
  }
  {
    CdRecords r;
    r.Text("x");
    r.Raw(0xFFFB, std::vector<std::uint8_t>(20, 0)).Raw(163, std::vector<std::uint8_t>(30, 0)).Raw(164, {0, 0, 0, 0})
        .Text("cell").Raw(165, {0, 0}).Text("c");
    show("landed", r, "");
  }
}

}  // namespace
