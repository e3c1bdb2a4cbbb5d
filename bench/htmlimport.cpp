// HTML import speed: ImportHtmlText (through the chunk's HTML append) of the generated 1 MB page with a
// style sheet into a rich-text field of a real database, every record flushed to the item, side by side
// with libtidy's own parse and clean of the same page (the floor). The aim is within 2 times the floor;
// the converters that later work adds will raise the import's figure. Further pairs do the same for a
// page of links and lists and a page of pictures.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "htmlimport/frontends.h"
#include "htmlpage.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "scratch_data.h"
#include "session/lsxsessi.h"

namespace {

struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    plat::nsf::DbCreate("bench.nsf", "Bench");
    plat::nsf::DbOpen("bench.nsf", &db);
  }
  ~Fixture() {
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// A page made of links (URLs with targets and styles, anchors of the page and their named targets,
// Notes URLs that become doclinks) and lists, about 1 MB, fixed seed.
const std::string& LinkPage() {
  static const std::string page = [] {
    std::mt19937 rng(20261215);
    std::string s = "<!DOCTYPE html><html><head><title>Links</title></head><body>\n";
    for (int n = 0; s.size() < (1u << 20); ++n) {
      const std::string id = std::to_string(n);
      switch (rng() % 4) {
        case 0:
          s += "<p><a name=\"s" + id + "\">Section " + id + "</a> see <a href=\"http://example.com/" + std::to_string(rng()) +
               "\" target=\"_blank\">the site</a> or <a href=\"mailto:x" + id + "@example.com\">mail</a>.</p>\n";
          break;
        case 1:
          s += "<ul><li><a href=\"#s" + std::to_string(rng() % (n + 1)) + "\">back</a><li><a href=\"page" + id +
               ".html\" style=\"color:green;font-size:12px\">next</a><li>plain item</ul>\n";
          break;
        case 2:
          s += "<ol><li><a href=\"notes://server/0123456789ABCDEF/FEDCBA9876543210FEDCBA9876543210/"
               "0123456789ABCDEF0123456789ABCDEF\">document " + id + "</a><li>two</ol>\n";
          break;
        default:
          s += "<p>Text with <a href=\"/docs/" + id + "/index.html\" title=\"t\"><b>bold</b> link</a> in it.</p>\n";
          break;
      }
    }
    s += "</body></html>\n";
    return s;
  }();
  return page;
}

// A page of pictures, about 1 MB, fixed seed: embedded data: PNG and GIF pictures with alternate texts,
// borders and alignment, deferred remote pictures with and without a size, pictures in table cells, and
// image maps, between paragraphs of text.
const std::string& ImagePage() {
  static const std::string page = [] {
    static const char* png =
        "iVBORw0KGgoAAAANSUhEUgAAAAcAAAAFCAIAAAAG+GGPAAAAFElEQVR4nGM8wcXFgAGYMIWoIgoAYCIA5sHZx4oAAAAASUVORK5CYII=";
    static const char* gif = "R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7";
    std::mt19937 rng(20261215);
    std::string s = "<!DOCTYPE html><html><head><title>Images</title></head><body>\n";
    for (int n = 0; s.size() < (1u << 20); ++n) {
      const std::string id = std::to_string(n);
      switch (rng() % 4) {
        case 0:
          s += "<p>Picture " + id + " <img src=\"data:image/png;base64," + png + "\" alt=\"p" + id +
               "\" border=\"1\" align=\"left\"> and <img src=\"data:image/gif;base64," + gif + "\"> in text.</p>\n";
          break;
        case 1:
          s += "<p><img src=\"http://images.example.com/" + std::to_string(rng()) + ".gif\" width=\"" +
               std::to_string(rng() % 300 + 1) + "\"> remote <img src=\"/pics/" + id + ".png\"></p>\n";
          break;
        case 2:
          s += "<table><tr><td width=\"60\"><img src=\"http://images.example.com/c" + id +
               ".gif\"></td><td>cell " + id + "</td></tr></table>\n";
          break;
        default:
          s += "<p><img src=\"data:image/png;base64," + std::string(png) + "\" usemap=\"#m" + id + "\"></p><map name=\"m" +
               id + "\"><area shape=\"rect\" coords=\"0,0,3,3\" href=\"a" + id +
               ".html\"><area shape=\"circle\" coords=\"4,2,1\" href=\"b.html\"></map>\n";
          break;
      }
    }
    s += "</body></html>\n";
    return s;
  }();
  return page;
}

// One import of the page into the chunk (out of line, so that instruction counts can be taken of it).
[[gnu::noinline]] void ImportOnce(NuvexRTChunk* chunk, const std::string& page) {
  chunk->AlterRichText(2448, 3, 0, 0, 0, page.c_str(), nullptr, nullptr, nullptr);
}

void ImportPage(benchmark::State& state, const std::string& page,
                void (*once)(NuvexRTChunk*, const std::string&) = ImportOnce) {
  Fixture& f = Shared();
  const std::vector<std::uint8_t> empty_text = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  for (auto _ : state) {
    state.PauseTiming();
    plat::nsf::NOTEHANDLE note = 0;
    plat::nsf::NoteCreate(f.db, &note);
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, empty_text);
    auto session = std::make_unique<LSXLsiSession>();
    auto* item = new NuvexRTItem(session.get());  // deleted with the session
    item->ConnectBackend(note, "Body", 0);
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    state.ResumeTiming();
    once(chunk, page);
    if (LastHtmlImportStatus() != 0) state.SkipWithError("import failed");
    state.PauseTiming();
    session.reset();
    plat::nsf::NoteClose(note);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}

// Each pair's passes under names of their own, for bench/callgrind.sh.
[[gnu::noipa]] void ImportStyledOnce(NuvexRTChunk* c, const std::string& p) { ImportOnce(c, p); }
[[gnu::noipa]] void FloorStyledOnce(const std::string& p) { benchhtml::TidyParseCleanOnce(p); }
[[gnu::noipa]] void ImportLinksOnce(NuvexRTChunk* c, const std::string& p) { ImportOnce(c, p); }
[[gnu::noipa]] void FloorLinksOnce(const std::string& p) { benchhtml::TidyParseCleanOnce(p); }
[[gnu::noipa]] void ImportImagesOnce(NuvexRTChunk* c, const std::string& p) { ImportOnce(c, p); }
[[gnu::noipa]] void FloorImagesOnce(const std::string& p) { benchhtml::TidyParseCleanOnce(p); }
[[gnu::noipa]] void ImportTablesOnce(NuvexRTChunk* c, const std::string& p) { ImportOnce(c, p); }
[[gnu::noipa]] void FloorTablesOnce(const std::string& p) { benchhtml::TidyParseCleanOnce(p); }

void BM_ImportHtmlText_1MB(benchmark::State& state) { ImportPage(state, benchhtml::Page(), ImportStyledOnce); }
void BM_TidyParseClean_1MB(benchmark::State& state) { benchhtml::TidyParseClean(state, benchhtml::Page(), FloorStyledOnce); }
void BM_ImportHtmlText_Links_1MB(benchmark::State& state) { ImportPage(state, LinkPage(), ImportLinksOnce); }
void BM_TidyParseClean_Links_1MB(benchmark::State& state) { benchhtml::TidyParseClean(state, LinkPage(), FloorLinksOnce); }

void BM_ImportHtmlText_Images_1MB(benchmark::State& state) { ImportPage(state, ImagePage(), ImportImagesOnce); }
void BM_TidyParseClean_Images_1MB(benchmark::State& state) {
  benchhtml::TidyParseClean(state, ImagePage(), FloorImagesOnce);
}

BENCHMARK(BM_ImportHtmlText_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseClean_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportHtmlText_Links_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseClean_Links_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ImportHtmlText_Images_1MB)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseClean_Images_1MB)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// A table-heavy page: 150 tables of 20 rows by 8 columns with column and row spans, each fourth one
// holding a nested table in a cell, about 700 KB.
const std::string& TablePage() {
  static const std::string page = [] {
    std::string p = "<html><body>";
    for (int t = 0; t < 150; ++t) {
      p += "<p>Table " + std::to_string(t) + "</p><table border=1 width='100%'>";
      for (int r = 0; r < 20; ++r) {
        p += "<tr>";
        for (int c = 0; c < 8; ++c) {
          if (r % 5 == 0 && c == 2) {
            p += "<td colspan=2 style='background-color:#e0e0e0'>span " + std::to_string(r) + "</td>";
            ++c;
          } else if (r % 5 == 1 && c == 0) {
            p += "<td rowspan=2 valign=top>down</td>";
          } else if (r % 5 == 2 && c == 7) {
            continue;  // the row below the rowspan is one cell short
          } else if (t % 4 == 0 && r == 3 && c == 4) {
            p += "<td><table><tr><td>in</td><td>ner</td></tr></table></td>";
          } else {
            p += "<td>cell " + std::to_string(r) + "," + std::to_string(c) + "</td>";
          }
        }
        p += "</tr>";
      }
      p += "</table>";
    }
    return p + "</body></html>";
  }();
  return page;
}

void BM_ImportHtmlText_Tables(benchmark::State& state) { ImportPage(state, TablePage(), ImportTablesOnce); }

// The floor: libtidy's parse and clean of the same page, with the cleaner's settings.
void BM_TidyParseClean_Tables(benchmark::State& state) { benchhtml::TidyParseClean(state, TablePage(), FloorTablesOnce); }

BENCHMARK(BM_ImportHtmlText_Tables)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TidyParseClean_Tables)->Unit(benchmark::kMillisecond);

}  // namespace
