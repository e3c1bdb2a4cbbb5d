// Runs a formula's tree on a note: temporary variables, field reads and writes, SELECT, operators
// with the language's list rules, and calls into the @function table. One Evaluator belongs to one
// computation and is reused from evaluation to evaluation, so that its buffers are allocated once.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/formula/ast.h"
#include "platform/formula/note_access.h"
#include "platform/formula/value.h"

namespace plat::formula {

// Messages of errors that formulas produce as values.
inline constexpr const char* kMsgWrongType = "Incorrect data type for operator or @Function";
inline constexpr const char* kMsgNumberExpected = "Incorrect data type for operator or @Function: Number expected";
inline constexpr const char* kMsgTextExpected = "Incorrect data type for operator or @Function: Text expected";
inline constexpr const char* kMsgTimeExpected = "Incorrect data type for operator or @Function: Time/Date expected";
inline constexpr const char* kMsgBadArgument = "Invalid argument for @Function";
inline constexpr const char* kMsgSubscript = "List subscript out of range";
inline constexpr const char* kMsgDivZero = "Division by zero";
inline constexpr const char* kMsgTooLarge = "Formula result is too large";
inline constexpr const char* kMsgLoopLimit = "Formula loop ran more than the allowed number of times";
inline constexpr const char* kMsgStepLimit = "Formula ran more than the allowed number of steps";
inline constexpr const char* kMsgByteLimit = "Formula built more data than allowed";
inline constexpr const char* kMsgReadOnly = "Formula may not write settings here";
inline constexpr const char* kMsgWriteLimit = "Formula wrote more settings than allowed";
inline constexpr const char* kMsgWriteFailed = "Setting could not be written";
inline constexpr const char* kMsgSettingsHidden = "Formula may not read settings here";
inline constexpr const char* kMsgSystemItem = "Formula may not write items whose names begin with $ here";

// Most iterations one evaluation's loops (@For, @While, @DoWhile) may run in total; beyond it the loop
// ends with an error value instead of holding the server forever.
inline constexpr std::uint32_t kMaxLoopIterations = 1000000;

// What one evaluation may spend. Steps are node evaluations: every operator, @function call, name and
// constant, so every loop pass, @Transform element and [CustomSort] comparison counts too. Bytes are
// the footprints (Value::Footprint) of all values the evaluation builds, copies included. Passing
// either limit stops the evaluation with an error value.
struct EvalLimits {
  std::uint64_t max_steps = 10'000'000;
  std::uint64_t max_bytes = 256ull * 1024 * 1024;
  std::uint32_t max_setting_writes = 16;  // ENVIRONMENT, @SetEnvironment, @Environment with a value
  bool read_only = false;                 // settings writes give an error value
  // The request level (formulas that come from a web request), on top of read_only: settings reads
  // give an error value too, and FIELD / @SetField of a name beginning with "$" stop the evaluation
  // with an error value unless `system_items` allows them (request_level.cpp).
  bool request_level = false;
  bool system_items = false;
};
// NOTES.INI names of the settings that replace the defaults above (a value of 0 or none keeps the default).
inline constexpr const char* kIniMaxSteps = "QuorvelFormulaMaxSteps";
inline constexpr const char* kIniMaxBytes = "QuorvelFormulaMaxBytes";
inline constexpr const char* kIniMaxSettingWrites = "QuorvelFormulaMaxSettingWrites";
// The limits from NOTES.INI, over the defaults.
EvalLimits LimitsFromSettings();

struct EvalResult {
  bool has_select = false;
  bool selected = false;       // SELECT's value (true when the formula has none and its value is true)
  bool note_modified = false;  // FIELD, @SetField or DEFAULT changed the note
};

class Evaluator {
 public:
  Evaluator(const Program& program, const EvalLimits& limits);
  void set_read_only(bool read_only) { limits_.read_only = read_only; }
  void set_request_level(bool on, bool system_items) {
    limits_.request_level = on;
    limits_.system_items = on && system_items;
    if (on) limits_.read_only = true;
  }
  const EvalLimits& limits() const { return limits_; }

