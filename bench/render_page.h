// The page-rendering loop the rendering benchmarks share: stores a body's items in a note of a scratch
// database and renders the whole body as XHTML into a file once per iteration, counting the page's bytes.
#pragma once
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

// The floors' escaping of text for markup: '&', '<', '>' and '"' as entities.
inline void AppendHtmlEscaped(std::string& out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += ch;
    }
  }
}

// The process's CPU time in seconds, every thread of the rendering counted (the machine's other load
// does not count).
inline double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Renders the body's page once per iteration into a temporary file. With `floor`, each iteration also
// runs the floor (outside the timing) and the counter "floor_ratio" gives the rendering's CPU time over
// the floor's.
inline void RenderBodyPages(benchmark::State& st, const char* database,
                            const std::vector<std::vector<std::uint8_t>>& items, std::size_t body_bytes,
                            const std::function<void()>& floor = {}) {
  plat::nsf::DbCreate(database, "Bench");
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::DbOpen(database, &db) || plat::nsf::NoteCreate(db, &note)) {
    st.SkipWithError("no scratch database");
    return;
  }
  for (const auto& value : items) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    item->ConnectBackend(note, "Body", 0);
    item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
    std::unique_ptr<NuvexRTChunk> chunk(item->DefineChunk("Everything"));
    std::FILE* file = std::tmpfile();
    long written = 0;
    double render_cpu = 0, floor_cpu = 0;
    for (auto _ : st) {
      const double start = floor ? CpuSeconds() : 0;
      std::rewind(file);
      char* rest = chunk->GenerateHTML("", "XHTML 1.0", "", 0, nullptr, file, nullptr, nullptr, nullptr);
      if (rest) PoolFree(&session, __LINE__, "bench", rest);
      if (chunk->last_notes_status) st.SkipWithError("rendering failed");
      std::fflush(file);
      written = std::ftell(file);
      if (floor) {
        const double rendered = CpuSeconds();
        render_cpu += rendered - start;
        st.PauseTiming();
        const double floor_start = CpuSeconds();
        floor();
        floor_cpu += CpuSeconds() - floor_start;
        st.ResumeTiming();
      }
    }
    if (floor && floor_cpu > 0) st.counters["floor_ratio"] = render_cpu / floor_cpu;
    st.counters["page_bytes"] = static_cast<double>(written);
    // What the page holds of links and tables, to show that the body's structures were rendered.
    std::string page(static_cast<std::size_t>(written > 0 ? written : 0), '\0');
    std::rewind(file);
    page.resize(std::fread(page.data(), 1, page.size(), file));
    const auto count = [&](std::string_view what) {
      double n = 0;
      for (std::size_t at = page.find(what); at != std::string::npos; at = page.find(what, at + 1)) ++n;
      return n;
    };
    st.counters["anchors"] = count("<a href");
    st.counters["tables"] = count("<table");
    std::fclose(file);
  }
  st.SetBytesProcessed(static_cast<std::int64_t>(st.iterations()) * static_cast<std::int64_t>(body_bytes));
  plat::nsf::NoteClose(note);
  plat::nsf::DbClose(db);
}
