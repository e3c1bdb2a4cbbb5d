// The tree-walking evaluator and the operators of the formula language.
#include "platform/formula/evaluator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/charset/compare.h"
#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "platform/formula/fn_util.h"
#include "platform/formula/functions.h"
#include "platform/time/time.h"

namespace plat::formula {

namespace {

// The budget checks can be compiled out (QUORVEL_FORMULA_BUDGETS=OFF) to measure what they cost.
#ifdef QUORVEL_NO_FORMULA_BUDGETS
constexpr bool kBudgets = false;
#else
constexpr bool kBudgets = true;
#endif

// What a variable not set in this evaluation charges: like kNoQuickCharge, more than any budget has
// left, so that a quick charge of it does not pass; with the budgets it also stands for "not set".
// Every byte of it is the same, so that marking all variables not set is one memset.
constexpr std::int64_t kNotSet = 0x7F7F7F7F7F7F7F7F;
constexpr unsigned char kNotSetByte = 0x7F;
static_assert(kNotSet < kNoQuickCharge);

constexpr std::int64_t kHundredthsPerDay = 8640000;

// A time as hundredths of a second on one scale: days since the Julian epoch for dated values,
// the time of day alone for values without a date.
std::int64_t TimeScale(const TIMEDATE& t) {
  std::int64_t day = (t.Innards[1] == TIME_ANYDAY) ? 0 : static_cast<std::int64_t>(t.Innards[1] & 0xFFFFFF);
  std::int64_t time = (t.Innards[0] == TIME_ANYTIME) ? 0 : static_cast<std::int64_t>(t.Innards[0]);
  return day * kHundredthsPerDay + time;
}

int CompareTimes(const TimeEntry& a, const TimeEntry& b) {
  std::int64_t x = TimeScale(a.lo), y = TimeScale(b.lo);
  return x < y ? -1 : (x > y ? 1 : 0);
}

bool CompareResult(Op op, int c) {
  switch (op) {
    case Op::Eq: case Op::PEq: return c == 0;
    case Op::Ne: case Op::PNe: return c != 0;
    case Op::Lt: case Op::PLt: return c < 0;
    case Op::Gt: case Op::PGt: return c > 0;
    case Op::Le: case Op::PLe: return c <= 0;
    case Op::Ge: case Op::PGe: return c >= 0;
    default: return false;
  }
}

bool IsPermuted(Op op) {
  switch (op) {
    case Op::PAdd: case Op::PSub: case Op::PMul: case Op::PDiv:
    case Op::PEq: case Op::PNe: case Op::PLt: case Op::PGt: case Op::PLe: case Op::PGe: return true;
    default: return false;
  }
}

bool IsComparison(Op op) { return op >= Op::Eq && op <= Op::PGe; }

Op BaseOp(Op op) {
  switch (op) {
    case Op::PAdd: return Op::Add;
    case Op::PSub: return Op::Sub;
    case Op::PMul: return Op::Mul;
    case Op::PDiv: return Op::Div;
    default: return op;
  }
}

// Calls f(i, j) for each pair of element indices: in parallel (the shorter list repeating its last
// element) or, permuted, every element of a with every element of b.
template <typename F>
void ForPairs(std::size_t na, std::size_t nb, bool permuted, F&& f) {
  if (permuted) {
    for (std::size_t i = 0; i < na; ++i)
      for (std::size_t j = 0; j < nb; ++j) f(i, j);
    return;
  }
  std::size_t n = std::max(na, nb);
  for (std::size_t k = 0; k < n; ++k) f(std::min(k, na - 1), std::min(k, nb - 1));
}

// A non-permuted operator (other than & and |) on two single numbers, in place in `x`: what ApplyOp
// gives for them, without a temporary value. False when the result is an error (division by zero);
// otherwise `x` is still a single number.
[[gnu::always_inline]] inline bool ApplyOpToNumbers(Op op, Value& x, double y) {
  double& a = x.num[0];
  switch (op) {
    case Op::Add: a = a + y; return true;
    case Op::Sub: a = a - y; return true;
    case Op::Mul: a = a * y; return true;
    case Op::Div:
      if (y == 0) [[unlikely]] {
        x.SetError(kMsgDivZero);
        return false;
      }
      a = a / y;
      return true;
    default: break;
  }
  const int c = a < y ? -1 : (a > y ? 1 : 0);
  a = CompareResult(op, c) ? 1 : 0;
  return true;
}

// The quick charge of a value other than an error: single texts without Footprint's loop.
[[gnu::always_inline]] inline std::int64_t FootprintOf(const Value& v) {
  if (v.IsNumber()) return QuickCharge(v.num.size() * kNumberEntryCost);
  if (v.IsText() && v.text.IsOneInline()) return QuickCharge(kTextEntryCost + v.text[0].size());
  return QuickCharge(v.Footprint());
}

}  // namespace

void ApplyOp(Op op, const Value& a, const Value& b, Value& out) {
  if (a.IsError()) {
    out = a;
    return;
  }
  if (b.IsError()) {
    out = b;
    return;
  }
  const bool permuted = IsPermuted(op);
  const std::size_t na = a.size(), nb = b.size();
  if (permuted && na * nb > kMaxValueBytes / kNumberEntryCost) {
    out.SetError(kMsgTooLarge);
    return;
  }
  if (IsComparison(op)) {
    if (a.type != b.type) {
      out.SetError(kMsgWrongType);
      return;
    }
    bool any = false;
    ForPairs(na, nb, permuted, [&](std::size_t i, std::size_t j) {
      if (any) return;
      int c = 0;
      switch (a.type) {
        case ValueType::Number: c = a.num[i] < b.num[j] ? -1 : (a.num[i] > b.num[j] ? 1 : 0); break;
        case ValueType::Text:
          c = (op == Op::Eq || op == Op::PEq || op == Op::Ne || op == Op::PNe)
                  ? (a.text[i] == b.text[j] ? 0 : charset::CollateUtf8(a.text[i], b.text[j]) | 1)
                  : charset::CollateUtf8(a.text[i], b.text[j]);
          break;
        case ValueType::Time: c = CompareTimes(a.time[i], b.time[j]); break;
        default: break;
      }
      if (CompareResult(op, c)) any = true;
    });
    out.SetNumber(any ? 1 : 0);
    return;
  }
  const Op base = BaseOp(op);
  if (base == Op::And || base == Op::Or) {
    out.SetError(kMsgWrongType);
    return;
  }
  // Numbers with numbers.
  if (a.IsNumber() && b.IsNumber()) {
    Value r;
    r.Reset(ValueType::Number);
    r.num.reserve(permuted ? na * nb : std::max(na, nb));
    bool div_zero = false;
    ForPairs(na, nb, permuted, [&](std::size_t i, std::size_t j) {
      double x = a.num[i], y = b.num[j], z = 0;
      switch (base) {
        case Op::Add: z = x + y; break;
        case Op::Sub: z = x - y; break;
        case Op::Mul: z = x * y; break;
        case Op::Div:
          if (y == 0) div_zero = true;
          else z = x / y;
          break;
        default: break;
      }
      r.num.push_back(z);
    });
    if (div_zero) {
      out.SetError(kMsgDivZero);
      return;
    }
    out = std::move(r);
    return;
  }
  // Text concatenation.
  if (a.IsText() && b.IsText() && base == Op::Add) {
    Value r;
    r.Reset(ValueType::Text);
    std::size_t bytes = 0;
    bool too_large = false;
    ForPairs(na, nb, permuted, [&](std::size_t i, std::size_t j) {
      if (too_large) return;
      bytes += kTextEntryCost + a.text[i].size() + b.text[j].size();
      if (bytes > kMaxValueBytes) {
        too_large = true;
        return;
      }
      std::string s;
      s.reserve(a.text[i].size() + b.text[j].size());
      s.append(a.text[i]).append(b.text[j]);
      r.text.push_back(std::move(s));
    });
    if (too_large) {
      out.SetError(kMsgTooLarge);
      return;
    }
    out = std::move(r);
    return;
  }
  // Times: time + seconds, time - seconds, time - time (seconds between them).
  if (a.IsTime() && b.IsTime() && base == Op::Sub) {
    Value r;
    r.Reset(ValueType::Number);
    ForPairs(na, nb, permuted, [&](std::size_t i, std::size_t j) {
      r.num.push_back(static_cast<double>(TimeScale(a.time[i].lo) - TimeScale(b.time[j].lo)) / 100.0);
    });
    out = std::move(r);
    return;
  }
  if ((a.IsTime() && b.IsNumber() && (base == Op::Add || base == Op::Sub)) ||
      (a.IsNumber() && b.IsTime() && base == Op::Add)) {
    const Value& t = a.IsTime() ? a : b;
    const Value& n = a.IsTime() ? b : a;
    const bool t_first = a.IsTime();
    Value r;
    r.Reset(ValueType::Time);
    ForPairs(na, nb, permuted, [&](std::size_t i, std::size_t j) {
      const TimeEntry& te = t.time[t_first ? i : j];
      double secs = n.num[t_first ? j : i];
      if (base == Op::Sub) secs = -secs;
      auto h = static_cast<std::int64_t>(std::llround(secs * 100.0));
      TimeEntry e = te;
      e.lo = TimeAdjust(te.lo, h);
      e.hi = te.range ? TimeAdjust(te.hi, h) : e.lo;
      r.time.push_back(e);
    });
    out = std::move(r);
    return;
  }
  out.SetError(kMsgWrongType);
}

EvalLimits LimitsFromSettings() {
  EvalLimits limits;
  if (long v = IniGetNumber(kIniMaxSteps); v > 0) limits.max_steps = static_cast<std::uint64_t>(v);
  if (long v = IniGetNumber(kIniMaxBytes); v > 0) limits.max_bytes = static_cast<std::uint64_t>(v);
  if (long v = IniGetNumber(kIniMaxSettingWrites); v > 0)
    limits.max_setting_writes = static_cast<std::uint32_t>(std::min<long>(v, 1000000));
  return limits;
}

Evaluator::Evaluator(const Program& program, const EvalLimits& limits) : program_(program), limits_(limits) {
  temps_.resize(program.names.size());
  temp_set_.resize(program.names.size());
  temp_bytes_.resize(program.names.size());
}

void Evaluator::Run(NoteAccess* note, Value* out, EvalResult* result, std::string_view this_field) {
  note_ = note;
  result_ = result;
  *result = EvalResult{};
  if constexpr (kBudgets) {
    if (!temp_bytes_.empty()) std::memset(temp_bytes_.data(), kNotSetByte, temp_bytes_.size() * sizeof(std::int64_t));
  } else {
    std::fill(temp_set_.begin(), temp_set_.end(), 0);
  }
  writes_.clear();
  stack_top_ = 0;
  call_depth_ = 0;
  iterations_ = 0;
  constexpr std::uint64_t kMostLeft = static_cast<std::uint64_t>(INT64_MAX);
  steps_left_ = static_cast<std::int64_t>(std::min(limits_.max_steps, kMostLeft));
  // Short of kNotSet at most, so that neither it nor kNoQuickCharge passes a quick charge (no
  // evaluation builds that much).
  bytes_left_ = static_cast<std::int64_t>(std::min(limits_.max_bytes, static_cast<std::uint64_t>(kNotSet - 1)));
  setting_writes_ = 0;
  stopped_ = nullptr;
  this_field_.assign(this_field);
  Eval(program_.root, *out);
  // A budget that ran out ends the evaluation whatever the formula did with the error on the way.
  if (stopped_) out->SetError(stopped_);
  out->Normalize();
  if (!result->has_select) result->selected = IsTrue(*out);
  if (stopped_) result->selected = false;
  note_ = nullptr;
  result_ = nullptr;
}

bool Evaluator::IsTrue(const Value& v) const {
  if (!v.IsNumber()) return false;
  for (double d : v.num)
    if (d != 0) return true;
  return false;
}

bool Evaluator::CountIteration(Value& out) {
  if (++iterations_ > kMaxLoopIterations) {
    Stop(kMsgLoopLimit, out);
    return false;
  }
  return true;
}

bool Evaluator::ChargeSteps(std::uint64_t steps, Value& out) {
  if constexpr (kBudgets) {
    if (steps_left_ < 0 || steps > static_cast<std::uint64_t>(steps_left_)) {
      Stop(kMsgStepLimit, out);
      return false;
    }
    steps_left_ -= static_cast<std::int64_t>(steps);
  }
  return true;
}

void Evaluator::Stop(const char* message, Value& out) {
  if (!stopped_) stopped_ = message;
  steps_left_ = -1;
  out.SetError(stopped_);
}

bool Evaluator::WriteSetting(std::string_view name, const Value& value, Value& out) {
  // A formula from a request that writes a setting stops, so that the request fails and stores
  // nothing rather than storing what it asked with the write silently dropped.
  if (limits_.request_level) {
    Stop(kMsgReadOnly, out);
    return false;
  }
  if (limits_.read_only) {
    out.SetError(kMsgReadOnly);
    return false;
  }
  Value text;
  ValueToTextList(value, &text);
  // NOTES.INI holds one line per key: names with '=' or line breaks, and values with line breaks,
  // could write other keys, so they are refused.
  const std::string& v = text.text[0];
  if (name.empty() || name.find_first_of("=\r\n") != std::string_view::npos || v.find_first_of("\r\n") != std::string::npos) {
    out.SetError(kMsgBadArgument);
    return false;
  }
  if (++setting_writes_ > limits_.max_setting_writes) {
    out.SetError(kMsgWriteLimit);
    return false;
  }
  if (IniSetString("$" + std::string(name), v) != NOERROR) {
    out.SetError(kMsgWriteFailed);
    return false;
  }
  out = std::move(text);
  return true;
}

void Evaluator::SetTemp(std::uint16_t index, const Value& value) {
  if (index >= temps_.size()) return;
  temps_[index] = value;
  if constexpr (kBudgets)
    temp_bytes_[index] = value.IsError() ? kNoQuickCharge : QuickCharge(value.Footprint());
  else
    temp_set_[index] = 1;
}

void Evaluator::ReadField(std::string_view name, Value& out) {
  // Nothing written yet (the usual case): the note alone answers, and the name needs no lower-casing.
  if (writes_.empty()) {
    if (note_ && note_->GetItem(name, &out)) {
      out.Normalize();
      return;
    }
    out.SetText("");
    return;
  }
  std::string lower = ToLowerAscii(name);
  for (const auto& w : writes_)
    if (!w.is_default && w.name_lower == lower) {
      out = w.value;
      return;
    }
  if (note_ && note_->GetItem(name, &out)) {
    out.Normalize();
    return;
  }
  for (const auto& w : writes_)
    if (w.is_default && w.name_lower == lower) {
      out = w.value;
      return;
    }
  out.SetText("");
}

void Evaluator::WriteField(std::string_view name, const Value& value) {
  std::string lower = ToLowerAscii(name);
  auto it = std::find_if(writes_.begin(), writes_.end(),
                         [&](const FieldWrite& w) { return !w.is_default && w.name_lower == lower; });
  if (it == writes_.end()) {
    writes_.push_back(FieldWrite{lower, value, false});
  } else {
    it->value = value;
  }
  if (note_ && note_->SetItem(name, value) == NOERROR && result_) result_->note_modified = true;
}

void Evaluator::ReadName(std::uint16_t index, Value& out) {
  if constexpr (kBudgets) {
    // A variable holding a value other than an error: its footprint is known, so it is charged before
    // the copy, which then ends the function. Anything else (a field, an error, a value over the
    // limit, a charge that would not pass) takes the way that copies first and charges after. A
    // variable not set has no quick charge either, so the one test covers it.
    const std::int64_t size = temp_bytes_[index];
    if (TakeQuick(size)) [[likely]] {
      out = temps_[index];
      return;
    }
    ReadNameSlow(index, out);
    return;
  }
  if (temp_set_[index]) [[likely]] {
    out = temps_[index];
    return;
  }
  ReadField(program_.names[index], out);
}

void Evaluator::ReadNameSlow(std::uint16_t index, Value& out) {
  // The quick charge that did not pass is given back; the value is charged once copied.
  GiveBack(temp_bytes_[index]);
  if (temp_bytes_[index] != kNotSet) {
    out = temps_[index];
  } else {
    ReadField(program_.names[index], out);
  }
  Account(out);
}

Value& Evaluator::GrowScratch(std::size_t depth) {
  while (stack_.size() <= depth) stack_.push_back(std::make_unique<Value>());
  return *stack_[depth];
}

template <int kTimes>
[[gnu::always_inline]] inline void Evaluator::Account(Value& out) {
  if constexpr (kBudgets) {
    // Numbers, the most common values, are charged without Footprint's switch.
    if (out.IsNumber()) [[likely]] {
      Charge<kTimes>(out.num.size() * kNumberEntryCost, out);
      return;
    }
    // A single text, what text functions mostly give, without the loop over the elements.
    if (out.IsText() && out.text.IsOneInline()) {
      Charge<kTimes>(kTextEntryCost + out.text[0].size(), out);
      return;
    }
    if (out.IsError()) [[unlikely]] {
      AccountError(out);
      return;
    }
    Charge<kTimes>(out.Footprint(), out);
  }
}

[[gnu::always_inline]] inline bool Evaluator::TakeQuick(std::int64_t size) {
  // kNoQuickCharge is above every budget, so an error or a value over the limit is refused here too.
  // bytes_left_ is never below 0 here (ByteStop leaves 0) and size is at most kNoQuickCharge, so the
  // subtraction cannot overflow. A charge that does not pass is given back by the caller's slow way,
  // out of line, so that here it is one subtraction in place and a test of its sign.
  bytes_left_ -= size;
  return bytes_left_ >= 0;
}

template <int kTimes>
[[gnu::always_inline]] inline void Evaluator::Charge(std::size_t size, Value& out) {
  if constexpr (kBudgets) {
    if (size > kMaxValueBytes) [[unlikely]] {
      ByteStop(size, out);
      return;
    }
    // Charged kTimes at once (a value and its assignment); a budget that runs out stops with the
    // error of the value's own size.
    bytes_left_ -= kTimes * static_cast<std::int64_t>(size);
    if (bytes_left_ < 0) [[unlikely]]
      ByteLimitStop(out);
  }
}

void Evaluator::StepStop(Value& out) { Stop(stopped_ ? stopped_ : kMsgStepLimit, out); }

void Evaluator::ByteLimitStop(Value& out) {
  // Called only with what is left below 0, which ByteStop's rule puts back to 0.
  bytes_left_ = 0;
  Stop(kMsgByteLimit, out);
}

void Evaluator::ByteStop(std::size_t size, Value& out) {
  // What is left never stays below 0, so that a quick charge's subtraction cannot overflow.
  if (bytes_left_ < 0) bytes_left_ = 0;
  Stop(size > kMaxValueBytes ? kMsgTooLarge : kMsgByteLimit, out);
}

[[gnu::always_inline]] inline void Evaluator::Dispatch(const Node* n, Value& out) {
  // Every kind charges its value at its own end, so each case hands the node on without a frame here.
  switch (n->kind) {
    case NodeKind::Number:
    case NodeKind::Text:
    case NodeKind::Time:
    case NodeKind::Keyword: EvalConstant(n, out); return;
    case NodeKind::Name: ReadName(n->name, out); return;
    case NodeKind::Unary: EvalUnary(n, out); return;
    case NodeKind::Chain: EvalChain(n, out); return;
    case NodeKind::List: EvalList(n, out); return;
    case NodeKind::Subscript: EvalSubscript(n, out); return;
    case NodeKind::Call: EvalCall(n, out); return;
    case NodeKind::Assign: EvalAssign(n, out); return;
    case NodeKind::Select: EvalSelect(n, out); return;
    case NodeKind::Rem: EvalRem(out); return;
    case NodeKind::Sequence: EvalSequence(n, out); return;
  }
}

void Evaluator::DispatchOutOfLine(const Node* n, Value& out) { Dispatch(n, out); }

void Evaluator::Eval(const Node* n, Value& out) {
  if constexpr (kBudgets) {
    // One test serves both the step budget and a stopped evaluation (Stop leaves nothing).
    if (--steps_left_ < 0) [[unlikely]] {
      StepStop(out);
      return;
    }
  }
  Dispatch(n, out);
}

template <int kTimes>
[[gnu::always_inline]] inline void Evaluator::EvalConstant(const Node* n, Value& out) {
  // A literal is never an error, and its footprint is known: it is charged before the copy, unless
  // the charge would not pass, when the copy comes first and the charge stops the evaluation.
  if constexpr (kBudgets) {
    const std::int64_t size = kTimes == 1 ? n->constant_bytes : n->assigned_bytes;
    if (!TakeQuick(size)) [[unlikely]] {
      ConstantStop<kTimes>(n, out);
      return;
    }
  }
  out = n->constant;
}

template <int kTimes>
void Evaluator::ConstantStop(const Node* n, Value& out) {
  GiveBack(kTimes == 1 ? n->constant_bytes : n->assigned_bytes);
  out = n->constant;
  Charge<kTimes>(out.Footprint(), out);
}

void Evaluator::EvalSelect(const Node* n, Value& out) {
  Eval(n->kids[0], out);
  if (result_) {
    result_->has_select = true;
    result_->selected = IsTrue(out);
  }
  Account(out);
}

void Evaluator::EvalRem(Value& out) {
  out.SetText("");
  Account(out);
}

void Evaluator::AccountError(Value& out) {
  // Values too large and runaway loops, wherever an operator or @function found them, end the
  // evaluation as the budgets do.
  if (!stopped_ && (out.ErrorText() == kMsgTooLarge || out.ErrorText() == kMsgLoopLimit))
    Stop(out.ErrorText() == kMsgTooLarge ? kMsgTooLarge : kMsgLoopLimit, out);
}

[[gnu::always_inline]] inline void Evaluator::EvalSequenceBody(const Node* n, Value& out) {
  // The sequence's value is its last statement's (a REM after the first statement is skipped);
  // an earlier assignment to a temporary variable moves its value into the variable, since
  // nothing reads the statement's own value.
  const std::size_t count = n->kids.size();
  if (count == 0) return;
  std::size_t last = count - 1;
  while (last > 0 && n->kids[last]->kind == NodeKind::Rem) --last;
  for (std::size_t i = 0; i < count; ++i) {
    const Node* k = n->kids[i];
    if (k->kind == NodeKind::Rem && i > 0) continue;
    if (i < last && k->kind == NodeKind::Assign && static_cast<AssignKind>(k->op) == AssignKind::Temp)
      EvalTempStatement(k, out);
    else
      Eval(k, out);
  }
}

void Evaluator::EvalTempStatement(const Node* n, Value& out) {
  // What Eval does for the assignment node, with the value moved into the variable at the end
  // instead of copied when the assignment runs: the same steps, bytes and stops.
  if constexpr (kBudgets) {
    // The assignment's step and its operand's come one after the other, so they are taken together:
    // when only the operand's does not pass, the evaluation stops there all the same.
    if ((steps_left_ -= 2) < 0) [[unlikely]] {
      TempStatementStepStop(n, out);
      return;
    }
    // The assignment charges its value's footprint once more. Operators, calls and literals charge
    // it together with their own charge (a value and its assignment pass or stop the evaluation
    // alike, with the same error, whichever of the two charges does not pass); other operands are
    // charged here. Either way a value other than an error passed its own charge, so its footprint
    // is within the value limit.
    const Node* k = n->kids[0];
    switch (k->kind) {
      case NodeKind::Number:
      case NodeKind::Text:
      case NodeKind::Time:
      case NodeKind::Keyword: EvalConstant<2>(k, out); break;
      case NodeKind::Chain: EvalChain<2>(k, out); break;
      case NodeKind::Call: EvalCall<2>(k, out); break;
      default: {
        DispatchOutOfLine(k, out);
        // An error charges kNoQuickCharge, which does not pass. The charge is made in place, and the
        // way that stops gives it back or keeps it (bytes_left_ is not below 0 here and size at most
        // kNoQuickCharge, so the subtraction cannot overflow).
        const std::int64_t size = out.IsError() ? kNoQuickCharge : FootprintOf(out);
        bytes_left_ -= size;
        if (bytes_left_ < 0) [[unlikely]] {
          TempStatementStop(n, size, out);
          return;
        }
        if (n->name >= temps_.size()) return;
        temp_bytes_[n->name] = size;
        temps_[n->name] = std::move(out);
        return;
      }
    }
    // Both charges are taken, or the value is an error, which charged nothing. A single number, the
    // most common value, is told by the test that moves it.
    if (out.IsSingleNumber()) [[likely]] {
      if (n->name >= temps_.size()) return;
      temp_bytes_[n->name] = kNumberEntryCost;
      temps_[n->name].SetNumber(out.num[0]);
      out.num.clear();  // as a move leaves it
      return;
    }
    if (out.IsError()) [[unlikely]] {
      TempStatementStop(n, 0, out);
      return;
    }
    if (n->name >= temps_.size()) return;
    temp_bytes_[n->name] = FootprintOf(out);
  } else {
    Eval(n->kids[0], out);
    if (n->name >= temps_.size()) return;
    temp_set_[n->name] = 1;
  }
  temps_[n->name] = std::move(out);
}

void Evaluator::TempStatementStop(const Node* n, std::int64_t size, Value& out) {
  SetTemp(n->name, out);
  if (out.IsError()) {
    GiveBack(size);
    AccountError(out);
  } else {
    ByteStop(static_cast<std::size_t>(size), out);
  }
}

void Evaluator::TempStatementStepStop(const Node* n, Value& out) {
  // One step was left: the assignment's own passed, and the operand's is the one that stops, as
  // when each is taken alone.
  if (steps_left_ == -1) {
    steps_left_ = 0;
    Eval(n->kids[0], out);  // stops, with no step left for it
    SetTemp(n->name, out);
    AccountError(out);
    return;
  }
  StepStop(out);
}

const Value& Evaluator::Operand(const Node* n, Value& scratch) {
  // A variable that holds a value other than an error is read in place: the step and the bytes of
  // its copy are charged as Eval charges them, and a budget that runs out goes the usual way.
  // With the budgets, a variable holding an error has no quick charge and takes the way of Eval.
  if constexpr (kBudgets) {
    // A variable not set has no quick charge, so the charge's one test covers it. The step and the
    // charge are taken in place; when either does not pass, the slow way gives back what was taken.
    if (n->kind == NodeKind::Name) {
      --steps_left_;
      if (steps_left_ >= 0 && TakeQuick(temp_bytes_[n->name])) [[likely]]
        return temps_[n->name];
      return OperandSlow(n, scratch);
    }
  } else {
    if (n->kind == NodeKind::Name && temp_set_[n->name] && !temps_[n->name].IsError()) return temps_[n->name];
  }
  Eval(n, scratch);
  return scratch;
}

const Value& Evaluator::OperandSlow(const Node* n, Value& scratch) {
  // The charge was taken only when the step passed.
  if (++steps_left_ > 0) GiveBack(temp_bytes_[n->name]);
  Eval(n, scratch);
  return scratch;
}

[[gnu::always_inline]] inline void Evaluator::EvalUnaryBody(const Node* n, Value& out) {
  Eval(n->kids[0], out);
  if (out.IsError()) return;
  if (!out.IsNumber()) {
    out.SetError(kMsgNumberExpected);
    return;
  }
  if (n->op == '-') {
    for (double& d : out.num) d = -d;
  } else if (n->op == '!') {
    for (double& d : out.num) d = (d == 0) ? 1 : 0;
  }
}

[[gnu::always_inline]] inline bool Evaluator::EvalChainBody(const Node* n, Value& out) {
  const std::size_t slot = stack_top_++;
  Value& scratch = Scratch(slot);
  Eval(n->kids[0], out);
  // Whether the last operator left a single number, whose footprint is then known without a look.
  bool single_number = false;
  for (std::size_t i = 1; i < n->kids.size(); ++i) {
    single_number = false;
    const Op op = n->ops[i - 1];
    if (op == Op::And || op == Op::Or) {
      // Logical operators look at the truth of each side; the right side is skipped once the result
      // is known.
      if (out.IsError()) break;
      if (!out.IsNumber()) {
        out.SetError(kMsgNumberExpected);
        break;
      }
      bool left = IsTrue(out);
      if ((op == Op::And && !left) || (op == Op::Or && left)) {
        out.SetNumber(left ? 1 : 0);
        single_number = true;
        continue;
      }
      Value& right = scratch;
      Eval(n->kids[i], right);
      if (right.IsError()) {
        out = right;
        break;
      }
      if (!right.IsNumber()) {
        out.SetError(kMsgNumberExpected);
        break;
      }
      out.SetNumber(IsTrue(right) ? 1 : 0);
      single_number = true;
      continue;
    }
    const Value& right = Operand(n->kids[i], scratch);
    if (out.IsError()) break;
    if (!IsPermuted(op) && out.IsSingleNumber() && right.IsSingleNumber()) {
      single_number = ApplyOpToNumbers(op, out, right.num[0]);
      continue;
    }
    if constexpr (kBudgets) {
      // A permuted operator works on every pair of elements, and compares or joins texts of both.
      if (IsPermuted(op) && !right.IsError()) {
        std::uint64_t pairs = std::uint64_t{out.size()} * right.size();
        std::uint64_t cost = pairs / kPairsPerStep;
        if (out.IsText() && right.IsText())
          cost += std::min(std::uint64_t{out.TextBytes()} * right.size(), std::uint64_t{right.TextBytes()} * out.size()) / kCharPairsPerStep;
        if (!ChargeSteps(cost, out)) break;
      }
    }
    Value& result = Scratch(stack_top_);
    ApplyOp(op, out, right, result);
    std::swap(out, result);
  }
  --stack_top_;
  return single_number;
}

[[gnu::always_inline]] inline void Evaluator::EvalListBody(const Node* n, Value& out) {
  const std::size_t slot = stack_top_++;
  Value& item = Scratch(slot);
  Eval(n->kids[0], out);
  // The list's footprint is kept as it grows, and checked before anything is appended, so that a
  // list doubled in a loop stops at the limit instead of exhausting memory.
  std::size_t size = out.IsError() ? 0 : out.Footprint();
  for (std::size_t i = 1; i < n->kids.size() && !out.IsError(); ++i) {
    Eval(n->kids[i], item);
    if (item.IsError()) {
      out = item;
      break;
    }
    if (item.type != out.type) {
      out.SetError(kMsgWrongType);
      break;
    }
    const std::size_t more = item.Footprint();
    if (size + more > kMaxValueBytes) {
      out.SetError(kMsgTooLarge);
      break;
    }
    size += more;
    switch (item.type) {
      case ValueType::Text:
        for (auto& s : item.text) out.text.push_back(std::move(s));
        break;
      case ValueType::Number:
        for (double d : item.num) out.num.push_back(d);
        break;
      case ValueType::Time:
        for (const auto& t : item.time) out.time.push_back(t);
        break;
      default: break;
    }
  }
  --stack_top_;
}

[[gnu::always_inline]] inline void Evaluator::EvalSubscriptBody(const Node* n, Value& out) {
  const std::size_t slot = stack_top_++;
  Value& index = Scratch(slot);
  Eval(n->kids[0], out);
  Eval(n->kids[1], index);
  --stack_top_;
  if (out.IsError()) return;
  if (index.IsError()) {
    out = index;
    return;
  }
  if (!index.IsNumber()) {
    out.SetError(kMsgNumberExpected);
    return;
  }
  double d = index.num[0];
  if (!(d >= 1) || d > static_cast<double>(out.size())) {
    out.SetError(kMsgSubscript);
    return;
  }
  std::size_t i = static_cast<std::size_t>(d) - 1;
  switch (out.type) {
    case ValueType::Text: {
      std::string s = std::move(out.text[i]);
      out.SetText(s);
      break;
    }
    case ValueType::Number: out.SetNumber(out.num[i]); break;
    case ValueType::Time: {
      TimeEntry t = out.time[i];
      out.Reset(ValueType::Time);
      out.time.push_back(t);
      break;
    }
    default: break;
  }
}

[[gnu::always_inline]] inline void Evaluator::EvalCallBody(const Node* n, Value& out) {
  const FunctionDef* fn = n->fn;
  const int argc = static_cast<int>(n->kids.size());
  if (fn->flags & kFnLazy) {
    fn->impl(*this, *n, nullptr, argc, out);
    return;
  }
  // Each call depth has its own argument vector, reused from call to call; moving the outer vector
  // keeps every level's buffer, so the pointer handed to the function stays valid.
  const std::size_t depth = call_depth_++;
  if (frames_.size() <= depth) frames_.resize(depth + 1);
  std::vector<Value>& args = frames_[depth];
  if (args.size() < static_cast<std::size_t>(argc)) args.resize(static_cast<std::size_t>(argc));
  Value* a = args.data();
  for (int i = 0; i < argc; ++i) Eval(n->kids[i], a[i]);
  bool done = false;
  if (!(fn->flags & kFnErrorsIn)) {
    for (int i = 0; i < argc; ++i)
      if (a[i].IsError()) {
        out = a[i];
        done = true;
        break;
      }
  }
  if (!done) fn->impl(*this, *n, argc ? a : nullptr, argc, out);
  --call_depth_;
}

[[gnu::always_inline]] inline void Evaluator::EvalAssignBody(const Node* n, Value& out) {
  Eval(n->kids[0], out);
  const std::string& name = program_.names[n->name];
  switch (static_cast<AssignKind>(n->op)) {
    case AssignKind::Temp: SetTemp(n->name, out); break;
    case AssignKind::Field:
      if (!out.IsError() && FieldWriteAllowed(name, out)) WriteField(name, out);
      break;
    case AssignKind::Default: {
      if (out.IsError()) break;
      std::string lower = ToLowerAscii(name);
      bool written = std::any_of(writes_.begin(), writes_.end(),
                                 [&](const FieldWrite& w) { return w.name_lower == lower; });
      if (!written && !(note_ && note_->HasItem(name))) writes_.push_back(FieldWrite{lower, out, true});
      break;
    }
    case AssignKind::Environment: {
      if (out.IsError()) break;
      Value status;
      if (!WriteSetting(name, out, status)) out = std::move(status);
      break;
    }
  }
}

// Each kind's evaluation followed by the charge for its value.
void Evaluator::EvalSequence(const Node* n, Value& out) {
  EvalSequenceBody(n, out);
  Account(out);
}
template <int kTimes>
void Evaluator::EvalChain(const Node* n, Value& out) {
  if (EvalChainBody(n, out)) [[likely]]
    Charge<kTimes>(kNumberEntryCost, out);
  else
    Account<kTimes>(out);
}
void Evaluator::EvalList(const Node* n, Value& out) {
  EvalListBody(n, out);
  Account(out);
}
void Evaluator::EvalUnary(const Node* n, Value& out) {
  EvalUnaryBody(n, out);
  Account(out);
}
void Evaluator::EvalSubscript(const Node* n, Value& out) {
  EvalSubscriptBody(n, out);
  Account(out);
}
template <int kTimes>
void Evaluator::EvalCall(const Node* n, Value& out) {
  EvalCallBody(n, out);
  Account<kTimes>(out);
}
void Evaluator::EvalAssign(const Node* n, Value& out) {
  EvalAssignBody(n, out);
  Account(out);
}

}  // namespace plat::formula
