// The chunk's HTML append over real notes: the source words, the package opened by one call and read by
// the next (a zip made by python's zipfile), a file from the disk, inline text, and the JSON members of
// the rich-text kinds stored as rich text.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/engine_fixture.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/htmlinto.h"
#include "richtext/item/longpage.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/textruns.h"
#include "session/lsxsessi.h"
#include "session/zipstor.h"
#include "support/required_tool.h"
#include "support/shell.h"

namespace {

using enginetest::Bytes;

// The texts of the runs of a body, joined.
std::string BodyText(const Bytes& v) {
  std::string text;
  for (const itemtest::TextRun& r : itemtest::Runs(v)) text += r.text;
  return text;
}

class AppendHtml : public enginetest::EngineDb {
 protected:
  NuvexRTItem* Fresh() {
    NuvexRTItem* item = Body({enginetest::PabDef(1), enginetest::PabRef(1), enginetest::Text("start")});
    return item;
  }
  std::string Committed(NuvexRTItem* item) {
    EXPECT_EQ(item->Commit(), plat::NOERROR);
    return BodyText(Stored());
  }
  void MakePackage() {
    QV_REQUIRE_TOOL(qvtest::HaveTool("python3"), "python3");
    std::ofstream(ini_.File("mk.py"))
        << "import zipfile, sys\n"
           "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
           "    z.writestr('page.htm', '<html><body><p>from the package</p></body></html>')\n"
           "    z.writestr('other.htm', '<p>second entry</p>')\n";
    int rc = 0;
    qvtest::Shell("python3 " + ini_.File("mk.py") + " " + ini_.File("pack.zip"), &rc);
    ASSERT_EQ(rc, 0);
  }
};

TEST_F(AppendHtml, PackageOpenedByNoneAndReadByFileWithoutReloading) {
  MakePackage();
  NuvexRTItem* item = Fresh();
  NuvexRTChunk* chunk = item->default_chunk;
  ASSERT_NE(chunk, nullptr);

  EXPECT_EQ(chunk->AppendHTML("NONE", "page.htm", "Package=pack.zip"), 0);
  zipstorage* held = session_->globals->package;
  ASSERT_NE(held, nullptr);
  EXPECT_NE(held->entries, nullptr);
  EXPECT_EQ(Committed(item), "start");  // nothing imported

  // The package's own file goes away: the entry still comes from the archive held in the session.
  std::remove(ini_.File("pack.zip").c_str());
  EXPECT_EQ(chunk->AppendHTML("file", "page.htm", "Package=pack.zip"), 0);
  EXPECT_EQ(chunk->last_program_code, 0);
  EXPECT_EQ(session_->globals->package, held);
  EXPECT_NE(Committed(item).find("from the package"), std::string::npos);

  // An unknown word changes nothing, not even the package.
  EXPECT_EQ(chunk->AppendHTML("Carrier", "other.htm", ""), 1028);
  EXPECT_EQ(session_->globals->package, held);

  // "FILE" without a package closes it and reads the disk.
  std::ofstream(ini_.File("disk.htm")) << "<p>from the disk</p>";
  EXPECT_EQ(chunk->AppendHTML("", ini_.File("disk.htm").c_str(), nullptr), 0);
  EXPECT_EQ(session_->globals->package, nullptr);
  const std::string text = Committed(item);
  EXPECT_NE(text.find("from the disk"), std::string::npos) << text;
  EXPECT_EQ(text.find("second entry"), std::string::npos) << text;
}

TEST_F(AppendHtml, SourceWords) {
  struct Row {
    const char* source;
    std::uint16_t status;
    bool imports;
  };
  const Row rows[] = {
      {"URL", 0, false},        {"none", 0, false},   {"inline", 0, true}, {"IN", 0, true},
      {"Inside-out", 0, true},  {"HTML", 1028, false}, {"BodyContextX", 1028, false},
  };
  for (const Row& row : rows) {
    NuvexRTItem* item = Fresh();
    EXPECT_EQ(item->default_chunk->AppendHTML(row.source, "<p>inline words</p>", nullptr), row.status) << row.source;
    const std::string text = Committed(item);
    EXPECT_EQ(text.find("inline words") != std::string::npos, row.imports) << row.source << ": " << text;
    // Each row starts from a fresh field.
    plat::nsf::ItemDelete(note_, "Body");
  }
}

TEST_F(AppendHtml, MissingFileShowsInTheProgramCodeNotTheStatus) {
  NuvexRTItem* item = Fresh();
  EXPECT_EQ(item->default_chunk->AppendHTML("FILE", ini_.File("absent.htm").c_str(), nullptr), 0);
  EXPECT_NE(item->default_chunk->last_program_code, 0);
}

TEST_F(AppendHtml, ImportIntoItemCommitsUtf8Text) {
  NuvexRTItem* item = Fresh();
  ASSERT_EQ(ImportHtmlIntoItem(item, "<p>caf\xC3\xA9 &amp; <b>bold</b></p>"), 0);
  const std::string text = BodyText(Stored());
  EXPECT_NE(text.find("bold"), std::string::npos) << text;
  EXPECT_NE(text.find("&"), std::string::npos) << text;
  EXPECT_EQ(ImportHtmlIntoItem(nullptr, "<p>x</p>"), plat::ERR_BAD_ARGUMENT_SYS);
}

// A page longer than one stored item reaches the field whole: every word, with the line ends inside the
// paragraphs read as blanks.
TEST_F(AppendHtml, ALongPageReachesTheFieldWhole) {
  const std::string page = itemtest::LongPage();
  ASSERT_GT(page.size(), 65406u);
  NuvexRTItem* item = Fresh();
  EXPECT_EQ(item->default_chunk->AppendHTML("IN", page.c_str(), nullptr), 0);
  EXPECT_EQ(item->default_chunk->last_program_code, 0);
  const std::string text = Committed(item);
  EXPECT_EQ(itemtest::MissingParagraphs(text), std::vector<int>{}) << text.substr(0, 400);
  EXPECT_GT(StoredValues("Body").size(), 1u);
}

}  // namespace
