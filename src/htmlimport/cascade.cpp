// Style lookups and the cascade (see cascade.h).
#include "htmlimport/cascade.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/cssparse.h"
#include "htmlimport/walk.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/cssrules.h"
#include "session/utilities.h"

namespace {

using sv = std::string_view;

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool StartsNoCase(sv text, sv head) { return text.size() >= head.size() && plat::EqualsNoCase(text.substr(0, head.size()), head); }
bool EndsNoCase(sv text, sv tail) {
  return text.size() >= tail.size() && plat::EqualsNoCase(text.substr(text.size() - tail.size()), tail);
}
bool ContainsNoCase(sv text, sv part) {
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (plat::EqualsNoCase(text.substr(i, part.size()), part)) return true;
  return false;
}

char* CopyText(sv text, std::size_t max) {
  if (text.size() > max) text = text.substr(0, max);
  auto* copy = static_cast<char*>(CleanerAlloc(text.size() + 1));
  if (!copy) return nullptr;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

// A built result (flag 1), or none when no copy could be made.
const char* Built(sv text, std::size_t max, int* allocated) {
  char* copy = CopyText(text, max);
  if (copy) *allocated = 1;
  return copy;
}
const char* Borrowed(const char* text, int* allocated) {
  *allocated = 0;
  return text;
}

// Words separated by single blanks; runs of blanks give no empty words.
std::vector<sv> Words(sv text, std::size_t limit = 4) {
  std::vector<sv> words;
  std::size_t at = 0;
  while (at < text.size() && words.size() < limit) {
    while (at < text.size() && text[at] == ' ') ++at;
    if (at >= text.size()) break;
    const std::size_t end = text.find(' ', at);
    words.push_back(text.substr(at, end == sv::npos ? sv::npos : end - at));
    at = end == sv::npos ? text.size() : end;
  }
  return words;
}

// The first four words completed as a CSS box shorthand; false without a word.
bool BoxWords(sv value, std::array<sv, 4>& w) {
  const std::vector<sv> words = Words(value);
  if (words.empty()) return false;
  w[0] = words[0];
  w[1] = words.size() > 1 ? words[1] : w[0];
  w[2] = words.size() > 2 ? words[2] : w[0];
  w[3] = words.size() > 3 ? words[3] : w[1];
  return true;
}

// The side index of "border-top" ... "border-left" style names after the prefix, or -1.
int SideOf(sv name, sv prefix) {
  static constexpr sv kSides[] = {"top", "right", "bottom", "left"};
  if (!StartsNoCase(name, prefix) || name.size() <= prefix.size() || name[prefix.size()] != '-') return -1;
  const sv side = name.substr(prefix.size() + 1);
  for (int i = 0; i < 4; ++i)
    if (plat::EqualsNoCase(side, kSides[i])) return i;
  return -1;
}

const CssDeclaration* Named(const CssDeclaration* list, sv name) {
  for (const CssDeclaration* d = list; d; d = d->Next)
    if (plat::EqualsNoCase(d->Name, name)) return d;
  return nullptr;
}

// The text from `at` of at most `max` characters, cut at the first blank.
sv CutAtBlank(sv text, std::size_t at, std::size_t max) {
  sv piece = text.substr(at);
  const std::size_t blank = piece.find(' ');
  if (blank != sv::npos) piece = piece.substr(0, blank);
  return piece.substr(0, std::min(max, piece.size()));
}

const char* DecidingEntry(const CssDeclaration* e, bool side, sv suffix, int* allocated) {
  const sv v = e->Value ? e->Value : "";
  if (plat::EqualsNoCase(suffix, "width")) {
    if (v.find(' ') == sv::npos) return Borrowed(e->Value, allocated);
    std::size_t at = 0;
    while (at < v.size()) {
      if (v[at] == '#') {
        const std::size_t blank = v.find(' ', at);
        at = blank == sv::npos ? v.size() : blank;
        continue;
      }
      if (StartsNoCase(v.substr(at), "rgb")) {
        const std::size_t close = v.find(')', at);
        at = close == sv::npos ? v.size() : close;
        continue;
      }
      if (IsDigit(v[at]) || (v[at] == '.' && at + 1 < v.size() && IsDigit(v[at + 1])))
        return Built(CutAtBlank(v, at, 31), 31, allocated);
      ++at;
    }
    if (!side) return Built("", 0, allocated);
    for (const sv word : {sv("thick"), sv("thin"), sv("medium")})
      if (ContainsNoCase(v, word)) return Built(word, 31, allocated);
    return nullptr;
  }
  if (plat::EqualsNoCase(suffix, "color")) {
    const std::size_t first = v.find(' ');
    const std::size_t second = first == sv::npos ? sv::npos : v.find(' ', first + 1);
    if (second == sv::npos) return Borrowed(e->Value, allocated);
    for (std::size_t at = second; at < v.size(); ++at) {
      const char c = v[at];
      if ((IsDigit(c) && (at == 0 || v[at - 1] != '#')) || (c == '.' && at + 1 < v.size() && IsDigit(v[at + 1])))
        return Built(CutAtBlank(v, at, 31), 31, allocated);
      if (c == '#') return Built(CutAtBlank(v, at, 7), 7, allocated);
      if (StartsNoCase(v.substr(at), "rgb")) {
        sv piece = v.substr(at);
        const std::size_t close = piece.find(')');
        if (close != sv::npos) piece = piece.substr(0, close + 1);
        return Built(piece, 31, allocated);
      }
    }
    if (side) return Borrowed(e->Value, allocated);
    return Built("", 0, allocated);
  }
  if (plat::EqualsNoCase(suffix, "style")) {
    const std::size_t blank = v.find(' ');
    if (blank == sv::npos) return nullptr;
    return Built(CutAtBlank(v, blank + 1, 31), 31, allocated);
  }
  return nullptr;
}

bool ColourLike(sv w) { return !w.empty() && (IsDigit(w[0]) || w[0] == '#' || StartsNoCase(w, "rgb")); }
bool WidthLike(sv w) {
  return !w.empty() && IsDigit(w[0]) &&
         (IsDigit(w.back()) || ContainsNoCase(w, "px") || ContainsNoCase(w, "pt") || ContainsNoCase(w, "in") ||
          ContainsNoCase(w, "em"));
}

// Step for "border-X" with a "border" entry: its first two words and the rest.
const char* FromBorderEntry(sv v, sv suffix, int* allocated) {
  const std::vector<sv> words = Words(v, 2);
  const sv w1 = words.size() > 0 ? words[0] : sv();
  const sv w2 = words.size() > 1 ? words[1] : sv();
  bool have_w3 = false;
  sv w3;
  if (words.size() > 1) {
    const std::size_t after = static_cast<std::size_t>(w2.data() + w2.size() - v.data());
    if (after < v.size() && after + 1 < v.size()) {
      have_w3 = true;
      w3 = v.substr(after + 1);
    }
  }
  const bool have_w2 = words.size() > 1;
  if (plat::EqualsNoCase(suffix, "width")) {
    if (!w1.empty() && IsDigit(w1[0])) return Built(w1, 31, allocated);
    if (plat::EqualsNoCase(w1, "none")) return Built("none", 31, allocated);
    if (WidthLike(w2)) return Built(w2, 31, allocated);
    if (have_w3 && WidthLike(w3)) return Built(w3, 31, allocated);
    if (!have_w3) return Built("1px", 31, allocated);
    return Built("", 31, allocated);
  }
  if (plat::EqualsNoCase(suffix, "style")) {
    if (!have_w2) return nullptr;
    if (!ColourLike(w2)) return Built(w2, 31, allocated);
    if (plat::EqualsNoCase(w1, "none")) return Built("none", 31, allocated);
    if (!ColourLike(w1)) return Built(w1, 31, allocated);
    if (have_w3 && !ColourLike(w3)) return Built(w3, 31, allocated);
    return Built("", 31, allocated);
  }
  if (plat::EqualsNoCase(suffix, "color")) {
    if (!have_w3) return nullptr;
    auto hash_or_rgb = [](sv w) { return !w.empty() && (w[0] == '#' || StartsNoCase(w, "rgb")); };
    if (hash_or_rgb(w3)) return Built(w3, 31, allocated);
    if (plat::EqualsNoCase(w1, "none")) return Built("", 31, allocated);
    if (hash_or_rgb(w2)) return Built(w2, 31, allocated);
    if (hash_or_rgb(w1)) return Built(w1, 31, allocated);
    if (w3.size() >= 3 && (EndsNoCase(w3, "pt") || EndsNoCase(w3, "px"))) return Built(w2, 31, allocated);
    return Built("", 31, allocated);
  }
  return nullptr;
}

const char* FromBoxEntry(const CssDeclaration* e, sv name, sv prefix, int* allocated) {
  std::array<sv, 4> w;
  if (!BoxWords(e->Value ? e->Value : "", w)) return nullptr;
  const int side = SideOf(name, prefix);
  return Built(side < 0 ? sv() : w[static_cast<std::size_t>(side)], 15, allocated);
}

bool BeginsPosition(sv w) {
  for (const sv p : {sv("center"), sv("top"), sv("left"), sv("right"), sv("bottom")})
    if (StartsNoCase(w, p)) return true;
  return false;
}

const char* FromBackground(const CssDeclaration* e, sv name, int* allocated) {
  std::array<sv, 4> w;
  if (!BoxWords(e->Value ? e->Value : "", w)) return nullptr;
  std::string out;
  if (plat::EqualsNoCase(name, "background-position")) {
    for (std::size_t i = 1; i < 4; ++i) {
      if (!BeginsPosition(w[i])) continue;
      if (!out.empty()) out += ' ';
      out += w[i];
    }
  } else if (plat::EqualsNoCase(name, "background-repeat")) {
    for (std::size_t i = 1; i < 4 && out.empty(); ++i)
      if (ContainsNoCase(w[i], "repeat")) out = w[i];
  } else if (plat::EqualsNoCase(name, "background-image")) {
    for (std::size_t i = 0; i < 3 && out.empty(); ++i)
      if (StartsNoCase(w[i], "url")) out = w[i];
  } else if (plat::EqualsNoCase(name, "background-color")) {
    if (!StartsNoCase(w[0], "url")) {
      out = w[0];
      if (StartsNoCase(w[0], "rgb(") && w[0].back() == ',') {
        out += w[1];
        out += w[2];
      }
    } else if (!ContainsNoCase(w[1], "repeat") && !BeginsPosition(w[1])) {
      out = w[1];
    }
  }
  return Built(out, 131, allocated);
}

}  // namespace

CssDeclaration* ParseCssDeclarations(const char* text) {
  if (!text) return nullptr;
  const sv t = text;
  CssDeclaration* list = nullptr;
  std::size_t at = 0;
  while (at < t.size()) {
    while (at < t.size() && IsSpace(t[at])) ++at;
    const std::size_t colon = t.find(':', at);
    if (colon == sv::npos || at >= t.size()) break;
    std::size_t name_end = colon;
    while (name_end > at + 1 && IsSpace(t[name_end - 1])) --name_end;
    const sv name = t.substr(at, name_end - at);
    std::size_t v = colon + 1;
    while (v < t.size() && IsSpace(t[v])) ++v;
    std::size_t end = v;
    char quote = 0;
    for (; end < t.size(); ++end) {
      const char c = t[end];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == ';') {
        break;
      }
    }
    const sv value = t.substr(v, end - v);
    at = end < t.size() ? end + 1 : t.size();
    // Sorted insert; an equal name keeps the first declaration.
    CssDeclaration** link = &list;
    int order = 1;
    while (*link && (order = sv((*link)->Name).compare(name)) < 0) link = &(*link)->Next;
    if (*link && order == 0) continue;
    auto* d = new (std::nothrow) CssDeclaration;
    if (!d) break;
    d->Name = new (std::nothrow) char[name.size() + 1];
    d->Value = new (std::nothrow) char[value.size() + 1];
    if (!d->Name || !d->Value) {
      delete d;
      break;
    }
    std::memcpy(d->Name, name.data(), name.size());
    d->Name[name.size()] = '\0';
    std::memcpy(d->Value, value.data(), value.size());
    d->Value[value.size()] = '\0';
    d->Next = *link;
    *link = d;
  }
  return list;
}

