// The nesting bound (see cleaner_nesting.h).
#include "htmlimport/cleaner_nesting.h"

#include <string>
#include <unordered_map>
#include <vector>

namespace {

bool IsAlpha(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsNameChar(unsigned char c) { return IsAlpha(c) || (c >= '0' && c <= '9') || c == ':' || c == '-' || c == '_' || c == '.'; }

bool InList(std::string_view name, std::initializer_list<std::string_view> list) {
  for (std::string_view n : list)
    if (n == name) return true;
  return false;
}

bool NotCounted(std::string_view name) {
  return InList(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link", "meta", "param",
                       "source", "track", "wbr", "basefont", "bgsound", "frame", "isindex", "spacer", "v:imagedata",
                       "w:wrap", "p", "li", "dt", "dd", "tr", "td", "th", "option", "optgroup", "thead", "tbody",
                       "tfoot", "colgroup", "rt", "rp", "html", "head", "body"});
}

bool IsInline(std::string_view name) {
  return InList(name, {"a", "abbr", "acronym", "b", "big", "blink", "cite", "code", "del", "dfn", "em", "font", "i",
                       "ins", "kbd", "label", "nobr", "q", "s", "samp", "small", "span", "strike", "strong", "sub",
                       "sup", "tt", "u", "var", "bdo", "mark"});
}

bool IsRawText(std::string_view name) { return name == "script" || name == "style"; }

}  // namespace

std::uint32_t EstimateNesting(std::string_view in, std::uint32_t limit) {
  struct Open {
    std::string name;
    std::uint32_t weight;
    bool is_inline;
  };
  std::vector<Open> stack;
  std::unordered_map<std::string, std::uint32_t> open_count;
  std::uint64_t depth = 0;
  std::uint64_t deepest = 0;
  std::uint32_t open_inline = 0;
  std::string name;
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
    name.clear();
    while (i < n && IsNameChar(static_cast<unsigned char>(in[i]))) {
      unsigned char ch = static_cast<unsigned char>(in[i++]);
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<unsigned char>(ch + 32);
      name += static_cast<char>(ch);
    }
    const std::size_t gt = in.find('>', i);
    const bool self_closed = gt != std::string_view::npos && gt > i && in[gt - 1] == '/';
    i = gt == std::string_view::npos ? n : gt + 1;
    if (closing) {
      auto found = open_count.find(name);
      if (found == open_count.end() || found->second == 0) continue;
      while (!stack.empty()) {
        Open top = std::move(stack.back());
        stack.pop_back();
        depth -= top.weight;
        if (top.is_inline) --open_inline;
        --open_count[top.name];
        if (top.name == name) break;
      }
      continue;
    }
    if (IsRawText(name)) {
      // The content of script and style is text up to the matching end tag.
      const std::string end_tag = "</" + name;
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
    if (self_closed || NotCounted(name)) continue;
    const bool is_inline = IsInline(name);
    const std::uint32_t weight = is_inline ? 1 : 1 + open_inline;
    depth += weight;
    if (depth > deepest) deepest = depth;
    if (depth > limit) return static_cast<std::uint32_t>(depth);
    if (is_inline) ++open_inline;
    ++open_count[name];
    stack.push_back({name, weight, is_inline});
  }
  return static_cast<std::uint32_t>(deepest);
}
