// The page end on real notes: the attached-images trailer with its data markers replaced by the
// attachments' bytes, inside the body or after everything in a page without one; and the closers of a
// page rendered for a collection's JSON export, each written once (python's json, xmllint).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "collection/colli.h"
#include "render/graphics_records.h"
#include "render/page_fixture.h"
#include "session/base64.h"
#include "session/pool.h"
#include "support/nsf_tool.h"
#include "support/required_tool.h"

namespace {

using rendertest::PageTest;

std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class PageEndTest : public PageTest {
 protected:
  // A note whose body holds an attachment hotspot for each name between two texts, each name attached
  // with its own bytes by the nsf tool.
  bool MakeNote(const std::vector<std::pair<std::string, std::string>>& files) {
    qvtest::CdRecords r;
    r.PabDefinition(1).PabReference(1).Paragraph().Text("before ");
    for (const auto& [name, bytes] : files) {
      r.Whole(grtest::AttachmentHotspotBegin(name, name));
      r.Whole(grtest::Graphic(480, 480, true)).Whole(grtest::ImageHeader(1, 32, 32, 60));
      grtest::Bytes picture(60, 7);
      for (const auto& s : grtest::Segments(picture)) r.Whole(s);
      r.Whole(grtest::Rec(170, 2));
    }
    r.Text(" after").Paragraph();
    unid_ = qvtest::StoreRichTextNote(db_, r);
    for (const auto& [name, bytes] : files) {
      const std::string path = ini_.File("attach.bin");
      std::ofstream(path, std::ios::binary) << bytes;
      if (!Attach(path, name)) return false;
    }
    return Reopen() != nullptr;
  }
  static std::string Base64Of(const std::string& raw) {
    std::string out(raw.size() / 3 * 4 + 8, '\0');
    std::uint32_t count = 0;
    EncodeBufferBase64(nullptr, out, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()),
                       nullptr, 0, 0, &count);
    out.resize(count);
    return out;
  }
  std::string Lint(const std::string& page, bool valid = true) {
    if (!qvtest::HaveTool("xmllint")) return "";
    const std::string path = SavePage(page, "lint.xhtml");
    const std::string command = std::string("XML_CATALOG_FILES=/etc/xml/catalog xmllint --noout --nonet ") +
                                (valid ? "--valid '" : "'") + path + "' 2>'" + ini_.File("lint.txt") + "'";
    return std::system(command.c_str()) == 0 ? "" : qvtest::Slurp(ini_.File("lint.txt"));
  }
};

TEST_F(PageEndTest, TrailerMarkersBecomeTheAttachmentsData) {
  QV_REQUIRE_TOOL(qvtest::HaveTool("xmllint"), "xmllint");
  std::string png = "\x89PNG\r\n\x1a\n";
  for (int i = 0; i < 5000; ++i) png += static_cast<char>(i * 13 % 256);
  const std::string gif = "GIF89a-second picture";
  ASSERT_TRUE(MakeNote({{"pic.png", png}, {"two.gif", gif}}));
  const std::string options =
      "AttachmentHandling=DISK AttachmentDirectory='" + ini_.File("files") + "' ImageAttachmentsAtBottom=Yes DataImages=Max";
  std::string page = Render("XHTML 1.0", options);
  // Each marker is replaced by the bytes of the attachment it names, in the body's last part.
  const std::size_t trailer = page.find("<h2>Attached images</h2>");
  ASSERT_NE(trailer, std::string::npos) << page;
  const std::size_t first = page.find("<img src=\"data:image/png;base64," + Base64Of(png) + "\"", trailer);
  const std::size_t second = page.find("<img src=\"data:image/gif;base64," + Base64Of(gif) + "\"", trailer);
  EXPECT_NE(first, std::string::npos) << page.substr(trailer, 600);
  EXPECT_LT(first, second);
  EXPECT_EQ(page.find("<["), std::string::npos);
  EXPECT_LT(page.find(" after"), trailer);
  const std::size_t body_end = page.find("</body>");
  EXPECT_LT(second, body_end);
  EXPECT_EQ(page.substr(body_end), "</body></html>") << page.substr(body_end);
  EXPECT_EQ(Lint(page), "") << page;
  // A fragment has no body: the trailer follows every closing tag of the page.
  page = Render("XHTML 1.0", options + " Generation=Fragment");
  const std::size_t at = page.find("<br /><br /><br /><hr /><h2>Attached images</h2>");
  ASSERT_NE(at, std::string::npos) << page;
  EXPECT_EQ(page.find("</div>", at), std::string::npos) << page.substr(at);
  EXPECT_NE(page.find(Base64Of(gif), at), std::string::npos);
  std::string well_formed = "<div>" + page + "</div>";
  for (std::size_t n; (n = well_formed.find("&nbsp;")) != std::string::npos;) well_formed.replace(n, 6, "&#160;");
  EXPECT_EQ(Lint(well_formed, false), "") << page;
  // Without data images the picture is named by its location and no marker is left.
  page = Render("XHTML 1.0", "AttachmentHandling=DISK AttachmentDirectory='" + ini_.File("files") +
                                 "' ImageAttachmentsAtBottom=Yes");
  EXPECT_EQ(page.find("<["), std::string::npos) << page;
  EXPECT_EQ(page.find("data:image/png"), std::string::npos);
}

TEST_F(PageEndTest, CollectionJsonPageClosesItsBodyOnce) {
  QV_REQUIRE_TOOL(std::system("/usr/bin/python3 -c 'import json' 2>/dev/null") == 0, "python3");
  ASSERT_TRUE(Load(qvtest::CdRecords{}.Text("first").Paragraph().Text("second")));
  NuvexCollection collection(session_.get());
  struct Row {
    const char* options;
    const char* ending;
  } rows[] = {
      {"JSON=Yes", "</body></html>"},
      // The preset's fragment opens html and body of its own.
      {"JSON=Yes VarnLinks=Yes", "</body></html>"},
      {"JSON=Yes Generation=Fragment", "second</span>"},
  };
  for (const Row& row : rows) {
    char* text = chunk_->GenerateHTML("Everything", "XHTML 1.0", row.options, 0, &collection, nullptr, nullptr, nullptr,
                                      nullptr);
    std::string value = text ? text : "";
    if (text) PoolFree(session_.get(), __LINE__, "test", text);
    // The value is the inside of a JSON string (the export writes the quote that opens it): python reads
    // it back to the page.
    if (!value.empty() && value.front() == '"') value.erase(0, 1);
    std::ofstream(ini_.File("value.json"), std::ios::binary) << "\"" << value << "\"";
    const std::string out = ini_.File("page.html");
    ASSERT_EQ(std::system(("/usr/bin/python3 -c \"import json,sys; open(sys.argv[2],'w').write(json.load(open(sys.argv[1])))\" '" +
                           ini_.File("value.json") + "' '" + out + "' 2>'" + ini_.File("py.txt") + "'")
                              .c_str()),
              0)
        << row.options << "\n" << value << qvtest::Slurp(ini_.File("py.txt"));
    const std::string page = qvtest::Slurp(out);
    EXPECT_EQ(page.substr(page.size() - std::string(row.ending).size()), row.ending) << row.options << "\n" << page;
    EXPECT_LE(Count(page, "</body>"), 1u) << row.options << "\n" << page;
    EXPECT_LE(Count(page, "</html>"), 1u) << row.options << "\n" << page;
    if (std::string(row.options) == "JSON=Yes") {
      EXPECT_EQ(Lint(page), "") << page;
    }
  }
}

}  // namespace
