// The key scan of link matching (see linkmatchscan.h).
#include "richtext/ops/linkmatchscan.h"

#include <algorithm>

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kLongestKey = 80;

bool IsLetter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// The first word start of each letter from `from` on; with `any_offset` (after a match, and for matches
// that may start inside a word) the first offset of each letter, word start or not.
void IndexLetters(std::string_view text, std::size_t from, std::size_t shortest, bool any_offset,
                  std::size_t slots[26]) {
  std::fill(slots, slots + 26, kNone);
  if (text.size() < shortest) return;
  const std::size_t last = text.size() - shortest;
  for (std::size_t i = from; i <= last && i < text.size(); ++i) {
    if (!IsLetter(text[i])) continue;
    if (!any_offset && i > 0 && IsLetter(text[i - 1])) continue;
    std::size_t& slot = slots[Lower(text[i]) - 'a'];
    if (slot == kNone) slot = i;
  }
}

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace

KeyScanIndex BuildKeyScanIndex(std::span<const std::string> keys) {
  KeyScanIndex index;
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string_view key = std::string_view(keys[k]).substr(0, kLongestKey);
    if (key.size() < 2) continue;
    index.by_text[LowerText(key)].push_back(static_cast<std::uint32_t>(k));
    if (std::find(index.lengths.begin(), index.lengths.end(), key.size()) == index.lengths.end())
      index.lengths.push_back(key.size());
  }
  return index;
}

plat::STATUS ScanTextForKeys(std::string_view text, std::span<const std::string> keys,
                             std::span<const std::uint8_t> letters, std::span<std::uint32_t> matched,
                             const KeyScanSettings& s, const KeyScanOutput& output, std::size_t* segment_end,
                             const KeyScanIndex* index) {
  const std::size_t end = text.size();
  // With an index: where each key occurring in the text occurs, and those keys in order.
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> occurs;
  std::vector<std::uint32_t> present;
  if (index) {
    const std::string lower = LowerText(text);
    for (const std::size_t n : index->lengths) {
      for (std::size_t i = 0; i + n <= end; ++i) {
        const auto it = index->by_text.find(lower.substr(i, n));
        if (it == index->by_text.end()) continue;
        for (const std::uint32_t k : it->second) {
          std::vector<std::size_t>& at = occurs[k];
          if (at.empty()) present.push_back(k);
          at.push_back(i);
        }
      }
    }
    std::sort(present.begin(), present.end());
  }
  std::size_t slots[26];
  // Ends and anywhere matches start inside words: their index holds every letter, not only word starts.
  IndexLetters(text, 0, s.shortest_key, s.match_mode == 3 || s.match_mode == 4, slots);
  std::size_t segment = 0;
  const std::size_t count = std::min({keys.size(), letters.size(), matched.size()});
  const std::size_t steps = index ? present.size() : count;
  for (std::size_t step = 0; step < steps && segment < end; ++step) {
    const std::size_t k = index ? present[step] : step;
    if (k >= count) break;
    const std::vector<std::size_t>* at = index ? &occurs[static_cast<std::uint32_t>(k)] : nullptr;
    const std::uint8_t letter = letters[k];
    if (letter >= 'a' && letter <= 'z' && slots[letter - 'a'] == kNone) continue;
    if (matched[k] && s.single_match) continue;
    std::string_view key = keys[k];
    if (segment + key.size() > end) continue;
    key = key.substr(0, kLongestKey);
    if (key.size() < 2) continue;
    std::size_t p = segment;
    if (IsLetter(key[0])) {
      p = slots[Lower(key[0]) - 'a'];
      if (p == kNone) continue;
    }
    const std::size_t n = key.size();
    while (p + n <= end && !(matched[k] && s.single_match)) {
      if (at) {
        // The next occurrence from p on, taken from the index.
        const auto next = std::lower_bound(at->begin(), at->end(), p);
        if (next == at->end()) break;
        p = *next;
        if (p + n > end) break;
      } else if (Lower(text[p]) != Lower(key[0]) || !EqualNoCase(text.substr(p, n), key)) {
        ++p;
        continue;
      }
      std::size_t start = p, length = n;
      bool reject = false;
      switch (s.match_mode) {
        case 4:
          break;
        case 2:
          reject = p > 0 && IsLetter(text[p - 1]);
          if (!reject && s.replace_extra)
            while (start + length < end && IsLetter(text[start + length])) ++length;
          break;
        case 3:
          reject = p + n < end && IsLetter(text[p + n]);
          if (!reject && s.replace_extra)
            while (start > 0 && start > segment && IsLetter(text[start - 1])) --start, ++length;
          break;
        default:
          reject = (p + n < end && IsLetter(text[p + n])) || (p > 0 && IsLetter(text[p - 1]));
          break;
      }
      if (reject) break;  // a rejected candidate ends this key's search in the record
      matched[k] = 1;
      if (const plat::STATUS status = output(KeyScanMatch{k, segment, start, length}); status != plat::NOERROR) {
        *segment_end = segment;
        return status;
      }
      p = start + length;
      segment = p;
      IndexLetters(text, p, s.shortest_key, true, slots);
    }
  }
  *segment_end = segment;
  return plat::NOERROR;
}