namespace {

// Every way below of finding a value reads a declaration whose name begins with the asked name's first
// letter (the shorthands "border", "margin", "padding" and "background" give values only to names of
// their own letter), or one with an empty name (a prefix of every border name). A list without such a
// declaration has no value for the name: most lookups of an element with style rules ask for properties
// its declarations never mention, and end here after one look at each name's first letter.
bool MayHoldValue(const CssDeclaration* list, char first) {
  const char wanted = plat::AsciiLower(first);
  for (const CssDeclaration* d = list; d; d = d->Next) {
    const char c = d->Name ? d->Name[0] : '\0';
    if (c == '\0' || plat::AsciiLower(c) == wanted) return true;
  }
  return false;
}

}  // namespace

const char* FindStyleProperty(const CssDeclaration* list, const char* name_text, int* allocated) {
  if (!list || !name_text || !allocated) return nullptr;
  if (!MayHoldValue(list, name_text[0])) return nullptr;
  const sv name = name_text;
  // 1. The exact name.
  if (const CssDeclaration* d = Named(list, name)) return Built(d->Value ? d->Value : "", 0xFFFF, allocated);
  const std::size_t dashes = static_cast<std::size_t>(std::count(name.begin(), name.end(), '-'));
  if (dashes == 0) return nullptr;
  const std::size_t last = name.rfind('-');
  const sv prefix = name.substr(0, last);
  const sv suffix = name.substr(last + 1);
  if (dashes >= 2) {
    if (!StartsNoCase(prefix, "border")) return nullptr;
    const CssDeclaration* e = Named(list, prefix);
    bool side = e != nullptr;
    if (!e) {
      for (const CssDeclaration* d = list; d && !e; d = d->Next)
        if (StartsNoCase(prefix, d->Name)) e = d;
    }
    if (e) return DecidingEntry(e, side, suffix, allocated);
    const char* family = plat::EqualsNoCase(suffix, "width")   ? "border-width"
                         : plat::EqualsNoCase(suffix, "style") ? "border-style"
                         : plat::EqualsNoCase(suffix, "color") ? "border-color"
                                                               : nullptr;
    const CssDeclaration* f = family ? Named(list, family) : nullptr;
    return f ? FromBoxEntry(f, prefix, "border", allocated) : nullptr;
  }
  if (StartsNoCase(name, "border")) {
    for (const CssDeclaration* d = list; d; d = d->Next) {
      if (plat::EqualsNoCase(d->Name, "border")) return FromBorderEntry(d->Value ? d->Value : "", suffix, allocated);
      if (plat::EqualsNoCase(d->Name, "border-width")) return FromBoxEntry(d, name, "border", allocated);
    }
  }
  if (plat::EqualsNoCase(prefix, "margin") || plat::EqualsNoCase(prefix, "padding")) {
    const CssDeclaration* e = nullptr;
    for (const CssDeclaration* d = list; d; d = d->Next)
      if (plat::EqualsNoCase(d->Name, prefix)) e = d;
    if (!e) return nullptr;
    std::array<sv, 4> w;
    if (!BoxWords(e->Value ? e->Value : "", w)) return nullptr;
    const int side = SideOf(name, prefix);
    return Built(side < 0 ? sv("0in") : w[static_cast<std::size_t>(side)], 15, allocated);
  }
  if (plat::EqualsNoCase(prefix, "background")) {
    const CssDeclaration* e = Named(list, "background");
    return e ? FromBackground(e, name, allocated) : nullptr;
  }
  if (!plat::EqualsNoCase(prefix, "border")) return nullptr;
  for (const sv s : {sv("width"), sv("style"), sv("color")})
    if (plat::EqualsNoCase(suffix, s)) return nullptr;
  // Every name tried below begins with "border": a list without such a declaration gives none (a styled
  // table cell asks this for each of its sides).
  bool bordered = false;
  for (const CssDeclaration* d = list; d && !bordered; d = d->Next) bordered = d->Name && StartsNoCase(d->Name, "border");
  if (!bordered) return nullptr;
  static constexpr const char* kSides[] = {"top", "right", "bottom", "left"};
  std::string wanted;
  for (const char* side : kSides) {
    for (const char* part : {"-width", "-style", "-color", ""}) {
      wanted = std::string("border-") + side + part;
      if (const CssDeclaration* d = Named(list, wanted)) return Borrowed(d->Value, allocated);
    }
  }
  for (const char* whole : {"border-width", "border-style", "border-color", "border"})
    if (const CssDeclaration* d = Named(list, whole)) return Borrowed(d->Value, allocated);
  return nullptr;
}

