// The key scan of link matching (see linkmatchscan.h).
#include "richtext/ops/linkmatchscan.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <utility>

namespace {

constexpr std::size_t kNone = static_cast<std::size_t>(-1);
constexpr std::size_t kLongestKey = 80;

bool IsLetter(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}
constexpr char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Lower() of every byte, for the scan of a whole record.
constexpr auto kLowerTable = [] {
  std::array<std::uint8_t, 256> table{};
  for (int b = 0; b < 256; ++b)
    table[static_cast<std::size_t>(b)] = static_cast<std::uint8_t>(Lower(static_cast<char>(b)));
  return table;
}();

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

// The first offset of each letter where a key's search starts: at first the first word start of the
// letter (or its first offset, for matches that may start inside a word); after a match, the letter's
// first offset from the match's end on. The offsets after a match are looked up, per letter and only
// when asked, in a list of every letter's offsets made once per record.
class LetterSlots {
 public:
  LetterSlots(std::string_view text, std::size_t shortest, bool any_offset) : text_(text), shortest_(shortest) {
    IndexLetters(text, 0, shortest, any_offset, slots_);
  }
  // Every offset from `from` on counts from now on.
  void MoveTo(std::size_t from) {
    if (!built_) Build();
    from_ = from;
    std::fill(known_, known_ + 26, false);
    moved_ = true;
  }
  std::size_t Slot(int letter) {
    if (moved_ && !known_[letter]) {
      known_[letter] = true;
      const auto first = positions_.begin() + starts_[letter], stop = positions_.begin() + starts_[letter + 1];
      const auto at = std::lower_bound(first, stop, from_);
      slots_[letter] = at != stop && text_.size() >= shortest_ && *at <= text_.size() - shortest_ ? *at : kNone;
    }
    return slots_[letter];
  }

 private:
  // The offsets of every letter, grouped by letter in ascending order.
  void Build() {
    std::size_t counts[27] = {};
    for (const char c : text_)
      if (IsLetter(c)) ++counts[Lower(c) - 'a' + 1];
    for (int l = 0; l < 26; ++l) starts_[l + 1] = starts_[l] + counts[l + 1];
    positions_.resize(starts_[26]);
    std::size_t fill[26];
    std::copy(starts_, starts_ + 26, fill);
    for (std::size_t i = 0; i < text_.size(); ++i)
      if (IsLetter(text_[i])) positions_[fill[Lower(text_[i]) - 'a']++] = i;
    built_ = true;
  }

