// The close-tag stacks of the render context (pending closing tags, most recent on top, popped with the
// table and list guards) and the context's string pool of interned texts.
#include <array>
#include <cstring>
#include <new>
#include <string_view>

#include "platform/core/text.h"
#include "render/rendercontext.h"
#include "session/pool.h"

namespace {

constexpr char kFileTag[] = "rtrend5";
const char kEmptyText[] = "";

CloseTagNode** Stack(RenderContext* context, std::uint16_t selector) {
  if (!context || selector > 1) return nullptr;
  return &context->close_tags[selector];
}
const CloseTagNode* Top(const RenderContext* context, std::uint16_t selector) {
  if (!context || selector > 1) return nullptr;
  return context->close_tags[selector];
}


// Nodes popped from the stacks are kept for the next pushes of the same thread (a page pushes and pops
// one or more closers for every run), up to a bound; the rest are freed. A kept node is zero-filled
// again before it is handed out, as a new one is.
struct NodeCache {
  CloseTagNode* head = nullptr;
  unsigned count = 0;
  ~NodeCache() {
    while (head) {
      CloseTagNode* node = head;
      head = node->next;
      delete node;
    }
  }
};
constexpr unsigned kKeptNodes = 256;
thread_local NodeCache kept_nodes;

CloseTagNode* NewNode() {
  NodeCache& cache = kept_nodes;
  if (CloseTagNode* node = cache.head) {
    cache.head = node->next;
    --cache.count;
    *node = CloseTagNode{};
    return node;
  }
  return new (std::nothrow) CloseTagNode{};
}

void FreeNode(CloseTagNode* node) {
  NodeCache& cache = kept_nodes;
  if (cache.count >= kKeptNodes) {
    delete node;
    return;
  }
  node->next = cache.head;
  cache.head = node;
  ++cache.count;
}

// A looked-up tag as the zero-padded bytes a node holds, compared a word at a time: a node's text is
// zero after its end (nodes are zero-filled), so equal bytes mean equal texts. A tag too long for a
// node matches none.
struct TagKey {
  std::uint64_t head = 0, middle = 0;
  std::uint32_t tail = 0;
  bool valid = false;
};
static_assert(sizeof(CloseTagNode::text) == 20);

TagKey KeyOf(const char* tag) {
  TagKey key;
  if (!tag) return key;
  // Copied a byte at a time up to its end: tags are a few bytes long, shorter than a library call.
  char bytes[sizeof(CloseTagNode::text)] = {};
  std::size_t n = 0;
  while (n < sizeof bytes && tag[n]) {
    bytes[n] = tag[n];
    ++n;
  }
  if (n == sizeof bytes) return key;
  std::memcpy(&key.head, bytes, 8);
  std::memcpy(&key.middle, bytes + 8, 8);
  std::memcpy(&key.tail, bytes + 16, 4);
  key.valid = true;
  return key;
}

// A node's text equals the tag (a tag too long for a node equals none).
bool SameText(const CloseTagNode* node, const char* tag) {
  for (std::size_t i = 0; i < sizeof node->text; ++i) {
    if (node->text[i] != tag[i]) return false;
    if (!tag[i]) return true;
  }
  return false;
}

// SameText for a tag that may be null, looking at the third character first.
bool Matches(const CloseTagNode* node, const char* tag) {
  if (!tag) return false;
  if (tag[0] && tag[1] && node->text[2] != tag[2]) return false;
  return SameText(node, tag);
}

bool Holds(const CloseTagNode* node, const TagKey& key) {
  std::uint64_t head, middle;
  std::uint32_t tail;
  std::memcpy(&head, node->text, 8);
  std::memcpy(&middle, node->text + 8, 8);
  std::memcpy(&tail, node->text + 16, 4);
  return key.valid && head == key.head && middle == key.middle && tail == key.tail;
}
// The texts are equal but for the case of ASCII letters (as plat::EqualsNoCase, without measuring them
// first).
bool SameNoCase(const char* a, const char* b) {
  if (!a || !b) return false;
  for (;; ++a, ++b) {
    if (plat::AsciiLower(*a) != plat::AsciiLower(*b)) return false;
    if (!*a) return true;
  }
}

bool AnyPendingNoCase(const CloseTagNode* top, std::initializer_list<const char*> tags) {
  for (const CloseTagNode* n = top; n; n = n->next)
    for (const char* t : tags)
      if (SameNoCase(n->text, t)) return true;
  return false;
}

bool IsOneOfNoCase(const char* tag, std::initializer_list<const char*> tags) {
  for (const char* t : tags)
    if (SameNoCase(tag, t)) return true;
  return false;
}

// The table guard: a cell, row or block closer pops only while its enclosing table structure is open.
bool TableGuardAllows(const CloseTagNode* top, const char* tag) {
  if (IsOneOfNoCase(tag, {"</td>", "</th>"})) return AnyPendingNoCase(top, {"</tr>", "</table>"});
  if (SameNoCase(tag, "</tr>")) return AnyPendingNoCase(top, {"</table>"});
  if (IsOneOfNoCase(tag, {"</li>", "</div>", "</p>"}))
    return AnyPendingNoCase(top, {"</td>", "</th>", "</tr>", "</table>"});
  return true;
}

// The list guard: a list or block closer never pops across a table boundary.
bool ListGuardAllows(const CloseTagNode* top, const char* tag) {
  if (!IsOneOfNoCase(tag, {"</li>", "</ul>", "</ol>", "</div>", "</p>"})) return true;
  for (const CloseTagNode* n = top; n; n = n->next) {
    if (SameNoCase(n->text, tag)) return true;
    if (IsOneOfNoCase(n->text, {"</td>", "</th>", "</tr>", "</table>"})) return false;
  }
  return true;
}

}  // namespace

