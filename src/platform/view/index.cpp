// The entry tree of a view index: building it from the documents, positions, navigation, reads and
// key lookup.
#include "platform/view/index.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_set>

namespace plat::view {

namespace {

// A document whose categorised columns hold lists appears once per combination of their elements; the
// combinations of one document are capped so that a few long lists cannot exhaust memory.
constexpr std::size_t kMaxRowsPerDocument = 65536;
constexpr std::size_t kMaxCachedCategoryKeys = 65536;
// Key arenas are compacted once the part left behind by replaced and removed documents is at least
// this many words and half of the whole.
constexpr std::size_t kMinCompaction = 1024;
constexpr std::size_t kRowsPerBlock = 1024;

void AppendNoteIdKey(NoteId id, std::string* key) {
  for (int i = 3; i >= 0; --i) key->push_back(static_cast<char>(id >> (8 * i)));
}

std::size_t ValueBytes(const ColumnValue& v) {
  std::size_t n = 4;
  for (const auto& t : v.texts) n += t.size() + 2;
  n += v.numbers.size() * 8 + v.times.size() * 8;
  return n;
}

std::uint32_t RowBytes(std::span<const ColumnValue> row) {
  std::size_t n = 0;
  for (const auto& v : row) n += ValueBytes(v);
  return static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu));
}

// How many leading bytes of `a` and `b`, at most `limit`, are equal; eight at a time.
std::size_t CommonPrefix(std::string_view a, std::string_view b, std::size_t limit) {
  limit = std::min({limit, a.size(), b.size()});
  std::size_t i = 0;
  for (; i + 8 <= limit; i += 8) {
    std::uint64_t x, y;
    std::memcpy(&x, a.data() + i, 8);
    std::memcpy(&y, b.data() + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little)
        return i + static_cast<std::size_t>(std::countr_zero(x ^ y) / 8);
      break;
    }
  }
  while (i < limit && a[i] == b[i]) ++i;
  return i;
}

// The eight bytes of `k` from `at` as a big-endian number, zero past its end.
std::uint64_t BigEndianHead(std::string_view k, std::size_t at) {
  if (at + 8 <= k.size()) {
    std::uint64_t v;
    std::memcpy(&v, k.data() + at, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }
  std::uint64_t v = 0;
  for (std::size_t i = at; i < at + 8; ++i) v = (v << 8) | (i < k.size() ? static_cast<std::uint8_t>(k[i]) : 0u);
  return v;
}

}  // namespace

std::string CollectionPosition::ToText() const {
  std::string out;
  const std::size_t levels = std::min<std::size_t>(level, kMaxTumblers - 1);
  for (std::size_t i = 0; i <= levels; ++i) {
    if (i) out.push_back('.');
    out += std::to_string(tumbler[i]);
  }
  return out;
}

ViewIndex::ViewIndex(std::vector<IndexColumn> columns)
    : columns_(std::move(columns)), category_keys_(columns_.size()) {
  for (auto& c : columns_)
    if (c.categorized) c.sorted = true;
}

std::unique_ptr<ViewIndex> ViewIndex::Copy() const {
  auto copy = std::make_unique<ViewIndex>(*this);
  // Rows the copy makes go into blocks of its own: the original may still fill the one it has.
  copy->row_block_.reset();
  return copy;
}

void ViewIndex::ReleaseKeys(Doc& d) {
  dead_key_bytes_ += d.key_bytes;
  dead_seg_words_ += d.seg_words;
  d.key_bytes = d.seg_words = 0;
  d.key_at = d.seg_at = 0;
}

void ViewIndex::CompactKeys() {
  std::string keys;
  std::vector<std::uint32_t> segs;
  keys.reserve(key_arena_.size() - dead_key_bytes_);
  segs.reserve(seg_arena_.size() - dead_seg_words_);
  for (Doc& d : docs_) {
    if (d.seg_words == 0) continue;
    const std::size_t key_at = keys.size(), seg_at = segs.size();
    keys.append(key_arena_, d.key_at, d.key_bytes);
    segs.insert(segs.end(), seg_arena_.begin() + static_cast<std::ptrdiff_t>(d.seg_at),
                seg_arena_.begin() + static_cast<std::ptrdiff_t>(d.seg_at + d.seg_words));
    d.key_at = key_at;
    d.seg_at = seg_at;
  }
  key_arena_ = std::move(keys);
  seg_arena_ = std::move(segs);
  dead_key_bytes_ = dead_seg_words_ = 0;
}

