// The key scan of link matching over the text of one text record: the index of the first word start
// of each letter, and the loop that tries every key of the key list in order, checks the match mode
// (whole word, starts, ends, anywhere), widens a starts or ends match to the whole word when asked, and
// hands each accepted match to the caller, which writes its output.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/status.h"

struct KeyScanSettings {
  std::uint16_t shortest_key = 0;  // length of the shortest key kept
  std::uint16_t match_mode = 1;    // 1 whole word, 2 starts, 3 ends, 4 anywhere
  bool single_match = false;       // each key matches once per call
  bool replace_extra = false;      // a starts or ends match takes the whole word
};

// One accepted match: the key's number, where the text not yet written starts, and the match.
struct KeyScanMatch {
  std::size_t key = 0;
  std::size_t segment_start = 0;
  std::size_t position = 0;
  std::size_t length = 0;
};

// The keys by their lower-cased text, for a scan that looks up the keys occurring in a text instead of
// searching the text for every key: the same matches, in the same order.
struct KeyScanIndex {
  // Looks texts up by string_view, so that probing the text makes no string copies.
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::vector<std::uint32_t>, TextHash, std::equal_to<>> by_text;  // key numbers,
                                                                                                   // ascending
  std::vector<std::size_t> lengths;  // the distinct key lengths
  // One bit per pair of lower-cased first characters of a key: a text position whose pair has no bit
  // starts no key, and is not looked up.
  std::vector<std::uint64_t> first_pairs;
};
KeyScanIndex BuildKeyScanIndex(std::span<const std::string> keys);

// Handles an accepted match: 0 to go on, any other status ends the scan with it.
using KeyScanOutput = std::function<plat::STATUS(const KeyScanMatch&)>;

// Scans `text` (the text of one record, offset 0 its first character) for the keys, in order. `letters`
// holds each key's lower-case first letter (0 when it begins with none); `matched` (one per key) is read
// and set. Answers the first output status that is not 0, else 0; `*segment_end` gets where the text not
// yet written starts (0 when nothing matched). With `index` (built from the same keys) only the keys
// that occur in the text are tried.
plat::STATUS ScanTextForKeys(std::string_view text, std::span<const std::string> keys,
                             std::span<const std::uint8_t> letters, std::span<std::uint32_t> matched,
                             const KeyScanSettings& settings, const KeyScanOutput& output, std::size_t* segment_end,
                             const KeyScanIndex* index = nullptr);
