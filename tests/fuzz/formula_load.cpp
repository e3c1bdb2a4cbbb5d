// Fuzzes the loader of compiled formulas (bytes read from items and CD records): damaged blocks must
// be refused or run safely.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <span>

#include "platform/formula/formula.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Writes go to a scratch settings file, which also holds smaller budgets than the defaults so that
  // runaway formulas end quickly under the fuzzer's instrumentation.
  ::setenv("NOTES_INI", "/tmp/qv-fuzz-formula-notes.ini", 1);
  std::ofstream("/tmp/qv-fuzz-formula-notes.ini")
      << "[Notes]\nQuorvelFormulaMaxSteps=100000\nQuorvelFormulaMaxBytes=67108864\n";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  plat::formula::Formula f;
  std::string text;
  plat::FormulaDecompile(bytes, &text);
  std::vector<plat::FormulaSummaryItem> items;
  plat::FormulaSummaryItems(bytes, &items);
  if (f.Load(bytes) == plat::NOERROR) {
    plat::formula::Value v;
    f.Evaluate(nullptr, &v);
  }
  return 0;
}