  std::string_view text_;
  std::size_t shortest_;
  std::size_t slots_[26];
  bool known_[26] = {};
  bool moved_ = false;
  bool built_ = false;
  std::size_t from_ = 0;
  std::size_t starts_[27] = {};
  std::vector<std::size_t> positions_;
};

constexpr std::size_t kPairWords = 65536 / 64;

// The pair of characters at `i` as one number.
std::size_t PairOf(std::string_view text, std::size_t i) {
  return static_cast<std::size_t>(static_cast<unsigned char>(text[i])) << 8 |
         static_cast<unsigned char>(text[i + 1]);
}

std::string LowerText(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace

KeyScanIndex BuildKeyScanIndex(std::span<const std::string> keys) {
  KeyScanIndex index;
  index.first_pairs.assign(kPairWords, 0);
  for (std::size_t k = 0; k < keys.size(); ++k) {
    const std::string_view key = std::string_view(keys[k]).substr(0, kLongestKey);
    if (key.size() < 2) continue;
    std::string lower = LowerText(key);
    const std::size_t pair = PairOf(lower, 0);
    index.first_pairs[pair / 64] |= std::uint64_t{1} << (pair % 64);
    index.by_text[std::move(lower)].push_back(static_cast<std::uint32_t>(k));
    if (std::find(index.lengths.begin(), index.lengths.end(), key.size()) == index.lengths.end())
      index.lengths.push_back(key.size());
  }
  return index;
}

KeyScanRecord::KeyScanRecord(std::string_view record_text, const KeyScanIndex& index) : text_(record_text) {
  const std::size_t end = text_.size();
  const bool have_pairs = index.first_pairs.size() == kPairWords;
  std::size_t longest = 0;
  for (const std::size_t n : index.lengths) longest = std::max(longest, n);
  char lower[kLongestKey];
  for (std::size_t i = 0; i + 1 < end; ++i) {
    if (have_pairs) {
      const std::size_t pair = std::size_t{kLowerTable[static_cast<unsigned char>(text_[i])]} << 8 |
                               kLowerTable[static_cast<unsigned char>(text_[i + 1])];
      if (!(index.first_pairs[pair / 64] >> (pair % 64) & 1)) continue;
    }
    // The text from here, lower-cased as far as the longest key reaches, looked up at each key length.
    const std::size_t reach = std::min({longest, end - i, kLongestKey});
    for (std::size_t j = 0; j < reach; ++j)
      lower[j] = static_cast<char>(kLowerTable[static_cast<unsigned char>(text_[i + j])]);
    const std::string_view view(lower, reach);
    for (const std::size_t n : index.lengths) {
      if (n > reach) continue;
      const auto it = index.by_text.find(view.substr(0, n));
      if (it == index.by_text.end()) continue;
      for (const std::uint32_t k : it->second)
        occurrences_.push_back(Occurrence{i, k, static_cast<std::uint32_t>(n)});
    }
  }
}

const std::vector<std::size_t>& KeyScanRecord::LetterOffsets(int letter, bool word_starts) const {
  if (!offsets_made_[letter]) {
    offsets_made_[letter] = true;
    // (c | 0x20) is the letter exactly for the letter in either case.
    const char wanted = static_cast<char>('a' + letter);
    for (std::size_t i = 0; i < text_.size(); ++i) {
      if (static_cast<char>(text_[i] | 0x20) != wanted) continue;
      offsets_[letter].push_back(i);
      if (i == 0 || !IsLetter(text_[i - 1])) word_offsets_[letter].push_back(i);
    }
  }
  return word_starts ? word_offsets_[letter] : offsets_[letter];
}

namespace {

// LetterSlots for a piece of a record (offset `base`, `size` long), read from the record's letter
// offsets: the same slots, in the piece's own offsets, with the piece's first character a word start.
class RecordLetterSlots {
 public:
  RecordLetterSlots(const KeyScanRecord& record, std::size_t base, std::size_t size, std::size_t shortest,
                    bool any_offset)
      : record_(record), base_(base), size_(size), shortest_(shortest), any_offset_(any_offset) {}
  void MoveTo(std::size_t from) {
    from_ = from;
    moved_ = true;
    std::fill(known_, known_ + 26, false);
  }
  std::size_t Slot(int letter) {
    if (!known_[letter]) {
      known_[letter] = true;
      slots_[letter] = Find(letter);
    }
    return slots_[letter];
  }

 private:
  // The first of the record's offsets from `from` on (kNone: none).
  static std::size_t FirstFrom(const std::vector<std::size_t>& offsets, std::size_t from) {
    const auto at = std::lower_bound(offsets.begin(), offsets.end(), from);
    return at == offsets.end() ? kNone : *at;
  }
  std::size_t Find(int letter) const {
    if (size_ < shortest_ || size_ == 0) return kNone;
    std::size_t at;
    if (moved_ || any_offset_) {
      at = FirstFrom(record_.LetterOffsets(letter, false), base_ + (moved_ ? from_ : 0));
    } else {
      const char first = record_.text()[base_];
      at = IsLetter(first) && Lower(first) - 'a' == letter ? base_
                                                           : FirstFrom(record_.LetterOffsets(letter, true), base_ + 1);
    }
    if (at == kNone) return kNone;
    const std::size_t local = at - base_;
    return local < size_ && local <= size_ - shortest_ ? local : kNone;
  }

  const KeyScanRecord& record_;
  std::size_t base_, size_, shortest_;
  bool any_offset_;
  bool moved_ = false;
  std::size_t from_ = 0;
  bool known_[26] = {};
  std::size_t slots_[26] = {};
};

using Occurs = std::vector<std::pair<std::uint32_t, std::size_t>>;

// The key loop over `text`: with `occurs` (every (key, position) where a key occurs, by key then
// position) only those keys are tried, at those positions; without, every key in order, searched
// character by character.
template <typename Slots>
plat::STATUS ScanKeys(std::string_view text, std::span<const std::string> keys, std::span<const std::uint8_t> letters,
                      std::span<std::uint32_t> matched, const KeyScanSettings& s, const KeyScanOutput& output,
                      std::size_t* segment_end, const Occurs* indexed, Slots& slots) {
  const std::size_t end = text.size();
  // `present` holds where each key's run of positions begins, in key order.
  std::vector<std::size_t> present;
  if (indexed) {
    for (std::size_t j = 0; j < indexed->size(); ++j)
      if (j == 0 || (*indexed)[j].first != (*indexed)[j - 1].first) present.push_back(j);
  }
  std::size_t segment = 0;
  const std::size_t count = std::min({keys.size(), letters.size(), matched.size()});
  const std::size_t steps = indexed ? present.size() : count;
  for (std::size_t step = 0; step < steps && segment < end; ++step) {
    const std::size_t k = indexed ? (*indexed)[present[step]].first : step;
    if (k >= count) break;
    // The key's positions in the text, from the index.
    Occurs::const_iterator at_begin{}, at_end{};
    if (indexed) {
      at_begin = indexed->begin() + static_cast<std::ptrdiff_t>(present[step]);
      at_end = step + 1 < present.size() ? indexed->begin() + static_cast<std::ptrdiff_t>(present[step + 1])
                                         : indexed->end();
    }
    const std::uint8_t letter = letters[k];
    if (letter >= 'a' && letter <= 'z' && slots.Slot(letter - 'a') == kNone) continue;
    if (matched[k] && s.single_match) continue;
    std::string_view key = keys[k];
    if (segment + key.size() > end) continue;
    key = key.substr(0, kLongestKey);
    if (key.size() < 2) continue;
    std::size_t p = segment;
    if (IsLetter(key[0])) {
      p = slots.Slot(Lower(key[0]) - 'a');
      if (p == kNone) continue;
    }
    const std::size_t n = key.size();
    while (p + n <= end && !(matched[k] && s.single_match)) {
      if (indexed) {
        // The next occurrence from p on, taken from the index.
        const auto next = std::lower_bound(at_begin, at_end, p,
                                           [](const std::pair<std::uint32_t, std::size_t>& o, std::size_t from) {
                                             return o.second < from;
                                           });
        if (next == at_end) break;
        p = next->second;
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
      slots.MoveTo(p);
    }
  }
  *segment_end = segment;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS ScanTextForKeys(std::string_view text, std::span<const std::string> keys,
                             std::span<const std::uint8_t> letters, std::span<std::uint32_t> matched,
                             const KeyScanSettings& s, const KeyScanOutput& output, std::size_t* segment_end,
                             const KeyScanIndex* index, const KeyScanRecord* record) {
  // Ends and anywhere matches start inside words: their letter slots hold every letter, not only word starts.
  const bool any_offset = s.match_mode == 3 || s.match_mode == 4;
  if (!index && !record) {
    LetterSlots slots(text, s.shortest_key, any_offset);
    return ScanKeys(text, keys, letters, matched, s, output, segment_end, nullptr, slots);
  }
  // A record that does not hold the text is not used: the text is its own record.
  const auto holds = [&](const KeyScanRecord& r) {
    const std::string_view whole = r.text();
    return text.empty() || (!whole.empty() && std::less_equal<>{}(whole.data(), text.data()) &&
                            std::less_equal<>{}(text.data() + text.size(), whole.data() + whole.size()));
  };
  std::optional<KeyScanRecord> own;
  if (!record || !holds(*record)) {
    if (!index) {
      LetterSlots slots(text, s.shortest_key, any_offset);
      return ScanKeys(text, keys, letters, matched, s, output, segment_end, nullptr, slots);
    }
    record = &own.emplace(text, *index);
  }
  const std::size_t base = text.empty() ? 0 : static_cast<std::size_t>(text.data() - record->text().data());
  const std::size_t limit = base + text.size();
  // The occurrences that lie wholly inside the text, in its own offsets, by key then position.
  Occurs occurs;
  const auto first = std::lower_bound(
      record->occurrences().begin(), record->occurrences().end(), base,
      [](const KeyScanRecord::Occurrence& o, std::size_t from) { return o.position < from; });
  for (auto o = first; o != record->occurrences().end() && o->position < limit; ++o)
    if (o->position + o->length <= limit) occurs.emplace_back(o->key, o->position - base);
  std::sort(occurs.begin(), occurs.end());
  RecordLetterSlots slots(*record, base, text.size(), s.shortest_key, any_offset);
  return ScanKeys(text, keys, letters, matched, s, output, segment_end, &occurs, slots);
}
