// Block elements of the main walk (see blocks.h).
#include "htmlimport/blocks.h"

#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"

namespace {
// Leaves fixed-font mode: the font before the heading is current again.
void LeaveFixedFont(AlterContext* c, htmlimport_info* import) {
  if (!import->fixed_font_mode) return;
  SetItemFont(c, import->fixed_font);
  import->fixed_font_mode = 0;
}
}  // namespace

void ConvertBlockStart(AlterContext*, htmlimport_info* import, cleaner_node_info* node) {
  if (IsElement(node, "pre")) import->preformatted = 1;
}

void ConvertBlockEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (IsElement(node, "pre")) import->preformatted = 0;
  if (IsElement(node, "p") || IsElement(node, "blockquote")) LeaveFixedFont(c, import);
}

void ConvertHeadingStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  const int level = node && node->element ? node->element[1] - '1' : 0;
  if (level < 0 || level > 5) return;
  if (!import->style_rules) {
    import->fixed_font_mode = 1;
    import->fixed_font = CurrentItemFont(c);
  }
  static constexpr std::uint8_t kSizes[6] = {20, 16, 12, 10, 9, 7};
  const std::uint8_t size = import->heading_fonts[level].size;
  import->heading_point_size = size == 0 || size > 64 ? kSizes[level] : import->base_point_size;
}

void ConvertHeadingEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info*) {
  LeaveFixedFont(c, import);
  import->heading_point_size = 0;
}
