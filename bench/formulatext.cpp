// Formula results as text over 100,000 documents: EvaluateFormulaToText with a running computation,
// beside the floor that does the same platform compute and evaluate and writes the result with
// std::to_chars (numbers) or a plain copy (text). One text formula and one number-list formula.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/formulatext.h"
#include "session/lsxsessi.h"
#include "scratch_data.h"

namespace {

using namespace plat;
constexpr int kDocuments = 100000;
const char* const kTextFormula = "Subject + \"!\"";
// Gives three numbers for each note: a Size of 3 yields 3, 6 and 0.75.
const char* const kListFormula = "Size : (Size * 2) : (Size / 4)";

// kDocuments open notes in a scratch database, built once.
struct Store {
  std::string dir;
  nsf::DBHANDLE db = 0;
  std::vector<nsf::NOTEHANDLE> notes;
  Store() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("bench.nsf", "Bench");
    nsf::DbOpen("bench.nsf", &db);
    // Sized before the loop, so NoteCreate can write each handle straight into its own element.
    notes.resize(kDocuments);
    for (int i = 0; i < kDocuments; ++i) {
      nsf::NoteCreate(db, &notes[i]);
      nsf::ItemSetText(notes[i], "Subject", "weekly report " + std::to_string(i));
      // Odd documents get a fraction (3 gives 4.5) and even ones a whole number (4 gives 6), so
      // number formatting meets both.
      nsf::ItemSetNumber(notes[i], "Size", i * 1.5);
    }
  }
};
// The first benchmark to call this builds the notes, ahead of its timed loop; later callers share
// them.
Store& TheStore() {
  static Store store;
  return store;
}

// Compiles the formula and opens a computation on it. The caller owns the handle and must end it
// with ComputeStop.
HCOMPUTE Start(const char* formula) {
  std::vector<std::uint8_t> code;
  FormulaCompileBytes(formula, &code, nullptr);
  HCOMPUTE compute = 0;
  ComputeStart(code, &compute);
  return compute;
}

// One session, computation and buffer serve every note, so compiling and starting stay outside the
// timing.
void Ours(benchmark::State& state, const char* formula) {
  Store& store = TheStore();
  LSXLsiSession session;
  const HCOMPUTE compute = Start(formula);
  std::vector<char> out(4096);
  for (auto _ : state) {
    for (nsf::NOTEHANDLE note : store.notes) {
      EvaluateFormulaToTextDefault(&session, note, nullptr, 0, compute, nullptr, out.data(),
                                   static_cast<std::uint32_t>(out.size()), 0, 0, 0);
      benchmark::DoNotOptimize(out.data());
    }
  }
  ComputeStop(compute);
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

// The platform's compute and evaluate, and the result written as plainly as possible.
void Floor(benchmark::State& state, const char* formula) {
  Store& store = TheStore();
  const HCOMPUTE compute = Start(formula);
  std::vector<char> out(4096);
  // Starts with no note; Reset points this one object at each note in turn.
  formula::NsfNote access(0);
  for (auto _ : state) {
    for (nsf::NOTEHANDLE note : store.notes) {
      access.Reset(note);
      MEMHANDLE result = 0;
      std::uint32_t length = 0;
      // Hands back a memory handle that this loop owns: it must be unlocked and freed for each
      // note, or every pass would leak 100,000 blocks.
      ComputeEvaluate(compute, &access, &result, &length, nullptr, nullptr);
      const auto* block = static_cast<const std::uint8_t*>(MemLock(result));
      // The leading type word decides how the rest is read; a type not handled below leaves an
      // empty string.
      const std::uint16_t type = LoadU16(block);
      char* p = out.data();
      if (type == formula::TYPE_TEXT) {
        // The length counts the two-byte type word: "weekly report 7!" is 16 characters, so length
        // is 18.
        std::memcpy(p, block + 2, length - 2);
        p += length - 2;
      } else if (type == formula::TYPE_NUMBER_RANGE) {
        const std::uint16_t count = LoadU16(block + 2);
        for (std::uint16_t i = 0; i < count; ++i) {
          double d;
          // Numbers start at offset 6, so the third is at 22. Copying the bytes avoids reading a
          // double from an address that may not be aligned for it.
          std::memcpy(&d, block + 6 + i * 8, 8);
          if (i) *p++ = ',';
          // The limit stops one byte short of the buffer's end, leaving room for the terminator.
          // The document with Size 3 prints as 3,6,0.75.
          p = std::to_chars(p, out.data() + out.size() - 1, d).ptr;
        }
      }
      *p = '\0';
      benchmark::DoNotOptimize(out.data());
      MemUnlock(result);
      MemFree(result);
    }
  }
  ComputeStop(compute);
  // Counts documents as Ours does, so the two rates compare directly.
  state.SetItemsProcessed(state.iterations() * kDocuments);
}

void BM_TextFormula_EvaluateFormulaToText(benchmark::State& s) { Ours(s, kTextFormula); }
void BM_TextFormula_Floor(benchmark::State& s) { Floor(s, kTextFormula); }
void BM_NumberList_EvaluateFormulaToText(benchmark::State& s) { Ours(s, kListFormula); }
void BM_NumberList_Floor(benchmark::State& s) { Floor(s, kListFormula); }
BENCHMARK(BM_TextFormula_EvaluateFormulaToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextFormula_Floor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberList_EvaluateFormulaToText)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NumberList_Floor)->Unit(benchmark::kMillisecond);

}  // namespace
