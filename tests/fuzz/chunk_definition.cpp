// Fuzz target: the chunk-definition parser never reads out of bounds, and whatever it accepts prints to
// a canonical text that parses again to a chain selecting the same elements, and prints the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "richtext/chunk/chunkdef.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The parser reads zero-terminated texts; a NUL inside the input ends it as it would for a caller.
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::uint32_t single = 0;
  chunkdef_info* chain = ParseChunkDefinition(nullptr, nullptr, text.c_str(), &single);
  if (!chain) return 0;
  const std::string printed = ChunkDefinitionText(chain);
  std::uint32_t single_again = 0;
  chunkdef_info* again = ParseChunkDefinition(nullptr, nullptr, printed.c_str(), &single_again);
  if (!again || !SameChunkDefinition(chain, again) || ChunkDefinitionText(again) != printed ||
      single != single_again)
    std::abort();
  FreeChunkDefList(again);
  FreeChunkDefList(chain);
  return 0;
}
