// Read-only computations: a computation switched to read-only answers settings writes with an error
// value and leaves NOTES.INI as it was; without the switch the same formula writes the setting.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "support/nsf_tool.h"
#include "support/temp_env.h"

namespace plat {
namespace {

// The result type of one computation of `text`, read-only or not.
std::uint16_t ResultType(const char* text, bool read_only) {
  std::vector<std::uint8_t> compiled;
  EXPECT_EQ(FormulaCompileBytes(text, &compiled, nullptr), NOERROR);
  HCOMPUTE c = 0;
  EXPECT_EQ(ComputeStart(compiled, &c), NOERROR);
  if (read_only) {
    EXPECT_EQ(ComputeSetReadOnly(c, true), NOERROR);
  }
  MEMHANDLE result = 0;
  std::uint32_t length = 0;
  EXPECT_EQ(ComputeEvaluate(c, nullptr, &result, &length, nullptr, nullptr), NOERROR);
  const auto* p = static_cast<const std::uint8_t*>(MemLock(result));
  const std::uint16_t type = p && length >= 2 ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0;
  MemUnlock(result);
  MemFree(result);
  ComputeStop(c);
  return type;
}

TEST(FormulaCompute, ReadOnlyComputationWritesNoSettings) {
  qvtest::TempNotesIni ini;
  const std::string before = qvtest::Slurp(ini.IniPath());
  const char* writes[] = {"ENVIRONMENT QvReadOnlyKey := \"x\"", "@SetEnvironment(\"QvReadOnlyKey\"; \"x\")",
                          "@Environment(\"QvReadOnlyKey\"; \"x\")"};
  for (const char* text : writes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ResultType(text, true), formula::TYPE_ERROR);
    EXPECT_EQ(qvtest::Slurp(ini.IniPath()), before);
  }
  // Reading a setting stays allowed; the switch is what stops the write.
  EXPECT_EQ(ResultType("@Environment(\"QvReadOnlyKey\")", true), formula::TYPE_TEXT);
  EXPECT_EQ(ResultType(writes[0], false), formula::TYPE_TEXT);
  EXPECT_NE(qvtest::Slurp(ini.IniPath()).find("QvReadOnlyKey=x"), std::string::npos);
  EXPECT_EQ(ComputeSetReadOnly(987654, true), ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace plat