void ViewIndex::ComputeKeys(Doc& d, TextCollator& collator) {
  ReleaseKeys(d);
  if (dead_seg_words_ > kMinCompaction && dead_seg_words_ * 2 > seg_arena_.size()) CompactKeys();
  const std::size_t ncols = columns_.size();
  d.key_at = key_arena_.size();
  d.seg_at = seg_arena_.size();
  seg_arena_.resize(d.seg_at + ncols + 1, 0);
  std::uint32_t segments = 0;
  for (std::size_t c = 0; c < ncols; ++c) {
    seg_arena_[d.seg_at + c] = segments;
    if (!columns_[c].sorted) continue;
    const ColumnValue& v = d.full[c];
    const std::size_t n = columns_[c].categorized ? std::max<std::size_t>(1, v.count()) : 1;
    for (std::size_t e = 0; e < n; ++e) {
      if (columns_[c].categorized && v.kind == ColumnValue::Kind::Text) {
        auto& cache = category_keys_[c];
        auto it = cache.find(v.texts[e]);
        if (it == cache.end()) {
          std::string seg;
          AppendElementKey(v, e, columns_[c].descending, collator, &seg);
          if (cache.size() >= kMaxCachedCategoryKeys) cache.clear();
          it = cache.emplace(v.texts[e], std::move(seg)).first;
        }
        key_arena_ += it->second;
      } else {
        AppendElementKey(v, e, columns_[c].descending, collator, &key_arena_);
      }
      seg_arena_.push_back(static_cast<std::uint32_t>(key_arena_.size() - d.key_at));
      ++segments;
    }
  }
  seg_arena_[d.seg_at + ncols] = segments;
  d.key_bytes = static_cast<std::uint32_t>(key_arena_.size() - d.key_at);
  d.seg_words = static_cast<std::uint32_t>(seg_arena_.size() - d.seg_at);
}

std::string_view ViewIndex::Segment(const Doc& d, std::size_t column, std::size_t element) const {
  const std::size_t i = ColFirst(d, column) + element;
  if (i >= ColFirst(d, column + 1)) return {};
  const std::uint32_t start = i == 0 ? 0 : SegEnd(d, i - 1);
  return std::string_view(key_arena_).substr(d.key_at + start, SegEnd(d, i) - start);
}

ColumnValue* ViewIndex::NewEmptyRow(std::size_t n, ValueRow* row) {
  if (n == 0) {
    *row = ValueRow();
    return nullptr;
  }
  if (!row_block_ || row_block_->values.capacity() - row_block_->values.size() < n) {
    row_block_ = std::make_shared<RowBlock>();
    row_block_->values.reserve(kRowsPerBlock * n);
  }
  std::vector<ColumnValue>& block = row_block_->values;
  const std::size_t at = block.size();
  block.resize(at + n);
  *row = ValueRow(std::shared_ptr<const ColumnValue>(row_block_, block.data() + at), n);
  return block.data() + at;
}

ValueRow ViewIndex::NewRow(std::span<ColumnValue> values) {
  ValueRow row;
  ColumnValue* at = NewEmptyRow(values.size(), &row);
  for (ColumnValue& v : values) *at++ = std::move(v);
  return row;
}

void ViewIndex::SetValues(Doc& d, std::span<ColumnValue> values) {
  ValueRow full = NewRow(values);
  const std::uint32_t bytes = RowBytes(std::span(full.begin(), full.size()));
  SetRows(d, std::move(full), bytes);
}

