// A 1 MB rich-text body of typical records (eight paragraph definitions with margins and alignment, the
// last three of them nested numbered and bulleted lists, paragraph references, each paragraph's text in three runs of different fonts, characters to escape,
// paragraph breaks) rendered to XHTML through the chunk's GenerateHTML into a temporary file, beside the
// floor: the same text with its escaping, a span around each run and a div (or list and list item) around
// each paragraph written into a buffer by a plain loop. A second
// body of long runs (8 KB) in mixed scripts (Latin, Cyrillic, Greek, Hebrew, Arabic, CJK, Hangul, markup
// characters) renders beside its floor: the runs decoded from LMBCS into UTF-8 by the platform codec and
// escaped by the same loop. The item's ExportToHTML of the typical body to a file renders beside
// GenerateHTML of it into a caller's file, its floor (the front door adds the option, destination and
// file handling around the same page). A third body is the typical one completed with links and tables: the
// middle run of every fourth paragraph inside a URL link hotspot and a 2x2 table after every eighth
// paragraph, beside a floor that writes the anchors and tables too. Each floor also has a row that
// writes its page into a temporary file, as the rendering does. pandoc writing the same content to HTML
// from its own JSON form (made from the equivalent HTML before timing) is the outside reference when it is
// installed. BM_RenderOverFloor renders the body with lists and the complete one (lists, links, tables)
// and runs the floor that writes to a file after each rendering: its "floor_ratio" counter is the
// rendering's CPU time over the floor's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/charset/lmbcs.h"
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

std::string Line(int i) {
  return "Paragraph " + std::to_string(i) +
         " of the report: sales & costs <net> rose by \"ten\" percent, as the tables below show in detail.";
}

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

// A long run of mixed scripts (about 8 KB of LMBCS).
std::string MixedLine(int i) {
  static const std::string pieces[] = {
      "Sales & costs <net> rose by \"ten\" percent; ",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xD0\xBC\xD0\xB8\xD1\x80 ",  // Cyrillic
      "\xCE\x9A\xCE\xB1\xCE\xBB\xCE\xB7\xCE\xBC\xCE\xAD\xCF\x81\xCE\xB1 ",              // Greek
      "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ",                                                      // Hebrew
      "\xD9\x85\xD8\xB1\xD8\xAD\xD8\xA8\xD8\xA7 ",                                            // Arabic
      "\xE4\xB8\x80\xE4\xBA\x8C\xE4\xB8\x89\xE3\x80\x80\xE5\x9B\x9B ",                   // CJK
      "\xED\x95\x9C\xEA\xB5\xAD\xEC\x96\xB4 ",                                                 // Hangul
      "caf\xC3\xA9 na\xC3\xAFve \xC5\x81\xC3\xB3" "d\xC5\xBA ",                                  // Latin
  };
  std::string utf8 = "Run " + std::to_string(i) + ": ";
  for (std::size_t k = 0; utf8.size() < 6000; ++k) utf8 += pieces[(k + static_cast<std::size_t>(i)) % std::size(pieces)];
  return plat::charset::Utf8ToLmbcs(utf8);
}

// The item values of the body (each below the item size) and the text of its runs (LMBCS).
struct Body {
  std::vector<std::vector<std::uint8_t>> items;
  std::vector<std::string> lines;
};

// Cut points of a run of LMBCS text into three runs at character boundaries.
std::vector<std::size_t> Thirds(const std::string& text) {
  std::vector<std::size_t> cuts = {0};
  std::size_t i = 0;
  for (int k = 1; k < 3; ++k) {
    while (i < text.size() && i < text.size() * static_cast<std::size_t>(k) / 3) {
      const std::size_t n = plat::charset::MeasureLmbcsChar(std::string_view(text).substr(i));
      i += n ? n : 1;
    }
    cuts.push_back(i);
  }
  cuts.push_back(text.size());
  return cuts;
}

