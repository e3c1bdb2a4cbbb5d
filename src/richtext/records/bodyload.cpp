// Rich text body loading (see bodyload.h).
#include "richtext/records/bodyload.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <string>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/core/log.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "render/recordoffset.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/record_arena.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/textlists.h"

namespace {

constexpr const char* kFileTag = "cdrecord";
constexpr std::uint16_t kSigText = 0xFF85;
constexpr std::uint16_t kSigParagraphDef = 0xFF82;
constexpr std::uint16_t kSigParagraphRef = 131;
constexpr std::uint16_t kSigGraphic = 153;
constexpr std::uint16_t kSigBitmapHeader = 149;
constexpr std::uint16_t kSigTableBegin = 163, kSigTableCell = 164, kSigTableEnd = 165;
constexpr std::uint16_t kSigNestedBegin = 207, kSigNestedCell = 208, kSigNestedEnd = 209;
constexpr std::uint16_t kSigPreTable = 0xFFFB;
constexpr std::uint32_t kTextHeaderSize = 8;
constexpr std::uint32_t kMaxTextItem = 65341;
// Counted room of one multi-byte character in a translated text copy ("&#65535;" and a spare byte).
constexpr std::uint32_t kMultiByteRoom = 9;

void LogOutOfMemory(int line) { plat::LogEvent(0, "Out of memory at %d in %s", line, kFileTag); }

// The log line of a record whose node could not be allocated (the record after the last one loaded).
[[gnu::cold]] void LogNodeOutOfMemory(std::uint16_t signature, std::uint32_t length, const loadstate_info* load) {
  plat::LogEvent(0, "Out of memory allocating %ld bytes of record %ld of record type %d at %d in %s",
                 static_cast<long>(length + 1), static_cast<long>(load->last ? load->last->record_number + 1 : 1),
                 signature, __LINE__, kFileTag);
}

// Size of the stored header of the record whose first word is at `p` (2, 4 or 6 bytes).
std::uint32_t HeaderSize(const std::uint8_t* p) {
  const std::uint8_t high = p[1];
  return high == 0x00 ? 6u : high == 0xFF ? 4u : 2u;
}

// Reads the header of the record at `p` (whole headers only) when it is an ordinary one: a signature and
// a length neither 0 nor longer than kMaxRecordLength. Anything else is left to ReadRecordHeader, which
// reports it.
bool PlainHeader(const std::uint8_t* p, std::uint32_t* length, std::uint16_t* signature) {
  std::uint16_t sig;
  std::uint32_t len;
  switch (p[1]) {
    case 0x00:
      sig = p[0];
      len = plat::cd::LoadU32(p + 2);
      break;
    case 0xFF:
      sig = static_cast<std::uint16_t>(0xFF00u | p[0]);
      len = plat::cd::LoadU16(p + 2);
      break;
    default:
      sig = p[0];
      len = p[1];
      break;
  }
  if (sig == 0 || len == 0 || len > kMaxRecordLength) return false;
  *length = len;
  *signature = sig;
  return true;
}

// Reads the record at `p`, `remaining` >= 2 bytes before the item's end, when it is a whole ordinary
// one: its header fits, its signature is not 0, and its length covers the header, stays within
// kMaxRecordLength and within the item. Anything else is left to ReadUnusualHeader.
[[gnu::always_inline]] inline bool WholePlainRecord(const std::uint8_t* p, std::uint32_t remaining,
                                                    std::uint32_t* length, std::uint16_t* signature) {
  std::uint32_t header, len;
  std::uint16_t sig;
  switch (p[1]) {
    case 0x00:
      if (remaining < 6) return false;
      header = 6;
      sig = p[0];
      len = plat::cd::LoadU32(p + 2);
      break;
    case 0xFF:
      if (remaining < 4) return false;
      header = 4;
      sig = static_cast<std::uint16_t>(0xFF00u | p[0]);
      len = plat::cd::LoadU16(p + 2);
      break;
    default:
      header = 2;
      sig = p[0];
      len = p[1];
      break;
  }
  if (sig == 0 || len < header || len > kMaxRecordLength || len > remaining) return false;
  *length = len;
  *signature = sig;
  return true;
}

// What ReadUnusualHeader found.
enum class UnusualHeader { kRecord, kStatus, kDamaged };

// The record at `at` (`remaining` >= 2 bytes before the item's end) that WholePlainRecord did not take:
// kRecord with its length and signature when it can still be loaded (a length the header reader lets
// pass), kStatus with the header reader's status, or kDamaged with the length found (the header
// itself, when it runs past the item).
[[gnu::noinline]] UnusualHeader ReadUnusualHeader(const std::uint8_t* at, std::uint32_t remaining, std::uint32_t* length,
                                                  std::uint16_t* signature, plat::STATUS* status) {
  const std::uint32_t header = HeaderSize(at);
  if (header > remaining) {
    *length = header;  // the header itself runs past the item
  } else if (!PlainHeader(at, length, signature)) {
    *status = ReadRecordHeader(std::span<const std::uint8_t>(at, remaining), length, signature);
    if (*status != plat::NOERROR) return UnusualHeader::kStatus;
  }
  if (*length > remaining || *length < 2 || *length < header) return UnusualHeader::kDamaged;
  return UnusualHeader::kRecord;
}

// The log line and damage status of a record whose length does not fit (`truncated`: it runs past the
// item).
[[gnu::cold]] void NoteDamagedRecord(loadstate_info* load, const cdrecord_info* last, std::uint32_t length,
                                     bool truncated) {
  plat::LogEvent(257,
                 truncated ? "%s: Corrupt rich text record #%ld of length %ld in NoteID=%ld"
                           : "%s: Invalid rich text record #%ld of length %ld in NoteID=%ld",
                 load->session->message_prefix, last ? static_cast<long>(last->record_number) : 0L,
                 static_cast<long>(length), static_cast<long>(load->note_id));
  if (!load->damage) load->damage = truncated ? plat::ERR_CD_TRUNCATED : plat::ERR_CD_BAD_LENGTH;
}

// A zeroed storage segment appended to the body and made current.
bodystorage_info* NewSegment(LSXLsiSession* session, rtbody_info* body) {
  auto* segment = static_cast<bodystorage_info*>(
      PoolAllocatePointer(session, __LINE__, kFileTag, sizeof(bodystorage_info), 1));
  if (!segment) return nullptr;
  new (segment) bodystorage_info();
  if (body->current_segment) {
    segment->index = static_cast<std::uint16_t>(body->current_segment->index + 1);
    body->current_segment->next = segment;
  } else {
    body->first_segment = segment;
  }
  body->current_segment = segment;
  return segment;
}

// Zeroed memory for a loaded node's extra data in the body's record arena, which releases it with the
// node (a table's or a graphic's extra is freed with the body, never before); null when memory runs out.
void* ArenaExtraBytes(loadstate_info* load, std::size_t bytes) {
  RecordArena* arena = load->body->arena;
  void* memory = arena ? arena->Allocate(bytes) : nullptr;
  if (memory) std::memset(memory, 0, bytes);
  return memory;
}

// A loaded node's extra data of type T, in the body's record arena (its members set by their
// initialisers); null when memory runs out.
template <class T>
T* NewArenaExtra(loadstate_info* load) {
  RecordArena* arena = load->body->arena;
  void* memory = arena ? arena->Allocate(sizeof(T)) : nullptr;
  return memory ? new (memory) T() : nullptr;
}

// Gives the node its extra data from the arena.
void SetArenaExtra(cdrecord_info* node, void* extra) {
  node->extra = extra;
  node->extra_in_arena = extra != nullptr;
}

// The translated copy of a text record: every multi-byte character becomes "&#n;" with n its UTF-16
// code unit. Null extra when the text has no multi-byte character.
plat::STATUS BuildTextExtra(cdrecord_info* node, loadstate_info* load) {
  if (node->record_length <= kTextHeaderSize) return plat::NOERROR;
  const std::string_view text(reinterpret_cast<const char*>(node->data) + kTextHeaderSize,
                              node->record_length - kTextHeaderSize);
  const void* native = load->session && load->session->globals ? load->session->globals->native_charset : nullptr;
  std::uint32_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = MeasureNativeChar(native, reinterpret_cast<const unsigned char*>(text.data() + i),
                                            text.size() - i);
    // A character outside the Basic Multilingual Plane (a surrogate pair, six LMBCS bytes) takes up to
    // ten: "&#1114111;".
    count += n > 3 ? kMultiByteRoom + 1 : (n > 1 ? kMultiByteRoom : 1);
    i += n;
  }
  if (count <= text.size()) return plat::NOERROR;

