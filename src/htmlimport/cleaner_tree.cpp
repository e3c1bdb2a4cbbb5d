// The cleaned tree and the tag table (see cleaner_tree.h and knowntags.h).
#include "htmlimport/cleaner_tree.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "htmlimport/cleaner_memory.h"
#include "htmlimport/knowntags.h"

const cleaner_tag_info CleanerTagTable[kCleanerTagCount + 1] = {
    {"html", kTagOptionalEnd},
    {"head", kTagOptionalEnd},
    {"title", 0},
    {"base", kTagEmpty},
    {"link", kTagEmpty},
    {"meta", kTagEmpty},
    {"style", 0},
    {"script", 0},
    {"server", 0},
    {"body", kTagOptionalEnd},
    {"frameset", 0},
    {"p", kTagBlock | kTagOptionalEnd | kTagParagraphBlock},
    {"h1", kTagBlock | kTagParagraphBlock},
    {"h2", kTagBlock | kTagParagraphBlock},
    {"h3", kTagBlock | kTagParagraphBlock},
    {"h4", kTagBlock | kTagParagraphBlock},
    {"h5", kTagBlock | kTagParagraphBlock},
    {"h6", kTagBlock | kTagParagraphBlock},
    {"ul", kTagBlock | kTagParagraphBlock},
    {"ol", kTagBlock | kTagParagraphBlock},
    {"dl", kTagBlock},
    {"dir", kTagBlock},
    {"menu", kTagBlock},
    {"pre", kTagBlock | kTagParagraphBlock},
    {"listing", kTagBlock},
    {"xmp", kTagBlock},
    {"plaintext", kTagBlock},
    {"address", kTagBlock},
    {"blockquote", kTagBlock | kTagParagraphBlock},
    {"form", kTagBlock},
    {"isindex", kTagEmpty | kTagBlock},
    {"fieldset", kTagBlock},
    {"table", kTagBlock},
    {"hr", kTagEmpty | kTagBlock},
    {"div", kTagBlock | kTagParagraphBlock},
    {"multicol", kTagBlock},
    {"nosave", kTagBlock},
    {"layer", kTagBlock},
    {"ilayer", kTagBlock},
    {"nolayer", kTagBlock},
    {"align", kTagBlock | kTagParagraphBlock},
    {"center", kTagBlock | kTagParagraphBlock},
    {"ins", kTagInline},
    {"del", kTagInline},
    {"li", kTagOptionalEnd},
    {"dt", kTagOptionalEnd},
    {"dd", kTagOptionalEnd},
    {"caption", 0},
    {"colgroup", kTagOptionalEnd},
    {"col", kTagEmpty},
    {"thead", kTagRowGroup | kTagOptionalEnd},
    {"tfoot", kTagRowGroup | kTagOptionalEnd},
    {"tbody", kTagRowGroup | kTagOptionalEnd},
    {"tr", kTagOptionalEnd},
    {"td", kTagRow | kTagOptionalEnd},
    {"th", kTagRow | kTagOptionalEnd},
    {"q", kTagInline},
    {"a", kTagInline},
    {"br", kTagEmpty | kTagInline},
    {"img", kTagEmpty | kTagInline | kTagImage},
    {"object", kTagInline},
    {"applet", kTagInline},
    {"servlet", kTagInline},
    {"param", kTagEmpty},
    {"embed", kTagEmpty | kTagInline},
    {"noembed", 0},
    {"iframe", kTagInline},
    {"frame", kTagEmpty},
    {"noframes", kTagBlock},
    {"noscript", kTagBlock},
    {"b", kTagInline},
    {"i", kTagInline},
    {"u", kTagInline},
    {"tt", kTagInline},
    {"s", kTagInline},
    {"strike", kTagInline},
    {"big", kTagInline},
    {"small", kTagInline},
    {"sub", kTagInline},
    {"sup", kTagInline},
    {"em", kTagInline},
    {"strong", kTagInline},
    {"dfn", kTagInline},
    {"code", kTagInline},
    {"samp", kTagInline},
    {"kbd", kTagInline},
    {"var", kTagInline},
    {"cite", kTagInline},
    {"abbr", kTagInline},
    {"acronym", kTagInline},
    {"span", kTagInline},
    {"blink", kTagInline},
    {"nobr", kTagInline},
    {"wbr", kTagEmpty | kTagInline},
    {"marquee", kTagBlock},
    {"bgsound", kTagEmpty},
    {"comment", 0},
    {"spacer", kTagEmpty | kTagInline},
    {"keygen", kTagEmpty | kTagInline},
    {"map", kTagInline},
    {"area", kTagEmpty},
    {"input", kTagEmpty | kTagInline},
    {"button", kTagInline},
    {"select", kTagInline},
    {"option", kTagOptionalEnd},
    {"optgroup", 0},
    {"textarea", kTagInline},
    {"label", kTagInline},
    {"legend", 0},
    {"basefont", kTagEmpty | kTagInline},
    {"font", kTagInline},
    {"bdo", kTagInline},
    {"v:imagedata", kTagEmpty | kTagInline | kTagImage},
    {"w:wrap", kTagEmpty | kTagInline | kTagImage},
    {nullptr, 0},
};

