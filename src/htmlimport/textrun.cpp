// Text runs of the HTML import (see textrun.h).
#include "htmlimport/textrun.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/walk.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/attachbuilder.h"
#include "richtext/records/colors.h"
#include "richtext/records/textsearch.h"

namespace {

constexpr std::uint16_t kUtf8 = 171;
constexpr std::uint16_t kSigColour = 210;
// Source bytes per text record: a record's length is a 16-bit field and LMBCS may take more bytes than
// UTF-8, so long texts go in pieces (cut between characters), nothing left out.
constexpr std::size_t kTextPiece = 16000;

bool IsTag(const cleaner_node_info* n) { return n && (n->kind == kNodeStartTag || n->kind == kNodeStartEndTag); }

bool NamedNoCase(const cleaner_node_info* n, std::string_view name) { return IsElementNoCase(n, name); }

// The run's font work for one piece.
struct Piece {
  FONTID font{};
  bool styled = false;
  bool colour_pending = false;
  bool colour_made_here = false;  // an empty colour record made for a highlight
  COLOR_VALUE colour{};
};

// FNV-1a of a text: a colour cache entry is compared whole only when this agrees.
std::uint64_t TextKey(std::string_view text) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : text) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

// ParseColor of a text with a fresh index and flags (0), remembered per thread for the last texts: a page
// names the same few colours for run after run, and the palette search behind a colour is long.
plat::STATUS ParseColorFresh(const char* text, std::uint16_t* index, PackedRGB* rgb, std::uint16_t* flags) {
  struct Remembered {
    std::string text;
    std::uint64_t key = 0;  // TextKey of the text: most texts of a page differ in it, so few are compared
    plat::STATUS status = 0;
    std::uint16_t index = 0;
    PackedRGB rgb = 0;
    std::uint16_t flags = 0;
    bool used = false;
  };
  thread_local std::array<Remembered, 16> memory;
  thread_local std::size_t next_slot = 0;
  *index = 0;
  *flags = 0;
  if (!text) return ParseColor(text, index, rgb, flags);
  const std::string_view wanted(text);
  const std::uint64_t key = TextKey(wanted);
  for (const Remembered& r : memory) {
    if (r.used && r.key == key && r.text == wanted) {
      *index = r.index;
      *rgb = r.rgb;
      *flags = r.flags;
      return r.status;
    }
  }
  const plat::STATUS status = ParseColor(text, index, rgb, flags);
  if (wanted.size() <= 64) {
    Remembered& slot = memory[next_slot];
    next_slot = (next_slot + 1) % memory.size();
    slot.text.assign(wanted);
    slot.key = key;
    slot.status = status;
    slot.index = *index;
    slot.rgb = *rgb;
    slot.flags = *flags;
    slot.used = true;
  }
  return status;
}

void SetColourFromText(Piece& p, const char* text, bool always_record) {
  std::uint16_t index = 0, flags = 0;
  PackedRGB rgb = 0;
  if (ParseColorFresh(text, &index, &rgb, &flags) != 0) return;
  p.font.color = static_cast<std::uint8_t>(index);
  if (rgb || always_record) {
    p.colour_pending = true;
    p.colour = COLOR_VALUE{flags, static_cast<std::uint8_t>(rgb & 0xFF), static_cast<std::uint8_t>((rgb >> 8) & 0xFF),
                           static_cast<std::uint8_t>((rgb >> 16) & 0xFF), 0};
  }
}

void Clear(std::uint8_t& attrib, std::uint8_t bits) { attrib = static_cast<std::uint8_t>(attrib & ~bits); }

std::uint8_t FaceOfCssFamily(std::string_view value, AlterContext* c) {
  value = value.substr(0, value.find(','));
  if (!value.empty() && value.front() == '\'') value.remove_prefix(1);
  if (value.size() > 1 && value.back() == '\'') value.remove_suffix(1);
  for (const char* n : {"serif", "Roman", "Default Serif"})
    if (plat::EqualsNoCase(value, n)) return 0;
  for (const char* n : {"sans-serif", "swiss", "Default Sans Serif"})
    if (plat::EqualsNoCase(value, n)) return 1;
  for (const char* n : {"monospace", "Courier", "Default Monospace"})
    if (plat::EqualsNoCase(value, n)) return 4;
  NuvexRTItem* item = ImportTargetItem(c);
  return item ? item->DefineFont(std::string(value).c_str()) : 0;
}

