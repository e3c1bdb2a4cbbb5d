// The import's record list: every record a converter writes while an import runs is captured here
// (through the record writer's capture hook or directly), so that converters can place records before
// ones written earlier; the tree import numbers and flushes the list when the walk ends.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

struct htmlimport_info;
struct cdrecord_info;

inline constexpr std::uint16_t kSigImportText = 0xFF85;
inline constexpr std::uint16_t kSigImportTextRtl = 0xFFE4;
inline constexpr std::uint16_t kSigImportBegin = 221;
inline constexpr std::uint16_t kSigImportEnd = 222;

// Links a copy of the record (length kept as given, data padded even with 0) after the insert point, or
// at the end of the list; the node becomes the current record. 0, or 263 when memory is exhausted.
std::uint16_t AppendImportRecord(const void* data, std::uint16_t type, std::uint32_t length, htmlimport_info* import);
// A text record of the text with the 8-byte header's font (or the default font); replaces an empty text
// record at the insert point. 0, or 263 when memory is exhausted.
std::uint16_t AppendImportText(const char* text, std::uint32_t length, const std::uint8_t* header,
                               htmlimport_info* import);
std::uint16_t AppendImportBegin(std::uint16_t signature, std::uint16_t version, htmlimport_info* import);
std::uint16_t AppendImportEnd(std::uint16_t signature, std::uint16_t version, htmlimport_info* import);
// An unlinked text record node, or null when memory is exhausted.
cdrecord_info* MakeImportTextNode(htmlimport_info* import, const char* text, std::uint32_t length,
                                  const std::uint8_t* header, std::uint32_t right_to_left);
// The record writer's capture hook: `target` is the running import's context.
plat::STATUS CaptureImportRecord(void* target, const std::uint8_t* record, std::uint16_t signature,
                                 std::uint16_t length);
// Releases every node of the list and empties it, and the record arena that the captured nodes were
// carved from (a node taken out of the list earlier keeps its memory until then).
void ReleaseImportRecords(htmlimport_info* import);
