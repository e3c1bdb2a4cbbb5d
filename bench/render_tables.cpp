// A rich-text body of about 1 MB held in tables (4 x 4 cells, every cell one paragraph of text with
// characters to escape, every fourth table with a table nested in its first cell) rendered to XHTML
// through the chunk's GenerateHTML into a temporary file, beside the floor: the same tables written by a
// plain loop as table, tr and td elements around the escaped texts.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "render_page.h"
#include "scratch_data.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace {

constexpr std::size_t kBodyBytes = 1u << 20;
constexpr std::size_t kItemBytes = 60000;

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

std::string Cell(bool nested, int row, int column) {
  std::string b(16, '\0');
  b[0] = static_cast<char>(row);
  b[1] = static_cast<char>(column);
  const int left = column * 1440, right = left + 1440;
  b[2] = static_cast<char>(left & 0xFF);
  b[3] = static_cast<char>(left >> 8);
  b[4] = static_cast<char>(right & 0xFF);
  b[5] = static_cast<char>(right >> 8);
  (void)nested;
  return b;
}

std::string Text(const std::string& text) { return std::string("\x01\0\0\x0a", 4) + text; }

struct Body {
  std::vector<std::vector<std::uint8_t>> items;
  std::vector<std::vector<std::string>> tables;  // the cell texts of each outer table, nested ones after
};

void PutTable(std::vector<std::uint8_t>& item, std::vector<std::string>& texts, int t, bool nested, bool with_inner) {
  PutRecord(item, nested ? 207 : 163, std::string(22, '\0'));
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) {
      PutRecord(item, nested ? 208 : 164, Cell(nested, r, c));
      const std::string text = "Table " + std::to_string(t) + " cell " + std::to_string(r) + "/" +
                               std::to_string(c) + ": sales & costs <net> rose by \"ten\" percent.";
      PutRecord(item, 0xFF85, Text(text));
      texts.push_back(text);
      if (with_inner && r == 0 && c == 0) PutTable(item, texts, t, true, false);
    }
  PutRecord(item, nested ? 209 : 165, std::string(2, '\0'));
}

const Body& TheBody() {
  static const Body body = [] {
    Body b;
    std::vector<std::uint8_t> item;
    std::size_t total = 0;
    for (int t = 0; total < kBodyBytes; ++t) {
      const std::size_t before = item.size();
      b.tables.emplace_back();
      PutTable(item, b.tables.back(), t, false, t % 4 == 0);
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

// The floor: the tables as table, tr and td elements around the escaped texts (a nested table inside the
// first cell of every fourth table), by a plain loop.
void BM_TableFloor(benchmark::State& st) {
  const Body& body = TheBody();
  std::string out;
  out.reserve(4 * kBodyBytes);
  for (auto _ : st) {
    out.clear();
    int t = 0;
    for (const auto& texts : body.tables) {
      std::size_t k = 0;
      const auto table = [&](auto& self, bool inner) -> void {
        out += "<table>";
        for (int r = 0; r < 4; ++r) {
          out += "<tr>";
          for (int c = 0; c < 4; ++c) {
            out += "<td width='96'>";
            AppendHtmlEscaped(out, texts[k++]);
            if (inner && r == 0 && c == 0) self(self, false);
            out += "</td>";
          }
          out += "</tr>";
        }
        out += "</table>";
      };
      table(table, t % 4 == 0);
      ++t;
    }
    benchmark::DoNotOptimize(out.data());
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kBodyBytes));
}
BENCHMARK(BM_TableFloor)->Unit(benchmark::kMillisecond);

void BM_RenderTables(benchmark::State& st) {
  static const std::string dir = MakeScratchDataDirectory();
  RenderBodyPages(st, "bench_tables.nsf", TheBody().items, kBodyBytes);
}
BENCHMARK(BM_RenderTables)->Unit(benchmark::kMillisecond);

}  // namespace
