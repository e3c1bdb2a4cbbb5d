// The platform's formula services: compile formula text into its compiled form, turn a compiled
// formula back into its text, run computations on notes, and the selection-formula helpers of view
// design. (Compute-with-form lives in computeform.h.)
//
// Compiled formulas and results are memory handles (platform/core/memory.h) that the caller frees
// with MemFree. A result block is a 16-bit data type word followed by the value (value.h: 768
// number, 769 number list, 1024 time, 1025 time list/ranges, 1280 text, 1281 text list; 256 an error
// value with its message).
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "platform/formula/note_access.h"
#include "platform/formula/value.h"

namespace plat {

// Where a compile failed: byte offset and length of the offending text in the formula.
struct FormulaError {
  STATUS status = NOERROR;
  std::uint32_t offset = 0;
  std::uint32_t length = 0;
  // "message at line L, column C" for people.
  std::string Describe(std::string_view source) const;
};

// Compiles `text`. On success `*compiled` is a new memory handle holding the compiled formula and
// `*length` its length in bytes. `name` (may be empty) is accepted for callers that name column
// formulas; it does not change the result. On failure `error` (may be null) gets the position.
STATUS FormulaCompile(std::string_view text, std::string_view name, MEMHANDLE* compiled, std::uint16_t* length,
                      FormulaError* error);
// The same into a byte vector.
STATUS FormulaCompileBytes(std::string_view text, std::vector<std::uint8_t>* compiled, FormulaError* error);

// The length a compiled formula records for itself (0 when the bytes are not one).
std::uint16_t FormulaLength(std::span<const std::uint8_t> compiled);
// The formula text, exactly as it was compiled.
STATUS FormulaDecompile(std::span<const std::uint8_t> compiled, std::string* text);
// True when the formula holds a SELECT statement.
bool FormulaHasSelect(std::span<const std::uint8_t> compiled);

// View design: adds a summary item (a column's value) to a selection formula held in `formula`; the
// handle's block is replaced by a larger one.
STATUS FormulaAddSummaryItem(MEMHANDLE formula, std::string_view item_name);
// Merges a compiled column formula into the selection formula as the value of the last summary item
// added without one (ERR_FORMULA_NO_COLUMN when there is none).
STATUS FormulaMerge(MEMHANDLE column_formula, MEMHANDLE selection_formula);
// Reads the summary items of a compiled formula: name and compiled column formula (empty: the item).
struct FormulaSummaryItem {
  std::string name;
  std::vector<std::uint8_t> column;
};
STATUS FormulaSummaryItems(std::span<const std::uint8_t> compiled, std::vector<FormulaSummaryItem>* items);

// Computations: a compiled formula made ready to run many times.
using HCOMPUTE = std::uint32_t;
STATUS ComputeStart(std::span<const std::uint8_t> compiled, HCOMPUTE* compute);
// Read-only evaluation for a computation (formula::Formula::SetReadOnly): ENVIRONMENT, @SetEnvironment
// and @Environment with a value give an error value instead of writing NOTES.INI. For formulas that come
// from outside, such as web requests.
STATUS ComputeSetReadOnly(HCOMPUTE compute, bool read_only);
// The request level for a computation (formula::Formula::SetRequestLevel): read-only, and besides
// @Environment reads give an error value and FIELD / @SetField of a name beginning with "$" stop the
// evaluation with an error value unless `system_items`. Every formula a web request supplies runs so.
STATUS ComputeSetRequestLevel(HCOMPUTE compute, bool system_items);
// Evaluates on `note` (may be null). `*result` is a new memory handle with the result block and
// `*result_length` its size. `match` (may be null): the note satisfies the formula (its SELECT, or a
// true value when it has none). `modified` (may be null): FIELD or @SetField changed the note.
STATUS ComputeEvaluate(HCOMPUTE compute, formula::NoteAccess* note, MEMHANDLE* result, std::uint32_t* result_length,
                       bool* match, bool* modified);
STATUS ComputeStop(HCOMPUTE compute);

namespace formula {

struct Program;
class Evaluator;

// A compiled formula ready to evaluate, for C++ callers (the search, views, tools). Not thread safe:
// one instance per thread.
class Formula {
 public:
  Formula();
  ~Formula();
  Formula(Formula&&) noexcept;
  Formula& operator=(Formula&&) noexcept;

  // From formula text or from a compiled block.
  STATUS Compile(std::string_view text, FormulaError* error = nullptr);
  STATUS Load(std::span<const std::uint8_t> compiled);

  // Runs the formula; `match` tells whether the note satisfies it. `this_field` serves @ThisName.
  STATUS Evaluate(NoteAccess* note, Value* out, bool* match = nullptr, bool* modified = nullptr,
                  std::string_view this_field = {});
  // Read-only evaluation: ENVIRONMENT, @SetEnvironment and @Environment with a value give an error
  // value instead of writing NOTES.INI (view selection and columns, searches, the web API). Kept
  // across Load and Compile.
  void SetReadOnly(bool read_only);
  // The request level (see ComputeSetRequestLevel); implies read-only. Kept across Load and Compile.
  void SetRequestLevel(bool system_items);
  bool HasSelect() const;
  // True when the formula calls @AllChildren or @AllDescendants (selection widened to responses).
  bool UsesAllChildren() const;
  bool UsesAllDescendants() const;

 private:
  std::unique_ptr<Program> program_;
  std::unique_ptr<Evaluator> evaluator_;
  bool read_only_ = false;
  bool request_level_ = false;
  bool system_items_ = false;
};

}  // namespace formula
}  // namespace plat
