// The clean-up passes (see cleaner_passes.h).
#include "htmlimport/cleaner_passes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"

namespace {

// The node after `node` in the walk when its subtree is done, staying below `limit` (the parent of the
// chain the pass was given).
cleaner_node_info* After(cleaner_node_info* node, const cleaner_node_info* limit) {
  while (node && node != limit) {
    if (node->next) return node->next;
    node = node->parent;
  }
  return nullptr;
}

cleaner_node_info* Next(cleaner_node_info* node, const cleaner_node_info* limit) {
  return node->content ? node->content : After(node, limit);
}

// Unwraps the node and gives where the walk goes on: its first former child, else what followed it.
cleaner_node_info* UnwrapAndContinue(cleaner_node_info* node, const cleaner_node_info* limit) {
  cleaner_node_info* parent = node->parent;
  const bool had_next = node->next != nullptr;
  const bool had_children = node->content != nullptr;
  cleaner_node_info* resume = UnwrapNode(node);
  if (had_children || had_next) return resume;
  return parent == limit ? nullptr : After(parent, limit);
}

// Removes the node and gives where the walk goes on.
cleaner_node_info* RemoveAndContinue(cleaner_node_info* node, const cleaner_node_info* limit) {
  cleaner_node_info* parent = node->parent;
  cleaner_node_info* next = RemoveNode(node);
  if (next) return next;
  return parent == limit ? nullptr : After(parent, limit);
}

bool IsEmptyText(const cleaner_node_info* node) {
  return node && node->kind == kNodeText && node->end == node->start;
}
bool IsBreak(const cleaner_node_info* node) { return IsElement(node, "br"); }
bool IsEmptyTextOrBreak(const cleaner_node_info* node) { return IsEmptyText(node) || IsBreak(node); }
bool OnlyChild(const cleaner_node_info* node) { return node->content && node->content == node->last; }
bool IsFontSpanDivP(const cleaner_node_info* node) {
  return IsElement(node, "font") || IsElement(node, "span") || IsElement(node, "div") || IsElement(node, "p");
}
bool IsDivP(const cleaner_node_info* node) { return IsElement(node, "div") || IsElement(node, "p"); }
bool IsFontSpan(const cleaner_node_info* node) { return IsElement(node, "font") || IsElement(node, "span"); }

// A font, span, div or p with one child that is an empty text or a break; or a div or p whose one child
// is a font or span with one such child.
bool IsTrailingWrapper(const cleaner_node_info* node) {
  if (IsFontSpanDivP(node) && OnlyChild(node) && IsEmptyTextOrBreak(node->content)) return true;
  return IsDivP(node) && OnlyChild(node) && IsFontSpan(node->content) && OnlyChild(node->content) &&
         IsEmptyTextOrBreak(node->content->content);
}

}  // namespace

void UnwrapPlainDivParagraphs(cleaner_node_info* first) {
  if (!first) return;
  const cleaner_node_info* limit = first->parent;
  cleaner_node_info* node = first;
  while (node) {
    if (IsElement(node, "div") && !node->attributes && IsElement(node->content, "p")) node = UnwrapAndContinue(node, limit);
    else node = Next(node, limit);
  }
}

void UnwrapRowGroups(cleaner_node_info* first) {
  if (!first) return;
  const cleaner_node_info* limit = first->parent;
  cleaner_node_info* node = first;
  while (node) {
    if (node->element && HasTagFlag(node, kTagRowGroup)) node = UnwrapAndContinue(node, limit);
    else node = Next(node, limit);
  }
}

void UnwrapPlainDivsAndRowGroups(cleaner_node_info* first) {
  if (!first) return;
  const cleaner_node_info* limit = first->parent;
  cleaner_node_info* node = first;
  while (node) {
    const bool plain_div = IsElement(node, "div") && !node->attributes && IsElement(node->content, "p");
    if (plain_div || (node->element && HasTagFlag(node, kTagRowGroup))) node = UnwrapAndContinue(node, limit);
    else node = Next(node, limit);
  }
}

void TrimTrailingBreaks(cleaner_parser_info* parser, cleaner_node_info* first) {
  if (!first) return;
  const cleaner_node_info* limit = first->parent;
  bool body_end_done = false;
  cleaner_node_info* node = first;
  while (node) {
    if (node->element && HasTagFlag(node, kTagRow) && node->content) {
      cleaner_node_info* last = node->last;
      if (IsBreak(last) || IsTrailingWrapper(last)) RemoveNode(last);
      node = Next(node, limit);
      continue;
    }
    if (IsBreak(node) && node->next && node->next->kind == kNodeText && NodeText(parser, node->next) == " " &&
        node->next->next && HasTagFlag(node->next->next, kTagParagraphBlock)) {
      RemoveNode(node->next);
      node = node->next;  // the paragraph-block element; the break stays
      continue;
    }
    // A div or p that opens with a break and then a table is how the renderer writes a table: the break
    // only starts the table on its own line. Kept, it would become a line of its own in front of the
    // table and an extra paragraph after it, so a page rendered and imported again would grow each time.
    if (IsBreak(node) && !node->prev && IsDivP(node->parent) && IsElement(node->next, "table")) {
      node = RemoveAndContinue(node, limit);
      continue;
    }
    if (IsElement(node, "li") && IsEmptyTextOrBreak(node->last)) {
      if (IsBreak(node->last)) RemoveNode(node->last);
      node = Next(node, limit);
      continue;
    }
    if (!body_end_done && !node->next && IsElement(node->parent, "body")) {
      body_end_done = true;
      if (IsEmptyTextOrBreak(node) || IsTrailingWrapper(node)) {
        node = RemoveAndContinue(node, limit);
        continue;
      }
    }
    node = Next(node, limit);
  }
}

