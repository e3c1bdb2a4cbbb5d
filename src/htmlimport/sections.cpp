// Recognition of collapsible section headers and its tree searches (see sections.h).
#include "htmlimport/sections.h"

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/specialtables.h"
#include "htmlimport/treesearch.h"
#include "platform/core/text.h"

namespace {

constexpr std::string_view kBlanks = " \n\r";

bool IsTextNode(const cleaner_node_info* n) { return n && n->kind == kNodeText; }

bool HasVisible(std::string_view text) { return text.find_first_not_of(kBlanks) != std::string_view::npos; }

std::string_view TextOf(const cleaner_parser_info* parser, const cleaner_node_info* n) {
  return parser && n ? NodeText(parser, n) : std::string_view();
}

bool IsCell(const cleaner_node_info* n) { return IsElementNamed(n, "td") || IsElementNamed(n, "th"); }

// The collapse image: src holding "_a_collapse" or the alt text of a collapsed section, ignoring case.
cleaner_node_info* FindCollapseImage(cleaner_node_info* first) {
  if (cleaner_node_info* img = FindElementWithAttribute(first, "img", "src", "_a_collapse", true)) return img;
  return FindElementWithAttribute(first, "img", "alt", "Inactive - section collapsed", false);
}

// The twisty text of a header: the expanded glyph first, then the collapsed one.
cleaner_node_info* FindTwisty(const cleaner_parser_info* parser, cleaner_node_info* node) {
  if (cleaner_node_info* g = FindTextWithPrefix(parser, node, nullptr, kTwistyExpanded, true)) return g;
  return FindTextWithPrefix(parser, node, nullptr, kTwistyCollapsed, true);
}

void CopyText(htmlimport_info* import, cleaner_node_info* text, char* buffer, std::uint16_t capacity,
              const char* fallback = nullptr, std::uint16_t skip = 0) {
  if (buffer) CopyNodeText(import, text, buffer, capacity, fallback, 1, skip);
}

// The title of a twisty header: the glyph's own text after the glyph ("No subject" when only blanks
// follow), or, for a glyph alone in a font or span, the first visible text after it in `scope`. False when
// neither applies (the glyph stands alone in some other element).
bool TwistyTitle(htmlimport_info* import, cleaner_node_info* scope, cleaner_node_info* glyph, char* title) {
  if (TextOf(import->parser, glyph).size() > 3) {
    CopyText(import, glyph, title, kSectionTitleSize, "No subject", 3);
    return true;
  }
  if (!IsElementNamed(glyph->parent, "font") && !IsElementNamed(glyph->parent, "span")) return false;
  if (cleaner_node_info* text = FindVisibleText(import->parser, scope, glyph, 0))
    CopyText(import, text, title, kSectionTitleSize);
  return true;
}

// Colour and font of a header class "sctnh-RRGGBB<font number>".
void ClassColourAndFont(const char* cls, std::uint32_t* title_font, PackedRGB* title_colour,
                        std::uint16_t* colour_flags) {
  const char* from = std::strstr(cls, "sctnh-");
  const std::size_t length = std::strlen(from);
  if (title_colour && length > 11) {
    const std::string hex = "#" + std::string(from + 6, 6);
    std::uint16_t flags = 0;
    *title_colour = ParseCSSColor(hex.c_str(), &flags);
    if (colour_flags) *colour_flags = flags;
  }
  if (title_font && length > 13) {
    // A number that does not fit 32 bits is no font: the caller's preset stays.
    std::uint32_t font = 0;
    const char* begin = from + 12;
    const auto [end, error] = std::from_chars(begin, from + length, font);
    if (error == std::errc() && end != begin) *title_font = font;
  }
}

// A collapse image header (the title is the first visible text beside the image).
int ImageHeader(htmlimport_info* import, cleaner_node_info* image, char* first_text, char* title, char* second_text) {
  const std::uint32_t start = image->end < 2 ? 0 : image->end - 1;
  cleaner_node_info* text = FindVisibleText(import->parser, image->parent, nullptr, start);
  if (!text) return 0;
  if (first_text) first_text[0] = '\0';
  if (second_text) second_text[0] = '\0';
  CopyText(import, text, title, kSectionTitleSize);
  return 1;
}

}  // namespace

cleaner_node_info* FindAncestorByName(const cleaner_node_info* node, const char* name) {
  if (!node || !name) return nullptr;
  for (cleaner_node_info* p = node->parent; p; p = p->parent)
    if (p->element && plat::EqualsNoCase(p->element, name)) return p;
  return nullptr;
}

cleaner_node_info* FindVisibleText(const cleaner_parser_info* parser, cleaner_node_info* node,
                                   const cleaner_node_info* pass, std::uint32_t min_end) {
  if (!parser || !node) return nullptr;
  for (cleaner_node_info* n = node; n; n = NextNodeInTree(n, node)) {
    if (!IsTextNode(n) || n->end <= n->start) continue;
    if (n == pass) {
      if (n->end > min_end) min_end = n->end;
      continue;
    }
    if (min_end != 0 && n->end <= min_end) continue;
    if (HasVisible(TextOf(parser, n))) return n;
  }
  return nullptr;
}

