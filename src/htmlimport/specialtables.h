// Recognition of the renderer's special tables in an imported page: titled tab rows and tab label rows of
// tabbed tables, caption header rows, click tables and tab strips, with their label texts; and the copy
// of a text node into a label buffer in the Notes character set.
#pragma once
#include <cstdint>

#include "htmlimport/cleaner_tree.h"
#include "platform/core/text.h"

struct htmlimport_info;

inline constexpr std::uint16_t kLabelBufferSize = 128;  // 127 bytes and a terminating zero

// An element start tag (or empty element) of the name, compared without case. Inline and without a
// length count first: the table code asks it for every sibling it steps over.
inline bool IsElementNamed(const cleaner_node_info* node, const char* name) {
  if (!node || !name || !node->element || (node->kind != kNodeStartTag && node->kind != kNodeStartEndTag)) return false;
  const char* element = node->element;
  for (; *name; ++name, ++element)
    if (plat::AsciiLower(*element) != plat::AsciiLower(*name)) return false;  // also at the element's end
  return *element == '\0';
}

// `node` is a table, a row, or a column group before a row. A label buffer (when given) holds at least
// kLabelBufferSize bytes; it is written only when the test holds and a label text is found.
int IsTitledTabRow(htmlimport_info* import, cleaner_node_info* node, char* label);
int IsTabLabelRow(htmlimport_info* import, cleaner_node_info* node, char* label, cleaner_node_info** label_element);
int IsCaptionHeaderRow(htmlimport_info* import, cleaner_node_info* node, char* caption,
                       cleaner_node_info** label_element);
int IsClickTable(htmlimport_info* import, cleaner_node_info* table);
int IsTabStripTable(htmlimport_info* import, cleaner_node_info* table, char* label);

// Copies text node `node` (its first `skip` bytes dropped when fewer than its length; trimmed of blanks
// and line ends with `trim`) into `buffer` translated into the Notes character set, at most capacity - 1
// bytes and terminated; `fallback` (or "") when it is not a text node or nothing is left. The length.
std::uint16_t CopyNodeText(htmlimport_info* import, cleaner_node_info* node, char* buffer, std::uint16_t capacity,
                           const char* fallback, int trim, std::uint16_t skip);