void ViewIndex::SetRows(Doc& d, ValueRow full, std::uint32_t full_bytes) {
  bool response_only = false;
  for (const auto& c : columns_) response_only = response_only || c.response_only;
  d.full_bytes = full_bytes;
  if (response_only) {
    std::vector<ColumnValue> main(full.begin(), full.end());
    for (std::size_t c = 0; c < columns_.size(); ++c)
      if (columns_[c].response_only) main[c] = ColumnValue{};
    d.main_bytes = RowBytes(main);
    d.main = NewRow(main);
  } else {
    // Main documents show every column: they read `full` (no second reference to keep).
    d.main = ValueRow();
    d.main_bytes = d.full_bytes;
  }
  d.full = std::move(full);
}

void ViewIndex::Upsert(IndexDocument doc, TextCollator& collator) {
  common_class_bits_ &= doc.note_class;
  const std::uint32_t* found = by_id_.find(doc.note_id);
  std::uint32_t slot;
  if (found) {
    slot = *found;
  } else if (!free_docs_.empty()) {
    slot = free_docs_.back();
    free_docs_.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(docs_.size());
    docs_.emplace_back();
  }
  std::vector<ColumnValue> values = std::move(doc.values);
  doc.values.clear();
  values.resize(columns_.size());
  docs_[slot].doc = std::move(doc);
  docs_[slot].in_stored_order = false;
  tree_current_ = false;
  SetValues(docs_[slot], values);
  ComputeKeys(docs_[slot], collator);
  by_id_.assign(docs_[slot].doc.note_id, slot);
}

void ViewIndex::Remove(NoteId note_id) {
  const std::uint32_t* found = by_id_.find(note_id);
  if (!found) return;
  const std::uint32_t slot = *found;
  ReleaseKeys(docs_[slot]);
  docs_[slot] = Doc{};
  free_docs_.push_back(slot);
  tree_current_ = false;
  by_id_.erase(note_id);
}

void ViewIndex::AppendSortKey(const Doc& d, const std::uint16_t* elements, std::size_t count,
                              std::string* key) const {
  std::size_t cat = 0;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (!columns_[c].sorted) continue;
    const std::size_t e = columns_[c].categorized && cat < count ? elements[cat++] : 0;
    key->append(Segment(d, c, e));
  }
  AppendNoteIdKey(d.doc.note_id, key);
}

std::uint32_t ViewIndex::AddEntry(const Entry& e) {
  entries_.push_back(e);
  return static_cast<std::uint32_t>(entries_.size() - 1);
}

void ViewIndex::EmitResponses(std::uint32_t doc, std::uint32_t parent_entry, std::uint16_t depth,
                              std::uint16_t indent) {
  auto it = responses_.find(docs_[doc].doc.note_id);
  if (it == responses_.end()) return;
  // Responses deeper than the position can describe are left out of the tree.
  if (depth >= kMaxTumblers) return;
  for (std::uint32_t r : it->second) {
    Entry e;
    e.note_id = docs_[r].doc.note_id;
    e.doc = r;
    e.parent = parent_entry;
    e.depth = depth;
    e.indent = indent;
    const std::uint32_t index = AddEntry(e);
    EmitResponses(r, index, static_cast<std::uint16_t>(depth + 1), static_cast<std::uint16_t>(indent + 1));
  }
}

