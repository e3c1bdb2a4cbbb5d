// The record arena of a body and the append of one record at the end of its list, for the record list
// (cdrecord.cpp) and for the record writer, which makes a node for every record written and so takes
// the append inline instead of through a call.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "richtext/records/arenablocks.h"
#include "richtext/records/cdrecord.h"

// The nodes of one body and their record copies, carved front to back from a chain of blocks and
// released together: one allocation per block instead of two per record. The block being filled is
// described by a cursor and a limit, so that carving a piece is one comparison and one addition.
struct RecordArena {
  struct Block {
    Block* next;
    std::size_t size;  // bytes after the header
  };
  // Pieces are aligned for a node: a record's data follows its node directly and needs no alignment
  // of its own (records are read byte-wise).
  static constexpr std::size_t kAlign = alignof(cdrecord_info);
  static constexpr std::size_t kHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  static constexpr std::size_t kFirstBlock = 16 * 1024;
  static constexpr std::size_t kLargestBlock = 4 * 1024 * 1024;

  Block* head = nullptr;            // the block being filled; earlier ones follow
  unsigned char* cursor = nullptr;  // the next free byte of the head block
  unsigned char* limit = nullptr;   // the end of the head block
  std::size_t next_size = kFirstBlock;
  // Bytes of nodes taken out of the body's list while the arena lives on (their memory goes only with
  // the arena): a body edited in place says here how much of its arena is dead.
  std::size_t dropped = 0;

  RecordArena() = default;
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;
  ~RecordArena() {
    while (head) {
      Block* next = head->next;
      arena_blocks::Give(head, kHeader + head->size, Keepable(head->size));
      head = next;
    }
  }
  // Blocks of the usual sizes (powers of two up to the largest) go back to the kept blocks for the next
  // body; a block made for one outsized record is freed.
  static constexpr bool Keepable(std::size_t size) { return size <= kLargestBlock && std::has_single_bit(size); }
  static unsigned char* Bytes(Block* b) { return reinterpret_cast<unsigned char*>(b) + kHeader; }
  std::size_t Room() const { return static_cast<std::size_t>(limit - cursor); }
  // Bytes of all blocks.
  std::size_t Capacity() const {
    std::size_t total = 0;
    for (const Block* b = head; b; b = b->next) total += b->size;
    return total;
  }
  [[gnu::noinline]] bool AddBlock(std::size_t at_least) {
    std::size_t size = std::max(next_size, at_least);
    // Usual sizes are rounded up to a power of two, so that a freed body's blocks fit the next one's
    // (memory that is never written costs no page).
    if (size <= kLargestBlock) size = std::bit_ceil(std::max(size, kFirstBlock));
    auto* b = static_cast<Block*>(arena_blocks::Take(kHeader + size));
    if (!b) return false;
    b->next = head;
    b->size = size;
    head = b;
    cursor = Bytes(b);
    limit = cursor + size;
    next_size = std::min(kLargestBlock, std::max(next_size, size / 2) * 2);
    return true;
  }
  // `n` bytes, a multiple of kAlign, aligned for a node; null when memory runs out.
  [[gnu::always_inline]] void* AllocateAligned(std::size_t n) {
    if (Room() < n && !AddBlock(n)) [[unlikely]]
      return nullptr;
    void* p = cursor;
    cursor += n;
    return p;
  }
  // `n` bytes aligned for a node; null when memory runs out.
  void* Allocate(std::size_t n) { return AllocateAligned((n + kAlign - 1) & ~(kAlign - 1)); }
};

namespace record_arena_detail {

// Asks for the cache line `ahead` bytes past `at` before the walk gets there, for reading or, with
// kWrite, for writing. The walks over a body's records (the load's copy into the arena, the write-back's
// copy out of it) move front to back through memory that has mostly left the cache since it was last
// used, and each step waits for the one before it (the next record's place is read from the current
// one), so the lines are asked for well ahead. Only a hint: an address past the memory's end is never
// read, and is computed as an integer, not as a pointer.
template <bool kWrite = false>
[[gnu::always_inline]] inline void PrefetchAhead(const void* at, std::size_t ahead) {
  __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<std::uintptr_t>(at) + ahead), kWrite ? 1 : 0);
}
// How far ahead the walks ask: the load's reads of the stored value and writes into the arena, and the
// write-back's reads of the nodes and writes into the new values (measured, about 20 to 40 records).
inline constexpr std::size_t kLoadAhead = 1024;
inline constexpr std::size_t kWriteBackAhead = 2048;

// Bytes of a node in the arena; its data follows.
inline constexpr std::size_t kNodeSize = (sizeof(cdrecord_info) + RecordArena::kAlign - 1) & ~(RecordArena::kAlign - 1);

// Bytes of the piece that holds a node and a record of `length` bytes appended by the writer: the
// record and at least one byte more (the pad byte of an odd length, or of an empty record), rounded up
// so that the next node stays aligned. The byte after the record is always ours to write.
constexpr std::size_t AppendPieceSize(std::uint32_t length) {
  return kNodeSize + ((static_cast<std::size_t>(length) + RecordArena::kAlign) & ~(RecordArena::kAlign - 1));
}

// Copies `W` bytes at the start of a record and `W` at its end (they overlap when n < 2W).
template <std::size_t W>
[[gnu::always_inline]] inline void CopyHeadAndTail(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  std::memcpy(to, from, W);
  std::memcpy(to + n - W, from + n - W, W);
}

