// The style-sheet parser and selector matching (see cssparse.h).
#include "htmlimport/cssparse.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "platform/core/text.h"
#include "render/rendercontext.h"

namespace {

// Parses style-sheet text into rules and matches their selectors against nodes of the cleaned
// tree. ParseStyleSheet walks the top level, steps over comments and at-rules, and gives each
// possible selector to SelectorGroup, which checks it, has ChainFromText build a chain and lets
// MakeRule store it with its declarations. A chain starts at the rightmost simple selector and
// leads through Ancestor to the leftmost, so matching starts at the node itself and climbs its
// parents. The rule list belongs to the import or, without one, to the render context.
bool IsAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }
bool IsAlpha(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool StartsNoCase(std::string_view text, std::size_t at, std::string_view word) {
  // `at` must not pass the end of the text, since the unsigned subtraction would wrap.
  return text.size() - at >= word.size() && plat::EqualsNoCase(text.substr(at, word.size()), word);
}

void FreeChain(CssSelector* subject) {
  while (subject) {
    // The link has to be read before the selector that holds it is freed.
    CssSelector* ancestor = subject->Ancestor;
    FreeCssSelector(subject);
    subject = ancestor;
  }
}

// The run of letters and digits from `at`; moves `at` past it.
std::string_view Run(std::string_view text, std::size_t& at) {
  const std::size_t start = at;
  while (at < text.size() && IsAlnum(text[at])) ++at;
  // May be empty, with `at` unmoved, so a caller that loops has to step over the next character
  // itself.
  return text.substr(start, at - start);
}

// A chain of simple selectors from a usable selector text, or null (no simple selector, or no memory).
CssSelector* ChainFromText(std::string_view text) {
  CssSelector* subject = nullptr;
  std::size_t at = 0;
  while (at < text.size()) {
    std::string element, id, class_name, pseudo;
    element = Run(text, at);
    // The name after '#' or '.', then an optional pseudo-element; `taken` tells whether it counts.
    auto qualified = [&](std::string& name) {
      ++at;
      name = Run(text, at);
      if (at >= text.size()) return;
      if (IsBlank(text[at])) {
        ++at;
        return;
      }
      if (text[at] == ':') {
        ++at;
        // Other names, such as "link", are read here but add no qualifier below, so "a.x:link"
        // matches like "a.x".
        pseudo = Run(text, at);
        if (at < text.size()) {
          if (IsBlank(text[at])) ++at;
          else pseudo.clear();
        }
        return;
      }
      name.clear();  // another '.' or '#': the next token starts there
    };
    if (at < text.size()) {
      const char c = text[at];
      if (c == '#') {
        qualified(id);
      } else if (c == '.') {
        qualified(class_name);
      } else if (IsBlank(c)) {
        while (at < text.size() && IsBlank(text[at])) ++at;
      } else if (c == ':') {
        ++at;
        pseudo = Run(text, at);
        if (at < text.size()) {
          if (IsBlank(text[at])) ++at;
          else pseudo.clear();
        }
      } else {
        ++at;  // cannot happen in a usable text; keeps the loop moving
      }
    }
    // Leading blanks and a pseudo-element standing alone name nothing to match and give no
    // selector. `at` has moved by now, so the loop still ends.
    if (element.empty() && id.empty() && class_name.empty()) continue;
    auto* selector = new (std::nothrow) CssSelector(element.c_str(), 1);
    if (!selector) {
      FreeChain(subject);
      return nullptr;
    }
    // A token holds an id or a class, not both. An id must equal the whole attribute value, while
    // a class need only be one word of it.
    if (!id.empty()) selector->AddQualifier("id", id.c_str(), kCssAttributeEquals);
    else if (!class_name.empty()) selector->AddQualifier("class", class_name.c_str(), kCssAttributeWord);
    if (plat::EqualsNoCase(pseudo, "before")) selector->AddQualifier("before", nullptr, kCssPseudoBefore);
    else if (plat::EqualsNoCase(pseudo, "after")) selector->AddQualifier("after", nullptr, kCssPseudoAfter);
    // For "div p" the div selector is made first and becomes the Ancestor of p, and p is returned
    // as the subject.
    selector->Ancestor = subject;
    subject = selector;
  }
  return subject;
}

// Gives a reference to the owner's pointer, so that a list created during the parse is stored
// there. The import wins when both are given; without an import the context must not be null.
CssRuleList*& TargetList(htmlimport_info* import, RenderContext* context) {
  return import ? import->style_rules : context->css_rules;
}

// Takes over `chain` on every path: it is freed or handed to the new rule. The length is clamped
// before the cast because 65,546 bytes would otherwise wrap to 10 and look like a valid piece.
void MakeRule(CssRuleList*& list, CssSelector* chain, std::string_view declarations) {
  // A piece outside 1 to 4,096 bytes is ignored by the rule; never let its length wrap.
  const auto length = static_cast<std::uint16_t>(
      declarations.size() > kCssDeclarationTextMax ? kCssDeclarationTextMax + 1 : declarations.size());
  if (list) {
    // A selector that already has a rule gets the declarations added to that rule, so the new
    // chain is no longer needed.
    if (CssRule* rule = list->FindRule(chain, 0)) {
      rule->AppendText(declarations.data(), length);
      FreeChain(chain);
      return;
    }
  }
  auto* rule = new (std::nothrow) CssRule;
  if (!rule) {
    FreeChain(chain);
    return;
  }
  rule->Selectors = chain;
  rule->SetText(declarations.data(), length);
  if (!list) list = new (std::nothrow) CssRuleList;
  // Without a list, or when the list does not take the rule, nothing else holds it and it is freed
  // here.
  if (!list || !list->AddRule(rule)) FreeCssRule(rule);
}

// The selector group at `at`; returns the position where the top level goes on.
std::size_t SelectorGroup(std::string_view text, std::size_t at, CssRuleList*& list) {
  std::size_t end = at;
  bool usable = true;
  std::size_t run = 0;
  while (end < text.size()) {
    const char c = text[end];
    if (c == ',' || c == '{') break;
    if (IsAlnum(c)) {
      // Counts letters and digits in a row, so the limit of 127 applies to each name and not to
      // the whole selector.
      if (++run > kCssNameMax) usable = false;
    } else {
      run = 0;
      if (c == ':') {
        // Any other colon form, such as ":hover", makes the selector unusable.
        if (!StartsNoCase(text, end, ":before") && !StartsNoCase(text, end, ":link")) usable = false;
      } else if (!IsBlank(c) && c != '.' && c != '#') {
        // Characters such as '>', '*', '[' or '-' are outside the supported selectors and rule out
        // the whole text up to the next comma or brace.
        usable = false;
      }
    }
    if (!usable) break;
    ++end;
  }
  if (usable && end - at > kCssSelectorTextMax) usable = false;
  if (!usable) {
    while (end < text.size() && text[end] != ',' && text[end] != '{' && text[end] != '}') ++end;
    if (end >= text.size()) return text.size();
    // Only the unusable selector is dropped: in "a>b, p {...}" parsing goes on at p, which still
    // gets its rule.
    if (text[end] == ',') return end + 1;
    if (text[end] == '{') {
      const std::size_t close = text.find('}', end);
      return close == std::string_view::npos ? text.size() : close + 1;
    }
    // The '}' is left for the top level, which steps over it.
    return end;
  }
  CssSelector* chain = ChainFromText(text.substr(at, end - at));
  // A text such as ":link" passes the checks but names nothing. The top level then goes on at the
  // comma or brace and skips the block there.
  if (!chain) return end;
  const std::size_t open = text.find('{', end);
  const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
  // A block that never opens or never closes gives no rule and ends the parse.
  if (close == std::string_view::npos) {
    FreeChain(chain);
    return text.size();
  }
  MakeRule(list, chain, text.substr(open + 1, close - open - 1));
  return close + 1;
}

}  // namespace