namespace {

bool IsElementNode(const cleaner_node_info* n) {
  return n && n->element && (n->kind == kNodeStartTag || n->kind == kNodeStartEndTag);
}

const CssDeclaration* RuleDeclarations(const CssRule* rule) {
  auto* r = const_cast<CssRule*>(rule);
  if (!r->Declarations && r->DeclarationText) r->Declarations = ParseCssDeclarations(r->DeclarationText);
  return r->Declarations;
}

const char* HeadValue(const CssRule* rule) {
  const CssQualifier* q = rule->Selectors ? rule->Selectors->Qualifiers : nullptr;
  return q && q->Value ? q->Value : "";
}

// What the lookups keep on an element (its `declarations` slot): the parsed inline style and the rules
// that match it, in the order the lookup tries them (those of the element's id, of its classes, then the
// others). Which rules match depends on the element, its ancestors and the rule list only, never on the
// property asked for, so the list is made once and kept until the tree or a rule list changes.
struct NodeStyle {
  CssDeclaration* inline_list = nullptr;
  std::uint64_t no_style_at = ~std::uint64_t{0};  // the tree edit count when no style attribute was found
  const CssRuleList* rules = nullptr;             // the list `matched` was made for, null when none
  std::uint64_t tree_edits = 0;
  std::uint64_t rule_edits = 0;
  std::vector<const CssRule*> matched;
  // ChainStyleLetters of the node for `chain_rules`, valid while the edit counts are those recorded.
  const CssRuleList* chain_rules = nullptr;
  std::uint64_t chain_tree = ~std::uint64_t{0};
  std::uint64_t chain_rule_edits = 0;
  std::uint32_t chain_letters = 0;
  // ChainNames of the node, valid while the tree edit count is `names_tree`.
  std::uint32_t names = 0;
  std::uint64_t names_tree = ~std::uint64_t{0};
};

// See ClassCandidates.
struct ClassCandidateCache {
  const CssRuleList* rules = nullptr;
  std::uint64_t rule_edits = 0;
  std::unordered_map<std::string, std::vector<const CssRule*>> by_text;
};
constexpr std::size_t kClassCandidateTexts = 4096;  // distinct class texts kept at most
ClassCandidateCache g_class_candidates;

// Element styles alive. Styles are made by the lookups of an import and released with their nodes, under
// the import lock (whatever thread releases the tree); when the last goes, the lookups of that import are
// over and the class candidates are let go with them. Each style is a heap block of its own: these small
// blocks keep the heap's top in use between imports, and without them the heap gives a released import's
// pages back to the system, which the next import then pays a page fault for each.
std::size_t g_live_styles = 0;

void FreeNodeStyle(void* style) {
  auto* s = static_cast<NodeStyle*>(style);
  FreeCssDeclarations(s->inline_list);
  delete s;
  if (--g_live_styles) return;
  g_class_candidates.by_text.clear();
  g_class_candidates.rules = nullptr;
}

NodeStyle* StyleOf(cleaner_node_info* element) {
  if (!element->declarations) {
    element->declarations = new (std::nothrow) NodeStyle;
    if (element->declarations) {
      ++g_live_styles;
      g_FreeNodeDeclarations = FreeNodeStyle;
    }
  }
  return static_cast<NodeStyle*>(element->declarations);
}

// The tree's and the rule lists' edit counts, read once per lookup (both are per-thread values behind a
// call, and a lookup asks for them on every element of its walk).
struct Edits {
  std::uint64_t tree;
  std::uint64_t rules;
};
Edits CurrentEdits() { return {CleanerTreeEdits(), CssRuleEdits()}; }

const CssDeclaration* InlineDeclarations(cleaner_node_info* element, std::uint64_t tree_edits) {
  NodeStyle* style = StyleOf(element);
  if (!style) return nullptr;
  // Attributes change only with a tree edit: an element found without style stays so until one.
  if (!style->inline_list) {
    if (style->no_style_at == tree_edits) return nullptr;
    if (const char* text = GetAttributeValue(element, "style")) style->inline_list = ParseCssDeclarations(text);
    else style->no_style_at = tree_edits;
  }
  return style->inline_list;
}

const CssDeclaration* InlineDeclarations(cleaner_node_info* element) {
  return InlineDeclarations(element, CleanerTreeEdits());
}

// What an earlier lookup already found out about the element, still current: no style attribute, and
// no rule of the list that matches it. Most elements have neither, and a lookup then ends at once.
bool KnownWithoutInline(const cleaner_node_info* element, std::uint64_t tree_edits) {
  const auto* style = static_cast<const NodeStyle*>(element->declarations);
  return style && !style->inline_list && style->no_style_at == tree_edits;
}
bool KnownWithoutRules(const cleaner_node_info* element, const CssRuleList* rules, const Edits& edits) {
  const auto* style = static_cast<const NodeStyle*>(element->declarations);
  return style && style->rules == rules && style->tree_edits == edits.tree && style->rule_edits == edits.rules &&
         style->matched.empty();
}

}  // namespace

