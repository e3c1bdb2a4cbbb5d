// The JSONTestSuite parsing corpus the JSON tests read (../shared/corpora/json-test-suite/test_parsing,
// relative to the repository top): every file's name and bytes, in name order; empty when the corpus is
// absent (the tests then skip).
#pragma once
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qvtest {

struct CorpusFile {
  std::string name;
  std::string text;
};

inline std::filesystem::path JsonTestSuiteDir() {
  return std::filesystem::path(QUORVEL_SOURCE_DIR) / ".." / "shared" / "corpora" / "json-test-suite" /
         "test_parsing";
}

inline std::vector<CorpusFile> JsonTestSuiteFiles() {
  std::vector<CorpusFile> files;
  if (!std::filesystem::is_directory(JsonTestSuiteDir())) return files;
  for (const auto& entry : std::filesystem::directory_iterator(JsonTestSuiteDir())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    files.push_back({entry.path().filename().string(), bytes.str()});
  }
  std::sort(files.begin(), files.end(), [](const CorpusFile& a, const CorpusFile& b) { return a.name < b.name; });
  return files;
}

}  // namespace qvtest