namespace {
// Read by every style lookup: initial-exec, as the tree's edit count (cleaner_tree.cpp).
[[gnu::tls_model("initial-exec")]] thread_local std::uint64_t t_rule_edits = 0;
}  // namespace

std::uint64_t CssRuleEdits() { return t_rule_edits; }

std::uint16_t ParseStyleSheet(htmlimport_info* import, RenderContext* context, const char* text,
                              std::uint16_t length) {
  if (!import && !context) return 0;
  // Counted before anything is read, even if the text turns out to add no rule; a cached lookup is
  // then at worst redone.
  ++t_rule_edits;
  CssRuleList*& list = TargetList(import, context);
  const std::string_view css = text ? std::string_view(text, length) : std::string_view();
  std::size_t at = 0;
  while (at < css.size()) {
    const char c = css[at];
    if (c == ',' || c == '}') {
      ++at;
    } else if (c == '/' && at + 1 < css.size() && css[at + 1] == '*') {
      const std::size_t close = css.find("*/", at + 2);
      at = close == std::string_view::npos ? css.size() : close + 2;
    } else if (c == '<' && at + 1 < css.size() && css[at + 1] == '!') {
      const std::size_t close = css.find("->", at + 2);
      at = close == std::string_view::npos ? css.size() : close + 2;
    } else if (c == '@') {
      ++at;
      std::size_t name = 0;
      if (at < css.size() && IsAlpha(css[at]))
        while (at < css.size() && IsAlnum(css[at]) && name < kCssNameMax) ++at, ++name;
      // An at-rule ends at its ';' or, when a '{' comes first, after the next '}'. Without either,
      // the rest of the text is dropped.
      const std::size_t stop = css.find_first_of(";{", at);
      if (stop == std::string_view::npos) {
        at = css.size();
      } else if (css[stop] == ';') {
        at = stop + 1;
      } else {
        const std::size_t close = css.find('}', stop);
        at = close == std::string_view::npos ? css.size() : close + 1;
      }
    } else if (c == '{') {
      // Reached for a block whose selector gave no rule, as in "* {...}", where the '*' was
      // stepped over as an unknown character.
      ++at;
      while (at < css.size() && css[at] != '}' && css[at] != '>') ++at;
      if (at < css.size() && css[at] == '>') ++at;
    } else if (IsAlpha(c) || c == '#' || c == '.' || c == ':' || c == '[' || c == ']') {
      at = SelectorGroup(css, at, list);
    } else {
      ++at;
    }
  }
  // Even an empty or null text leaves a list behind when memory allows. The answer is 0 also when
  // memory was short.
  if (!list) list = new (std::nothrow) CssRuleList;
  return 0;
}

