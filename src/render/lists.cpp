// Lists (see lists.h).
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/lists.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/core/bytes.h"
#include "render/fixedimages.h"
#include "render/fontwriter.h"
#include "session/formattext.h"
#include "render/frame.h"
#include "render/paragraphs.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/colors.h"
#include "richtext/records/pabconsolidate.h"

namespace {

using plat::LoadU16;

constexpr std::uint16_t kBulleted = 0x0400;
constexpr std::uint16_t kNumbered = 0x1000;
constexpr std::uint16_t kSigButton = 0xFFAB;

std::uint16_t Flags(const cdrecord_info* d) { return RecordU16(d, 62); }
std::uint16_t Flags2(const cdrecord_info* d) { return RecordU16(d, 68); }
std::uint16_t FirstLineMargin(const cdrecord_info* d) { return RecordU16(d, 18); }
bool IsNumbered(const cdrecord_info* d) { return (Flags(d) & kNumbered) != 0; }
bool IsListDefinition(const cdrecord_info* d) { return d && (Flags(d) & (kBulleted | kNumbered)) != 0; }
std::uint16_t MappedId(const RenderContext* c, const cdrecord_info* d) { return MapParagraphStyleId(c, RecordU16(d, 4)); }
bool Preset(const RenderContext* c) { return (c->OptionFlags2 & kOF2Preset) != 0; }
bool XPagePreset(const RenderContext* c) { return Preset(c) && (c->OptionFlags5 & kOF5XPage); }

// The list type of a definition: its CSS list-style-type name.
const char* ListTypeName(const cdrecord_info* d) {
  const std::uint16_t f = Flags(d), f2 = Flags2(d);
  if (f & kBulleted) {
    if (f2 & 0x0800) return "circle";
    if (f2 & 0x2000) return "circle";  // unchecked box
    if (f2 & 0x1000) return "square";
    return "disc";                     // bullet and checked box
  }
  const std::uint16_t sub = f2 & (0x1000 | 0x0800 | 0x0002);
  if (sub == (0x1000 | 0x0800 | 0x0002)) return "lower-alpha";
  if (sub == (0x0800 | 0x0002)) return "upper-roman";
  if (sub == (0x1000 | 0x0002)) return "lower-roman";
  if (sub == (0x1000 | 0x0800)) return "upper-alpha";
  return "decimal";
}

// The bullet image of a bulleted definition ("" for none).
std::string BulletImage(const RenderContext* c, const cdrecord_info* d) {
  const std::uint16_t f2 = Flags2(d);
  const bool circle = (f2 & 0x0800) != 0;
  const bool unchecked = !circle && (f2 & 0x2000);
  const bool square = !circle && !unchecked && (f2 & 0x1000);
  const bool checked = !circle && !unchecked && !square && (f2 & 0x0002);
  const char* option = circle ? c->CSSCircleBulletGraphic
                       : square ? c->CSSSquareBulletGraphic
                       : (checked || unchecked) ? c->CSSCheckBulletGraphic
                                                : c->CSSBulletGraphic;
  std::string image = option ? option : "";
  if (checked || unchecked) {
    if (XPagePreset(c)) image = checked ? "/icons/vwicn201.gif" : "/icons/vwicn200.gif";
    else if (!(c->OptionFlags5 & kOF5SupportOutlook)) image = checked ? kCheckedBox : kUncheckedBox;
  }
  // The image stands inside url('...') in a style attribute: a value that could end the string, the
  // function or the attribute is not taken.
  if (image.find_first_of("'\"()<>&\\\r\n") != std::string::npos) image.clear();
  return image;
}

// The "list-style-type: " value of a style text ("" when it has none).
std::string_view StyleListType(std::string_view style) {
  constexpr std::string_view key = "list-style-type: ";
  const std::size_t at = style.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view value = style.substr(at + key.size());
  return value.substr(0, value.find(';'));
}

// The type attribute that matches a style text's list-style-type (with the check-box classes).
std::string TypeAttribute(const RenderContext* c, std::string_view style) {
  const std::string_view type = StyleListType(style);
  // A check box only where the definition has a box image: a later plain list states an empty one
  // ("url('')") so that it does not inherit the image, and is no check box.
  const std::size_t at = style.find("list-style-image:");
  const bool image = Preset(c) && at != std::string_view::npos &&
                     style.substr(at).rfind("list-style-image: url('')", 0) != 0;
  // A book's lists take their numbering from the list-style-type their styles carry: only the check box's
  // class is an attribute there.
  if (c->OptionFlags5 & kOF5Epub) {
    if (!image) return {};
    if (type == "circle") return " class=\"unchecked\"";
    for (std::string_view plain : {"decimal", "upper-alpha", "lower-alpha", "upper-roman", "lower-roman", "square"})
      if (type == plain) return {};
    return " class=\"checked\"";
  }
  if (type == "decimal") return " type=\"1\"";
  if (type == "upper-alpha") return " type=\"A\"";
  if (type == "lower-alpha") return " type=\"a\"";
  if (type == "upper-roman") return " type=\"I\"";
  if (type == "lower-roman") return " type=\"i\"";
  if (type == "square") return " type=\"square\"";
  if (type == "circle") return image ? " type=\"circle\" class=\"unchecked\"" : " type=\"circle\"";
  return image ? " type=\"disc\" class=\"checked\"" : " type=\"disc\"";
}

// The definition a reference stands for: the nearest definition of its id before it (looked up in the
// paragraph table, so that a reference far from its definition costs no walk over the records).
const cdrecord_info* DefinitionOf(const RenderContext* c, const cdrecord_info* ref) {
  return ref ? FindDefinitionRecord(c, RecordU16(ref, 2), ref->record_number) : nullptr;
}

std::uint16_t OwnMargin(const cdrecord_info* d) { return (Flags2(d) & 0x4) ? RecordU16(d, 70) : RecordU16(d, 14); }

// The record after a reference is a table begin or a graphic (or a BEGIN of one): the item stays open
// around it.
bool TableOrGraphicFollows(const cdrecord_info* ref) {
  const cdrecord_info* n = ref ? ref->next : nullptr;
  if (!n) return false;
  std::uint16_t s = n->signature;
  if (s == SIG_CD_BEGIN) s = RecordU16(n, 4);
  return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN || s == SIG_CD_PRETABLEBEGIN || s == SIG_CD_GRAPHIC;
}

// True when the record after the reference is an empty text run directly followed by a paragraph.
bool EmptyRunThenParagraph(const cdrecord_info* ref) {
  const cdrecord_info* n = ref ? ref->next : nullptr;
  return n && IsText(n->signature) && n->record_length <= 8 && n->next && n->next->signature == SIG_CD_PARAGRAPH;
}

// True when the paragraph holds no text beyond blanks before the next paragraph.
bool EmptyParagraph(const RenderContext* c, const cdrecord_info* ref) {
  for (const cdrecord_info* r = ref->next; r; r = r->next) {
    if (c->run_last && r->record_number > c->run_last->record_number) break;
    if (r->signature == SIG_CD_PARAGRAPH || r->signature == SIG_CD_PABREFERENCE) break;
    if (r->signature == SIG_CD_TABLEBEGIN || r->signature == SIG_CD_NESTEDTABLEBEGIN ||
        r->signature == SIG_CD_TABLECELL || r->signature == SIG_CD_NESTEDTABLECELL || r->signature == SIG_CD_GRAPHIC ||
        r->signature == kSigButton)
      return false;
    if (!IsText(r->signature) || !r->data) continue;
    for (std::uint32_t i = 8; i < r->record_length; ++i)
      if (r->data[i] != ' ') return false;
  }
  return true;
}

ListRenderState& Lists(RenderContext* c) { return c->lists; }

// The open levels of the current table level: the innermost levels opened at it (a list around the
// table is not seen from inside a cell).
std::uint16_t VisibleBase(const RenderContext* c) {
  std::uint16_t base = c->lists.depth;
  while (base > 0 && c->lists.open[base - 1].table_level == c->table_level) --base;
  return base;
}

// The depth never counts more levels than the close-tag stack still holds list closers for (another
// renderer may have closed a list with the element around it).
void SyncDepth(RenderContext* c) {
  std::uint16_t pending = 0;
  for (const CloseTagNode* n = c->close_tags[0]; n && pending < kMaxListDepth; n = n->next)
    if ((n->text[2] == 'u' || n->text[2] == 'o') && n->text[3] == 'l' &&
        std::memcmp(n->text, n->text[2] == 'u' ? "</ul>" : "</ol>", 6) == 0)
      ++pending;
  if (c->lists.depth > pending) c->lists.depth = pending;
}

// Pops the closer of the innermost list (never across a cell) and lowers the depth; false when none
// could be popped.
bool CloseOneLevel(RenderContext* c) {
  const char* tag = nullptr;
  if (IsCloseTagPendingBefore(c, 0, "</ul>", "</ol>", "</td>", "</th>")) tag = "</ul>";
  else if (IsCloseTagPendingBefore(c, 0, "</ol>", "</ul>", "</td>", "</th>")) tag = "</ol>";
  if (!tag || !PopCloseTags(c, 0, tag, 1, 1, 0, 0, 1)) return false;
  if (c->lists.depth > 0) --c->lists.depth;
  return true;
}

// Closes the innermost open level for the item rules: its "</ul>"/"</ol>", and the "</li>" of the item
// that held it.
bool CloseLevelForItem(RenderContext* c) {
  if (!CloseOneLevel(c)) return false;
  if (IsCloseTagPending(c, 0, "</li>", 1)) PopCloseTags(c, 0, "</li>", 1, 1, 0, 0, 1);
  return true;
}

// The style of a list item: the list-style-type part of its style text, spacing and the font of its
// first text run. A book's item has no direction in its style: *rtl_out tells whether it runs right to left.
std::string ItemStyle(RenderContext* c, const cdrecord_info* ref, const cdrecord_info* d, std::string_view style,
                      bool* rtl_out) {
  std::string out;
  out.reserve(256);  // one allocation for the usual style
  const std::size_t at = style.find("list-style-type: ");
  if (at != std::string_view::npos) out.append(style.substr(at));
  const std::uint16_t line = RecordU16(d, 8), above = RecordU16(d, 10), below = RecordU16(d, 12);
  if (line == 2) out += "line-height: 200%; ";
  else if (line) out += "line-height: 150%; ";
  if (above == 2) out += "margin-top: 1em; ";
  else if (above) out += "margin-top: 0.5em; ";
  if (below == 2) out += "margin-bottom: 1em; ";
  else if (below) out += "margin-bottom: 0.5em; ";
  // The first run with text; a paragraph with only empty runs takes the first of them, so that the
  // number of an empty numbered item is drawn in the paragraph's font and not the browser's default.
  const cdrecord_info* run = nullptr;
  const cdrecord_info* empty_run = nullptr;
  // The paragraph's runs end at the next paragraph, reference, cell or table end.
  const auto ends_paragraph = [](std::uint16_t sig) {
    return sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_TABLECELL ||
           sig == SIG_CD_NESTEDTABLECELL || sig == SIG_CD_TABLEEND || sig == SIG_CD_NESTEDTABLEEND;
  };
  for (const cdrecord_info* r = ref->next; r && !ends_paragraph(r->signature); r = r->next) {
    if (!IsText(r->signature)) continue;
    if (r->record_length > 8) {
      run = r;
      break;
    }
    if (!empty_run) empty_run = r;
  }
  if (!run) run = empty_run;
  bool rtl = c->paragraph_rtl != 0;
  if (run && run->data && run->record_length >= 8) {
    const FONTID f = LoadFontId(run->data + 4);
    const FONTID& base = c->base_font;
    rtl = rtl || run->signature == SIG_CD_TEXT_ALT;
    if (c->ForceFontSize || f.size != base.size) {
      if ((c->OptionFlags5 & kOF5RelativeSize) && (c->OptionFlags5 & kOF5RelativePercent)) {
        out += "font-size: ";
        out += std::to_string(static_cast<long>(f.size / 10.0 * 100));
        out += "%; ";
      } else if (c->OptionFlags5 & kOF5RelativeSize) {
        out += FormatText("font-size: %3.1fem; ", f.size / 10.0);
      } else {
        out += "font-size: ";
        out += std::to_string(f.size);
        out += "pt; ";
      }
    }
    // The highlight of a colour record right after the run.
    if (run->next && run->next->signature == SIG_CD_COLOR) {
      const std::uint16_t highlight = RecordU16(run->next, 2);
      const bool rgba = (c->Css3Flags & 0x1) != 0;
      if (highlight & 0x8000) out += rgba ? "background: rgba(255,255,194,0.7);" : "background: #ffffc2;";
      else if (highlight & 0x4000) out += rgba ? "background: rgba(255,224,230,0.7);" : "background: #ffe0e6;";
      else if (highlight & 0x2000) out += rgba ? "background: rgba(224,255,255,0.7);" : "background: #e0ffff;";
    }
    if ((c->ForceFontColor || f.color != base.color) && f.color < 240) {
      const PackedRGB v = ColorPalette[f.color];
      out += "color: rgb(";
      out += std::to_string(RedOf(v));
      out += ',';
      out += std::to_string(GreenOf(v));
      out += ',';
      out += std::to_string(BlueOf(v));
      out += "); ";
    }
    const bool underline = f.attrib & ATTRIB_UNDERLINE, strike = f.attrib & ATTRIB_STRIKE;
    if (underline && strike) out += "text-decoration: underline line-through; ";
    else if (underline) out += "text-decoration: underline; ";
    else if (strike) out += "text-decoration: line-through; ";
    if ((c->ForceFontFace || f.face != base.face) && !(c->OptionFlags3 & kOF3SuppressFace)) {
      const std::string name = RunFaceText(c, f.face);
      if (!name.empty()) {
        out += "font-family: ";
        out += CssFontFamilyText(name);
        if (const std::string_view generic = GenericFamily(c, f.face); !generic.empty()) {
          out += ", ";
          out += generic;
        }
        out += "; ";
      }
    }
  }
  if (c->OptionFlags5 & kOF5Epub) {
    // A book's item states its direction by the dir attribute instead.
    if (rtl_out) *rtl_out = rtl;
  } else if (rtl) {
    out += "direction: rtl;";
    c->ForceDirection = 1;
  } else if (c->ForceDirection) {
    out += "direction: ltr;";
  }
  return out;
}

}  // namespace