// Applies one font element's attributes (step order: face, size, colour as met).
void ApplyFontElement(AlterContext* c, htmlimport_info* import, cleaner_node_info* element, FONTID& font,
                      bool& size_reset) {
  for (const cleaner_attr_info* a = element->attributes; a; a = a->next) {
    if (!a->name || !a->value) continue;
    const bool face = plat::EqualsNoCase(a->name, "face");
    const bool size = plat::EqualsNoCase(a->name, "size");
    if ((face || size) && !size_reset) {
      font.size = import->base_point_size;
      size_reset = true;
    }
    if (face) {
      StyleValue own;
      own.text = GetStyleValue(element, "font-family", &own.allocated, nullptr);
      font.face = ResolveFaceName(own ? own.text : a->value, c, import);
    } else if (size) {
      font.size = HtmlSizeValueToPoints(import, a->value, font.size);
    } else if (plat::EqualsNoCase(a->name, "color")) {
      std::snprintf(import->font_colour_text, sizeof import->font_colour_text, "%s", a->value);
    }
  }
}

// What the run's walks up from its parent can meet: `letters` its ChainStyleLetters (a property whose
// letter is missing is plain: no style lookup from there up can find it), `names` its ChainNames. A walk
// that, for a plain property, looks only for names or attributes of groups the chain lacks finds nothing
// and is passed over; with lookup tracing on (debug level above 3) every walk runs, so that its trace
// lines stay.
struct Chain {
  std::uint32_t letters = kAllStyleLetters;
  std::uint32_t names = 0;
  bool traced = false;
  bool Plain(const char* property) const { return (letters & StyleLetterBit(property)) == 0; }
  // Whether a walk that looks only for names of `groups` may find anything.
  bool Has(std::uint32_t groups) const { return (names & groups) != 0 || traced; }
  // Whether a walk for `property` that, where the property is plain, can only find the names or
  // attributes of `groups` may find anything.
  bool May(const char* property, std::uint32_t groups) const { return !Plain(property) || Has(groups); }
};

// Step 7: font elements among the ancestors, outermost first, through the font stack.
void ApplyFontElements(AlterContext* c, htmlimport_info* import, cleaner_node_info* from, Piece& p,
                       const Chain& chain) {
  if (!chain.Has(kChainFont)) {
    import->font_depth = 0;
    return;
  }
  std::vector<cleaner_node_info*> fonts;
  for (cleaner_node_info* up = from; up; up = up->parent)
    if (NamedNoCase(up, "font")) fonts.push_back(up);
  bool size_reset = false;
  import->font_depth = 0;
  for (auto it = fonts.rbegin(); it != fonts.rend(); ++it) {
    if (import->font_depth > 8) import->font_depth = 9;
    if (import->font_depth != 0) p.font = import->font_stack[import->font_depth];
    ApplyFontElement(c, import, *it, p.font, size_reset);
    import->font_depth = static_cast<std::uint16_t>(std::min(import->font_depth + 1, 9));
    import->font_stack[import->font_depth] = p.font;
    p.styled = true;
  }
}

void Decoration(htmlimport_info* import, cleaner_node_info* from, Piece& p, const Chain& chain) {
  if (!chain.May("text-decoration", kChainDecoration)) return;
  const bool plain = chain.Plain("text-decoration");
  StyleValue found;
  for (cleaner_node_info* up = from; up; up = up->parent) {
    if (NamedNoCase(up, "u") || NamedNoCase(up, "a")) {
      p.font.attrib |= ATTRIB_UNDERLINE;
    } else if (NamedNoCase(up, "s") || NamedNoCase(up, "strike")) {
      p.font.attrib |= ATTRIB_STRIKE;
    } else if (!found && !plain && IsTag(up)) {
      found.text = GetStyleValue(up, "text-decoration", &found.allocated, import->style_rules);
    }
  }
  if (!found) return;
  p.styled = true;
  if (ContainsNoCase(found.text, "none")) {
    Clear(p.font.attrib, ATTRIB_UNDERLINE | ATTRIB_STRIKE);
    return;
  }
  if (ContainsNoCase(found.text, "underline")) p.font.attrib |= ATTRIB_UNDERLINE;
  if (ContainsNoCase(found.text, "line-through")) p.font.attrib |= ATTRIB_STRIKE;
}

