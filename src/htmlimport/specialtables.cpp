// Recognition of the renderer's special tables (see specialtables.h).
#include "htmlimport/specialtables.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/treesearch.h"
#include "platform/core/text.h"
#include "render/fixedimages.h"
#include "richtext/records/textsearch.h"

namespace {

constexpr std::uint16_t kUtf8 = 171;


// Text translated from the import's character set into `buffer` (at most capacity - 1 bytes, terminated);
// the raw bytes when the translation gives nothing. The length.
std::uint16_t CopyTranslated(const htmlimport_info* import, std::string_view text, char* buffer,
                             std::uint16_t capacity) {
  if (!buffer || capacity == 0) return 0;
  const std::uint16_t charset = import && import->charset ? import->charset : kUtf8;
  std::string out(text.size() * 3 + 16, '\0');
  std::uint32_t n = TranslateToLMBCS(nullptr, text.data(), static_cast<std::int32_t>(text.size()), out.data(),
                                     static_cast<std::uint32_t>(out.size()), charset);
  std::string_view result(out.data(), n > 0 && n < out.size() ? n : 0);
  if (result.empty()) result = text;
  const std::size_t length = std::min<std::size_t>(result.size(), capacity - 1u);
  std::memcpy(buffer, result.data(), length);
  buffer[length] = '\0';
  return static_cast<std::uint16_t>(length);
}

// The row a test looks at: a column group stands for the row after it; for a table, its second row when
// the first is a bare spacer row, else the row after a first-child column group. With `accept_row`, a row
// itself (also past a bare spacer row).
cleaner_node_info* SelectRow(cleaner_node_info* node, bool accept_row) {
  if (!node) return nullptr;
  auto spacer = [](cleaner_node_info* tr) {
    return IsElementNamed(tr, "tr") && !tr->attributes && IsElementNamed(tr->content, "td") && !tr->content->content && tr->next &&
           tr->next->content;
  };
  if (IsElementNamed(node, "colgroup")) return IsElementNamed(node->next, "tr") ? node->next : nullptr;
  if (IsElementNamed(node, "table")) {
    cleaner_node_info* first = node->content;
    if (spacer(first)) return first->next;
    if (IsElementNamed(first, "colgroup") && IsElementNamed(first->next, "tr")) return first->next;
    return first;
  }
  if (accept_row && IsElementNamed(node, "tr")) return spacer(node) ? node->next : node;
  return node;
}

// True when an element of the name is `first`, one of its following siblings or a descendant of one.
// Walked in place: asked for every row, most of which hold no such element.
bool AnyElementNamed(const cleaner_node_info* first, const char* name) {
  const cleaner_node_info* const top = first ? first->parent : nullptr;
  for (const cleaner_node_info* n = first; n;) {
    if (IsElementNamed(n, name)) return true;
    if (n->content) {
      n = n->content;
      continue;
    }
    while (n && n != top && !n->next) n = n->parent;
    n = n && n != top ? n->next : nullptr;
  }
  return false;
}

// The cell that holds a row's tab strip (or a caption table): the first table inside the row must be the
// first child of a td, or of a div that is the first child of a td; the td must have children.
cleaner_node_info* StripCell(cleaner_node_info* row) {
  if (!row || !row->content || !AnyElementNamed(row->content, "table")) return nullptr;
  cleaner_node_info* strip = FindElementByName(row->content, "table");
  if (!strip) return nullptr;
  cleaner_node_info* parent = strip->parent;
  cleaner_node_info* cell = nullptr;
  if (IsElementNamed(parent, "td") && parent->content == strip) cell = parent;
  else if (IsElementNamed(parent, "div") && parent->content == strip && IsElementNamed(parent->parent, "td") &&
           parent->parent->content == parent)
    cell = parent->parent;
  return cell && cell->content ? cell : nullptr;
}

// A tab image of the older markup, searched from `first`.
cleaner_node_info* FindTabImage(cleaner_node_info* first) {
  if (cleaner_node_info* n = FindElementWithAttribute(first, "img", "src", kTableTabImage, false)) return n;
  if (cleaner_node_info* n = FindElementWithAttribute(first, "img", "src", "_a_tabletab", true)) return n;
  if (cleaner_node_info* n = FindElementWithAttribute(first, "img", "src", "icons/folderp.gif", true)) return n;
  return FindElementWithAttribute(first, "img", "alt", "TableTab", false);
}

bool IsText(const cleaner_node_info* n) { return n && n->kind == kNodeText; }

// The label element of a label text: its parent when a span, else its grandparent when a span.
cleaner_node_info* LabelSpan(cleaner_node_info* text) {
  if (!text || !text->parent) return nullptr;
  if (IsElementNamed(text->parent, "span")) return text->parent;
  if (IsElementNamed(text->parent->parent, "span")) return text->parent->parent;
  return nullptr;
}

cleaner_node_info* NearestTable(cleaner_node_info* n) {
  for (n = n ? n->parent : nullptr; n; n = n->parent)
    if (IsElementNamed(n, "table")) return n;
  return nullptr;
}

}  // namespace