namespace {

bool Matches(const CssRule* rule, const cleaner_node_info* element, int reject_id, int reject_class) {
  return rule->DeclarationText && MatchCssRule(rule, element, reject_id, reject_class, 0);
}

// Calls candidate(rule) for each rule of the class list whose class text appears in `text` (an element's
// class attribute), in the list's order, until it returns true. The list is sorted by class: the walk ends
// where every class word of the text sorts before the rule's class. Which rules are candidates depends
// on the text and the list only; whether one applies is the element's matter (Matches).
template <typename Candidate>
void ForEachClassCandidate(sv text, const CssRuleList* rules, Candidate candidate) {
  std::size_t cursor = 0;
  while (cursor < text.size() && text[cursor] == ' ') ++cursor;
  for (const CssRule* rule = rules->RulesByClass; rule; rule = rule->Next) {
    const sv c = HeadValue(rule);
    if (!c.empty() && text.find(c) != sv::npos) {
      if (candidate(rule)) return;
      continue;
    }
    auto before = [&](std::size_t at) { return text.substr(at, c.size()).compare(c) < 0; };
    if (!before(cursor)) continue;
    bool end_walk = false;
    while (true) {
      const std::size_t blank = text.find(' ', cursor);
      if (blank == sv::npos) {
        end_walk = true;
        break;
      }
      cursor = blank;
      while (cursor < text.size() && text[cursor] == ' ') ++cursor;
      if (cursor >= text.size() || !IsAlpha(text[cursor])) {
        end_walk = true;
        break;
      }
      if (!before(cursor)) break;
    }
    if (end_walk) break;
  }
}

// The class candidates of a text for the list, remembered per class text: a page gives the same few class
// values to thousands of elements, and the walk above passes over most of a long class list for each.
// Valid for the list and rule edit count recorded; emptied when the last element style is released (the
// looked-up tree goes), so that no entry outlives the lookups of the import that made it. Null when memory
// is short.
const std::vector<const CssRule*>* ClassCandidates(sv text, const CssRuleList* rules, std::uint64_t rule_edits) {
  ClassCandidateCache& cache = g_class_candidates;
  try {
    if (cache.rules != rules || cache.rule_edits != rule_edits || cache.by_text.size() >= kClassCandidateTexts) {
      cache.by_text.clear();
      cache.rules = rules;
      cache.rule_edits = rule_edits;
    }
    const auto [entry, added] = cache.by_text.try_emplace(std::string(text));
    std::vector<const CssRule*>& candidates = entry->second;
    if (added) {
      ForEachClassCandidate(text, rules, [&candidates](const CssRule* rule) {
        candidates.push_back(rule);
        return false;
      });
    }
    return &candidates;
  } catch (const std::bad_alloc&) {
    cache.by_text.clear();
    cache.rules = nullptr;  // never taken as current
    return nullptr;
  }
}

// Calls visit(rule) for each matching rule in order until it returns true.
template <typename Visit>
void ForEachMatchingRule(const cleaner_node_info* element, const CssRuleList* rules, std::uint64_t rule_edits,
                         Visit visit) {
  if (const char* id = GetAttributeValue(element, "id")) {
    for (const CssRule* rule = rules->RulesById; rule; rule = rule->Next) {
      const int order = std::strcmp(HeadValue(rule), id);
      if (order > 0) break;
      if (order == 0 && Matches(rule, element, 0, 1) && visit(rule)) return;
    }
  }
  if (const char* classes = GetAttributeValue(element, "class")) {
    const sv text = classes;
    if (const std::vector<const CssRule*>* candidates = ClassCandidates(text, rules, rule_edits)) {
      for (const CssRule* rule : *candidates)
        if (Matches(rule, element, 1, 0) && visit(rule)) return;
    } else {
      bool stopped = false;
      ForEachClassCandidate(text, rules, [&](const CssRule* rule) {
        stopped = Matches(rule, element, 1, 0) && visit(rule);
        return stopped;
      });
      if (stopped) return;
    }
  }
  bool skipping = false;
  for (const CssRule* rule = rules->OtherRules; rule; rule = rule->Next) {
    const sv rule_name = rule->ElementName();
    if (rule_name.empty()) {
      skipping = false;
    } else if (skipping) {
      continue;
    } else if (!plat::EqualsNoCase(rule_name, element->element)) {
      if (plat::CompareNoCase(element->element, rule_name) < 0) skipping = true;
      continue;
    }
    if (Matches(rule, element, 0, 1) && visit(rule)) return;
  }
}

// The element's matching rules, from its cache when that is still current; null when memory is short.
const std::vector<const CssRule*>* MatchingRules(const cleaner_node_info* element, const CssRuleList* rules,
                                                 const Edits& edits) {
  NodeStyle* cache = StyleOf(const_cast<cleaner_node_info*>(element));
  if (!cache) return nullptr;
  const std::uint64_t tree_edits = edits.tree;
  const std::uint64_t rule_edits = edits.rules;
  if (cache->rules == rules && cache->tree_edits == tree_edits && cache->rule_edits == rule_edits)
    return &cache->matched;
  cache->rules = rules;
  cache->tree_edits = tree_edits;
  cache->rule_edits = rule_edits;
  cache->matched.clear();
  try {
    ForEachMatchingRule(element, rules, rule_edits, [&](const CssRule* rule) {
      cache->matched.push_back(rule);
      return false;
    });
  } catch (const std::bad_alloc&) {
    cache->rules = nullptr;  // never taken as current
    return nullptr;
  }
  return &cache->matched;
}

// The letter bits of the declaration names of a list (see ChainStyleLetters).
std::uint32_t DeclarationLetters(const CssDeclaration* list) {
  std::uint32_t letters = 0;
  for (const CssDeclaration* d = list; d; d = d->Next) {
    const char c = d->Name ? d->Name[0] : '\0';
    // An empty name is a prefix of every border name: it may serve a name of any letter.
    letters |= c == '\0' ? kAllStyleLetters : StyleLetterBit(&c);
  }
  return letters;
}

// The letters of the declarations a lookup can read on the node itself: its inline style and the rules
// of the list that match it (a node that is no element takes its rules from an element above it).
std::uint32_t OwnStyleLetters(cleaner_node_info* node, const CssRuleList* rules, const Edits& edits) {
  if (!node->element || !*node->element) return 0;
  std::uint32_t letters = DeclarationLetters(InlineDeclarations(node, edits.tree));
  if (!rules || !IsElementNode(node)) return letters;
  const std::vector<const CssRule*>* matched = MatchingRules(node, rules, edits);
  if (!matched) return kAllStyleLetters;  // memory short: the rules are not known
  for (const CssRule* rule : *matched) letters |= DeclarationLetters(RuleDeclarations(rule));
  return letters;
}

bool ChainCurrent(const NodeStyle* style, const CssRuleList* rules, const Edits& edits) {
  return style && style->chain_tree == edits.tree && style->chain_rules == rules &&
         style->chain_rule_edits == edits.rules;
}

// ChainStyleLetters with the edit counts read by the caller. Answers are kept on the nodes of the path,
// so that the next node below stops at its parent.
std::uint32_t ChainLetters(cleaner_node_info* node, const CssRuleList* rules, const Edits& edits) {
  // The nodes below the first one with a current answer; a chain deeper than the array is summed without
  // keeping answers on the nodes past it.
  std::array<cleaner_node_info*, 32> path;
  std::size_t kept = 0;
  std::uint32_t letters = 0;
  for (cleaner_node_info* n = node; n; n = n->parent) {
    if (const auto* style = static_cast<const NodeStyle*>(n->declarations); ChainCurrent(style, rules, edits)) {
      letters |= style->chain_letters;
      break;
    }
    if (kept < path.size()) path[kept++] = n;
    else letters |= OwnStyleLetters(n, rules, edits);
  }
  while (kept > 0) {
    cleaner_node_info* n = path[--kept];
    letters |= OwnStyleLetters(n, rules, edits);
    if (NodeStyle* style = StyleOf(n)) {
      style->chain_rules = rules;
      style->chain_tree = edits.tree;
      style->chain_rule_edits = edits.rules;
      style->chain_letters = letters;
    }
  }
  return letters;
}

// The node's own ChainNameBits.
std::uint32_t OwnNames(const cleaner_node_info* n) {
  std::uint32_t bits = 0;
  if (const char* e = n->element) {
    const auto is = [e](const char* name) { return plat::EqualsNoCase(e, name); };
    switch (plat::AsciiLower(e[0])) {
      case 'a': if (e[1] == '\0') bits |= kChainDecoration; break;
      case 'b': if (e[1] == '\0') bits |= kChainBold; break;
      case 'c': if (is("code")) bits |= kChainMonospace; break;
      case 'd': if (is("dfn")) bits |= kChainItalic; break;
      case 'e': if (is("em")) bits |= kChainItalic; break;
      case 'f': if (is("font")) bits |= kChainFont; break;
      case 'h': if (e[1] >= '1' && e[1] <= '6' && e[2] == '\0') bits |= kChainHeading; break;
      case 'i': if (e[1] == '\0') bits |= kChainItalic; break;
      case 'k': if (is("kbd")) bits |= kChainMonospace; break;
      case 's':
        if (is("s") || is("strike")) bits |= kChainDecoration;
        else if (is("strong")) bits |= kChainBold;
        else if (is("sub") || is("sup")) bits |= kChainSubSup;
        else if (is("samp")) bits |= kChainMonospace;
        break;
      case 't': if (is("tt")) bits |= kChainMonospace; break;
      case 'u': if (e[1] == '\0') bits |= kChainDecoration; break;
      case 'v': if (is("var")) bits |= kChainItalic; break;
      default: break;
    }
  }
  if (IsElementNode(n)) {
    for (const cleaner_attr_info* a = n->attributes; a; a = a->next) {
      if (!a->name) continue;
      const char first = plat::AsciiLower(a->name[0]);
      if (first == 'c' && plat::EqualsNoCase(a->name, "color")) bits |= kChainColourAttr;
      else if (first == 'd' && plat::EqualsNoCase(a->name, "dir")) bits |= kChainDirAttr;
    }
  }
  return bits;
}

const char* RuleValue(const cleaner_node_info* node, const char* name, int* allocated, const CssRuleList* rules,
                      const Edits& edits) {
  if (!rules || !name || !allocated) return nullptr;
  const cleaner_node_info* element = node;
  while (element && !IsElementNode(element)) element = element->parent;
  if (!element) return nullptr;
  const char* value = nullptr;
  if (const std::vector<const CssRule*>* matched = MatchingRules(element, rules, edits)) {
    for (const CssRule* rule : *matched)
      if ((value = FindStyleProperty(RuleDeclarations(rule), name, allocated))) return value;
    return nullptr;
  }
  // No memory for the cache: the same rules, tried as they are found.
  ForEachMatchingRule(element, rules, edits.rules, [&](const CssRule* rule) {
    value = FindStyleProperty(RuleDeclarations(rule), name, allocated);
    return value != nullptr;
  });
  return value;
}

}  // namespace