const char* Lookup(cleaner_node_info* from, const char* property, const char* attribute, const char* n1,
                   const char* n2, const char* n3, const char* n4, std::uint16_t* how, int inherit,
                   StyleValue& out, const CssRuleList* rules) {
  out.Reset();
  out.text = StyleAttrElem(from, property, attribute, n1, n2, n3, n4, how, inherit, &out.allocated, rules);
  return out.text;
}

void Size(htmlimport_info* import, cleaner_node_info* from, Piece& p, const Chain& chain) {
  if (import->heading_point_size) {
    p.font.size = static_cast<std::uint8_t>(std::min<int>(import->heading_point_size, 255));
    return;
  }
  // Where font-size is plain the walk below only ends early at a font element with a size.
  if (!chain.May("font-size", 0)) return;
  const bool plain = chain.Plain("font-size");
  // A superscript or subscript is shown at four fifths of its point size, so a page gives the size of
  // such a run, on an element around its sup or sub, as that shown size (cut to whole points): the
  // point size read back is the smallest one that shows at it, so the size stays what it was.
  const bool script = (p.font.attrib & (ATTRIB_SUPERSCRIPT | ATTRIB_SUBSCRIPT)) != 0;
  bool above_script = false;
  for (cleaner_node_info* up = from; up; up = up->parent) {
    if (NamedNoCase(up, "font") && FindAttribute(up, "size")) return;
    const bool script_element = NamedNoCase(up, "sup") || NamedNoCase(up, "sub");
    if (plain || !IsTag(up)) {
      above_script = above_script || script_element;
      continue;
    }
    StyleValue v;
    v.text = GetStyleValue(up, "font-size", &v.allocated, import->style_rules);
    if (v) {
      const std::uint8_t shown = CssFontSizeToPoints(import, v.text, p.font.size, p.font.size);
      p.font.size = script && above_script ? static_cast<std::uint8_t>(std::min(255, (shown * 5 + 3) / 4)) : shown;
      p.styled = true;
      return;
    }
    above_script = above_script || script_element;
  }
}

void Colour(htmlimport_info* import, cleaner_node_info* from, Piece& p, const Chain& chain) {
  const bool in_link = NamedNoCase(from, "a");
  StyleValue v;
  std::uint16_t how = 0;
  if (chain.May("color", kChainColourAttr))
    Lookup(from, "color", "color", nullptr, nullptr, nullptr, nullptr, &how, in_link ? 0 : 1, v, import->style_rules);
  if (v) {
    p.styled = true;
    if (!*v.text) return;
    std::uint16_t index = 0, flags = 0;
    PackedRGB rgb = 0;
    if (ParseColorFresh(v.text, &index, &rgb, &flags) != 0) return;
    if (rgb == 0 && import->font_colour_text[0]) {
      SetColourFromText(p, import->font_colour_text, false);
    } else {
      SetColourFromText(p, v.text, false);
    }
    return;
  }
  if (in_link) {
    p.font.color = 4;
  } else if (import->font_colour_text[0]) {
    SetColourFromText(p, import->font_colour_text, true);
  }
}

void Face(AlterContext* c, htmlimport_info* import, cleaner_node_info* from, Piece& p, const Chain& chain) {
  const bool plain = chain.Plain("font-family");
  bool monospace = false;
  StyleValue v;
  for (cleaner_node_info* up = chain.May("font-family", kChainFont | kChainMonospace) ? from : nullptr; up && !v; up = up->parent) {
    if (NamedNoCase(up, "font") && FindAttribute(up, "face")) return;
    if (!plain && IsTag(up)) v.text = GetStyleValue(up, "font-family", &v.allocated, import->style_rules);
    if (!v && (NamedNoCase(up, "tt") || NamedNoCase(up, "samp") || NamedNoCase(up, "code") || NamedNoCase(up, "kbd"))) {
      monospace = true;
      break;
    }
  }
  if ((!v && monospace) || (v && plat::StartsWithNoCase(v.text, "monotype"))) {
    p.font.face = 4;
    p.styled = true;
    return;
  }
  if (!v) {
    if (import->preformatted) p.font.face = 4;
    return;
  }
  p.font.face = FaceOfCssFamily(v.text, c);
  p.styled = true;
}

