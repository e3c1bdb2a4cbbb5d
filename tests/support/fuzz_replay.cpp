// Runs a fuzz target's LLVMFuzzerTestOneInput over files, as a regression test in the normal builds
// (no libFuzzer needed): every file below the folders named on the command line, in name order, each
// from an exact-size heap copy so that the sanitizer builds see any read past its end. A missing folder
// is reported; the empty input always runs. Exits 0 when every input returned; a crash ends the run.
// Targets that make scratch files get a private TMPDIR, removed at the end.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::string scratch = (fs::temp_directory_path() / "qvreplayXXXXXX").string();
  if (::mkdtemp(scratch.data()) == nullptr) return 2;
  ::setenv("TMPDIR", scratch.c_str(), 1);
  struct Remove {
    std::string dir;
    ~Remove() {
      std::error_code ec;
      fs::remove_all(dir, ec);
    }
  } remove{scratch};
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    std::error_code ec;
    if (!fs::is_directory(argv[i], ec)) {
      std::fprintf(stderr, "fuzz_replay: no corpus folder %s (only the empty input runs)\n", argv[i]);
      continue;
    }
    for (const auto& entry : fs::recursive_directory_iterator(argv[i]))
      if (entry.is_regular_file()) files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(""), 0);
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto copy = std::make_unique<std::uint8_t[]>(std::max<std::size_t>(bytes.size(), 1));
    std::copy(bytes.begin(), bytes.end(), copy.get());
    std::printf("%s\n", file.filename().c_str());
    std::fflush(stdout);  // the last name printed is the input that crashed
    LLVMFuzzerTestOneInput(copy.get(), bytes.size());
  }
  std::printf("fuzz_replay: %zu inputs ran\n", files.size() + 1);
  return 0;
}
