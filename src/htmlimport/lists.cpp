// Lists of the HTML import (see lists.h).
#include "htmlimport/lists.h"
#include "htmlimport/changerequest.h"
#include "htmlimport/paragraphstate.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/numbertext.h"
#include "htmlimport/preamble.h"
#include "htmlimport/recordwindow.h"
#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "render/fixedimages.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"

namespace {

constexpr std::uint16_t kSigParagraph = 129;
constexpr std::uint16_t kSigPabReference = 131;
constexpr std::uint16_t kSigPabDefinition = 0xFF82;
constexpr std::uint16_t kTwipsPerInch = 1440;
// Records a backward search of the record list looks at, so that a long page stays linear.
constexpr int kSearchWindow = 2000;

// These words open the property text that is handed to ChangeRequest; spacing and margin settings
// may follow them in the same string.
constexpr const char* kBullet = "+BULLET";
constexpr const char* kCircle = "+CIRCLE_LIST";
constexpr const char* kSquare = "+SQUARE_LIST";
constexpr const char* kChecked = "+CHECKED_LIST";
constexpr const char* kUnchecked = "+UNCHECKED_LIST";
constexpr const char* kNumbered = "+NUMBERED_LIST";
constexpr const char* kUpperRoman = "+UPPER_ROMAN_LIST";
constexpr const char* kLowerRoman = "+LOWER_ROMAN_LIST";
constexpr const char* kUpperAlpha = "+UPPER_ALPHA_LIST";
constexpr const char* kLowerAlpha = "+LOWER_ALPHA_LIST";

bool Named(const cleaner_node_info* n, const char* name) { return IsElementNoCase(n, name); }

bool IsList(const cleaner_node_info* n) { return Named(n, "ul") || Named(n, "ol"); }

// ConvertListStart and ConvertListEnd both return early for such a list, so list_depth is neither
// raised nor lowered for it.
bool IsTabStrip(const cleaner_node_info* list) {
  const char* cls = Named(list, "ul") ? GetAttributeValue(list, "class") : nullptr;
  return cls && plat::EqualsNoCase(cls, "RTTabUL");
}

// The first child that is an element (text between the tags passed over).
cleaner_node_info* FirstElementChild(const cleaner_node_info* n) {
  for (cleaner_node_info* child = n ? n->content : nullptr; child; child = child->next)
    if (child->element) return child;
  return nullptr;
}

// An empty class counts as none, so that ResolveListType goes on to its second choice.
const char* NonEmptyClass(const cleaner_node_info* n) {
  const char* cls = GetAttributeValue(n, "class");
  return cls && *cls ? cls : nullptr;
}

std::string Style(htmlimport_info* import, cleaner_node_info* n, const char* property) {
  if (!n) return {};
  StyleValue v;
  v.text = GetStyleValue(n, property, &v.allocated, import->style_rules);
  return v ? std::string(v.text) : std::string();
}

// The first of CSS list-style-type, CSS list-style and the type attribute that the node has.
bool TypeText(htmlimport_info* import, cleaner_node_info* n, std::string* out) {
  if (!n) return false;
  for (const char* property : {"list-style-type", "list-style"}) {
    StyleValue v;
    v.text = GetStyleValue(n, property, &v.allocated, import->style_rules);
    if (v) {
      *out = v.text;
      return true;
    }
  }
  if (const char* type = GetAttributeValue(n, "type")) {
    *out = type;
    return true;
  }
  return false;
}

// The class has to be exactly this word in lower case; a class list such as "checked big" is no
// match.
const char* CheckBoxFromClass(const char* cls) {
  if (!cls) return nullptr;
  if (std::strcmp(cls, "checked") == 0) return kChecked;
  if (std::strcmp(cls, "unchecked") == 0) return kUnchecked;
  return nullptr;
}

// The editors' check-box icons by name, and the renderer's own check-box images.
const char* CheckBoxFromImage(std::string_view image) {
  // The names are searched inside the text, because a CSS image value wraps them in url() with a
  // path and an extension.
  if (image.find("vwicn201") != std::string_view::npos || image.find(kCheckedBox) != std::string_view::npos)
    return kChecked;
  if (image.find("vwicn200") != std::string_view::npos || image.find(kUncheckedBox) != std::string_view::npos)
    return kUnchecked;
  return nullptr;
}

// Depth 1 gives the plain bullet, 2 the circle and 3 the square; 0 and depths beyond 3 fall back
// to the plain bullet.
const char* BulletByDepth(std::uint16_t depth) {
  switch (depth) {
    case 2: return kCircle;
    case 3: return kSquare;
    default: return kBullet;
  }
}

const char* FromBulletText(std::string_view t, bool at_end) {
  if (at_end && ContainsNoCase(t, "_a_checked")) return kChecked;
  if (at_end && ContainsNoCase(t, "_a_unchecked")) return kUnchecked;
  // Must come before the next test, because "unchecked" contains "checked". Searching inside the
  // text also lets a shorthand such as "circle inside" match.
  if (ContainsNoCase(t, "unchecked")) return kUnchecked;
  if (ContainsNoCase(t, "checked")) return kChecked;
  if (ContainsNoCase(t, "disc")) return kBullet;
  if (ContainsNoCase(t, "circle")) return kCircle;
  if (ContainsNoCase(t, "square")) return kSquare;
  return nullptr;
}

const char* FromNumberText(std::string_view t, bool at_end) {
  if (ContainsNoCase(t, "decimal")) return kNumbered;
  if (ContainsNoCase(t, "upper-roman")) return kUpperRoman;
  if (ContainsNoCase(t, "lower-roman")) return kLowerRoman;
  if (ContainsNoCase(t, "upper-latin") || ContainsNoCase(t, "upper-alpha")) return kUpperAlpha;
  if (ContainsNoCase(t, "lower-latin") || ContainsNoCase(t, "lower-alpha")) return kLowerAlpha;
  // The one-letter values differ just in case, so these comparisons are exact.
  if (t == "a") return kLowerAlpha;
  if (t == "A") return kUpperAlpha;
  if (t == "i") return kLowerRoman;
  if (t == "I") return kUpperRoman;
  // At a list end the first character decides too. The type "1" needs this: when a nested ul ends
  // inside an ol at depth 2, ResolveListType would otherwise choose by depth and give upper alpha
  // instead of numbers.
  if (at_end && !t.empty()) {
    switch (t.front()) {
      case '1': return kNumbered;
      case 'I': return kUpperRoman;
      case 'i': return kLowerRoman;
      case 'A': return kUpperAlpha;
      case 'a': return kLowerAlpha;
      default: break;
    }
  }
  return nullptr;
}

// ---- paragraph state ----

// A definition id above every id of the record list (read once) and every id captured since.
std::uint16_t NewId(AlterContext* c, htmlimport_info* import) {
  if (!import->pab_ids_scanned) {
    cdrecord_info* head = import->first_record ? import->first_record : import->last_record;
    while (head && head->previous) head = head->previous;
    GetHighestPabId(head, &c->highest_pab_id);
    import->pab_ids_scanned = 1;
  }
  // The scan is not repeated, so ids written since then come in through highest_pab_written. The
  // increment before the return gives an id above all three values: 12, 15 and 9 give 16.
  c->highest_pab_id = std::max({c->highest_pab_id, import->highest_pab_written, import->base_paragraph_id});
  return ++c->highest_pab_id;
}

// The per-depth definitions: only slots inside the table are read or written.
bool Slot(const htmlimport_info* import, std::uint16_t depth, _CDPABDEFEXT* pab) {
  // Slot 0 holds the definition in force before the outermost list, and slot n that of the list at
  // depth n. A length of 0 marks an empty slot, which is what SetSlot leaves for a null
  // definition.
  if (depth >= htmlimport_info::kListSlots) return false;
  *pab = PabFromBytes(import->list_definitions[depth], sizeof import->list_definitions[depth]);
  return pab->length != 0;
}

void SetSlot(htmlimport_info* import, std::uint16_t depth, const _CDPABDEFEXT* pab) {
  if (depth >= htmlimport_info::kListSlots) return;
  // Cleared first, so that a shorter definition leaves no bytes of a longer one behind.
  std::memset(import->list_definitions[depth], 0, sizeof import->list_definitions[depth]);
  if (pab) std::memcpy(import->list_definitions[depth], pab, std::min<std::size_t>(pab->length, sizeof *pab));
}

_CDPABDEFEXT DefinitionOf(const cdrecord_info* n) { return PabFromBytes(n->data, n->record_length); }

// A definition record's flags word as DefinitionOf reads it (0 when the record ends before it), without
// copying the whole definition: the searches below pass over many list definitions.
std::uint16_t DefinitionFlags(const cdrecord_info* n) {
  constexpr std::size_t kAt = offsetof(_CDPABDEFEXT, flags);
  return n->record_length >= kAt + 2 ? plat::LoadU16(n->data + kAt) : 0;
}

bool IsDefinition(const cdrecord_info* n) { return n && n->signature == kSigPabDefinition && n->data; }

cdrecord_info* Here(htmlimport_info* import) {
  return import->insert_point ? import->insert_point : import->last_record;
}

// ---- records ----

// Inside a table the extended form's offsets are kept relative to the cell.
void CellOffsets(htmlimport_info* import, _CDPABDEFEXT* pab) {
  // Takes off the one inch that page-based offsets have over cell-based ones: 1800 twips, or 1.25
  // inches, become 360. Values below 1440 count as relative already and stay.
  if (import->table_level <= 0 || pab->length <= PABDEF_BASE_LENGTH) return;
  if (pab->left_margin_offset >= kTwipsPerInch) pab->left_margin_offset -= kTwipsPerInch;
  if (pab->first_line_offset >= kTwipsPerInch) pab->first_line_offset -= kTwipsPerInch;
}

// ---- property texts ----

void AppendFormat(std::string* out, const char* format, double value) { AppendFixedFormat(out, 96, format, {value}); }

void AppendFormat4(std::string* out, const char* format, double a, double b, double c, double d) {
  AppendFixedFormat(out, 256, format, {a, b, c, d});
}

// The two fixed em values land in the steps of AppendSpacing: 0.25 reaches DOUBLE and 0.15 reaches
// 1.5.
double SpacingInches(htmlimport_info* import, const std::string& value) {
  if (value.empty() || plat::EqualsNoCase(value, "normal")) return 0;
  if (plat::EqualsNoCase(value, "1.5em")) return 0.25;
  if (plat::EqualsNoCase(value, "0.5em")) return 0.15;
  return CssLengthToInches(import, value.c_str(), 0);
}

void AppendSpacing(htmlimport_info* import, cleaner_node_info* list, const char* property, const char* key,
                   std::string* text) {
  // A list that is the last child of a div or p also takes that parent's spacing: 0.5em on both
  // gives 0.15 + 0.15 = 0.3 inches and so DOUBLE. Below 0.1 inch nothing is added.
  double inches = SpacingInches(import, Style(import, list, property));
  if (!list->next && (Named(list->parent, "div") || Named(list->parent, "p")))
    inches += SpacingInches(import, Style(import, list->parent, property));
  if (inches >= 0.25) *text += std::string(" ") + key + "=DOUBLE";
  else if (inches >= 0.1) *text += std::string(" ") + key + "='1.5'";
}

bool IsPercent(const std::string& v) { return v.find('%') != std::string::npos; }

void AppendLeftMargin(htmlimport_info* import, cleaner_node_info* list, std::string* text) {
  const std::string m = Style(import, list, "margin-left");
  const std::string p = Style(import, list, "padding-left");
  const std::string b = Style(import, list, "border-left-width");
  double padding = 0.25;
  if (!p.empty() && IsPercent(p) && !m.empty() && IsPercent(m)) padding = LeadingNumber(p);
  else if (!p.empty() && !IsPercent(p) && !m.empty() && !IsPercent(m))
    padding = CssLengthToInches(import, p.c_str(), 0.25f);
  double indent = !b.empty() && LeadingNumber(b) != 0 ? 0.5 : padding;
  const bool in_table = import->table_level > 0;
  if (!m.empty() && IsPercent(m)) {
    // When margin and padding are both percentages, padding holds the number of padding-left, so
    // 5% and 3% give 8%.
    const double percent = LeadingNumber(m) + padding;
    AppendFormat4(text, " LeftMarginPercent='%3.0f%%' FirstLineLeftMarginPercent='%3.0f%%'", percent, percent, 0, 0);
  } else if (!m.empty()) {
    indent = SumCssLength(import, list, "margin-left", 2, 1) + SumCssLength(import, list, "padding-left", 2, 1);
    // A list is indented by at least a quarter inch per level, its own included. Inside one other
    // list the floor is 0.5: a sum of 0.6 becomes max(0.47, 0.5) = 0.5, and a sum of 1 becomes
    // 0.87.
    const double floor = (CountEnclosingElements(list, "ol", "ul") + 1) * 0.25;
    if (indent > floor) indent = std::max(indent - 0.13, floor);
    // The margins are one inch larger than the indent; inside a table the offsets go without that
    // inch, as they count from the cell.
    AppendFormat4(text,
                  " LeftMargin='%3.2fin' LeftMarginFirst='%3.2fin' LeftMarginOffset='%3.2fin' "
                  "FirstLineLeftMarginOffset='%3.2fin'",
                  indent + 1, indent + 1, in_table ? indent : indent + 1, in_table ? indent : indent + 1);
  } else {
    // Without a margin the nesting alone sets the indent: 1.25 inches for an outermost list and
    // 1.5 for a list inside it.
    const double level = CountEnclosingElements(list, "ol", "ul") * 0.25;
    AppendFormat4(text, " LeftMargin='%f' LeftMarginFirst='%f' LeftMarginOffset='%f' FirstLineLeftMarginOffset='%f'",
                  level + 1.25, level + 1.25, in_table ? level + 0.25 : level + 1.25,
                  in_table ? level + 0.25 : level + 1.25);
  }
}

// The paragraph definition in force before the outermost list: walking back, the nearest definition
// that is no list paragraph; past a cell or record 108 the walk goes on to the earliest such definition.
bool DefinitionBeforeLists(htmlimport_info* import, _CDPABDEFEXT* out) {
  bool found = false, past_cell = false;
  // Returning true ends the walk. Before a cell boundary the first match is final; once past_cell
  // is set the walk goes on and *out is overwritten by each earlier match, so the earliest one in
  // the window remains.
  VisitWindowRecords(import, Here(import), kSearchWindow, [&](const cdrecord_info* n) {
    if (n->signature == 164 || n->signature == 208 || n->signature == 108) past_cell = true;
    if (!IsDefinition(n) || (DefinitionFlags(n) & (PABFLAG_BULLET | PABFLAG_NUMBERED))) return false;
    *out = DefinitionOf(n);
    found = true;
    return !past_cell;
  });
  return found;
}

// The first paragraph of a table cell: an empty text record at the insert point, after a reference,
// after an extended definition. Gives the definition's node, or null.
cdrecord_info* CellFirstParagraph(htmlimport_info* import) {
  cdrecord_info* text = import->insert_point;
  // The records are checked backwards from the insert point, in the reverse of the order in which
  // ConvertListStart writes them. A null result makes that method write records of its own.
  if (!text || (text->signature != kSigImportText && text->signature != kSigImportTextRtl) || text->record_length != 8)
    return nullptr;
  cdrecord_info* reference = text->previous;
  if (!reference || reference->signature != kSigPabReference) return nullptr;
  cdrecord_info* definition = reference->previous;
  if (!IsDefinition(definition) || definition->record_length <= 89) return nullptr;
  return definition;
}

}  // namespace