  auto* extra = NewArenaExtra<cdtext_extra_info>(load);
  char* copy = extra ? static_cast<char*>(ArenaExtraBytes(load, count + 2)) : nullptr;
  if (!extra || !copy) {  // what was taken goes with the arena
    plat::LogEvent(0, "Out of memory at CDR4270");
    return plat::ERR_NO_MEMORY;
  }
  plat::charset::TranslationTablePtr unicode = plat::charset::OpenTranslationTable(plat::charset::kCharsetUnicode);
  std::size_t used = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t n = std::min<std::size_t>(
        MeasureNativeChar(native, reinterpret_cast<const unsigned char*>(text.data() + i), text.size() - i),
        text.size() - i);
    char piece[16];
    std::size_t piece_len = 0;
    char out[10];
    std::size_t got = 0;
    if (n > 1 && unicode &&
        plat::charset::Translate(plat::charset::kLmbcsToTable, unicode.get(), text.substr(i, n), out, sizeof out,
                                 &got) == plat::NOERROR &&
        (got == 2 || got == 4)) {
      unsigned value = static_cast<unsigned char>(out[1]) * 256u + static_cast<unsigned char>(out[0]);
      if (got == 4) {
        // A surrogate pair: the reference names the character itself, never its two halves.
        const unsigned low = static_cast<unsigned char>(out[3]) * 256u + static_cast<unsigned char>(out[2]);
        if (value >= 0xD800u && value < 0xDC00u && low >= 0xDC00u && low < 0xE000u)
          value = 0x10000u + ((value - 0xD800u) << 10) + (low - 0xDC00u);
      }
      piece_len = static_cast<std::size_t>(std::snprintf(piece, sizeof piece, "&#%u;", value));
    } else {
      std::memcpy(piece, text.data() + i, std::min<std::size_t>(n, sizeof piece));
      piece_len = std::min<std::size_t>(n, sizeof piece);
    }
    if (used + piece_len > count) break;
    std::memcpy(copy + used, piece, piece_len);
    used += piece_len;
    i += n;
  }
  extra->text = copy;
  extra->length = static_cast<std::uint32_t>(used);
  SetArenaExtra(node, extra);
  node->flags |= kRecordTextOwned;
  return plat::NOERROR;
}

