// The MIME export of a note with a 1 MB rich-text body and a 1 MB attachment as a message into a
// caller's buffer (flushed through a callback; the attachment base64 into "ActOnText" with
// AttachmentHandling=DISK), side by side with the floor: base64 of the attachment's bytes and a copy
// of the body's HTML rendered beforehand (BM_MimeFloor); BM_RenderBodyOnly shows the rendering's share.
// BM_MimeFloorRendered is the floor that renders too: the body's MIME rendering with the export's
// options (the HTML part's text, its lines ended by CR LF as in the message, the attachment written to
// disk as that page links it) and the attachment's base64, the least work that gives the message's
// content. BM_MimeExportCachedHtml exports the same note with its HTML part taken from HTML rendered
// beforehand ("UseCachedFile=", a stream, convertFirst clear), the work of BM_MimeFloor.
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
#include "render/imageoffsets.h"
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

// An unbuffered stream whose writes `write(cookie, text, size)` takes.
std::FILE* CookieStream(void* cookie, ssize_t (*write)(void*, const char*, std::size_t)) {
  cookie_io_functions_t functions{};
  functions.write = write;
  std::FILE* file = ::fopencookie(cookie, "w", functions);
  if (file) std::setvbuf(file, nullptr, _IONBF, 0);
  return file;
}
// Counts what is written (the stream kind's counterpart of CountText).
ssize_t CountWrite(void* count, const char*, std::size_t size) {
  *static_cast<std::size_t*>(count) += size;
  return static_cast<ssize_t>(size);
}
// Appends what is written to a text, each LF made CR LF (the renderer writes LF alone).
ssize_t AppendCrLf(void* text, const char* data, std::size_t size) {
  auto& out = *static_cast<std::string*>(text);
  for (std::string_view rest(data, size); !rest.empty();) {
    const std::size_t lf = rest.find('\n');
    if (lf == std::string_view::npos) {
      out.append(rest);
      break;
    }
    out.append(rest.substr(0, lf));
    out.append("\r\n");
    rest.remove_prefix(lf + 1);
  }
  return static_cast<ssize_t>(size);
}

// The body's rendering as the MIME export makes it (the HTML part's text), into `file`.
void RenderForMime(NuvexRTChunk* chunk, std::FILE* file) {
  std::uint32_t room = 65394;
  char part_name[256] = {};
  std::uint32_t counters[4] = {};
  std::uint32_t fifth = 0;
  _Image_Offset_Info images;
  // The export of BM_MimeExportToBuffer renders with its MIME options (the attachment goes to disk).
  static const char kOptions[] = "AttachmentHandling=DISK";
  chunk->GenerateHTMLToMime(0, 2, "HTML", kOptions, sizeof kOptions - 1, nullptr, &room, 0, part_name, file, "0", nullptr,
                            nullptr, nullptr,
                            counters, &fifth, &images, nullptr, 0);
  FreeRenderedImages(&images);
}

struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    // The export extracts the attachment under the working folder ("AttachmentDirectory=" defaults to
    // "."): work in the scratch folder so that nothing is left where the program was started.
    std::filesystem::current_path(dir);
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
    // The HTML part's text as the export renders it, for the export from HTML rendered beforehand.
    if (std::FILE* file = chunk ? CookieStream(&mime_html, &AppendCrLf) : nullptr) {
      RenderForMime(chunk, file);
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
  std::string mime_html;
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

// One pass of the floor that renders: the MIME rendering of the body into a text (CR LF line ends) and
// the attachment's base64 into "ActOnText".
__attribute__((noinline)) std::size_t MimeFloorRenderedOnce(Fixture& f, NuvexRTChunk* chunk) {
  f.session.CleanUpCachedStuff(kActOnTextName);
  const std::uint32_t n = EncodeBufferBase64ToCache(&f.session, f.attachment, kActOnTextName, 0, 1);
  std::string html;
  html.reserve(f.mime_html.size());
  if (std::FILE* file = CookieStream(&html, &AppendCrLf)) {
    RenderForMime(chunk, file);
    std::fclose(file);
  }
  benchmark::DoNotOptimize(html.data());
  return n + html.size();
}

void BM_MimeFloorRendered(benchmark::State& state) {
  Fixture& f = Shared();
  NuvexRTChunk* chunk = f.item->DefineChunk("Everything");
  std::size_t bytes = 0;
  for (auto _ : state) bytes = MimeFloorRenderedOnce(f, chunk);
  state.counters["bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (f.attachment.size() + f.html.size())));
}
BENCHMARK(BM_MimeFloorRendered)->Unit(benchmark::kMillisecond);

// One export of the note to a stream with the HTML part taken from "ActOnText", which holds the HTML
// part's text rendered beforehand; the attachment goes base64 into the stream.
__attribute__((noinline)) std::size_t MimeCachedExportOnce(Fixture& f) {
  std::size_t written = 0;
  std::FILE* stream = CookieStream(&written, &CountWrite);
  if (!stream) return 0;
  static const char kOptions[] = "UseCachedFile=";
  std::uint32_t length = 0;
  f.item->SaveAsMimeInternal("bench.eml", nullptr, nullptr, "HTML", kOptions, sizeof kOptions - 1, "", 0, nullptr, &length, 0,
                             1, nullptr, nullptr, nullptr, nullptr, 0, 0, stream, nullptr, nullptr);
  std::fclose(stream);
  return written;
}

void BM_MimeExportCachedHtml(benchmark::State& state) {
  Fixture& f = Shared();
  std::size_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    f.session.CleanUpCachedStuff(kActOnTextName);
    f.session.CopyToCachedStuff(static_cast<std::uint32_t>(f.mime_html.size()), kActOnTextName, f.mime_html.data(), 0);
    state.ResumeTiming();
    bytes = MimeCachedExportOnce(f);
    if (f.item->last_notes_status) state.SkipWithError("export failed");
  }
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["html"] = static_cast<double>(f.mime_html.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * (f.attachment.size() + f.html.size())));
}
BENCHMARK(BM_MimeExportCachedHtml)->Unit(benchmark::kMillisecond);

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