// Starts at the parent, so the node itself is not counted and an outermost list gives 0.
int CountEnclosingElements(const cleaner_node_info* node, const char* name1, const char* name2) {
  int n = 0;
  for (const cleaner_node_info* p = node ? node->parent : nullptr; p; p = p->parent)
    if (p->kind == kNodeStartTag && (Named(p, name1) || Named(p, name2))) ++n;
  return n;
}

cleaner_node_info* FindAncestorByNames(const cleaner_node_info* node, const char* name1, const char* name2) {
  for (cleaner_node_info* p = node ? node->parent : nullptr; p; p = p->parent)
    if (p->kind == kNodeStartTag && (Named(p, name1) || Named(p, name2))) return p;
  return nullptr;
}

// The sources by rank: for a ul the check-box class and then the image, then the type text, then a
// default by kind and depth. The node is the item for kItem and the list itself for kStart and
// kEnd; ended matters at kEnd alone. The result is one of the constant strings, so nobody frees
// it.
const char* ResolveListType(htmlimport_info* import, cleaner_node_info* node, ListTypeAt at, std::uint16_t depth,
                            const cleaner_node_info* ended) {
  if (!import || !node) return kBullet;
  cleaner_node_info* list = at == ListTypeAt::kItem ? node->parent : node;
  const bool bullets = Named(list, "ul");
  const bool numbers = Named(list, "ol");
  if (bullets) {
    cleaner_node_info* first = FirstElementChild(node);
    const char* cls = NonEmptyClass(node);
    // An item falls back to the class of its list, a list to the class of its first child element.
    if (!cls) cls = NonEmptyClass(at == ListTypeAt::kItem ? node->parent : first);
    if (const char* word = CheckBoxFromClass(cls)) return word;
    std::string image = Style(import, node, "list-style-image");
    if (image.empty()) {
      // For an image the list and its first element, or the item and its list, stand in for one
      // another: at a start and at an item in editor_mode alone, at an end without that condition.
      if (at == ListTypeAt::kStart && import->editor_mode && Named(first, "li")) image = Style(import, first, "list-style-image");
      else if (at == ListTypeAt::kItem && import->editor_mode) image = Style(import, node->parent, "list-style-image");
      else if (at == ListTypeAt::kEnd) image = Style(import, first, "list-style-image");
    }
    if (const char* word = CheckBoxFromImage(image)) return word;
  }
  std::string type;
  // The item's own type text is asked for first, and that of its list if the item has none.
  const bool typed = TypeText(import, node, &type) || (at == ListTypeAt::kItem && TypeText(import, node->parent, &type));
  if (typed) {
    const bool at_end = at == ListTypeAt::kEnd;
    if (const char* word = bullets ? FromBulletText(type, at_end) : numbers ? FromNumberText(type, at_end) : nullptr)
      return word;
    if (at_end) {
      // A type text that names nothing: numbers after an ordered list, else by the enclosing list's kind.
      if (Named(ended, "ol")) return kNumbered;
      if (numbers) {
        switch (depth) {
          case 0:
          case 1: return kUpperRoman;
          case 2: return kUpperAlpha;
          case 3: return kLowerAlpha;
          default: return kNumbered;
        }
      }
      return BulletByDepth(depth);
    }
  }
  return numbers ? kNumbered : BulletByDepth(depth);
}