// The address of the link around paragraph i's middle run (complete body).
std::string LinkUrl(int i) { return "http://example.com/report?p=" + std::to_string(i) + "&q=1"; }
std::string CellText(int i, int row, int column) {
  return "Cell " + std::to_string(row) + "," + std::to_string(column) + " of table " + std::to_string(i / 8);
}
std::string U16Text(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

Body MakeBody(std::string (*line_of)(int), bool complete = false) {
  Body b;
  std::vector<std::uint8_t> item;
  std::size_t total = 0;
  for (int id = 1; id <= 8; ++id) {
    std::string pab(86, '\0');
    pab[0] = static_cast<char>(id);
    pab[2] = static_cast<char>(id % 4);          // justification
    const int left = 1440 + 360 * id;           // left margin
    pab[10] = static_cast<char>(left & 0xFF);
    pab[11] = static_cast<char>(left >> 8);
    pab[14] = pab[10];                          // first line at the left margin
    pab[15] = pab[11];
    pab[6] = static_cast<char>(id % 3);         // spacing above
    // The last three are lists nested by their growing margins: numbered, then bulleted twice.
    if (id >= 6) pab[59] = id == 6 ? 0x10 : 0x04;  // flags: 0x1000 numbered, 0x0400 bulleted
    PutRecord(item, 0xFF82, pab);
  }
  static const char kFonts[3][4] = {{1, 0, 0, 10}, {4, 1, 2, 12}, {0, 2, 5, 9}};
  for (int i = 0; total < kBodyBytes; ++i) {
    const std::string line = line_of(i);
    const std::size_t before = item.size();
    PutRecord(item, 131, std::string(1, static_cast<char>(1 + i % 8)) + std::string(1, '\0'));
    const std::vector<std::size_t> cuts = Thirds(line);
    const bool link = complete && i % 4 == 1;
    for (int k = 0; k < 3; ++k) {
      if (link && k == 1) {  // a URL link hotspot (type 11) around the middle run
        const std::string url = LinkUrl(i);
        PutRecord(item, 0xFFAD, U16Text(11) + U16Text(0x1000) + U16Text(0) + U16Text(static_cast<std::uint16_t>(url.size())) + url);
      }
      PutRecord(item, 0xFF85, std::string(kFonts[k], 4) + line.substr(cuts[k], cuts[k + 1] - cuts[k]));
      if (link && k == 1) PutRecord(item, 174, "");
    }
    PutRecord(item, 129, "");
    if (complete && i % 8 == 7) {  // a 2x2 table of one-run cells
      PutRecord(item, 163, std::string(12, '\0'));
      for (int row = 0; row < 2; ++row)
        for (int column = 0; column < 2; ++column) {
          PutRecord(item, 164, std::string{static_cast<char>(row), static_cast<char>(column), 0, 0} + U16Text(2880) +
                                   std::string(10, '\0'));
          PutRecord(item, 0xFF85, std::string(kFonts[0], 4) + CellText(i, row, column));
        }
      PutRecord(item, 165, std::string(2, '\0'));
    }
    total += item.size() - before;
    b.lines.push_back(line);
    if (item.size() > kItemBytes) {
      b.items.push_back(std::move(item));
      item.clear();
    }
  }
  if (!item.empty()) b.items.push_back(std::move(item));
  return b;
}

const Body& TheBody() {
  static const Body body = MakeBody(Line);
  return body;
}
const Body& MixedBody() {
  static const Body body = MakeBody(MixedLine);
  return body;
}
const Body& CompleteBody() {
  static const Body body = MakeBody(Line, true);
  return body;
}
const Body& BodyOf(const benchmark::State& st) {
  return st.range(0) == 2 ? CompleteBody() : st.range(0) ? MixedBody() : TheBody();
}

// The floor: each paragraph as a div with its style and each of its three runs as a span with a font
// style around its escaped text, by a plain loop.
// The page is built inline into each out-of-line pass below, so that bench/callgrind.sh counts each alone.
inline __attribute__((always_inline)) void FloorPage(const Body& body, bool mixed, bool complete, std::string& out,
                                                     std::string& utf8) {
  static const char* const kSpans[3] = {
      "<span style=\"font-size:10pt; color:rgb(0,0,0); font-family: sans-serif;\">",
      "<span style=\"font-size:12pt; color:rgb(255,0,0); font-family: monospace;\"><strong>",
      "<span style=\"font-size:9pt; color:rgb(0,255,255); font-family: serif;\"><em>"};
  static const char* const kCloses[3] = {"</span>", "</strong></span>", "</em></span>"};
  {
    out.clear();
    int p = 0;
    for (const std::string& line : body.lines) {
      // Paragraphs 6 to 8 of every eight are items of three nested lists (closed after the eighth).
      const int kind = p % 8;
      if (kind < 5) out += "<div style=\"margin-left: 0.25in; margin-top: 0.5em;\" align='left'>";
      else out += kind == 5 ? "<ol type=\"1\" style=\"margin-left: 0.25in;\"><li type=\"1\" style=\"list-style-type: decimal;\">"
                            : "<ul type=\"disc\" style=\"margin-left: 0.25in;\"><li type=\"disc\" style=\"list-style-type: disc;\">";
      const std::vector<std::size_t> cuts = Thirds(line);
      for (int k = 0; k < 3; ++k) {
        const std::string_view run = std::string_view(line).substr(cuts[k], cuts[k + 1] - cuts[k]);
        std::string_view text = run;
        if (mixed) {
          utf8.clear();
          plat::charset::AppendLmbcsAsUtf8(utf8, run);
          text = utf8;
        }
        const bool link = complete && k == 1 && p % 4 == 1;
        if (link) {
          out += "<a href=\"";
          AppendHtmlEscaped(out, LinkUrl(p));
          out += "\">";
        }
        out += kSpans[k];
        AppendHtmlEscaped(out, text);
        out += kCloses[k];
        if (link) out += "</a>";
      }
      if (kind < 5) out += "</div>";
      else if (kind == 7) out += "</li></ul></li></ul></li></ol>";
      if (complete && kind == 7) {
        out += "<table border=\"1\" cellspacing=\"2\" cellpadding=\"4\">";
        for (int row = 0; row < 2; ++row) {
          out += "<tr>";
          for (int column = 0; column < 2; ++column) {
            out += "<td style=\"width: 2in;\">";
            out += kSpans[0];
            AppendHtmlEscaped(out, CellText(p, row, column));
            out += "</span></td>";
          }
          out += "</tr>";
        }
        out += "</table>";
      }
      ++p;
    }
    benchmark::DoNotOptimize(out.data());
  }
}

// One pass of the floor, out of line so that bench/callgrind.sh can count it alone.
__attribute__((noinline)) void FloorOnce(const Body& body, bool mixed, bool complete, std::string& out,
                                         std::string& utf8) {
  FloorPage(body, mixed, complete, out, utf8);
}

void BM_Floor(benchmark::State& st) {
  const Body& body = BodyOf(st);
  std::string out, utf8;
  out.reserve(3 * kBodyBytes);
  for (auto _ : st) FloorOnce(body, st.range(0) == 1, st.range(0) == 2, out, utf8);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kBodyBytes));
}
BENCHMARK(BM_Floor)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The floor of a page in a file, as the rendering leaves it: the same page built in the buffer, then
// written into a temporary file kept across passes (rewound and overwritten, never truncated) with one
// write and a flush.
__attribute__((noinline)) void FloorToFileOnce(const Body& body, bool mixed, bool complete, std::string& out,
                                               std::string& utf8, std::FILE* file) {
  FloorPage(body, mixed, complete, out, utf8);
  std::rewind(file);
  std::fwrite(out.data(), 1, out.size(), file);
  std::fflush(file);
}

