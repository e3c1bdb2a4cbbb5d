// Stored form of a view index's documents: their ids, parents, column values and sort-key segments, so
// that a view opens without evaluating or collating its documents again. The entry tree is not stored;
// it is rebuilt from the documents.
//
// Layout (little-endian): "QVX2", u16 column count, per column u8 flags (1 sorted, 2 categorised,
// 4 descending, 8 response-only), u32 document count, u32 count of the leading documents that are in
// view order (each at its first entry; the rest follow in no order), then per document: u32 note id, 16 bytes UNID,
// u16 class, u32 parent id, per column a value (u8 kind, u32 element count, elements: u32 length + bytes
// for text, 8 bytes for numbers and times), u32 key count, per key u32 length + bytes, then per column
// + 1 the u32 key offsets.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/view/index.h"

namespace plat::view {

namespace {

constexpr char kMagic[4] = {'Q', 'V', 'X', '2'};

std::uint8_t ColumnBits(const IndexColumn& c) {
  return static_cast<std::uint8_t>((c.sorted ? 1 : 0) | (c.categorized ? 2 : 0) | (c.descending ? 4 : 0) |
                                   (c.response_only ? 8 : 0));
}

// Writes into room sized beforehand, straight to memory; a write that does not fit is refused and
// leaves the writer failed.
class RecordWriter {
 public:
  explicit RecordWriter(std::span<std::uint8_t> room) : room_(room) {}
  void U8(std::uint8_t v) { Put(&v, 1); }
  void U16(std::uint16_t v) {
    std::uint8_t b[2];
    StoreU16(b, v);
    Put(b, 2);
  }
  void U32(std::uint32_t v) {
    std::uint8_t b[4];
    StoreU32(b, v);
    Put(b, 4);
  }
  void Bytes(std::span<const std::uint8_t> b) { Put(b.data(), b.size()); }
  void Text(std::string_view t) { Put(t.data(), t.size()); }
  // Whether everything fitted and the room is filled exactly.
  bool filled() const { return !failed_ && at_ == room_.size(); }