std::uint16_t PushCloseTag(RenderContext* context, std::uint16_t selector, const char* text, std::uint16_t level) {
  CloseTagNode** stack = Stack(context, selector);
  if (!stack || !text) return 0;
  CloseTagNode* node = NewNode();
  if (!node) {
    context->close_tag_lost[selector] = 1;
    return kRenderStatusNoRoom;
  }
  std::size_t n = ::strnlen(text, kCloseTagTextMax);
  std::memcpy(node->text, text, n);
  node->text[n] = '\0';
  node->level = level;
  node->next = *stack;
  *stack = node;
  return 0;
}

int PopCloseTags(RenderContext* context, std::uint16_t selector, const char* tag, int write, int must_be_present,
                 std::string* buffer, int stop_before, int table_guard, int list_guard) {
  CloseTagNode** stack = Stack(context, selector);
  if (!stack || !*stack) return 0;
  // After a lost push, a tag that is not on the stack may be the lost one: never empty the stack for it.
  if (context->close_tag_lost[selector]) must_be_present = 1;
  if (must_be_present && tag && !IsCloseTagPending(context, selector, tag, 0)) return 0;
  if (table_guard && tag && !TableGuardAllows(*stack, tag)) return 0;
  if (list_guard && tag && !ListGuardAllows(*stack, tag)) return 0;
  const bool newlines = (context->OptionFlags1 & (kOF1Newlines | kOF1CrlfNewlines)) != 0;
  int popped = 0;
  const TagKey key = KeyOf(tag);
  while (*stack) {
    CloseTagNode* node = *stack;
    if (stop_before && Holds(node, key)) break;
    *stack = node->next;
    if (write) {
      if (buffer) {
        buffer->append(node->text);
      } else {
        AppendRenderOutput(context, 3, node->text);
        if (newlines && IsOneOfNoCase(node->text, {"</table>", "</tr>", "</body>", "</ul>", "</ol>", "</div>", "</p>"}))
          AppendRenderOutput(context, 3, "\r\n");
      }
    }
    const bool matched = Holds(node, key);
    FreeNode(node);
    popped = 1;
    if (!tag || matched) break;
  }
  return popped;
}

int PopCloseTags(RenderContext* context, std::uint16_t selector, const char* tag, int write, int must_be_present,
                 int stop_before, int table_guard, int list_guard) {
  return PopCloseTags(context, selector, tag, write, must_be_present, nullptr, stop_before, table_guard, list_guard);
}

// The closers a text run may leave open, in the order its end pops them.
constexpr const char* kRunClosers[] = {"</font>", "</strong>", "</b>", "</em>", "</i>",
                                       "</u>",    "</s>",      "</strike>", "</sup>", "</sub>"};