// The floor's buffers and temporary file, for the rows that write the floor's page to a file.
struct FloorFile {
  std::string out, utf8;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file{std::tmpfile(), &std::fclose};
  FloorFile() { out.reserve(3 * kBodyBytes); }
  void Once(const Body& body, std::int64_t kind) { FloorToFileOnce(body, kind == 1, kind == 2, out, utf8, file.get()); }
};

void BM_FloorToFile(benchmark::State& st) {
  const Body& body = BodyOf(st);
  FloorFile floor;
  if (!floor.file) {
    st.SkipWithError("no temporary file");
    return;
  }
  for (auto _ : st) floor.Once(body, st.range(0));
  st.counters["page_bytes"] = static_cast<double>(floor.out.size());
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kBodyBytes));
}
BENCHMARK(BM_FloorToFile)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_RenderXhtml(benchmark::State& st) {
  static const std::string dir = MakeScratchDataDirectory();
  RenderBodyPages(st, "bench.nsf", BodyOf(st).items, kBodyBytes);
}
BENCHMARK(BM_RenderXhtml)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// The pages with lists (0) and with lists, links and tables (2) against their floor written to a file,
// in one run: "floor_ratio" is the rendering's CPU time over the floor's.
void BM_RenderOverFloor(benchmark::State& st) {
  static const std::string dir = MakeScratchDataDirectory();
  const Body& body = BodyOf(st);
  FloorFile floor;
  if (!floor.file) {
    st.SkipWithError("no temporary file");
    return;
  }
  RenderBodyPages(st, "bench_ratio.nsf", body.items, kBodyBytes, [&] { floor.Once(body, st.range(0)); });
}
BENCHMARK(BM_RenderOverFloor)->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_ExportToHtml(benchmark::State& st) {
  static const std::string dir = MakeScratchDataDirectory();
  const Body& body = BodyOf(st);
  plat::nsf::DbCreate("bench_export.nsf", "Bench");
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::DbOpen("bench_export.nsf", &db) || plat::nsf::NoteCreate(db, &note)) {
    st.SkipWithError("no scratch database");
    return;
  }
  for (const auto& value : body.items) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
  const std::string path = (std::filesystem::temp_directory_path() / "qvbench_export.htm").string();
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    item->ConnectBackend(note, "Body", 0);
    long written = 0;
    for (auto _ : st) {
      item->ExportToHTML(path.c_str(), "XHTML 1.0", "", 0, nullptr);
      if (item->last_notes_status) st.SkipWithError("export failed");
      written = static_cast<long>(std::filesystem::file_size(path));
    }
    st.counters["page_bytes"] = static_cast<double>(written);
  }
  std::filesystem::remove(path);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kBodyBytes));
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
}
BENCHMARK(BM_ExportToHtml)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_Pandoc(benchmark::State& st) {
  if (std::system("command -v pandoc >/dev/null 2>&1") != 0) {
    st.SkipWithError("pandoc is not installed: the outside reference is skipped");
    return;
  }
  const Body& body = CompleteBody();
  const auto temp = std::filesystem::temp_directory_path();
  const std::string in = (temp / "qvbench_render.html").string();
  const std::string json = (temp / "qvbench_render.json").string();
  {
    // The same paragraphs with their styles, the runs' font spans, the links and the tables.
    std::string html = "<html><body>";
    int p = 0;
    for (const std::string& line : body.lines) {
      const std::vector<std::size_t> cuts = Thirds(line);
      const auto run = [&](int k) { return line.substr(cuts[k], cuts[k + 1] - cuts[k]); };
      html += "<p style=\"margin-left: 0.25in;\" align=\"left\"><span style=\"font-size:10pt;\">" + run(0) + "</span>";
      if (p % 4 == 1) html += "<a href=\"" + LinkUrl(p) + "\">";
      html += "<span style=\"font-size:12pt; color:red;\"><strong>" + run(1) + "</strong></span>";
      if (p % 4 == 1) html += "</a>";
      html += "<span style=\"font-size:9pt;\"><em>" + run(2) + "</em></span></p>\n";
      if (p % 8 == 7) {
        html += "<table border=\"1\">";
        for (int row = 0; row < 2; ++row)
          html += "<tr><td>" + CellText(p, row, 0) + "</td><td>" + CellText(p, row, 1) + "</td></tr>";
        html += "</table>\n";
      }
      ++p;
    }
    html += "</body></html>";
    std::FILE* f = std::fopen(in.c_str(), "wb");
    if (!f) {
      st.SkipWithError("no temporary file");
      return;
    }
    std::fwrite(html.data(), 1, html.size(), f);
    std::fclose(f);
  }
  // pandoc's own JSON form of the document, made once before timing.
  if (std::system(("pandoc -f html -t json '" + in + "' -o '" + json + "'").c_str()) != 0) {
    st.SkipWithError("pandoc could not read the HTML");
    return;
  }
  const std::string cmd = "pandoc -f json -t html '" + json + "' -o /dev/null";
  for (auto _ : st)
    if (std::system(cmd.c_str()) != 0) st.SkipWithError("pandoc failed");
  std::filesystem::remove(in);
  std::filesystem::remove(json);
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(kBodyBytes));
}
BENCHMARK(BM_Pandoc)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// 10,000 document links rendered by the link renderer (stored link records with a comment and an anchor,
// ordinary web options) beside their floor: snprintf of the same anchors into one buffer.
#include "render/doclink.h"
#include "render/rendercontext.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr int kLinks = 10000;