std::uint16_t CopyNodeText(htmlimport_info* import, cleaner_node_info* node, char* buffer, std::uint16_t capacity,
                           const char* fallback, int trim, std::uint16_t skip) {
  if (!buffer || capacity == 0) return 0;
  const std::string_view def = fallback ? fallback : "";
  std::string_view text;
  if (IsText(node) && import && import->parser) text = NodeText(import->parser, node);
  if (skip && skip < text.size()) text.remove_prefix(skip);
  if (trim) {
    const std::size_t first = text.find_first_not_of(" \n\r");
    text = first == std::string_view::npos ? std::string_view() : text.substr(first);
    const std::size_t last = text.find_last_not_of(" \n\r");
    text = last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
  }
  if (text.empty()) {
    const std::size_t length = std::min<std::size_t>(def.size(), capacity - 1u);
    std::memcpy(buffer, def.data(), length);
    buffer[length] = '\0';
    return static_cast<std::uint16_t>(length);
  }
  return CopyTranslated(import, text, buffer, capacity);
}

int IsTitledTabRow(htmlimport_info* import, cleaner_node_info* node, char* label) {
  cleaner_node_info* row = nullptr;
  if (IsElementNamed(node, "tr")) row = node;
  else if (IsElementNamed(node, "colgroup") && IsElementNamed(node->next, "tr")) row = node->next;
  else if (IsElementNamed(node, "table") && node->content) {
    if (IsElementNamed(node->content, "tr")) row = node->content;
    else if (IsElementNamed(node->content, "colgroup") && IsElementNamed(node->content->next, "tr")) row = node->content->next;
  }
  if (!row) return 0;
  const char* id = GetAttributeValue(row, "id");
  const char* title = GetAttributeValue(row, "title");
  if (!id || !ContainsNoCase(id, "ttbl") || !ContainsNoCase(id, "row") || !title || !*title) return 0;
  if (label) CopyTranslated(import, title, label, kLabelBufferSize);
  return 1;
}

int IsTabLabelRow(htmlimport_info* import, cleaner_node_info* node, char* label, cleaner_node_info** label_element) {
  if (label_element) *label_element = nullptr;
  if (!node || !node->content) return 0;
  cleaner_node_info* row = SelectRow(node, true);
  cleaner_node_info* cell = StripCell(row);
  if (!cell) return 0;
  cleaner_node_info* text = nullptr;
  cleaner_node_info* font = FindElementWithAttribute(cell, "font", "size", "4", false);
  if (font && font->next) {
    text = font->next;
  } else if (FindTabImage(cell->content)) {
    text = FindNextTextNode(row, nullptr, 0);
    if (!text) return 0;
  } else {
    return 0;
  }
  if ((label || label_element) && IsText(text) && text->end > text->start) {
    if (label_element) *label_element = LabelSpan(text);
    if (label) CopyNodeText(import, text, label, kLabelBufferSize, nullptr, 1, 0);
  }
  return 1;
}

int IsCaptionHeaderRow(htmlimport_info* import, cleaner_node_info* node, char* caption,
                       cleaner_node_info** label_element) {
  if (label_element) *label_element = nullptr;
  if (!node || !node->content) return 0;
  cleaner_node_info* row = SelectRow(node, false);
  if (!IsElementNamed(row, "tr")) return 0;
  const char* cls = GetAttributeValue(row, "class");
  if (!cls || !std::strstr(cls, "RTCapTblH")) return 0;
  cleaner_node_info* cell = StripCell(row);
  if (!cell) return 0;
  if (label_element) *label_element = FindElementByName(cell->content, "span");
  if (caption) {
    cleaner_node_info* text = FindNextTextNode(cell, nullptr, 0);
    if (text) CopyNodeText(import, text, caption, kLabelBufferSize, nullptr, 1, 0);
  }
  return 1;
}

int IsClickTable(htmlimport_info*, cleaner_node_info* table) {
  if (!IsElementNamed(table, "table")) return 0;
  const char* cls = GetAttributeValue(table, "class");
  return cls && std::strstr(cls, "RTClkTbl") ? 1 : 0;
}

int IsTabStripTable(htmlimport_info* import, cleaner_node_info* table, char* label) {
  if (!IsElementNamed(table, "table") || !table->content) return 0;
  cleaner_node_info* found = nullptr;
  cleaner_node_info* text = nullptr;
  cleaner_node_info* font = FindElementWithAttribute(table->content, "font", "size", "4", false);
  if (font && font->next) {
    found = font;
    text = font->next;
  } else if (cleaner_node_info* image = FindTabImage(table->content)) {
    found = image;
    text = FindNextTextNode(image->parent, nullptr, 0);
  }
  if (!found || NearestTable(found) != table) return 0;
  if (label && IsText(text) && text->end > text->start) CopyNodeText(import, text, label, kLabelBufferSize, nullptr, 1, 0);
  return 1;
}