void PopRunCloseTags(RenderContext* context) {
  const CloseTagNode* top = Top(context, 0);
  if (!top) return;
  static const std::array<TagKey, std::size(kRunClosers)> keys = [] {
    std::array<TagKey, std::size(kRunClosers)> k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = KeyOf(kRunClosers[i]);
    return k;
  }();
  // One walk finds which closers are on the stack; popping only removes nodes, so a closer not found
  // now is not pending when its turn comes. A node is compared only with the closers that share its
  // third letter (f, s, b, e, i, u), given as a bit set of their places in kRunClosers.
  static const std::array<std::uint16_t, 256> by_letter = [] {
    std::array<std::uint16_t, 256> t{};
    for (std::size_t i = 0; i < std::size(kRunClosers); ++i)
      t[static_cast<unsigned char>(kRunClosers[i][2])] |= static_cast<std::uint16_t>(1u << i);
    return t;
  }();
  std::uint32_t present = 0;
  for (const CloseTagNode* n = top; n; n = n->next) {
    for (std::uint32_t candidates = by_letter[static_cast<unsigned char>(n->text[2])]; candidates;
         candidates &= candidates - 1) {
      const int i = __builtin_ctz(candidates);
      if (Holds(n, keys[static_cast<std::size_t>(i)])) present |= 1u << i;
    }
  }
  for (std::size_t i = 0; present && i < keys.size(); ++i) {
    if (!(present & (1u << i))) continue;
    // Found pending just now, so the pop need not look again.
    if (IsCloseTagPending(context, 0, kRunClosers[i], 0)) PopCloseTags(context, 0, kRunClosers[i], 1, 0, 0, 0, 0);
  }
}

void PopCloseTagsToMark(RenderContext* context, std::uint16_t selector, const CloseTagNode* mark, std::string* buffer) {
  CloseTagNode** stack = Stack(context, selector);
  if (!stack) return;
  while (*stack && *stack != mark) {
    CloseTagNode* node = *stack;
    *stack = node->next;
    if (buffer) buffer->append(node->text);
    FreeNode(node);
  }
}

int IsCloseTagPending(const RenderContext* context, std::uint16_t selector, const char* tag, int top_only) {
  const CloseTagNode* top = Top(context, selector);
  if (!tag || !top) return 0;
  if (top_only) return SameText(top, tag) ? 1 : 0;
  // Tags differ mostly in their third character ("</span>", "</div>", "</li>"): nodes without the
  // tag's are passed over without a full comparison.
  if (!tag[0] || !tag[1]) {
    for (const CloseTagNode* n = top; n; n = n->next)
      if (SameText(n, tag)) return 1;
    return 0;
  }
  const char third = tag[2];
  for (const CloseTagNode* n = top; n; n = n->next)
    if (n->text[2] == third && SameText(n, tag)) return 1;
  return 0;
}

std::uint16_t GetCloseTagLevel(const RenderContext* context, std::uint16_t selector, const char* tag, int top_only) {
  const CloseTagNode* top = Top(context, selector);
  if (!tag || !top) return 0;
  const TagKey key = KeyOf(tag);
  if (top_only) return Holds(top, key) ? top->level : 0;
  for (const CloseTagNode* n = top; n; n = n->next)
    if (Holds(n, key) && n->level != 0) return n->level;
  return 0;
}

int IsCloseTagPendingBefore(const RenderContext* context, std::uint16_t selector, const char* tag,
                            const char* stopper1, const char* stopper2, const char* stopper3) {
  const CloseTagNode* top = Top(context, selector);
  if (!top) return 0;
  for (const CloseTagNode* n = top; n; n = n->next) {
    if (Matches(n, tag)) return 1;
    if (Matches(n, stopper1) || Matches(n, stopper2) || Matches(n, stopper3)) return 0;
  }
  return 0;
}

void ClearCloseTags(RenderContext* context) {
  if (!context) return;
  for (std::uint16_t s = 0; s < 2; ++s) {
    PopCloseTagsToMark(context, s, nullptr, nullptr);
    context->close_tag_lost[s] = 0;
  }
}

const char* InternRenderString(RenderContext* context, const char* text) {
  if (!context || !text) return kEmptyText;
  for (std::uint16_t i = 0; i < context->string_pool_count && i < kRenderStringPoolSlots; ++i)
    if (std::strcmp(context->string_pool[i], text) == 0) return context->string_pool[i];
  if (context->string_pool_count >= kRenderStringPoolMax || !context->session) return kEmptyText;
  char* copy = PoolDuplicateText(context->session, __LINE__, kFileTag, text);
  if (!copy) return kEmptyText;
  context->string_pool[context->string_pool_count++] = copy;
  return copy;
}

void ReleaseRenderStrings(RenderContext* context) {
  if (!context) return;
  for (std::uint16_t i = 0; i < context->string_pool_count && i < kRenderStringPoolSlots; ++i) {
    if (context->session && context->string_pool[i] != kEmptyText)
      PoolFree(context->session, __LINE__, kFileTag, const_cast<char*>(context->string_pool[i]));
    context->string_pool[i] = nullptr;
  }
  context->string_pool_count = 0;
}
