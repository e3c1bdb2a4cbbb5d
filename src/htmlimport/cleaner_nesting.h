// A bound on how deep the cleaner may nest elements. libtidy's parser recurses once per open element and
// its time grows with the square of the depth, so the decoded input is scanned before libtidy sees it:
// open elements are tracked by name the way a parser would (an end tag closes the nearest open element
// of its name, elements whose end tag may be left out and empty elements are not counted), and a block
// element opened inside inline elements counts once more for each of them, since the cleaner repeats
// open inline elements inside each new block.
#pragma once
#include <cstdint>
#include <string_view>

inline constexpr std::uint32_t kCleanerMaxNesting = 4096;

// The deepest nesting the markup may reach, counted as above; the count stops once it passes `limit`.
std::uint32_t EstimateNesting(std::string_view markup, std::uint32_t limit = kCleanerMaxNesting);
// True when the markup may nest deeper than `limit`.
inline bool NestingExceeds(std::string_view markup, std::uint32_t limit = kCleanerMaxNesting) {
  return EstimateNesting(markup, limit) > limit;
}
