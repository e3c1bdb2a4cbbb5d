// CD record nodes and bodies: node linking, freeing a body's record list and storage segments, and
// reading stored record headers with their length limits.
#include "richtext/records/cdrecord.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/cd/header.h"
#include "platform/core/log.h"
#include "richtext/records/record_arena.h"
#include "session/lsxsessi.h"

namespace {

constexpr char kFileTag[] = "cdrecord";

// A loaded body has a node for every record (tens of thousands for a large field), and loading, writing
// back and freeing it are bound by the memory those nodes take: the node keeps its small fields packed
// together, with no padding beyond the pointers' alignment.
static_assert(sizeof(cdrecord_info) <= 48, "a record node takes at most 48 bytes");
constexpr std::uint32_t kTruncateFrom = 65406;

// Nodes made by new and data buffers from NewRecordData living now, in the whole process: the heap
// pieces a node can own. While there are none, every node of a body with an arena is an arena node
// (a node of another arena is never linked into a body that outlives it) and owns no heap memory.
std::atomic<std::ptrdiff_t> g_heap_pieces{0};

void CountHeapPiece(std::ptrdiff_t change) { g_heap_pieces.fetch_add(change, std::memory_order_relaxed); }

void FreeExtra(cdrecord_info* node) {
  if (node->extra_in_arena) {  // goes with the arena
    node->extra = nullptr;
    node->extra_in_arena = false;
    return;
  }
  switch (node->signature) {
    case SIG_CD_TEXT:
    case SIG_CD_TEXT_ALT:
      if (auto* text = static_cast<cdtext_extra_info*>(node->extra)) {
        if (node->flags & kRecordTextOwned) delete[] text->text;
        delete text;
      }
      break;
    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN:
      delete static_cast<cdtable_extra_info*>(node->extra);
      break;
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      delete static_cast<cdcell_extra_info*>(node->extra);
      break;
    case SIG_CD_GRAPHIC:
    case SIG_CD_BITMAPHEADER:
      delete static_cast<cdposition_extra_info*>(node->extra);
      break;
    default:
      break;
  }
  node->extra = nullptr;
}

bool PointsInto(const std::uint8_t* p, const bodystorage_info* segment) {
  return p && segment->data && p >= segment->data && p <= segment->data + segment->length;
}

void FreeSegments(LSXLsiSession* session, rtbody_info* body, bodystorage_info* segment) {
  while (segment) {
    bodystorage_info* next = segment->next;
    if (segment->data) {
      if (PointsInto(body->read_cursor, segment)) body->read_cursor = nullptr;
      if (PointsInto(body->value_buffer, segment)) body->value_buffer = nullptr;
      PoolFree(session, __LINE__, kFileTag, segment->data);
    }
    if (body->current_segment == segment) body->current_segment = nullptr;
    PoolFree(session, __LINE__, kFileTag, segment);
    segment = next;
  }
}

}  // namespace

void ReserveRecordArena(rtbody_info* body, std::size_t bytes) {
  if (!body) return;
  if (!body->arena) body->arena = new (std::nothrow) RecordArena();
  if (!body->arena) return;
  RecordArena& a = *body->arena;
  if (!a.head || a.Room() < bytes)
    a.next_size = std::max(a.next_size, std::min(bytes, RecordArena::kLargestBlock));
}

cdrecord_info* NewArenaRecord(rtbody_info* body, const std::uint8_t* record, std::uint32_t length,
                              std::uint32_t room) {
  if (!body) return nullptr;
  if (!body->arena) body->arena = new (std::nothrow) RecordArena();
  if (!body->arena) return nullptr;
  room = std::max(room, length);
  const std::size_t data_size = static_cast<std::size_t>(room) + (room & 1u) + (room == 0);
  constexpr std::size_t kNodeSize = record_arena_detail::kNodeSize;
  auto* memory = static_cast<unsigned char*>(body->arena->Allocate(kNodeSize + data_size));
  if (!memory) return nullptr;
  auto* node = new (memory) cdrecord_info();
  node->in_arena = true;
  node->data = memory + kNodeSize;
  if (length) std::memcpy(node->data, record, length);
  // Most tails are the one pad byte: written directly, without a call.
  const std::size_t tail = data_size - length;
  if (tail <= 8) {
    for (std::size_t i = 0; i < tail; ++i) node->data[length + i] = 0;
  } else {
    std::memset(node->data + length, 0, tail);
  }
  return node;
}

// The first record of a body without an arena or a kept tail: the arena made, the tail found by a walk.
bool PrepareArenaAppend(rtbody_info* body) {
  if (!body->arena) body->arena = new (std::nothrow) RecordArena();
  if (!body->arena) return false;
  if (!body->tail_record)
    for (cdrecord_info* n = body->first_record; n; n = n->next) body->tail_record = n;
  return true;
}

cdrecord_info* AppendArenaRecord(rtbody_info* body, const std::uint8_t* record, std::uint32_t length,
                                 std::uint16_t signature, std::uint16_t flags) {
  if (!body) return nullptr;
  return AppendArenaRecordInline(body, record, length, signature, flags);
}

void FreeRecordExtra(cdrecord_info* node) {
  if (node) FreeExtra(node);
}

void* cdrecord_info::operator new(std::size_t size) {
  void* node = ::operator new(size);
  CountHeapPiece(1);
  return node;
}

