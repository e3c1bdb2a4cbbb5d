// The CD-storage stream reader (see cdstorage_stream.h).
#include "richtext/records/cdstorage_stream.h"

#include <algorithm>
#include <new>

#include "platform/cd/header.h"
#include "platform/core/log.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr char kFileTag[] = "cdstore";

// Hands out the next `need` bytes of the stream: straight from the piece when nothing is carried and the
// piece holds them, else gathered in the carry buffer. False when the piece ran out first (its bytes are
// then carried). The caller clears the carry after using a gathered unit.
class PieceCursor {
 public:
  PieceCursor(cdstream_state* state, std::span<const std::uint8_t> piece) : state_(state), piece_(piece) {}

  bool empty() const { return piece_.empty(); }

  // Up to `n` bytes of the stream from the current position without consuming them (carried bytes
  // first); answers how many were copied.
  std::size_t Peek(std::uint8_t* out, std::size_t n) const {
    const std::size_t from_carry = std::min(n, state_->carried.size());
    std::copy_n(state_->carried.begin(), from_carry, out);
    const std::size_t from_piece = std::min(n - from_carry, piece_.size());
    std::copy_n(piece_.begin(), from_piece, out + from_carry);
    return from_carry + from_piece;
  }

  bool Take(std::size_t need, std::span<const std::uint8_t>* unit) {
    std::vector<std::uint8_t>& carried = state_->carried;
    if (carried.empty() && piece_.size() >= need) {
      *unit = piece_.first(need);
      piece_ = piece_.subspan(need);
      return true;
    }
    const std::size_t more = std::min(need - carried.size(), piece_.size());
    carried.insert(carried.end(), piece_.begin(), piece_.begin() + static_cast<std::ptrdiff_t>(more));
    piece_ = piece_.subspan(more);
    if (carried.size() < need) {
      state_->carried_remainder = state_->segment_remainder;
      return false;
    }
    *unit = carried;
    return true;
  }

  // Keeps whatever the piece still holds for the next piece.
  void CarryRest() {
    state_->carried.insert(state_->carried.end(), piece_.begin(), piece_.end());
    state_->carried_remainder = state_->segment_remainder;
    piece_ = {};
  }

 private:
  cdstream_state* state_;
  std::span<const std::uint8_t> piece_;
};

// Moves on to the next segment once the current one is used up (fewer than 3 bytes left: its type
// word's 2 bytes stay counted).
void NextSegmentWhenDone(cdstream_state* s) {
  while (!s->segment_word_pending && s->segment_index < s->segment_count && s->segment_remainder < 3) {
    ++s->segment_index;
    if (s->segment_index >= s->segment_count) return;
    s->segment_remainder = s->segment_table[s->segment_index];
    s->segment_word_pending = true;
  }
}

plat::STATUS ReadTable(cdstream_state* s, PieceCursor& cursor) {
  std::span<const std::uint8_t> unit;
  if (s->segment_count == 0) {
    if (!cursor.Take(2, &unit)) return plat::NOERROR;
    const std::uint16_t count = plat::LoadU16(unit.data());
    s->carried.clear();
    if (count == 0 || count > kCdStorageMaxSegments) return plat::ERR_BAD_ARGUMENT_SYS;
    s->segment_count = count;
  }
  if (!cursor.Take(2u * s->segment_count, &unit)) return plat::NOERROR;
  s->segment_table.resize(s->segment_count);
  for (std::size_t i = 0; i < s->segment_table.size(); ++i) s->segment_table[i] = plat::LoadU16(unit.data() + 2 * i);
  s->carried.clear();
  for (std::uint16_t length : s->segment_table) {
    if (length < 2 || length > kCdStorageMaxSegmentLength) return plat::ERR_BAD_ARGUMENT_SYS;
  }
  s->table_pending = false;
  s->segment_index = 0;
  s->segment_remainder = s->segment_table[0];
  s->segment_word_pending = true;
  return plat::NOERROR;
}

}  // namespace

void cdstream_state::Reset() { *this = cdstream_state{}; }

bool cdstream_state::Complete() const {
  return !table_pending && carried.empty() && segment_index >= segment_count;
}

plat::STATUS ReadCdStorageStream(cdstream_state* state, std::span<const std::uint8_t> piece,
                                 const CdStreamRecordSink& sink) {
  if (!state || !sink) return plat::ERR_BAD_ARGUMENT_SYS;
  try {
    PieceCursor cursor(state, piece);
    while (!cursor.empty()) {
      if (state->table_pending) {
        if (const plat::STATUS st = ReadTable(state, cursor); st != plat::NOERROR) return st;
        continue;
      }
      if (state->segment_index >= state->segment_count) return plat::NOERROR;  // trailing bytes
      std::span<const std::uint8_t> unit;
      if (state->segment_word_pending) {
        if (!cursor.Take(2, &unit)) return plat::NOERROR;
        state->carried.clear();
        state->segment_word_pending = false;
        NextSegmentWhenDone(state);
        continue;
      }
      // A record: its header first, to learn how many bytes it takes.
      std::uint8_t head[6] = {};
      const std::size_t have = cursor.Peek(head, sizeof head);
      plat::cd::RecordHeader header;
      if (plat::cd::PeekRecordHeader(std::span<const std::uint8_t>(head, have), &header) != plat::NOERROR) {
        cursor.CarryRest();
        return plat::NOERROR;
      }
      std::uint32_t length = 0;
      std::uint16_t signature = 0;
      const plat::STATUS hs = ReadRecordHeader(std::span<const std::uint8_t>(head, have), &length, &signature);
      if (hs != plat::NOERROR) return hs == plat::ERR_ITEM_NOT_FOUND ? plat::ERR_BAD_ARGUMENT_SYS : hs;
      const std::size_t stored = plat::cd::StoredSpan(length);
      if (length < header.header_size || stored + 2 > state->segment_remainder) return plat::ERR_BAD_ARGUMENT_SYS;
      if (!cursor.Take(stored, &unit)) return plat::NOERROR;
      state->segment_remainder = static_cast<std::uint16_t>(state->segment_remainder - stored);
      const plat::STATUS st = sink(unit.first(length), signature, length);
      state->carried.clear();
      if (st != plat::NOERROR) return st;
      NextSegmentWhenDone(state);
    }
    return plat::NOERROR;
  } catch (const std::bad_alloc&) {
    plat::LogEvent(0, "Out of memory at %d in %s", __LINE__, kFileTag);
    return plat::ERR_NO_MEMORY;
  }
}
