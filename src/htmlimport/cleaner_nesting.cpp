// The nesting bound (see cleaner_nesting.h).
#include "htmlimport/cleaner_nesting.h"

#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(unsigned char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.'; }

enum class NameKind : std::uint8_t { kCounted, kNotCounted, kInline };

// Elements that are empty or whose end tag may be left out are not counted; inline elements repeat
// inside each new block. Looked up once per tag, so the names sit in a hash table built once.
NameKind KindOf(std::string_view name) {
  static const std::unordered_map<std::string_view, NameKind> kinds = [] {
    std::unordered_map<std::string_view, NameKind> table;
    for (std::string_view n :
         {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta", "param", "source",
          "track", "wbr", "basefont", "bgsound", "frame", "isindex", "spacer", "v:imagedata", "w:wrap", "p", "li",
          "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody", "tfoot", "colgroup", "rt", "rp",
          "html", "head", "body"})
      table.emplace(n, NameKind::kNotCounted);
    for (std::string_view n : {"a", "abbr", "acronym", "b", "big", "blink", "cite", "code", "del", "dfn", "em", "font",
                               "i", "ins", "kbd", "label", "nobr", "q", "s", "samp", "small", "span", "strike",
                               "strong", "sub", "sup", "tt", "u", "var", "bdo", "mark"})
      table.emplace(n, NameKind::kInline);
    return table;
  }();
  const auto found = kinds.find(name);
  return found == kinds.end() ? NameKind::kCounted : found->second;
}

bool IsRawText(std::string_view name) { return name == "script" || name == "style"; }

}  // namespace

namespace {

// One entry per element name met: its kind, looked up once, and how many of it are open.
struct Name {
  NameKind kind = NameKind::kCounted;
  std::uint32_t open = 0;
};

// The names met in one scan. A page uses few names, each thousands of times, so names of up to 8 bytes
// (nearly all) are found by their bytes packed into one word in a small open-addressed table, without
// building a string or hashing one; longer names, and short ones once that table is nearly full, live in
// a map by their text. A name always resolves to the same entry, whose address stays put.
class Names {
 public:
  // The entry of the name (lower case, its bytes packed into `key` when it has at most 8); null when it
  // is not there and `add` is false.
  Name* Find(std::string_view name, std::uint64_t key, bool add) {
    if (name.size() <= 8) {
      std::size_t at = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kSlotBits));
      for (;; at = (at + 1) & (kSlots - 1)) {
        Slot& slot = slots_[at];
        if (slot.length == 0) break;
        if (slot.key == key && slot.length == name.size()) return &slot.name;
      }
      if (used_ < kMostUsed) {
        if (!add) return nullptr;
        Slot& slot = slots_[at];
        slot.key = key;
        slot.length = static_cast<std::uint8_t>(name.size());
        slot.name.kind = KindOf(name);
        ++used_;
        return &slot.name;
      }
      // The table is (nearly) full: this name joined the map, now or earlier.
    }
    if (!add) {
      const auto found = long_names_.find(std::string(name));
      return found == long_names_.end() ? nullptr : &found->second;
    }
    auto [entry, added] = long_names_.try_emplace(std::string(name));
    if (added) entry->second.kind = KindOf(name);
    return &entry->second;
  }

 private:
  static constexpr unsigned kSlotBits = 7;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  static constexpr std::size_t kMostUsed = kSlots * 3 / 4;
  struct Slot {
    std::uint64_t key = 0;
    std::uint8_t length = 0;  // 0: empty
    Name name;
  };
  std::array<Slot, kSlots> slots_{};
  std::size_t used_ = 0;
  std::unordered_map<std::string, Name> long_names_;
};

}  // namespace

std::uint32_t EstimateNesting(std::string_view in, std::uint32_t limit) {
  struct Open {
    Name* name;
    std::uint32_t weight;
  };
  std::vector<Open> stack;
  Names names;
  std::uint64_t depth = 0;
  std::uint64_t deepest = 0;
  std::uint32_t open_inline = 0;
  std::string long_name;
  char short_name[8];
  std::size_t i = 0;
  const std::size_t n = in.size();
  while (i < n) {
    const std::size_t lt = in.find('<', i);
    if (lt == std::string_view::npos || lt + 1 >= n) break;
    i = lt + 1;
    const unsigned char c = static_cast<unsigned char>(in[i]);
    if (c == '!' && in.substr(i, 3) == "!--") {
      const std::size_t end = in.find("-->", i + 3);
      i = end == std::string_view::npos ? n : end + 3;
      continue;
    }
    const bool closing = c == '/';
    if (closing) ++i;
    if (i >= n || !IsAlpha(static_cast<unsigned char>(in[i]))) continue;
    // The name in lower case: packed into `key` (and copied out) when it has at most 8 bytes.
    const std::size_t name_start = i;
    while (i < n && IsNameChar(static_cast<unsigned char>(in[i]))) ++i;
    const std::size_t length = i - name_start;
    std::uint64_t key = 0;
    std::string_view name;
    if (length <= 8) {
      for (std::size_t k = 0; k < length; ++k) {
        unsigned char ch = static_cast<unsigned char>(in[name_start + k]);
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch + 32);
        short_name[k] = static_cast<char>(ch);
        key |= std::uint64_t{ch} << (8 * k);
      }
      name = std::string_view(short_name, length);
    } else {
      long_name.assign(in.substr(name_start, length));
      for (char& ch : long_name)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + 32);
      name = long_name;
    }
    const std::size_t gt = in.find('>', i);
    const bool self_closed = gt != std::string_view::npos && gt > i && in[gt - 1] == '/';
    i = gt == std::string_view::npos ? n : gt + 1;
    if (closing) {
      const Name* closed = names.Find(name, key, false);
      if (!closed || closed->open == 0) continue;
      while (!stack.empty()) {
        const Open top = stack.back();
        stack.pop_back();
        depth -= top.weight;
        if (top.name->kind == NameKind::kInline) --open_inline;
        --top.name->open;
        if (top.name == closed) break;
      }
      continue;
    }
    if (IsRawText(name)) {
      // The content of script and style is text up to the matching end tag.
      const std::string end_tag = "</" + std::string(name);
      std::size_t at = i;
      for (;;) {
        at = in.find("</", at);
        if (at == std::string_view::npos) break;
        bool match = at + end_tag.size() <= n;
        for (std::size_t k = 2; match && k < end_tag.size(); ++k) {
          unsigned char ch = static_cast<unsigned char>(in[at + k]);
          if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch + 32);
          match = ch == static_cast<unsigned char>(end_tag[k]);
        }
        if (match) break;
        at += 2;
      }
      i = at == std::string_view::npos ? n : at;
      continue;
    }
    if (self_closed) continue;
    Name* opened = names.Find(name, key, true);
    if (opened->kind == NameKind::kNotCounted) continue;
    const bool is_inline = opened->kind == NameKind::kInline;
    const std::uint32_t weight = is_inline ? 1 : 1 + open_inline;
    depth += weight;
    if (depth > deepest) deepest = depth;
    if (depth > limit) return static_cast<std::uint32_t>(depth);
    if (is_inline) ++open_inline;
    ++opened->open;
    stack.push_back({opened, weight});
  }
  return static_cast<std::uint32_t>(deepest);
}
