// Positioned divs of the HTML import: which divs become layers (inline position, offsets or z-index; not
// when hidden), the property text handed to the layer builder, and the layer records read back from a
// real database.
#include <gtest/gtest.h>

#include <string>

#include "cleaner_fixture.h"
#include "htmlimport/layers.h"
#include "import_fixture.h"

using namespace cleanertest;

namespace {

using qvimport::ImportDb;
using qvimport::Record;

TEST(Layers, PositionedAndPropertyText) {
  struct Row {
    const char* html;  // the element of id x
    int positioned;
    const char* text;  // the property text, or null when not a layer
  };
  const Row rows[] = {
      {"<div id=x style='position:absolute;left:10px;top:20px'>a</div>", 1,
       "position='absolute' left='10px' top='20px' LayerHTMLID='x' "},
      {"<div id=x style='z-index:5'>a</div>", 1, "LayerHTMLID='x' "},
      {"<div id=x style='z-index:999'>a</div>", 0, nullptr},
      {"<div id=x style='position:static'>a</div>", 1, "position='static' LayerHTMLID='x' "},
      {"<div id=x class=\"it's\" style='top:1px'>a</div>", 1, "top='1px' LayerHTMLClass=\"it's\" LayerHTMLID='x' "},
      {"<div id=x class=\"a'b&quot;c\" style='top:1px'>a</div>", 1, "top='1px' LayerHTMLClass=|a'b\"c| LayerHTMLID='x' "},
      {"<div id=x>a</div>", 0, nullptr},
  };
  for (const Row& row : rows) {
    Doc doc(row.html);
    EXPECT_EQ(IsPositionedElement(&doc.s.import, doc.ById("x"), 0), row.positioned) << row.html;
    if (row.text) {
      EXPECT_EQ(LayerPropertyText(&doc.s.import, doc.ById("x")), row.text) << row.html;
    }
  }
  // A very long class is cut so that the text stays within its 2,048 bytes.
  const std::string long_html = "<div id=x style='top:1px' class='" + std::string(5000, 'c') + "'>a</div>";
  Doc long_class(long_html.c_str());
  EXPECT_LT(LayerPropertyText(&long_class.s.import, long_class.ById("x")).size(), kLayerPropertyTextSize);
}

class LayerImport : public ImportDb {};

TEST_F(LayerImport, PositionedDivWritesLayerRecords) {
  ASSERT_EQ(Append(3, "<p>before</p><div style='position:absolute;left:10px;top:20px;z-index:3'>inside</div>"
                      "<div style='position:absolute;visibility:hidden'>hidden</div><p>after</p>"),
            0);
  int layers = 0, positions = 0;
  std::uint32_t z = 0;
  for (const Record& r : Stored()) {
    if (r.signature == 108) ++layers;
    if (r.signature == 107) {
      ++positions;
      z = r.raw.at(4) | (r.raw.at(5) << 8) | (r.raw.at(6) << 16) | (static_cast<std::uint32_t>(r.raw.at(7)) << 24);
    }
  }
  EXPECT_EQ(layers, 1);
  EXPECT_EQ(positions, 1);
  EXPECT_EQ(z, 3u);
  EXPECT_EQ(Texts(), "before|inside|hidden|after");
}

}  // namespace
