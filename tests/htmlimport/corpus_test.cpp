// Every input of HTML Tidy's regression corpus through the four parse drivers: no crash, no leak (under
// the sanitizer builds), no hang (each parse within a time limit), and a sound tree whenever one is made.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cleaner_fixture.h"
#include "htmlimport/cleaner_output.h"
#include "htmlimport/cleaner_print.h"
#include "richtext/records/cdrecord.h"

using namespace cleanertest;

namespace {

// Compared with the elapsed time once a driver has returned, so it reports a slow parse and does
// not interrupt one.
constexpr double kSecondsPerParse = 20.0;

// Gives an empty list when neither folder exists, which the test turns into a skip. The error_code
// overloads make a missing folder a plain false where the others would throw.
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
  // Directory iteration has no fixed order, and the test picks each file's options by its index,
  // so sorting keeps a file paired with the same options from run to run.
  std::sort(files.begin(), files.end());
  return files;
}

// One text record per 60,000 bytes, paragraph records between them.
struct RecordBody {
  // Owns the bytes that the nodes point into. The constructor fills it completely before any
  // address is taken, and sizes nodes once, because the links and first_record point at its
  // elements.
  std::vector<std::vector<std::uint8_t>> data;
  std::vector<cdrecord_info> nodes;
  rtbody_info body;
  explicit RecordBody(const std::string& text) {
    for (std::size_t at = 0; at < text.size(); at += 60000) {
      const std::string piece = text.substr(at, 60000);
      // An eight-byte header comes first. Bytes 2 and 3 take the length of header and text, low
      // byte first: a full piece of 60,000 gives 60,008, or 0xEA68, stored as 0x68 0xEA. The
      // 60,000 limit keeps that sum within 16 bits.
      std::vector<std::uint8_t> r = {0x85, 0xFF, 0, 0, 1, 0, 0, 10};
      r[2] = static_cast<std::uint8_t>((8 + piece.size()) & 0xFF);
      r[3] = static_cast<std::uint8_t>((8 + piece.size()) >> 8);
      r.insert(r.end(), piece.begin(), piece.end());
      data.push_back(std::move(r));
      data.push_back({0x81, 2});
    }
    nodes.resize(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
      // Size 2 marks a paragraph record without doubt: a text record has its header and at least
      // one byte of text, so 9 or more.
      nodes[i].signature = data[i].size() == 2 ? 129 : 0xFF85;
      nodes[i].record_length = static_cast<std::uint32_t>(data[i].size());
      nodes[i].data = data[i].data();
      if (i) nodes[i - 1].InsertAfter(&nodes[i]);
    }
    // An empty text makes no records, so the driver is then given a body whose first record is
    // null.
    body.first_record = nodes.empty() ? nullptr : &nodes[0];
  }
};

// Takes whatever status and tree a driver left. The tree is checked whenever there is a root, even
// if the status is not 0.
void CheckTree(const htmlimport_info& import, std::uint16_t status, const std::string& what) {
  EXPECT_TRUE(status == 0 || status == 257 || status == 14409) << what << ": " << status;
  if (!import.root) return;
  EXPECT_TRUE(CheckNodeIntegrity(import.root)) << what;
  // The printer reaches every node.
  std::vector<char> buffer(1 << 20);
  cleaner_output_info sink;
  sink.encoding = kCleanerUtf8;
  InitCleanerOutput(&sink, buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  PrintCleanerNodes(import.parser, import.root->content, &sink);
  // The output was set up on the memory buffer, so a file must not have appeared in the sink after
  // printing.
  EXPECT_EQ(sink.file, nullptr) << what;
}

TEST(CleanerCorpus, EveryInputThroughTheFourDrivers) {
  const auto files = CorpusFiles();
  if (files.empty()) GTEST_SKIP() << "../shared/corpora/tidy-html5-tests is not present";
  // One entry per file, by index modulo four: file 5 gets the second. All four drivers run with
  // that same entry.
  const char* const options[] = {"indent", "clean CharEncoding=latin1", "CharEncoding=raw omit upper", "asxhtml numeric"};
  std::size_t parses = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    std::ifstream in(files[i], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const char* option = options[i % std::size(options)];
    const std::string what = files[i].filename().string() + " [" + option + "]";
    for (int driver = 0; driver < 4; ++driver) {
      const auto start = std::chrono::steady_clock::now();
      ScopedImport s;
      std::uint16_t status = 0;
      switch (driver) {
        case 0: status = ParseHtmlString(text.data(), static_cast<std::uint32_t>(text.size()), option, 1, &s.import, nullptr); break;
        case 1: status = ParseHtmlFile(files[i].c_str(), option, &s.import); break;
        // The records are gone when this block ends, before CheckTree walks the tree, so a tree
        // that still pointed into their bytes would be read after their release.
        case 2: {
          RecordBody records(text);
          status = ParseHtmlRichTextItem(&records.body, 0, option, &s.import);
          break;
        }
        case 3: status = ParseXmlString(text.data(), static_cast<std::uint32_t>(text.size()), option, &s.import); break;
      }
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      EXPECT_LT(seconds, kSecondsPerParse) << what << " driver " << driver;
      // The file driver is left out here: for an empty file it need only give one of the statuses
      // CheckTree accepts.
      if (text.empty() && driver != 1) {
        EXPECT_EQ(status, 0) << what;
      }
      CheckTree(s.import, status, what + " driver " + std::to_string(driver));
      ++parses;
    }
    // Options change the global settings, so they are cleared before the next file, which has
    // other options.
    g_CleanerSettings = cleaner_settings_info{};
  }
  std::printf("%zu corpus files, %zu parses\n", files.size(), parses);
}

}  // namespace
