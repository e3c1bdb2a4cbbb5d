// Graphics, layers and layout regions through the whole rendering of a stored note (body loader,
// dispatcher, page generator), checked by xmllint; and the page generator's link icons taken from the
// caller's image list.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "render/graphics_records.h"
#include "render/imageoffsets.h"
#include "render/page_fixture.h"
#include "render/rendercontext.h"
#include "session/zipstor.h"
#include "support/required_tool.h"
#include "support/temp_env.h"

namespace {

using rendertest::PageTest;

grtest::Bytes Picture(std::size_t n) {
  grtest::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

qvtest::CdRecords PageRecords() {
  qvtest::CdRecords r;
  r.PabDefinition(1).PabReference(1).Paragraph().Text("before ");
  r.Whole(grtest::Graphic(2880, 1440, true)).Whole(grtest::ImageHeader(1, 40, 30, 300));
  for (const auto& s : grtest::Segments(Picture(300))) r.Whole(s);
  r.Text(" after").Paragraph();
  r.Whole(grtest::Begin(108)).Whole(grtest::Rec(108, 4));
  grtest::Bytes pos = grtest::Rec(107, 32);
  pos[2] = 1;
  grtest::SetLength(pos, 8, 0, 1440, 1);
  r.Whole(pos).Paragraph().Text("in the layer").Whole(grtest::End(108));
  r.Paragraph().Whole(grtest::Region(2160, 2880, 1440)).Whole(grtest::Element(184, 0, 0, 1440, 360, 0, "region text"));
  r.Whole(grtest::Rec(185, 4)).Paragraph().Text("end");
  return r;
}

TEST_F(PageTest, GraphicsLayersAndRegionsInAWholePageValidate) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  qvtest::TempDir dir;
  for (const char* options : {"", "DataImages=Yes", "StandardFontTags=Yes"}) {
    const std::string page = Render(PageRecords(), "XHTML 1.0", options);
    const std::string body = Body(page);
    EXPECT_NE(body.find("<img src=\""), std::string::npos) << body;
    EXPECT_NE(body.find(" height=\"96\" width=\"192\""), std::string::npos) << body;
    EXPECT_NE(body.find("before"), std::string::npos);
    EXPECT_NE(body.find(" after"), std::string::npos);
    EXPECT_NE(body.find("in the layer"), std::string::npos) << body;
    // Layers are divisions unless font tags are asked for (the dispatcher renders them inline then).
    if (std::string(options).empty()) {
      EXPECT_NE(body.find("<div style=\"position: absolute; top: 1.000000in;"), std::string::npos) << body;
    }
    EXPECT_NE(body.find("left:48px"), std::string::npos) << body;
    EXPECT_NE(body.find("region text"), std::string::npos) << body;
    EXPECT_NE(body.find("end"), std::string::npos);
    std::ofstream(dir.File("page.html")) << page;
    EXPECT_EQ(std::system(("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --valid --nonet '" +
                           dir.File("page.html") + "'").c_str()),
              0)
        << options << "\n" << page;
  }
}

// A layer whose content follows its positioning records with no paragraph record first keeps that
// content: every stored character reaches the page, in order, in every page kind.
TEST_F(PageTest, LayerTextWithoutALeadingParagraphReachesThePage) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  grtest::Bytes pos = grtest::Rec(107, 32);
  pos[2] = 1;
  grtest::SetLength(pos, 8, 0, 720, 1);
  grtest::Bytes box = grtest::Rec(106, 26);
  grtest::SetLength(box, 2, 0, 200, 2);
  const struct {
    const char* name;
    std::vector<grtest::Bytes> layer;  // after the begin and layer records
  } shapes[] = {
      {"text only", {pos, box, grtest::Text("first <one>"), grtest::Text(" second")}},
      {"text, then a paragraph", {pos, grtest::Text("first <one>"), grtest::Rec(129, 2), grtest::Text(" second")}},
      {"no positioning", {grtest::Text("first <one>"), grtest::Text(" second")}},
  };
  for (const auto& shape : shapes) {
    qvtest::CdRecords r;
    r.Paragraph().Text("lead ").Whole(grtest::Begin(108)).Whole(grtest::Rec(108, 4));
    for (const auto& rec : shape.layer) r.Whole(rec);
    r.Whole(grtest::End(108)).Paragraph().Text(" tail");
    for (const char* options : {"", "StandardFontTags=Yes"}) {
      SCOPED_TRACE(std::string(shape.name) + " / " + options);
      const std::string page = Render(r, "XHTML 1.0", options);
      Check(page, shape.name);
      std::string text = ReadBack(page);
      // Line breaks the renderer adds between elements are not stored text; a blank before markup is
      // written as a no-break space.
      std::string flat;
      for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 2, "\xC2\xA0") == 0) {
          flat += ' ';
          ++i;
        } else if (text[i] != '\n' && text[i] != '\r') {
          flat += text[i];
        }
      }
      EXPECT_NE(flat.find("lead first <one> second"), std::string::npos) << text << "\n" << page;
      EXPECT_NE(flat.find("second tail"), std::string::npos) << text;
      if (!*options && shape.layer.size() > 2) {
        EXPECT_NE(page.find("<div style=\"position: absolute; top: 0.500000in;"), std::string::npos) << page;
      }
    }
  }
}