void RememberListDefinition(RenderContext* c, const cdrecord_info* d) {
  if (!c || !d) return;
  ListRenderState& l = Lists(c);
  for (std::uint16_t i = 0; i < l.registry_count; ++i)
    if (l.registry[i] == d) return;
  if (l.registry_count >= kListRegistrySlots) return;
  l.registry[l.registry_count++] = d;
}

const cdrecord_info* FindListDefinition(const RenderContext* c, std::uint16_t id) {
  if (!c) return nullptr;
  const std::uint16_t mapped = MapParagraphStyleId(c, id);
  for (std::uint16_t i = 0; i < c->lists.registry_count && i < kListRegistrySlots; ++i)
    if (MappedId(c, c->lists.registry[i]) == mapped) return c->lists.registry[i];
  return nullptr;
}

const cdrecord_info* FindNumberedListDefinition(const RenderContext* c, std::uint16_t id) {
  const cdrecord_info* d = FindListDefinition(c, id);
  return d && (Flags(d) & kNumbered) ? d : nullptr;
}

const cdrecord_info* FindBulletListDefinition(const RenderContext* c, std::uint16_t id) {
  const cdrecord_info* d = FindListDefinition(c, id);
  return d && (Flags(d) & kBulleted) ? d : nullptr;
}

std::string ListStyleDeclarations(RenderContext* c, const cdrecord_info* d) {
  const char* type = ListTypeName(d);
  const std::string image = (Flags(d) & kBulleted) ? BulletImage(c, d) : std::string();
  if (!image.empty()) {
    c->lists.image_used = 1;
    return std::string("list-style-type: ") + type + "; list-style-image: url('" + image + "'); ";
  }
  if (c->lists.image_used) return std::string("list-style-type: ") + type + "; list-style-image: url(''); ";
  return std::string("list-style-type: ") + type + "; ";
}

