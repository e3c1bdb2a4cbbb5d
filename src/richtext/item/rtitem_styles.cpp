// The item's style mappings: the fonts the renderer maps to CSS classes, kept in the item state.
#include <cstring>

#include "richtext/item/rtitem.h"

// Walks to the tail before linking, so mappings keep their creation order and, of two with the
// same font id, the lookup finds the earlier one.
void NuvexRTItem::CreateInternalStyleMapping(const char* css_class, const char* css_style, std::uint32_t font_id) {
  if (!state) return;
  auto* node = new _StyleMapping_Info;
  node->flags = kStyleMappingInternal;
  node->font_id = font_id;
  if (css_class) std::strncpy(node->css_class, css_class, sizeof node->css_class - 1);
  if (css_style) std::strncpy(node->css_style, css_style, sizeof node->css_style - 1);
  _StyleMapping_Info** link = &state->internal_style_mappings;
  while (*link) link = &(*link)->next;
  *link = node;
}

// A nonzero `internal` picks the list that CreateInternalStyleMapping fills. The result is the
// list's own node, not a copy; null means no state or no match.
_StyleMapping_Info* NuvexRTItem::GetStyleMappingByFontID(std::uint32_t font_id, int internal) {
  if (!state) return nullptr;
  for (_StyleMapping_Info* node = internal ? state->internal_style_mappings : state->user_style_mappings; node;
       node = node->next) {
    if ((node->flags & (kStyleMappingUser | kStyleMappingInternal)) && node->font_id == font_id) return node;
  }
  return nullptr;
}
