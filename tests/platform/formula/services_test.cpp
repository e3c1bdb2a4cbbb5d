// The formula services: compile errors and their positions, limits on hostile input, the compiled
// block as stored bytes, computations and result blocks, and the view-design helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "test_note.h"

namespace plat::formula {
namespace {

TEST(FormulaCompile, RejectsBadSyntaxWithPosition) {
  struct Bad {
    const char* text;
    STATUS status;
    std::uint32_t offset;
  };
  const Bad cases[] = {
      {"1 +", ERR_FORMULA_MISSING_OPERAND, 3},
      {"@NoSuchThing(1)", ERR_FORMULA_UNKNOWN_FUNCTION, 0},
      {"x := \"open", ERR_FORMULA_UNTERMINATED, 5},
      {"@Left(\"a\")", ERR_FORMULA_ARG_COUNT, 0},
      {"(1 + 2", ERR_FORMULA_MISSING_PAREN, 6},
      {"1 2", ERR_FORMULA_SYNTAX, 2},
      {"a := [13/45/2026]", ERR_FORMULA_BAD_TIME, 5},
      {"x := [12/1/2026", ERR_FORMULA_UNTERMINATED, 5},
      {"   ", ERR_FORMULA_EMPTY, 3},
      {"1 # 2", ERR_FORMULA_SYNTAX, 2},
      {"@If(1; 2", ERR_FORMULA_MISSING_PAREN, 8},
  };
  for (const Bad& b : cases) {
    SCOPED_TRACE(b.text);
    MEMHANDLE h = 99;
    std::uint16_t len = 7;
    FormulaError err;
    EXPECT_EQ(FormulaCompile(b.text, "", &h, &len, &err), b.status);
    EXPECT_EQ(err.status, b.status);
    EXPECT_EQ(err.offset, b.offset);
    EXPECT_LE(err.offset + err.length, std::strlen(b.text));
    EXPECT_EQ(h, 0u);
  }
  FormulaError err;
  std::vector<std::uint8_t> out;
  ASSERT_NE(FormulaCompileBytes("1;\n  @Bogus", &out, &err), NOERROR);
  EXPECT_EQ(err.Describe("1;\n  @Bogus"), std::string(StatusText(ERR_FORMULA_UNKNOWN_FUNCTION)) + " at line 2, column 3");
}

TEST(FormulaCompile, HostileInputGetsAnErrorNotACrash) {
  std::vector<std::uint8_t> out;
  EXPECT_EQ(FormulaCompileBytes(std::string(100000, '('), &out, nullptr), ERR_FORMULA_TOO_LARGE);
  EXPECT_EQ(FormulaCompileBytes(std::string(5000, '(') + "1" + std::string(5000, ')'), &out, nullptr),
            ERR_FORMULA_TOO_DEEP);
  EXPECT_EQ(FormulaCompileBytes(std::string(3000, '-') + "1", &out, nullptr), ERR_FORMULA_TOO_DEEP);
  std::string calls;
  for (int i = 0; i < 1000; ++i) calls += "@Abs(";
  calls += "1" + std::string(1000, ')');
  EXPECT_EQ(FormulaCompileBytes(calls, &out, nullptr), ERR_FORMULA_TOO_DEEP);
  // Long flat chains are fine: they do not nest.
  std::string sum = "1";
  for (int i = 0; i < 3000; ++i) sum += "+1";
  Formula f;
  ASSERT_EQ(f.Compile(sum), NOERROR);
  Value v;
  f.Evaluate(nullptr, &v);
  EXPECT_EQ(Show(v), "3001");
  // A formula whose compiled form would pass 64 KB is refused.
  std::string big = "\"" + std::string(40000, 'x') + "\"";
  EXPECT_EQ(FormulaCompileBytes(big, &out, nullptr), ERR_FORMULA_TOO_LARGE);
}

TEST(FormulaCompiled, IsPositionIndependentAndChecked) {
  std::vector<std::uint8_t> compiled;
  ASSERT_EQ(FormulaCompileBytes("SELECT Form = \"Memo\"", &compiled, nullptr), NOERROR);
  EXPECT_TRUE(FormulaHasSelect(compiled));
  // Copied into the middle of another buffer, with bytes after it, it still loads and decompiles.
  std::vector<std::uint8_t> record(3, 0xEE);
  record.insert(record.end(), compiled.begin(), compiled.end());
  record.insert(record.end(), 5, 0xAB);
  std::span<const std::uint8_t> inside(record.data() + 3, record.size() - 3);
  EXPECT_EQ(FormulaLength(inside), compiled.size());
  Formula f;
  ASSERT_EQ(f.Load(inside), NOERROR);
  std::string text;
  ASSERT_EQ(FormulaDecompile(inside, &text), NOERROR);
  EXPECT_EQ(text, "SELECT Form = \"Memo\"");
  // Every truncation and every single-byte change is either refused or still runs safely.
  for (std::size_t n = 0; n < compiled.size(); ++n) {
    Formula g;
    EXPECT_NE(g.Load(std::span(compiled.data(), n)), NOERROR) << n;
  }
  for (std::size_t i = 0; i < compiled.size(); ++i) {
    auto damaged = compiled;
    damaged[i] ^= 0x5A;
    Formula g;
    if (g.Load(damaged) == NOERROR) {
      Value v;
      g.Evaluate(nullptr, &v);
    }
  }
}

TEST(FormulaCompute, ResultBlocksByType) {
  struct Row {
    const char* formula;
    std::uint16_t type;
    std::uint32_t length;
  };
  const Row rows[] = {
      {"1.5", TYPE_NUMBER, 10},      {"1:2", TYPE_NUMBER_RANGE, 22}, {"[1/1/2026]", TYPE_TIME, 10},
      {"[1/1/2026]:[1/2/2026]", TYPE_TIME_RANGE, 22}, {"\"abc\"", TYPE_TEXT, 5}, {"\"a\":\"bc\"", TYPE_TEXT_LIST, 11},
      {"@Error", TYPE_ERROR, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.formula);
    std::vector<std::uint8_t> compiled;
    ASSERT_EQ(FormulaCompileBytes(r.formula, &compiled, nullptr), NOERROR);
    HCOMPUTE c = 0;
    ASSERT_EQ(ComputeStart(compiled, &c), NOERROR);
    MEMHANDLE result = 0;
    std::uint32_t len = 0;
    ASSERT_EQ(ComputeEvaluate(c, nullptr, &result, &len, nullptr, nullptr), NOERROR);
    EXPECT_EQ(len, r.length);
    const auto* p = static_cast<const std::uint8_t*>(MemLock(result));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0] | (p[1] << 8), r.type);
    Value back;
    EXPECT_EQ(DecodeValue(r.type, std::span(p + 2, len - 2), &back), NOERROR);
    MemUnlock(result);
    MemFree(result);
    EXPECT_EQ(ComputeStop(c), NOERROR);
  }
  EXPECT_EQ(ComputeStop(12345), ERR_INVALID_HANDLE);
}

