// Sorting of a chunk's targets and table rows (see sorting.h).
#include "richtext/ops/sorting.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/charset/compare.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

// Gathers one entry per target or table row while a walk passes over records, then puts the
// entries in order. AppendEntry opens an entry and clears result_flag; the records that follow are
// offered to KeyOf, and the first non-empty key goes through TakeKey, which sets the flag so that
// later records leave the entry alone. Entries, count, flag and table position live in the
// AlterContext between calls, so an entry must exist before a key can be stored. Keys and array
// are pool memory, given back by FreeSortEntries.
constexpr const char* kTag = "sorting.cpp";
constexpr std::uint16_t kSigText = 0xFF85;
constexpr std::uint16_t kSigSectionBar = 0xFFAC;
constexpr std::uint16_t kSigOleBegin = 0xFFA7;
constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kSigTabLabel = 0xFFE3;
constexpr std::uint32_t kBarCaptionMoved = 0x04000000;  // the caption starts two bytes later

bool IsCell(std::uint16_t signature) { return signature == 0xA4 || signature == 0xD0; }
bool IsTableEnd(std::uint16_t signature) { return signature == 0xA5 || signature == 0xD1; }

enum class KeyKind { kText, kSection, kOle, kButton, kTabLabel };

// Matches by prefix without regard to case, so "Section 2" gives kSection; null or an unknown word
// falls back to text.
KeyKind KindOf(const char* text) {
  if (!text) return KeyKind::kText;
  const std::string_view t(text);
  auto starts = [&](std::string_view word) { return plat::StartsWithNoCase(t, word); };
  if (starts("SECTION")) return KeyKind::kSection;
  if (starts("OLEFileName")) return KeyKind::kOle;
  if (starts("BUTTON")) return KeyKind::kButton;
  if (starts("TABLABEL") || starts("ROWLABEL")) return KeyKind::kTabLabel;
  return KeyKind::kText;
}

// The key a record gives under the kind; empty when it gives none.
std::string_view KeyOf(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, KeyKind kind) {
  const char* bytes = reinterpret_cast<const char*>(record);
  // Cuts the range to the record and stops at the first NUL, so a key never reads past length.
  auto from = [&](std::uint32_t at, std::uint32_t count) {
    if (at >= length) return std::string_view();
    count = std::min(count, length - at);
    return std::string_view(bytes + at, ::strnlen(bytes + at, count));
  };
  switch (kind) {
    case KeyKind::kText:
      if (signature != kSigText || length < 9) return {};
      return from(8, std::min<std::uint32_t>(length - 8, kMaxSortTextKey));
    case KeyKind::kSection:
      if (signature != kSigSectionBar || length < 12) return {};
      // With the flag set and a length of 12 or 13, length - 14 wraps around, but from() returns
      // empty first because 14 is not below length.
      return (plat::LoadU32(record + 4) & kBarCaptionMoved) ? from(14, length - 14) : from(12, length - 12);
    case KeyKind::kOle:
      if (signature != kSigOleBegin || length < 18) return {};
      // The name's length comes from the record's own word at 12; from() limits it to the bytes
      // present.
      return from(18, plat::LoadU16(record + 12));
    case KeyKind::kButton:
      if (signature != kSigButton || length < 16) return {};
      return from(16, length - 16);
    case KeyKind::kTabLabel:
      if (signature != kSigTabLabel || length < 5) return {};
      return from(4, length - 4);
  }
  return {};
}

// Stores the key in the last entry (a pool copy, NUL-terminated) and sets the result flag.
plat::STATUS TakeKey(AlterContext* c, std::string_view key) {
  // An empty key leaves result_flag clear, so a later record of the same target or row can still
  // supply one.
  if (key.empty() || c->sort_count == 0) return plat::NOERROR;
  SortEntry& e = c->sort_entries[c->sort_count - 1];
  char* copy = static_cast<char*>(PoolAllocatePointer(c->session, __LINE__, kTag,
                                                      static_cast<std::uint32_t>(key.size() + 1), 0));
  if (!copy) return plat::ERR_NO_MEMORY;
  std::memcpy(copy, key.data(), key.size());
  copy[key.size()] = '\0';
  // The old key is released only once its replacement is complete, so a failed allocation leaves
  // the entry unchanged.
  if (e.key) PoolFree(c->session, __LINE__, kTag, e.key);
  e.key = copy;
  e.key_length = static_cast<std::uint16_t>(key.size());
  c->result_flag = 1;
  return plat::NOERROR;
}

// Appends an entry starting and ending at the current record; the array grows in pool blocks.
plat::STATUS AppendEntry(AlterContext* c, std::uint32_t title) {
  // sort_count is 16 bits wide; one more entry would wrap it to 0.
  if (c->sort_count == 0xFFFF) return plat::ERR_NO_MEMORY;
  const std::uint16_t count = c->sort_count;
  // The array holds 16 entries first and doubles when full (16, 32, 64 ...), so the capacity follows
  // from the count.
  if (count == 0 || (count >= 16 && (count & (count - 1)) == 0)) {
    const std::uint32_t room = count == 0 ? 16u : 2u * count;
    auto* grown = static_cast<SortEntry*>(
        PoolAllocatePointer(c->session, __LINE__, kTag, static_cast<std::uint32_t>(room * sizeof(SortEntry)), 1));
    if (!grown) return plat::ERR_NO_MEMORY;
    if (c->sort_entries) {
      // The raw copy moves the key pointers to the new block, so only the old array is freed, not
      // its keys.
      std::memcpy(static_cast<void*>(grown), c->sort_entries, count * sizeof(SortEntry));
      PoolFree(c->session, __LINE__, kTag, c->sort_entries);
    }
    c->sort_entries = grown;
  }
  SortEntry& e = c->sort_entries[count];
  e = SortEntry{};
  e.start = e.end = c->current_record_number;
  e.title = title;
  c->sort_count = static_cast<std::uint16_t>(count + 1);
  c->result_flag = 0;
  return plat::NOERROR;
}

