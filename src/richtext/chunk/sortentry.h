// One entry of a sort of a chunk's targets or table rows: the range of record numbers the target spans,
// its key, and whether it is a title row that keeps its place on top. The collecting walks build the
// array, the chunk holds it until the rebuilding walk takes it over.
#pragma once
#include <cstdint>

class LSXLsiSession;

struct SortEntry {
  std::uint32_t start = 0;        // record number of the target's first record
  std::uint32_t end = 0;          // record number of its last record
  char* key = nullptr;            // session pool block, NUL-terminated; null for an empty key
  std::uint16_t key_length = 0;
  std::uint32_t title = 0;        // 1: a title row, kept first
};

// Releases the keys and the array (session pool blocks); null is ignored.
void FreeSortEntries(LSXLsiSession* session, SortEntry* entries, std::uint16_t count);
