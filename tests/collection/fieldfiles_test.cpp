// Files the iteration export writes beside its output: a rich-text field whose name goes beyond ASCII
// makes its file under the UTF-8 form of the name, and the record names that very file; the pictures of
// an export file with such a name go into the folder named after it.
#include <cjson/cJSON.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "collection/iterrun.h"
#include "collection_fixture.h"
#include "platform/charset/lmbcs.h"
#include "render/graphics_records.h"
#include "support/file_text.h"
#include "support/shell.h"

namespace colltest {
namespace {

class FieldFilesTest : public CollectionTest {
 protected:
  // A saved document whose Body holds a 40x30 GIF picture followed by text.
  Doc SavedWithPicture() {
    using namespace enginetest;
    Bytes gif(64, 0x11);
    std::copy_n("GIF89a", 6, gif.begin());
    std::vector<Bytes> records = {PabDef(1), PabRef(1), grtest::Graphic(40, 30),
                                  grtest::ImageHeader(1, 40, 30, static_cast<std::uint32_t>(gif.size()))};
    for (Bytes& s : grtest::Segments(gif)) records.push_back(s);
    records.push_back(Text("after"));
    nsf::NOTEHANDLE note = 0;
    EXPECT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
    nsf::ItemAppend(note, 0, "Body", nsf::TYPE_COMPOSITE, rtfix::Records(records));
    return Saved(note);
  }
};

TEST_F(FieldFilesTest, NonAsciiFieldNameNamesTheFileOnDiskInUtf8) {
  using namespace enginetest;
  // A '-' in an item list starts a formula: the field is named without one.
  const std::string field = "Bericht\xC3\xA4\xC3\xB6\xC3\xBC\xE6\x97\xA5\xE6\x9C\xAC";  // Berichtäöü日本
  const std::string stored = plat::charset::Utf8ToLmbcs(field);
  ASSERT_NE(stored, field);
  nsf::NOTEHANDLE note = 0;
  ASSERT_EQ(nsf::NoteCreate(db_[0], &note), plat::NOERROR);
  nsf::ItemAppend(note, 0, stored, nsf::TYPE_COMPOSITE,
                  rtfix::Records({PabDef(1), PabRef(1), Text("to a file"), Paragraph()}));
  const Doc d = Saved(note);
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));

  struct Case {
    const char* option;
    const char* extension;
    const char* content;
  };
  for (const Case& k : {Case{"Yes", ".htm", "to a file"}, Case{"MHT", ".mht", "MIME-Version"}}) {
    SCOPED_TRACE(k.option);
    const std::string out = ini_.File(std::string("fields_") + k.extension[1] + ".json");
    const std::string options = std::string("RTFieldsToFiles='") + k.option + "'";
    c.SaveAsIterInternal(out.c_str(), nullptr, stored.c_str(), nullptr, kIterJSON, options.c_str(), 0, nullptr, 1,
                         nullptr, nullptr, nullptr);
    EXPECT_EQ(c.last_error, 0);
    const std::string dir = out.substr(0, out.size() - 5) + "_files/";
    const std::string expected = dir + d.Text() + "_" + field + k.extension;
    EXPECT_NE(qvtest::Slurp(expected).find(k.content), std::string::npos) << expected;
    // The record's value is the path of the file as it is on disk.
    const std::string json = qvtest::Slurp(out);
    std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(json.c_str()), cJSON_Delete);
    ASSERT_TRUE(root) << json;
    const cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root.get(), "quorvel-results"), "documents");
    const cJSON* first = cJSON_IsArray(docs) ? cJSON_GetArrayItem(docs, 0) : nullptr;
    const cJSON* value = first ? cJSON_GetObjectItem(first, field.c_str()) : nullptr;
    ASSERT_TRUE(cJSON_IsString(value)) << json;
    std::string named = value->valuestring;
    for (char& ch : named)
      if (ch == '\\') ch = '/';
    EXPECT_TRUE(std::filesystem::exists(named)) << named;
    EXPECT_EQ(std::filesystem::path(named).filename().string(), d.Text() + "_" + field + k.extension);
  }
}

