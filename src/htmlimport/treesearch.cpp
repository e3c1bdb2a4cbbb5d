// Searches of the cleaned tree shared by the element converters (see treesearch.h).
#include "htmlimport/treesearch.h"

#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"
#include "platform/core/text.h"
#include "session/propstr.h"

namespace {

bool HoldsText(const cleaner_node_info* node) {
  return node && node->kind == kNodeText && node->end > node->start;
}

bool IsNamed(const cleaner_node_info* node, const char* name) { return name && IsElementNoCase(node, name); }

// Tests every sibling list in the order of a recursion that tests a whole list before descending into
// the children of its first member, then of its second, and so on; `match` decides for one node.
template <typename Match>
cleaner_node_info* SearchSiblingLists(cleaner_node_info* first, Match&& match) {
  std::vector<cleaner_node_info*> lists;
  if (first) lists.push_back(first);
  std::vector<cleaner_node_info*> children;
  while (!lists.empty()) {
    cleaner_node_info* list = lists.back();
    lists.pop_back();
    children.clear();
    for (cleaner_node_info* n = list; n; n = n->next) {
      if (match(n)) return n;
      if (n->content) children.push_back(n->content);
    }
    // The first member's children are searched next: pushed last.
    lists.insert(lists.end(), children.rbegin(), children.rend());
  }
  return nullptr;
}

}  // namespace

cleaner_node_info* FindNextTextNode(cleaner_node_info* root, const cleaner_node_info* after, std::uint32_t beyond) {
  if (!root) return nullptr;
  // One frame per subtree being searched; each keeps its own `after` and `beyond`, as a call by value would.
  struct Frame {
    cleaner_node_info* child;
    const cleaner_node_info* after;
    std::uint32_t beyond;
  };
  if (HoldsText(root)) {
    if (root != after) return root;
    after = nullptr;
  }
  std::vector<Frame> stack{{root->content, after, beyond}};
  cleaner_node_info* found = nullptr;  // the answer of the frame that just ended
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (found) {
      // A child's subtree answered: its result stands when it ends above this frame's limit.
      if (f.beyond == 0 || found->end > f.beyond) {
        stack.pop_back();
        continue;  // hand `found` to the frame below
      }
      found = nullptr;
    }
    cleaner_node_info* child = f.child;
    if (!child) {
      stack.pop_back();
      continue;  // this subtree gives nothing
    }
    f.child = child->next;
    if (HoldsText(child) && (f.beyond == 0 || child->end > f.beyond)) {
      if (child != f.after) {
        found = child;
        stack.pop_back();
        continue;
      }
      if (child->end > f.beyond) f.beyond = child->end;
      f.after = nullptr;
    }
    if (child->content) {
      if (HoldsText(child)) continue;  // text nodes have no children in a parse; nothing to search
      stack.push_back({child->content, f.after, f.beyond});
    }
  }
  return found;
}

cleaner_node_info* FindElementByName(cleaner_node_info* first, const char* name, const char* second_name,
                                     const cleaner_node_info* after, int* passed) {
  if (!name) return nullptr;
  bool met = after == nullptr;
  return SearchSiblingLists(first, [&](const cleaner_node_info* n) {
    if (!IsNamed(n, name) && !(second_name && IsNamed(n, second_name))) return false;
    if (met) return true;
    if (n == after) {
      met = true;
      if (passed) *passed = 1;
    }
    return false;
  });
}

cleaner_node_info* FindElementWithAttribute(cleaner_node_info* first, const char* name, const char* attribute,
                                            const char* text, bool substring) {
  if (!name || !attribute || !text) return nullptr;
  return SearchSiblingLists(first, [&](const cleaner_node_info* n) {
    if (!IsNamed(n, name)) return false;
    const cleaner_attr_info* a = FindAttribute(n, attribute);
    if (!a || !a->value) return false;
    return substring ? FindNoCase(a->value, text) != nullptr : plat::EqualsNoCase(a->value, text);
  });
}

void ListElementsInSearchOrder(cleaner_node_info* first, const char* name, std::vector<cleaner_node_info*>* out) {
  if (!name || !out) return;
  SearchSiblingLists(first, [&](cleaner_node_info* n) {
    if (IsNamed(n, name)) out->push_back(n);
    return false;
  });
}

cleaner_node_info* FindDescendantByTag(cleaner_node_info* node, const char* tag, int depth, bool depth_first) {
  if (!node || !tag) return nullptr;
  if (IsNamed(node, tag)) return node;
  if (depth <= 0) return nullptr;
  for (cleaner_node_info* child = node->content; child; child = child->next) {
    if (child->kind == kNodeText) continue;
    if (IsNamed(child, tag)) return child;
    if (depth_first)
      if (cleaner_node_info* found = FindDescendantByTag(child, tag, depth - 1, true)) return found;
  }
  if (depth_first) return nullptr;
  for (cleaner_node_info* child = node->content; child; child = child->next)
    if (child->content)
      if (cleaner_node_info* found = FindDescendantByTag(child, tag, depth - 1, false)) return found;
  return nullptr;
}
