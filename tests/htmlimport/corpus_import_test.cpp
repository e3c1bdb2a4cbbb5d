// Every input of HTML Tidy's regression corpus through the import's text and file front ends into a
// stored rich-text field: no crash, leak or hang (under the sanitizer builds), and only the statuses an
// import may give.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "htmlimport/frontends.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/rtfixture.h"

namespace {

std::vector<std::filesystem::path> CorpusFiles() {
  std::vector<std::filesystem::path> files;
  // Beside the project's checkout, or beside the folder of its worktrees.
  std::filesystem::path root = std::filesystem::path(QUORVEL_SOURCE_DIR) / "../shared/corpora/tidy-html5-tests";
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec))
    root = std::filesystem::path(QUORVEL_SOURCE_DIR) / "../../shared/corpora/tidy-html5-tests";
  if (!std::filesystem::is_directory(root, ec)) return files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ec))
    if (entry.is_regular_file()) files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

class CorpusImport : public rtfix::RichTextDb {};

TEST_F(CorpusImport, TidyCorpusThroughTheFrontEnds) {
  const std::vector<std::filesystem::path> files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "../shared/corpora/tidy-html5-tests is absent";
  const std::set<std::uint16_t> allowed = {0, 257, 259, 263, 14409};
  std::size_t converted = 0;
  for (const auto& path : files) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    for (std::uint32_t kind : {3u, 1u}) {
      plat::nsf::NOTEHANDLE note = 0;
      ASSERT_EQ(plat::nsf::NoteCreate(db_, &note), plat::NOERROR);
      ASSERT_EQ(plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, rtfix::Records({rtfix::TextRecord("")})),
                plat::NOERROR);
      auto* item = new NuvexRTItem(session_.get());
      ASSERT_EQ(item->ConnectBackend(note, "Body", 0), plat::NOERROR);
      NuvexRTChunk* chunk = item->DefineChunk("Everything");
      ASSERT_NE(chunk, nullptr);
      // The inline text stops at its first zero byte, as a caller's text does.
      const std::string data = kind == 3 ? text.substr(0, text.find('\0')) : path.string();
      chunk->AlterRichText(2448, kind, 0, 0, 0, data.c_str(), nullptr, nullptr, nullptr);
      const std::uint16_t status = LastHtmlImportStatus();
      EXPECT_TRUE(allowed.count(status)) << path << " kind " << kind << ": " << status;
      if (status == 0) ++converted;
      delete item;
      plat::nsf::NoteClose(note);
    }
  }
  EXPECT_GT(converted, files.size());  // most inputs convert through both front ends
}

}  // namespace
