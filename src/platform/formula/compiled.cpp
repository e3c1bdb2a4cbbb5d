// Writing and reading the compiled form of formulas.
#include "platform/formula/compiled.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/formula/evaluator.h"
#include "platform/formula/functions.h"
#include "platform/formula/textcodec.h"

namespace plat::formula {

namespace {

using Writer = plat::ByteWriter;
using Reader = plat::ByteReader;

void WriteTime(Writer& w, const TIMEDATE& t) {
  w.U32(t.Innards[0]);
  w.U32(t.Innards[1]);
}

bool WriteNode(Writer& w, const Node* n) {
  if ((w.size() > kMaxCompiledSize)) return false;
  w.U8(static_cast<std::uint8_t>(n->kind));
  switch (n->kind) {
    case NodeKind::Number: w.F64(n->constant.num[0]); break;
    case NodeKind::Text:
    case NodeKind::Rem:
      w.U32(static_cast<std::uint32_t>(n->text.size()));
      w.Bytes(n->text);
      break;
    case NodeKind::Time: {
      const TimeEntry& t = n->constant.time[0];
      w.U8(t.range ? 1 : 0);
      WriteTime(w, t.lo);
      WriteTime(w, t.hi);
      break;
    }
    case NodeKind::Keyword:
      w.U16(static_cast<std::uint16_t>(n->text.size()));
      w.Bytes(n->text);
      break;
    case NodeKind::Name: w.U16(n->name); break;
    case NodeKind::Unary:
      w.U8(n->op);
      return WriteNode(w, n->kids[0]);
    case NodeKind::Chain:
      w.U16(static_cast<std::uint16_t>(n->kids.size()));
      for (Op op : n->ops) w.U8(static_cast<std::uint8_t>(op));
      for (const Node* k : n->kids)
        if (!WriteNode(w, k)) return false;
      break;
    case NodeKind::List:
    case NodeKind::Sequence:
      w.U16(static_cast<std::uint16_t>(n->kids.size()));
      for (const Node* k : n->kids)
        if (!WriteNode(w, k)) return false;
      break;
    case NodeKind::Subscript:
      return WriteNode(w, n->kids[0]) && WriteNode(w, n->kids[1]);
    case NodeKind::Call:
      w.U8(static_cast<std::uint8_t>(n->text.size()));
      w.Bytes(n->text);
      w.U8(static_cast<std::uint8_t>(n->kids.size()));
      for (const Node* k : n->kids)
        if (!WriteNode(w, k)) return false;
      break;
    case NodeKind::Assign:
      w.U8(n->op);
      w.U16(n->name);
      return WriteNode(w, n->kids[0]);
    case NodeKind::Select: return WriteNode(w, n->kids[0]);
  }
  return !(w.size() > kMaxCompiledSize);
}

// Reads one node; `depth` bounds the recursion on damaged or hostile input.
Node* ReadNode(Reader& r, Program* prog, int depth) {
  if (depth > kMaxTreeDepth || !r.ok()) return nullptr;
  auto kind = static_cast<NodeKind>(r.U8());
  if (!r.ok()) return nullptr;
  Node* n = prog->NewNode(kind);
  switch (kind) {
    case NodeKind::Number: n->constant.SetNumber(r.F64()); break;
    case NodeKind::Text: {
      std::uint32_t len = r.U32();
      n->text = StoredToInternal(r.View(len));
      n->constant.SetText(n->text);
      break;
    }
    case NodeKind::Rem: {
      std::uint32_t len = r.U32();
      n->text.assign(r.View(len));
      break;
    }
    case NodeKind::Time: {
      TimeEntry t;
      t.range = r.U8() != 0;
      t.lo.Innards[0] = r.U32();
      t.lo.Innards[1] = r.U32();
      t.hi.Innards[0] = r.U32();
      t.hi.Innards[1] = r.U32();
      n->constant.Reset(ValueType::Time);
      n->constant.time.push_back(t);
      break;
    }
    case NodeKind::Keyword: {
      std::uint16_t len = r.U16();
      n->text = StoredToInternal(r.View(len));
      n->constant.SetText(n->text);
      break;
    }
    case NodeKind::Name:
      n->name = r.U16();
      if (n->name >= prog->names.size()) return nullptr;
      break;
    case NodeKind::Unary: {
      n->op = r.U8();
      if (n->op != '-' && n->op != '+' && n->op != '!') return nullptr;
      Node* k = ReadNode(r, prog, depth + 1);
      if (!k) return nullptr;
      n->kids.push_back(k);
      break;
    }
    case NodeKind::Chain: {
      std::uint16_t count = r.U16();
      if (count < 2) return nullptr;
      for (int i = 0; i + 1 < count; ++i) {
        std::uint8_t op = r.U8();
        if (op < static_cast<std::uint8_t>(Op::Add) || op > static_cast<std::uint8_t>(Op::Or)) return nullptr;
        n->ops.push_back(static_cast<Op>(op));
      }
      for (int i = 0; i < count; ++i) {
        Node* k = ReadNode(r, prog, depth + 1);
        if (!k) return nullptr;
        n->kids.push_back(k);
      }
      break;
    }
    case NodeKind::List:
    case NodeKind::Sequence: {
      std::uint16_t count = r.U16();
      if (count == 0) return nullptr;
      for (int i = 0; i < count; ++i) {
        Node* k = ReadNode(r, prog, depth + 1);
        if (!k) return nullptr;
        n->kids.push_back(k);
      }
      break;
    }
    case NodeKind::Subscript:
      for (int i = 0; i < 2; ++i) {
        Node* k = ReadNode(r, prog, depth + 1);
        if (!k) return nullptr;
        n->kids.push_back(k);
      }
      break;
    case NodeKind::Call: {
      std::uint8_t len = r.U8();
      n->text.assign(r.View(len));
      n->fn = FindFunction(n->text);
      if (!n->fn) return nullptr;
      int argc = r.U8();
      if (argc < n->fn->min_args || (n->fn->max_args >= 0 && argc > n->fn->max_args)) return nullptr;
      for (int i = 0; i < argc; ++i) {
        Node* k = ReadNode(r, prog, depth + 1);
        if (!k) return nullptr;
        n->kids.push_back(k);
      }
      break;
    }
    case NodeKind::Assign: {
      n->op = r.U8();
      if (n->op < 1 || n->op > 4) return nullptr;
      n->name = r.U16();
      if (n->name >= prog->names.size()) return nullptr;
      Node* k = ReadNode(r, prog, depth + 1);
      if (!k) return nullptr;
      n->kids.push_back(k);
      break;
    }
    case NodeKind::Select: {
      Node* k = ReadNode(r, prog, depth + 1);
      if (!k) return nullptr;
      n->kids.push_back(k);
      prog->has_select = true;
      break;
    }
    default: return nullptr;
  }
  return r.ok() ? n : nullptr;
}

struct Header {
  std::uint8_t flags = 0;
  std::uint32_t total = 0, source_len = 0, code_len = 0;
  std::uint16_t summary_count = 0;
};

STATUS ReadHeader(std::span<const std::uint8_t> bytes, Header* h) {
  if (bytes.size() < kCompiledHeaderSize) return ERR_FORMULA_CORRUPT;
  Reader r(bytes);
  if (r.U16() != kCompiledSignature || r.U8() != 1) return ERR_FORMULA_CORRUPT;
  h->flags = r.U8();
  h->total = r.U32();
  h->source_len = r.U32();
  h->code_len = r.U32();
  h->summary_count = r.U16();
  if (h->total > bytes.size() || h->total < kCompiledHeaderSize) return ERR_FORMULA_CORRUPT;
  if (static_cast<std::uint64_t>(h->source_len) + h->code_len > h->total - kCompiledHeaderSize) return ERR_FORMULA_CORRUPT;
  return NOERROR;
}

void WriteHeader(Writer& w, std::uint8_t flags, std::uint32_t source_len, std::uint16_t summary_count) {
  w.U16(kCompiledSignature);
  w.U8(1);
  w.U8(flags);
  w.U32(0);  // total, set at the end
  w.U32(source_len);
  w.U32(0);  // code length, set after the code
  w.U16(summary_count);
  w.U16(0);
}

void Finish(std::vector<std::uint8_t>* out) {
  if (out->size() % 2) out->push_back(0);
  Writer w(out);
  w.PatchU32(4, static_cast<std::uint32_t>(out->size()));
}

}  // namespace

STATUS CompileToBytes(std::string_view source, std::vector<std::uint8_t>* out, ParseError* error) {
  out->clear();
  *error = ParseError{};
  if (source.size() > kMaxCompiledSize - kCompiledHeaderSize) {
    error->status = ERR_FORMULA_TOO_LARGE;
    error->length = static_cast<std::uint32_t>(source.size());
    return ERR_FORMULA_TOO_LARGE;
  }
  Program prog;
  STATUS st = ParseFormula(source, &prog, error);
  if (st != NOERROR) return st;
  Writer w(out);
  WriteHeader(w, prog.has_select ? 1 : 0, static_cast<std::uint32_t>(source.size()), 0);
  w.Bytes(source);
  std::size_t code_start = w.size();
  w.U16(static_cast<std::uint16_t>(prog.names.size()));
  for (const auto& name : prog.names) {
    w.U16(static_cast<std::uint16_t>(name.size()));
    w.Bytes(name);
  }
  if (prog.names.size() > 0xFFFF || !WriteNode(w, prog.root)) {
    out->clear();
    error->status = ERR_FORMULA_TOO_LARGE;
    error->offset = 0;
    error->length = static_cast<std::uint32_t>(source.size());
    return ERR_FORMULA_TOO_LARGE;
  }
  w.PatchU32(12, static_cast<std::uint32_t>(w.size() - code_start));
  Finish(out);
  if (out->size() > kMaxCompiledSize) {
    out->clear();
    error->status = ERR_FORMULA_TOO_LARGE;
    error->length = static_cast<std::uint32_t>(source.size());
    return ERR_FORMULA_TOO_LARGE;
  }
  return NOERROR;
}

std::uint32_t CompiledLength(std::span<const std::uint8_t> bytes) {
  Header h;
  return ReadHeader(bytes, &h) == NOERROR ? h.total : 0;
}

STATUS CompiledSource(std::span<const std::uint8_t> compiled, std::string_view* source) {
  Header h;
  STATUS st = ReadHeader(compiled, &h);
  if (st != NOERROR) return st;
  *source = std::string_view(reinterpret_cast<const char*>(compiled.data() + kCompiledHeaderSize), h.source_len);
  return NOERROR;
}

namespace {

// Largest folded value: folding never builds what the byte budget should have seen grow at run time.
constexpr std::size_t kMaxFoldedBytes = 4096;

bool IsLiteral(const Node* n) {
  return n->kind == NodeKind::Number || n->kind == NodeKind::Text || n->kind == NodeKind::Time;
}

void MakeLiteral(Node* n, Value&& v) {
  n->kind = v.IsNumber() ? NodeKind::Number : v.IsText() ? NodeKind::Text : NodeKind::Time;
  n->op = 0;
  n->constant = std::move(v);
  n->kids.clear();
  n->ops.clear();
}

// Folds constant subexpressions of the loaded tree into literals, as the evaluator would compute them:
// unary operators, operator chains (not & and |) and lists over literals. Only what evaluates to a value
// without error is folded, so that errors still arise where they did; arguments of @functions that
// look at their argument nodes themselves are left as written. The compiled bytes are not changed.
void FoldConstants(Node* n, int depth) {
  if (depth > kMaxTreeDepth) return;
  const bool lazy_call = n->kind == NodeKind::Call && n->fn && (n->fn->flags & kFnLazy);
  if (!lazy_call)
    for (Node* k : n->kids) FoldConstants(k, depth + 1);
  if (n->kids.empty() || !std::all_of(n->kids.begin(), n->kids.end(), IsLiteral)) return;
  Value v;
  switch (n->kind) {
    case NodeKind::Unary: {
      v = n->kids[0]->constant;
      if (!v.IsNumber()) return;
      if (n->op == '-') {
        for (double& d : v.num) d = -d;
      } else if (n->op == '!') {
        for (double& d : v.num) d = (d == 0) ? 1 : 0;
      }
      break;
    }
    case NodeKind::Chain: {
      if (n->ops.size() + 1 != n->kids.size()) return;
      v = n->kids[0]->constant;
      for (std::size_t i = 1; i < n->kids.size(); ++i) {
        const Op op = n->ops[i - 1];
        if (op == Op::And || op == Op::Or || v.IsError() || v.Footprint() > kMaxFoldedBytes) return;
        Value r;
        ApplyOp(op, v, n->kids[i]->constant, r);
        v = std::move(r);
      }
      break;
    }
    case NodeKind::List: {
      v = n->kids[0]->constant;
      for (std::size_t i = 1; i < n->kids.size(); ++i) {
        const Value& item = n->kids[i]->constant;
        if (item.type != v.type || v.Footprint() > kMaxFoldedBytes) return;
        for (const auto& t : item.text) v.text.push_back(t);
        for (double d : item.num) v.num.push_back(d);
        for (const auto& t : item.time) v.time.push_back(t);
      }
      break;
    }
    default:
      return;
  }
  if (v.IsError() || v.Footprint() > kMaxFoldedBytes) return;
  MakeLiteral(n, std::move(v));
}

}  // namespace

STATUS LoadProgram(std::span<const std::uint8_t> compiled, Program* prog) {
  Header h;
  STATUS st = ReadHeader(compiled, &h);
  if (st != NOERROR) return st;
  Reader r(compiled.subspan(kCompiledHeaderSize + h.source_len, h.code_len));
  std::uint16_t count = r.U16();
  for (std::uint16_t i = 0; i < count && r.ok(); ++i) {
    std::uint16_t len = r.U16();
    std::string name = StoredToInternal(r.View(len));
    prog->names_lower.push_back(ToLowerAscii(name));
    prog->names.push_back(std::move(name));
  }
  if (!r.ok()) return ERR_FORMULA_CORRUPT;
  prog->root = ReadNode(r, prog, 0);
  if (!prog->root || !r.AtEnd() || prog->root->kind != NodeKind::Sequence) return ERR_FORMULA_CORRUPT;
  FoldConstants(prog->root, 0);
  // What each literal charges against the byte budget, worked out once instead of at every step.
  for (Node& n : prog->arena) {
    n.constant_bytes = QuickCharge(n.constant.Footprint());
    n.assigned_bytes = n.constant_bytes == kNoQuickCharge ? kNoQuickCharge : 2 * n.constant_bytes;
  }
  return NOERROR;
}

STATUS ReadSummaryItems(std::span<const std::uint8_t> compiled, std::vector<SummaryItem>* items) {
  items->clear();
  Header h;
  STATUS st = ReadHeader(compiled, &h);
  if (st != NOERROR) return st;
  std::size_t start = kCompiledHeaderSize + h.source_len + h.code_len;
  Reader r(compiled.subspan(start, h.total - start));
  for (int i = 0; i < h.summary_count; ++i) {
    SummaryItem item;
    std::uint16_t len = r.U16();
    item.name.assign(r.View(len));
    std::uint32_t col = r.U32();
    std::string_view bytes = r.View(col);
    if (!r.ok()) return ERR_FORMULA_CORRUPT;
    item.column.assign(bytes.begin(), bytes.end());
    if (col && CompiledLength(item.column) != col) return ERR_FORMULA_CORRUPT;
    items->push_back(std::move(item));
  }
  return NOERROR;
}

STATUS ReplaceSummaryItems(std::span<const std::uint8_t> compiled, const std::vector<SummaryItem>& items,
                           std::vector<std::uint8_t>* out) {
  Header h;
  STATUS st = ReadHeader(compiled, &h);
  if (st != NOERROR) return st;
  if (items.size() > 0xFFFF) return ERR_FORMULA_TOO_LARGE;
  out->clear();
  Writer w(out);
  WriteHeader(w, h.flags, h.source_len, static_cast<std::uint16_t>(items.size()));
  w.PatchU32(12, h.code_len);
  w.Bytes(compiled.subspan(kCompiledHeaderSize, h.source_len + h.code_len));
  for (const auto& item : items) {
    if (item.name.size() > 0xFFFF) return ERR_FORMULA_BAD_NAME;
    w.U16(static_cast<std::uint16_t>(item.name.size()));
    w.Bytes(item.name);
    w.U32(static_cast<std::uint32_t>(item.column.size()));
    w.Bytes(item.column);
  }
  Finish(out);
  if (out->size() > kMaxCompiledSize) return ERR_FORMULA_TOO_LARGE;
  return NOERROR;
}

}  // namespace plat::formula
