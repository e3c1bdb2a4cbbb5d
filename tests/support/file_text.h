// Test helper: the whole content of a file, read as bytes (no newline translation). A file that is missing
// or cannot be opened gives an empty string, as does an empty file: a check that needs the file to exist
// tests for it itself (or compares with a non-empty expected content).
#pragma once
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace qvtest {

inline std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace qvtest
