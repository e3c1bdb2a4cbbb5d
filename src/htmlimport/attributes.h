// Attribute lookups on an element node of the cleaned tree: names compare without case, the first match
// wins, and an attribute written without a value reads as an empty text.
#pragma once

struct cleaner_node_info;
struct cleaner_attr_info;

// The first attribute whose name equals `name` ignoring case, or null (also for a null node or name).
cleaner_attr_info* FindAttribute(const cleaner_node_info* node, const char* name);
// The value of that attribute: "" for one without a value, null when there is none. The text belongs
// to the tree.
const char* GetAttributeValue(const cleaner_node_info* node, const char* name);
