// Attribute lookups (see attributes.h).
#include "htmlimport/attributes.h"

#include <strings.h>

#include "htmlimport/cleaner_tree.h"

cleaner_attr_info* FindAttribute(const cleaner_node_info* node, const char* name) {
  if (!node || !name) return nullptr;
  for (cleaner_attr_info* attribute = node->attributes; attribute; attribute = attribute->next)
    if (attribute->name && strcasecmp(attribute->name, name) == 0) return attribute;
  return nullptr;
}

const char* GetAttributeValue(const cleaner_node_info* node, const char* name) {
  const cleaner_attr_info* attribute = FindAttribute(node, name);
  if (!attribute) return nullptr;
  return attribute->value ? attribute->value : "";
}