struct Highlight {
  const char* value;
  std::uint16_t flags;
};
constexpr Highlight kHighlights[] = {
    {"#ffffc2", 0x8000}, {"rgb(255,255,194)", 0x8000}, {"rgba(255,255,194,0.7)", 0x8000},
    {"rgb(255, 255, 194)", 0x8000}, {"yellow", 0x8000}, {"green", 0x8000},
    {"#ffe0e6", 0x4000}, {"rgb(255,224,230)", 0x4000}, {"rgba(255,224,230,0.7)", 0x4000},
    {"rgb(255, 224, 230)", 0x4000}, {"pink", 0x4000}, {"red", 0x4000},
    {"#e0ffff", 0x2000}, {"rgb(224,255,255)", 0x2000}, {"rgb(224,255,255,0.7)", 0x2000},
    {"rgb(224, 255, 255)", 0x2000}, {"blue", 0x2000}, {"aqua", 0x2000},
};

void HighlightStep(htmlimport_info* import, cleaner_node_info* from, Piece& p, const Chain& chain) {
  if (!chain.May("background-color", 0)) return;
  const bool plain = chain.Plain("background-color");
  StyleValue v;
  for (cleaner_node_info* up = from; up && !v; up = up->parent) {
    if (NamedNoCase(up, "td") || NamedNoCase(up, "th")) break;
    if (!plain && IsTag(up)) v.text = GetStyleValue(up, "background-color", &v.allocated, import->style_rules);
  }
  if (!v) return;
  p.styled = true;
  if (!p.colour_pending) {
    p.colour_pending = true;
    p.colour_made_here = true;
    p.colour = COLOR_VALUE{};
  }
  for (const Highlight& h : kHighlights) {
    if (plat::EqualsNoCase(v.text, h.value)) {
      p.colour.flags = h.flags;
      return;
    }
  }
  if (p.colour_made_here) {
    p.colour_pending = false;
    p.colour_made_here = false;
  }
}

// Blanks a found word of the working copy; true when it was there.
bool TakeWord(std::string& text, std::string_view word) {
  const std::string lower = plat::ToLowerAscii(text);
  const std::size_t at = lower.find(plat::ToLowerAscii(word));
  if (at == std::string::npos) return false;
  std::fill(text.begin() + static_cast<long>(at), text.begin() + static_cast<long>(at + word.size()), ' ');
  return true;
}

void FontShorthand(AlterContext* c, htmlimport_info* import, cleaner_node_info* style_node, cleaner_node_info* from,
                   Piece& p, const Chain& chain) {
  StyleValue v;
  if (chain.May("font", 0))
    Lookup(from, "font", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 1, v, import->style_rules);
  if (!v) {
    if (const char* size = GetAttributeValue(style_node, "size"); size && *size)
      p.font.size = HtmlSizeValueToPoints(import, size, p.font.size);
    return;
  }
  std::string text(v.text);
  if (TakeWord(text, "none")) Clear(p.font.attrib, ATTRIB_UNDERLINE | ATTRIB_STRIKE);
  if (TakeWord(text, "normal") || TakeWord(text, "lighter")) Clear(p.font.attrib, ATTRIB_BOLD | ATTRIB_ITALIC);
  if (TakeWord(text, "italic")) p.font.attrib |= ATTRIB_ITALIC;
  if (TakeWord(text, "bolder") || TakeWord(text, "bold")) p.font.attrib |= ATTRIB_BOLD;
  const std::string lower = plat::ToLowerAscii(text);
  for (const char* unit : {"pt", "px", "pc", "em"}) {
    const std::size_t at = lower.find(unit);
    if (at == std::string::npos) continue;
    std::size_t begin = at;
    while (begin > 0 && ((text[begin - 1] >= '0' && text[begin - 1] <= '9') || text[begin - 1] == '.')) --begin;
    const double number = LeadingNumber(std::string_view(text).substr(begin, at - begin));
    const std::string_view u(unit);
    if (u == "pt") p.font.size = ClampPoints(number);
    else if (u == "px") p.font.size = ClampPoints(RoundHalfUp(number * 0.77));
    else if (u == "pc") p.font.size = ClampPoints(number * 12);
    else p.font.size = number * import->base_point_size < 2 ? 2 : ClampPoints(RoundHalfUp(number * import->base_point_size));
    std::fill(text.begin() + static_cast<long>(begin), text.begin() + static_cast<long>(at + 2), ' ');
    break;
  }
  std::string_view rest(text);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\n' || rest.front() == '\r' || rest.front() == '\t'))
    rest.remove_prefix(1);
  if (rest.empty()) return;
  std::string_view name;
  if (rest.front() == '"' || rest.front() == '\'') {
    const std::size_t close = rest.find(rest.front(), 1);
    name = rest.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  } else {
    name = rest.substr(0, rest.find(','));
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  }
  if (name.empty()) return;
  NuvexRTItem* item = ImportTargetItem(c);
  p.font.face = item ? item->DefineFont(std::string(name).c_str()) : 0;
}