const char* GetRuleStyleValue(const cleaner_node_info* node, const char* name, int* allocated,
                              const CssRuleList* rules) {
  if (!rules || !name || !allocated) return nullptr;
  return RuleValue(node, name, allocated, rules, CurrentEdits());
}

int IsSectionContentDiv(const cleaner_node_info* element) {
  if (!IsElement(element, "div")) return 0;
  const char* cls = GetAttributeValue(element, "class");
  return cls && std::strncmp(cls, "sctnc", 5) == 0 ? 1 : 0;
}

namespace {

// GetStyleValue with the edit counts read by the caller.
const char* StyleValueAt(cleaner_node_info* element, const char* name, int* allocated, const CssRuleList* rules,
                         const Edits& edits) {
  if (!element || !element->element || !*element->element || !name || !allocated) return nullptr;
  // An element known to have no style attribute and (when rules are asked) no matching rule has no value,
  // whatever the property: the section test and the property searches are not entered for it.
  const bool no_inline = KnownWithoutInline(element, edits.tree);
  if (no_inline && (!rules || KnownWithoutRules(element, rules, edits))) return nullptr;
  if (IsSectionContentDiv(element)) return nullptr;
  // Most elements have no inline style: the property search is not entered for them.
  if (!no_inline)
    if (const CssDeclaration* own = InlineDeclarations(element, edits.tree))
      if (const char* value = FindStyleProperty(own, name, allocated)) return value;
  return rules ? RuleValue(element, name, allocated, rules, edits) : nullptr;
}

// GetStyleValue for an element whose inline style is known to lack the property: the rules alone.
const char* RuleStyleValue(cleaner_node_info* element, const char* name, int* allocated, const CssRuleList* rules,
                           const Edits& edits) {
  if (!rules || !element || !element->element || !*element->element || !name || !allocated) return nullptr;
  if (KnownWithoutRules(element, rules, edits)) return nullptr;
  if (IsSectionContentDiv(element)) return nullptr;
  return RuleValue(element, name, allocated, rules, edits);
}

}  // namespace