namespace {
// A length as printf's "%4.2f" writes it: two decimals, at least four characters wide.
void AppendInches(std::string& out, double value) {
  char digits[64];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, 2).ptr;
  const std::size_t n = static_cast<std::size_t>(end - digits);
  if (n < 4) out.append(4 - n, ' ');
  out.append(digits, n);
}
}  // namespace

std::uint16_t ListStyleText(RenderContext* c, const cdrecord_info* ref, const char* style_text, std::string* out) {
  if (!c || !ref || !out) return kListStyleNotAList;
  const cdrecord_info* d = DefinitionOf(c, ref);
  if (!IsListDefinition(d)) return kListStyleNotAList;
  const std::string_view style = style_text ? style_text : "";
  if (style.find("padding-left") != std::string_view::npos && style.find("margin-left") != std::string_view::npos)
    return 0;
  *out += "margin-top:0;margin-bottom:0;";
  // The indent counts from the list this one is nested in: the nearest earlier list paragraph whose
  // margin is below this one's.
  const std::uint16_t own = OwnMargin(d);
  bool parent = false;
  std::int32_t indent = RecordU16(d, 70);
  for (const cdrecord_info* r = ref->previous; r; r = r->previous) {
    if (r->signature != SIG_CD_PABREFERENCE) continue;
    const cdrecord_info* other = DefinitionOf(c, r);
    if (!IsListDefinition(other)) break;
    if (OwnMargin(other) < own) {
      parent = true;
      indent = own - OwnMargin(other);
      break;
    }
  }
  const std::uint16_t first = RecordU16(d, 18), first_offset = RecordU16(d, 74);
  const bool nested_place = c->table_level > 0 || c->layer_depth > 0 || parent;
  if (style.find("padding-left") == std::string_view::npos) *out += "padding-left: 0.00in; ";
  if (style.find("margin-left") == std::string_view::npos) {
    *out += "margin-left: ";
    if (nested_place && !(first == first_offset && first_offset >= 1440))
      AppendInches(*out, indent < 360 ? 0.25 : indent / 1440.0);
    else
      AppendInches(*out, indent < 1800 ? 0.25 : (indent - 1440) / 1440.0);
    *out += "in; ";
  }
  return 0;
}