// Steps 3 to 18: the piece's font and pending colour record.
Piece PieceFont(AlterContext* c, htmlimport_info* import, cleaner_node_info* style_node) {
  Piece p;
  p.font = DefaultImportFont(import);
  cleaner_node_info* from = style_node->parent;
  const CssRuleList* rules = import->style_rules;
  Chain chain;
  chain.names = ChainNames(from);
  chain.traced = LookupDebugLevel() > 3;
  // Headings.
  for (cleaner_node_info* up = chain.Has(kChainHeading) ? from : nullptr; up; up = up->parent) {
    if (!IsTag(up) || !up->element || std::strlen(up->element) != 2 || plat::AsciiLower(up->element[0]) != 'h' ||
        up->element[1] < '1' || up->element[1] > '6')
      continue;
    const int level = up->element[1] - '1';
    p.font.attrib |= ATTRIB_BOLD;
    const FONTID format = import->heading_fonts[level];
    static constexpr std::uint8_t kSizes[6] = {20, 16, 12, 10, 9, 7};
    if (format.size >= 1 && format.size <= 64) {
      p.font.size = format.size;
      p.font.attrib = format.attrib;
    } else {
      p.font.size = kSizes[level];
    }
    break;
  }
  ApplyFontElements(c, import, from, p, chain);
  chain.letters = ChainStyleLetters(from, rules);
  Decoration(import, from, p, chain);
  StyleValue v;
  std::uint16_t how = 0;
  if (chain.May("font-weight", kChainBold) && Lookup(from, "font-weight", nullptr, "b", "strong", nullptr, nullptr, &how, 1, v, rules)) {
    p.styled = true;
    if (how >= 3 || ContainsNoCase(v.text, "bold")) p.font.attrib |= ATTRIB_BOLD;
    else if (ContainsNoCase(v.text, "lighter")) Clear(p.font.attrib, ATTRIB_BOLD);
  }
  if (chain.May("font-style", kChainItalic) && Lookup(from, "font-style", nullptr, "i", "em", "var", "dfn", &how, 1, v, rules)) {
    p.styled = true;
    if (how >= 3) {
      p.font.attrib |= ATTRIB_ITALIC;
      if (how >= 5 && p.font.face == 1) p.font.face = 0;
    } else if (ContainsNoCase(v.text, "italic")) {
      p.font.attrib |= ATTRIB_ITALIC;
    }
  }
  if (chain.Has(kChainSubSup) && Lookup(from, nullptr, nullptr, "sub", "sup", nullptr, nullptr, &how, 1, v, rules))
    p.font.attrib |= how == 3 ? ATTRIB_SUBSCRIPT : ATTRIB_SUPERSCRIPT;
  Size(import, from, p, chain);
  Colour(import, from, p, chain);
  import->right_to_left = 0;
  if (chain.May("direction", kChainDirAttr) && Lookup(from, "direction", "dir", nullptr, nullptr, nullptr, nullptr, &how, 1, v, rules) &&
      plat::EqualsNoCase(v.text, "rtl")) {
    import->right_to_left = 1;
    p.styled = true;
  }
  Face(c, import, from, p, chain);
  HighlightStep(import, from, p, chain);
  if (!p.styled || p.colour_made_here) FontShorthand(c, import, style_node, from, p, chain);
  if (import->heading_point_size) p.font.attrib |= ATTRIB_BOLD;
  return p;
}

struct Marker {
  std::size_t open = 0;        // offset of "("
  std::size_t name_begin = 0;
  std::size_t name_end = 0;
  std::size_t close_length = 0;
};