cleaner_node_info* FindTextWithPrefix(const cleaner_parser_info* parser, cleaner_node_info* node,
                                      const cleaner_node_info* pass, const char* text, bool prefix) {
  if (!parser || !node || !text) return nullptr;
  const std::string_view want(text);
  const auto right_length = [&](std::string_view t) { return prefix ? t.size() >= want.size() : t.size() == want.size(); };
  const auto matches = [&](std::string_view t) { return t.substr(0, want.size()) == want; };
  if (IsTextNode(node) && node->end > node->start && node != pass) {
    const std::string_view t = TextOf(parser, node);
    if (right_length(t)) return matches(t) ? node : nullptr;
    if (HasVisible(t)) return nullptr;
  }
  // One entry per level being searched: the next child to look at. A level that decides "nothing" is
  // dropped and its parent's level goes on with the next child.
  std::vector<cleaner_node_info*> levels{node->content};
  while (!levels.empty()) {
    cleaner_node_info* child = levels.back();
    if (!child) {
      levels.pop_back();
      continue;
    }
    levels.back() = child->next;
    if (child == pass) continue;
    if (IsTextNode(child)) {
      const std::string_view t = TextOf(parser, child);
      if (right_length(t)) {
        if (matches(t)) return child;
        levels.pop_back();
      } else if (HasVisible(t)) {
        levels.pop_back();
      }
      continue;
    }
    if (child->content) levels.push_back(child->content);
  }
  return nullptr;
}

int RecognizeSection(htmlimport_info* import, cleaner_node_info* node, char* first_text, char* title,
                     char* second_text, std::uint32_t* title_font, PackedRGB* title_colour,
                     std::uint16_t* colour_flags) {
  if (!import || !import->parser || !node || !node->content) return 0;
  const cleaner_parser_info* parser = import->parser;
  cleaner_node_info* header = nullptr;
  if (IsElementNamed(node, "table")) {
    cleaner_node_info* parent = node->parent;
    if (!IsElementNamed(parent, "div") || FindDescendantByTag(parent, "table", 2, true) != node) return 0;
    header = parent;
  } else if (IsElementNamed(node, "div")) {
    header = node;
    cleaner_node_info* first = node->content;
    if (IsElementNamed(first, "span") && !first->content && IsElementNamed(first->next, "div")) header = first->next;
  } else {
    return 0;
  }
  cleaner_node_info* first = header->content;
  if (!first) return 0;

  // A header division of class "sctnh-..." holding a twisty.
  if (IsElementNamed(first, "div")) {
    const char* cls = GetAttributeValue(first, "class");
    if (cls && std::strstr(cls, "sctnh-") && title) {
      cleaner_node_info* glyph = FindTwisty(parser, first);
      if (glyph && FindAncestorByName(glyph, "div") == first) {
        ClassColourAndFont(cls, title_font, title_colour, colour_flags);
        if (TwistyTitle(import, first, glyph, title)) return 1;
      }
    }
  }

  if (IsElementNamed(first, "table")) {
    // A header table with a twisty in its first cell.
    if (title) {
      cleaner_node_info* cell = FindDescendantByTag(header, "td", 4, true);
      cleaner_node_info* glyph = cell ? FindTwisty(parser, cell) : nullptr;
      if (glyph && FindAncestorByName(glyph, "table") == first && TwistyTitle(import, cell, glyph, title)) return 1;
    }
    // A three-cell header table: collapse image, first text, title, second text.
    if (cleaner_node_info* image = FindCollapseImage(first->content)) {
      cleaner_node_info* cell = nullptr;
      if (first_text) {
        if (IsCell(image->parent)) cell = image->parent;
        else if (image->parent && IsCell(image->parent->parent)) cell = image->parent->parent;
        else return 0;
        if (IsElementNamed(cell->next, "td")) {
          cell = cell->next;
          if (cleaner_node_info* text = FindVisibleText(parser, cell, nullptr, 0))
            CopyText(import, text, first_text, kSectionTextSize);
        }
      }
      if (title && cell) {
        if (IsElementNamed(cell->next, "td")) cell = cell->next;
        if (cleaner_node_info* text = FindVisibleText(parser, cell, nullptr, 0))
          CopyText(import, text, title, kSectionTitleSize);
      }
      if (second_text && cell && IsElementNamed(cell->next, "td"))
        if (cleaner_node_info* text = FindVisibleText(parser, cell->next, nullptr, 0))
          CopyText(import, text, second_text, kSectionTextSize);
      return 1;
    }
  }

  // A collapse image before the title: among the header's first child and its siblings, or inside a
  // first paragraph or division.
  const bool block = IsElementNamed(first, "p") || IsElementNamed(first, "div");
  if (cleaner_node_info* image = FindCollapseImage(block ? first->content : first))
    return ImageHeader(import, image, first_text, title, second_text);
  return 0;
}
