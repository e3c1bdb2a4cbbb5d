// JSON into rich text beside the chunk calls it stands for: placeholders of a 50-member object replaced
// over a 64 KB body holding each placeholder once, beside the same 50 ReplaceText calls (floor), and a
// 20-member object written as a horizontal field table, beside the same table, row and cell calls made
// directly (floor). Each iteration starts from a fresh note.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kMembers = 50;
constexpr int kColumns = 20;

// Builds an eight-byte head, with the signature at 0 and the length at 2, and copies the text in
// from offset 8. The length field has 16 bits, so head and text together must stay below 65,536
// bytes.
Bytes TextRecord(const std::string& text) {
  Bytes r(8 + text.size());
  plat::StoreU16(r.data(), 0xFF85);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  r[4] = 1;
  r[7] = 10;
  std::copy(text.begin(), text.end(), r.begin() + 8);
  // The pad byte comes after the length was stored and is not counted in it: "start" gives a
  // stored length of 13 in a vector of 14 bytes.
  if (r.size() & 1) r.push_back(0);
  return r;
}

// About 64 KB of paragraphs; every member's placeholder once, spread over the body.
std::vector<Bytes> PlaceholderBody() {
  // Starts with one empty item value so that back() is valid for the first record.
  std::vector<Bytes> values(1);
  std::size_t total = 0;
  for (int i = 0; total < 65536; ++i) {
    std::string text(60, static_cast<char>('a' + i % 26));
    // Every twentieth paragraph takes the next placeholder: i = 0 gets {{m0}}, i = 20 gets {{m1}}.
    // The blanks around it keep it apart from the filler letters.
    if (i % 20 == 0 && i / 20 < kMembers) text += " {{m" + std::to_string(i / 20) + "}} ";
    for (const Bytes& r : {Bytes{129, 2}, TextRecord(text)}) {
      // The size is tested before the record is added and a record goes in whole, so no record is
      // split between two items.
      if (values.back().size() + r.size() > kItemSplitSize) values.emplace_back();
      values.back().insert(values.back().end(), r.begin(), r.end());
      total += r.size();
    }
  }
  return values;
}

// Holds what the iterations share: the scratch database and the two prepared bodies. The
// destructor closes the database before it removes the directory that holds the file.
struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    plat::nsf::DbCreate("bench.nsf", "Bench");
    plat::nsf::DbOpen("bench.nsf", &db);
    placeholders = PlaceholderBody();
    small = {TextRecord("start")};
  }
  ~Fixture() {
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
  std::vector<Bytes> placeholders, small;
};

// The fixture is built on the first call. The benchmarks call this while timing is paused, so
// building it is not measured.
Fixture& Shared() {
  static Fixture f;
  return f;
}

// One iteration's note, item and chunk, with a session of their own. The session is declared
// before the item because the item's initializer takes its address, and for the same reason it is
// destroyed after the item.
struct OpenBody {
  explicit OpenBody(const std::vector<Bytes>& values) : item(new NuvexRTItem(&session)) {
    plat::nsf::NoteCreate(Shared().db, &note);
    for (const Bytes& v : values) plat::nsf::ItemAppend(note, 0, "Body", plat::nsf::TYPE_COMPOSITE, v);
    item->ConnectBackend(note, "Body", 0);
    item->CacheRecords = 1;
    chunk = item->DefineChunk("Everything");
  }
  // The item is connected to the note, so it goes first and the note handle is closed after it.
  ~OpenBody() {
    delete item;
    plat::nsf::NoteClose(note);
  }
  // A copy would delete the same item and close the same note a second time.
  OpenBody(const OpenBody&) = delete;
  OpenBody& operator=(const OpenBody&) = delete;
  LSXLsiSession session;
  plat::nsf::NOTEHANDLE note = 0;
  NuvexRTItem* item;
  NuvexRTChunk* chunk = nullptr;
};

std::string Value(int i) { return "value number " + std::to_string(i); }

// Two members give {"m0":"value number 0","m1":"value number 1"}. Nothing is escaped, which holds
// only while Value returns text without quotes, backslashes or control characters. The names must
// match those inside the placeholders.
std::string ObjectJson(int members) {
  std::string json = "{";
  for (int i = 0; i < members; ++i)
    json += (i ? "," : "") + std::string("\"m") + std::to_string(i) + "\":\"" + Value(i) + "\"";
  return json + "}";
}

// The rows of the last table times its columns, or -1 without a table.
long Cells(NuvexRTItem* item) {
  // The caller owns the chunk that DefineChunk returns, hence the unique_ptr. The -1 for a missing
  // table can never equal the 40 cells the callers expect.
  std::unique_ptr<NuvexRTChunk> table(item->DefineChunk("Table 1"));
  if (!table || !table->GetLastTarget()) return -1;
  return table->GetCount("Row") * table->GetCount("Column");
}

// Whether the loaded body's text runs are free of placeholders (the replacement must take every one).
bool AllReplaced(NuvexRTChunk* chunk) {
  // Looks only at records already in memory. With no loaded body the answer is false, so a
  // replacement that loaded nothing counts as failed.
  const rtbody_info* body = chunk->item->state->loaded_body;
  if (!body) return false;
  for (const cdrecord_info* r = body->first_record; r; r = r->next)
    if (r->signature == 0xFF85 && std::string_view(reinterpret_cast<const char*>(r->data), r->record_length).find("{{m") != std::string_view::npos)
      return false;
  return true;
}

