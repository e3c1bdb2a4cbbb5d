// The text digest of a chunk (GetTextMD5) over a body of about 1 MB of text in 64-byte text records,
// side by side with the floor: the MD5 of the same text bytes, already joined in one buffer.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "scratch_data.h"

namespace {

constexpr std::size_t kTextBytes = 1 << 20;
constexpr std::size_t kRunBytes = 64;
// A flush threshold, not a cap: the check runs after a whole record is added. With 72-byte records
// an item closes at 556 records, 40,032 bytes.
constexpr std::size_t kItemBytes = 40000;

struct Fixture {
  Fixture() {
    MakeScratchDataDirectory();
    plat::nsf::DbCreate("digest.nsf", "Digest");
    plat::nsf::DbOpen("digest.nsf", &db);
    plat::nsf::NoteCreate(db, &note);
    std::vector<std::uint8_t> value;
    for (std::size_t at = 0; at < kTextBytes; at += kRunBytes) {
      std::string run(kRunBytes, 'a');
      // Each run starts one letter later than the one before: run 0 begins with 'a', run 1 with
      // 'b', run 26 with 'a' again.
      for (std::size_t i = 0; i < kRunBytes; ++i) run[i] = static_cast<char>('a' + (at / kRunBytes + i) % 26);
      text += run;
      // The third byte holds the record's full length, header included: 8 + 64 = 72. It is cast to
      // one byte, so kRunBytes above 247 would wrap.
      const std::uint8_t head[8] = {0x85, 0xFF, static_cast<std::uint8_t>(8 + kRunBytes), 0, 1, 0, 0, 10};
      value.insert(value.end(), head, head + 8);
      value.insert(value.end(), run.begin(), run.end());
      if (value.size() > kItemBytes) {
        plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
        value.clear();
      }
    }
    // The 16,384 runs fill 29 items and leave 260 records, which go into a last, shorter item.
    if (!value.empty()) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
    item = new NuvexRTItem(&session);
    // The note is never saved here, so the item connects through the open handle, after the whole
    // body has been appended.
    item->ConnectBackend(note, "Body", 0);
    chunk = item->DefineChunk("Everything");
  }
  LSXLsiSession session;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  NuvexRTItem* item = nullptr;
  NuvexRTChunk* chunk = nullptr;
  std::string text;
};

Fixture& Shared() {
  // Built on first use, ahead of the caller's timing loop, and deliberately never deleted, so no
  // destructor runs at exit.
  static Fixture* fixture = new Fixture();
  return *fixture;
}

void BM_FloorMd5OfJoinedText(benchmark::State& state) {
  Fixture& f = Shared();
  char hex[kMD5TextSize];
  for (auto _ : state) {
    MD5HexOfBuffer(f.text.data(), static_cast<std::uint32_t>(f.text.size()), std::span<char>(hex));
    benchmark::DoNotOptimize(hex);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_FloorMd5OfJoinedText)->Unit(benchmark::kMillisecond);

void BM_GetTextMD5(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(f.chunk->GetTextMD5(nullptr));
  // Counts text bytes only, without record headers, so the rate compares directly with the
  // floor's.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.text.size()));
}
BENCHMARK(BM_GetTextMD5)->Unit(benchmark::kMillisecond);

}  // namespace
