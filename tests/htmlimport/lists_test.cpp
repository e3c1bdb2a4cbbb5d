// Lists of the HTML import on a real database: the list type of every paragraph (from nesting depth,
// type attributes and CSS, check-box classes, icon names and the renderer's own check-box images), the
// paragraphs between and after lists, reuse of definitions, spacing, and deep nesting; and, through the
// nsf tool, a check-box list rendered to HTML and imported again comes back as check boxes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "import_fixture.h"
#include "render/fixedimages.h"
#include "richtext/records/pabdef.h"
#include "support/temp_env.h"

namespace {

using qvimport::ImportDb;
using qvimport::Record;

// The list type a definition gives its paragraphs ("-" for none).
std::string TypeOf(const _CDPABDEFEXT& d) {
  const int style = d.flags2 & 0x3802;
  if (d.flags & PABFLAG_BULLET) {
    switch (style) {
      case 0: return "bullet";
      case 0x2: return "checked";
      case 0x800: return "circle";
      case 0x1000: return "square";
      case 0x2000: return "unchecked";
      default: return "bullet?";
    }
  }
  if (d.flags & PABFLAG_NUMBERED) {
    switch (style) {
      case 0: return "1";
      case 0x1802: return "a";
      case 0x1002: return "i";
      case 0x1800: return "A";
      case 0x0802: return "I";
      default: return "1?";
    }
  }
  return "-";
}

class Lists : public ImportDb {
 protected:
  struct Paragraph {
    _CDPABDEFEXT pab{};
    std::string text;
  };
  // The stored paragraphs: each reference's definition and the text that follows it.
  std::vector<Paragraph> Paragraphs() {
    std::map<int, _CDPABDEFEXT> defs;
    std::vector<Paragraph> out(1);  // the field's first paragraph may have no reference of its own
    for (const Record& r : Stored()) {
      if (r.signature == 0xFF82) {
        const _CDPABDEFEXT d = PabFromBytes(r.raw.data(), r.raw.size());
        defs[d.pab_id] = d;
      } else if (r.signature == 131) {
        out.push_back({defs[r.raw[2] | (r.raw[3] << 8)], ""});
      } else if (r.signature == 0xFF85 && !out.empty()) {
        out.back().text += r.text;
      }
    }
    return out;
  }
  // "text:type" for every paragraph with text, joined by blanks.
  std::string Types() {
    std::string out;
    for (const Paragraph& p : Paragraphs()) {
      if (p.text.empty()) continue;
      if (!out.empty()) out += ' ';
      out += p.text + ":" + TypeOf(p.pab);
    }
    return out;
  }
};

TEST_F(Lists, TypesOfNestedListsItemsAndCheckBoxes) {
  struct Row {
    std::string html;
    const char* want;
  };
  const std::string checked_image = std::string("list-style-image: url('") + kCheckedBox + "')";
  const std::string unchecked_image = std::string("list-style-image: url('") + kUncheckedBox + "')";
  const Row rows[] = {
      // By depth: bullets, circles, squares, and bullets again below that.
      {"<ul><li>a<ul><li>b<ul><li>c<ul><li>d</li></ul></li></ul></li></ul></li></ul>",
       "a:bullet b:circle c:square d:bullet"},
      {"<ol type=a><li>x</li><li>y</li></ol>", "x:a y:a"},
      {"<ol type=I><li>x</li></ol><ol type=i><li>y</li></ol><ol type=A><li>z</li></ol>", "x:I y:i z:A"},
      {"<ol><li>x</li><li style='list-style-type:upper-roman'>y</li></ol>", "x:1 y:I"},
      {"<ol style='list-style-type:lower-alpha'><li>x</li><li>y</li></ol>", "x:a y:a"},
      {"<ul style='list-style:square'><li>x</li></ul><ul type=circle><li>y</li></ul>", "x:square y:circle"},
      {"<ul class=checked><li>x</li><li>y</li></ul><ul class=unchecked><li>z</li></ul>", "x:checked y:checked z:unchecked"},
      // The editors' icons and the renderer's own images.
      {"<ul style='list-style-image:url(/icons/vwicn201.gif)'><li>x</li></ul>"
       "<ul style='list-style-image:url(/icons/vwicn200.gif)'><li>y</li></ul>",
       "x:checked y:unchecked"},
      {"<ul style=\"" + checked_image + "\"><li>x</li></ul><ul style=\"" + unchecked_image + "\"><li>y</li></ul>",
       "x:checked y:unchecked"},
      // A class only near "checked" is no check box.
      {"<ul class=Checked><li>x</li></ul>", "x:bullet"},
      // Text after a nested list stays in the item (no bullet of its own); the next item is a bullet again.
      {"<ul><li>a<ul><li>b</li></ul>after</li><li>c</li></ul>", "a:bullet b:circle after:- c:bullet"},
      {"<ol><li>a<ol type=i><li>b</li></ol>after</li><li>c</li></ol>", "a:1 b:i after:- c:1"},
      // A list that ends together with its enclosing one resumes nothing; the text after both is plain.
      {"<ul><li>a<ul><li>b</li></ul></li></ul>end", "a:bullet b:circle end:-"},
      {"<p>p</p><ul><li>a</li></ul><p>q</p>", "p:- a:bullet q:-"},
      // An empty nested list leaves the depth as it was: the next item is the outer list's.
      {"<ul><li>a<ul></ul></li><li>b</li></ul>", "a:bullet b:bullet"},
  };
  for (const Row& row : rows) {
    NewNote();
    ASSERT_EQ(Append(3, "<html><body>" + row.html + "</body></html>"), 0) << row.html;
    EXPECT_EQ(Types(), row.want) << row.html;
  }
}

TEST_F(Lists, EditorModeReadsTheItemsIcon) {
  // In editor HTML the icon may stand on the items only.
  ASSERT_EQ(Append(3, "<ul><li style='list-style-image:url(/icons/vwicn201.gif)'>x</li>"
                      "<li style='list-style-image:url(/icons/vwicn201.gif)'>y</li></ul>",
                   "SerivaneEditor=CKEditor"),
            0);
  EXPECT_EQ(Types(), "x:checked y:checked");
}

TEST_F(Lists, ItemsShareTheListsDefinitionAndAdjacentListsStayApart) {
  ASSERT_EQ(Append(3, "<ol><li>a</li><li>b</li><li>c</li></ol><ol><li>d</li></ol>"), 0);
  const auto ps = Paragraphs();
  std::vector<int> ids;
  std::vector<std::string> types;
  for (const auto& p : ps) {
    ids.push_back(p.pab.pab_id);
    types.push_back(p.text.empty() ? "(" + TypeOf(p.pab) + ")" : p.text);
  }
  // One definition for the three items of the first list; a plain paragraph before the second list,
  // so that its numbering starts again.
  ASSERT_GE(ps.size(), 5u);
  const auto a = std::find(types.begin(), types.end(), "a") - types.begin();
  ASSERT_LT(a + 4, static_cast<long>(ps.size()));
  EXPECT_EQ(ids[a], ids[a + 1]);
  EXPECT_EQ(ids[a], ids[a + 2]);
  EXPECT_EQ(types[a + 3], "(-)");
  EXPECT_EQ(types[a + 4], "d");
  EXPECT_NE(ids[a + 4], ids[a]);
}

TEST_F(Lists, SpacingAndMargins) {
  struct Row {
    const char* html;
    int after, before, interline;
    int left_margin;  // of the items, in twips
  };
  const Row rows[] = {
      {"<ul style='margin-bottom:1.5em'><li>x</li></ul>", 2, 0, 0, 1800},
      {"<ul style='margin-bottom:0.5em'><li>x</li></ul>", 1, 0, 0, 1800},
      {"<ul style='margin-top:0.3in;line-height:0.12in'><li>x</li></ul>", 0, 2, 1, 1800},
      {"<ul style='line-height:normal'><li>x</li></ul>", 0, 0, 0, 1800},
      {"<div><ul style='margin-bottom:0.1in'><li>x</li></ul></div>", 1, 0, 0, 1800},
      // A margin of its own: the list's margin and padding less an eighth, plus the inch of the page.
      {"<ul style='margin-left:1in'><li>x</li></ul>", 0, 0, 0, 2692},
      {"<ul style='margin-left:10%'><li>x</li></ul>", 0, 0, 0, 1202},  // 10% of the page width
      {"<ul><li>a<ul><li>x</li></ul></li></ul>", 0, 0, 0, 2160},
  };
  for (const Row& row : rows) {
    NewNote();
    ASSERT_EQ(Append(3, row.html), 0) << row.html;
    bool seen = false;
    for (const auto& p : Paragraphs()) {
      if (p.text != "x") continue;
      seen = true;
      EXPECT_EQ(p.pab.spacing_after, row.after) << row.html;
      EXPECT_EQ(p.pab.spacing_before, row.before) << row.html;
      EXPECT_EQ(p.pab.line_spacing, row.interline) << row.html;
      EXPECT_EQ(p.pab.left_margin, row.left_margin) << row.html;
    }
    EXPECT_TRUE(seen) << row.html;
  }
}

TEST_F(Lists, DeepNestingKeepsEveryItem) {
  // Far more levels than the per-depth definitions hold: every item is converted and nothing is lost.
  std::string html, want;
  constexpr int kLevels = 60;
  for (int i = 0; i < kLevels; ++i) html += "<ul><li>t" + std::to_string(i);
  for (int i = 0; i < kLevels; ++i) html += "</li></ul>";
  html += "<p>end</p>";
  ASSERT_EQ(Append(3, html), 0);
  std::string texts;
  int bullets = 0;
  for (const auto& p : Paragraphs()) {
    texts += p.text;
    if (p.pab.flags & PABFLAG_BULLET) ++bullets;
  }
  for (int i = 0; i < kLevels; ++i) EXPECT_NE(texts.find("t" + std::to_string(i)), std::string::npos) << i;
  EXPECT_NE(texts.find("end"), std::string::npos);
  EXPECT_GE(bullets, kLevels);
}

// A list that fills a table cell ends with its last item: no empty numbered or bulleted paragraph is
// left after it in the cell (it would show as a stray "3." or bullet), and the next cell keeps its text.
TEST_F(Lists, ListFillingACellLeavesNoEmptyItemBehind) {
  for (const char* html : {"<table><tr><td><ol><li>a</li><li>b</li></ol></td><td>c</td></tr></table>",
                           "<table><tr><td><ul><li>a</li><li>b</li></ul></td><td>c</td></tr></table>",
                           "<table><tr><td>x<ol><li>a</li><li>b</li></ol></td><td>c</td></tr></table>",
                           "<table><tr><td><ol><li>a<ol><li>b</li></ol></li></ol></td><td>c</td></tr></table>",
                           "<table>\n<tr>\n<td>\n<ol>\n<li>a</li>\n<li>b</li>\n</ol>\n</td>\n<td>c</td>\n</tr>\n</table>",
                           "<table><tr><td><ol><li>a</li><li>b</li></ol></td></tr><tr><td>c</td></tr></table>"}) {
    NewNote();
    ASSERT_EQ(Append(3, html), 0) << html;
    std::string seen;
    for (const auto& p : Paragraphs()) {
      seen += (p.text.empty() ? "()" : p.text) + ":" + TypeOf(p.pab) + " ";
      EXPECT_FALSE(p.text.empty() && TypeOf(p.pab) != "-") << html << "\n" << seen;
    }
    EXPECT_NE(seen.find("c:-"), std::string::npos) << html << "\n" << seen;
  }
}

TEST(ListsRoundTrip, RenderedCheckBoxListsComeBackAsCheckBoxes) {
  // Import a page, render the field with "nsf render", import the rendered page into a second note: its
  // list paragraphs have the same types, check boxes included.
  qvtest::TempNotesIni ini;
  std::ofstream(ini.File("page.html"))
      << "<html><body><ul><li>dot<ul><li>ring</li></ul></li></ul><ol type=i><li>roman</li></ol>"
         "<ul class=checked><li>done</li></ul><ul class=unchecked><li>open</li></ul></body></html>";
  std::ofstream(ini.File("check.py")) << R"PY(
import json, subprocess, sys
NSF = sys.argv[1]
def nsf(*a, stdin=None):
    p = subprocess.run([NSF, *a], input=stdin, capture_output=True, timeout=120)
    assert p.returncode == 0, (a, p.stdout[-500:], p.stderr[-500:])
    return p.stdout.decode()
subprocess.run([NSF, 'create', 'd.nsf'], check=True, capture_output=True)
def types(path):
    unid = nsf('put', 'd.nsf', stdin=b'{"Form": "x", "Body": ""}').strip()
    nsf('rt', 'd.nsf', unid, 'Body', 'convert')
    records = json.loads(nsf('rt', 'd.nsf', unid, 'Body', 'import-html', path))['result']['records']
    defs, out, current = {}, [], None
    for r in records:
        if r['sig'] == 'CDPABDEFINITION': defs[r['id']] = (r['flags'], r['flags2'])
        if r['sig'] == 'CDPABREFERENCE': current = defs.get(r['id'])
        if r['sig'] == 'CDTEXT' and r['text'].strip():
            f, f2 = current
            out.append((r['text'], f & 0x1400, f2 & 0x3802))
    return unid, out
unid, first = types('page.html')
nsf('render', 'd.nsf', unid, '--item', 'Body', '--out', 'out.html')
_, second = types('out.html')
print(first)
print(second)
assert first == second, (first, second)
assert ('done', 0x400, 0x2) in second and ('open', 0x400, 0x2000) in second, second
print('ok')
)PY";
  const std::string cmd = "cd '" + ini.dir() + "' && python3 check.py '" QUORVEL_BINARY_DIR "/tools/nsf' >py.txt 2>&1";
  const int status = std::system(cmd.c_str());
  std::ifstream in(ini.File("py.txt"));
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ss.str();
  EXPECT_NE(ss.str().find("ok"), std::string::npos) << ss.str();
}

}  // namespace
