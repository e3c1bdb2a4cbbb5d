// "UseStyleSheet=" with "ExportStylesheet=": the file resource's bytes are written to the path the page's
// head links to, below the page's folder; paths that leave that folder, a path that is a folder and the
// web face's refusal of server paths write nothing and leave the page whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "api/webguard.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/item.h"
#include "render/page_fixture.h"
#include "richtext/records/rtfixture.h"
#include "support/file_text.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace {

using rendertest::PageTest;
namespace fs = std::filesystem;

constexpr char kSheet[] = "p { color: red }\n/* \xC3\xA9t\xC3\xA9 */\n";

class ExportStyleSheetTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    plat::nsf::NOTEHANDLE resource = 0;
    ASSERT_EQ(plat::nsf::NoteCreate(db_, &resource), plat::NOERROR);
    plat::nsf::NoteClassSet(resource, plat::nsf::NOTE_CLASS_FORM);
    plat::nsf::ItemSetText(resource, "$TITLE", "site.css");
    plat::nsf::ItemSetText(resource, "$Flags", "g");
    const std::string data = kSheet;
    ASSERT_EQ(plat::nsf::ItemAppend(resource, 0, "$FileData", plat::nsf::TYPE_COMPOSITE,
                                    rtfix::Records({rtfix::FileHeader(static_cast<std::uint32_t>(data.size())),
                                                    rtfix::FileSegment(data)})),
              plat::NOERROR);
    ASSERT_EQ(plat::nsf::NoteUpdate(resource, 0), plat::NOERROR);
    plat::nsf::NoteClose(resource);
    base_ = ini_.File("pages");
    fs::create_directories(base_);
    qvtest::CdRecords r;
    r.PabDefinition(1).PabReference(1).Paragraph().Text("styled");
    ASSERT_NE(Load(r), nullptr);
  }
  std::string RenderWith(const std::string& export_path) {
    return Render("HTML", "UseStyleSheet=site.css BasePathname='" + base_ + "' ExportStylesheet='" + export_path + "'");
  }
  std::string base_;
};

TEST_F(ExportStyleSheetTest, TheResourceIsWrittenWhereThePageLinksIt) {
  for (const char* path : {"site.css", "css\\deep/site.css"}) {
    const std::string page = RenderWith(path);
    EXPECT_NE(page.find("<link rel=\"stylesheet\" type=\"text/css\" href=\"" + std::string(path) + "\""),
              std::string::npos)
        << page;
    std::string relative = path;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    EXPECT_EQ(qvtest::Slurp(fs::path(base_) / relative), kSheet) << path;
    EXPECT_EQ(chunk_->last_notes_status, 0) << path;
  }
}

// The option is stored text (LMBCS) like every option value: a name beyond ASCII makes the file under its
// UTF-8 form, the name the page's link resolves to.
TEST_F(ExportStyleSheetTest, ANameBeyondAsciiIsWrittenUnderItsUtf8Form) {
  const std::string name = "css/Stil-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC.css";  // css/Stil-äöü-日本.css
  const std::string page = RenderWith(plat::charset::Utf8ToLmbcs(name));
  EXPECT_EQ(chunk_->last_notes_status, 0);
  EXPECT_EQ(qvtest::Slurp(fs::path(base_) / name), kSheet);
  std::vector<std::string> made;
  for (const auto& entry : fs::recursive_directory_iterator(base_))
    if (entry.is_regular_file()) made.push_back(fs::relative(entry.path(), base_).generic_string());
  EXPECT_EQ(made, std::vector<std::string>{name});
  // The link as python's HTML parser reads it (entities resolved) names that file.
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const fs::path saved = fs::path(ini_.File("page.html"));
  std::ofstream(saved, std::ios::binary) << page;
  const fs::path script = fs::path(ini_.File("href.py"));
  std::ofstream(script) << "import html.parser,sys\n"
                           "class P(html.parser.HTMLParser):\n"
                           "  def handle_starttag(self, tag, attrs):\n"
                           "    if tag == 'link': sys.stdout.write(dict(attrs)['href'])\n"
                           "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
  EXPECT_EQ(qvtest::Shell("python3 '" + script.string() + "' '" + saved.string() + "'"), name) << page;
}

TEST_F(ExportStyleSheetTest, PathsOutsideThePageFolderAndFoldersFailCleanly) {
  fs::create_directories(fs::path(base_) / "taken.css");
  const std::string outside = ini_.File("outside.css");
  // Each is reported as the rendering's status, and the page is written all the same.
  for (const std::string& path : {std::string("../escaped.css"), outside, std::string("taken.css")}) {
    const std::string page = RenderWith(path);
    EXPECT_NE(Body(page).find("styled"), std::string::npos) << path;
    EXPECT_NE(chunk_->last_notes_status, 0) << path;
  }
  EXPECT_FALSE(fs::exists(ini_.File("escaped.css")));
  EXPECT_FALSE(fs::exists(outside));
  EXPECT_TRUE(fs::is_directory(fs::path(base_) / "taken.css"));
  // The web face writes no server file at all.
  {
    WebRunScope web(session_.get());
    RenderWith("web.css");
  }
  EXPECT_FALSE(fs::exists(fs::path(base_) / "web.css"));
}

}  // namespace