void ViewIndex::Rebuild() {
  entries_.clear();
  category_rows_.clear();
  responses_.clear();
  std::vector<std::size_t> cat_cols;
  for (std::size_t c = 0; c < columns_.size(); ++c)
    if (columns_[c].categorized && cat_cols.size() < kMaxTumblers - 1) cat_cols.push_back(c);
  const std::size_t levels = cat_cols.size();

  // Responses under their parents (sorted like the view); a response whose parent is not in the view
  // is not shown, and so are documents caught in a cycle of parents.
  // Rows live in flat arrays (their keys back to back in one string) and are sorted as indexes.
  struct Row {
    std::uint32_t doc;
    std::uint32_t elements;  // first of its `levels` entries in row_elements
    std::uint32_t key_start, key_end;
    std::uint64_t head = 0, head2 = 0;  // see below
  };
  // Rows of documents still in stored order come out sorted and are kept apart from the rest, which
  // alone need sorting; the two runs are merged.
  std::vector<Row> rows, loose;
  std::vector<std::uint16_t> row_elements;
  std::string arena;
  rows.reserve(docs_.size());
  arena.reserve(key_arena_.size() - dead_key_bytes_ + docs_.size() * 8);
  std::unordered_map<NoteId, std::vector<std::pair<std::string, std::uint32_t>>> pending;
  std::vector<std::uint16_t> counts(levels), elements(levels);
  // How many rows a main document gives: one per combination of its categorised columns' elements.
  const auto combinations = [&](const Doc& d) {
    std::size_t combos = 1;
    for (std::size_t l = 0; l < levels; ++l) {
      const std::size_t n = ColFirst(d, cat_cols[l] + 1) - ColFirst(d, cat_cols[l]);
      counts[l] = static_cast<std::uint16_t>(std::min<std::size_t>(std::max<std::size_t>(n, 1), 0xFFFF));
      combos = std::min(combos * counts[l], kMaxRowsPerDocument);
    }
    return combos;
  };
  const auto add_rows = [&](std::uint32_t i, std::size_t combos, std::vector<Row>& run) {
    const Doc& d = docs_[i];
    std::fill(elements.begin(), elements.end(), 0);
    for (std::size_t k = 0; k < combos; ++k) {
      Row row{i, static_cast<std::uint32_t>(row_elements.size()), static_cast<std::uint32_t>(arena.size()), 0};
      row_elements.insert(row_elements.end(), elements.begin(), elements.end());
      AppendSortKey(d, elements.data(), levels, &arena);
      row.key_end = static_cast<std::uint32_t>(arena.size());
      run.push_back(row);
      for (std::size_t l = levels; l-- > 0;) {
        if (++elements[l] < counts[l]) break;
        elements[l] = 0;
      }
    }
  };
  // Whether each sorted column has one key segment and no other column has any, with nothing after the
  // last: then AppendSortKey() of the first elements gives the document's key bytes as they stand.
  const auto one_segment_each = [&](const Doc& d) {
    const std::size_t ncols = columns_.size();
    for (std::size_t c = 0; c < ncols; ++c)
      if (ColFirst(d, c + 1) - ColFirst(d, c) != (columns_[c].sorted ? 1u : 0u)) return false;
    const std::uint32_t nkeys = ColFirst(d, ncols);
    return nkeys == 0 ? d.key_bytes == 0 : SegEnd(d, nkeys - 1) == d.key_bytes;
  };
  std::vector<bool> taken(docs_.size());
  for (std::uint32_t i = 0; i < stored_ordered_ && i < docs_.size(); ++i) {
    const Doc& d = docs_[i];
    if (!d.in_stored_order || d.doc.note_id == 0 || d.doc.parent_id != 0) continue;
    const std::size_t combos = combinations(d);
    if (combos != 1) continue;
    taken[i] = true;
    if (!one_segment_each(d)) {
      add_rows(i, combos, rows);
      continue;
    }
    // Its one row's key is all its segments in column order, as they lie in the key arena.
    rows.push_back(Row{i, static_cast<std::uint32_t>(row_elements.size()), static_cast<std::uint32_t>(arena.size()), 0});
    row_elements.resize(row_elements.size() + levels, 0);
    arena.append(key_arena_, d.key_at, d.key_bytes);
    AppendNoteIdKey(d.doc.note_id, &arena);
    rows.back().key_end = static_cast<std::uint32_t>(arena.size());
  }
  for (std::uint32_t i = 0; i < docs_.size(); ++i) {
    const Doc& d = docs_[i];
    if (d.doc.note_id == 0 || taken[i]) continue;
    if (d.doc.parent_id != 0) {
      if (by_id_.contains(d.doc.parent_id)) {
        std::string key;
        AppendSortKey(d, nullptr, 0, &key);
        pending[d.doc.parent_id].emplace_back(std::move(key), i);
      }
      continue;
    }
    add_rows(i, combinations(d), loose);
  }
  for (auto& [parent, list] : pending) {
    std::sort(list.begin(), list.end());
    auto& out = responses_[parent];
    for (auto& p : list) out.push_back(p.second);
  }
  const std::string_view keys(arena);
  const auto key_of = [&](const Row& r) { return keys.substr(r.key_start, r.key_end - r.key_start); };
  // Each row holds the sixteen key bytes that follow the prefix all keys share (as two big-endian
  // numbers, zero padded past the key's end), and rows compare by those first: most comparisons then
  // touch no key bytes. Padding keeps the order, since a key that ends there is a prefix of any key it
  // ties with and sorts first anyway; ties compare the rest of the keys, after those bytes.
  std::size_t common = 0;
  if (!rows.empty() || !loose.empty()) {
    const std::string_view first = key_of(rows.empty() ? loose.front() : rows.front());
    common = first.size();
    for (const auto* run : {&rows, &loose})
      for (const Row& r : *run) {
        const std::string_view k = key_of(r);
        common = CommonPrefix(first, k, common);
      }
  }
  for (auto* run : {&rows, &loose})
    for (Row& r : *run) {
      const std::string_view k = key_of(r);
      r.head = BigEndianHead(k, common);
      r.head2 = BigEndianHead(k, common + 8);
    }
  const std::size_t rest = common + 16;
  const auto before = [&](const Row& a, const Row& b) {
    if (a.head != b.head) return a.head < b.head;
    if (a.head2 != b.head2) return a.head2 < b.head2;
    // Equal up to `rest`, or up to the end of a key that ends before it (a prefix of the other, then).
    const std::string_view x = key_of(a), y = key_of(b);
    const int c = x.substr(std::min(rest, x.size())).compare(y.substr(std::min(rest, y.size())));
    return c != 0 ? c < 0 : x.size() < y.size();
  };
  // The stored order is checked, not trusted: a stored index from before it was kept in view order
  // simply gets sorted.
  if (!std::is_sorted(rows.begin(), rows.end(), before)) std::sort(rows.begin(), rows.end(), before);
  if (!loose.empty()) {
    std::sort(loose.begin(), loose.end(), before);
    const std::size_t middle = rows.size();
    rows.insert(rows.end(), loose.begin(), loose.end());
    std::inplace_merge(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(middle), rows.end(), before);
  }

  // Flatten: category rows whenever a category value changes, then the document and its responses.
  entries_.reserve(rows.size() + by_id_.size() - std::min(by_id_.size(), rows.size()) + rows.size() / 16);
  std::vector<std::uint32_t> cat_entry(levels, kNone);
  const Row* prev = nullptr;
  NoteId next_category = 1;
  for (const Row& row : rows) {
    std::size_t first_changed = 0;
    if (prev) {
      first_changed = levels;
      for (std::size_t l = 0; l < levels; ++l) {
        if (Segment(docs_[row.doc], cat_cols[l], row_elements[row.elements + l]) !=
            Segment(docs_[prev->doc], cat_cols[l], row_elements[prev->elements + l])) {
          first_changed = l;
          break;
        }
      }
    }
    for (std::size_t l = first_changed; l < levels; ++l) {
      Entry e;
      e.note_id = kCategoryBit | (next_category++ & ~kCategoryBit);
      e.doc = row.doc;
      e.parent = l == 0 ? kNone : cat_entry[l - 1];
      e.depth = static_cast<std::uint16_t>(l);
      e.category_column = static_cast<std::int16_t>(cat_cols[l]);
      e.element = row_elements[row.elements + l];
      std::vector<ColumnValue> values(columns_.size());
      values[cat_cols[l]] = docs_[row.doc].full[cat_cols[l]].Element(e.element);
      e.category_row = static_cast<std::uint32_t>(category_rows_.size());
      const std::uint32_t bytes = RowBytes(values);
      category_rows_.push_back({std::make_shared<const std::vector<ColumnValue>>(std::move(values)), bytes});
      cat_entry[l] = AddEntry(e);
    }
    Entry e;
    e.note_id = docs_[row.doc].doc.note_id;
    e.doc = row.doc;
    e.parent = levels == 0 ? kNone : cat_entry[levels - 1];
    e.depth = static_cast<std::uint16_t>(levels);
    const std::uint32_t index = AddEntry(e);
    EmitResponses(row.doc, index, static_cast<std::uint16_t>(levels + 1), 1);
    prev = &row;
  }

  // Subtree ends, sibling numbers and children lists.
  const std::uint32_t n = static_cast<std::uint32_t>(entries_.size());
  std::vector<std::uint32_t> stack;
  std::array<std::uint32_t, kMaxTumblers + 1> counter{};
  std::size_t deepest = 0;  // counters past it are all 0
  for (std::uint32_t i = 0; i < n; ++i) {
    Entry& e = entries_[i];
    while (!stack.empty() && entries_[stack.back()].depth >= e.depth) {
      entries_[stack.back()].end = i;
      stack.pop_back();
    }
    stack.push_back(i);
    e.tumbler = ++counter[e.depth];
    for (std::size_t d = e.depth + 1u; d <= deepest && d < counter.size(); ++d) counter[d] = 0;
    deepest = std::max<std::size_t>(deepest, e.depth);
  }
  for (std::uint32_t i : stack) entries_[i].end = n;
  tree_current_ = true;
  // Read sequentially here, so that passing over entries need not look up each document's class.
  common_class_bits_ = 0xFFFF;
  for (const Doc& d : docs_) common_class_bits_ &= d.doc.note_class;

  root_children_.clear();
  child_begin_.assign(n + 1, 0);
  for (const Entry& e : entries_)
    if (e.parent != kNone) ++child_begin_[e.parent + 1];
  for (std::uint32_t i = 0; i < n; ++i) child_begin_[i + 1] += child_begin_[i];
  child_list_.assign(child_begin_[n], 0);
  std::vector<std::uint32_t> fill(child_begin_.begin(), child_begin_.end() - 1);
  for (std::uint32_t i = 0; i < n; ++i) {
    if (entries_[i].parent == kNone)
      root_children_.push_back(i);
    else
      child_list_[fill[entries_[i].parent]++] = i;
  }
}