TEST_F(PageTest, LinkIconsComeFromTheImageList) {
  qvtest::CdRecords r;
  grtest::Bytes link(4 + 40 + 4, 0);
  plat::StoreU16(link.data(), 0xFF92);
  plat::StoreU16(link.data() + 2, static_cast<std::uint16_t>(link.size()));
  for (int i = 0; i < 40; ++i) link[4 + i] = static_cast<std::uint8_t>(i + 1);
  link[44] = 'c';
  r.Paragraph().Whole(link).Text("x");
  ASSERT_TRUE(Load(r));
  _Image_Offset_Info collapse{0, 0, "_a_collapse", "/img/collapse.gif", 0, nullptr};
  _Image_Offset_Info doc{0, 0, "_a_doclink", "/img/doc.gif", 0, &collapse};
  std::vector<char> out(kRenderBufferSize);
  std::uint32_t length = static_cast<std::uint32_t>(out.size());
  char name[256];
  chunk_->GenerateHTMLToMime(0, 0, "HTML", "", 0, out.data(), &length, 0, name, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, nullptr, &doc, nullptr, 0);
  const std::string page(out.data(), length);
  EXPECT_NE(page.find("src=\"/img/doc.gif\""), std::string::npos) << page;
  // An option names the icon before the list does.
  length = static_cast<std::uint32_t>(out.size());
  chunk_->GenerateHTMLToMime(0, 0, "HTML", "DoclinkGraphic=/opt/d.gif/", 0, out.data(), &length, 0, name, nullptr,
                             nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &doc, nullptr, 0);
  EXPECT_NE(std::string(out.data(), length).find("src=\"/opt/d.gif\""), std::string::npos);
}

// An EPUB page names an image resource by the database slot its caller passes: the package stores the
// resources of each slot in a folder of their own.
TEST_F(PageTest, EpubPagesNameImageResourcesByTheirDatabaseSlot) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("unzip"), "unzip");
  qvtest::CdRecords r;
  r.Paragraph().Whole(grtest::Graphic()).Whole(grtest::ResourceRef("logo.gif")).Text("x");
  ASSERT_TRUE(Load(r));
  const struct {
    std::uint16_t slot;
    const char* src;
  } cases[] = {{0, " src=\"imageres/logo.gif\""}, {3, " src=\"imageres/db3/logo.gif\""}};
  for (const auto& k : cases) {
    zipstorage archive(session_.get());
    ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
    chunk_->GenerateHTMLToEPub(&archive, "OEBPS/c.xhtml", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr, k.slot);
    ASSERT_EQ(CloseZipWriter(&archive), 0);
    const std::string path = ini_.File("book.zip");
    ASSERT_EQ(WriteZipToFile(&archive, path.c_str()), 0);
    const std::string page_file = ini_.File("c.xhtml");
    ASSERT_EQ(std::system(("unzip -p '" + path + "' OEBPS/c.xhtml >'" + page_file + "'").c_str()), 0);
    const std::string page = qvtest::Slurp(page_file);
    EXPECT_NE(page.find(k.src), std::string::npos) << page;
    EXPECT_NE(page.find(" alt=\"Image resource: logo.gif\""), std::string::npos) << page;
  }
}

}  // namespace
