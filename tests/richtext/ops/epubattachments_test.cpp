// Attachment placeholders of EPUB packages: paths, entries and ids as rows, the placeholders of a real
// chunk checked by unzip, python's zipfile, xmllint, giftext and identify, and the attachments-only test.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/ops/epubattachments.h"
#include "richtext/ops/graphic_records.h"
#include "session/epubmanifest.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"
#include "support/required_tool.h"
#include "support/shell.h"

using namespace enginetest;
using plat::cd::StoreU16;

namespace {

using graphicrecords::FileHotspot;

// Takes each row through the three steps in turn: folder and file names to a path, path to a
// package entry, entry to a manifest id.
TEST(EpubPlaceholders, PathsEntriesAndIds) {
  struct Row {
    const char* folder;
    const char* stored;
    const char* original;
    // Backslashes become slashes and the extension gives way to .gif. With an original name given,
    // the stored name ATT1XYZ is still the one used.
    const char* entry;  // empty: refused
    // Made from the entry without its final .gif: slashes and dots become underscores, a leading
    // digit becomes "x" (1st gives xst), and only the last 32 characters are kept, which is why
    // the long path begins with "ames_".
    const char* id;
  } rows[] = {
      {"images\\", "a.pdf", "", "images/a.gif", "images_a"},
      {"images", "a.pdf", "", "images/a.gif", "images_a"},
      {"f", "ATT1XYZ", "report.pdf", "f/ATT1XYZ.gif", "f_ATT1XYZ"},
      {"", "x.gif", "", "x.gif.gif", "x_gif"},
      {"", "noext", "", "noext.gif", "noext"},
      {"deep\\folder\\names", "a-very-long-attachment-name.pdf", "", "deep/folder/names/a-very-long-attachment-name.gif",
       "ames_a-very-long-attachment-name"},
      {"", "1st.pdf", "", "1st.gif", "xst"},
      {"..", "a.pdf", "", "", ""},
      {"\\abs", "a.pdf", "", "", ""},
      {"a\\..\\..", "b.pdf", "", "", ""},
  };
  for (const Row& row : rows) {
    const std::string path = PlaceholderPath(row.folder, row.stored, row.original);
    // A path that is absolute or contains ".." yields an empty entry, so no such name can reach
    // the archive.
    const std::string entry = PlaceholderEntry(path);
    EXPECT_EQ(entry, row.entry) << row.folder << " " << row.stored;
    // A refused path has no entry, and so no id to compare.
    if (!entry.empty()) {
      EXPECT_EQ(PlaceholderId(entry), row.id) << entry;
    }
  }
}

class EpubAttachments : public EngineDb {};

TEST_F(EpubAttachments, PlaceholdersGoIntoThePackageWithTheirManifestLines) {
  for (const char* tool : {"unzip", "python3", "xmllint", "giftext", "identify"})
    QV_REQUIRE_TOOL(qvtest::HaveTool(tool), tool);
  // Three cases in one chunk: a plain name, a stored name that differs from the original name, and
  // a name with characters that matter to file systems and to XML.
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), FileHotspot("a.pdf"), HotspotEnd(), Text("and"),
                                    FileHotspot("ATT1XYZ", "report.pdf"), HotspotEnd(), FileHotspot("R&D <1>.txt"),
                                    HotspotEnd(), Text("x")}),
                              "Everything");
  std::string manifest;
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  {
    // Lends the string to the session for this block only. AddAttachmentsToZip is not handed the
    // manifest, it reaches it through the session; once the block ends the session must no longer
    // know it.
    EpubManifestScope lend(session_.get(), &manifest);
    EXPECT_EQ(chunk->AddAttachmentsToZip(&archive, "images\\"), 0);
  }
  EXPECT_EQ(EpubManifestOf(session_.get()), nullptr);
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  const std::string dir = ::testing::TempDir();
  const std::string zip = dir + "/placeholders.zip";
  ASSERT_EQ(WriteZipToFile(&archive, zip.c_str()), 0);
  // Starts at -1 so that a command which never reports a status cannot pass as success.
  int status = -1;
  const std::string tested = qvtest::Shell("unzip -t '" + zip + "'", &status);
  EXPECT_EQ(status, 0) << tested;
  // The listing is sorted, so the order of entries in the archive does not matter; capitals sort
  // before small letters. In "R&D <1>.txt" the space and both angle brackets each become an
  // underscore, giving R&D__1_.gif, while the ampersand stays.
  EXPECT_EQ(qvtest::Shell("python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
                          "print(sorted((i.filename, i.compress_type==zipfile.ZIP_DEFLATED) for i in z.infolist()))\" '" + zip + "'"),
            "[('images/ATT1XYZ.gif', True), ('images/R&D__1_.gif', True), ('images/a.gif', True)]\n");
  EXPECT_NE(manifest.find("    <item href=\"images/a.gif\" id=\"images_a\" media-type=\"image/gif\"/>\r\n"), std::string::npos)
      << manifest;
  EXPECT_NE(manifest.find("href=\"images/ATT1XYZ.gif\" id=\"images_ATT1XYZ\""), std::string::npos) << manifest;
  // The entry name keeps a bare ampersand, but in the manifest attribute it has to be escaped.
  EXPECT_NE(manifest.find("href=\"images/R&amp;D__1_.gif\""), std::string::npos) << manifest;
  const std::string xml = dir + "/manifest.xml";
  // The manifest string is a run of item elements without a root, so it is wrapped in one to make
  // a document xmllint can parse.
  std::ofstream(xml) << "<manifest>\n" << manifest << "</manifest>\n";
  const std::string lint = qvtest::Shell("xmllint --noout '" + xml + "'", &status);
  EXPECT_EQ(status, 0) << lint;
  // The placeholder is a GIF whose header gives the size identify reads.
  const std::string gif = dir + "/a.gif";
  ASSERT_EQ(std::system(("unzip -p '" + zip + "' images/a.gif > '" + gif + "'").c_str()), 0);
  const std::string info = qvtest::Shell("giftext '" + gif + "'", &status);
  EXPECT_EQ(status, 0) << info;
  const std::string size = qvtest::Shell("identify -format '%w %h' '" + gif + "'");
  const std::size_t width_at = info.find("Width = ");
  ASSERT_NE(width_at, std::string::npos) << info;
  // Skips the 8 characters of "Width = "; atoi stops at the first character that is no digit.
  const int width = std::atoi(info.c_str() + width_at + 8);
  const int height = std::atoi(info.c_str() + info.find("Height = ") + 9);
  EXPECT_EQ(size, std::to_string(width) + " " + std::to_string(height));
}