STATUS ViewIndex::IndexOf(const CollectionPosition& pos, std::int64_t* index) const {
  if (pos.level >= kMaxTumblers) return ERR_VIEW_BAD_POSITION;
  if (pos.level == 0 && pos.tumbler[0] == 0) {
    *index = -1;  // before the first entry
    return NOERROR;
  }
  const std::uint32_t* list = root_children_.data();
  std::size_t size = root_children_.size();
  std::uint32_t at = kNone;
  for (std::size_t d = 0; d <= pos.level; ++d) {
    const std::uint32_t t = pos.tumbler[d];
    if (t == 0) return ERR_VIEW_BAD_POSITION;
    if (t > size) {
      *index = static_cast<std::int64_t>(entries_.size());  // past the end
      return NOERROR;
    }
    at = list[t - 1];
    list = child_list_.data() + child_begin_[at];
    size = child_begin_[at + 1] - child_begin_[at];
  }
  *index = at;
  return NOERROR;
}

CollectionPosition ViewIndex::PositionOf(std::uint32_t index) const {
  CollectionPosition p;
  const Entry& e = entries_[index];
  p.level = e.depth;
  for (std::uint32_t at = index; at != kNone; at = entries_[at].parent) p.tumbler[entries_[at].depth] = entries_[at].tumbler;
  return p;
}