// True for the records of a table's frame (its begin, cells and end, nested or not, and the record before
// it), whose extra data BuildExtra makes from the load's table state alone.
constexpr bool IsTableRecord(std::uint16_t signature) {
  switch (signature) {
    case kSigTableBegin:
    case kSigTableCell:
    case kSigTableEnd:
    case kSigNestedBegin:
    case kSigNestedCell:
    case kSigNestedEnd:
    case kSigPreTable:
      return true;
    default:
      return false;
  }
}

// The extra data and table state of a table record (IsTableRecord): a cell's link to its table (and the
// table's shape), the table state's levels and the pending record before a table. A failed extra leaves
// the node without one.
void BuildTableExtra(cdrecord_info* node, loadstate_info* load) {
  const std::uint16_t sig = node->signature;
  if ((sig == kSigTableCell || sig == kSigNestedCell) && load->table_level > 0 &&
      load->table_begin[load->table_level]) {
    cdrecord_info* begin = load->table_begin[load->table_level];
    auto* extra = NewArenaExtra<cdcell_extra_info>(load);
    if (!extra) return;
    extra->pre_table = load->table_pre[load->table_level];
    extra->table_begin = begin;
    SetArenaExtra(node, extra);
    if (auto* shape = static_cast<cdtable_extra_info*>(begin->extra); shape && node->record_length >= 4) {
      const std::uint16_t row = node->data[2], column = node->data[3];
      if (column + 1 > shape->columns) shape->columns = static_cast<std::uint16_t>(column + 1);
      shape->rows = static_cast<std::uint16_t>(row + 1);
    }
    return;
  }
  if (sig == kSigPreTable) {
    load->pending_pre = node;
    return;
  }
  if (sig == kSigTableBegin || sig == kSigNestedBegin) {
    if (load->table_level < kMaxTableLevels) ++load->table_level;
    load->table_begin[load->table_level] = node;
    load->table_pre[load->table_level] = load->pending_pre;
    load->pending_pre = nullptr;
    SetArenaExtra(node, NewArenaExtra<cdtable_extra_info>(load));
    return;
  }
  if (sig == kSigTableEnd || sig == kSigNestedEnd) {
    if (load->table_level > 0) {
      load->table_begin[load->table_level] = nullptr;
      load->table_pre[load->table_level] = nullptr;
      load->pending_pre = nullptr;
      --load->table_level;
    }
    return;
  }
  if (sig == kSigNestedCell) node->signature = kSigTableCell;  // a cell outside any table
}

// Builds the node's extra data by signature; a failed extra of a table record leaves the node
// without one.
plat::STATUS BuildExtra(cdrecord_info* node, const std::uint8_t* record, loadstate_info* load) {
  rtbody_info* body = load->body;
  bodystorage_info* segment = body->current_segment;
  const std::uint16_t sig = node->signature;
  if (sig == kSigText && load->translate) return BuildTextExtra(node, load);
  if (sig == kSigGraphic) {
    auto* extra = NewArenaExtra<cdposition_extra_info>(load);
    if (!extra) {
      LogOutOfMemory(__LINE__);
      return plat::ERR_NO_MEMORY;
    }
    const std::uint32_t at = static_cast<std::uint32_t>(record - segment->data);
    if (at + node->record_length == segment->length) {
      // The last record of its item: the graphic ends where the next item starts.
      std::uint32_t host = load->item->NonCanonicalLength(sig, static_cast<std::uint16_t>(node->record_length));
      extra->offset = 2 + host + (host & 1u);
      extra->item_index = static_cast<std::uint16_t>(segment->index + 1);
    } else {
      extra->offset = GetRecordItemOffset(load->item, segment, node);
      extra->item_index = segment->index;
    }
    SetArenaExtra(node, extra);
    return plat::NOERROR;
  }
  if (sig == kSigBitmapHeader) {
    auto* extra = NewArenaExtra<cdposition_extra_info>(load);
    if (!extra) {
      plat::LogEvent(0, "Out of memory at CDR4380");
      return plat::ERR_NO_MEMORY;
    }
    extra->offset = static_cast<std::uint32_t>(record - segment->data);
    extra->item_index = segment->index;
    SetArenaExtra(node, extra);
    return plat::NOERROR;
  }
  if (IsTableRecord(sig)) BuildTableExtra(node, load);
  return plat::NOERROR;
}

