// Font lists and face names as the browser reads "font-family:": the substitute fonts of the options are
// lists ("Qvnosuchface,monospace" falls back to monospace, not to the browser's default face), and a
// stored face name that is no CSS identifier ("3 of 9 Barcode") still reaches the browser with its
// generic family instead of having the whole declaration dropped. Chromium measures each run against
// the same text set in monospace. Skipped with a message when chromium is not installed (outside CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "render/fontwriter.h"
#include "render/page_fixture.h"
#include "richtext/item/fonttable.h"
#include "support/required_tool.h"

namespace {

using qvtest::CdRecords;
using rendertest::PageTest;

constexpr char kSample[] = "iiiiiiii WWWWWWWW";

class FontFamilyBrowserTest : public PageTest {
 protected:
  // Stores a paragraph of three runs: face 1 (the page's default face, replaced by the first substitute
  // font), and two faces that no machine has, of the modern (monospace) family: "3 of 9 Barcode" (no
  // CSS identifier) and "Qvnosuch Face" (one).
  void Store() {
    CdRecords r;
    r.PabDefinition(1).PabReference(1);
    for (std::uint8_t face : {1, 10, 11}) r.Text(kSample).U8(4, face);
    r.Paragraph();
    unid_ = qvtest::StoreRichTextNote(db_, r);
    plat::UNIVERSALNOTEID id{};
    ASSERT_TRUE(ParseUnidText(&id, unid_, 0, 0, 0));
    plat::nsf::NOTEHANDLE note = 0;
    ASSERT_EQ(plat::nsf::NoteOpenByUnid(db_, id, 0, &note), plat::NOERROR);
    const std::vector<FontTableFace> faces = {{10, 0x30, "3 of 9 Barcode"}, {11, 0x30, "Qvnosuch Face"}};
    ASSERT_EQ(plat::nsf::ItemAppend(note, 0, "$Fonts", plat::nsf::TYPE_COMPOSITE, BuildFontTable(faces)),
              plat::NOERROR);
    ASSERT_EQ(plat::nsf::NoteUpdate(note, 0), plat::NOERROR);
    plat::nsf::NoteClose(note);
    ASSERT_NE(Reopen(), nullptr);
  }
  // Chromium's verdict on each run of the page: "mono" when it is as wide as the sample set in
  // monospace, else its width and computed family; then the widths of the sample in monospace and serif.
  std::string Measure(const std::string& type) {
    std::string page = Render(type, "SubstituteFont1=Qvnosuchface,monospace");
    const std::size_t end = page.rfind("</body>");
    if (end == std::string::npos) return "no </body> in\n" + page;
    page.insert(end,
                "<script type=\"text/javascript\">//<![CDATA[\n"
                "function w(e) { return e.getBoundingClientRect().width; }\n"
                "function ref(f) { var s = document.createElement('span'); s.className = 'qvref';\n"
                "  s.style.fontSize = '10pt'; s.style.fontFamily = f; s.textContent = '" + std::string(kSample) + "';\n"
                "  document.body.appendChild(s); return w(s); }\n"
                "var mono = ref('monospace'), serif = ref('serif'), out = [];\n"
                "var spans = document.getElementsByTagName('span');\n"
                "for (var i = 0; i < spans.length; i++) if (spans[i].style.fontSize == '10pt' &&\n"
                "    spans[i].textContent == '" + std::string(kSample) + "' && spans[i].className != 'qvref')\n"
                "  out.push(Math.abs(w(spans[i]) - mono) < 0.5 ? 'mono' : w(spans[i]) + ' ' +\n"
                "           getComputedStyle(spans[i]).fontFamily);\n"
                "out.push(mono != serif ? 'differ' : 'same widths');\n"
                "var pre = document.createElement('pre'); pre.id = 'qv-probe';\n"
                "pre.appendChild(document.createTextNode(out.join('|'))); document.body.appendChild(pre);\n"
                "//]]></script>");
    const std::string path = SavePage(page, type == "HTML" ? "fonts.html" : "fonts.xhtml");
    const std::string out = ini_.File("dom.txt");
    const std::string command = "timeout 120 chromium --headless --no-sandbox --disable-gpu --dump-dom 'file://" + path +
                                "' >'" + out + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return "chromium failed";
    const std::string dom = qvtest::Slurp(out);
    constexpr std::string_view kOpen = "id=\"qv-probe\">";
    const std::size_t at = dom.find(kOpen);
    if (at == std::string::npos) return "the probe did not run\n" + dom;
    return dom.substr(at + kOpen.size(), dom.find("</pre>", at) - at - kOpen.size());
  }
};

TEST_F(FontFamilyBrowserTest, FontListsAndNamesThatAreNoIdentifiersKeepTheirFallback) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("chromium"), "chromium");
  Store();
  for (const std::string type : {"HTML", "XHTML 1.0"}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(Measure(type), "mono|mono|mono|differ");
  }
}

// The text that stands after "font-family:" for a face name or font list.
TEST(FontFamilyText, NamesAndLists) {
  const struct {
    const char* face;
    const char* css;
  } rows[] = {
      {"Arial", "Arial"},
      {"Times New Roman", "Times New Roman"},
      {"Courier New,monospace", "Courier New, monospace"},
      {" Arial , sans-serif ", "Arial, sans-serif"},
      {"3 of 9 Barcode", "'3 of 9 Barcode'"},
      {"Wingdings 2", "'Wingdings 2'"},
      {"-2x", "'-2x'"},
      {"Default", "'Default'"},
      {"Default Sans Serif", "Default Sans Serif"},
      {"Two  blanks", "'Two  blanks'"},
      {"Helv.", "'Helv.'"},
      {"O'Brien,serif", "'O\\27 Brien', serif"},
      {"A;color:red", "'A\\3b color:red'"},
      {"Evil\" x=\"1", "'Evil\\22  x=\\22 1'"},
  };
  for (const auto& row : rows) EXPECT_EQ(CssFontFamilyText(row.face), row.css) << row.face;
}

}  // namespace
