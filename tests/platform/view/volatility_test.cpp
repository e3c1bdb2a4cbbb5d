// Which formulas make a view volatile: the query on compiled formulas, with summary-item column formulas.
#include <gtest/gtest.h>

#include "platform/core/memory.h"
#include "platform/formula/formula.h"
#include "platform/formula/volatility.h"

using namespace plat;

namespace {

// Both checks are non-fatal, so a formula that fails to compile still reaches the query, and the
// result stays false unless the query sets it; the streamed text tells which case failed.
bool Volatile(const char* text) {
  std::vector<std::uint8_t> compiled;
  EXPECT_EQ(FormulaCompileBytes(text, &compiled, nullptr), NOERROR) << text;
  bool v = false;
  EXPECT_EQ(formula::FormulaIsVolatile(compiled, &v), NOERROR) << text;
  return v;
}

TEST(Volatility, TimeSettingAndUserFunctions) {
  // The near misses matter most: "@Now" inside a string literal is not volatile, while lower-case
  // @today and a @Yesterday reached through a variable are.
  const std::pair<const char*, bool> cases[] = {
      {"SELECT @All", false},
      {"SELECT Form = \"Order\" & Amount > 3", false},
      {"@Adjust(Due; 0; 0; 1; 0; 0; 0)", false},
      {"@Unique(Tags)", false},
      {"\"@Now\" + Subject", false},
      {"SELECT Due > @Now", true},
      {"@If(Due = @today; 1; 0)", true},
      {"@Tomorrow", true},
      {"x := @Yesterday; x", true},
      {"SELECT Owner = @Environment(\"Who\")", true},
      {"@SetEnvironment(\"A\"; \"b\")", true},
      {"@Name([CN]; @UserName)", true},
      {"@Platform", true},
      {"@Version", true},
      {"@DbTitle", true},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(Volatile(text), want) << text;
}

// SELECT @All alone is not volatile, so a true result here can only come from the merged column
// formula.
TEST(Volatility, ColumnFormulasMergedIntoTheSelectionCount) {
  MEMHANDLE selection = 0, column = 0;
  std::uint16_t length = 0;
  ASSERT_EQ(FormulaCompile("SELECT @All", "", &selection, &length, nullptr), NOERROR);
  ASSERT_EQ(FormulaAddSummaryItem(selection, "Age"), NOERROR);
  ASSERT_EQ(FormulaCompile("@Today - Created", "", &column, &length, nullptr), NOERROR);
  ASSERT_EQ(FormulaMerge(column, selection), NOERROR);
  std::size_t size = 0;
  // The size is asked of the handle after the merge, since length by now describes the column
  // formula alone.
  ASSERT_EQ(MemSize(selection, &size), NOERROR);
  const auto* p = static_cast<const std::uint8_t*>(MemLock(selection));
  bool v = false;
  EXPECT_EQ(formula::FormulaIsVolatile(std::span(p, size), &v), NOERROR);
  EXPECT_TRUE(v);
  // The span points into the locked block, so the unlock has to follow the query.
  MemUnlock(selection);
  MemFree(selection);
  MemFree(column);
  // Only the status is checked for bytes that are no compiled formula; v still holds the earlier
  // result.
  const std::uint8_t junk[] = {1, 2, 3, 4};
  EXPECT_NE(formula::FormulaIsVolatile(junk, &v), NOERROR);
}

}  // namespace
