// Read-only computations: a computation switched to read-only answers settings writes with an error
// value and leaves NOTES.INI as it was; without the switch the same formula writes the setting. The
// request level on top of it: no settings reads, and "$" items written only where allowed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/core/ini.h"
#include "platform/core/memory.h"
#include "platform/formula/evaluator.h"
#include "platform/formula/formula.h"
#include "support/nsf_tool.h"
#include "support/temp_env.h"
#include "test_note.h"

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

// Formulas that come from a request: the settings stay unread and unwritten, and FIELD or @SetField of a
// "$" item stops the evaluation with an error (which a later @IsError cannot hide) and leaves the note
// as it was, unless the configuration allows system items. Plain items are written as before.
TEST(FormulaCompute, RequestLevelHidesSettingsAndGuardsSystemItems) {
  qvtest::TempNotesIni ini;
  ASSERT_EQ(IniSetString("$QvSecret", "hush"), NOERROR);
  const std::string before = qvtest::Slurp(ini.IniPath());
  const std::string hidden = std::string("ERROR(") + formula::kMsgSettingsHidden + ")";
  const std::string system = std::string("ERROR(") + formula::kMsgSystemItem + ")";
  const std::string read_only = std::string("ERROR(") + formula::kMsgReadOnly + ")";
  struct Row {
    const char* text;
    bool system_items;
    std::string result;
    const char* written;  // the item the note must hold afterwards ("" none)
  } rows[] = {
      {"@Environment(\"QvSecret\")", false, hidden, ""},
      {"@Environment(\"QvSecret\"; \"x\")", false, read_only, ""},
      {"ENVIRONMENT QvSecret := \"x\"", false, read_only, ""},
      {"FIELD $X := \"a\"; \"ok\"", false, system, ""},
      {"@SetField(\"$X\"; \"a\"); \"ok\"", false, system, ""},
      {"@If(@IsError(@SetField(\"$X\"; \"a\")); \"caught\"; \"no\")", false, system, ""},
      {"FIELD $X := \"a\"; \"ok\"", true, "\"ok\"", "$x"},
      {"@SetField(\"$X\"; \"a\"); \"ok\"", true, "\"ok\"", "$x"},
      {"FIELD Plain := \"a\"; @UpperCase(Plain)", false, "\"A\"", "plain"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    formula::Formula f;
    f.SetRequestLevel(row.system_items);
    ASSERT_EQ(f.Compile(row.text), NOERROR);
    formula::MapNote note;
    formula::Value v;
    ASSERT_EQ(f.Evaluate(&note, &v), NOERROR);
    EXPECT_EQ(formula::Show(v), row.result);
    EXPECT_EQ(note.items.size(), *row.written ? 1u : 0u);
    if (*row.written) {
      EXPECT_EQ(note.items.count(row.written), 1u);
    }
  }
  EXPECT_EQ(qvtest::Slurp(ini.IniPath()), before);
  // The computation handle takes the same level.
  std::vector<std::uint8_t> compiled;
  ASSERT_EQ(FormulaCompileBytes("@Environment(\"QvSecret\")", &compiled, nullptr), NOERROR);
  HCOMPUTE c = 0;
  ASSERT_EQ(ComputeStart(compiled, &c), NOERROR);
  EXPECT_EQ(ComputeSetRequestLevel(c, false), NOERROR);
  MEMHANDLE result = 0;
  std::uint32_t length = 0;
  ASSERT_EQ(ComputeEvaluate(c, nullptr, &result, &length, nullptr, nullptr), NOERROR);
  const auto* p = static_cast<const std::uint8_t*>(MemLock(result));
  EXPECT_EQ(p && length >= 2 ? static_cast<std::uint16_t>(p[0] | (p[1] << 8)) : 0, formula::TYPE_ERROR);
  MemUnlock(result);
  MemFree(result);
  ComputeStop(c);
  EXPECT_EQ(ComputeSetRequestLevel(987654, false), ERR_INVALID_HANDLE);
}

}  // namespace
}  // namespace plat