// Gathers type, spacing and margins in one property text, applies it to a paragraph definition and
// keeps that definition in the slot of the new depth, where ConvertListItem looks it up.
// list_started then tells the first item that its paragraph is already there.
void ConvertListStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* list) {
  if (!c || !import || !list) return;
  if (IsTabStrip(list)) {
    import->skip_children = 1;
    return;
  }
  // Done for the outermost list alone, since ConvertListEnd restores this definition when that
  // list ends. The null clears what an earlier list left in the slot.
  if (import->list_depth == 0) {
    _CDPABDEFEXT before{};
    SetSlot(import, 0, DefinitionBeforeLists(import, &before) ? &before : nullptr);
  }
  if (import->list_depth < 0xFFFF) ++import->list_depth;
  const std::uint16_t depth = import->list_depth;

  std::string text = ResolveListType(import, list, ListTypeAt::kStart, depth);
  AppendSpacing(import, list, "margin-bottom", "Below", &text);
  AppendSpacing(import, list, "margin-top", "Above", &text);
  AppendSpacing(import, list, "line-height", "InterLine", &text);
  AppendLeftMargin(import, list, &text);
  ChangeRequest change;
  change.Parse(ImportTargetItem(c), text);

  if (import->table_level > 0) {
    if (cdrecord_info* definition = CellFirstParagraph(import)) {
      // The cell's own first paragraph becomes the list's first item.
      _CDPABDEFEXT pab = DefinitionOf(definition);
      // The definition is changed in place and no new id is taken, because the reference behind it
      // already names it.
      change.Apply(&pab, false);
      // The record is not resized, so no more bytes than it holds are copied back.
      std::memcpy(definition->data, &pab, std::min<std::size_t>(definition->record_length, sizeof pab));
      SetCurrentPab(c, pab);
      SetSlot(import, depth, &pab);
      import->insert_point = definition->next;
      SetParagraphId(c, pab.pab_id);
      import->list_started = 1;
      return;
    }
  }
  _CDPABDEFEXT work = CurrentPab(c);
  // A new id is needed because paragraphs already written may refer to the current definition and
  // must keep their look.
  work.pab_id = NewId(c, import);
  change.Apply(&work, true);
  // Has to follow Apply, which sets the margins, and come before WriteDefinition, which writes
  // them out.
  CellOffsets(import, &work);
  WriteParagraphRecord(import);
  // The definition goes in ahead of the reference that names its id, and the empty text follows
  // both.
  WriteDefinition(import, work);
  SetCurrentPab(c, work);
  SetSlot(import, depth, &work);
  SetParagraphId(c, work.pab_id);
  WriteReference(import, work.pab_id);
  WriteEmptyText(c, import);
  import->list_started = 1;
}