// True when BuildExtra has something to do for a record of `signature` (a text only when translating):
// every other record needs no more than its node.
constexpr bool NeedsExtra(std::uint16_t signature, int translate) {
  switch (signature) {
    case kSigText:
      return translate != 0;
    case kSigGraphic:
    case kSigBitmapHeader:
      return true;
    default:
      return IsTableRecord(signature);
  }
}

// Bytes of the data buffer of a loaded record: paragraph definitions shorter than the paragraph buffer
// and paragraph references get at least that buffer, every other record one byte more than its length;
// an odd count gets one more.
constexpr std::uint32_t LoadedDataSize(std::uint16_t signature, std::uint32_t length) {
  const bool paragraph = (signature == kSigParagraphDef && length < kParagraphBufferSize) ||
                         signature == kSigParagraphRef;
  const std::uint32_t room = paragraph ? std::max(kParagraphBufferSize, length + 1) : length + 1;
  return room + (room & 1u);
}

// Zeroes `W` bytes at the start of a range and `W` at its end (they overlap when n < 2W).
template <std::size_t W>
[[gnu::always_inline]] inline void ZeroHeadAndTail(std::uint8_t* to, std::size_t n) {
  std::memset(to, 0, W);
  std::memset(to + n - W, 0, W);
}

// Zeroes `n` >= 2 bytes: up to 128 (a paragraph reference widened to the paragraph buffer) with two
// overlapping stores of the widest size that fits, without a call.
[[gnu::always_inline]] inline void ZeroTail(std::uint8_t* to, std::size_t n) {
  if (n <= 4) ZeroHeadAndTail<2>(to, n);
  else if (n <= 8) ZeroHeadAndTail<4>(to, n);
  else if (n <= 16) ZeroHeadAndTail<8>(to, n);
  else if (n <= 32) ZeroHeadAndTail<16>(to, n);
  else if (n <= 64) ZeroHeadAndTail<32>(to, n);
  else if (n <= 128) ZeroHeadAndTail<64>(to, n);
  else std::memset(to, 0, n);
}

// Makes the node of a loaded record at `memory` (its data follows the node), record number `number`,
// linked after `last` (the body's first node when `last` is null, which the caller records). The data
// is the caller's to fill.
[[gnu::always_inline]] inline cdrecord_info* InitLoadedNode(void* memory, cdrecord_info* last, std::uint16_t signature,
                                                            std::uint32_t length, std::uint32_t number) {
  cdrecord_info* node = record_arena_detail::PlaceArenaNode(memory, signature, length, number, 0, last);
  if (last) last->next = node;
  return node;
}

// Zeroes the bytes of a loaded record's data from its `length` up to `data_size` (from LoadedDataSize).
[[gnu::always_inline]] inline void ZeroLoadedTail(std::uint8_t* data, std::uint32_t length, std::uint32_t data_size) {
  const std::uint32_t zeros = data_size - length;
  if (zeros <= 2) {
    data[length] = 0;
    data[data_size - 1] = 0;
  } else {
    ZeroTail(data + length, zeros);
  }
}

// Fills the node at `memory` (a piece of kNodeSize + `data_size` bytes, data_size from LoadedDataSize)
// with the stored record at `record` (`length` >= 2 bytes): the data the record followed by zeros up to
// data_size, record number `number`, linked after `last` (the body's first node when `last` is null,
// which the caller records).
[[gnu::always_inline]] inline cdrecord_info* FillLoadedNode(void* memory, cdrecord_info* last, const std::uint8_t* record,
                                                            std::uint16_t signature, std::uint32_t length,
                                                            std::uint32_t data_size, std::uint32_t number) {
  cdrecord_info* node = InitLoadedNode(memory, last, signature, length, number);
  record_arena_detail::CopyRecordBytes(node->data, record, length);
  ZeroLoadedTail(node->data, length, data_size);
  return node;
}

// The node of the stored record at `record`, carved from `arena` and filled by FillLoadedNode, numbered
// one after `last` (1 when `last` is null). Null when memory runs out.
[[gnu::always_inline]] inline cdrecord_info* CarveLoadedNode(RecordArena* arena, cdrecord_info* last,
                                                             const std::uint8_t* record, std::uint16_t signature,
                                                             std::uint32_t length) {
  using namespace record_arena_detail;
  const std::uint32_t data_size = LoadedDataSize(signature, length);
  void* memory = arena->Allocate(kNodeSize + data_size);
  if (!memory) [[unlikely]]
    return nullptr;
  return FillLoadedNode(memory, last, record, signature, length, data_size, last ? last->record_number + 1 : 1);
}

