// The generated 1 MB HTML page with a style sheet (fixed seed) that the cleaner and import benchmarks
// share, and libtidy's own parse and clean of a page with the cleaner's options (their common floor).
#pragma once
#include <tidy/tidy.h>
#include <tidy/tidybuffio.h>

#include <random>
#include <string>

#include <benchmark/benchmark.h>

namespace benchhtml {

inline const std::string& Page() {
  static const std::string page = [] {
    std::mt19937 rng(20261213);
    auto word = [&] {
      static const char* const words[] = {"alpha", "beta", "gamma", "delta", "quorvel", "notes", "table", "cell",
                                          "r\xC3\xA9sum\xC3\xA9", "&amp;", "&nbsp;", "text", "import", "clean"};
      return std::string(words[rng() % std::size(words)]);
    };
    std::string s = "<!DOCTYPE html><html><head><title>Bench</title><style>\n";
    for (int i = 0; i < 200; ++i)
      s += ".c" + std::to_string(i) + " { color: #" + std::to_string(100000 + rng() % 800000) + "; margin: " +
           std::to_string(rng() % 20) + "px; }\n";
    s += "</style></head><body>\n";
    while (s.size() < (1u << 20)) {
      switch (rng() % 5) {
        case 0: {
          s += "<p class=\"c" + std::to_string(rng() % 200) + "\">";
          for (int i = 0, n = 5 + rng() % 30; i < n; ++i) s += word() + (rng() % 7 == 0 ? " <b>bold</b> " : " ");
          s += "</p>\n";
          break;
        }
        case 1: {
          s += "<table border=1><tr><th>h</th><th>i</th></tr>";
          for (int r = 0, n = 1 + rng() % 5; r < n; ++r)
            s += "<tr><td>" + word() + "</td><td><a href=\"http://example.com/" + std::to_string(rng()) + "\">" + word() +
                 "</a></td></tr>";
          s += "</table>\n";
          break;
        }
        case 2: {
          s += "<ul>";
          for (int i = 0, n = 1 + rng() % 6; i < n; ++i) s += "<li>" + word() + " " + word();
          s += "</ul>\n";
          break;
        }
        case 3: s += "<div style=\"margin-left: 10px\"><span style=\"font-weight: bold\">" + word() + "</span> " + word() + "<br></div>\n"; break;
        default: s += "<h2>" + word() + "</h2><img src=\"i" + std::to_string(rng() % 100) + ".png\" alt=\"" + word() + "\">\n"; break;
      }
    }
    s += "</body></html>\n";
    return s;
  }();
  return page;
}

inline void SetOption(TidyDoc doc, const char* name, const char* value) { tidyOptParseValue(doc, name, value); }
// Diagnostics are dropped as the cleaner drops them: no report is kept and no error text is written.
inline void TIDY_CALL DropByte(void*, byte) {}
inline Bool TIDY_CALL DropReport(TidyDoc, TidyReportLevel, uint, uint, ctmbstr) { return no; }

// One parse and clean of the page (out of line, so that instruction counts can be taken of it alone).
[[gnu::noinline]] inline void TidyParseCleanOnce(const std::string& page) {
  TidyDoc doc = tidyCreate();
  TidyOutputSink drop;
  tidyInitSink(&drop, nullptr, DropByte);
  tidySetErrorSink(doc, &drop);
  tidySetReportFilter(doc, DropReport);
  for (const auto& [name, value] :
       {std::pair<const char*, const char*>{"input-encoding", "utf8"}, {"indent", "auto"}, {"wrap", "68"},
        {"write-back", "yes"}, {"quiet", "yes"}, {"tab-size", "4"}, {"drop-empty-elements", "no"},
        {"drop-empty-paras", "no"}, {"merge-divs", "no"}, {"merge-spans", "no"}, {"fix-style-tags", "no"},
        {"fix-uri", "no"}, {"fix-backslash", "no"}, {"join-styles", "no"}, {"join-classes", "no"},
        {"tidy-mark", "no"}, {"repeated-attributes", "keep-first"}, {"new-empty-tags", "v:imagedata, w:wrap"},
        {"preserve-entities", "yes"}})
    SetOption(doc, name, value);
  tidyParseString(doc, page.c_str());
  tidyCleanAndRepair(doc);
  benchmark::DoNotOptimize(tidyGetRoot(doc));
  tidyRelease(doc);
}

// The floor's loop; `once` is the pass (by default the parse and clean above).
inline void TidyParseClean(benchmark::State& state, const std::string& page = Page(),
                           void (*once)(const std::string&) = TidyParseCleanOnce) {
  for (auto _ : state) once(page);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

}  // namespace benchhtml
