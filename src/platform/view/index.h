// The in-memory index of a view: its documents with their column values and sort keys, and the entry
// tree built from them (category rows, documents, responses below their parents), with positions,
// navigation, batch reads and key lookup. It knows nothing of databases; the collection layer fills it.
#pragma once
#include <algorithm>
#include <array>
#include <memory>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/status.h"
#include "platform/view/collate.h"
#include "platform/view/id_map.h"

namespace plat::view {

using NoteId = std::uint32_t;
// Category rows carry note ids with this bit set; documents never do.
inline constexpr NoteId kCategoryBit = 0x80000000u;
// Largest depth of the entry tree (categories and response levels together).
inline constexpr std::size_t kMaxTumblers = 32;
// Bytes one read may fill.
inline constexpr std::size_t kReadBufferBytes = 0xFFFF;

using UnidBytes = std::array<std::uint8_t, 16>;

// A place in the entry tree: level = depth (0 top), tumbler[i] = 1-based index among siblings at depth i.
// Level 0 with tumbler[0] 0 stands before the first entry. min_level is set by the descendants navigation
// and keeps later reads inside the subtree where it began; 0 means not set.
struct CollectionPosition {
  std::uint16_t level = 0;
  std::uint8_t min_level = 0;
  std::uint8_t max_level = 0;
  std::array<std::uint32_t, kMaxTumblers> tumbler{};

  static CollectionPosition First() {
    CollectionPosition p;
    p.tumbler[0] = 1;
    return p;
  }
  // "1.2.3"
  std::string ToText() const;
};

enum class Navigate : std::uint16_t {
  Current = 0,      // stay on the entry
  Next = 1,         // next entry in flat order
  Descendants = 2,  // next entry that still lies below the entry where the navigation began
};

// What a read returns of each entry.
inline constexpr std::uint32_t kReadNoteId = 0x0001;
inline constexpr std::uint32_t kReadUnid = 0x0002;
inline constexpr std::uint32_t kReadNoteClass = 0x0004;
inline constexpr std::uint32_t kReadIndent = 0x0008;
inline constexpr std::uint32_t kReadValues = 0x0010;
inline constexpr std::uint32_t kReadPosition = 0x0020;

// How a view's columns take part in the index.
struct IndexColumn {
  bool sorted = false;
  bool categorized = false;
  bool descending = false;
  bool response_only = false;
};

// One document of the view as the collection layer hands it over.
struct IndexDocument {
  NoteId note_id = 0;
  UnidBytes unid{};
  std::uint16_t note_class = 1;
  NoteId parent_id = 0;  // the main document of a response, 0 for a main document
  std::vector<ColumnValue> values;
};

// The column values of one entry: shared with the index and never changed, so reads hand them out
// without copying. Indexing past the end gives an empty value.
class ValueRow {
 public:
  ValueRow() = default;
  explicit ValueRow(std::shared_ptr<const std::vector<ColumnValue>> row)
      : first_(row, row ? row->data() : nullptr), size_(row ? row->size() : 0) {}
  // `size` values from `first`, which keeps them alive (it may share the owner of a larger block).
  ValueRow(std::shared_ptr<const ColumnValue> first, std::size_t size) : first_(std::move(first)), size_(size) {}
  std::size_t size() const { return size_; }
  const ColumnValue& operator[](std::size_t i) const { return i < size_ ? first_.get()[i] : Empty(); }
  const ColumnValue* begin() const { return first_.get(); }
  const ColumnValue* end() const { return first_.get() + size_; }
  friend bool operator==(const ValueRow& a, const ValueRow& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  }

 private:
  static const ColumnValue& Empty() {
    static const ColumnValue empty;
    return empty;
  }
  std::shared_ptr<const ColumnValue> first_;
  std::size_t size_ = 0;
};

struct ReadEntry {
  NoteId note_id = 0;
  UnidBytes unid{};         // zero for category rows
  std::uint16_t note_class = 0;  // 0 for category rows
  std::uint16_t indent = 0;      // 0 main document, 1 response, 2 response to a response ...
  bool category = false;
  CollectionPosition position;
  ValueRow values;
};

struct ReadResult {
  std::vector<ReadEntry> entries;
  std::uint32_t skipped = 0;  // entries the skip actually passed over
  bool more = false;          // the buffer filled up while further entries remained
};

// What a pass over documents (ViewIndex::SkipDocuments) went past.
struct SkipResult {
  std::uint32_t entries = 0;    // entries passed over, category rows among them
  std::uint32_t documents = 0;  // documents of the asked class among them
  bool at_end = false;          // no entry follows the last one passed (or the start lay outside the view)
};

class ViewIndex {
 public:
  explicit ViewIndex(std::vector<IndexColumn> columns);
  // A copy to change on its own (it shares the unchanging value rows with the original).
  std::unique_ptr<ViewIndex> Copy() const;