// Makes the node of a run's record at `memory` (its data follows the node), as PlaceArenaNode does, with
// the links given: flags 0, in the arena, no extra. The run makes a node for every record, and a node is
// most of the bytes it writes: with SSE2 the node's 48 bytes are written as three 16-byte stores instead
// of a store per field, which the core would retire one after another.
[[gnu::always_inline]] inline cdrecord_info* PlaceRunNode(unsigned char* memory, std::uint16_t signature,
                                                          std::uint32_t length, std::uint32_t number,
                                                          unsigned char* next, cdrecord_info* previous) {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  static_assert(record_arena_detail::kNodeSize == 48 && sizeof(cdrecord_info) == 48);
  static_assert(offsetof(cdrecord_info, signature) == 0 && offsetof(cdrecord_info, record_length) == 4 &&
                offsetof(cdrecord_info, record_number) == 8 && offsetof(cdrecord_info, flags) == 12 &&
                offsetof(cdrecord_info, in_arena) == 14 && offsetof(cdrecord_info, extra_in_arena) == 15 &&
                offsetof(cdrecord_info, data) == 16 && offsetof(cdrecord_info, extra) == 24 &&
                offsetof(cdrecord_info, next) == 32 && offsetof(cdrecord_info, previous) == 40);
  // The word at 12: flags 0, in_arena true (byte 14), extra_in_arena false (byte 15).
  const __m128i in_arena = _mm_set_epi32(1 << 16, 0, 0, 0);
  const std::uint64_t head = signature | (std::uint64_t{length} << 32);
  auto* at = reinterpret_cast<__m128i*>(memory);
  _mm_storeu_si128(at, _mm_or_si128(_mm_set_epi64x(number, static_cast<long long>(head)), in_arena));
  _mm_storeu_si128(at + 1, _mm_set_epi64x(0, reinterpret_cast<long long>(memory + record_arena_detail::kNodeSize)));
  _mm_storeu_si128(at + 2, _mm_set_epi64x(reinterpret_cast<long long>(previous), reinterpret_cast<long long>(next)));
  return std::launder(reinterpret_cast<cdrecord_info*>(memory));
#else
  return record_arena_detail::PlaceArenaNode(memory, signature, length, number, 0, previous,
                                             reinterpret_cast<cdrecord_info*>(next));
#endif
}

// Where LoadPlainRecords stopped: the first record it left, the arena's next free byte and the end of its
// block, the last node made and the record count.
struct PlainRun {
  const std::uint8_t* cursor;
  unsigned char* free_at;
  unsigned char* limit;
  cdrecord_info* last;
  std::uint32_t counter;
};

// What LoadPlainRecords does with a record, by its signature.
enum RunKind : std::uint8_t {
  kRunPlain,      // a node and the record's bytes and pad byte
  kRunParagraph,  // the same, in a data buffer of LoadedDataSize
  kRunTable,      // the same as kRunPlain, then its extra data and the table state (BuildTableExtra)
  kRunStop,       // not the run's: other extra data to build, or signature 0 (a damaged header)
};

// The run's kind of each signature: [translate][the signature's low byte, plus 256 for the 0xFF form],
// from NeedsExtra and LoadedDataSize. (A signature's low byte and form are the record's first two
// bytes' reading, so that the run classifies a record with one load.)
constexpr auto kRunKinds = [] {
  std::array<std::array<RunKind, 512>, 2> kinds{};
  for (int translate = 0; translate < 2; ++translate) {
    for (unsigned i = 0; i < 512; ++i) {
      const auto signature = static_cast<std::uint16_t>(i < 256 ? i : 0xFF00u | (i - 256));
      kinds[translate][i] = signature == 0                        ? kRunStop
                            : IsTableRecord(signature)            ? kRunTable
                            : NeedsExtra(signature, translate)    ? kRunStop
                            : LoadedDataSize(signature, 2) != 4   ? kRunParagraph
                                                                  : kRunPlain;
    }
  }
  return kinds;
}();

// The run's records are at most this long, and it goes on only while the value has at least this many
// bytes left: a record's header is read and its bytes copied 64 or 128 at a time (beyond the record,
// within the value) without a bounds check of their own.
constexpr std::uint32_t kRunRecord = record_arena_detail::kMediumRecord;
// ... and while the arena block has room for the largest piece the run carves (a node and its data,
// rounded up to the node alignment), which also holds the widest copy.
constexpr std::size_t kRunRoom =
    (record_arena_detail::kNodeSize + std::max(LoadedDataSize(kSigParagraphRef, kRunRecord), kRunRecord) +
     RecordArena::kAlign - 1) & ~(RecordArena::kAlign - 1);

