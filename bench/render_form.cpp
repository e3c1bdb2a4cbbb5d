// A note shown through its form: RenderNoteBackend of a note through a form of 50 fields (labels, text
// fields, a check-box field every tenth) beside the floor, CopyFromBackend of the same form body into the
// same item (the copy the rendering starts with; what the rendering adds is the fields' values).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/types.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"
#include "scratch_data.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kFields = 50;

// The padding byte keeps records on even offsets and is not counted in a record's own length
// field. The label "Field10: " makes a record of 8 + 9 = 17 bytes, which stores 17 as its length
// but takes up 18.
void Add(Bytes* body, const Bytes& record) {
  body->insert(body->end(), record.begin(), record.end());
  if (record.size() & 1) body->push_back(0);
}

// The header is 8 bytes: signature, total length including the header, then four font bytes that
// come out as 1, 0, 0, 10. The length field has 16 bits, so header and text together must stay
// below 65,536 bytes.
Bytes Text(const std::string& text) {
  Bytes r(8 + text.size(), 0);
  plat::StoreU16(r.data(), 0xFF85);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(r.size()));
  r[4] = 1;
  r[7] = 10;
  std::copy(text.begin(), text.end(), r.begin() + 8);
  return r;
}

// Each field gets a paragraph of its own: paragraph break, paragraph reference, label run, then
// the field record between its begin and end records.
Bytes FormBody() {
  Bytes body;
  for (int i = 0; i < kFields; ++i) {
    const std::string name = "Field" + std::to_string(i);
    // True for fields 9, 19, 29, 39 and 49. The fixture repeats this test when it stores the
    // values, so the two must change together.
    const bool boxes = i % 10 == 9;
    Bytes list;
    if (boxes) {
      plat::ByteWriter w(&list);
      // The choice list holds the count, then the three lengths (5, 7 and 6), and only then the
      // three texts.
      w.U16(3);
      for (const char* k : {"Red|r", "Green|g", "Blue|b"}) w.U16(static_cast<std::uint16_t>(std::string(k).size()));
      for (const char* k : {"Red|r", "Green|g", "Blue|b"}) w.Text(k);
    }
    // A fixed part of 36 bytes, then the name, then the choice list with no gap. The two lengths
    // stored at offsets 30 and 34 are what tells a reader where the name ends and the list begins.
    // Bytes not set below stay zero.
    Bytes field(36 + name.size() + list.size(), 0);
    plat::StoreU16(field.data(), 0xFF8A);
    plat::StoreU16(field.data() + 2, static_cast<std::uint16_t>(field.size()));
    plat::StoreU16(field.data() + 4, boxes ? 0x0200 | 0x4000 : 0);
    plat::StoreU16(field.data() + 6, 1280);
    plat::StoreU32(field.data() + 18, 0x0A000001);
    plat::StoreU16(field.data() + 30, static_cast<std::uint16_t>(name.size()));
    plat::StoreU16(field.data() + 34, static_cast<std::uint16_t>(list.size()));
    std::copy(name.begin(), name.end(), field.begin() + 36);
    std::copy(list.begin(), list.end(), field.begin() + 36 + static_cast<std::ptrdiff_t>(name.size()));
    Add(&body, {129, 2});
    Add(&body, {131, 4, 1, 0});
    Add(&body, Text(name + ": "));
    // The begin and end records carry the signature of the record they enclose, low byte first:
    // 0x8A, 0xFF is 0xFF8A.
    Add(&body, {221, 6, 0x8A, 0xFF, 0, 0});
    Add(&body, field);
    Add(&body, {222, 6, 0x8A, 0xFF, 0, 0});
  }
  return body;
}