// A folder in the caller's options is stored text (LMBCS) like every option value: the field's page and
// the pictures the page's rendering writes land together in the folder's UTF-8 form.
TEST_F(FieldFilesTest, AFolderGivenInStoredTextHoldsTheFieldFileAndItsPictures) {
  const Doc d = SavedWithPicture();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string folder = ini_.File("Bilder-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC");
  const std::string options = "RTFieldsToFiles='Yes' ImageHandling='DISK' AttachmentDirectory='" +
                              plat::charset::Utf8ToLmbcs(folder) + "' OutputToEvent='Yes'";
  c.SaveAsIterInternal(nullptr, nullptr, "Body", nullptr, kIterJSON, options.c_str(), 0, nullptr, 0, nullptr, nullptr,
                       nullptr);
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(ini_.dir()))
    if (entry.is_directory()) made.push_back(entry.path().filename().string());
  EXPECT_EQ(made, std::vector<std::string>{std::filesystem::path(folder).filename().string()});
  int pages = 0, pictures = 0;
  if (std::filesystem::is_directory(folder)) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
      pages += entry.path().filename() == d.Text() + "_Body.htm";
      pictures += entry.is_regular_file() && entry.path().extension() == ".gif";
    }
  }
  EXPECT_EQ(pages, 1);
  EXPECT_EQ(pictures, 1);
}

TEST_F(FieldFilesTest, PicturesOfANonAsciiExportFileGoIntoItsFolder) {
  const Doc d = SavedWithPicture();
  NuvexCollection c(session_.get());
  ASSERT_TRUE(c.AddDoc("", kNames[0], d.Text().c_str()));
  const std::string name = "Bericht-\xC3\xA4\xC3\xB6\xC3\xBC-\xE6\x97\xA5\xE6\x9C\xAC";  // Bericht-äöü-日本
  const std::string out = ini_.File(name + ".json");
  c.SaveAsIterInternal(out.c_str(), nullptr, "Body", nullptr, kIterJSON, "", 0, nullptr, 1, nullptr, nullptr, nullptr);
  EXPECT_EQ(c.last_error, 0);
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::directory_iterator(ini_.dir())) made.push_back(entry.path().filename().string());
  EXPECT_NE(std::find(made.begin(), made.end(), name + "_files"), made.end());
  int pictures = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(ini_.File(name + "_files")))
    pictures += entry.is_regular_file() && entry.path().extension() == ".gif";
  EXPECT_EQ(pictures, 1);
  // The record's page points at that picture: its img src, as python's HTML parser reads it and a browser
  // resolves it beside the export file, names the file on disk.
  const std::string json = qvtest::Slurp(out);
  std::unique_ptr<cJSON, decltype(&cJSON_Delete)> root(cJSON_Parse(json.c_str()), cJSON_Delete);
  ASSERT_TRUE(root) << json;
  const cJSON* docs = cJSON_GetObjectItem(cJSON_GetObjectItem(root.get(), "quorvel-results"), "documents");
  const cJSON* body = cJSON_GetObjectItem(
      cJSON_GetObjectItem(cJSON_IsArray(docs) ? cJSON_GetArrayItem(docs, 0) : nullptr, "Body"), "content");
  ASSERT_TRUE(cJSON_IsString(body)) << json;
  const std::string page = ini_.File("page.html");
  std::ofstream(page, std::ios::binary) << body->valuestring;
  const std::string script = ini_.File("src.py");
  std::ofstream(script) << "import html.parser, os, sys, urllib.parse\n"
                           "class P(html.parser.HTMLParser):\n"
                           "  def handle_starttag(self, tag, attrs):\n"
                           "    if tag == 'img':\n"
                           "      sys.stdout.write(os.path.join(sys.argv[2], urllib.parse.unquote(dict(attrs)['src'])))\n"
                           "P().feed(open(sys.argv[1], encoding='utf-8').read())\n";
  const std::string src = qvtest::Shell("python3 '" + script + "' '" + page + "' '" + ini_.dir() + "'");
  ASSERT_FALSE(src.empty()) << body->valuestring;
  EXPECT_TRUE(std::filesystem::is_regular_file(src)) << src;
  // Nothing was made under another form of the name.
  for (const std::string& m : made) EXPECT_TRUE(m.starts_with("Bericht-\xC3\xA4") || !m.starts_with("Bericht")) << m;
}

}  // namespace
}  // namespace colltest