// Gives the item a paragraph with a fitting definition, reusing one where it can. The first item
// writes nothing, because ConvertListStart has already made its paragraph.
void ConvertListItem(AlterContext* c, htmlimport_info* import, cleaner_node_info* item) {
  if (!c || !import || !item) return;
  if (import->list_started) {
    import->list_started = 0;
    return;
  }
  const std::uint16_t depth = import->list_depth;
  ChangeRequest change;
  change.Parse(ImportTargetItem(c), ResolveListType(import, item, ListTypeAt::kItem, depth));

  cdrecord_info* at = import->insert_point;
  const std::uint16_t id = ParagraphId(c, import);
  const bool at_definition = IsDefinition(at) && DefinitionOf(at).pab_id == id;
  if (at_definition) SetCurrentPab(c, DefinitionOf(at));
  if (at_definition && at->next && at->next->signature == kSigPabReference) {
    // The paragraph of this definition is already written: the item's text goes after its reference.
    WriteParagraphRecord(import);
    // Read again, because WriteParagraphRecord may have moved the insert point. Stepping over the
    // reference and a text record behind it keeps the item's text after both.
    cdrecord_info* next = import->insert_point ? import->insert_point->next : nullptr;
    if (next && next->signature == kSigPabReference) {
      import->insert_point = next;
      if (next->next && (next->next->signature == kSigImportText || next->next->signature == kSigImportTextRtl))
        import->insert_point = next->next;
    }
    import->paragraph_text_bytes = 0;
    return;
  }

  const _CDPABDEFEXT current = CurrentPab(c);
  _CDPABDEFEXT list{};
  const bool has_list = Slot(import, depth, &list);
  // 0 means that no definition has been chosen yet. The candidates are tried in this order: the
  // current one, the list's slot, an earlier one of the same list, and last a new one.
  std::uint16_t use = 0;
  bool write = false;
  if (change.Matches(current)) {
    use = current.pab_id;
  } else if (has_list && list.pab_id != current.pab_id && change.Matches(list)) {
    SetCurrentPab(c, list);
    use = list.pab_id;
  } else {
    if (has_list) {
      VisitWindowRecords(import, Here(import), kSearchWindow, [&](const cdrecord_info* n) {
        if (!IsDefinition(n)) return false;
        const _CDPABDEFEXT d = DefinitionOf(n);
        // The margins have to agree too, or a definition with the same bullet at another indent
        // would be reused. For items that are plain, checked, unchecked and checked, the fourth
        // can find the definition made for the second here.
        if (change.Matches(d) && d.left_margin == list.left_margin &&
            d.left_margin_offset == list.left_margin_offset && d.first_line_offset == list.first_line_offset) {
          SetCurrentPab(c, d);
          use = d.pab_id;
          return true;
        }
        return d.pab_id == list.pab_id;  // the list's own definition ends the search
      });
    }
    if (!use) {
      _CDPABDEFEXT work = current;
      change.Apply(&work, true);
      work.pab_id = NewId(c, import);
      SetCurrentPab(c, work);
      use = work.pab_id;
      write = true;
    }
  }
  WriteParagraphRecord(import);
  // A reused definition needs no second record, just the reference below.
  if (write) WriteDefinition(import, CurrentPab(c));
  SetParagraphId(c, use);
  WriteReference(import, use);
  WriteEmptyText(c, import);
  import->list_started = 0;
}

