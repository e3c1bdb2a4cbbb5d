// The formula services: compile, decompile, computations and the view-design helpers.
#include "platform/formula/formula.h"

#include <cstring>

#include "platform/core/handles.h"
#include "platform/core/text.h"
#include "platform/formula/compiled.h"
#include "platform/formula/evaluator.h"

namespace plat {

using formula::Program;
using formula::Evaluator;

std::string FormulaError::Describe(std::string_view source) const {
  std::uint32_t line = 1, column = 1;
  for (std::uint32_t i = 0; i < offset && i < source.size(); ++i) {
    if (source[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, " at line %u, column %u", line, column);
  // A failure always names what went wrong, even when a caller kept no status.
  return std::string(StatusText(status == NOERROR ? ERR_FORMULA_SYNTAX : status)) + buf;
}

namespace {

STATUS BytesToHandle(std::span<const std::uint8_t> bytes, MEMHANDLE* handle) {
  MEMHANDLE h = 0;
  STATUS st = MemAlloc(MemKind::Object, 0, bytes.size() ? bytes.size() : 1, &h);
  if (st != NOERROR) return st;
  void* p = MemLock(h);
  if (!p) {
    MemFree(h);
    return ERR_INVALID_HANDLE;
  }
  if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
  MemUnlock(h);
  *handle = h;
  return NOERROR;
}

STATUS HandleToBytes(MEMHANDLE handle, std::vector<std::uint8_t>* bytes) {
  std::size_t size = 0;
  STATUS st = MemSize(handle, &size);
  if (st != NOERROR) return st;
  const void* p = MemLock(handle);
  if (!p) return ERR_INVALID_HANDLE;
  const auto* b = static_cast<const std::uint8_t*>(p);
  bytes->assign(b, b + size);
  MemUnlock(handle);
  std::uint32_t len = formula::CompiledLength(*bytes);
  if (len == 0) return ERR_FORMULA_CORRUPT;
  bytes->resize(len);
  return NOERROR;
}

STATUS ReplaceHandleBytes(MEMHANDLE handle, std::span<const std::uint8_t> bytes) {
  STATUS st = MemRealloc(handle, bytes.size());
  if (st != NOERROR) return st;
  void* p = MemLock(handle);
  if (!p) return ERR_INVALID_HANDLE;
  std::memcpy(p, bytes.data(), bytes.size());
  return MemUnlock(handle);
}

bool CallsFunction(const formula::Node* n, std::string_view name) {
  if (n->kind == formula::NodeKind::Call && EqualsNoCase(n->text, name)) return true;
  for (const auto* k : n->kids)
    if (CallsFunction(k, name)) return true;
  return false;
}

struct Computation {
  formula::Formula formula;
};

HandleTable<Computation>& Computations() {
  static HandleTable<Computation> table;
  return table;
}

}  // namespace

STATUS FormulaCompileBytes(std::string_view text, std::vector<std::uint8_t>* compiled, FormulaError* error) {
  formula::ParseError pe;
  STATUS st = formula::CompileToBytes(text, compiled, &pe);
  if (error) {
    error->status = pe.status;
    error->offset = pe.offset;
    error->length = pe.length;
  }
  return st;
}

STATUS FormulaCompile(std::string_view text, std::string_view /*name*/, MEMHANDLE* compiled, std::uint16_t* length,
                      FormulaError* error) {
  if (!compiled) return ERR_BAD_PARAM;
  *compiled = 0;
  std::vector<std::uint8_t> bytes;
  STATUS st = FormulaCompileBytes(text, &bytes, error);
  if (st != NOERROR) return st;
  st = BytesToHandle(bytes, compiled);
  if (st == NOERROR && length) *length = static_cast<std::uint16_t>(bytes.size());
  return st;
}

std::uint16_t FormulaLength(std::span<const std::uint8_t> compiled) {
  return static_cast<std::uint16_t>(formula::CompiledLength(compiled));
}

STATUS FormulaDecompile(std::span<const std::uint8_t> compiled, std::string* text) {
  std::string_view source;
  STATUS st = formula::CompiledSource(compiled, &source);
  if (st != NOERROR) return st;
  text->assign(source);
  return NOERROR;
}

bool FormulaHasSelect(std::span<const std::uint8_t> compiled) {
  return formula::CompiledLength(compiled) != 0 && (compiled[3] & 1) != 0;
}

STATUS FormulaAddSummaryItem(MEMHANDLE formula_handle, std::string_view item_name) {
  if (item_name.empty() || item_name.size() > 0xFFFF) return ERR_FORMULA_BAD_NAME;
  std::vector<std::uint8_t> bytes, out;
  STATUS st = HandleToBytes(formula_handle, &bytes);
  if (st != NOERROR) return st;
  std::vector<formula::SummaryItem> items;
  st = formula::ReadSummaryItems(bytes, &items);
  if (st != NOERROR) return st;
  items.push_back(formula::SummaryItem{std::string(item_name), {}});
  st = formula::ReplaceSummaryItems(bytes, items, &out);
  if (st != NOERROR) return st;
  return ReplaceHandleBytes(formula_handle, out);
}

STATUS FormulaMerge(MEMHANDLE column_formula, MEMHANDLE selection_formula) {
  std::vector<std::uint8_t> column, selection, out;
  STATUS st = HandleToBytes(column_formula, &column);
  if (st == NOERROR) st = HandleToBytes(selection_formula, &selection);
  if (st != NOERROR) return st;
  std::vector<formula::SummaryItem> items;
  st = formula::ReadSummaryItems(selection, &items);
  if (st != NOERROR) return st;
  if (items.empty() || !items.back().column.empty()) return ERR_FORMULA_NO_COLUMN;
  items.back().column = column;
  st = formula::ReplaceSummaryItems(selection, items, &out);
  if (st != NOERROR) return st;
  return ReplaceHandleBytes(selection_formula, out);
}

STATUS FormulaSummaryItems(std::span<const std::uint8_t> compiled, std::vector<FormulaSummaryItem>* items) {
  std::vector<formula::SummaryItem> raw;
  STATUS st = formula::ReadSummaryItems(compiled, &raw);
  if (st != NOERROR) return st;
  items->clear();
  for (auto& r : raw) items->push_back(FormulaSummaryItem{std::move(r.name), std::move(r.column)});
  return NOERROR;
}

STATUS ComputeStart(std::span<const std::uint8_t> compiled, HCOMPUTE* compute) {
  if (!compute) return ERR_BAD_PARAM;
  *compute = 0;
  auto c = std::make_unique<Computation>();
  STATUS st = c->formula.Load(compiled);
  if (st != NOERROR) return st;
  *compute = Computations().Insert(std::move(c), &st);
  return st;
}

STATUS ComputeSetReadOnly(HCOMPUTE compute, bool read_only) {
  Computation* c = Computations().Get(compute);
  if (!c) return ERR_INVALID_HANDLE;
  c->formula.SetReadOnly(read_only);
  return NOERROR;
}

STATUS ComputeSetRequestLevel(HCOMPUTE compute, bool system_items) {
  Computation* c = Computations().Get(compute);
  if (!c) return ERR_INVALID_HANDLE;
  c->formula.SetRequestLevel(system_items);
  return NOERROR;
}

STATUS ComputeEvaluate(HCOMPUTE compute, formula::NoteAccess* note, MEMHANDLE* result, std::uint32_t* result_length,
                       bool* match, bool* modified) {
  Computation* c = Computations().Get(compute);
  if (!c || !result) return ERR_INVALID_HANDLE;
  *result = 0;
  formula::Value value;
  STATUS st = c->formula.Evaluate(note, &value, match, modified);
  if (st != NOERROR) return st;
  std::vector<std::uint8_t> block;
  st = formula::EncodeValue(value, &block);
  if (st != NOERROR) return st;
  st = BytesToHandle(block, result);
  if (st == NOERROR && result_length) *result_length = static_cast<std::uint32_t>(block.size());
  return st;
}

STATUS ComputeStop(HCOMPUTE compute) { return Computations().Remove(compute) ? NOERROR : ERR_INVALID_HANDLE; }

namespace formula {

Formula::Formula() = default;
Formula::~Formula() = default;
Formula::Formula(Formula&&) noexcept = default;
Formula& Formula::operator=(Formula&&) noexcept = default;

STATUS Formula::Compile(std::string_view text, FormulaError* error) {
  std::vector<std::uint8_t> bytes;
  STATUS st = FormulaCompileBytes(text, &bytes, error);
  if (st != NOERROR) return st;
  st = Load(bytes);
  if (st != NOERROR && error) *error = FormulaError{st, 0, static_cast<std::uint32_t>(text.size())};
  return st;
}

STATUS Formula::Load(std::span<const std::uint8_t> compiled) {
  auto prog = std::make_unique<Program>();
  STATUS st = LoadProgram(compiled, prog.get());
  if (st != NOERROR) return st;
  evaluator_.reset();
  program_ = std::move(prog);
  evaluator_ = std::make_unique<Evaluator>(*program_, formula::LimitsFromSettings());
  evaluator_->set_read_only(read_only_);
  if (request_level_) evaluator_->set_request_level(true, system_items_);
  return NOERROR;
}

void Formula::SetReadOnly(bool read_only) {
  read_only_ = read_only;
  if (evaluator_) evaluator_->set_read_only(read_only);
}

void Formula::SetRequestLevel(bool system_items) {
  read_only_ = true;
  request_level_ = true;
  system_items_ = system_items;
  if (evaluator_) evaluator_->set_request_level(true, system_items);
}

STATUS Formula::Evaluate(NoteAccess* note, Value* out, bool* match, bool* modified, std::string_view this_field) {
  if (!evaluator_) return ERR_INVALID_HANDLE;
  EvalResult r;
  evaluator_->Run(note, out, &r, this_field);
  if (match) *match = r.selected;
  if (modified) *modified = r.note_modified;
  return NOERROR;
}

bool Formula::HasSelect() const { return program_ && program_->has_select; }
bool Formula::UsesAllChildren() const { return program_ && CallsFunction(program_->root, "AllChildren"); }
bool Formula::UsesAllDescendants() const { return program_ && CallsFunction(program_->root, "AllDescendants"); }

}  // namespace formula
}  // namespace plat