// Loads the records from `cursor` on, for as long as each is a whole ordinary or table record of at most
// kRunRecord bytes in byte or word form that needs no other extra data, the value has kRunRecord bytes
// left and the arena block kRunRoom bytes [free_at, limit): the node ReadOneItem makes for such a record
// (a table record's extra data and the table state in `load` by BuildTableExtra, as there), in a loop
// that keeps every value of the walk in a register and makes a call for table records only. `last` is
// the body's last node (not null). It stops before the first record it does not take (or where the value
// or the block runs short), which the caller loads; so does a record in long form, which a stored value
// uses for long records only.
[[gnu::noinline]] PlainRun LoadPlainRecords(const std::uint8_t* cursor, const std::uint8_t* const end,
                                            unsigned char* free_at, unsigned char* limit, cdrecord_info* last,
                                            std::uint32_t counter, loadstate_info* load) {
  using namespace record_arena_detail;
  if (end - cursor < kRunRecord || static_cast<std::size_t>(limit - free_at) < kRunRoom)
    return {cursor, free_at, limit, last, counter};
  const RunKind* const kinds = kRunKinds[load->translate ? 1 : 0].data();
  // The last places where a record may start and a piece may be carved.
  const std::uint8_t* const last_start = end - kRunRecord;
  const unsigned char* last_piece = limit - kRunRoom;
  // Each node is made with its next link already pointing where the node after it will go, so that
  // making a node writes no other node; the link of the last one is cleared when the run stops.
  last->next = reinterpret_cast<cdrecord_info*>(free_at);
  while (cursor <= last_start && free_at <= last_piece) {
    // The record's kind, length and signature, each form with its own header size. A long-form record
    // (form 0) reads as length 0 here, shorter than any header: the run stops.
    PrefetchAhead(cursor, kLoadAhead);
    PrefetchAhead<true>(free_at, kLoadAhead);
    const std::uint8_t low = cursor[0];
    const std::uint8_t form = cursor[1];
    RunKind kind;
    std::uint32_t length;
    std::uint16_t signature;
    if (form == 0xFF) {
      kind = kinds[256u + low];
      length = plat::cd::LoadU16(cursor + 2);
      signature = static_cast<std::uint16_t>(0xFF00u | low);
      if (length - 4u > kRunRecord - 4u) break;
    } else {
      kind = kinds[low];
      length = form;
      signature = low;
      if (length - 2u > kRunRecord - 2u) break;
    }
    if (kind == kRunStop) break;
    ++counter;
    const std::uint32_t data_size = kind != kRunParagraph ? (length + 2) & ~1u : LoadedDataSize(signature, length);
    unsigned char* const next_free =
        free_at + ((kNodeSize + data_size + RecordArena::kAlign - 1) & ~(RecordArena::kAlign - 1));
    cdrecord_info* node = PlaceRunNode(free_at, signature, length, counter, next_free, last);
    std::uint8_t* const data = free_at + kNodeSize;
    // The copy may run past the record (and past its data, into the block's free bytes); the bytes
    // after the record are set next.
    if (length <= kShortRecord) std::memcpy(data, cursor, kShortRecord);
    else std::memcpy(data, cursor, kRunRecord);
    if (kind != kRunParagraph) {
      // The one or two zeros up to the even data size; for an odd length the second falls on the
      // piece's rounding or the block's free bytes, which the next piece writes over.
      std::memset(data + length, 0, 2);
    } else {
      ZeroLoadedTail(data, length, data_size);
    }
    last = node;
    free_at = next_free;
    cursor += length + (length & 1u);
    if (kind == kRunTable) [[unlikely]] {
      // The extra data comes from the arena, whose free range is handed over and taken back (a new block
      // when it runs short); the next node goes where the range starts now.
      RecordArena* const arena = load->body->arena;
      arena->cursor = free_at;
      BuildTableExtra(node, load);
      free_at = arena->cursor;
      limit = arena->limit;
      node->next = reinterpret_cast<cdrecord_info*>(free_at);
      if (static_cast<std::size_t>(limit - free_at) < kRunRoom) break;
      last_piece = limit - kRunRoom;
    }
  }
  // The last node made (or, when none was, the node before the run) ends the list.
  last->next = nullptr;
  return {cursor, free_at, limit, last, counter};
}

void Trace(int level, const char* text, long value) {
  if (QuorvelDebugLevel() > level) plat::LogEvent(0, "%s%ld", text, value);
}

