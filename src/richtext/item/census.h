// Content census: read-only walks over the stored records of a note's items. Whether an item holds an
// element of selected kinds (buttons, action hotspots, OLE objects, sections, ...), 25 feature counters
// of a note's rich text, and the navigation entries an EPUB export gathers from computed-text records.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class NuvexRTItem;
class NuvexRTChunk;

inline constexpr int kFeatureCounters = 25;
inline constexpr int kEpubEntryText = 131;

// One gathered EPUB navigation entry (heap nodes, appended at the end, owned by the caller).
struct epub_entry_info {
  std::uint32_t reserved1 = 0;
  std::uint32_t in_use = 1;
  std::uint32_t reserved2 = 0;
  std::uint32_t reserved3 = 0;
  char text[kEpubEntryText + 1] = {};
  std::uint16_t document = 0;
  epub_entry_info* next = nullptr;
};
void FreeEpubEntries(epub_entry_info* head);

// 1 when the item's field holds an element of a category the selector selects ("*" all, "+" buttons,
// action hotspots and OLE objects, a digit its category), its name in `name` (32 bytes) when given; 0
// when none; 257 for a null item or a null or empty selector.
std::uint16_t FindRichTextElement(NuvexRTItem* item, const char* selector, char* name);

// Adds the counts of the note's rich text to `counters` (25); a filter holding "N" at position k leaves
// counter k alone. 257 for a null note or counters.
plat::STATUS CountRichTextFeatures(std::uint32_t note, const char* filter, std::uint32_t* counters);

// Appends the computed-text entries of the item's field to the list (one per text and document number,
// cut at "|", at most 131 characters, compared without case).
plat::STATUS GatherEPubRecordValues(NuvexRTItem* item, epub_entry_info** list, std::uint16_t document);

// The kind code of the first record of a known kind among the chunk item's stored records (numbered from
// 1): with the range flag records first + 1 to last - 1 (last 0: to the end), without it the records
// after last; 0 when none. The number of the last record examined goes to the session's globals.
std::uint16_t ElementKindAtPosition(NuvexRTChunk* chunk, int range, std::uint32_t first, std::uint32_t last);
