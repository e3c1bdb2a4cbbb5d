// HTML cleaner speed: ParseHtmlString over a generated 1 MB page with a style sheet (fixed seed), side by
// side with libtidy's own parse and clean of the same bytes with the same options (the floor: no input
// decoding, no copy into our tree, no passes of our own). The aim is within 1.3 times the floor.
#include <benchmark/benchmark.h>

#include <string>

#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/htmlimport.h"
#include "htmlpage.h"

namespace {

using benchhtml::Page;

void BM_ParseHtmlString_1MB(benchmark::State& state) {
  const std::string& page = Page();
  for (auto _ : state) {
    htmlimport_info import;
    const auto status = ParseHtmlString(page.data(), static_cast<std::uint32_t>(page.size()), "indent", 1, &import, nullptr);
    if (status != 0) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(import.root);
    ReleaseImportTree(&import);
    DeInitCleaner();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

void BM_TidyParseClean_1MB(benchmark::State& state) { benchhtml::TidyParseClean(state); }

BENCHMARK(BM_ParseHtmlString_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseClean_1MB)->Unit(benchmark::kMillisecond);

}  // namespace
