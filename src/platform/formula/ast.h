// The tree form of a formula: built by the parser, written to and read back from the compiled form,
// and walked by the evaluator. Nodes live in the program's arena and point at each other.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/formula/value.h"

namespace plat::formula {

struct FunctionDef;

// A byte charge that no budget passes: the evaluator's quick charges send it the slow way, which
// charges the value itself.
inline constexpr std::int64_t kNoQuickCharge = INT64_MAX;
// The quick charge of a value's footprint.
inline constexpr std::int64_t QuickCharge(std::size_t footprint) {
  return footprint > kMaxValueBytes ? kNoQuickCharge : static_cast<std::int64_t>(footprint);
}

enum class NodeKind : std::uint8_t {
  Number = 1,   // literal, value in `constant`
  Text,         // literal
  Time,         // literal [..]
  Keyword,      // [Name] in a function's argument list; `text` holds the name
  Name,         // a temporary variable or a field; `name` indexes the program's name table
  Unary,        // op: '-' '+' '!'
  Chain,        // kids[0] (ops[i-1] kids[i])...: one precedence level, evaluated left to right
  List,         // kids joined with ':'
  Subscript,    // kids[0][kids[1]]
  Call,         // @function; `fn`, kids are the arguments
  Assign,       // op: AssignKind; `name`; kids[0] the value
  Select,       // SELECT kids[0]
  Rem,          // REM "text"
  Sequence,     // statements separated by ';'
};

enum class AssignKind : std::uint8_t { Temp = 1, Field, Default, Environment };

// Operators of Chain nodes.
enum class Op : std::uint8_t {
  Add = 1, Sub, Mul, Div,
  PAdd, PSub, PMul, PDiv,  // permuted
  Eq, Ne, Lt, Gt, Le, Ge,
  PEq, PNe, PLt, PGt, PLe, PGe,
  And, Or,
};

struct Node {
  NodeKind kind = NodeKind::Number;
  std::uint8_t op = 0;
  std::uint16_t name = 0;
  const FunctionDef* fn = nullptr;
  std::string text;  // keyword text, function name as written, REM text
  Value constant;    // literal value, built once
  // What the literal charges against the byte budget, set once the program is loaded: its footprint,
  // or kNoQuickCharge when that is over the value limit.
  std::int64_t constant_bytes = 0;
  // What the literal charges as the value of an assignment to a variable: its footprint twice, once
  // for the literal and once for the assignment, or kNoQuickCharge.
  std::int64_t assigned_bytes = 0;
  std::vector<Node*> kids;
  std::vector<Op> ops;
  std::uint32_t pos = 0;  // source offset and length (compile errors only)
  std::uint32_t len = 0;
};

// Deepest nesting a formula may have (parentheses, calls, unary operators). Chains of one operator
// are flat, so long sums and lists do not count against it.
inline constexpr int kMaxNesting = 150;
// Deepest tree (the root at depth 0) the compiler writes and the loader reads: one limit for both, so
// that every formula that compiles also loads.
inline constexpr int kMaxTreeDepth = 4 * kMaxNesting;

// A parsed formula: its nodes, its root and the names it uses (variables and fields share one table,
// matched without regard to case; the first spelling is kept).
struct Program {
  std::deque<Node> arena;
  Node* root = nullptr;
  std::vector<std::string> names;
  std::vector<std::string> names_lower;
  bool has_select = false;

  Node* NewNode(NodeKind kind) {
    arena.emplace_back();
    arena.back().kind = kind;
    return &arena.back();
  }
  std::uint16_t InternName(std::string_view name);
  // Index of a name, or -1.
  int FindName(std::string_view name) const;
};

}  // namespace plat::formula