void (*g_FreeNodeDeclarations)(void* declarations) = nullptr;

const cleaner_tag_info* FindCleanerTag(std::string_view name) {
  // The rows by first letter, built once: a parse looks up every element.
  static const auto index = [] {
    std::array<std::vector<std::pair<std::string_view, const cleaner_tag_info*>>, 26> rows{};
    for (const cleaner_tag_info* row = CleanerTagTable; row->name; ++row)
      rows[row->name[0] - 'a'].emplace_back(row->name, row);
    return rows;
  }();
  if (name.empty() || name[0] < 'a' || name[0] > 'z') return nullptr;
  for (const auto& [row_name, row] : index[name[0] - 'a'])
    if (name == row_name) return row;
  return nullptr;
}

int IsKnownTagName(const char* name) {
  if (!name) return 0;
  for (const cleaner_tag_info* row = CleanerTagTable; row->name; ++row)
    if (std::strcmp(name, row->name) == 0) return 1;
  return 0;
}

namespace {

char* CopyText(const char* text, std::size_t length) {
  auto* copy = static_cast<char*>(CleanerAlloc(length + 1));
  if (!copy) return nullptr;
  if (length) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Nodes come from chunks of equal slots, since a parse makes tens of thousands of them: freed slots go
// to a free list, new ones are cut from the chunks in order. When the last node of the process is freed,
// every slot is free again: the first chunks are kept for the next parse, the others go back to the heap.
// Chunks given back let the heap return their pages to the system, and the next parse then pays a page
// fault for every few dozen nodes, which costs more than building them; so the slots of a parse of up to
// 131,072 nodes (a page of about 2 MB) are kept, at most 12 MB.
struct NodeChunk {
  NodeChunk* next;
};
constexpr std::size_t kNodesPerChunk = 512;
constexpr std::size_t kKeptChunks = 256;
constexpr std::size_t kSlotSize = (sizeof(cleaner_node_info) + alignof(std::max_align_t) - 1) /
                                  alignof(std::max_align_t) * alignof(std::max_align_t);
constexpr std::size_t kChunkHeader = alignof(std::max_align_t);
static_assert(kSlotSize <= 96, "a node slot stays at 96 bytes");
NodeChunk* g_chunks = nullptr;       // in the order slots are cut from them
NodeChunk* g_cutting = nullptr;      // the chunk slots are cut from, or null before the first
std::size_t g_cut = 0;               // slots cut from it
void* g_free_slots = nullptr;
std::size_t g_live_nodes = 0;

void* TakeNodeSlot() {
  void* slot = g_free_slots;
  if (slot) {
    g_free_slots = *static_cast<void**>(slot);
  } else {
    if (!g_cutting || g_cut == kNodesPerChunk) {
      NodeChunk* next = g_cutting ? g_cutting->next : g_chunks;
      if (!next) {
        next = static_cast<NodeChunk*>(CleanerAlloc(kChunkHeader + kSlotSize * kNodesPerChunk));
        if (!next) return nullptr;
        next->next = nullptr;
        if (g_cutting) g_cutting->next = next;
        else g_chunks = next;
      }
      g_cutting = next;
      g_cut = 0;
    }
    slot = reinterpret_cast<char*>(g_cutting) + kChunkHeader + kSlotSize * g_cut++;
  }
  ++g_live_nodes;
  return slot;
}

void GiveNodeSlot(void* slot) {
  *static_cast<void**>(slot) = g_free_slots;
  g_free_slots = slot;
  if (--g_live_nodes) return;
  g_free_slots = nullptr;
  g_cutting = nullptr;
  g_cut = 0;
  NodeChunk** link = &g_chunks;
  for (std::size_t kept = 0; *link && kept < kKeptChunks; ++kept) link = &(*link)->next;
  NodeChunk* extra = *link;
  *link = nullptr;
  while (extra) {
    NodeChunk* next = extra->next;
    CleanerFree(extra);
    extra = next;
  }
}

// Read by every style lookup (through CleanerTreeEdits): the initial-exec model reads it at a fixed offset
// from the thread pointer instead of calling the dynamic lookup (the library is never loaded late).
[[gnu::tls_model("initial-exec")]] thread_local std::uint64_t t_tree_edits = 0;

void FreeAttributes(cleaner_attr_info* attribute) {
  while (attribute) {
    cleaner_attr_info* next = attribute->next;
    if (attribute->value_apart) CleanerFree(attribute->value);
    CleanerFree(attribute);  // the name (and a shared value) live in the attribute's block
    attribute = next;
  }
}

void FreeOneNode(cleaner_node_info* node) {
  ++t_tree_edits;
  FreeAttributes(node->attributes);
  if (node->declarations && g_FreeNodeDeclarations) g_FreeNodeDeclarations(node->declarations);
  if (!(node->tag && node->element == node->tag->name)) CleanerFree(node->element);
  node->~cleaner_node_info();
  GiveNodeSlot(node);
}

void Detach(cleaner_node_info* node) {
  ++t_tree_edits;
  if (node->prev) node->prev->next = node->next;
  else if (node->parent) node->parent->content = node->next;
  if (node->next) node->next->prev = node->prev;
  else if (node->parent) node->parent->last = node->prev;
  node->parent = node->prev = node->next = nullptr;
}

}  // namespace

cleaner_parser_info* NewCleanerParser() {
  void* memory = CleanerAlloc(sizeof(cleaner_parser_info));
  if (!memory) return nullptr;
  auto* parser = new (memory) cleaner_parser_info();
  parser->root = NewCleanerNode(kNodeRoot, {}, false);
  if (!parser->root) {
    CleanerFree(parser);
    return nullptr;
  }
  return parser;
}

void FreeCleanerParser(cleaner_parser_info* parser) {
  if (!parser) return;
  FreeNodeTree(parser->root);
  CleanerFree(parser->text);
  CleanerFree(parser);
}

bool AppendCleanerText(cleaner_parser_info* parser, std::string_view bytes) {
  const std::uint64_t needed = std::uint64_t{parser->text_length} + bytes.size() + 1;
  if (needed > 0xFFFFFFFFull) return false;
  if (needed > parser->text_capacity) {
    std::uint64_t capacity = parser->text_capacity ? parser->text_capacity : 256;
    while (capacity < needed) capacity *= 2;
    if (capacity > 0xFFFFFFFFull) capacity = 0xFFFFFFFFull;
    auto* grown = static_cast<char*>(CleanerRealloc(parser->text, static_cast<std::size_t>(capacity)));
    if (!grown) return false;
    parser->text = grown;
    parser->text_capacity = static_cast<std::uint32_t>(capacity);
  }
  if (!bytes.empty()) std::memcpy(parser->text + parser->text_length, bytes.data(), bytes.size());
  parser->text_length += static_cast<std::uint32_t>(bytes.size());
  parser->text[parser->text_length] = '\0';
  return true;
}

std::string_view NodeText(const cleaner_parser_info* parser, const cleaner_node_info* node) {
  if (!parser || !node || !parser->text || node->end <= node->start || node->end > parser->text_length) return {};
  return {parser->text + node->start, node->end - node->start};
}

cleaner_node_info* NewCleanerNode(std::uint16_t kind, std::string_view element, bool has_element) {
  void* memory = TakeNodeSlot();
  if (!memory) return nullptr;
  auto* node = new (memory) cleaner_node_info();
  node->kind = kind;
  if (has_element) {
    // A name of the tag table points at the table's own text.
    node->tag = FindCleanerTag(element);
    node->element = node->tag ? const_cast<char*>(node->tag->name) : CopyText(element.data(), element.size());
    if (!node->element) {
      GiveNodeSlot(node);
      return nullptr;
    }
  }
  return node;
}

void DetachNode(cleaner_node_info* node) {
  if (node) Detach(node);
}

void InsertNodeAtEnd(cleaner_node_info* parent, cleaner_node_info* node) {
  ++t_tree_edits;
  node->parent = parent;
  node->next = nullptr;
  node->prev = parent->last;
  if (parent->last) parent->last->next = node;
  else parent->content = node;
  parent->last = node;
}

void InsertNodeAfter(cleaner_node_info* after, cleaner_node_info* node) {
  ++t_tree_edits;
  node->parent = after->parent;
  node->prev = after;
  node->next = after->next;
  if (after->next) after->next->prev = node;
  else if (after->parent) after->parent->last = node;
  after->next = node;
}

void InsertNodeBefore(cleaner_node_info* before, cleaner_node_info* node) {
  ++t_tree_edits;
  node->parent = before->parent;
  node->next = before;
  node->prev = before->prev;
  if (before->prev) before->prev->next = node;
  else if (before->parent) before->parent->content = node;
  before->prev = node;
}

void FreeNodeTree(cleaner_node_info* node) {
  // Post-order without recursion: descend to a leaf, free it, go on with its next sibling's leftmost leaf
  // or, when it was the last child, with its parent (whose children are then all freed). The links are
  // read before each node is freed and none is rewritten: the whole subtree goes, so no link in it needs
  // to stay sound, and the walk writes to no node it does not free.
  if (!node) return;
  cleaner_node_info* const top = node;
  while (node->content) node = node->content;
  for (;;) {
    cleaner_node_info* const next = node->next;
    cleaner_node_info* const parent = node->parent;
    const bool done = node == top;
    FreeOneNode(node);
    if (done) return;
    if (next) {
      node = next;
      while (node->content) node = node->content;
    } else {
      node = parent;
    }
  }
}

cleaner_node_info* RemoveNode(cleaner_node_info* node) {
  cleaner_node_info* next = node->next;
  Detach(node);
  FreeNodeTree(node);
  return next;
}

cleaner_node_info* UnwrapNode(cleaner_node_info* node) {
  cleaner_node_info* first = node->content;
  cleaner_node_info* after = node->next;
  cleaner_node_info* at = node;
  while (cleaner_node_info* child = node->content) {
    Detach(child);
    InsertNodeAfter(at, child);
    at = child;
  }
  Detach(node);
  FreeOneNode(node);
  return first ? first : after;
}

bool AddNodeAttribute(cleaner_node_info* node, std::string_view name, const char* value, std::size_t value_length) {
  ++t_tree_edits;
  // One block: the attribute, its name and its value.
  const std::size_t size = sizeof(cleaner_attr_info) + name.size() + 1 + (value ? value_length + 1 : 0);
  void* memory = CleanerAlloc(size);
  if (!memory) return false;
  auto* attribute = new (memory) cleaner_attr_info();
  char* text = reinterpret_cast<char*>(attribute + 1);
  std::memcpy(text, name.data(), name.size());
  text[name.size()] = '\0';
  attribute->name = text;
  if (value) {
    attribute->value = text + name.size() + 1;
    if (value_length) std::memcpy(attribute->value, value, value_length);
    attribute->value[value_length] = '\0';
  }
  cleaner_attr_info** tail = &node->attributes;
  while (*tail) tail = &(*tail)->next;
  *tail = attribute;
  return true;
}

void RemoveNodeAttribute(cleaner_node_info* node, cleaner_attr_info* attribute) {
  ++t_tree_edits;
  for (cleaner_attr_info** at = &node->attributes; *at; at = &(*at)->next) {
    if (*at != attribute) continue;
    *at = attribute->next;
    attribute->next = nullptr;
    FreeAttributes(attribute);
    return;
  }
}

bool ReplaceAttributeValue(cleaner_attr_info* attribute, const char* value, std::size_t value_length) {
  ++t_tree_edits;
  char* copy = nullptr;
  if (value && !(copy = CopyText(value, value_length))) return false;
  if (attribute->value_apart) CleanerFree(attribute->value);
  attribute->value = copy;
  attribute->value_apart = copy != nullptr;
  return true;
}

std::uint64_t CleanerTreeEdits() { return t_tree_edits; }

cleaner_node_info* NextNodeInTree(cleaner_node_info* node, const cleaner_node_info* top, bool skip_children) {
  if (!skip_children && node->content) return node->content;
  while (node && node != top) {
    if (node->next) return node->next;
    node = node->parent;
  }
  return nullptr;
}

bool CheckNodeIntegrity(const cleaner_node_info* root) {
  struct {
    void Enter(const cleaner_node_info*) {}
    void Leave(const cleaner_node_info*) {}
  } nothing;
  return WalkCheckingIntegrity(root, nothing);
}