// Replacing uses up the placeholders, so every iteration needs a new body. Building, checking and
// freeing it happen while timing is paused. A failure is kept in bad and reported after the loop,
// so a later good iteration does not hide it.
void BM_ReplaceTextWithJSON(benchmark::State& state) {
  const std::string json = ObjectJson(kMembers);
  const char* bad = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<OpenBody>(Shared().placeholders);
    state.ResumeTiming();
    if (b->chunk->ReplaceTextWithJSON(json.c_str(), nullptr, nullptr) != 0) bad = "replace failed";
    state.PauseTiming();
    if (!AllReplaced(b->chunk)) bad = "placeholder left";
    b.reset();
    state.ResumeTiming();
  }
  if (bad) state.SkipWithError(bad);
}
// The count is fixed because the untimed set-up is repeated in each iteration; the library would
// otherwise pick a count from the timed part alone.
BENCHMARK(BM_ReplaceTextWithJSON)->Iterations(20)->Unit(benchmark::kMillisecond);

// The search texts and values are built before the loop, so the timed part holds only the calls.
// Pair 3 is "{{m3}}" and "value number 3", matching member m3 of ObjectJson.
void BM_ReplaceTextFloor(benchmark::State& state) {
  std::vector<std::string> finds, values;
  for (int i = 0; i < kMembers; ++i) {
    finds.push_back("{{m" + std::to_string(i) + "}}");
    values.push_back(Value(i));
  }
  const char* bad = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<OpenBody>(Shared().placeholders);
    state.ResumeTiming();
    for (int i = 0; i < kMembers; ++i)
      b->chunk->ReplaceText(finds[i].c_str(), static_cast<std::uint16_t>(finds[i].size()), values[i].c_str(),
                            static_cast<std::uint16_t>(values[i].size()), nullptr);
    state.PauseTiming();
    if (!AllReplaced(b->chunk)) bad = "placeholder left";
    b.reset();
    state.ResumeTiming();
  }
  if (bad) state.SkipWithError(bad);
}
BENCHMARK(BM_ReplaceTextFloor)->Iterations(20)->Unit(benchmark::kMillisecond);

// The result is judged by the table itself: a row of labels and a row of values over 20 columns
// make 40 cells.
void BM_AppendFieldsHorizontal(benchmark::State& state) {
  const std::string json = ObjectJson(kColumns);
  const char* bad = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<OpenBody>(Shared().small);
    state.ResumeTiming();
    b->chunk->AppendFieldsWithJSON(json.c_str(), "AsTable=horiz", nullptr, nullptr);
    state.PauseTiming();
    if (Cells(b->item) != 2 * kColumns) bad = "table missing";
    b.reset();
    state.ResumeTiming();
  }
  if (bad) state.SkipWithError(bad);
}
BENCHMARK(BM_AppendFieldsHorizontal)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_AppendFieldsFloor(benchmark::State& state) {
  std::vector<std::string> labels, values;
  for (int i = 0; i < kColumns; ++i) {
    labels.push_back("M" + std::to_string(i));
    values.push_back(Value(i));
  }
  // Twenty null entries, as many as kColumns; change the two together.
  const char* none[20] = {};
  const char* bad = nullptr;
  for (auto _ : state) {
    state.PauseTiming();
    auto b = std::make_unique<OpenBody>(Shared().small);
    state.ResumeTiming();
    // The table starts with one row and AppendRow adds the second, which gives the two rows that
    // the check after the loop body counts.
    b->chunk->AppendTable(1, kColumns, "AsTable=horiz", none);
    std::unique_ptr<NuvexRTChunk> table(b->item->DefineChunk("Table 1"));
    table->GetLastTarget();
    table->AppendRow(0, 1, none);
    b->item->Commit();
    char def[48];
    for (int i = 0; i < kColumns; ++i) {
      // Rows and columns are numbered from 1, so i = 0 addresses column 1 and i = 19 column 20.
      std::snprintf(def, sizeof def, "Row 1; Column %d", i + 1);
      table->SetTextValue(def, labels[i].c_str(), static_cast<std::uint16_t>(labels[i].size()), "Bold 10pt");
      std::snprintf(def, sizeof def, "Row 2; Inside Column %d", i + 1);
      // The value is appended inside the cell. ZoomOut must follow in the same pass, so that the
      // next column's definition starts from the table and not from this cell.
      table->ZoomIn(def);
      table->AppendText(values[i].c_str(), static_cast<std::uint16_t>(values[i].size()), "-Bold 10pt");
      table->ZoomOut();
    }
    b->item->Commit();
    state.PauseTiming();
    if (Cells(b->item) != 2 * kColumns) bad = "table missing";
    // This chunk was defined from the item that b deletes, so it is released first.
    table.reset();
    b.reset();
    state.ResumeTiming();
  }
  if (bad) state.SkipWithError(bad);
}
BENCHMARK(BM_AppendFieldsFloor)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
