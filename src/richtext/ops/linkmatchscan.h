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

// What the scans of one record's text and of the pieces of it left between matches share, found once
// per record instead of once per piece: where each key of the index occurs, and (each made when first
// asked for) where a letter occurs and where it starts a word.
class KeyScanRecord {
 public:
  KeyScanRecord(std::string_view text, const KeyScanIndex& index);
  struct Occurrence {
    std::size_t position = 0;
    std::uint32_t key = 0;
    std::uint32_t length = 0;  // the key's length as looked up (at most 80)
  };
  std::string_view text() const { return text_; }
  const std::vector<Occurrence>& occurrences() const { return occurrences_; }
  // The offsets of letter `letter` (0 for a, case ignored) in ascending order; with `word_starts` only
  // those that start a word (the first character of the text or one after a non-letter).
  const std::vector<std::size_t>& LetterOffsets(int letter, bool word_starts) const;

 private:
  std::string_view text_;
  std::vector<Occurrence> occurrences_;  // ascending by position
  mutable std::vector<std::size_t> offsets_[26], word_offsets_[26];
  mutable bool offsets_made_[26] = {};
};

// Handles an accepted match: 0 to go on, any other status ends the scan with it.
using KeyScanOutput = std::function<plat::STATUS(const KeyScanMatch&)>;

// Scans `text` (the text of one record, offset 0 its first character) for the keys, in order. `letters`
// holds each key's lower-case first letter (0 when it begins with none); `matched` (one per key) is read
// and set. Answers the first output status that is not 0, else 0; `*segment_end` gets where the text not
// yet written starts (0 when nothing matched). With `index` (built from the same keys) only the keys
// that occur in the text are tried. With `record` (made with the same index from a text that holds
// `text` as a part of it) what the scan needs of the text is read from the record: the scan of a piece
// of a record finds what a scan of the piece alone finds (the piece's ends are the text's ends).
plat::STATUS ScanTextForKeys(std::string_view text, std::span<const std::string> keys,
                             std::span<const std::uint8_t> letters, std::span<std::uint32_t> matched,
                             const KeyScanSettings& settings, const KeyScanOutput& output, std::size_t* segment_end,
                             const KeyScanIndex* index = nullptr, const KeyScanRecord* record = nullptr);
