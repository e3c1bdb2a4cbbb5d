// The cleaned HTML tree: our own mirror of the tree that libtidy builds, which every clean-up pass and
// converter of the import works on. Nodes, their attributes and the parser state (which owns the one text
// buffer of the tree's texts) are allocated with CleanerAlloc. The tag table of the 114 elements that
// the import knows, with their content-model flags, is here too.
#pragma once
#include <cstdint>
#include <string_view>

#include "platform/core/text.h"

struct cdrecord_info;
struct cleaner_input_info;

// Node kinds (the walk of the import reads 2, 3, 4, 5 and 7).
enum CleanerNodeKind : std::uint16_t {
  kNodeRoot = 0,
  kNodeDocType = 1,
  kNodeComment = 2,
  kNodeProcIns = 3,
  kNodeText = 4,
  kNodeStartTag = 5,
  kNodeEndTag = 6,
  kNodeStartEndTag = 7,
  kNodeCData = 8,
  kNodeSection = 9,
  kNodeAsp = 10,
  kNodeJste = 11,
  kNodePhp = 12,
  kNodeXmlDecl = 13,
};

// Content-model flags of the tag table.
inline constexpr std::uint32_t kTagEmpty = 0x1;         // no content, no end tag
inline constexpr std::uint32_t kTagBlock = 0x8;
inline constexpr std::uint32_t kTagInline = 0x10;
inline constexpr std::uint32_t kTagRowGroup = 0x100;    // thead, tbody, tfoot
inline constexpr std::uint32_t kTagRow = 0x200;         // allowed in a row: td, th
inline constexpr std::uint32_t kTagImage = 0x10000;
inline constexpr std::uint32_t kTagOptionalEnd = 0x8000;
inline constexpr std::uint32_t kTagParagraphBlock = 0x400000;

struct cleaner_tag_info {
  const char* name;
  std::uint32_t model;
};
inline constexpr unsigned kCleanerTagCount = 114;
// The rows in table order, then a row whose name is null.
extern const cleaner_tag_info CleanerTagTable[kCleanerTagCount + 1];
// The row of a name (exact bytes), or null.
const cleaner_tag_info* FindCleanerTag(std::string_view name);

struct cleaner_attr_info {
  cleaner_attr_info* next = nullptr;
  char* name = nullptr;
  char* value = nullptr;   // null for an attribute written without a value
  char quote = '"';        // the quote the printer writes around the value
  bool value_apart = false;  // the value has a block of its own (else it shares the attribute's block)
};

// The fields are ordered so that no padding falls between them (96 bytes): a parse makes tens of
// thousands of nodes and its passes walk them all.
struct cleaner_node_info {
  cleaner_node_info* parent = nullptr;
  cleaner_node_info* prev = nullptr;
  cleaner_node_info* next = nullptr;
  cleaner_node_info* content = nullptr;   // first child
  cleaner_node_info* last = nullptr;      // last child
  char* element = nullptr;                // element name; null for text and the root
  const cleaner_tag_info* tag = nullptr;  // null for names outside the tag table
  cleaner_attr_info* attributes = nullptr;
  void* declarations = nullptr;           // the style lookup's data (inline style, matched rules)
  cdrecord_info* record = nullptr;        // record link set by the table converter
  std::uint32_t start = 0;                // text-like nodes: [start, end) of the parser's text buffer
  std::uint32_t end = 0;
  std::uint16_t kind = kNodeRoot;
  std::uint8_t closed = 0;
  std::uint8_t implicit = 0;
};

// The parser state: the tree and the text buffer its nodes point into.
struct cleaner_parser_info {
  cleaner_node_info* root = nullptr;
  char* text = nullptr;
  std::uint32_t text_length = 0;
  std::uint32_t text_capacity = 0;
  std::uint32_t errors = 0;               // the cleaner's error and warning counts
  std::uint32_t warnings = 0;
  std::uint32_t encoding = 0;             // char-encoding of the parse
  cleaner_input_info* input = nullptr;    // set while the parse reads
};

// Releases a node's parsed inline declarations; set by the style lookup, null until then.
extern void (*g_FreeNodeDeclarations)(void* declarations);

// A new parser state with an empty root, or null when memory is short.
cleaner_parser_info* NewCleanerParser();
// Releases the tree and the text buffer and the parser state itself; null is ignored.
void FreeCleanerParser(cleaner_parser_info* parser);

// Appends bytes to the text buffer; false when memory is short or the buffer would pass 4 GB.
bool AppendCleanerText(cleaner_parser_info* parser, std::string_view bytes);
// The text of a text-like node (empty for others).
std::string_view NodeText(const cleaner_parser_info* parser, const cleaner_node_info* node);

