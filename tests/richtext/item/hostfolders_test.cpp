// Folders named in an item export's options: the caller gives them in stored text (LMBCS), as it names
// the page; the files the rendering writes into them appear under the folders' UTF-8 names.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "render/graphics_records.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/item/rtitem.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace {

namespace fs = std::filesystem;
using enginetest::Bytes;

const std::string kFolder = "Bilder-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";  // Bilder-äöü-日本

// A body with one GIF picture.
std::vector<Bytes> PictureBody() {
  Bytes gif(64, 0x11);
  std::copy_n("GIF89a", 6, gif.begin());
  std::vector<Bytes> records = {enginetest::PabDef(1), enginetest::PabRef(1), grtest::Graphic(40, 30),
                                grtest::ImageHeader(1, 40, 30, static_cast<std::uint32_t>(gif.size()))};
  for (Bytes& s : grtest::Segments(gif)) records.push_back(s);
  records.push_back(enginetest::Text("after"));
  records.push_back(enginetest::Paragraph());
  return records;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  if (fs::is_directory(folder))
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class HostFolders : public enginetest::EngineDb {};

TEST_F(HostFolders, PicturesGoIntoTheUtf8FormOfAFolderGivenInStoredText) {
  NuvexRTItem* item = Body(PictureBody());
  const struct {
    const char* label;
    const char* key;  // the folder's option
  } rows[] = {
      {"ImageDirectory", "ImageDirectory="},
      {"BasePathname", "BasePathname="},
  };
  for (const auto& row : rows) {
    const fs::path root = fs::path(ini_.File("out")) / row.label;
    fs::create_directories(root);
    const std::string folder = (root / kFolder).string();
    const std::string page = plat::charset::Utf8ToLmbcs((root / "page.html").string());
    const std::string options =
        std::string("ImageHandling=DISK ") + row.key + "'" + plat::charset::Utf8ToLmbcs(folder) + "'";
    ASSERT_NE(options, plat::charset::LmbcsToUtf8(options));
    item->ExportToHTML(page.c_str(), "HTML", options.c_str(), 0, nullptr);
    EXPECT_EQ(item->last_notes_status, 0) << row.label;
    std::vector<std::string> made = Names(root);
    std::sort(made.begin(), made.end());
    EXPECT_EQ(made, (std::vector<std::string>{kFolder, "page.html"})) << row.label;
    // The picture lies below that folder (in a folder of the page's, for the base path).
    std::vector<std::string> pictures;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
      if (entry.is_regular_file()) pictures.push_back(fs::relative(entry.path(), folder).string());
    ASSERT_EQ(pictures.size(), 1u) << row.label;
    EXPECT_TRUE(pictures[0].ends_with(".gif")) << pictures[0];
  }
}

// A page named beyond ASCII: its pictures go into the folder named after the page, and the page points
// at them by that name.
TEST_F(HostFolders, APageNamedBeyondAsciiPointsAtThePicturesBesideIt) {
  NuvexRTItem* item = Body(PictureBody());
  const fs::path root = fs::path(ini_.File("named"));
  fs::create_directories(root);
  const std::string page = (root / "Bericht-\xC3\xA4\xC3\xB6\xC3\xBC.html").string();
  item->ExportToHTML(plat::charset::Utf8ToLmbcs(page).c_str(), "HTML", "ImageHandling=DISK Charset=UTF-8", 0, nullptr);
  EXPECT_EQ(item->last_notes_status, 0);
  std::vector<std::string> pictures;
  for (const auto& entry : fs::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().extension() == ".gif")
      pictures.push_back(fs::relative(entry.path(), root).generic_string());
  ASSERT_EQ(pictures.size(), 1u);
  // The image's source as a browser reads it (python's HTML parser, entities resolved).
  QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
  const std::string program =
      "import html.parser,sys\n"
      "class P(html.parser.HTMLParser):\n"
      "  def handle_starttag(self, tag, attrs):\n"
      "    if tag == 'img': sys.stdout.write(dict(attrs)['src'])\n"
      "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
  const fs::path script = root / "src.py";
  std::ofstream(script) << program;
  EXPECT_EQ(qvtest::Shell("python3 '" + script.string() + "' '" + page + "'"), pictures[0]);
}

}  // namespace
