// Alternate texts of imported images are stored in the native character set: imported and rendered
// again, every image's alt attribute, as python's html.parser reads it, is the source's text.
#include <gtest/gtest.h>

#include <string>

#include "roundtrip_fixture.h"
#include "support/pillow.h"
#include "support/required_tool.h"

namespace {

constexpr const char* kPixel =
    "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAQAAAADCAIAAAA7ljmRAAAAEElEQVR4nGP4z8AARww4OQD1MQv1NXv7ggAAAABJ"
    "RU5ErkJggg==";

constexpr const char* kAltScript = R"PY(
import sys
from html.parser import HTMLParser
class P(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.alts = []
    def handle_starttag(self, tag, attrs):
        if tag == "img":
            self.alts.append(dict(attrs).get("alt", "(none)"))
    handle_startendtag = handle_starttag
p = P()
p.feed(open(sys.argv[1], encoding="utf-8").read())
sys.stdout.write("\n".join(p.alts))
)PY";

class AltTextRoundTrip : public qvimport::ImportRenderTest {};

// Each text goes once through a graphic that refers to an attachment by name (its alternate text travels
// in the builder's option text) and once through a picture embedded from bytes. The texts hold letters
// outside ASCII, a character whose native form holds a zero byte (U+4E00), one whose native form holds an
// apostrophe byte (U+2713), an apostrophe, and an option key.
TEST_F(AltTextRoundTrip, RenderedAltTextsAreTheSourceTexts) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const std::string texts[] = {"\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", "\xE4\xB8\x80 \xE2\x9C\x93 it's",
                               "x HSpace='9' \xC3\xBC", "plain"};
  std::string page = "<html><body>";
  std::string expected;
  for (const std::string& text : texts) {
    page += "<p><img alt=\"" + text + "\" src=\"$File/a.gif?OpenElement\"> <img alt=\"" + text +
            "\" width=\"4\" height=\"3\" src=\"" + kPixel + "\"></p>";
    expected += (expected.empty() ? "" : "\n") + text + "\n" + text;
  }
  page += "</body></html>";
  ASSERT_TRUE(Import(page));
  const std::string html = SavePage(Render("XHTML 1.0", ""), "alt.xhtml");
  bool ok = false;
  const std::string alts = qvtest::RunPython(ini_.File("alt.py"), kAltScript, "'" + html + "'", &ok);
  ASSERT_TRUE(ok) << alts;
  EXPECT_EQ(alts, expected);
}

}  // namespace
