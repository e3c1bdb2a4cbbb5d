// Fuzz target: the key scan of link matching with random keys, texts and settings. Every match lies
// inside the text, after the text already written, in order; its text holds the key (case ignored), is
// exactly the key unless widened to a whole word, and a key matches once when single matching is on; the
// scan through the key index agrees with the plain one, also for a piece of the text scanned through
// what the whole text's record found; the
// key split of a document's key text keeps every key within 80 characters and at least the minimum.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "richtext/chunk/linkmatch.h"
#include "richtext/ops/linkmatchscan.h"

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsNoCase(std::string_view hay, std::string_view needle) {
  for (std::size_t i = 0; i + needle.size() <= hay.size(); ++i) {
    std::size_t j = 0;
    while (j < needle.size() && Lower(hay[i + j]) == Lower(needle[j])) ++j;
    if (j == needle.size()) return true;
  }
  return false;
}

}  // namespace

// Input: one settings byte, the keys (grave-accent separated, as a document's key text), a zero byte,
// then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t zero = rest.find('\0');
  const std::string_view key_text = rest.substr(0, zero);
  const std::string_view text = zero == std::string_view::npos ? std::string_view() : rest.substr(zero + 1);
  const std::uint16_t min_length = static_cast<std::uint16_t>(1 + (flags >> 5));
  const std::vector<std::string> keys = SplitKeyText(key_text, min_length, (flags & 0x10) != 0);
  std::vector<std::uint8_t> letters;
  std::uint16_t shortest = 0;
  for (const std::string& k : keys) {
    if (k.size() > kMaxKeyLength || k.size() < min_length) std::abort();
    const char first = Lower(k.front());
    letters.push_back(first >= 'a' && first <= 'z' ? static_cast<std::uint8_t>(first) : 0);
    if (shortest == 0 || k.size() < shortest) shortest = static_cast<std::uint16_t>(k.size());
  }
  KeyScanSettings settings;
  settings.shortest_key = shortest;
  settings.match_mode = static_cast<std::uint16_t>(1 + (flags & 3));
  settings.single_match = (flags & 4) != 0;
  settings.replace_extra = (flags & 8) != 0;
  // The matches of one scan of `part` (fresh matched flags), through the index and record when given.
  const KeyScanIndex index = BuildKeyScanIndex(keys);
  const auto matches = [&](std::string_view part, const KeyScanIndex* by_index, const KeyScanRecord* record) {
    std::vector<KeyScanMatch> list;
    std::vector<std::uint32_t> seen(keys.size(), 0);
    std::size_t unused = 0;
    ScanTextForKeys(
        part, keys, letters, seen, settings,
        [&](const KeyScanMatch& m) -> plat::STATUS {
          list.push_back(m);
          return plat::NOERROR;
        },
        &unused, by_index, record);
    return list;
  };
  // The scan through the key index finds the same matches, in the same order, as the plain scan.
  const std::vector<KeyScanMatch> plain = matches(text, nullptr, nullptr), indexed = matches(text, &index, nullptr);
  const auto same = [](const std::vector<KeyScanMatch>& a, const std::vector<KeyScanMatch>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].key != b[i].key || a[i].position != b[i].position || a[i].length != b[i].length ||
          a[i].segment_start != b[i].segment_start)
        return false;
    return true;
  };
  if (!same(plain, indexed)) std::abort();
  // A piece of the text scanned through what the whole text's record found gives what a plain scan of
  // the piece alone gives (the piece's ends are ends of text), for pieces cut at each match's edges.
  {
    const KeyScanRecord record(text, index);
    std::vector<std::size_t> cuts = {0, text.size()};
    for (const KeyScanMatch& m : plain) cuts.insert(cuts.end(), {m.position, m.position + m.length});
    if (text.size() > 2) cuts.insert(cuts.end(), {1, text.size() / 2, text.size() - 1});
    for (std::size_t i = 0; i < cuts.size() && i < 12; ++i) {
      for (std::size_t j = i; j < cuts.size() && j < 12; ++j) {
        const std::size_t a = std::min(cuts[i], cuts[j]), b = std::max(cuts[i], cuts[j]);
        const std::string_view piece = text.substr(a, b - a);
        if (!same(matches(piece, nullptr, nullptr), matches(piece, &index, &record))) std::abort();
      }
    }
  }
  std::vector<std::uint32_t> matched(keys.size(), 0);
  std::vector<int> times(keys.size(), 0);
  std::size_t last_segment = 0, written = 0;
  std::size_t end = 0;
  ScanTextForKeys(
      text, keys, letters, matched, settings,
      [&](const KeyScanMatch& m) -> plat::STATUS {
        if (m.key >= keys.size() || m.segment_start < last_segment || m.segment_start < written ||
            m.position < m.segment_start || m.position + m.length > text.size())
          std::abort();
        const std::string_view found = text.substr(m.position, m.length);
        const std::string_view key = std::string_view(keys[m.key]).substr(0, kMaxKeyLength);
        const bool widened = settings.replace_extra && (settings.match_mode == 2 || settings.match_mode == 3);
        if (!ContainsNoCase(found, key) || (!widened && found.size() != key.size())) std::abort();
        if (++times[m.key] > 1 && settings.single_match) std::abort();
        last_segment = m.segment_start;
        written = m.position + m.length;
        return plat::NOERROR;
      },
      &end);
  if (end > text.size() || end < written) std::abort();
  return 0;
}