TEST_F(EpubAttachments, NothingWithoutAPackageManifest) {
  // The same kind of chunk, but no EpubManifestScope is open: the call succeeds and adds no entry.
  NuvexRTChunk* chunk = Chunk(Body({Paragraph(), FileHotspot("a.pdf"), HotspotEnd(), Text("x")}), "Everything");
  zipstorage archive(session_.get());
  ASSERT_EQ(OpenZipForWrite(&archive, 0, nullptr), 0);
  EXPECT_EQ(chunk->AddAttachmentsToZip(&archive, "images"), 0);
  ASSERT_EQ(CloseZipWriter(&archive), 0);
  EXPECT_EQ(archive.entries, nullptr);
}

TEST_F(EpubAttachments, OnlyAttachments) {
  struct Row {
    const char* what;
    std::vector<Bytes> records;
    // The property counts the other way round from its name: 0 means nothing but attachments and
    // formatting, 1 means there is other content.
    double other_content;
  };
  // In the second row the text "a.pdf" stands between the hotspot and its end, so it belongs to
  // the attachment and does not count. In the third row the words come after the end and do.
  const std::vector<Row> rows = {
      {"formatting only", {PabDef(1), PabRef(1), Paragraph(), Text("")}, 0},
      {"an attachment", {Paragraph(), FileHotspot("a.pdf"), Text("a.pdf"), HotspotEnd(), Text("")}, 0},
      {"text", {Paragraph(), FileHotspot("a.pdf"), HotspotEnd(), Text("words")}, 1},
  };
  for (const Row& row : rows) {
    plat::nsf::ItemDelete(note_, "Body");
    NuvexRTChunk* chunk = Chunk(Body(row.records), "Everything");
    EXPECT_EQ(chunk->GetPropertyNumber("OnlyAttachments"), row.other_content) << row.what;
  }
}

}  // namespace