const char* GetStyleValue(cleaner_node_info* element, const char* name, int* allocated, const CssRuleList* rules) {
  if (!element || !element->element || !*element->element || !name || !allocated) return nullptr;
  return StyleValueAt(element, name, allocated, rules, CurrentEdits());
}

std::uint32_t ChainStyleLetters(cleaner_node_info* node, const CssRuleList* rules) {
  return node ? ChainLetters(node, rules, CurrentEdits()) : kAllStyleLetters;
}

std::uint32_t ChainNames(cleaner_node_info* node) {
  const std::uint64_t tree = CleanerTreeEdits();
  // The nodes below the first one with a current answer; a chain deeper than the array is summed without
  // keeping answers on the nodes past it.
  std::array<cleaner_node_info*, 32> path;
  std::size_t kept = 0;
  std::uint32_t names = 0;
  for (cleaner_node_info* n = node; n; n = n->parent) {
    if (const auto* style = static_cast<const NodeStyle*>(n->declarations); style && style->names_tree == tree) {
      names |= style->names;
      break;
    }
    if (kept < path.size()) path[kept++] = n;
    else names |= OwnNames(n);
  }
  while (kept > 0) {
    cleaner_node_info* n = path[--kept];
    names |= OwnNames(n);
    if (NodeStyle* style = StyleOf(n)) {
      style->names = names;
      style->names_tree = tree;
    }
  }
  return names;
}