namespace {
// The place of a new list whose paragraphs hang (their first line left of their left margin): its items'
// text at the paragraph's left margin, counted from the text of the item it opens in (or from the page's
// margin), and no padding or indent of its own (an indent would be inherited by every item and set its
// text over the marker), so that each marker stands in the hanging room left of the text. "" for any
// other list (placed by its definition as before), inside tables and layers, and below a list that does
// not hang.
std::string HangingListPlace(const RenderContext* c, const cdrecord_info* d) {
  const auto hangs = [](const cdrecord_info* x) {
    return x && !(Flags2(x) & 0x0C) && FirstLineMargin(x) < RecordU16(x, 14);
  };
  if (!hangs(d) || c->table_level > 0 || c->layer_depth > 0) return {};
  std::int32_t from = 1440;  // the page's margin
  if (c->lists.depth > 0) {
    const cdrecord_info* parent = c->lists.open[c->lists.depth - 1].definition;
    if (!hangs(parent)) return {};
    from = RecordU16(parent, 14);
  }
  const std::int32_t left = RecordU16(d, 14);
  if (left <= from) return {};
  std::string out = "margin-left: ";
  AppendInches(out, (left - from) / 1440.0);
  out += "in; padding-left: 0in; text-indent: 0in; ";
  return out;
}
}  // namespace

