// Attribute lookups (see attributes.h).
#include "htmlimport/attributes.h"

#include <strings.h>

#include "htmlimport/cleaner_tree.h"
#include "platform/core/text.h"

namespace {

// True when two bytes are ASCII and differ without regard to case: names starting so never compare equal.
bool FirstBytesDiffer(char a, char b) {
  if ((static_cast<unsigned char>(a) | static_cast<unsigned char>(b)) >= 0x80) return false;
  return plat::AsciiLower(a) != plat::AsciiLower(b);
}

}  // namespace

cleaner_attr_info* FindAttribute(const cleaner_node_info* node, const char* name) {
  if (!node || !name) return nullptr;
  // A name whose first byte differs from the asked one's as ASCII letters (or as other ASCII bytes) is
  // passed over without the whole comparison; anything else is compared in full.
  const char first = name[0];
  for (cleaner_attr_info* attribute = node->attributes; attribute; attribute = attribute->next) {
    if (!attribute->name) continue;
    if (FirstBytesDiffer(attribute->name[0], first)) continue;
    if (strcasecmp(attribute->name, name) == 0) return attribute;
  }
  return nullptr;
}

const char* GetAttributeValue(const cleaner_node_info* node, const char* name) {
  const cleaner_attr_info* attribute = FindAttribute(node, name);
  if (!attribute) return nullptr;
  return attribute->value ? attribute->value : "";
}
