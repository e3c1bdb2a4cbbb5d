// The volatility query on compiled formulas (see volatility.h).
#include "platform/formula/volatility.h"

#include <string_view>

#include "platform/core/text.h"
#include "platform/formula/compiled.h"
#include "platform/formula/functions.h"

namespace plat::formula {

namespace {

// Functions whose result changes without any note changing.
constexpr std::string_view kVolatile[] = {"Now",      "Today",    "Tomorrow", "Yesterday", "Environment",
                                          "SetEnvironment", "UserName", "Platform", "Version", "DbName",
                                          "DbTitle"};

bool IsVolatileCall(const Node& n) {
  if (n.kind != NodeKind::Call) return false;
  const std::string_view name = n.fn ? std::string_view(n.fn->name) : std::string_view(n.text);
  for (std::string_view v : kVolatile)
    if (EqualsNoCase(name, v)) return true;
  return false;
}

bool AnyVolatile(const Node* n) {
  if (!n) return false;
  if (IsVolatileCall(*n)) return true;
  for (const Node* k : n->kids)
    if (AnyVolatile(k)) return true;
  return false;
}

}  // namespace

STATUS FormulaIsVolatile(std::span<const std::uint8_t> compiled, bool* volatile_result) {
  if (!volatile_result) return ERR_BAD_PARAM;
  *volatile_result = false;
  Program program;
  if (STATUS s = LoadProgram(compiled, &program)) return s;
  if (AnyVolatile(program.root)) {
    *volatile_result = true;
    return NOERROR;
  }
  std::vector<SummaryItem> items;
  if (STATUS s = ReadSummaryItems(compiled, &items)) return s;
  for (const SummaryItem& item : items) {
    if (item.column.empty()) continue;
    bool column = false;
    if (STATUS s = FormulaIsVolatile(item.column, &column)) return s;
    if (column) {
      *volatile_result = true;
      return NOERROR;
    }
  }
  return NOERROR;
}

}  // namespace plat::formula