bool ViewIndex::Step(Navigate nav, std::int64_t* index, std::uint8_t* min_level) const {
  const std::int64_t n = static_cast<std::int64_t>(entries_.size());
  switch (nav) {
    case Navigate::Current:
      return *index >= 0 && *index < n;
    case Navigate::Next:
      if (*index + 1 >= n) return false;
      ++*index;
      return true;
    case Navigate::Descendants: {
      if (*index < 0) {
        if (n == 0) return false;
        *index = 0;
        return true;
      }
      if (*index >= n) return false;
      const std::uint16_t depth = entries_[*index].depth;
      // Begin a new subtree unless this entry already lies inside the one being read.
      if (*min_level == 0 || depth + 1u < *min_level) *min_level = static_cast<std::uint8_t>(depth + 1);
      if (*index + 1 >= n || entries_[*index + 1].depth < *min_level) return false;
      ++*index;
      return true;
    }
  }
  return false;
}

void ViewIndex::FillEntry(std::uint32_t index, std::uint32_t mask, ReadEntry* out, std::size_t* bytes) const {
  const Entry& e = entries_[index];
  const Doc& d = docs_[e.doc];
  const bool category = e.category_column >= 0;
  std::size_t cost = 0;
  out->category = category;
  if (mask & kReadNoteId) cost += 4;
  out->note_id = e.note_id;
  if (mask & kReadUnid) {
    cost += 16;
    if (!category) out->unid = d.doc.unid;
  }
  if (mask & kReadNoteClass) {
    cost += 2;
    out->note_class = category ? 0 : d.doc.note_class;
  }
  if (mask & kReadIndent) {
    cost += 2;
    out->indent = e.indent;
  }
  if (mask & kReadPosition) {
    out->position = PositionOf(index);
    cost += 4 + 4u * (e.depth + 1u);
  }
  if (mask & kReadValues) {
    if (category) {
      out->values = ValueRow(category_rows_[e.category_row].row);
      cost += category_rows_[e.category_row].bytes;
    } else if (e.indent > 0) {
      out->values = d.full;
      cost += d.full_bytes;
    } else {
      out->values = d.main.size() ? d.main : d.full;
      cost += d.main_bytes;
    }
  }
  *bytes = cost;
}