  // Adds or replaces a document (its keys are computed now), or removes one. The entry tree is stale
  // until Rebuild().
  void Upsert(IndexDocument doc, TextCollator& collator);
  void Remove(NoteId note_id);
  bool Contains(NoteId note_id) const { return by_id_.contains(note_id); }
  // Calls `visit` with the note id of every document, in no particular order.
  template <typename F>
  void ForEachDocument(F visit) const {
    by_id_.for_each([&](NoteId id, std::uint32_t) { visit(id); });
  }
  std::size_t document_count() const { return by_id_.size(); }
  const std::vector<IndexColumn>& columns() const { return columns_; }

  // Sorts and builds the entry tree.
  void Rebuild();

  std::size_t entry_count() const { return entries_.size(); }

  // Reads from `pos`: first moves `skip_count` times with `skip_nav`, then returns the entry there and
  // those `return_nav` reaches after it, at most `max_count` (Current returns one entry) and as many as
  // fit kReadBufferBytes. `pos` is left on the last entry returned. A position past the end reads
  // nothing; a malformed one gives ERR_VIEW_BAD_POSITION.
  STATUS Read(CollectionPosition* pos, Navigate skip_nav, std::uint32_t skip_count, Navigate return_nav,
              std::uint32_t max_count, std::uint32_t mask, ReadResult* result) const;

  // Passes over entries in flat order from `pos` (itself first), without reading them: at most
  // `max_entries`, ending with the `count`-th document whose note class has a bit of `class_mask`.
  // `pos` is left on the entry after the last one passed, so a read from there (skip 0) goes on where
  // reading every entry from `pos` would have: the pages of a long view are found without handing out
  // the entries before them. A position before the first entry or past the end passes nothing and gives
  // `at_end`; a malformed one gives ERR_VIEW_BAD_POSITION.
  STATUS SkipDocuments(CollectionPosition* pos, std::uint32_t max_entries, std::uint32_t count,
                       std::uint16_t class_mask, SkipResult* result) const;

  // Finds the entries whose first sorted column equals `key` (compared as the view collates text: case and
  // accents do not count). Gives the position of the first match and the number of entries from it to the
  // end of the last match's subtree (category rows of a categorised column span their documents).
  // ERR_NOT_FOUND when nothing matches or the view has no sorted column.
  // A number or time key matches number or time values by value.
  STATUS FindByKey(const ColumnValue& key, TextCollator& collator, CollectionPosition* pos,
                   std::uint32_t* count) const;
  STATUS FindByKey(std::string_view key, TextCollator& collator, CollectionPosition* pos,
                   std::uint32_t* count) const {
    return FindByKey(ColumnValue::Text(key), collator, pos, count);
  }

  // Note ids of the documents in view order, each once (its first appearance).
  std::vector<NoteId> DocumentIdsInOrder() const;

  // Stored form of the documents with their keys (the entry tree is rebuilt from it), and back.
  // Serialized after Rebuild(), the view order of the documents is stored with them, which lets the
  // next Rebuild() after Deserialize() skip sorting all but the documents changed in between.
  // Deserialize gives ERR_VIEW_INDEX_UNREADABLE for anything it cannot read whole.
  void Serialize(std::vector<std::uint8_t>* out) const;
  STATUS Deserialize(std::span<const std::uint8_t> bytes);

 private:
  struct Doc {
    IndexDocument doc;  // its values live in `full`
    ValueRow full;  // as responses show them
    ValueRow main;  // as main documents show them, when that differs (response-only columns)
    std::uint32_t full_bytes = 0, main_bytes = 0;
    // Its key segments lie back to back in key_arena_ from key_at. Its layout lies in seg_arena_ from
    // seg_at: per column (and one past the last) its first segment, then the end of each segment
    // (counted from key_at). Both are 0 long while it has no keys.
    std::size_t key_at = 0, seg_at = 0;
    std::uint32_t key_bytes = 0, seg_words = 0;
    // Loaded from a stored index and not changed since: in the stored view order, these need no
    // sorting among themselves.
    bool in_stored_order = false;
  };
  struct Entry {
    NoteId note_id = 0;
    std::uint32_t doc = 0;       // index into docs_
    std::uint32_t parent = kNone;
    std::uint32_t end = 0;       // one past the last entry of its subtree
    std::uint32_t tumbler = 0;   // 1-based among its siblings
    std::uint16_t depth = 0;
    std::uint16_t indent = 0;
    std::int16_t category_column = -1;  // column of a category row, else -1
    std::uint16_t element = 0;           // element of that column's value the row stands for
    std::uint32_t category_row = 0;      // its values in category_rows_
  };
  struct SharedRow {
    std::shared_ptr<const std::vector<ColumnValue>> row;
    std::uint32_t bytes = 0;
  };
  static constexpr std::uint32_t kNone = 0xFFFFFFFFu;

