// The clean-up passes that this system runs on the cleaned tree after the cleaner's own: unwrapping a
// plain div around a paragraph, unwrapping row groups, trimming trailing breaks of cells, list items and
// the body and the break that opens a div or p before a table, clamping row spans, removing "-moz" style declarations; and dropping all children of a node.
// Each pass walks the sibling chain it is given and every node's children, without recursion.
#pragma once
#include <string>

struct cleaner_node_info;
struct cleaner_parser_info;

void UnwrapPlainDivParagraphs(cleaner_node_info* first);
void UnwrapRowGroups(cleaner_node_info* first);
// Both passes above in one walk, with the tree that running them one after the other gives: whether a div
// is unwrapped depends only on its attributes and its first child, and in a pre-order walk a div is
// reached before any unwrap can change its first child (only its children, reached later, can be
// unwrapped into its place); a row group is unwrapped wherever it stands. One walk instead of two, since
// the tree is larger than the caches.
void UnwrapPlainDivsAndRowGroups(cleaner_node_info* first);
void TrimTrailingBreaks(cleaner_parser_info* parser, cleaner_node_info* first);
void ClampRowSpans(cleaner_node_info* first);
// In every element's first "style" attribute whose value holds "-moz", removes the "-moz" declarations.
// The cleaner's clean step turns style attributes into class rules of a style element that it adds to
// the head; the declarations of those rules are edited the same way.
void RemoveMozDeclarations(cleaner_parser_info* parser, cleaner_node_info* first);
// The edit of one style value: each "-moz" at the start or after a blank or ";" is cut out up to and
// including the next ";", or to the end of the value when none follows.
void CutMozDeclarations(std::string& value);
// Removes every child of the node with its subtree. Gives the node (null for null).
cleaner_node_info* DiscardChildren(cleaner_node_info* node);