  // Evaluates on the note (may be null). `this_field` names the field for @ThisName / @ThisValue.
  void Run(NoteAccess* note, Value* out, EvalResult* result, std::string_view this_field = {});

  // For @functions.
  void Eval(const Node* node, Value& out);
  NoteAccess* note() const { return note_; }
  const Program& program() const { return program_; }
  void ReadField(std::string_view name, Value& out);
  void WriteField(std::string_view name, const Value& value);
  // At the request level: false, with the evaluation stopped and the error in `out`, when FIELD or
  // @SetField may not write the item `name` (request_level.cpp).
  bool FieldWriteAllowed(std::string_view name, Value& out);
  // At the request level: false, with the error value in `out`, for a NOTES.INI read.
  bool SettingReadAllowed(Value& out);
  // Temporary variables by name (for @Transform and the loops that bind a variable).
  void SetTemp(std::uint16_t name_index, const Value& value);
  // Counts one loop iteration; false (and an error in `out`) once the limit is passed.
  bool CountIteration(Value& out);
  // Charges `steps` steps of work done inside an @function (comparisons of every pair of two lists);
  // false, with the evaluation stopped and the error in `out`, when that passes the budget.
  bool ChargeSteps(std::uint64_t steps, Value& out);
  // Ends the evaluation: every later step, and the result, is this error.
  void Stop(const char* message, Value& out);
  // Writes a NOTES.INI setting for ENVIRONMENT and @SetEnvironment (`name` without its "$" prefix);
  // an error value in `out` when the evaluation is read-only, has written its share, the name or
  // value cannot be stored, or the file cannot be written.
  bool WriteSetting(std::string_view name, const Value& value, Value& out);
  const std::string& this_field() const { return this_field_; }
  bool IsTrue(const Value& v) const;

 private:
  // Each node kind's evaluation charges the node's value against the byte budget at its end (Account),
  // so that Eval itself only counts the step and hands the node on.
  // kTimes 2 charges the value and, at once, the assignment to a variable that takes it.
  template <int kTimes = 1>
  void Account(Value& out);
  // Charges a value whose footprint is known (not an error).
  template <int kTimes = 1>
  void Charge(std::size_t size, Value& out);
  // Takes `size` bytes (a footprint within the value limit, kNotSet or kNoQuickCharge) and gives true
  // when that passes the budget; otherwise false, with the bytes still taken: the caller's slow way
  // gives them back (GiveBack) before it charges the value the way that stops.
  bool TakeQuick(std::int64_t size);
  void GiveBack(std::int64_t size) { bytes_left_ += size; }
  void AccountError(Value& out);
  // The step budget ran out, or the evaluation had already stopped.
  void StepStop(Value& out);
  // A value too large, or the byte budget ran out.
  void ByteStop(std::size_t size, Value& out);
  // The byte budget ran out on a value within the value limit.
  void ByteLimitStop(Value& out);
  // Eval without the step: hands the node to its kind's evaluation.
  void Dispatch(const Node* n, Value& out);
  [[gnu::noinline]] void DispatchOutOfLine(const Node* n, Value& out);
  template <int kTimes = 1>
  void EvalConstant(const Node* n, Value& out);
  // A literal whose charge does not pass: copied, then charged the way that stops the evaluation.
  template <int kTimes>
  [[gnu::noinline, gnu::cold]] void ConstantStop(const Node* n, Value& out);
  void EvalSelect(const Node* n, Value& out);
  void EvalRem(Value& out);
  void EvalSequence(const Node* n, Value& out);
  void EvalSequenceBody(const Node* n, Value& out);
  // True when the chain's value is a single number.
  bool EvalChainBody(const Node* n, Value& out);
  void EvalListBody(const Node* n, Value& out);
  void EvalUnaryBody(const Node* n, Value& out);
  void EvalSubscriptBody(const Node* n, Value& out);
  void EvalCallBody(const Node* n, Value& out);
  void EvalAssignBody(const Node* n, Value& out);
  template <int kTimes = 1>
  void EvalChain(const Node* n, Value& out);
  void EvalList(const Node* n, Value& out);
  void EvalUnary(const Node* n, Value& out);
  void EvalSubscript(const Node* n, Value& out);
  template <int kTimes = 1>
  void EvalCall(const Node* n, Value& out);
  void EvalAssign(const Node* n, Value& out);
  // An assignment to a temporary variable whose own value nothing reads (`out` is left empty).
  void EvalTempStatement(const Node* n, Value& out);
  // Its way out for an error value or a charge that does not pass, with the charge of `size` taken.
  [[gnu::noinline, gnu::cold]] void TempStatementStop(const Node* n, std::int64_t size, Value& out);
  // Its way out when the two steps it takes at once do not both pass.
  [[gnu::noinline, gnu::cold]] void TempStatementStepStop(const Node* n, Value& out);
  // The value of an operand node: a variable's value in place, or the node evaluated into `scratch`.
  const Value& Operand(const Node* n, Value& scratch);
  // Its way for a variable whose step or quick charge did not pass: gives back what was taken.
  [[gnu::noinline]] const Value& OperandSlow(const Node* n, Value& scratch);
  void ReadName(std::uint16_t index, Value& out);
  // ReadName for fields, variables holding errors and charges that stop the evaluation.
  [[gnu::noinline]] void ReadNameSlow(std::uint16_t index, Value& out);
  Value& Scratch(std::size_t depth) {
    if (depth < stack_.size()) [[likely]]
      return *stack_[depth];
    return GrowScratch(depth);
  }
  Value& GrowScratch(std::size_t depth);