namespace {

// The simple selector alone against the node: -1 no match, 0 nothing to match, 1 matched.
int MatchSimple(const CssSelector* s, const cleaner_node_info* n, int reject_id, int reject_class, int pseudo) {
  if (!n || !n->element) return -1;
  // A pseudo-element lookup accepts only selectors that have one, and an ordinary lookup only
  // those without, so "p:before" never styles the p itself.
  if ((pseudo != 0) != (s->PseudoElements != nullptr)) return -1;
  int matched = 0;
  if (s->HasElement()) {
    if (!plat::EqualsNoCase(s->Element, n->element)) return -1;
    matched = 1;
  }
  const CssQualifier* q = s->Qualifiers;
  // An element name without qualifiers is decided here. Below, only the first qualifier is tested;
  // the parser gives a selector at most one id or class.
  if (!q) return matched;
  // Lets a caller leave out selectors tied to a class or an id, whatever the node's attributes
  // say.
  if (reject_class && plat::EqualsNoCase(q->Name ? q->Name : "", "class")) return -1;
  if (reject_id && plat::EqualsNoCase(q->Name ? q->Name : "", "id")) return -1;
  const std::string_view want = q->Value ? q->Value : "";
  for (const cleaner_attr_info* a = n->attributes; a; a = a->next) {
    if (!a->name || !q->Name || !plat::EqualsNoCase(a->name, q->Name)) continue;
    const std::string_view value = a->value ? a->value : "";
    switch (q->Kind) {
      case kCssAttributePresent: return 1;
      case kCssAttributeEquals:
        if (value.size() != want.size()) continue;
        return value.empty() || plat::EqualsNoCase(value, want) ? 1 : -1;
      case kCssAttributeWord: {
        if (value.size() < want.size()) return -1;
        const std::size_t at = value.find(want);
        if (at == std::string_view::npos) return -1;
        // The name must be a whole word: in class="note big", "big" is found at 5 after a blank
        // and ends the value, so it matches, while "no" is followed by 't' and fails.
        const bool starts = at == 0 || value[at - 1] == ' ';
        const std::size_t after = at + want.size();
        const bool ends = after == value.size() || value[after] == ' ';
        return starts && ends ? 1 : -1;
      }
      case kCssAttributeHyphen:
        if (value.size() < want.size() || !plat::EqualsNoCase(value.substr(0, want.size()), want)) return -1;
        // "en" accepts "en" and "en-US" but not "english".
        return value.size() == want.size() || value[want.size()] == '-' ? 1 : -1;
      default: return -1;
    }
  }
  // The node lacks a fitting attribute, so even an element name that matched above does not count.
  return -1;
}

}  // namespace

int MatchCssSelector(const CssSelector* selector, const cleaner_node_info* node, int reject_id, int reject_class,
                     int pseudo) {
  // Parent steps (kind 1) are followed in a loop: a long chain never deepens the stack.
  const CssSelector* s = selector;
  const cleaner_node_info* n = node;
  while (true) {
    if (!s) return 1;
    const int matched = MatchSimple(s, n, reject_id, reject_class, pseudo);
    if (matched < 0) return 0;
    const CssSelector* ancestor = s->Ancestor;
    // The whole chain has been met. The result can still be 0, when this last selector has neither
    // an element name nor a qualifier.
    if (!ancestor) return matched;
    if (s->Kind == 1) {
      s = ancestor;
      n = n->parent;
      // The parent must be a named element; reaching the root with selectors left over means no
      // match.
      if (!n || !n->element) return 0;
      continue;
    }
    if (s->Kind == 2) {
      // Tries the rest of the chain at each ancestor in turn, because a near one may fit this
      // selector while the selectors further along fit only from a higher one.
      for (const cleaner_node_info* up = n->parent; up; up = up->parent)
        if (MatchCssSelector(ancestor, up, reject_id, reject_class, pseudo)) return 1;
      return 0;
    }
    return matched;
  }
}

int MatchCssRule(const CssRule* rule, const cleaner_node_info* node, int reject_id, int reject_class, int pseudo) {
  if (!rule || !node || !node->element || (node->kind != kNodeStartTag && node->kind != kNodeStartEndTag)) return 0;
  // A rule without selectors applies to every element, whatever the reject and pseudo arguments
  // are.
  if (!rule->Selectors) return 1;
  return MatchCssSelector(rule->Selectors, node, reject_id, reject_class, pseudo);
}
