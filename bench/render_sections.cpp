// A 1 MB rich-text body of typical records (paragraph definitions, references, each paragraph's text in
// three runs of different fonts with characters to escape, paragraph breaks) with every eight
// paragraphs inside a collapsible section (a V4 hotspot run holding a section bar, a colour record and
// the content), rendered to XHTML through the chunk's GenerateHTML into a temporary file, beside the
// floor: the same text with its escaping, a span around each run, a div around each paragraph and the
// section's container, title row and content block divisions written into a buffer by a plain loop.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "render_page.h"
#include "scratch_data.h"

namespace {

constexpr std::size_t kBodyBytes = 1u << 20;
constexpr std::size_t kItemBytes = 60000;
constexpr int kSectionParagraphs = 8;

void PutRecord(std::vector<std::uint8_t>& v, std::uint16_t sig, const std::string& body) {
  const std::size_t at = v.size();
  if (sig >= 0xFF00) {
    v.resize(at + 4);
    plat::StoreU16(v.data() + at, sig);
    plat::StoreU16(v.data() + at + 2, static_cast<std::uint16_t>(4 + body.size()));
  } else {
    v.push_back(static_cast<std::uint8_t>(sig));
    v.push_back(static_cast<std::uint8_t>(2 + body.size()));
  }
  v.insert(v.end(), body.begin(), body.end());
  if (v.size() & 1) v.push_back(0);
}

std::string Line(int i) {
  return "Paragraph " + std::to_string(i) + ": the quarterly figures for sales & costs <net> rose by \"ten\" "
         "percent while the regional teams kept their budgets within the agreed limits.";
}

struct Body {
  std::vector<std::vector<std::uint8_t>> items;
  std::vector<std::string> lines;
  std::vector<std::string> titles;
};

const Body& TheBody() {
  static const Body body = [] {
    Body b;
    std::vector<std::uint8_t> item;
    std::string pab(86, '\0');
    pab[0] = 1;
    PutRecord(item, 0xFF82, pab);
    static const char kFonts[3][4] = {{1, 0, 0, 10}, {4, 1, 2, 12}, {0, 2, 5, 9}};
    std::size_t total = 0;
    for (int s = 0; total < kBodyBytes; ++s) {
      const std::size_t before = item.size();
      const std::string title = "Section " + std::to_string(s) + " <summary> & notes";
      b.titles.push_back(title);
      std::string hotspot(8, '\0');
      hotspot[0] = 13;
      PutRecord(item, 0xFFAD, hotspot);
      std::string bar(8, '\0');
      bar[0] = 0x02;  // expanded
      bar[4] = 1;
      bar[7] = 10;
      PutRecord(item, 0xFFAC, bar + title + std::string(1, '\0'));
      PutRecord(item, 210, std::string("\x01\0\x20\x40\x80\0\0\0\0\0\0\0", 12));
      for (int p = 0; p < kSectionParagraphs; ++p) {
        const std::string line = Line(s * kSectionParagraphs + p);
        PutRecord(item, 131, std::string("\x01\0", 2));
        const std::size_t third = line.size() / 3;
        for (int k = 0; k < 3; ++k)
          PutRecord(item, 0xFF85, std::string(kFonts[k], 4) + line.substr(k * third, k == 2 ? std::string::npos : third));
        PutRecord(item, 129, "");
        b.lines.push_back(line);
      }
      PutRecord(item, 174, "");
      total += item.size() - before;
      if (item.size() > kItemBytes) {
        b.items.push_back(std::move(item));
        item.clear();
      }
    }
    if (!item.empty()) b.items.push_back(std::move(item));
    return b;
  }();
  return body;
}

// The floor: the floor of the plain rendering benchmark (a div per paragraph, a span with a font style
// around each run's escaped text) and, per section, its container, title row with arrow and escaped
// title, and content block, by a plain loop.
void BM_SectionsFloor(benchmark::State& st) {
  const Body& body = TheBody();
  static const char* const kSpans[3] = {
      "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family: sans-serif;\">",
      "<span style=\"font-size:12pt; color:rgb(255,0,0); font-family: monospace;\"><strong>",
      "<span style=\"font-size:9pt; color:rgb(0,255,255); font-family: serif;\"><em>"};
  static const char* const kCloses[3] = {"</span>", "</strong></span>", "</em></span>"};
  std::string out;
  out.reserve(4 * kBodyBytes);
  char head[512];
  for (auto _ : st) {
    out.clear();
    std::size_t line = 0;
    for (std::size_t s = 0; s < body.titles.size(); ++s) {
      const int n = static_cast<int>(s + 1);
      std::snprintf(head, sizeof head,
                    "<div class='RTSection0' id='sctn%d'><div id='sctn%dh' onclick=\"expandCollapseSection(%d)\" "
                    "class='sctnh-204080167772161' style=\"border-style:solid; border-color: #204080;\">"
                    "<span style=\"color:#204080;\" id=\"sctnc%dc\">&#x25BC;</span>",
                    n, n, n, n);
      out += head;
      AppendHtmlEscaped(out, body.titles[s]);
      std::snprintf(head, sizeof head,
                    "</div><div class='sctnc0' id='sctn%dc' style=\"display:block;border-style:none none solid "
                    "none; border-color: #204080;\" >",
                    n);
      out += head;
      for (int p = 0; p < kSectionParagraphs && line < body.lines.size(); ++p, ++line) {
        const std::string_view text = body.lines[line];
        out += "<div align='left'>";
        const std::size_t third = text.size() / 3;
        for (int k = 0; k < 3; ++k) {
          out += kSpans[k];
          AppendHtmlEscaped(out, text.substr(k * third, k == 2 ? std::string_view::npos : third));
          out += kCloses[k];
        }
        out += "</div>";
      }
      out += "</div></div>";
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kBodyBytes));
}
BENCHMARK(BM_SectionsFloor)->Unit(benchmark::kMillisecond);

void BM_RenderSections(benchmark::State& st) {
  static const std::string dir = MakeScratchDataDirectory();
  RenderBodyPages(st, "bench_sections.nsf", TheBody().items, kBodyBytes);
}
BENCHMARK(BM_RenderSections)->Unit(benchmark::kMillisecond);

}  // namespace
