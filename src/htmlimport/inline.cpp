// Inline elements of the main walk (see inline.h).
#include "htmlimport/inline.h"

#include <algorithm>
#include <cstdio>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "platform/core/text.h"

void ConvertFontStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node) return;
  import->font_colour_text[0] = '\0';
  const std::uint16_t depth = std::min<std::uint16_t>(import->font_depth, 9);
  FONTID font = import->font_stack[depth];
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
    if (!a->name || !a->value) continue;
    if (plat::EqualsNoCase(a->name, "face")) {
      font.face = ResolveFaceName(a->value, c, import);
    } else if (plat::EqualsNoCase(a->name, "size")) {
      font.size = HtmlSizeValueToPoints(import, a->value, font.size);
    } else if (plat::EqualsNoCase(a->name, "color")) {
      std::snprintf(import->font_colour_text, sizeof import->font_colour_text, "%s", a->value);
    }
  }
  import->font_depth = static_cast<std::uint16_t>(std::min(depth + 1, 9));
  import->font_stack[import->font_depth] = font;
  SetItemFont(c, font);
}

void ConvertFontEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node) return;
  if (import->font_depth > 0) import->font_depth = static_cast<std::uint16_t>(std::min(import->font_depth - 1, 8));
  SetItemFont(c, import->font_stack[import->font_depth]);
  import->font_colour_text[0] = '\0';
  for (const cleaner_node_info* up = node->parent; up; up = up->parent) {
    if (!up->element || !plat::EqualsNoCase(up->element, "font")) continue;
    const char* colour = GetAttributeValue(up, "color");
    if (!colour || !*colour) continue;
    std::snprintf(import->font_colour_text, sizeof import->font_colour_text, "%s", colour);
    break;
  }
}