std::uint16_t WriteListStyle(RenderContext* c, const cdrecord_info* ref, const char* style_text) {
  std::string text;
  const std::uint16_t s = ListStyleText(c, ref, style_text, &text);
  if (s || text.empty()) return s;
  return WriteMarkup(c, text);
}

std::uint16_t OpenListItem(RenderContext* c, const cdrecord_info* ref, std::uint16_t id, const cdrecord_info* def,
                           const std::string& line_height, bool* is_list) {
  *is_list = false;
  const bool numbered = FindNumberedListDefinition(c, id) != nullptr;
  const cdrecord_info* registered = numbered ? FindNumberedListDefinition(c, id) : FindBulletListDefinition(c, id);
  if (!registered) return 0;
  *is_list = true;
  if (!IsListDefinition(def)) def = registered;
  SyncDepth(c);
  ListRenderState& l = Lists(c);
  const std::uint16_t flm = FirstLineMargin(def);
  const std::uint16_t base = VisibleBase(c);
  const auto innermost = [&]() -> const cdrecord_info* { return l.depth > base ? l.open[l.depth - 1].definition : nullptr; };
  bool not_deeper = true;
  bool continues = false;
  const cdrecord_info* inner = innermost();
  if (!inner || MappedId(c, inner) != id) {
    not_deeper = !inner || flm < FirstLineMargin(inner) || (flm == FirstLineMargin(inner) && IsNumbered(inner) == numbered);
    if (inner && FirstLineMargin(inner) == flm && IsNumbered(inner) == numbered) {
      if (IsCloseTagPending(c, 0, "</li>", 1)) PopCloseTags(c, 0, "</li>", 1, 1, 0, 0, 1);
      continues = true;
    } else if (inner) {
      // The target level: the innermost level of the same id, or whose margin is not above this one's.
      std::uint16_t target = 0;
      for (std::uint16_t i = l.depth; i > base; --i) {
        const cdrecord_info* open = l.open[i - 1].definition;
        if (MappedId(c, open) == id || FirstLineMargin(open) <= flm) {
          target = i;
          break;
        }
      }
      if (target) {
        while (l.depth > target)
          if (!CloseLevelForItem(c)) break;
        if (l.depth == target) {
          const cdrecord_info* at = l.open[target - 1].definition;
          const bool stop = MappedId(c, at) == id || (FirstLineMargin(at) == flm && IsNumbered(at) && numbered) ||
                            !not_deeper;
          if (!stop && CloseLevelForItem(c)) not_deeper = false;
        }
      }
    }
  }
  std::string out;
  out.reserve(512);  // one allocation for the usual list and item openings
  if (!continues) {
    inner = innermost();
    if (inner && MappedId(c, inner) == id && !TableOrGraphicFollows(ref) && IsCloseTagPending(c, 0, "</li>", 1))
      PopCloseTags(c, 0, "</li>", 1, 1, 0, 0, 1);
    // A new list when there is none here yet or the paragraph goes deeper. A 50th level is not opened:
    // the paragraph becomes the next item of the deepest list (its open item is ended first).
    if (innermost() && !not_deeper && l.depth >= kMaxListDepth && IsCloseTagPending(c, 0, "</li>", 1))
      PopCloseTags(c, 0, "</li>", 1, 1, 0, 0, 1);
    if ((!innermost() || !not_deeper) && l.depth < kMaxListDepth) {
      const std::string style = ParagraphStyleText(c, id);
      const std::string prefix = c->CurlyOpen ? c->CurlyOpen : "";
      const std::string suffix = c->CurlyClose ? c->CurlyClose : "";
      out = numbered ? "<ol" : "<ul";
      out += TypeAttribute(c, style);
      if (c->OptionFlags1 & kOF1StandardFontTags) {
        out += ">";
      } else if (!numbered && XPagePreset(c)) {
        out += ">";
      } else if (c->OptionFlags2 & kOF2MoveStylesInline) {
        if (numbered && XPagePreset(c)) out += " class=\"domino-par-list\"";
        std::string decls;
        ListStyleText(c, ref, style.c_str(), &decls);
        out += " style=\"" + prefix + decls + line_height + style + HangingListPlace(c, def) + suffix + "\">";
      } else {
        // One class attribute: a check box's class and the definition's class share it.
        const std::size_t box_class = out.find(" class=\"");
        if (box_class != std::string::npos)
          out.insert(out.find('"', box_class + 8), " pabid" + std::to_string(id));
        else
          out += " class=\"pabid" + std::to_string(id) + "\"";
        std::string decls;
        if (ListStyleText(c, ref, style.c_str(), &decls)) {
          decls = (c->table_level > 0 || c->layer_depth > 0) ? "margin-left: 0.0in; padding-left: 0.25in; "
                                                             : "padding-left: 0.25in; ";
        }
        decls += line_height;
        decls += HangingListPlace(c, def);
        if (!decls.empty()) out += " style=\"" + decls + "\"";
        out += ">";
      }
      l.open[l.depth++] = OpenList{def, c->table_level};
      PushCloseTag(c, 0, numbered ? "</ol>" : "</ul>");
    }
  }
  // A table or graphic right after the reference stays in the open item; a list opened just now, or one
  // whose item was closed, gets an item for it, so that nothing stands in a list outside an item.
  if (TableOrGraphicFollows(ref) && out.empty() && IsCloseTagPending(c, 0, "</li>", 1)) return 0;
  out += "<li";
  const std::string style = ParagraphStyleText(c, id);
  if (!numbered && EmptyParagraph(c, ref)) {
    out += " style=\"list-style-type: none;\"";
  } else {
    inner = innermost();
    if (inner && IsListDefinition(inner) && FirstLineMargin(inner) == flm) out += TypeAttribute(c, style);
    if (!(c->OptionFlags1 & kOF1StandardFontTags) && !(XPagePreset(c) && c->MimeMode)) {
      bool rtl = false;
      const std::string item = ItemStyle(c, ref, def, style, &rtl);
      if (rtl) out += " dir=\"rtl\"";
      // The declarations stand in a double-quoted attribute (looked over in one pass).
      const bool markup_free = std::none_of(item.begin(), item.end(), [](char ch) {
        return ch == '"' || ch == '<' || ch == '>' || ch == '&';
      });
      if (!item.empty() && markup_free) {
        out += " style=\"";
        if (c->CurlyOpen) out += c->CurlyOpen;
        out += item;
        if (c->CurlyClose) out += c->CurlyClose;
        out += '"';
      }
    }
  }
  out += ">";
  PushCloseTag(c, 0, "</li>");
  return WriteMarkup(c, out);
}

