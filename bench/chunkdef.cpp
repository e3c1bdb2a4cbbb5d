// The chunk-definition parser and printer against the floor: 1,000 typical definitions parsed into
// chains and printed back to canonical text, side by side with splitting the same texts at ";" and
// blanks with std::string_view and upper-casing the pieces.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <vector>

#include "richtext/chunk/chunkdef.h"

namespace {

std::vector<std::string> Definitions() {
  const char* typical[] = {
      "Everything",
      "Table 2; Row 3; Column 1",
      "Inside Section 1",
      "Text Starts 'Dear' 1",
      "Table 1,4-6,9",
      "Graphic *",
      "Field Name 'Subject' 1",
      "Ends With Table 1",
      "Paragraph 3-5",
      "Text Substring \"offer\" *",
  };
  std::vector<std::string> out;
  for (int i = 0; i < 1000; ++i) out.emplace_back(typical[i % 10]);
  return out;
}

void BM_ParseAndPrint(benchmark::State& st) {
  const std::vector<std::string> defs = Definitions();
  for (auto _ : st) {
    std::size_t total = 0;
    for (const std::string& d : defs) {
      chunkdef_info* chain = ParseChunkDefinition(nullptr, nullptr, d.c_str(), nullptr);
      total += ChunkDefinitionText(chain).size();
      FreeChunkDefList(chain);
    }
    benchmark::DoNotOptimize(total);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<long>(defs.size()));
}
BENCHMARK(BM_ParseAndPrint);

// Floor: split at ";" and blanks, upper-case each piece into a string.
void BM_SplitAndUpperFloor(benchmark::State& st) {
  const std::vector<std::string> defs = Definitions();
  for (auto _ : st) {
    std::size_t total = 0;
    for (const std::string& d : defs) {
      std::string_view rest = d;
      std::string upper;
      while (!rest.empty()) {
        const std::size_t cut = rest.find_first_of("; ");
        const std::string_view piece = rest.substr(0, cut);
        upper.assign(piece);
        for (char& c : upper)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        total += upper.size();
        if (cut == std::string_view::npos) break;
        rest.remove_prefix(cut + 1);
      }
    }
    benchmark::DoNotOptimize(total);
  }
  st.SetItemsProcessed(st.iterations() * static_cast<long>(defs.size()));
}
BENCHMARK(BM_SplitAndUpperFloor);

}  // namespace