bool HasNoStyleValues(cleaner_node_info* element, const CssRuleList* rules) {
  if (!element || !element->element || !*element->element || IsSectionContentDiv(element)) return true;
  const Edits edits = CurrentEdits();
  if (InlineDeclarations(element, edits.tree)) return false;
  if (!rules) return true;
  const cleaner_node_info* ruled = element;
  while (ruled && !IsElementNode(ruled)) ruled = ruled->parent;
  if (!ruled) return true;
  const std::vector<const CssRule*>* matched = MatchingRules(ruled, rules, edits);
  return matched && matched->empty();  // without the cache (memory short) the rules are not known to miss
}

const char* GetSectionStyleValue(cleaner_node_info* element, const char* name, int* allocated) {
  const char* cls = element ? GetAttributeValue(element, "class") : nullptr;
  if (!cls) return nullptr;
  cleaner_node_info* source = nullptr;
  if (std::strncmp(cls, "sctnc", 5) == 0) {
    source = element;
  } else if (std::strncmp(cls, "RTSection", 9) == 0) {
    for (cleaner_node_info* child = element->last; child; child = child->prev) {
      if (!IsElement(child, "div")) continue;
      const char* child_class = GetAttributeValue(child, "class");
      if (!child_class) continue;
      if (std::strncmp(child_class, "sctnc", 5) == 0) source = child;
      break;
    }
  }
  if (!source) return nullptr;
  return FindStyleProperty(InlineDeclarations(source), name, allocated);
}

