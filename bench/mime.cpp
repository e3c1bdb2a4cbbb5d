// The MIME export of a note with a 1 MB rich-text body and a 1 MB attachment as a message into a
// caller's buffer (flushed through a callback; the attachment base64 into "ActOnText" with
// AttachmentHandling=DISK), side by side with the floor: base64 of the attachment's bytes and a copy
// of the body's HTML rendered beforehand (BM_MimeFloor); BM_RenderBodyOnly shows the rendering's share.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/base64.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/utilities.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

void Put(Bytes& out, Bytes record) {
  if (record.size() & 1) record.push_back(0);
  out.insert(out.end(), record.begin(), record.end());
}
Bytes WordRecord(std::uint16_t signature, const std::string& tail, std::size_t fixed) {
  Bytes r(fixed + tail.size(), 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  std::memcpy(r.data() + fixed, tail.data(), tail.size());
  return r;
}

std::size_t g_flushed = 0;
void CountText(NuvexRTChunk*, const char*, std::uint16_t length) { g_flushed += length; }

struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    plat::nsf::DbCreate("bench.nsf", "Bench");
    plat::nsf::DbOpen("bench.nsf", &db);
    plat::nsf::NoteCreate(db, &note);
    // About 1 MB of paragraphs of text, in items of at most about 40,000 bytes.
    Bytes value;
    std::size_t total = 0;
    for (int i = 0; total < (1u << 20); ++i) {
      Bytes records;
      Put(records, WordRecord(0xFF85, "Paragraph " + std::to_string(i) +
                                          " of the benchmark body with some ordinary words & signs <here>.",
                              8));
      Put(records, Bytes{129, 2});
      if (value.size() + records.size() > 40000) {
        plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
        value.clear();
      }
      value.insert(value.end(), records.begin(), records.end());
      total += records.size();
    }
    const std::string names = std::string("data.bin") + '\0' + "data.bin" + '\0';
    Bytes hotspot = WordRecord(0xFFA9, names, 12);
    plat::StoreU16(hotspot.data() + 4, 4);
    plat::StoreU16(hotspot.data() + 10, static_cast<std::uint16_t>(names.size()));
    Put(value, hotspot);
    Put(value, Bytes{170, 2});
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
    attachment.resize(1u << 20);
    for (std::size_t i = 0; i < attachment.size(); ++i) attachment[i] = static_cast<std::uint8_t>(i * 131 + (i >> 9));
    AttachBufferAsFile(db, note, "data.bin", attachment);
    plat::nsf::NoteUpdate(note, 0);
    item = new NuvexRTItem(&session);
    item->ConnectBackend(note, "Body", 0);
    // The HTML of the body, rendered once for the floor.
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    if (std::FILE* file = std::tmpfile()) {
      char* text = chunk ? chunk->GenerateHTML("Everything", "HTML", "", 0, nullptr, file, nullptr, nullptr, nullptr)
                         : nullptr;
      if (text) PoolFree(&session, __LINE__, "bench", text);
      std::rewind(file);
      char piece[16384];
      for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, file)) > 0;) html.append(piece, n);
      std::fclose(file);
    }
  }
  ~Fixture() {
    plat::nsf::NoteClose(note);
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  LSXLsiSession session;
  NuvexRTItem* item = nullptr;
  Bytes attachment;
  std::string html;
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_MimeExportToBuffer(benchmark::State& state) {
  Fixture& f = Shared();
  std::vector<char> buffer(65406, '\0');
  std::size_t bytes = 0;
  for (auto _ : state) {
    g_flushed = 0;
    f.session.CleanUpCachedStuff(kActOnTextName);
    std::uint32_t length = static_cast<std::uint32_t>(buffer.size());
    f.item->GenerateMIMEForRTItem(0, nullptr, nullptr, "HTML", "", 0, "AttachmentHandling=DISK", 0, buffer.data(),
                                  &length, nullptr, &CountText, nullptr, nullptr, nullptr, nullptr);
    bytes = g_flushed + length + f.session.LengthOfCachedStuff(kActOnTextName);
    if (f.item->last_notes_status) state.SkipWithError("export failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["flushed"] = static_cast<double>(g_flushed);
  state.counters["html"] = static_cast<double>(f.html.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (f.attachment.size() + f.html.size())));
}
BENCHMARK(BM_MimeExportToBuffer)->Unit(benchmark::kMillisecond);

// One pass of the floor, out of line so that bench/callgrind.sh can count it alone.
__attribute__((noinline)) std::size_t MimeFloorOnce(Fixture& f) {
  f.session.CleanUpCachedStuff(kActOnTextName);
  const std::uint32_t n = EncodeBufferBase64ToCache(&f.session, f.attachment, kActOnTextName, 0, 1);
  std::string copy(f.html);
  benchmark::DoNotOptimize(copy.data());
  return n + copy.size();
}

void BM_MimeFloor(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t bytes = 0;
  for (auto _ : state) bytes = MimeFloorOnce(f);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (f.attachment.size() + f.html.size())));
}
BENCHMARK(BM_MimeFloor)->Unit(benchmark::kMillisecond);

__attribute__((noinline)) void RenderBodyOnce(Fixture& f, NuvexRTChunk* chunk) {
  std::FILE* file = std::tmpfile();
  char* text = chunk->GenerateHTML("Everything", "HTML", "", 0, nullptr, file, nullptr, nullptr, nullptr);
  if (text) PoolFree(&f.session, __LINE__, "bench", text);
  std::fclose(file);
}

// For reading the ratio: the rendering of the body alone into a temporary file, which the export does
// once and the floor leaves out.
void BM_RenderBodyOnly(benchmark::State& state) {
  Fixture& f = Shared();
  NuvexRTChunk* chunk = f.item->DefineChunk("Everything");
  for (auto _ : state) RenderBodyOnce(f, chunk);
}
BENCHMARK(BM_RenderBodyOnly)->Unit(benchmark::kMillisecond);

}  // namespace
