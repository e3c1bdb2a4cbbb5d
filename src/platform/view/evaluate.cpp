// Document evaluation for the view indexer.
#include "platform/view/evaluate.h"

#include <cstring>
#include <iterator>

#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/formula/formula.h"
#include "platform/formula/textcodec.h"
#include "platform/formula/volatility.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/scanned_note.h"

namespace plat::view {

namespace {

// Formula values become column values: texts stay UTF-8, an empty text or an error is an empty value,
// and a time range contributes both its ends.
// The value is used up: its texts are moved, not copied.
ColumnValue ToColumnValue(formula::Value&& v) {
  switch (v.type) {
    case formula::ValueType::Text: {
      if (v.text.size() == 0 || (v.text.size() == 1 && v.text[0].empty())) return {};
      std::vector<std::string> texts(std::make_move_iterator(v.text.begin()), std::make_move_iterator(v.text.end()));
      return ColumnValue::TextList(std::move(texts));
    }
    case formula::ValueType::Number:
      return ColumnValue::NumberList(std::vector<double>(v.num.begin(), v.num.end()));
    case formula::ValueType::Time: {
      std::vector<TIMEDATE> times;
      for (const auto& t : v.time) {
        times.push_back(t.lo);
        if (t.range) times.push_back(t.hi);
      }
      return ColumnValue::TimeList(std::move(times));
    }
    default:
      return {};
  }
}

// Reads a column that shows a stored text or number item straight from the scanned item, as the
// general path (a formula value made and converted) would give it. False for anything else: items of
// other types, and notes on which the selection assigned items (the column may show one of those).
bool ReadPlainItem(const ScannedNoteAccess& access, std::string_view stored_name, ColumnValue* out) {
  if (access.AnyAssigned()) return false;
  const nsf::ScannedItem* item = access.Find(stored_name);
  if (!item) {
    *out = ColumnValue{};
    return true;
  }
  if (item->type == nsf::TYPE_TEXT) {
    const std::string_view stored(reinterpret_cast<const char*>(item->value.data()), item->value.size());
    *out = stored.empty() ? ColumnValue{} : ColumnValue::Text(formula::StoredToInternal(stored));
    return true;
  }
  if (item->type == nsf::TYPE_NUMBER && item->value.size() >= 8) {
    *out = ColumnValue::Number(ByteReader(item->value).F64());
    return true;
  }
  return false;
}

}  // namespace

// Category rows use the top bit of note ids; no document has it.
constexpr NoteId kMissingParent = kCategoryBit;

// How a selection formula that calls @AllDescendants or @AllChildren widens to responses.
enum class Widen { None, Children, Descendants };

struct DocumentEvaluator::Impl {
  explicit Impl(nsf::DBHANDLE d) : db(d), access(d) {}
  nsf::DBHANDLE db;
  bool folder = false;
  ViewFormat format;
  formula::Formula selection;
  Widen widen = Widen::None;
  bool volatile_formulas = false;
  // Per column: a formula when the column is computed, else the item of the column's name is shown.
  std::vector<std::unique_ptr<formula::Formula>> columns;
  std::vector<std::string> item_names;  // per column, UTF-8
  std::vector<std::string> stored_names;  // per column, as items are named in the store
  ScannedNoteAccess access;
};

namespace {

bool IsResponse(nsf::NOTEHANDLE note) { return nsf::ItemIsPresent(note, "$REF"); }

struct NoteCloser {
  nsf::NOTEHANDLE note = NULLHANDLE;
  ~NoteCloser() {
    if (note) nsf::NoteClose(note);
  }
};

}  // namespace

DocumentEvaluator::~DocumentEvaluator() = default;

STATUS DocumentEvaluator::Create(const ViewDesignInfo& design, nsf::DBHANDLE db,
                                 std::unique_ptr<DocumentEvaluator>* out) {
  std::unique_ptr<DocumentEvaluator> e(new DocumentEvaluator());
  e->impl_ = std::make_unique<Impl>(db);
  Impl& m = *e->impl_;
  m.folder = design.folder();
  m.format = design.format;
  std::vector<FormulaSummaryItem> summary;
  // Selection and column formulas only read: settings writes give an error value.
  m.selection.SetReadOnly(true);
  if (!design.formula.empty()) {
    if (STATUS s = m.selection.Load(design.formula)) return s;
    if (STATUS s = FormulaSummaryItems(design.formula, &summary)) return s;
    // The summary items' column formulas are read with it.
    if (STATUS s = formula::FormulaIsVolatile(design.formula, &m.volatile_formulas)) return s;
    // @AllChildren and @AllDescendants evaluate to 0, so the selection tells which documents match in
    // their own right; the indexer adds their responses itself.
    m.widen = m.selection.UsesAllDescendants() ? Widen::Descendants
              : m.selection.UsesAllChildren()  ? Widen::Children
                                               : Widen::None;
  } else if (STATUS s = m.selection.Compile("SELECT @All")) {
    return s;
  }
  for (const ViewColumn& col : m.format.columns) {
    m.item_names.push_back(charset::LmbcsToUtf8(col.item_name));
    m.stored_names.push_back(formula::InternalToStored(m.item_names.back()));
    std::span<const std::uint8_t> code;
    if (!col.formula.empty()) {
      code = col.formula;
    } else {
      for (const auto& item : summary)
        if (!item.column.empty() && EqualsNoCase(item.name, m.item_names.back())) code = item.column;
    }
    if (code.empty()) {
      m.columns.emplace_back();
      continue;
    }
    auto f = std::make_unique<formula::Formula>();
    f->SetReadOnly(true);
    if (STATUS s = f->Load(code)) return s;
    bool volatile_column = false;
    if (STATUS s = formula::FormulaIsVolatile(code, &volatile_column)) return s;
    m.volatile_formulas = m.volatile_formulas || volatile_column;
    m.columns.push_back(std::move(f));
  }
  *out = std::move(e);
  return NOERROR;
}

std::vector<IndexColumn> DocumentEvaluator::Columns() const {
  std::vector<IndexColumn> cols;
  for (const ViewColumn& c : impl_->format.columns)
    cols.push_back({c.sorted(), c.categorized(), c.descending(), c.response_only()});
  return cols;
}

bool DocumentEvaluator::Volatile() const { return impl_->volatile_formulas; }

bool DocumentEvaluator::SelectsChildren() const { return !impl_->folder && impl_->widen == Widen::Children; }

STATUS DocumentEvaluator::Evaluate(const nsf::ScannedNote& note, bool* selected, IndexDocument* doc) {
  Impl& m = *impl_;
  m.access.Reset(note);
  const bool response = m.access.IsResponse();
  *selected = true;
  bool match = true;
  if (!m.folder) {
    formula::Value value;
    if (STATUS s = m.selection.Evaluate(&m.access, &value, &match)) return s;
    *selected = match || (m.widen != Widen::None && response);
    if (!*selected) return NOERROR;
  }
  doc->note_id = note.head.note_id;
  std::memcpy(doc->unid.data(), &note.head.unid, 16);
  doc->note_class = note.head.note_class;
  // The parent is the note of the first universal id of "$REF". A response stays hidden while its parent
  // is not in the view; when the store holds no note of that id at all, it gets a parent id that no
  // document has, so that a build from scratch and a catch-up after the parent's deletion agree.
  doc->parent_id = note.head.parent_id;
  if (note.head.has_parent && doc->parent_id == 0) doc->parent_id = kMissingParent;
  // @AllChildren takes in direct responses only: the parent must be a main document.
  if (!match && m.widen == Widen::Children && note.head.has_parent) {
    NoteCloser parent;
    if (nsf::NoteOpen(m.db, doc->parent_id, 0, &parent.note) != NOERROR || IsResponse(parent.note)) {
      *selected = false;
      return NOERROR;
    }
  }
  doc->values.assign(m.format.columns.size(), ColumnValue{});
  for (std::size_t c = 0; c < m.format.columns.size(); ++c) {
    if (!m.columns[c] && ReadPlainItem(m.access, m.stored_names[c], &doc->values[c])) continue;
    formula::Value v;
    if (m.columns[c]) {
      if (m.columns[c]->Evaluate(&m.access, &v) != NOERROR) continue;
    } else if (!m.access.GetItem(m.item_names[c], &v)) {
      continue;
    }
    doc->values[c] = ToColumnValue(std::move(v));
  }
  return NOERROR;
}

}  // namespace plat::view