// Records up to this length are copied inline, without a call.
inline constexpr std::size_t kShortRecord = 64;

// Copies a record of `n` bytes, 1 <= n <= 64, with two overlapping copies of the widest size that fits
// (short text runs, paragraph marks and most fixed records).
[[gnu::always_inline]] inline void CopyShortRecordBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n <= 16) {
    if (n >= 8) CopyHeadAndTail<8>(to, from, n);
    else if (n >= 4) CopyHeadAndTail<4>(to, from, n);
    else if (n >= 2) CopyHeadAndTail<2>(to, from, n);
    else to[0] = from[0];
  } else if (n <= 32) {
    CopyHeadAndTail<16>(to, from, n);
  } else {
    CopyHeadAndTail<32>(to, from, n);
  }
}

// Records up to this length are still copied without a call, in two overlapping 64-byte halves (a
// paragraph definition is 90 bytes).
inline constexpr std::size_t kMediumRecord = 128;

// Copies a record of `n` bytes (n >= 1): short and medium ones inline, longer ones by memcpy.
[[gnu::always_inline]] inline void CopyRecordBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n <= kShortRecord) CopyShortRecordBytes(to, from, n);
  else if (n <= kMediumRecord) CopyHeadAndTail<64>(to, from, n);
  else std::memcpy(to, from, n);
}

// Makes the node of an arena piece at `memory` (its data follows the node) with every field written once,
// its neighbours as given; the neighbours' links and the data are the caller's.
[[gnu::always_inline]] inline cdrecord_info* PlaceArenaNode(void* memory, std::uint16_t signature, std::uint32_t length,
                                                           std::uint32_t number, std::uint16_t flags,
                                                           cdrecord_info* previous, cdrecord_info* next = nullptr) {
  auto* node = new (memory) cdrecord_info;
  node->signature = signature;
  node->record_length = length;
  node->record_number = number;
  node->flags = flags;
  node->data = static_cast<std::uint8_t*>(memory) + kNodeSize;
  node->extra = nullptr;
  node->next = next;
  node->previous = previous;
  node->in_arena = true;
  node->extra_in_arena = false;
  return node;
}

// Fills the node at `memory` (a piece of AppendPieceSize(length) bytes) with the record and links it
// after `tail` (or makes it the body's only node when `tail` is null), as the body's new tail. Every
// field is written once; the byte after the record is zero.
template <bool kShort = false>
[[gnu::always_inline]] inline cdrecord_info* FillAndLinkNode(rtbody_info* body, cdrecord_info* tail, void* memory,
                                                            const std::uint8_t* record, std::uint32_t length,
                                                            std::uint16_t signature, std::uint16_t flags) {
  // The neighbours' fields are read before the node is made, and the node is filled before the
  // record is copied: its fields are written with no access in between that might reach them, so that
  // the compiler writes each once instead of zeroing it first, and few values stay live at a time.
  const std::uint32_t number = tail ? tail->record_number + 1 : 1;
  cdrecord_info* after = tail ? tail->next : nullptr;
  std::uint8_t* data = static_cast<std::uint8_t*>(memory) + kNodeSize;
  cdrecord_info* node = PlaceArenaNode(memory, signature, length, number, flags, tail, after);
  if (kShort) CopyShortRecordBytes(data, record, length);
  else if (length) CopyRecordBytes(data, record, length);
  data[length] = 0;  // the pad byte (or the one byte of an empty record)
  if (after) after->previous = node;
  if (tail) tail->next = node;
  else body->first_record = node;
  body->tail_record = node;
  return node;
}

}  // namespace record_arena_detail

// The first record appended to a body without an arena or a kept tail: the arena made, the tail found
// by a walk. False when memory runs out.
bool PrepareArenaAppend(rtbody_info* body);

// AppendArenaRecord (cdrecord.h) for a body that is not null.
[[gnu::always_inline]] inline cdrecord_info* AppendArenaRecordInline(rtbody_info* body, const std::uint8_t* record,
                                                                     std::uint32_t length, std::uint16_t signature,
                                                                     std::uint16_t flags) {
  using namespace record_arena_detail;
  if ((!body->arena || !body->tail_record) && !PrepareArenaAppend(body)) [[unlikely]]
    return nullptr;
  void* memory = body->arena->AllocateAligned(AppendPieceSize(length));
  if (!memory) [[unlikely]]
    return nullptr;
  return FillAndLinkNode(body, body->tail_record, memory, record, length, signature, flags);
}

// AppendArenaRecord for the usual case, a record of 1 to 64 bytes for a body with an arena and a kept
// tail whose current block has room: the node, or null when the case does not apply (nothing done; take
// AppendArenaRecord then). It makes no call, so its caller keeps no values across one.
[[gnu::always_inline]] inline cdrecord_info* AppendArenaRecordInPlace(rtbody_info* body, const std::uint8_t* record,
                                                                      std::uint32_t length, std::uint16_t signature,
                                                                      std::uint16_t flags) {
  using namespace record_arena_detail;
  RecordArena* arena = body->arena;
  cdrecord_info* tail = body->tail_record;
  const std::size_t piece = AppendPieceSize(length);
  if (arena == nullptr || tail == nullptr || length - 1 >= kShortRecord || arena->Room() < piece) [[unlikely]]
    return nullptr;
  void* memory = arena->cursor;
  arena->cursor += piece;
  return FillAndLinkNode<true>(body, tail, memory, record, length, signature, flags);
}
