// The record arena of a body and the append of one record at the end of its list, for the record list
// (cdrecord.cpp) and for the record writer, which makes a node for every record written and so takes
// the append inline instead of through a call.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "richtext/records/cdrecord.h"

// The nodes of one body and their record copies, carved front to back from a chain of blocks and
// released together: one allocation per block instead of two per record.
struct RecordArena {
  struct Block {
    Block* next;
    std::size_t size;  // bytes after the header
    std::size_t used;
  };
  // Pieces are aligned for a node: a record's data follows its node directly and needs no alignment
  // of its own (records are read byte-wise).
  static constexpr std::size_t kAlign = alignof(cdrecord_info);
  static constexpr std::size_t kHeader = (sizeof(Block) + alignof(std::max_align_t) - 1) & ~(alignof(std::max_align_t) - 1);
  static constexpr std::size_t kFirstBlock = 16 * 1024;
  static constexpr std::size_t kLargestBlock = 4 * 1024 * 1024;

  Block* head = nullptr;  // the block being filled; earlier ones follow
  std::size_t next_size = kFirstBlock;

  RecordArena() = default;
  RecordArena(const RecordArena&) = delete;
  RecordArena& operator=(const RecordArena&) = delete;
  ~RecordArena() {
    while (head) {
      Block* next = head->next;
      std::free(head);
      head = next;
    }
  }
  static unsigned char* Bytes(Block* b) { return reinterpret_cast<unsigned char*>(b) + kHeader; }
  bool AddBlock(std::size_t at_least) {
    const std::size_t size = std::max(next_size, at_least);
    auto* b = static_cast<Block*>(std::malloc(kHeader + size));
    if (!b) return false;
    b->next = head;
    b->size = size;
    b->used = 0;
    head = b;
    next_size = std::min(kLargestBlock, std::max(next_size, size / 2) * 2);
    return true;
  }
  // `n` bytes aligned for a node; null when memory runs out.
  void* Allocate(std::size_t n) {
    n = (n + kAlign - 1) & ~(kAlign - 1);
    if ((!head || head->size - head->used < n) && !AddBlock(n)) [[unlikely]]
      return nullptr;
    void* p = Bytes(head) + head->used;
    head->used += n;
    return p;
  }
};

namespace record_arena_detail {

// Bytes of a node in the arena; its data follows.
inline constexpr std::size_t kNodeSize = (sizeof(cdrecord_info) + RecordArena::kAlign - 1) & ~(RecordArena::kAlign - 1);

// Copies a record of `n` bytes (n >= 1): up to 64 bytes with two overlapping loads and stores of the
// widest size that fits (short text runs, paragraph marks and most fixed records), longer ones by memcpy.
template <std::size_t W>
inline void CopyHeadAndTail(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  struct Word {
    unsigned char b[W];
  };
  Word head, tail;
  std::memcpy(&head, from, W);
  std::memcpy(&tail, from + n - W, W);
  std::memcpy(to, &head, W);
  std::memcpy(to + n - W, &tail, W);
}

inline void CopyRecordBytes(std::uint8_t* to, const std::uint8_t* from, std::size_t n) {
  if (n > 64) std::memcpy(to, from, n);
  else if (n >= 32) CopyHeadAndTail<32>(to, from, n);
  else if (n >= 16) CopyHeadAndTail<16>(to, from, n);
  else if (n >= 8) CopyHeadAndTail<8>(to, from, n);
  else if (n >= 4) CopyHeadAndTail<4>(to, from, n);
  else if (n >= 2) CopyHeadAndTail<2>(to, from, n);
  else to[0] = from[0];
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
  const std::size_t data_size = static_cast<std::size_t>(length) + (length & 1u) + (length == 0);
  auto* memory = static_cast<unsigned char*>(body->arena->Allocate(kNodeSize + data_size));
  if (!memory) [[unlikely]]
    return nullptr;
  cdrecord_info* tail = body->tail_record;
  auto* node = new (memory) cdrecord_info();
  node->signature = signature;
  node->record_length = length;
  node->record_number = tail ? tail->record_number + 1 : 1;
  node->flags = flags;
  node->in_arena = true;
  node->data = memory + kNodeSize;
  if (length) CopyRecordBytes(node->data, record, length);
  if (data_size > length) node->data[length] = 0;  // the pad byte (or the one byte of an empty record)
  if (tail) {
    node->previous = tail;
    node->next = tail->next;
    if (tail->next) tail->next->previous = node;
    tail->next = node;
  } else {
    body->first_record = node;
  }
  body->tail_record = node;
  return node;
}