bool CloseListsAtParagraph(RenderContext* c, cdrecord_info* ref, std::uint16_t id, const cdrecord_info* def) {
  const cdrecord_info* next = ref->next;
  const std::uint16_t next_sig = next ? next->signature : 0;
  if (IsCloseTagPending(c, 0, "</li>", 1) &&
      (next_sig == SIG_CD_TABLEBEGIN || next_sig == SIG_CD_PRETABLEBEGIN ||
       (next_sig == SIG_CD_BEGIN && RecordU16(next, 4) == SIG_CD_PRETABLEBEGIN)) &&
      IsListDefinition(def))
    return false;
  const bool ol_inner = IsCloseTagPendingBefore(c, 0, "</ol>", "</ul>") != 0;
  const bool ul_inner = !ol_inner && IsCloseTagPendingBefore(c, 0, "</ul>", "</ol>") != 0;
  if (!ol_inner && !ul_inner) return false;
  SyncDepth(c);
  // An empty run that follows a table end inside a list item: the item stays open.
  const cdrecord_info* back = ref->previous;
  while (back && (back->signature == SIG_CD_PARAGRAPH_LEVEL || back->signature == SIG_CD_PARAGRAPH ||
                  back->signature == SIG_CD_PABDEFINITION || back->signature == 166 || back->signature == 188))
    back = back->previous;
  const bool registered = FindListDefinition(c, id) != nullptr;
  if (back && (back->signature == SIG_CD_TABLEEND || back->signature == SIG_CD_NESTEDTABLEEND) &&
      EmptyRunThenParagraph(ref)) {
    c->record_ = ref->next;
    return true;
  }
  const std::uint16_t base = VisibleBase(c);
  ListRenderState& l = Lists(c);
  const cdrecord_info* inner = l.depth > base ? l.open[l.depth - 1].definition : nullptr;
  const std::uint16_t flm = registered && def ? FirstLineMargin(def) : 0;
  if (ol_inner) {
    if (registered && EmptyRunThenParagraph(ref)) {
      c->record_ = ref->next;
      return true;
    }
    if (!registered && PopCloseTags(c, 0, "</ol>", 1, 1, 0, 0, 1) && l.depth > 0) --l.depth;
    if (id != c->last_pab_id) {
      inner = l.depth > base ? l.open[l.depth - 1].definition : nullptr;
      // Only a paragraph of the same kind ends the item here: a bulleted list at the numbered list's
      // margin opens inside the open item (as a numbered one does inside a bulleted item), never as a
      // child of the "<ol" itself.
      if (registered && inner && IsListDefinition(def) && FirstLineMargin(inner) == flm &&
          IsNumbered(def) == IsNumbered(inner)) {
        if (IsCloseTagPending(c, 0, "</li>", 1)) PopCloseTags(c, 0, "</li>", 1, 1, 0, 0, 1);
      } else if (!registered) {
        while (CloseOneLevel(c)) {
        }
      }
    }
    return false;
  }
  if (id != c->last_pab_id) {
    for (int guard = 0; guard < 256; ++guard) {
      inner = l.depth > base ? l.open[l.depth - 1].definition : nullptr;
      if (registered && (!inner || FirstLineMargin(inner) <= flm)) break;
      if (!CloseOneLevel(c)) break;
    }
  }
  return false;
}

void CloseListsAtCell(RenderContext* c) {
  if (!c) return;
  SyncDepth(c);
  // Innermost first, so that every closed level lowers the depth once.
  for (int guard = 0; guard < 256 && CloseOneLevel(c); ++guard) {
  }
}