// Keeps a copy of a value that holds no records (a MIME part, written back as stored) in a new segment,
// or walks the records of a rich-text value where the note holds it: every record is copied into its
// node, so the segment keeps no copy of the value (its data is the value only during the walk, for
// the offsets of the records that note theirs).
plat::STATUS ReadOneItem(loadstate_info* load, const plat::nsf::ItemRef& ref, std::uint32_t note,
                         bool walk, bool first_item) {
  LSXLsiSession* session = load->session;
  rtbody_info* body = load->body;
  std::span<const std::uint8_t> value;
  plat::STATUS status = plat::nsf::ItemValue(note, ref.id, &value);
  if (status != plat::NOERROR || value.size() < 2) return status != plat::NOERROR ? status : plat::ERR_CD_TRUNCATED;
  std::uint8_t* buffer = nullptr;
  if (!walk) {
    buffer = static_cast<std::uint8_t*>(
        PoolAllocatePointer(session, __LINE__, kFileTag, static_cast<std::uint32_t>(value.size()), 0));
    if (!buffer) return plat::ERR_NO_MEMORY;
    std::memcpy(buffer, value.data(), value.size());
  }
  bodystorage_info* segment = NewSegment(session, body);
  if (!segment) {
    if (buffer) PoolFree(session, __LINE__, kFileTag, buffer);
    return plat::ERR_NO_MEMORY;
  }
  segment->length = static_cast<std::uint32_t>(value.size());
  if (first_item) segment->first_record = 1;
  body->value_length = segment->length;
  Trace(2, "SBR - Step 2: dwBodyValueLength=", static_cast<long>(segment->length));
  if (!walk) {
    segment->data = buffer;
    segment->start = buffer;
    body->value_buffer = buffer;
    return plat::NOERROR;
  }
  // The records' copies take about the value's bytes again, their nodes about as many more.
  ReserveRecordArena(body, value.size() * 2);
  body->value_buffer = nullptr;
  segment->data = const_cast<std::uint8_t*>(value.data());
  segment->start = segment->data;
  // However the walk ends, nothing is left pointing into the note's value.
  struct Release {
    bodystorage_info* segment;
    rtbody_info* body;
    ~Release() {
      segment->data = nullptr;
      segment->start = nullptr;
      body->read_cursor = nullptr;
    }
  } release{segment, body};
  const std::uint8_t* const base = value.data();

  // The walk keeps its cursor, the record count, the last node and the free range of the arena's block
  // in locals, and writes them back to the arena, the body and the load state before each call that
  // reads them and when it stops. (Record bytes are stored through byte pointers, which may alias any
  // field, so fields read through pointers would be read again after every record.) What is left of the
  // value is end - cursor. A record's number is the count of records so far: each list's numbers run
  // 1, 2, 3, ... and the count starts at the last node's number.
  const std::uint8_t* cursor = base + 2;
  const std::uint8_t* const end = base + segment->length;
  std::uint32_t counter = load->counter;
  const std::uint32_t counter_before = counter;
  cdrecord_info* last = load->last;
  const int translate = load->translate;
  RecordArena* arena = body->arena;
  unsigned char* free_at = arena ? arena->cursor : nullptr;
  unsigned char* limit = arena ? arena->limit : nullptr;
  auto sync = [&] {
    if (arena) arena->cursor = free_at;
    body->read_cursor = const_cast<std::uint8_t*>(cursor);
    body->remaining = static_cast<std::uint32_t>(end - cursor);
    load->counter = counter;
    load->last = last;
    if (counter != counter_before) {
      if (!segment->first_record) segment->first_record = counter_before + 1;
      segment->last_record = counter;
    }
  };
  while (end - cursor >= 2) {
    if (last && arena) {
      // Most records: the run loads them; the loop below takes the one it stops at.
      const PlainRun run = LoadPlainRecords(cursor, end, free_at, limit, last, counter, load);
      cursor = run.cursor;
      free_at = run.free_at;
      limit = run.limit;
      last = run.last;
      counter = run.counter;
      if (end - cursor < 2) break;
    }
    const std::uint8_t* at = cursor;
    const auto remaining = static_cast<std::uint32_t>(end - cursor);
    std::uint32_t length = 0;
    std::uint16_t signature = 0;
    if (!WholePlainRecord(at, remaining, &length, &signature)) [[unlikely]] {
      const UnusualHeader found = ReadUnusualHeader(at, remaining, &length, &signature, &status);
      if (found != UnusualHeader::kRecord) {
        sync();
        if (found == UnusualHeader::kStatus) return status;
        NoteDamagedRecord(load, last, length, length > remaining);
        return plat::NOERROR;
      }
    }
    const bool table = IsTableRecord(signature);
    if ((NeedsExtra(signature, translate) && !table) || !arena) [[unlikely]] {
      // The other records with extra data go through AddRecordNode, which reads the load state.
      sync();
      status = AddRecordNode(at, signature, length, load);
      if (status != plat::NOERROR) return status;
      counter = load->counter;
      last = load->last;
      arena = body->arena;
      free_at = arena ? arena->cursor : nullptr;
      limit = arena ? arena->limit : nullptr;
    } else {
      ++counter;
      using namespace record_arena_detail;
      const std::uint32_t data_size = LoadedDataSize(signature, length);
      const std::size_t piece = (kNodeSize + data_size + RecordArena::kAlign - 1) & ~(RecordArena::kAlign - 1);
      if (static_cast<std::size_t>(limit - free_at) < piece) [[unlikely]] {
        arena->cursor = free_at;
        if (!arena->AddBlock(piece)) {
          sync();  // the record is counted, as AddRecordNode counts one whose node could not be made
          LogNodeOutOfMemory(signature, length, load);
          return plat::ERR_NO_MEMORY;
        }
        free_at = arena->cursor;
        limit = arena->limit;
      }
      void* memory = free_at;
      free_at += piece;
      cdrecord_info* node = FillLoadedNode(memory, last, at, signature, length, data_size, counter);
      if (!last) body->first_record = node;
      last = node;
      if (table) {
        // A table record's extra data reads only the load's table state and takes its memory from the
        // arena, whose free range is handed over and taken back.
        arena->cursor = free_at;
        BuildTableExtra(node, load);
        free_at = arena->cursor;
        limit = arena->limit;
      }
    }
    cursor = at + length + (length & 1u);
    if (cursor > end) cursor = end;
  }
  sync();
  return plat::NOERROR;
}

