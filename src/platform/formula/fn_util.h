// Helpers shared by the @function files: argument type checks, UTF-8 character handling and
// per-element mapping over lists.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/formula/evaluator.h"
#include "platform/formula/functions.h"
#include "platform/formula/value.h"

namespace plat::formula {

// Each checks the argument's type and otherwise puts the error in `out` and answers false.
bool NeedText(const Value& v, Value& out);
bool NeedNumber(const Value& v, Value& out);
bool NeedTime(const Value& v, Value& out);

// UTF-8: number of characters, byte offset of the n-th character (clamped to the end), and
// the characters [from, from+count).
std::size_t CharCount(std::string_view s);
std::size_t CharOffset(std::string_view s, std::size_t n);
std::string CharSlice(std::string_view s, std::size_t from, std::size_t count);
std::string UpperText(std::string_view s);
std::string LowerText(std::string_view s);
std::string ProperText(std::string_view s);

// A number argument as a whole number (towards zero), kept within +-1e9 so that huge, infinite or
// NaN values convert safely; NaN counts as the low bound. Wide enough for any count or index a text,
// list or date part can need.
long CountArg(double d);

// Reads a number from text as @TextToNumber does (blanks around it and thousands separators allowed);
// false when the text does not hold one.
bool TextToNumberValue(std::string_view s, double* d);

// Work on every pair of elements of two lists is charged to the step budget at one step for this many
// pairs (a comparison costs far less than evaluating a node).
inline constexpr std::uint64_t kPairsPerStep = 16;
inline std::uint64_t PairSteps(const Value& a, const Value& b) {
  return std::uint64_t{a.size()} * b.size() / kPairsPerStep;
}
// Searching or matching every text of one list in every text of another (substrings, patterns) takes up
// to the product of their lengths: charged at one step for this many character pairs, on top of the
// element pairs.
inline constexpr std::uint64_t kCharPairsPerStep = 64;
inline std::uint64_t TextPairSteps(const Value& a, const Value& b) {
  auto chars = [](const Value& v) { return std::uint64_t{v.TextBytes()} + v.size(); };
  return PairSteps(a, b) + chars(a) * chars(b) / kCharPairsPerStep;
}

// A keyword argument such as [Abbreviate]: its text (without brackets), or "" when the node is not one.
std::string_view KeywordOf(const Node& arg);

// Functions of one group register through these macros' table form.
#define QV_FN(name, min, max, flags, impl) FunctionDef{name, min, max, flags, impl}

}  // namespace plat::formula
