// The chunk's property table: one row per named property (name, scripting type, the slot its read
// leaves its result in, property id, get and set operations, read-only and handler flags), sorted by name
// without regard to case and ended by a row whose name is null.
#pragma once
#include <cstdint>

inline constexpr std::uint16_t kChunkPropertyNumber = 768;
inline constexpr std::uint16_t kChunkPropertyText = 1280;

struct ChunkPropertyRow {
  const char* name;
  std::uint16_t type;      // 768 number, 1280 text
  std::uint16_t category;  // where the get operation leaves its result and how it converts
  std::uint16_t id;        // first number of the get and set operation
  std::uint16_t get_op;    // for id 2414 the table sub-property index instead
  std::uint16_t set_op;    // 0: none
  std::uint32_t read_only;
  std::uint32_t flag;      // not read
  std::uint32_t handler;   // the chunk handles the property itself
};

inline constexpr int kChunkPropertyCount = 98;
extern const ChunkPropertyRow ChunkPropertyTable[kChunkPropertyCount + 1];

// The row of a name (case-insensitive), or null: the search stops at the null row, after 999 rows, or at
// the first row whose name sorts after the wanted one.
const ChunkPropertyRow* FindChunkProperty(const char* name);