// Owns the scratch directory, the database and the three notes both benchmarks use. The document's
// Form value has to equal the form's $TITLE, "Wide".
struct Fixture {
  Fixture() {
    dir = MakeScratchDataDirectory();
    plat::nsf::DbCreate("bench.nsf", "Bench");
    plat::nsf::DbOpen("bench.nsf", &db);
    plat::nsf::NoteCreate(db, &form);
    plat::nsf::NoteClassSet(form, plat::nsf::NOTE_CLASS_FORM | plat::nsf::NOTE_CLASS_DEFAULT);
    plat::nsf::ItemSetText(form, "$TITLE", "Wide");
    plat::nsf::ItemAppend(form, 0, "$Body", plat::nsf::TYPE_COMPOSITE, FormBody());
    plat::nsf::NoteUpdate(form, 0);
    plat::nsf::NoteCreate(db, &doc);
    plat::nsf::ItemSetText(doc, "Form", "Wide");
    // A check-box field stores "g", the part after the bar in "Green|g", rather than the label
    // shown to the reader.
    for (int i = 0; i < kFields; ++i)
      plat::nsf::ItemSetText(doc, "Field" + std::to_string(i), i % 10 == 9 ? "g" : "value of field " + std::to_string(i));
    plat::nsf::NoteCreate(db, &target);
    // One bare paragraph break, so that the target already has a Body item when the benchmarks
    // connect to it.
    const std::uint8_t blank[] = {129, 2};
    plat::nsf::ItemAppend(target, 0, "Body", plat::nsf::TYPE_COMPOSITE, blank);
  }
  // Notes are closed before their database, and the directory goes last, once nothing in it is
  // open.
  ~Fixture() {
    plat::nsf::NoteClose(target);
    plat::nsf::NoteClose(doc);
    plat::nsf::NoteClose(form);
    plat::nsf::DbClose(db);
    std::filesystem::remove_all(dir);
  }
  std::string dir;
  plat::nsf::DBHANDLE db = 0;
  plat::nsf::NOTEHANDLE form = 0, doc = 0, target = 0;
};

// Built on the first call and destroyed at program exit, so neither benchmark times the set-up.
// Both work on the same target note.
Fixture& Shared() {
  static Fixture f;
  return f;
}

// The target's Body as text (values and labels), to check both runs did their work.
std::size_t StoredBytes(plat::nsf::NOTEHANDLE note) {
  // Adds up the value sizes of all items named Body, record headers and padding included, since a
  // long body can be spread over several items of one name.
  std::size_t n = 0;
  plat::nsf::ItemScan(note, [&n](const plat::nsf::ItemView& v) {
    if (v.name == "Body") n += v.value.size();
    return plat::NOERROR;
  });
  return n;
}

// Out of line, so that bench/callgrind.sh can count one pass of each.
[[gnu::noinline]] plat::STATUS RenderOnce(NuvexRTItem& item, const Fixture& f) {
  return item.RenderNoteBackend(f.doc, f.form, "");
}
[[gnu::noinline]] plat::STATUS CopyOnce(NuvexRTItem& item, const Fixture& f) {
  return item.CopyFromBackend(f.form, "$Body", 0);
}

void BM_RenderNoteBackendFiftyFields(benchmark::State& state) {
  // Connecting happens once, before the timed loop. The item is declared after the session and is
  // therefore destroyed before it.
  Fixture& f = Shared();
  LSXLsiSession session;
  NuvexRTItem item(&session);
  if (item.ConnectBackend(f.target, "Body", 0) != plat::NOERROR) state.SkipWithError("connect failed");
  for (auto _ : state) {
    if (RenderOnce(item, f) != plat::NOERROR) state.SkipWithError("render failed");
  }
  state.counters["body_bytes"] = static_cast<double>(StoredBytes(f.target));
}
BENCHMARK(BM_RenderNoteBackendFiftyFields)->Unit(benchmark::kMillisecond);

// The floor: the same form body copied into the same item.
void BM_CopyFromBackendFloor(benchmark::State& state) {
  // The set-up matches the rendering benchmark step for step, so the timed loops differ only in
  // the call they make.
  Fixture& f = Shared();
  LSXLsiSession session;
  NuvexRTItem item(&session);
  if (item.ConnectBackend(f.target, "Body", 0) != plat::NOERROR) state.SkipWithError("connect failed");
  for (auto _ : state) {
    if (CopyOnce(item, f) != plat::NOERROR) state.SkipWithError("copy failed");
  }
  state.counters["body_bytes"] = static_cast<double>(StoredBytes(f.target));
}
BENCHMARK(BM_CopyFromBackendFloor)->Unit(benchmark::kMillisecond);

}  // namespace