// Step 5: the first marker form at a "(" of the piece, or false.
bool FindMarker(std::string_view text, std::size_t s, Marker* m) {
  struct Form {
    std::string_view prefix;
    std::string_view close;
  };
  static constexpr Form kForms[] = {{"((", "))"}, {"(See attached file: '", "')"}, {"(See attached file: ", ")"},
                                    {"(Attached file: '", "')"}, {"(Attached file: ", ")"}};
  for (const Form& f : kForms) {
    if (text.size() < s + f.prefix.size() + 1 || text.substr(s, f.prefix.size()) != f.prefix) continue;
    const std::size_t begin = s + f.prefix.size();
    const std::size_t close = text.find(f.close, begin);
    if (close == std::string_view::npos) continue;
    *m = Marker{s, begin, close, f.close.size()};
    return true;
  }
  return false;
}

attachment_entry_info* MatchMarker(attachment_entry_info* list, std::string_view name, std::string* translated) {
  if (name.size() < 2) return nullptr;
  if (name.size() > 128) name = name.substr(0, 127);
  char buffer[256] = {};
  const std::uint32_t n = TranslateToLMBCS(nullptr, name.data(), static_cast<std::int32_t>(name.size()), buffer,
                                           sizeof buffer, kUtf8);
  translated->assign(buffer, std::min<std::size_t>(n, sizeof buffer - 1));
  for (attachment_entry_info* e = list; e; e = e->next)
    if (!e->mark && plat::EqualsNoCase(e->stored_name, *translated)) return e;
  return nullptr;
}

// The single-blank rule: a lone blank after a span or font whose first child is a non-empty text.
bool SingleBlankAfterStyledText(const htmlimport_info* import, const cleaner_node_info* node, std::string_view text) {
  if (text != " ") return false;
  const cleaner_node_info* prev = node->prev;
  if (!NamedNoCase(prev, "span") && !NamedNoCase(prev, "font")) return false;
  const cleaner_node_info* first = prev->content;
  return first && first->kind == kNodeText && !NodeText(import->parser, first).empty();
}

// The part's text in LMBCS, appended to `out`: translated from the import's charset, or its bytes as
// they are when the translation fails or gives nothing.
void AppendTranslated(const htmlimport_info* import, std::string_view part, std::string& out) {
  const std::size_t at = out.size();
  out.resize(at + part.size() * 3 + 16);
  const std::uint16_t source = import->charset ? import->charset : kUtf8;
  const std::uint32_t n = TranslateToLMBCS(nullptr, part.data(), static_cast<std::int32_t>(part.size()),
                                           out.data() + at, static_cast<std::uint32_t>(out.size() - at), source);
  if (n > 0 && n < out.size() - at) {
    out.resize(at + n);
  } else {
    out.resize(at);
    out.append(part);
  }
}

// The bytes to write for one source part, into `out`. Preformatted text keeps its line ends as zero
// bytes (line breaks inside the paragraph); each line between them is translated on its own, since a
// multi-byte LMBCS character may hold a byte that looks like a line end.
void Convert(const htmlimport_info* import, std::string_view part, std::string& out) {
  out.clear();
  if (!import->preformatted) {
    AppendTranslated(import, part, out);
    return;
  }
  for (std::size_t end = part.find_first_of("\r\n"); ; end = part.find_first_of("\r\n")) {
    if (end != 0) AppendTranslated(import, part.substr(0, end), out);
    if (end == std::string_view::npos) return;
    out += '\0';
    part.remove_prefix(end + 1);
  }
}

// The converted bytes of the piece being written, kept per thread: nearly every text run writes one, and
// its buffer (at most three bytes per source byte of a piece) is reused instead of allocated each time.
// AppendImportText copies the bytes, so nothing holds on to it between pieces.
std::string& PieceBytes() {
  thread_local std::string bytes;
  return bytes;
}

