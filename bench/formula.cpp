// Formula engine speed: a selection formula over 100,000 documents through the search service beside
// a hand-written loop doing the same test on the same items, and a 20-step formula evaluated again and
// again beside the same steps written in C++.
//
// What the evaluation budgets cost: build a second tree with the checks compiled out and run both
// programs one after the other on the formula benchmarks; the "budgets" counter tells them apart.
//   cmake -S . -B build/nobudget -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVEL_FORMULA_BUDGETS=OFF
//   cmake --build build/nobudget --target bench_formula
//   for b in build/dev build/nobudget; do $b/bench/bench_formula --benchmark_filter='Formula20|SearchSel'; done
#include <benchmark/benchmark.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/core/ini.h"
#include "platform/formula/formula.h"
#include "platform/formula/search.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "scratch_data.h"

namespace {

using namespace plat;

#ifdef QUORVEL_NO_FORMULA_BUDGETS
constexpr double kBudgets = 0;
#else
constexpr double kBudgets = 1;
#endif

constexpr int kDocuments = 100000;

// One database of kDocuments memos and replies in a scratch data directory, built once.
struct Store {
  std::string dir;
  nsf::DBHANDLE db = 0;
  Store() {
    dir = MakeScratchDataDirectory();
    nsf::DbCreate("bench.nsf", "Bench");
    nsf::DbOpen("bench.nsf", &db);
    nsf::DbBatchBegin(db);
    for (int i = 0; i < kDocuments; ++i) {
      nsf::NOTEHANDLE n;
      nsf::NoteCreate(db, &n);
      nsf::ItemSetText(n, "Form", i % 2 ? "Memo" : "Reply");
      nsf::ItemSetText(n, "Subject", i % 3 ? "weekly report " + std::to_string(i) : "box " + std::to_string(i));
      nsf::ItemSetNumber(n, "Size", i);
      nsf::NoteUpdate(n, 0);
      nsf::NoteClose(n);
    }
    nsf::DbBatchCommit(db);
  }
  ~Store() {
    nsf::DbClose(db);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

Store& TheStore() {
  static Store store;
  return store;
}

void BM_SearchSelectionFormula(benchmark::State& state) {
  Store& s = TheStore();
  std::vector<std::uint8_t> compiled;
  FormulaCompileBytes("SELECT Form = \"Memo\" & @Contains(Subject; \"x\")", &compiled, nullptr);
  std::size_t matches = 0;
  for (auto _ : state) {
    matches = 0;
    SearchDatabase(s.db, compiled, [&](const SearchMatch&) {
      ++matches;
      return NOERROR;
    });
  }
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["docs/s"] = benchmark::Counter(kDocuments, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["budgets"] = kBudgets;
}
BENCHMARK(BM_SearchSelectionFormula)->Unit(benchmark::kMillisecond);

// The same test written by hand on the same items (the floor of BM_SearchSelectionFormula), out of line
// so that callgrind can count one pass alone.
[[gnu::noinline]] std::size_t SearchHandWrittenOnce(Store& s) {
  std::size_t matches = 0;
  std::vector<nsf::NOTEID> ids;
  nsf::NoteIdsGet(s.db, nsf::NOTE_CLASS_DOCUMENT, &ids);
  std::string form, subject;
  for (nsf::NOTEID id : ids) {
    nsf::NOTEHANDLE n;
    if (nsf::NoteOpen(s.db, id, 0, &n) != NOERROR) continue;
    UNIVERSALNOTEID unid;
    nsf::NoteUnidGet(n, &unid);
    nsf::ItemGetText(n, "Form", &form);
    nsf::ItemGetText(n, "Subject", &subject);
    if (form == "Memo" && subject.find('x') != std::string::npos) ++matches;
    nsf::NoteClose(n);
  }
  return matches;
}

void BM_SearchHandWritten(benchmark::State& state) {
  Store& s = TheStore();
  std::size_t matches = 0;
  for (auto _ : state) matches = SearchHandWrittenOnce(s);
  state.counters["matches"] = static_cast<double>(matches);
  state.counters["docs/s"] = benchmark::Counter(kDocuments, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_SearchHandWritten)->Unit(benchmark::kMillisecond);

constexpr const char* kTwentySteps =
    "a := 3; b := 4; c := a * b; d := c + 10; e := d / 2; f := @If(e > 5; e - 5; e); g := f * f; "
    "h := @Text(g); i := @Length(h); j := i + a; k := \"ab\" + h; l := @UpperCase(k); m := @Left(l; 2); "
    "n := @Contains(l; \"B\"); o := n + j; p := o * 2; q := @Max(p : 7); r := q - 1; s := r + b; s + @Length(m)";

void BM_Formula20Steps(benchmark::State& state) {
  formula::Formula f;
  f.Compile(kTwentySteps);
  formula::Value v;
  for (auto _ : state) {
    f.Evaluate(nullptr, &v);
    benchmark::DoNotOptimize(v);
  }
  if (!v.IsNumber() || v.num[0] != 17) state.SkipWithError("wrong result");
  state.counters["budgets"] = kBudgets;
}
BENCHMARK(BM_Formula20Steps)->Iterations(1000000);

// The same twenty steps in C++ (the floor of BM_Formula20Steps), out of line so that callgrind can count
// one pass alone (bench/callgrind.sh).
[[gnu::noinline]] double Cpp20StepsOnce() {
  volatile double seed = 3;  // keeps the compiler from folding the steps away
  double a = seed;
  double b = 4;
  double c = a * b;
  double d = c + 10;
  double e = d / 2;
  double f = e > 5 ? e - 5 : e;
  double g = f * f;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.15g", g);
  std::string h = buf;
  double i = static_cast<double>(h.size());
  double j = i + a;
  std::string k = "ab" + h;
  std::string l = k;
  for (char& ch : l) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  std::string m = l.substr(0, 2);
  double n = l.find('B') != std::string::npos ? 1 : 0;
  double o = n + j;
  double p = o * 2;
  double q = std::max(p, 7.0);
  double r = q - 1;
  double s = r + b;
  return s + static_cast<double>(m.size());
}

void BM_Cpp20Steps(benchmark::State& state) {
  double out = 0;
  for (auto _ : state) {
    out = Cpp20StepsOnce();
    benchmark::DoNotOptimize(out);
  }
  if (out != 17) state.SkipWithError(("wrong result " + std::to_string(out)).c_str());
}
BENCHMARK(BM_Cpp20Steps)->Iterations(1000000);

}  // namespace