  // Takes the values (one per column) out of `values` into the document's rows.
  void SetValues(Doc& d, std::span<ColumnValue> values);
  // A row moved out of `values` into the current row block (see row_block_).
  ValueRow NewRow(std::span<ColumnValue> values);
  // A row of `n` empty values at the end of the current row block, to be filled in place; `row` is set
  // to it.
  ColumnValue* NewEmptyRow(std::size_t n, ValueRow* row);
  // Gives the document its rows, from the row of all its values and what that row costs a read.
  void SetRows(Doc& d, ValueRow full, std::uint32_t full_bytes);
  void ComputeKeys(Doc& d, TextCollator& collator);
  std::uint32_t ColFirst(const Doc& d, std::size_t column) const { return seg_arena_[d.seg_at + column]; }
  std::uint32_t SegEnd(const Doc& d, std::size_t i) const { return seg_arena_[d.seg_at + columns_.size() + 1 + i]; }
  // Counts a document's keys as left behind (they stay in the arenas until CompactKeys()).
  void ReleaseKeys(Doc& d);
  void CompactKeys();
  std::string_view Segment(const Doc& d, std::size_t column, std::size_t element) const;
  // Appends the document's sort key for one combination of its categorised columns' elements.
  void AppendSortKey(const Doc& d, const std::uint16_t* elements, std::size_t count, std::string* key) const;
  void EmitResponses(std::uint32_t doc, std::uint32_t parent_entry, std::uint16_t depth, std::uint16_t indent);
  std::uint32_t AddEntry(const Entry& e);
  STATUS IndexOf(const CollectionPosition& pos, std::int64_t* index) const;
  CollectionPosition PositionOf(std::uint32_t index) const;
  bool Step(Navigate nav, std::int64_t* index, std::uint8_t* min_level) const;
  void FillEntry(std::uint32_t index, std::uint32_t mask, ReadEntry* out, std::size_t* bytes) const;
  std::string_view MatchSegment(std::uint32_t entry, std::size_t column) const;

  std::vector<IndexColumn> columns_;
  std::vector<Doc> docs_;
  // Document rows are made in blocks of many under one shared owner, their values back to back: no
  // allocation of its own per row, and reads share one reference count. A row handed out keeps its
  // block alive.
  struct RowBlock {
    std::vector<ColumnValue> values;  // never grows past its reserved size
  };
  std::shared_ptr<RowBlock> row_block_;
  // The documents' key segments and their layouts, all in two allocations rather than a few per
  // document; replaced and removed documents leave theirs behind until a compaction.
  std::string key_arena_;
  std::vector<std::uint32_t> seg_arena_;
  std::size_t dead_key_bytes_ = 0, dead_seg_words_ = 0;
  IdMap by_id_;
  std::vector<std::uint32_t> free_docs_;
  // Entry tree in flat (preorder) order, with children lists for position lookups.
  std::vector<Entry> entries_;
  std::vector<std::uint32_t> child_begin_;
  std::vector<std::uint32_t> child_list_;
  std::vector<std::uint32_t> root_children_;
  std::vector<SharedRow> category_rows_;
  // Key segments of category texts, per column: categories repeat, so most are made only once.
  mutable std::vector<std::unordered_map<std::string, std::string>> category_keys_;
  std::unordered_map<NoteId, std::vector<std::uint32_t>> responses_;  // parent note id -> docs
  bool tree_current_ = false;  // the entry tree reflects every document change
  // Note class bits every document has (of at least those in the entry tree); 0 when not known.
  std::uint16_t common_class_bits_ = 0;
  // Deserialize() puts the documents stored in view order first: slots below this.
  std::uint32_t stored_ordered_ = 0;
};

}  // namespace plat::view