 private:
  void Put(const void* p, std::size_t n) {
    if (failed_ || n > room_.size() - at_) {
      failed_ = true;
      return;
    }
    if (n) std::memcpy(room_.data() + at_, p, n);
    at_ += n;
  }
  std::span<std::uint8_t> room_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Bytes WriteValue gives.
std::size_t StoredValueBytes(const ColumnValue& v) {
  std::size_t n = 5;
  for (const auto& t : v.texts) n += 4 + t.size();
  return n + 8 * (v.numbers.size() + v.times.size());
}

template <typename Writer>
void WriteValue(Writer& w, const ColumnValue& v) {
  w.U8(static_cast<std::uint8_t>(v.kind));
  w.U32(static_cast<std::uint32_t>(v.count()));
  switch (v.kind) {
    case ColumnValue::Kind::Text:
      for (const auto& t : v.texts) {
        w.U32(static_cast<std::uint32_t>(t.size()));
        w.Text(t);
      }
      break;
    case ColumnValue::Kind::Number:
      for (double d : v.numbers) {
        std::uint64_t bits;
        std::memcpy(&bits, &d, 8);
        w.U32(static_cast<std::uint32_t>(bits));
        w.U32(static_cast<std::uint32_t>(bits >> 32));
      }
      break;
    case ColumnValue::Kind::Time:
      for (const auto& t : v.times) {
        w.U32(t.Innards[0]);
        w.U32(t.Innards[1]);
      }
      break;
    default:
      break;
  }
}

// Reads one value; adds what it costs a read (as the index counts rows' bytes) to `*bytes`.
bool ReadValue(ByteReader& r, ColumnValue* v, std::size_t* bytes) {
  const std::uint8_t kind = r.U8();
  const std::uint32_t count = r.U32();
  if (r.failed() || kind > 3 || count > r.remaining() / 4) return false;
  v->kind = static_cast<ColumnValue::Kind>(kind);
  // Short lists get their room at once; longer ones grow as their elements turn out to be there.
  constexpr std::uint32_t kReserveUpTo = 16;
  std::size_t n = 4;
  switch (v->kind) {
    case ColumnValue::Kind::Text:
      if (count <= kReserveUpTo) v->texts.reserve(count);
      for (std::uint32_t i = 0; i < count && !r.failed(); ++i) {
        const std::uint32_t length = r.U32();
        n += v->texts.emplace_back(r.View(length)).size() + 2;
      }
      break;
    case ColumnValue::Kind::Number:
      if (count <= kReserveUpTo) v->numbers.reserve(count);
      for (std::uint32_t i = 0; i < count && !r.failed(); ++i) v->numbers.push_back(r.F64());
      n += 8 * v->numbers.size();
      break;
    case ColumnValue::Kind::Time:
      if (count <= kReserveUpTo) v->times.reserve(count);
      for (std::uint32_t i = 0; i < count && !r.failed(); ++i) {
        TIMEDATE t;
        t.Innards[0] = r.U32();
        t.Innards[1] = r.U32();
        v->times.push_back(t);
      }
      n += 8 * v->times.size();
      break;
    default:
      break;
  }
  *bytes += n;
  return !r.failed() && (v->kind == ColumnValue::Kind::Empty) == (count == 0);
}

}  // namespace

void ViewIndex::Serialize(std::vector<std::uint8_t>* out) const {
  // The documents in view order (each at its first entry) when the entry tree is current, then those no
  // entry shows: a reopened view then finds its documents in order, in memory laid out in that order.
  std::vector<std::uint32_t> order;
  order.reserve(by_id_.size());
  std::vector<bool> placed(docs_.size());
  if (tree_current_)
    for (const Entry& e : entries_)
      if (e.category_column < 0 && !placed[e.doc]) {
        placed[e.doc] = true;
        order.push_back(e.doc);
      }
  const auto ordered = static_cast<std::uint32_t>(order.size());
  for (std::uint32_t slot = 0; slot < docs_.size(); ++slot)
    if (!placed[slot] && docs_[slot].doc.note_id != 0) order.push_back(slot);
  // Each document is written in slot order, where its values lie in memory in the order they were
  // made, and the records are then copied out in view order.
  std::vector<std::uint8_t> records;
  const std::size_t sample = std::min<std::size_t>(order.size(), 64);
  std::size_t sampled = 0;
  for (std::size_t i = 0; i < sample; ++i) sampled += 64 + docs_[order[i]].key_bytes + docs_[order[i]].full_bytes;
  if (sample) records.reserve(sampled / sample * order.size() * 9 / 8);
  std::vector<std::size_t> record_start(docs_.size() + 1, 0);
  const std::size_t ncols = columns_.size();
  bool ok = true;
  for (std::uint32_t slot = 0; slot < docs_.size(); ++slot) {
    record_start[slot] = records.size();
    const Doc& d = docs_[slot];
    if (d.doc.note_id == 0) continue;
    const std::uint32_t nkeys = ColFirst(d, ncols);
    std::size_t size = 4 + 16 + 2 + 4 + 4 + 4u * nkeys + d.key_bytes + 4 * (ncols + 1);
    for (const auto& v : d.full) size += StoredValueBytes(v);
    records.resize(records.size() + size);
    RecordWriter rw(std::span<std::uint8_t>(records).subspan(record_start[slot], size));
    rw.U32(d.doc.note_id);
    rw.Bytes(d.doc.unid);
    rw.U16(d.doc.note_class);
    rw.U32(d.doc.parent_id);
    for (const auto& v : d.full) WriteValue(rw, v);
    rw.U32(nkeys);
    std::uint32_t start = 0;
    for (std::uint32_t k = 0; k < nkeys; ++k) {
      const std::uint32_t end = SegEnd(d, k);
      rw.U32(end - start);
      rw.Text(std::string_view(key_arena_).substr(d.key_at + start, end - start));
      start = end;
    }
    for (std::size_t c = 0; c <= ncols; ++c) rw.U32(ColFirst(d, c));
    ok = ok && rw.filled();
  }
  record_start[docs_.size()] = records.size();
  // A record that did not come out at its worked-out size would be a fault here; nothing is stored
  // then, which the next open reads as no stored index.
  if (!ok) {
    out->clear();
    return;
  }
  const std::size_t header = 4 + 2 + ncols + 4 + 4;
  std::vector<std::uint8_t> bytes(header + records.size());
  RecordWriter w(std::span<std::uint8_t>(bytes).first(header));
  w.Text(std::string_view(kMagic, 4));
  w.U16(static_cast<std::uint16_t>(ncols));
  for (const auto& c : columns_) w.U8(ColumnBits(c));
  w.U32(static_cast<std::uint32_t>(by_id_.size()));
  w.U32(ordered);
  std::size_t at = header;
  for (std::uint32_t slot : order) {
    const std::size_t n = record_start[slot + 1] - record_start[slot];
    std::memcpy(bytes.data() + at, records.data() + record_start[slot], n);
    at += n;
  }
  *out = std::move(bytes);
}

STATUS ViewIndex::Deserialize(std::span<const std::uint8_t> bytes) {
  common_class_bits_ = 0;  // known again after Rebuild()
  ByteReader r(bytes);
  if (r.Text(4) != std::string_view(kMagic, 4)) return ERR_VIEW_INDEX_UNREADABLE;
  const std::uint16_t ncols = r.U16();
  if (r.failed() || ncols != columns_.size()) return ERR_VIEW_INDEX_UNREADABLE;
  for (const auto& c : columns_)
    if (r.U8() != ColumnBits(c)) return ERR_VIEW_INDEX_UNREADABLE;
  const std::uint32_t ndocs = r.U32();
  const std::uint32_t nordered = r.U32();
  if (r.failed() || ndocs > r.remaining() / 30 || nordered > ndocs) return ERR_VIEW_INDEX_UNREADABLE;

  std::vector<Doc> docs(ndocs);
  IdMap by_id;
  by_id.reserve(ndocs);
  std::string keys;
  std::vector<std::uint32_t> segs;
  keys.reserve(r.remaining() / 4);
  segs.reserve(std::size_t{ndocs} * (ncols + 4u));
  for (std::uint32_t i = 0; i < ndocs; ++i) {
    Doc& d = docs[i];
    // Note id, UNID, class and parent id, read as one piece.
    const auto head = r.Bytes(4 + 16 + 2 + 4);
    if (head.size() != 4 + 16 + 2 + 4) return ERR_VIEW_INDEX_UNREADABLE;
    d.doc.note_id = LoadU32(head.data());
    std::memcpy(d.doc.unid.data(), head.data() + 4, 16);
    d.doc.note_class = LoadU16(head.data() + 20);
    d.doc.parent_id = LoadU32(head.data() + 22);
    // Decoded straight into the document's row.
    ValueRow row;
    ColumnValue* values = NewEmptyRow(ncols, &row);
    std::size_t row_bytes = 0;
    for (std::size_t c = 0; c < ncols; ++c)
      if (!ReadValue(r, &values[c], &row_bytes)) return ERR_VIEW_INDEX_UNREADABLE;
    SetRows(d, std::move(row), static_cast<std::uint32_t>(std::min<std::size_t>(row_bytes, 0xFFFFFFFFu)));
    const std::uint32_t nkeys = r.U32();
    if (r.failed() || nkeys > r.remaining() / 4) return ERR_VIEW_INDEX_UNREADABLE;
    d.key_at = keys.size();
    d.seg_at = segs.size();
    segs.resize(d.seg_at + ncols + 1u, 0);
    for (std::uint32_t k = 0; k < nkeys && !r.failed(); ++k) {
      keys += r.View(r.U32());
      segs.push_back(static_cast<std::uint32_t>(keys.size() - d.key_at));
    }
    for (std::size_t c = 0; c <= ncols; ++c) segs[d.seg_at + c] = r.U32();
    if (r.failed() || d.doc.note_id == 0 || (d.doc.note_id & kCategoryBit)) return ERR_VIEW_INDEX_UNREADABLE;
    d.key_bytes = static_cast<std::uint32_t>(keys.size() - d.key_at);
    d.seg_words = static_cast<std::uint32_t>(segs.size() - d.seg_at);
    // Offsets must rise and stay within the keys, or Segment() would index past them.
    const std::uint32_t* first = segs.data() + d.seg_at;
    for (std::size_t c = 0; c < ncols; ++c)
      if (first[c] > first[c + 1]) return ERR_VIEW_INDEX_UNREADABLE;
    if (first[0] != 0 || first[ncols] != nkeys) return ERR_VIEW_INDEX_UNREADABLE;
    if (!by_id.insert(d.doc.note_id, i)) return ERR_VIEW_INDEX_UNREADABLE;
    d.in_stored_order = i < nordered;
  }
  if (r.remaining() != 0) return ERR_VIEW_INDEX_UNREADABLE;
  docs_ = std::move(docs);
  by_id_ = std::move(by_id);
  key_arena_ = std::move(keys);
  seg_arena_ = std::move(segs);
  dead_key_bytes_ = dead_seg_words_ = 0;
  free_docs_.clear();
  entries_.clear();
  stored_ordered_ = nordered;
  tree_current_ = false;
  return NOERROR;
}

}  // namespace plat::view
