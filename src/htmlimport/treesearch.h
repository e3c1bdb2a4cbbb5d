// Searches of the cleaned tree shared by the element converters: the first text node holding text in a
// subtree, the first element of a name, the first element with an attribute value, and a bounded search
// for a tag a given number of levels down. Every search is iterative or bounded by its depth argument,
// so a deeply nested page cannot exhaust the stack.
#pragma once
#include <cstdint>
#include <vector>

struct cleaner_node_info;

// The first text node holding text in the subtree of `root`, in document order (the root itself first),
// that comes after `after` when one is given and ends above `beyond` when `beyond` is not 0; null when
// there is none. Called again with the node found and the end reached so far, it steps through the
// subtree's texts in order.
cleaner_node_info* FindNextTextNode(cleaner_node_info* root, const cleaner_node_info* after, std::uint32_t beyond);

// The first element named `name` (or `second_name` when given), ignoring case, among `first` and its
// following siblings; when none of them matches, the children of each in order are searched the same way.
// With `after` given, matches up to and including `after` are passed over; `*passed` (when given) is set
// to 1 once `after` has been met.
cleaner_node_info* FindElementByName(cleaner_node_info* first, const char* name, const char* second_name = nullptr,
                                     const cleaner_node_info* after = nullptr, int* passed = nullptr);

// The first element named `name` (ignoring case) among `first` and its following siblings whose attribute
// `attribute` has a value equal to `text` (ignoring case) or, with `substring` set, containing it; all
// siblings of a level are tested before any of their descendants. An attribute without a value never
// matches.
cleaner_node_info* FindElementWithAttribute(cleaner_node_info* first, const char* name, const char* attribute,
                                            const char* text, bool substring);

// Every element named `name` (ignoring case) among `first`, its following siblings and their descendants,
// in the order in which FindElementWithAttribute tests them.
void ListElementsInSearchOrder(cleaner_node_info* first, const char* name, std::vector<cleaner_node_info*>* out);

// The node itself when it is a `tag` element; else, down to `depth` levels, the first such element among
// its children (text skipped). Depth first: each non-matching child's subtree is searched before the next
// child; otherwise all children are tested before any of their subtrees.
cleaner_node_info* FindDescendantByTag(cleaner_node_info* node, const char* tag, int depth, bool depth_first);
