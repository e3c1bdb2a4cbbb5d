// Link matching over a body of about 1 MB of text with 5,000 keys: the key list built from the view of
// key documents (timed apart), and the matching passes with the key list cached, side by side with the
// floor, a scan of the same text for the same keys as lower-cased whole words in a std::unordered_set.
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kKeys = 5000;
constexpr std::size_t kBodyText = 1 << 20;
constexpr std::size_t kRunText = 1000;

// A word of letters for number n ("b", "c", ... in base 26, at least four letters, "key" prefix).
std::string Word(int n) {
  std::string w = "key";
  for (int i = 0; i < 4; ++i, n /= 26) w += static_cast<char>('a' + n % 26);
  return w;
}

// Text runs of plain words, every tenth word a key.
std::vector<std::string> BodyRuns() {
  std::vector<std::string> runs;
  std::string run;
  std::size_t total = 0;
  for (int i = 0; total < kBodyText; ++i) {
    const std::string w = i % 10 == 0 ? Word((i * 7919) % kKeys) : (i % 3 ? "plain" : "words");
    run += w;
    run += ' ';
    if (run.size() >= kRunText) {
      total += run.size();
      runs.push_back(std::move(run));
      run.clear();
    }
  }
  return runs;
}

Bytes TextRecord(const std::string& text) {
  Bytes r;
  plat::ByteWriter w(&r);
  w.U16(0xFF85);
  w.U16(static_cast<std::uint16_t>(8 + text.size()));
  for (std::uint8_t b : {1, 0, 0, 10}) w.U8(b);
  w.Text(text);
  if (r.size() & 1) r.push_back(0);
  return r;
}

struct Fixture {
  Fixture() {
    MakeScratchDataDirectory();
    plat::nsf::DbCreate("keys.nsf", "Keys");
    plat::nsf::DbOpen("keys.nsf", &keys);
    plat::view::ViewDesign d;
    d.title = "Keys";
    d.selection = "SELECT Form = \"Key\"";
    plat::view::ViewColumn c;
    c.item_name = "Subject";
    d.format.columns = {c};
    d.column_formulas = {""};
    plat::nsf::NOTEID id = 0;
    plat::view::ViewDesignWrite(keys, d, &id, nullptr);
    for (int i = 0; i < kKeys; ++i) {
      plat::nsf::NOTEHANDLE note = 0;
      plat::nsf::NoteCreate(keys, &note);
      plat::nsf::ItemSetText(note, "Form", "Key");
      plat::nsf::ItemSetText(note, "Subject", Word(i));
      plat::nsf::NoteUpdate(note, 0);
      plat::nsf::NoteClose(note);
    }
    plat::nsf::DbCreate("body.nsf", "Body");
    plat::nsf::DbOpen("body.nsf", &db);
    runs = BodyRuns();
    SetLinkMatchingClock([] { return static_cast<std::time_t>(1765800000); });
  }
  // A new note holding the body, and its item.
  NuvexRTItem* NewBody() {
    if (note) plat::nsf::NoteClose(note);
    plat::nsf::NoteCreate(db, &note);
    Bytes value;
    for (const std::string& run : runs) {
      const Bytes r = TextRecord(run);
      if (value.size() + r.size() + 2 > 40000) {
        plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
        value.clear();
      }
      value.insert(value.end(), r.begin(), r.end());
      value.push_back(0x81);  // a paragraph after each run
      value.push_back(2);
    }
    plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, value);
    auto* item = new NuvexRTItem(&session);
    item->ConnectBackend(note, "Body", 0);
    return item;
  }
  LSXLsiSession session;
  plat::nsf::DBHANDLE keys = 0, db = 0;
  plat::nsf::NOTEHANDLE note = 0;
  std::vector<std::string> runs;
};

Fixture& Shared() {
  static Fixture* fixture = new Fixture();
  return *fixture;
}

// The floor: every word of the text lower-cased and looked up among the keys (out of line, so that an
// instruction count can take the scan alone).
[[gnu::noinline]] std::size_t FloorScanOnce(const std::vector<std::string>& runs,
                                            const std::unordered_set<std::string>& keys) {
  std::size_t found = 0;
  std::string word;
  for (const std::string& run : runs) {
    for (std::size_t i = 0; i <= run.size(); ++i) {
      const char c = i < run.size() ? run[i] : ' ';
      if (std::isalpha(static_cast<unsigned char>(c))) {
        word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      } else if (!word.empty()) {
        found += keys.count(word);
        word.clear();
      }
    }
  }
  return found;
}

void BM_FloorWordSetScan(benchmark::State& state) {
  Fixture& f = Shared();
  std::unordered_set<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.insert(Word(i));
  for (auto _ : state) benchmark::DoNotOptimize(FloorScanOnce(f.runs, keys));
}
BENCHMARK(BM_FloorWordSetScan)->Unit(benchmark::kMillisecond);

// The key list alone: 5,000 key documents read through the view into the session's list.
void BM_BuildKeyList(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    f.session.CleanupCachedLinkMatching();
    NuvexRTItem* item = f.NewBody();
    NuvexRTChunk* chunk = item->DefineChunk("Paragraph 1");
    state.ResumeTiming();
    benchmark::DoNotOptimize(chunk->KeywordMatching("", "keys.nsf", "Keys", "Subject", "", ""));
  }
}
BENCHMARK(BM_BuildKeyList)->Unit(benchmark::kMillisecond);

// One call of the matching passes (out of line, so that an instruction count can take it alone).
[[gnu::noinline]] std::uint16_t PassesOnce(NuvexRTChunk* chunk) {
  return chunk->LinkMatching("", "keys.nsf", "Keys", "Subject", "", "");
}

// The matching passes over the whole body with the key list cached (links to the key documents).
void BM_LinkMatchingPasses(benchmark::State& state) {
  Fixture& f = Shared();
  {
    NuvexRTItem* item = f.NewBody();
    item->DefineChunk("Paragraph 1")->KeywordMatching("", "keys.nsf", "Keys", "Subject", "", "");
  }
  std::size_t keys = 0;
  for (auto _ : state) {
    state.PauseTiming();
    NuvexRTItem* item = f.NewBody();
    NuvexRTChunk* chunk = item->DefineChunk("Everything");
    state.ResumeTiming();
    if (PassesOnce(chunk) != 0) state.SkipWithError("matching failed");
    keys = f.session.globals->link_cache ? f.session.globals->link_cache->keys.size() : 0;
  }
  state.counters["keys"] = static_cast<double>(keys);
}
BENCHMARK(BM_LinkMatchingPasses)->Unit(benchmark::kMillisecond);

}  // namespace