void* cdrecord_info::operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* node = ::operator new(size, std::nothrow);
  if (node) CountHeapPiece(1);
  return node;
}

void cdrecord_info::operator delete(void* node) noexcept {
  if (!node) return;
  CountHeapPiece(-1);
  ::operator delete(node);
}

void cdrecord_info::operator delete(void* node, const std::nothrow_t&) noexcept { operator delete(node); }

void cdrecord_info::Clear() {
  signature = 0;
  record_length = 0;
  record_number = 0;
  flags = 0;
  data = nullptr;
  extra = nullptr;
  extra_in_arena = false;
  next = nullptr;
  previous = nullptr;
}

void cdrecord_info::InsertBefore(cdrecord_info* node) {
  if (!node) return;
  node->next = this;
  node->previous = previous;
  if (previous) previous->next = node;
  previous = node;
}

void cdrecord_info::InsertAfter(cdrecord_info* node) {
  if (!node) return;
  node->previous = this;
  node->next = next;
  if (next) next->previous = node;
  next = node;
}

void cdrecord_info::Delete() {
  if (!in_arena) delete this;  // an arena node's memory goes with the arena
}

std::uint8_t* NewRecordData(std::uint32_t length) {
  auto* data = new (std::nothrow) std::uint8_t[static_cast<std::size_t>(length) + (length & 1u) + (length == 0)]();
  if (data) CountHeapPiece(1);
  return data;
}

void FreeRecordData(std::uint8_t* data) {
  if (!data) return;
  CountHeapPiece(-1);
  delete[] data;
}

void RemoveRecordNode(cdrecord_info* node) {
  if (!node) return;
  if (node->previous) node->previous->next = node->next;
  if (node->next) node->next->previous = node->previous;
  node->next = node->previous = nullptr;
  FreeExtra(node);
  if (node->flags & kRecordOwnsData) FreeRecordData(node->data);
  node->data = nullptr;
  node->Delete();
}

cdrecord_info* NextRecordNode(rtbody_info* body, cdrecord_info* node) {
  if (!body) return nullptr;
  return node ? node->next : body->first_record;
}

plat::STATUS FreeRecordList(LSXLsiSession* session, rtbody_info* body) {
  if (!body) return plat::NOERROR;
  cdrecord_info* node = body->first_record;
  body->first_record = nullptr;
  body->tail_record = nullptr;
  // No node can own heap memory: the arena releases them all with its blocks (a loaded body has tens of
  // thousands of nodes, and a walk only to find none to free would touch each of them once more).
  if (body->arena && g_heap_pieces.load(std::memory_order_relaxed) == 0) node = nullptr;
  while (node) {
    cdrecord_info* next = node->next;
    if (node->extra) FreeExtra(node);
    if (node->flags & kRecordOwnsData) {
      FreeRecordData(node->data);
      node->data = nullptr;
      node->flags = static_cast<std::uint16_t>(node->flags & ~kRecordOwnsData);
    }
    if (!node->in_arena) delete node;  // an arena node goes with the arena below
    node = next;
  }
  delete body->arena;
  body->arena = nullptr;
  bodystorage_info* first = body->first_segment;
  body->first_segment = nullptr;
  FreeSegments(session, body, first);
  // Segments that hang only from the current-segment field.
  bodystorage_info* rest = body->current_segment;
  body->current_segment = nullptr;
  FreeSegments(session, body, rest);
  return plat::NOERROR;
}

plat::STATUS FreeRecordBody(LSXLsiSession* session, rtbody_info* body) {
  if (!body) return plat::NOERROR;
  FreeRecordList(session, body);
  if (body->value_buffer) {
    PoolFree(session, __LINE__, kFileTag, body->value_buffer);
    body->value_buffer = nullptr;
    body->read_cursor = nullptr;
  }
  return plat::NOERROR;
}

plat::STATUS ReadRecordHeader(std::span<const std::uint8_t> record, std::uint32_t* length,
                              std::uint16_t* signature) {
  plat::cd::RecordHeader header;
  if (plat::cd::PeekRecordHeader(record, &header) != plat::NOERROR) return plat::ERR_ITEM_NOT_FOUND;
  if (header.length == 0 || header.signature == 0) {
    if (QuorvelDebugLevel() > 2) {
      plat::LogEvent(plat::NOERROR, "GSBR - Error: record_length=%ld record_type=%ld",
                     static_cast<long>(header.length), static_cast<long>(header.signature));
    }
    return plat::ERR_ITEM_NOT_FOUND;
  }
  if (header.length > kMaxRecordLength) {
    if (QuorvelDebugLevel() > 1) {
      plat::LogEvent(plat::NOERROR, "GSBR - Error: record_length=%ld record_type=%ld",
                     static_cast<long>(header.length), static_cast<long>(header.signature));
    }
    if (header.length >= kTruncateFrom) {
      plat::LogEvent(plat::NOERROR, "Truncating record of type %ld greater than 64K in size to %ld bytes",
                     static_cast<long>(header.signature), static_cast<long>(kMaxRecordLength));
      if (length) *length = kMaxRecordLength;
      if (signature) *signature = header.signature;
      return plat::ERR_RECORD_TRUNCATED;
    }
  }
  if (length) *length = header.length;
  if (signature) *signature = header.signature;
  return plat::NOERROR;
}