TEST(FormulaCompute, SelectDecidesTheMatchAndFieldsChangeTheNote) {
  MapNote note;
  note.items["form"] = Value::Text("Memo");
  Formula f;
  ASSERT_EQ(f.Compile("SELECT Form = \"Memo\"; \"\""), NOERROR);
  Value v;
  bool match = false, modified = true;
  f.Evaluate(&note, &v, &match, &modified);
  EXPECT_TRUE(match);
  EXPECT_FALSE(modified);
  note.items["form"] = Value::Text("Reply");
  f.Evaluate(&note, &v, &match);
  EXPECT_FALSE(match);

  ASSERT_EQ(f.Compile("FIELD Total := 2 + 3; x := 1"), NOERROR);
  f.Evaluate(&note, &v, &match, &modified);
  EXPECT_TRUE(modified);
  EXPECT_EQ(Show(note.items["total"]), "5");
  // Temporary variables do not survive into the next evaluation.
  ASSERT_EQ(f.Compile("@If(@IsAvailable(y); 1; 0); y := 5; y"), NOERROR);
  f.Evaluate(&note, &v);
  f.Evaluate(&note, &v);
  EXPECT_EQ(Show(v), "5");
}

TEST(FormulaDesign, SummaryItemsAndMergedColumns) {
  MEMHANDLE sel = 0, col = 0;
  ASSERT_EQ(FormulaCompile("SELECT @All", "", &sel, nullptr, nullptr), NOERROR);
  ASSERT_EQ(FormulaCompile("Subject + \"!\"", "$0", &col, nullptr, nullptr), NOERROR);
  EXPECT_EQ(FormulaMerge(col, sel), ERR_FORMULA_NO_COLUMN);
  ASSERT_EQ(FormulaAddSummaryItem(sel, "Form"), NOERROR);
  ASSERT_EQ(FormulaAddSummaryItem(sel, "$0"), NOERROR);
  ASSERT_EQ(FormulaMerge(col, sel), NOERROR);
  std::size_t size = 0;
  MemSize(sel, &size);
  std::vector<std::uint8_t> bytes(size);
  std::memcpy(bytes.data(), MemLock(sel), size);
  MemUnlock(sel);
  std::vector<FormulaSummaryItem> items;
  ASSERT_EQ(FormulaSummaryItems(bytes, &items), NOERROR);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].name, "Form");
  EXPECT_TRUE(items[0].column.empty());
  EXPECT_EQ(items[1].name, "$0");
  std::string text;
  ASSERT_EQ(FormulaDecompile(items[1].column, &text), NOERROR);
  EXPECT_EQ(text, "Subject + \"!\"");
  // The selection formula still reads as it was written.
  ASSERT_EQ(FormulaDecompile(bytes, &text), NOERROR);
  EXPECT_EQ(text, "SELECT @All");
  MemFree(sel);
  MemFree(col);
}

}  // namespace
}  // namespace plat::formula