STATUS ViewIndex::Read(CollectionPosition* pos, Navigate skip_nav, std::uint32_t skip_count, Navigate return_nav,
                       std::uint32_t max_count, std::uint32_t mask, ReadResult* result) const {
  if (!pos || !result) return ERR_BAD_PARAM;
  if (skip_nav > Navigate::Descendants || return_nav > Navigate::Descendants) return ERR_VIEW_BAD_NAVIGATION;
  *result = ReadResult{};
  std::int64_t index = 0;
  if (STATUS s = IndexOf(*pos, &index)) return s;
  const std::int64_t n = static_cast<std::int64_t>(entries_.size());
  if (index >= n) return NOERROR;
  std::uint8_t min_level = pos->min_level;

  if (skip_nav == Navigate::Next) {
    const std::int64_t room = n - 1 - index;
    if (skip_count > room) {
      result->skipped = static_cast<std::uint32_t>(std::max<std::int64_t>(room, 0));
      return NOERROR;
    }
    index += skip_count;
    result->skipped = skip_count;
  } else if (skip_nav == Navigate::Descendants) {
    for (std::uint32_t i = 0; i < skip_count; ++i) {
      if (!Step(skip_nav, &index, &min_level)) return NOERROR;
      ++result->skipped;
    }
  }
  if (index < 0) return NOERROR;
  if (max_count == 0) {
    *pos = PositionOf(static_cast<std::uint32_t>(index));
    pos->min_level = min_level;
    return NOERROR;
  }

  std::size_t used = 0;
  std::int64_t last = -1;
  for (;;) {
    std::size_t cost = 0;
    if (result->entries.empty()) {
      ReadEntry entry;
      FillEntry(static_cast<std::uint32_t>(index), mask, &entry, &cost);
      // Room for as many entries like the first as the buffer, the count asked for and the entries left
      // allow, so that the result is not copied as it grows.
      const std::size_t fit = kReadBufferBytes / std::max<std::size_t>(cost, 1) + 1;
      const std::size_t left = return_nav == Navigate::Current ? 1 : static_cast<std::size_t>(n - index);
      result->entries.reserve(std::min({fit, left, static_cast<std::size_t>(max_count)}));
      result->entries.push_back(std::move(entry));
    } else {
      // Filled in place; taken back when it does not fit.
      FillEntry(static_cast<std::uint32_t>(index), mask, &result->entries.emplace_back(), &cost);
      if (used + cost > kReadBufferBytes) {
        result->entries.pop_back();
        result->more = true;
        break;
      }
    }
    used += cost;
    last = index;
    if (result->entries.size() >= max_count || return_nav == Navigate::Current) break;
    if (!Step(return_nav, &index, &min_level)) break;
  }
  *pos = PositionOf(static_cast<std::uint32_t>(last));
  pos->min_level = min_level;
  return NOERROR;
}