// Step 19: the records of one piece.
std::uint16_t WritePiece(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::string_view piece,
                         const Piece& p) {
  if (piece.empty() || SingleBlankAfterStyledText(import, node, piece)) return 0;
  std::uint8_t header[8] = {};
  plat::StoreU16(header, import->right_to_left ? kSigImportTextRtl : kSigImportText);
  plat::StoreU16(header + 2, 8);
  StoreFontId(header + 4, p.font);
  SetItemFont(c, p.font);
  const std::uint16_t form = import->right_to_left ? kSigImportTextRtl : kSigImportText;
  std::uint16_t status = 0;
  if (p.colour_pending) status = AppendImportBegin(form, 0, import);
  // A lone blank between two styled inline elements joins the text before it.
  std::string tail;
  const cleaner_node_info* parent = node->parent;
  if (!node->next && (NamedNoCase(parent, "span") || NamedNoCase(parent, "font")) && parent->next &&
      parent->next->kind == kNodeText && NodeText(import->parser, parent->next) == " ")
    tail = " ";
  std::string_view rest = piece;
  bool wrote = false;
  while (!rest.empty()) {
    std::size_t n = std::min(rest.size(), kTextPiece);
    // Cut between characters: never inside a UTF-8 sequence.
    while (n < rest.size() && n > 1 && (static_cast<unsigned char>(rest[n]) & 0xC0) == 0x80) --n;
    std::string& bytes = PieceBytes();
    Convert(import, rest.substr(0, n), bytes);
    rest.remove_prefix(n);
    if (rest.empty()) bytes += tail;
    if (!wrote && rest.empty() && SingleBlankAfterStyledText(import, node, bytes)) break;
    status = AppendImportText(bytes.data(), static_cast<std::uint32_t>(bytes.size()), header, import);
    wrote = true;
  }
  if (p.colour_pending) {
    std::uint8_t record[8] = {static_cast<std::uint8_t>(kSigColour), 8, 0, 0, p.colour.red, p.colour.green,
                              p.colour.blue, 0};
    plat::StoreU16(record + 2, p.colour.flags);
    status = AppendImportRecord(record, kSigColour, 8, import);
    SetImportStatus(import, status);
    const std::uint16_t end = AppendImportEnd(form, 0, import);
    if (end) status = end;
  }
  return status;
}

}  // namespace

std::uint16_t ConvertHtmlTextRun(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node || !import->parser) return 0;
  const std::string_view all = NodeText(import->parser, node);
  NuvexRTItem* item = ImportTargetItem(c);
  attachment_entry_info* attachments = item && item->state ? item->state->attachments : nullptr;
  std::uint16_t status = 0;
  std::size_t start = 0;
  const std::size_t end = all.size();
  while (node->end != 0 && start < end) {
    std::size_t piece_end = end;
    const std::uint16_t saved_depth = import->fixed_font_mode ? 0 : import->font_depth;
    Piece p;
    Marker marker;
    attachment_entry_info* matched = nullptr;
    std::string marker_name;
    if (import->fixed_font_mode) {
      p.font = import->fixed_font;
    } else {
      // Blanks between two styled inline elements take the styling of the first.
      cleaner_node_info* style_node = node;
      const std::string_view text = all.substr(start, piece_end - start);
      if (!text.empty() && text[0] == ' ' && text.find_first_not_of(' ') == std::string_view::npos &&
          (NamedNoCase(node->prev, "font") || NamedNoCase(node->prev, "span")) && node->prev->content)
        style_node = node->prev->content;
      if (attachments) {
        for (std::size_t s = start; s + 2 < end && !matched; ++s) {
          if (all[s] != '(' || s + 4 >= end) continue;
          if (!FindMarker(all.substr(0, end), s, &marker)) continue;
          matched = MatchMarker(attachments, all.substr(marker.name_begin, marker.name_end - marker.name_begin),
                                &marker_name);
          if (matched) piece_end = s > start ? s - 1 : start;
          break;  // a marker naming no attachment stays as text
        }
      }
      p = PieceFont(c, import, style_node);
    }
    const std::uint16_t written = WritePiece(c, import, node, all.substr(start, piece_end - start), p);
    if (written || status == 0) status = written;
    if (import->font_depth > 8) import->font_depth = 9;
    if (import->font_depth != 0) {
      import->font_stack[import->font_depth] = p.font;
      import->font_depth = saved_depth;
      SetItemFont(c, import->font_stack[import->font_depth]);
    }
    if (matched) {
      const char* file = matched->display_name[0] ? matched->display_name : matched->stored_name;
      const char* shown = matched->display_name[0] ? matched->display_name : marker_name.c_str();
      const std::uint16_t icon = AttachFileWithIcon(file, marker_name.c_str(), shown, 1, "AlreadyAttached='Yes'", c);
      if (icon) status = icon;
      matched->mark = 1;
      start = marker.name_end + marker.close_length;
    } else {
      start = piece_end + 1;
    }
  }
  SetItemFont(c, DefaultImportFont(import));
  return status;
}