namespace {

enum class Family { kBlock, kTable, kAny };

Family FamilyOf(const cleaner_node_info* n) {
  if (!n || !n->element || (n->kind != kNodeStartTag && n->kind != kNodeStartEndTag)) return Family::kAny;
  // Told apart by the first letter: the cascade asks this for every ancestor of every lookup.
  const char* e = n->element;
  switch (e[0]) {
    case 'd': return std::strcmp(e, "div") == 0 ? Family::kBlock : Family::kAny;
    case 'p': return e[1] == '\0' ? Family::kBlock : Family::kAny;
    case 'b': return std::strcmp(e, "blockquote") == 0 ? Family::kBlock : Family::kAny;
    case 'c': return std::strcmp(e, "center") == 0 ? Family::kBlock : Family::kAny;
    case 't':
      if ((e[1] == 'd' || e[1] == 'h' || e[1] == 'r') && e[2] == '\0') return Family::kTable;
      return std::strcmp(e, "table") == 0 ? Family::kTable : Family::kAny;
    default: return Family::kAny;
  }
}

// The elements of the walk: the element, then (inheriting) its ancestors within its family. Stepped
// through in place: a lookup runs for nearly every node, so it allocates nothing.
struct WalkSteps {
  WalkSteps(cleaner_node_info* element, int inherit)
      : first(element), inherit(inherit != 0), family(inherit ? FamilyOf(element) : Family::kAny) {}
  cleaner_node_info* Next(const cleaner_node_info* x) const {
    if (!inherit) return nullptr;
    cleaner_node_info* up = x->parent;
    if (up && family != Family::kAny && FamilyOf(up) != family) return nullptr;
    return up;
  }
  cleaner_node_info* first;
  bool inherit;
  Family family;
};

}  // namespace

const char* StyleAttrElem(cleaner_node_info* element, const char* property, const char* attribute,
                          const char* name1, const char* name2, const char* name3, const char* name4,
                          std::uint16_t* how_found, int inherit, int* allocated, const CssRuleList* rules) {
  std::uint16_t how_local = 0;
  int allocated_local = 0;
  if (!how_found) how_found = &how_local;
  if (!allocated) allocated = &allocated_local;
  *how_found = 0;
  *allocated = 0;
  if (!element) return nullptr;
  const int debug = LookupDebugLevel();
  if (debug > 3 && property && attribute)
    plat::LogEvent(0, "StyleAttrElem: propname=%s  attrname=%s", property, attribute);
  // Lookups change neither the tree nor the rule lists: the counts hold for the whole walk.
  const Edits edits = CurrentEdits();
  // Where neither the element nor an ancestor has a style attribute or a matching rule (the walk passes
  // over no others), only the attribute and the element names are left to try.
  const bool plain = property && (ChainLetters(element, rules, edits) & StyleLetterBit(property)) == 0;
  const bool any_name = name1 || name2 || name3 || name4;
  // A plain chain asked for no attribute and no name: the walk below could find nothing (and its steps
  // are not worked out).
  if (plain && !attribute && !any_name && debug <= 3) return nullptr;
  const WalkSteps walk(element, inherit);
  if (property && !plain) {
    for (cleaner_node_info* x = walk.first; x; x = walk.Next(x)) {
      if (const char* value = StyleValueAt(x, property, allocated, nullptr, edits)) {
        *how_found = 1;
        if (debug > 3) plat::LogEvent(0, "StyleAttrElem: found propname with value=%s", value);
        return value;
      }
    }
  }
  const char* names[] = {name1, name2, name3, name4};
  for (cleaner_node_info* x = walk.first; x; x = walk.Next(x)) {
    if (debug > 3 && x->element) plat::LogEvent(0, "StyleAttrElem: node_->element=%s", x->element);
    if (property && !plain) {
      // The first pass found the property in no inline style of the walk: only the rules are left.
      if (const char* value = RuleStyleValue(x, property, allocated, rules, edits)) {
        *how_found = 1;
        if (debug > 3) plat::LogEvent(0, "StyleAttrElem: found propname with value=%s", value);
        return value;
      }
    }
    if (attribute && IsElementNode(x)) {
      if (const char* value = GetAttributeValue(x, attribute)) {
        *how_found = 2;
        *allocated = 0;
        if (debug > 3) plat::LogEvent(0, "StyleAttrElem: found attribute with value=%s", value);
        return value;
      }
    }
    if (any_name && x->element) {
      for (std::uint16_t i = 0; i < 4; ++i) {
        if (names[i] && plat::AsciiLower(x->element[0]) == plat::AsciiLower(names[i][0]) &&
            plat::EqualsNoCase(x->element, names[i])) {
          const char* copy = Built(names[i], 0xFFFF, allocated);
          if (copy) *how_found = static_cast<std::uint16_t>(3 + i);
          return copy;
        }
      }
    }
  }
  return nullptr;
}

int GetStyleInt(cleaner_node_info* element, const char* name, const CssRuleList* rules, int default_value) {
  if (!element || !element->element || !*element->element || !name) return 0;
  int allocated = 0;
  const char* value = FindStyleProperty(InlineDeclarations(element), name, &allocated);
  if (!value && rules) value = GetRuleStyleValue(element, name, &allocated, rules);
  if (!value) return default_value;
  const int number = static_cast<int>(std::strtol(value, nullptr, 10));
  if (allocated) CleanerFree(const_cast<char*>(value));
  return number;
}

void AppendStyleProperties(cleaner_node_info* element, const char* const* names, const CssRuleList* rules,
                           std::string* output) {
  if (!names || !output) return;
  for (; *names; ++names) {
    int allocated = 0;
    const char* value = GetStyleValue(element, *names, &allocated, rules);
    if (!value) continue;
    const sv v = value;
    const char quote = v.find('\'') == sv::npos ? '\'' : v.find('"') == sv::npos ? '"' : '|';
    *output += *names;
    *output += '=';
    *output += quote;
    *output += v;
    *output += quote;
    *output += ' ';
    if (allocated) CleanerFree(const_cast<char*>(value));
  }
}