void ClampRowSpans(cleaner_node_info* first) {
  if (!first) return;
  const cleaner_node_info* limit = first->parent;
  cleaner_node_info* node = first;
  while (node) {
    if ((IsElement(node, "td") || IsElement(node, "th"))) {
      // Treated again after each removal, so a loop over the node's first "rowspan".
      for (;;) {
        cleaner_attr_info* span = nullptr;
        for (cleaner_attr_info* a = node->attributes; a; a = a->next)
          if (a->name && std::strcmp(a->name, "rowspan") == 0) {
            span = a;
            break;
          }
        if (!span) break;
        long value = 0;
        for (const char* p = span->value ? span->value : ""; *p >= '0' && *p <= '9' && value < 100000000; ++p)
          value = value * 10 + (*p - '0');
        if (value <= 1) {
          RemoveNodeAttribute(node, span);
          continue;
        }
        long count = 0;
        for (const cleaner_node_info* row = node->parent; row && count < value + 1; row = row->next) {
          if (!IsElement(row, "tr") && !IsElement(row, "th")) break;
          ++count;
        }
        if (count >= value) break;
        RemoveNodeAttribute(node, span);
        if (count <= 1) continue;
        char text[24];
        std::snprintf(text, sizeof text, "%ld", count);
        AddNodeAttribute(node, "rowspan", text, std::strlen(text));
        break;
      }
    }
    node = Next(node, limit);
  }
}

void CutMozDeclarations(std::string& value) {
  std::size_t at = value.find("-moz");
  while (at != std::string::npos) {
    const bool starts = at == 0 || value[at - 1] == ' ' || value[at - 1] == ';';
    if (!starts) {
      at = value.find("-moz", at + 4);
      continue;
    }
    const std::size_t semicolon = value.find(';', at);
    if (semicolon == std::string::npos) {
      value.erase(at);
      break;
    }
    value.erase(at, semicolon + 1 - at);
    at = value.find("-moz", at);
  }
}

namespace {

// True when every line of the text is a rule the clean step writes: " tag.cN {declarations}".
bool IsCleanStepRules(std::string_view text) {
  if (text.empty()) return false;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    const std::size_t dot = line.find(".c");
    const std::size_t open = line.find(" {");
    if (line.empty() || line[0] != ' ' || dot == std::string_view::npos || open == std::string_view::npos ||
        open < dot || line.back() != '}')
      return false;
    at = end + 1;
  }
  return true;
}

void CutRuleDeclarations(cleaner_parser_info* parser, cleaner_node_info* text_node) {
  const std::string_view text = NodeText(parser, text_node);
  if (text.find("-moz") == std::string_view::npos || !IsCleanStepRules(text)) return;
  std::string out;
  std::string declarations;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('{', at);
    const std::size_t close = open == std::string_view::npos ? open : text.find('}', open);
    if (close == std::string_view::npos) {
      out.append(text.substr(at));
      break;
    }
    out.append(text.substr(at, open + 1 - at));
    declarations.assign(text.substr(open + 1, close - open - 1));
    CutMozDeclarations(declarations);
    out += declarations;
    out += '}';
    at = close + 1;
  }
  const std::uint32_t start = parser->text_length;
  if (!AppendCleanerText(parser, out)) return;
  text_node->start = start;
  text_node->end = parser->text_length;
}

}  // namespace

void RemoveMozDeclarations(cleaner_parser_info* parser, cleaner_node_info* first) {
  if (!first) return;
  const cleaner_node_info* limit = first->parent;
  std::string value;
  for (cleaner_node_info* node = first; node; node = Next(node, limit)) {
    if (!node->element) continue;
    if (parser && IsElement(node, "style") && IsElement(node->parent, "head") && node->content &&
        node->content == node->last && node->content->kind == kNodeText)
      CutRuleDeclarations(parser, node->content);
    for (cleaner_attr_info* a = node->attributes; a; a = a->next) {
      if (!a->name || std::strcmp(a->name, "style") != 0 || !a->value || !std::strstr(a->value, "-moz")) continue;
      value.assign(a->value);
      CutMozDeclarations(value);
      ReplaceAttributeValue(a, value.c_str(), value.size());
      break;
    }
  }
}

cleaner_node_info* DiscardChildren(cleaner_node_info* node) {
  if (!node) return nullptr;
  while (node->content) RemoveNode(node->content);
  return node;
}
