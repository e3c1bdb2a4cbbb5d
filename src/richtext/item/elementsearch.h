// Searches in a chunk item's loaded record list: the ordinal of the first named element of a kind (a
// table by its HTML id, or an element of kind 3 by its name record), and of the first text element
// whose font and text match, within a record range.
#pragma once
#include <cstdint>

class NuvexRTChunk;
struct fontspec_info;
struct fontmask_info;

// Element kinds that are never searched by name (the search answers 0 at once).
bool IsUnsearchedElementKind(std::uint16_t kind);

// Ordinal (from 1) of the first element of `kind` whose name matches `pattern` by `mode` (0 anything,
// 1 equals, 2 starts with, 3 ends with, 4 contains) and whose record number lies in the range: first to
// last with `in_range`, above last without. 0 when none, or when first or last is 0.
std::uint16_t LocateNamedElement(NuvexRTChunk* chunk, int in_range, std::uint32_t first, std::uint32_t last,
                                 const char* pattern, std::uint16_t pattern_length, std::uint16_t mode,
                                 std::uint16_t kind, int unused);

// Ordinal (from 1) of the first text element in the range that has a text record whose font and colour
// match the specification and, unless `mode` is 0, whose text matches the pattern. 0 when none.
std::uint16_t LocateTextInRecords(NuvexRTChunk* chunk, int in_range, std::uint32_t first, std::uint32_t last,
                                  const char* pattern, std::uint16_t pattern_length, std::uint16_t mode,
                                  const fontspec_info* spec, const fontmask_info* mask);
