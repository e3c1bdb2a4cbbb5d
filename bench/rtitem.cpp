// Loading and writing back a 1 MB rich-text field (paragraphs, text runs and a table) through the body
// loader and the write-back, side by side with reading and writing the same item values as plain items
// through the note store (the floor, BM_PlainItemsFloor).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/itembatch.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Record(Bytes& out, std::uint16_t signature, std::size_t length, std::uint8_t fill) {
  const std::size_t at = out.size();
  if ((signature >> 8) == 0xFF) {
    plat::ByteWriter w(&out);
    w.U16(signature);
    w.U16(static_cast<std::uint16_t>(length));
  } else {
    out.push_back(static_cast<std::uint8_t>(signature));
    out.push_back(static_cast<std::uint8_t>(length));
  }
  out.resize(at + length, fill);
  if (length & 1) out.push_back(0);
}

// About 1 MB of typical records, cut into item values of at most 49,022 bytes at record boundaries.
std::vector<Bytes> FieldValues() {
  std::vector<Bytes> records;
  auto add = [&](std::uint16_t sig, std::size_t len, std::uint8_t fill) {
    Bytes r;
    Record(r, sig, len, fill);
    records.push_back(r);
  };
  std::size_t total = 0;
  for (int i = 0; total < (1u << 20); ++i) {
    add(0xFF82, 90, 0);      // paragraph definition
    add(131, 4, 1);          // its reference
    add(129, 2, 0);          // paragraph
    for (int t = 0; t < 6; ++t) add(0xFF85, 8 + 40 + (t * 7) % 23, 'a' + t);  // text runs
    if (i % 20 == 0) {       // a small table
      add(0xFFFB, 6, 0);
      add(163, 18, 0);
      for (int c = 0; c < 6; ++c) {
        Bytes cell;
        Record(cell, 164, 6, 0);
        cell[2] = static_cast<std::uint8_t>(c / 3);
        cell[3] = static_cast<std::uint8_t>(c % 3);
        records.push_back(cell);
        add(0xFF85, 20, 'x');
      }
      add(165, 4, 0);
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
    plat::nsf::NoteCreate(db, &note);
    values = FieldValues();
    for (const Bytes& v : values) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, v);
    for (const Bytes& v : values) bytes += v.size();
  }
  ~Fixture() {
    plat::nsf::NoteClose(note);
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  std::vector<Bytes> values;
  std::size_t bytes = 0;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

// One timed pass of each side, kept out of line so that callgrind can count it alone
// (--toggle-collect='*LoadAndWriteBackOnce*' and '*PlainItemsOnce*'; see bench/callgrind.sh).
[[gnu::noinline]] bool LoadAndWriteBackOnce(LSXLsiSession& session, NuvexRTItem* item) {
  plat::STATUS status = 0;
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, 0, nullptr, &status);
  const bool ok = status == plat::NOERROR && ReplaceItemRecords(body, item) == plat::NOERROR;
  FreeRecordBody(&session, body);
  PoolFree(&session, __LINE__, "bench", body);
  return ok;
}

// The floor: write the bytes of every item value of the field back as new items in place of the old
// ones, through the note store alone. Each new item is appended straight from the old item's value (a
// value's view stays valid while other items are appended), so that each value is copied once, by the
// store.
[[gnu::noinline]] void PlainItemsOnce(Fixture& f) {
  std::vector<plat::nsf::ITEMID> old;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(f.note, "Body", &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(f.note, ref.id, "Body", &ref))
    old.push_back(ref.id);
  for (auto id : old) {
    std::span<const std::uint8_t> v;
    plat::nsf::ItemValue(f.note, id, &v);
    plat::nsf::ItemAppend(f.note, 0, "Body", plat::nsf::TYPE_COMPOSITE, v.subspan(2));
  }
  plat::nsf::ItemDeleteByIds(f.note, old);  // the old items go in one step, as the write-back's do
  benchmark::DoNotOptimize(old.data());
}

// True when the field's items hold exactly the values the fixture stored, in order.
bool FieldAsStored(const Fixture& f) {
  std::size_t at = 0;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(f.note, "Body", &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(f.note, ref.id, "Body", &ref), ++at) {
    std::span<const std::uint8_t> v;
    if (at >= f.values.size() || plat::nsf::ItemValue(f.note, ref.id, &v) != plat::NOERROR || v.size() < 2) return false;
    const Bytes& want = f.values[at];
    if (v.size() - 2 != want.size() || !std::equal(want.begin(), want.end(), v.begin() + 2)) return false;
  }
  return at == f.values.size();
}

void BM_LoadAndWriteBack(benchmark::State& state) {
  Fixture& f = Shared();
  LSXLsiSession session;
  auto* item = new NuvexRTItem(&session);
  item->ConnectBackend(f.note, "Body", 0);
  for (auto _ : state)
    if (!LoadAndWriteBackOnce(session, item)) state.SkipWithError("failed");
  // The passes leave the field byte for byte as it was stored.
  if (!FieldAsStored(f)) state.SkipWithError("the field written back differs from the stored one");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_LoadAndWriteBack)->Unit(benchmark::kMillisecond);

void BM_PlainItemsFloor(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) PlainItemsOnce(f);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.bytes));
}
BENCHMARK(BM_PlainItemsFloor)->Unit(benchmark::kMillisecond);

}  // namespace