  struct FieldWrite {
    std::string name_lower;
    Value value;
    bool is_default = false;  // DEFAULT: read when the note lacks the item, never saved
  };

  const Program& program_;
  NoteAccess* note_ = nullptr;
  std::vector<Value> temps_;
  std::vector<std::uint8_t> temp_set_;  // which variables are set, without the budgets
  // What reading each variable charges against the byte budget (kept only with the budgets): its
  // footprint, kNoQuickCharge while it holds an error or a value over the value limit, or one less
  // while it is not set (it then also stands for temp_set_). No budget passes either, so that the one
  // test of a quick charge sends those the slow way.
  std::vector<std::int64_t> temp_bytes_;
  std::vector<FieldWrite> writes_;
  // Operands of operators in progress, one slot per depth; each slot is its own allocation, so that
  // references to it stay valid as the stack grows.
  std::vector<std::unique_ptr<Value>> stack_;
  std::size_t stack_top_ = 0;
  std::vector<std::vector<Value>> frames_;  // arguments of calls in progress, one vector per depth
  std::size_t call_depth_ = 0;
  std::uint32_t iterations_ = 0;
  EvalLimits limits_;
  // What is left of the budgets: a node's step takes one from steps_left_ and its value's footprint
  // from bytes_left_; a budget is passed when what is left goes below 0. Stop sets steps_left_ to -1,
  // so that every later step stops too. bytes_left_ stays below the charge of a variable not set
  // (kNotSet), and outside a charge in progress never below 0 (ByteStop leaves 0).
  std::int64_t steps_left_ = 0;
  std::int64_t bytes_left_ = 0;
  std::uint32_t setting_writes_ = 0;
  const char* stopped_ = nullptr;  // the error that ended the evaluation
  std::string this_field_;
  EvalResult* result_ = nullptr;
};

// Binary operators on values, shared by the evaluator and @functions. Texts compare by the platform's
// collation (platform/charset/compare.h) with every difference counting.
void ApplyOp(Op op, const Value& a, const Value& b, Value& out);

}  // namespace plat::formula