// A field of another type read as one text record.
plat::STATUS ReadAsText(loadstate_info* load, std::uint32_t note, const char* name) {
  LSXLsiSession* session = load->session;
  rtbody_info* body = load->body;
  std::string text;
  plat::STATUS status = plat::nsf::ItemConvertToText(note, name, ";", &text, kMaxTextItem);
  if (status != plat::NOERROR) return status;
  const std::size_t n = std::min<std::size_t>(text.size(), sizeof session->scratch - 1);
  std::memcpy(session->scratch, text.data(), n);
  session->scratch[n] = '\0';
  const auto length = static_cast<std::uint32_t>(n + kTextHeaderSize);
  bodystorage_info* segment = NewSegment(session, body);
  if (!segment) return plat::ERR_NO_MEMORY;
  segment->length = length;
  segment->first_record = 1;
  segment->last_record = 1;

  auto* node = new (std::nothrow) cdrecord_info();
  std::uint8_t* data = NewRecordData(length);
  if (!node || !data) {
    delete node;
    FreeRecordData(data);
    plat::LogEvent(0, "Out of memory at %d in %s", __LINE__, kFileTag);
    return plat::ERR_NO_MEMORY;
  }
  std::memcpy(data, load->item->state->default_text_header, kTextHeaderSize);
  plat::cd::StoreU16(data, kSigText);
  plat::cd::StoreU16(data + 2, static_cast<std::uint16_t>(length));
  std::memcpy(data + kTextHeaderSize, session->scratch, n);
  node->signature = kSigText;
  node->record_length = length;
  node->record_number = 1;
  node->flags = kRecordOwnsData;
  node->data = data;
  body->first_record = node;
  load->last = node;
  load->counter = 1;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS AddRecordNode(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           loadstate_info* load) {
  if (!load || !load->body) return plat::ERR_BAD_ARGUMENT_SYS;
  rtbody_info* body = load->body;
  ++load->counter;
  if (bodystorage_info* segment = body->current_segment) {
    if (!segment->first_record) segment->first_record = load->counter;
    segment->last_record = load->counter;
  }
  if (!body->arena) body->arena = new (std::nothrow) RecordArena();
  cdrecord_info* node = body->arena ? CarveLoadedNode(body->arena, load->last, record, signature, length) : nullptr;
  if (!node) {
    LogNodeOutOfMemory(signature, length, load);
    return plat::ERR_NO_MEMORY;
  }
  if (!load->last) body->first_record = node;
  load->last = node;
  const plat::STATUS status = BuildExtra(node, record, load);
  body->read_cursor = const_cast<std::uint8_t*>(record) + length + (length & 1u);
  return status;
}

plat::STATUS ReadItemRecords(NuvexRTItem* item, int options, rtbody_info* body) {
  if (!item || !body || !body->item_name) return plat::ERR_BAD_ARGUMENT_SYS;
  loadstate_info load;
  load.session = item->session;
  load.item = item;
  load.translate = options;
  load.body = body;
  for (cdrecord_info* n = body->first_record; n; n = n->next) load.last = n, load.counter = n->record_number;
  const std::uint32_t note = body->note;
  const char* name = body->item_name;
  if (note == item->note_handle) load.note_id = item->NoteID;
  else plat::nsf::NoteIdGet(note, &load.note_id);

  plat::nsf::ItemRef ref;
  plat::STATUS status = plat::nsf::ItemFind(note, name, &ref);
  if (status != plat::NOERROR) return status;
  body->value_type = ref.type;
  const bool mime_parts = ref.type == plat::nsf::TYPE_MIME_PART && item->state &&
                          item->state->load_mode == kLoadModeMimeParts;
  if (!mime_parts && ref.type != plat::nsf::TYPE_COMPOSITE) {
    status = ReadAsText(&load, note, name);
    return status;
  }

  for (bool first = true;; first = false) {
    status = ReadOneItem(&load, ref, note, !mime_parts, first);
    if (status == plat::ERR_ITEM_NOT_FOUND && !first) {
      // A bad header ends only this item.
      if (!load.damage) load.damage = status;
      status = plat::NOERROR;
    }
    if (status != plat::NOERROR) break;
    body->read_cursor = body->value_buffer;
    status = plat::nsf::ItemFindNext(note, ref.id, name, &ref);
    if (status == plat::ERR_ITEM_NOT_FOUND) {
      status = plat::NOERROR;
      break;
    }
    if (status != plat::NOERROR) break;
  }
  Trace(2, "SBR - Out: records=", static_cast<long>(load.counter));
  return status != plat::NOERROR ? status : load.damage;
}

rtbody_info* LoadItemRecords(NuvexRTItem* item, int translate, rtbody_info* body, std::uint32_t note,
                             const char* name, plat::STATUS* status) {
  if (status) *status = plat::NOERROR;
  if (!item) return nullptr;
  const bool own_field = note == 0;
  if (own_field) {
    note = item->note_handle;
    name = item->FieldName;
  }
  if (!name || name[0] == '0') return nullptr;
  if (!body) {
    void* memory = PoolAllocatePointer(item->session, __LINE__, kFileTag, sizeof(rtbody_info), 1);
    if (!memory) return nullptr;
    body = new (memory) rtbody_info();
  }
  body->note = note;
  body->item_name = name;
  const plat::STATUS result = ReadItemRecords(item, translate, body);
  if (status) *status = result;
  const bool missing = result == plat::ERR_ITEM_NOT_FOUND && !body->first_segment;
  if (result != plat::NOERROR && !missing && item->state &&
      (own_field || (note == item->note_handle && item->FieldName && strcasecmp(name, item->FieldName) == 0))) {
    item->state->load_damage = result;
  }
  return body;
}