// Reads the number at the start of the key: "12 apples" gives 12, while "apples" or a missing key
// gives 0.
double LeadingNumber(const SortEntry& e) { return e.key ? std::strtod(e.key, nullptr) : 0.0; }

}  // namespace

// Keys go before the array that holds their pointers; count must cover every entry in use, or the
// remaining keys leak.
void FreeSortEntries(LSXLsiSession* session, SortEntry* entries, std::uint16_t count) {
  if (!entries) return;
  for (std::uint16_t i = 0; i < count; ++i)
    if (entries[i].key) PoolFree(session, __LINE__, kTag, entries[i].key);
  PoolFree(session, __LINE__, kTag, entries);
}

void SortSortEntries(SortEntry* entries, std::uint16_t count, std::uint32_t comparator, std::uint32_t flags) {
  if (!entries || count < 2) return;
  const bool numeric = comparator == kSortNumeric || comparator == kSortReverseNumeric;
  const bool reverse = comparator == kSortReverseText || comparator == kSortReverseNumeric;
  const auto compare_flags = static_cast<std::uint16_t>(flags & 3);
  std::sort(entries, entries + count, [&](const SortEntry& a, const SortEntry& b) {
    // Relies on title being just 0 or 1, as the callers of AppendEntry pass it.
    if (a.title != b.title) return a.title != 0;
    if (!a.title) {
      int order = 0;
      if (numeric) {
        const double x = LeadingNumber(a), y = LeadingNumber(b);
        order = x < y ? -1 : x > y ? 1 : 0;
      } else {
        // An entry without a key compares as an empty string, which needs its key_length to be 0.
        order = plat::charset::CompareLmbcs(std::string_view(a.key ? a.key : "", a.key_length),
                                            std::string_view(b.key ? b.key : "", b.key_length), compare_flags);
      }
      // Only the key order is turned round; title rows stay first and ties stay in document order.
      if (reverse) order = -order;
      if (order != 0) return order < 0;
    }
    // std::sort is not stable, so the start record settles equal keys and orders the title rows.
    return a.start < b.start;
  });
}

plat::STATUS AddSortEntry(AlterContext* c) { return c ? AppendEntry(c, 0) : plat::NOERROR; }

plat::STATUS ActCollectSortKey(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput*) {
  if (c->result_flag || c->sort_count == 0) return plat::NOERROR;
  return TakeKey(c, KeyOf(record, signature, length, KindOf(c->data_text)));
}

// The first cell met fixes the depth of the table being sorted, and cells or text of tables nested
// in it are passed over. A row runs from its column 0 cell to the record before the next one or
// before the table end: cells at records 10 and 25 with the end at 40 give rows 10-24 and 25-39.
plat::STATUS ActCollectRowKey(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* c, RecordActionOutput*) {
  // Op 11: N1 the key column (from 0), N2 the skip-title flag, N3 the title-row count.
  if (IsTableEnd(signature)) {
    // By the time the end record arrives the walk depth has already dropped by one, hence the
    // comparison with depth - 1.
    if (c->sort_table_depth >= 0 && c->walk_table_depth == c->sort_table_depth - 1 && c->sort_count)
      c->sort_entries[c->sort_count - 1].end = c->current_record_number - 1;
    return plat::NOERROR;
  }
  if (IsCell(signature) && length >= 4) {
    if (c->sort_table_depth < 0) c->sort_table_depth = c->walk_table_depth;
    if (c->walk_table_depth != c->sort_table_depth) return plat::NOERROR;
    c->sort_row = record[2];
    c->sort_column = record[3];
    // Only a column 0 cell opens a row; other cells just update the position used to pick the key.
    if (c->sort_column != 0) return plat::NOERROR;
    if (c->sort_count) c->sort_entries[c->sort_count - 1].end = c->current_record_number - 1;
    // With the flag set, row 0 is a title even when N3 is 0; N3 = 2 makes rows 0 and 1 titles.
    const bool title = c->arg2 && (c->sort_row == 0 || c->sort_row < c->arg3);
    return AppendEntry(c, title ? 1 : 0);
  }
  if (c->sort_count == 0 || c->result_flag || c->walk_table_depth != c->sort_table_depth) return plat::NOERROR;
  // Column 0 puts no limit on the column: if the first cell has no text, the key comes from the
  // next cell in the row that has some.
  const bool any_column = c->arg1 == 0;
  if (!any_column && c->sort_column != c->arg1) return plat::NOERROR;
  // Only the label words matter for rows; SECTION, BUTTON and the like are treated as text here.
  const KeyKind kind = KindOf(c->data_text) == KeyKind::kTabLabel ? KeyKind::kTabLabel : KeyKind::kText;
  if (kind == KeyKind::kText && c->arg2 && c->sort_row == 0) return plat::NOERROR;  // the title row's text
  return TakeKey(c, KeyOf(record, signature, length, kind));
}

// Does not look at the record, so choosing which records are dropped is up to the caller.
plat::STATUS ActDropSortedRecord(const std::uint8_t*, std::uint16_t, std::uint32_t, AlterContext*,
                                 RecordActionOutput* out) {
  out->length = 0;
  return plat::NOERROR;
}