STATUS ViewIndex::SkipDocuments(CollectionPosition* pos, std::uint32_t max_entries, std::uint32_t count,
                                std::uint16_t class_mask, SkipResult* result) const {
  if (!pos || !result) return ERR_BAD_PARAM;
  *result = SkipResult{};
  std::int64_t start = 0;
  if (STATUS s = IndexOf(*pos, &start)) return s;
  const std::size_t n = entries_.size();
  if (start < 0 || static_cast<std::size_t>(start) >= n) {
    result->at_end = true;
    return NOERROR;
  }
  std::size_t i = static_cast<std::size_t>(start);
  const std::size_t last = std::min<std::size_t>(n, i + max_entries);
  std::uint32_t documents = 0;
  // Only the entries are looked at, and the note classes of their documents unless every document of
  // the index has a class asked for (the documents lie in no particular order: a lookup each is a
  // cache miss each).
  if (class_mask & common_class_bits_) {
    while (i < last && documents < count)
      if (entries_[i++].category_column < 0) ++documents;
  } else {
    while (i < last && documents < count) {
      const Entry& e = entries_[i++];
      if (e.category_column < 0 && (docs_[e.doc].doc.note_class & class_mask)) ++documents;
    }
  }
  result->entries = static_cast<std::uint32_t>(i - static_cast<std::size_t>(start));
  result->documents = documents;
  if (i >= n) {
    result->at_end = true;
    return NOERROR;
  }
  const std::uint8_t min_level = pos->min_level;
  *pos = PositionOf(static_cast<std::uint32_t>(i));
  pos->min_level = min_level;
  return NOERROR;
}

std::string_view ViewIndex::MatchSegment(std::uint32_t entry, std::size_t column) const {
  const Entry& e = entries_[entry];
  if (e.category_column >= 0)
    return static_cast<std::size_t>(e.category_column) == column ? Segment(docs_[e.doc], column, e.element)
                                                                 : std::string_view{};
  return Segment(docs_[e.doc], column, 0);
}

STATUS ViewIndex::FindByKey(const ColumnValue& key, TextCollator& collator, CollectionPosition* pos,
                            std::uint32_t* count) const {
  if (!pos || !count) return ERR_BAD_PARAM;
  std::size_t column = columns_.size();
  bool any_category = false;
  for (std::size_t c = 0; c < columns_.size(); ++c) {
    if (columns_[c].sorted && column == columns_.size()) column = c;
    any_category = any_category || columns_[c].categorized;
  }
  if (column == columns_.size()) return ERR_NOT_FOUND;
  std::string wanted;
  AppendElementKey(key, 0, columns_[column].descending, collator, &wanted);

  std::int64_t first = -1, last = -1;
  if (columns_[column].categorized || !any_category) {
    // The top-level entries are in the order of this column's keys.
    auto lo = std::lower_bound(root_children_.begin(), root_children_.end(), wanted,
                               [&](std::uint32_t e, const std::string& k) { return MatchSegment(e, column) < k; });
    auto hi = lo;
    while (hi != root_children_.end() && MatchSegment(*hi, column) == wanted) ++hi;
    if (lo != hi) {
      first = *lo;
      last = *(hi - 1);
    }
  } else {
    for (std::uint32_t i = 0; i < entries_.size(); ++i) {
      const Entry& e = entries_[i];
      if (e.category_column >= 0 || e.indent != 0 || MatchSegment(i, column) != wanted) continue;
      if (first < 0) first = i;
      last = i;
    }
  }
  if (first < 0) return ERR_NOT_FOUND;
  *pos = PositionOf(static_cast<std::uint32_t>(first));
  *count = entries_[last].end - static_cast<std::uint32_t>(first);
  return NOERROR;
}

std::vector<NoteId> ViewIndex::DocumentIdsInOrder() const {
  std::vector<NoteId> ids;
  std::unordered_set<NoteId> seen;
  for (const Entry& e : entries_)
    if (e.category_column < 0 && seen.insert(e.note_id).second) ids.push_back(e.note_id);
  return ids;
}

}  // namespace plat::view
