// Independent checks through host tools: run a command and take its output, md5sum of bytes, cmp of two
// files. Callers guard them with QV_REQUIRE_TOOL (support/required_tool.h).
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

namespace qvtest {

// Runs a shell command; its standard output and error, and its exit status when asked.
inline std::string RunCommand(const std::string& command, int* exit_status = nullptr) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  if (exit_status) *exit_status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

inline void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// md5sum's 32 digits for the bytes (written to a scratch file first).
inline std::string Md5sum(std::span<const std::uint8_t> bytes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("qvmd5_" + std::to_string(::getpid()) + ".bin")).string();
  WriteFileBytes(path, bytes);
  const std::string out = RunCommand("md5sum '" + path + "'");
  std::filesystem::remove(path);
  return out.substr(0, 32);
}

// True when cmp finds the two files equal.
inline bool CmpEqual(const std::string& a, const std::string& b) {
  int status = -1;
  RunCommand("cmp '" + a + "' '" + b + "'", &status);
  return status == 0;
}

}  // namespace qvtest
