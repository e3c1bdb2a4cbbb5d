// Appending a 1 MB rich-text field of another note (font table to merge, 500 paragraph definitions,
// links by index) into a field and committing it, side by side with loading the same body and writing
// it back into a note (the item benchmark's floor).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/append.h"
#include "richtext/item/fonttable.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Add(std::vector<Bytes>& records, Bytes r) {
  if (r.size() & 1) r.push_back(0);
  records.push_back(std::move(r));
}

// About 1 MB: 500 distinct paragraph definitions with references, text runs in faces 5 and 6, and a
// link by index now and then; cut into item values at record boundaries.
std::vector<Bytes> SourceValues() {
  std::vector<Bytes> records;
  std::size_t total = 0;
  for (int i = 0; total < (1u << 20); ++i) {
    const std::uint16_t id = static_cast<std::uint16_t>(1 + i % 500);
    if (i < 500) {
      _CDPABDEFEXT d = DefaultPabDefinition(id);
      d.left_margin = static_cast<std::uint16_t>(1440 + id);
      Bytes r(PABDEF_BASE_LENGTH);
      std::memcpy(r.data(), &d, r.size());
      Add(records, r);
    }
    Add(records, Bytes{131, 4, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8)});
    Add(records, Bytes{129, 2});
    for (int t = 0; t < 6; ++t) {
      Bytes r(8 + 40 + (t * 7) % 23, static_cast<std::uint8_t>('a' + t));
      plat::StoreU16(r.data(), 0xFF85);
      plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
      r[4] = static_cast<std::uint8_t>(5 + t % 2);
      r[5] = r[6] = 0;
      r[7] = 10;
      Add(records, r);
    }
    if (i % 10 == 0) {
      Bytes link(18, 0);
      plat::StoreU16(link.data(), 0xFF91);
      plat::StoreU16(link.data() + 2, 18);
      plat::StoreU16(link.data() + 4, static_cast<std::uint16_t>(i % 4));
      Add(records, link);
    }
    total = 0;
    for (const Bytes& r : records) total += r.size();
  }
  std::vector<Bytes> values(1);
  for (const Bytes& r : records) {
    if (values.back().size() + r.size() > kItemSplitSize) values.emplace_back();
    values.back().insert(values.back().end(), r.begin(), r.end());
  }
  return values;
}

struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    plat::nsf::DbCreate("bench.nsf", "Bench");
    plat::nsf::DbOpen("bench.nsf", &db);
    plat::nsf::NoteCreate(db, &source);
    for (const Bytes& v : SourceValues()) {
      plat::nsf::ItemAppend(source, 0, "Body", plat::nsf::TYPE_COMPOSITE, v);
      bytes += v.size();
    }
    plat::nsf::ItemAppend(source, 0, kFontsItemName, plat::nsf::TYPE_COMPOSITE,
                          BuildFontTable({{5, 0x20, "Verdana"}, {6, 0x10, "Garamond"}}));
    Bytes links{4, 0};
    links.insert(links.end(), 4 * 40, 0x11);
    plat::nsf::ItemAppend(source, 0, "$Links", 7, links);
  }
  ~Fixture() {
    plat::nsf::NoteClose(source);
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  // A target note with its own font table, so that the source's faces are merged and mapped.
  plat::nsf::NOTEHANDLE NewTarget() const {
    plat::nsf::NOTEHANDLE note = 0;
    plat::nsf::NoteCreate(db, &note);
    plat::nsf::ItemAppend(note, 0, kFontsItemName, plat::nsf::TYPE_COMPOSITE,
                          BuildFontTable({{5, 0x20, "Tahoma"}}));
    return note;
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE source = 0;
  std::size_t bytes = 0;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_AppendItemAndCommit(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    LSXLsiSession session;
    const plat::nsf::NOTEHANDLE target = f.NewTarget();
    auto* item = new NuvexRTItem(&session);
    item->ConnectBackend(target, "Body", 1);
    auto c = std::make_unique<AlterContext>();
    c->session = &session;
    c->out.session = &session;
    c->out.target_item = item;
    c->item = item;
    c->chunk = item->default_chunk;
    c->op = ALTER_APPEND_RTITEM;
    c->copy_through = 1;
    session.globals->append_source_db = f.db;
    session.globals->append_source_note = f.source;
    session.globals->append_source_item = "Body";
    plat::STATUS s = StartOutputSegment(&c->out);
    if (s == plat::NOERROR) s = AppendSourceRichText(item->default_chunk, c.get(), 12);
    CloseOutputSegment(&c->out);
    item->state->loaded_body = item->state->output_body;
    item->state->output_body = nullptr;
    if (s != plat::NOERROR || item->Commit() != plat::NOERROR) state.SkipWithError("append failed");
    delete item;
    plat::nsf::NoteClose(target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_AppendItemAndCommit)->Unit(benchmark::kMillisecond);

// The floor: load the same body and write it back into a new note.
void BM_LoadAndWriteBackFloor(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    LSXLsiSession session;
    const plat::nsf::NOTEHANDLE target = f.NewTarget();
    auto* item = new NuvexRTItem(&session);
    item->ConnectBackend(target, "Body", 1);
    plat::STATUS status = 0;
    rtbody_info* body = LoadItemRecords(item, static_cast<int>(item->state->load_switch), nullptr, f.source, "Body", &status);
    if (status != plat::NOERROR || ReplaceItemRecords(body, item) != plat::NOERROR) state.SkipWithError("failed");
    FreeRecordBody(&session, body);
    PoolFree(&session, __LINE__, "bench", body);
    delete item;
    plat::nsf::NoteClose(target);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_LoadAndWriteBackFloor)->Unit(benchmark::kMillisecond);

}  // namespace
