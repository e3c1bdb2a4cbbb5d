// Fuzzes the formula compiler: any input must compile or fail with a status, never crash; whatever
// compiles must decompile to the same text, load back from its compiled form and evaluate.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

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
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<std::uint8_t> compiled;
  plat::FormulaError err;
  if (plat::FormulaCompileBytes(text, &compiled, &err) != plat::NOERROR) {
    if (err.offset > size || err.offset + err.length > size) std::abort();
    if (err.status == plat::NOERROR) std::abort();  // a failure always says what went wrong
    return 0;
  }
  std::string back;
  if (plat::FormulaDecompile(compiled, &back) != plat::NOERROR || back != text) std::abort();
  plat::formula::Formula f;
  if (f.Load(compiled) != plat::NOERROR) std::abort();
  plat::formula::Value v;
  f.Evaluate(nullptr, &v);
  return 0;
}