std::vector<std::uint8_t> LinkRecordBytes(int i) {
  std::vector<std::uint8_t> b = {0x92, 0xFF, 0, 0};
  for (int w = 0; w < 10; ++w) {
    const std::uint32_t v = static_cast<std::uint32_t>(0x1000 + w * 17 + i);
    for (int k = 0; k < 4; ++k) b.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
  }
  for (const char* s : {"Comment", "", "anchor"}) {
    b.insert(b.end(), s, s + std::strlen(s));
    b.push_back(0);
  }
  b[2] = static_cast<std::uint8_t>(b.size());
  b.push_back(0);
  return b;
}

void BM_Doclinks(benchmark::State& st) {
  LSXLsiSession session;
  RenderContext* c = NewRenderContext(&session);
  std::string buffer(kRenderBufferSize, '\0');
  const char* props = "";
  session.PreprocessXMLProperties(c, 0, 0, "HTML", props, 0, 0, nullptr);
  std::vector<std::vector<std::uint8_t>> bytes;
  std::vector<cdrecord_info> records(kLinks);
  for (int i = 0; i < kLinks; ++i) bytes.push_back(LinkRecordBytes(i));
  for (int i = 0; i < kLinks; ++i) {
    records[i].signature = 0xFF92;
    records[i].record_length = static_cast<std::uint32_t>(bytes[i].size() - 1);
    records[i].data = bytes[i].data();
  }
  std::size_t total = 0;
  for (auto _ : st) {
    total = 0;
    for (int i = 0; i < kLinks; ++i) {
      if ((i & 63) == 0) {
        SetRenderBuffer(c, buffer.data(), kRenderBufferSize);
      }
      c->record_ = &records[i];
      ProcessXMLDoclink(c, 0, 0, 1, nullptr);
      total += 1;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  st.counters["links"] = static_cast<double>(total);
  DeleteRenderContext(&session, c);
}
BENCHMARK(BM_Doclinks)->Unit(benchmark::kMillisecond);

void BM_DoclinksFloor(benchmark::State& st) {
  std::string buffer(kRenderBufferSize, '\0');
  for (auto _ : st) {
    std::size_t at = 0;
    for (int i = 0; i < kLinks; ++i) {
      if ((i & 63) == 0) at = 0;
      const int n = std::snprintf(buffer.data() + at, buffer.size() - at,
                                  "<a href=\"/__%08X%08X.nsf/%08X%08X%08X%08X/%08X%08X%08X%08X?OpenDocument#anchor\" "
                                  "title=\"Comment\" style=\"text-decoration:none;\"><img src=\"/icons/textlink.gif\" "
                                  "alt=\"anchor link icon\" border=\"0\"></a>",
                                  i + 1, i, i + 3, i + 2, i + 5, i + 4, i + 7, i + 6, i + 9, i + 8);
      at += static_cast<std::size_t>(n);
    }
    benchmark::DoNotOptimize(buffer.data());
  }
}
BENCHMARK(BM_DoclinksFloor)->Unit(benchmark::kMillisecond);

}  // namespace