// Decides whether the content after the list needs a paragraph and with which definition. Apart
// from the return at the top, every path calls leave once, which keeps list_depth in step with
// ConvertListStart.
void ConvertListEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* list) {
  if (!c || !import || !list || IsTabStrip(list)) return;
  auto leave = [import] {
    if (import->list_depth > 0) --import->list_depth;
  };
  if (import->list_started) {
    // A list without items: nothing more is written, and the next item of an enclosing list starts a
    // paragraph of its own.
    import->list_started = 0;
    leave();
    return;
  }
  // The lists that end here together (up through last children that are lists and items): only the
  // outermost of them writes the paragraph that follows, so that they leave no empty paragraphs behind.
  int ending = 0;
  cleaner_node_info* top = list;
  // Climbs while the node is a last child. Take a ul in the last li of another ul that is itself a
  // last child: at the inner end the count reaches 2 and nothing is written, at the outer end it
  // is 1 and that call goes on.
  while (top && (IsList(top) || Named(top, "li")) && !top->next) {
    if (IsList(top)) ++ending;
    top = top->parent;
  }
  // The second test covers an enclosing list with a sibling after it: the climb stops there before
  // counting it, yet it ends together with this one.
  if (ending > 1 || (top != list && IsList(top))) {
    leave();
    return;
  }
  // A list that ends its table cell has nothing after it in the cell: the next cell is no following
  // content, and a paragraph written for it would stay behind as an empty item at the cell's end.
  const bool ends_cell = Named(top, "td") || Named(top, "th");
  cleaner_node_info* next = top && !ends_cell ? top->next : nullptr;
  // A following list starts apart from this one (its numbering must not run on from this list's).
  const bool separate = next && (IsList(next) || !HasTagFlag(next, kTagParagraphBlock));
  _CDPABDEFEXT before{};
  // After the outermost list the definition saved at its start comes back under its old id, so no
  // definition record is written. A new paragraph is made just for content that has to be set
  // apart.
  if (import->list_depth < 2 && Slot(import, 0, &before)) {
    SetCurrentPab(c, before);
    SetParagraphId(c, before.pab_id);
    if (separate) {
      WriteParagraphRecord(import);
      WriteReference(import, before.pab_id);
      WriteEmptyText(c, import);
    }
    import->list_started = 0;
    leave();
    return;
  }
  // What is left is a nested list, or an outermost one without a saved definition. Unless
  // something separate follows or the list ends the body, nothing is written.
  if (!Named(top, "body") && !separate) {
    leave();
    return;
  }
  std::string text;
  if (cleaner_node_info* enclosing = FindAncestorByNames(list, "ol", "ul")) {
    // Counts the lists around the enclosing one. If that is an outermost list, own is 0, which
    // gives depth 1 and 0 * 0.25 + 1.25 = 1.25 inches, the indent AppendLeftMargin gives such a
    // list without a margin.
    const int own = CountEnclosingElements(enclosing, "ol", "ul");
    text = ResolveListType(import, enclosing, ListTypeAt::kEnd, static_cast<std::uint16_t>(std::min(own + 1, 0xFFFF)),
                           list);
    AppendFormat(&text, " LeftMarginOffset='%f'", own * 0.25 + 1.25);
  } else {
    text = "-LIST_TYPE";
    AppendFormat4(&text, " LeftMargin='%f'  FirstLineLeftMargin='%f' LeftMarginOffset='%f' FirstLeftMarginOffset='%f'",
                  1, 1, 1, 1);
  }
  ChangeRequest change;
  change.Parse(ImportTargetItem(c), text);
  _CDPABDEFEXT work = CurrentPab(c);
  work.pab_id = NewId(c, import);
  change.Apply(&work, true);
  // With nothing after the list, or before a div or a table, no records are written; the
  // definition is just made current for what comes next.
  const bool writes = next && !Named(next, "div") && !Named(next, "table");
  if (writes) WriteParagraphRecord(import);
  CellOffsets(import, &work);
  if (writes) {
    if (!Named(next, "li")) {
      // Text after a nested list, inside the enclosing item: indented, but no new bullet or number.
      work.flags &= 0xF801 & ~PABFLAG_NUMBERED;
      work.flags2 &= 0xC7FD;
    }
    WriteDefinition(import, work);
    // Set together with the written definition, so that the reference names an id that has a
    // record.
    SetParagraphId(c, work.pab_id);
    WriteReference(import, work.pab_id);
    // A following li takes over this paragraph: list_started is then set, and ConvertListItem
    // returns without writing another.
    WriteEmptyText(c, import);
    import->list_started = Named(next, "li") ? 1 : 0;
  }
  SetCurrentPab(c, work);
  leave();
}