// A new node of the kind; the element name copied (none for null). Null when memory is short.
cleaner_node_info* NewCleanerNode(std::uint16_t kind, std::string_view element, bool has_element);
// Inserts as the parent's last child / right after `after` / right before `before` (under its parent).
void InsertNodeAtEnd(cleaner_node_info* parent, cleaner_node_info* node);
void InsertNodeAfter(cleaner_node_info* after, cleaner_node_info* node);
void InsertNodeBefore(cleaner_node_info* before, cleaner_node_info* node);
// Takes the node with its subtree out of the tree without freeing it (to be inserted elsewhere).
void DetachNode(cleaner_node_info* node);
// Takes the node out of the tree and frees it with its whole subtree (iteratively). Gives the node's
// former next sibling.
cleaner_node_info* RemoveNode(cleaner_node_info* node);
// Frees a node that is in no tree, with its subtree.
void FreeNodeTree(cleaner_node_info* node);
// Puts the node's children in its place, in order, and frees the node. Gives its former first child,
// or its former next sibling when it had none.
cleaner_node_info* UnwrapNode(cleaner_node_info* node);
// Appends an attribute (value null for none). False when memory is short.
bool AddNodeAttribute(cleaner_node_info* node, std::string_view name, const char* value, std::size_t value_length);
// Removes one attribute of the node.
void RemoveNodeAttribute(cleaner_node_info* node, cleaner_attr_info* attribute);
// Replaces an attribute's value (null for none). False when memory is short (the old value then stays).
bool ReplaceAttributeValue(cleaner_attr_info* attribute, const char* value, std::size_t value_length);

// How many times this thread has linked, unlinked or freed a node or changed an attribute through the
// functions above: a search result kept while the count stays the same still holds.
std::uint64_t CleanerTreeEdits();

// The next node of a pre-order walk below `top` (children first), or null at the end; `skip_children`
// steps over the node's subtree.
cleaner_node_info* NextNodeInTree(cleaner_node_info* node, const cleaner_node_info* top, bool skip_children = false);

// The links of every node agree with its parent's and siblings'.
bool CheckNodeIntegrity(const cleaner_node_info* root);

// CheckNodeIntegrity's walk, telling `visit` of each node as it goes, so that a caller that needs its own
// walk over the whole tree right after the check can share it (the tree is larger than the caches, and
// each walk pays for reading it again). One pre-order visit per node: each link is checked where the walk
// crosses it, against the node the walk came from (a first child names its parent and has no previous
// sibling, a next sibling names the same parent and points back, a node without a next sibling is its
// parent's last child, a node without children has no last child); together these are every link of
// every node below the root, and the walk climbs only through parent links it has already checked.
// `visit.Enter(node)`: the walk arrives at a node below the root, its links to where the walk came from
// checked; `visit.Leave(node)`: the node's subtree is done. False at the first broken link.
template <typename Visitor>
bool WalkCheckingIntegrity(const cleaner_node_info* root, Visitor& visit) {
  if (!root) return true;
  if (root->prev && root->prev->next != root) return false;
  if (root->next && root->next->prev != root) return false;
  const cleaner_node_info* node = root;
  for (;;) {
    if (const cleaner_node_info* child = node->content) {
      if (child->parent != node || child->prev) return false;
      node = child;
      visit.Enter(node);
      continue;
    }
    if (node->last) return false;
    // The node's subtree is done: on to its next sibling, else up, closing each parent's child list.
    for (;;) {
      if (node == root) return true;
      visit.Leave(node);
      const cleaner_node_info* parent = node->parent;
      if (const cleaner_node_info* next = node->next) {
        if (next->parent != parent || next->prev != node) return false;
        node = next;
        visit.Enter(node);
        break;
      }
      if (parent->last != node) return false;
      node = parent;
    }
  }
}

// Element tests (name compared exactly; the tree holds lower-case names in an HTML parse). Inline: the
// passes and the copy test every node they visit.
inline bool IsElement(const cleaner_node_info* node, std::string_view name) {
  if (!node || !node->element || (node->kind != kNodeStartTag && node->kind != kNodeStartEndTag)) return false;
  // The zero-terminated name against the view, byte by byte: most names differ at the first byte.
  const char* element = node->element;
  for (const char c : name)
    if (*element == '\0' || *element++ != c) return false;
  return *element == '\0';
}
// The same test with the name compared without regard to ASCII case.
inline bool IsElementNoCase(const cleaner_node_info* node, std::string_view name) {
  if (!node || !node->element || (node->kind != kNodeStartTag && node->kind != kNodeStartEndTag)) return false;
  const char* element = node->element;
  for (const char c : name) {
    if (*element == '\0' || plat::AsciiLower(*element) != plat::AsciiLower(c)) return false;
    ++element;
  }
  return *element == '\0';
}
inline bool HasTagFlag(const cleaner_node_info* node, std::uint32_t flag) {
  return node && node->tag && (node->tag->model & flag) != 0;
}
