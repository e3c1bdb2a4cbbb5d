// Paragraphs and paragraph styles (see paragraphs.h).
#include "render/optionbits.h"
#include "render/recordfields.h"
#include "render/paragraphs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "render/cssrules.h"
#include "render/fontwriter.h"
#include "render/hidewhen.h"
#include "render/lists.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "render/textrun.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabconsolidate.h"
#include "session/lsxsessi.h"

namespace {

using plat::LoadU16;
using plat::LoadU32;

constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::uint16_t kSigParaId = 0xFF7A;
constexpr std::uint16_t kSigStyleName = 166;
constexpr std::uint16_t kHideFlagRead = 0x0010;
constexpr std::uint16_t kHideFlagPrint = 0x0040;
constexpr std::uint16_t kHideFlagIf = 0x0800;
constexpr std::uint16_t kHideFlagNotes = 0x8000;
constexpr std::uint16_t kHideFlag2Web = 0x0001;

struct Definition {
  const cdrecord_info* record;
  std::uint32_t number;
  std::uint16_t mapped_id;
};
struct ParagraphTable {
  std::vector<Definition> definitions;
  // Per mapped id the indexes of its definitions in record order, so that a lookup is a search.
  std::unordered_map<std::uint16_t, std::vector<std::uint32_t>> by_id;
  std::vector<std::pair<std::uint16_t, std::string>> styles;  // at most kMaxPabStyles
  // Ids that must be hidden but found the hidden list full, and ids whose hide-when formula said
  // hide but found the hide-formula list full: hidden all the same, never shown.
  std::unordered_set<std::uint16_t> hidden_beyond;
  std::unordered_set<std::uint16_t> formula_hide_beyond;
  // The current paragraph needs no element of its own (a plain table-cell paragraph).
  bool bare = false;
  // A paragraph reference has set the current slot (before the first one there is no definition).
  bool referenced = false;
  // The close tag pushed for the element of the current named-style paragraph ("" when none).
  std::string named_close;
};

ParagraphTable* Table(const RenderContext* c) { return static_cast<ParagraphTable*>(c->paragraphs); }

// A definition as a zero-filled 90-byte record.
struct Pab {
  std::uint8_t d[90] = {};
  explicit Pab(const cdrecord_info* r) {
    if (r && r->data) std::memcpy(d, r->data, std::min<std::size_t>(r->record_length, sizeof d));
  }
  std::uint16_t u16(int at) const { return LoadU16(d + at); }
  std::uint16_t flags() const { return u16(62); }
  std::uint16_t flags2() const { return u16(68); }
  bool rtl() const { return (flags2() & 0x4000) != 0; }
  bool list() const { return (flags() & 0x1400) != 0; }
};


std::string Inches(const char* format, double value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}
std::string Number(const char* format, long value) {
  char text[96];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

std::string SpacingText(const Pab& p, bool list, bool p_tags) {
  std::string out;
  const std::uint16_t line = p.u16(8), above = p.u16(10), below = p.u16(12);
  if (line == 2) out += list ? "line-height: 200%; " : "line-height: 2em; ";
  else if (line) out += list ? "line-height: 150%; " : "line-height: 1.5em; ";
  if (above == 2) out += "margin-top: 1em; ";
  else if (above) out += "margin-top: 0.5em; ";
  else if (p_tags) out += "margin-top: 0em; ";
  if (below == 2) out += "margin-bottom: 1em; ";
  else if (below) out += "margin-bottom: 0.5em; ";
  else if (p_tags) out += "margin-bottom: 0em; ";
  return out;
}

// Where a definition stands for its margins: inside a table (or layer), the nearest cell of its table
// level before it, and the margins of the last cell met while "CSSBorders=" records cells.
struct Placement {
  bool in_table = false;
  const cdrecord_info* cell = nullptr;
  std::uint16_t recorded_cell_left = 0;   // +4 of the recorded cell
  std::uint16_t recorded_cell_right = 0;  // +6 of the recorded cell
  const cdrecord_info* record = nullptr;               // the definition
  const cdrecord_info* previous_definition = nullptr;  // the definition met just before it
};

// The left margin of a list definition against the list definition before it (`d` its left margin
// minus the earlier one's).
std::string NestedListMargin(long d, bool in_table) {
  if (d > 359) return Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (d - 360) / 1440.0);
  return in_table ? Inches("margin-left: 0.0in; padding-left: %4.2fin; ", (360 - d) / 1440.0)
                  : Inches("padding-left: %4.2fin; ", (360 - d) / 1440.0);
}

// The CSS declarations of one definition.
std::string DefinitionCss(RenderContext* c, const Pab& p, const Placement& at) {
  const bool in_table = at.in_table;
  const std::uint16_t cell_width = at.recorded_cell_right, cell_left = at.recorded_cell_left;
  std::string css;
  std::uint16_t stored = p.u16(2);
  const std::uint16_t f2 = p.flags2();
  if (f2 & 0x3C) stored = 90;
  const bool extended = stored > 70;
  const bool relative = (c->OptionFlags4 & kOF4RelativeIndents) != 0;
  const bool widths = (f2 & 0x300) != 0;
  const std::uint16_t left = p.u16(14), right = p.u16(16), first = p.u16(18);
  const bool list = p.list();
  const Pab before(at.previous_definition);
  const bool list_before = at.previous_definition && before.list();
  // Left margin.
  if (extended && (f2 & 0x4)) {
    const std::uint16_t offset = p.u16(70);
    if (in_table && !list && !widths && offset) css += Inches("margin-left: %4.2fin; ", offset / 1440.0);
    else if (!in_table && !list && !widths && offset > 1440)
      css += Inches("margin-left: %4.2fin; ", (offset - 1440) / 1440.0);
  } else if (extended && (f2 & 0x8)) {
    const std::uint16_t percent = p.u16(72), first_percent = p.u16(76);
    const std::uint16_t chosen = relative && (f2 & 0x20) && first_percent < percent ? first_percent : percent;
    if (percent && !list) {
      css += Number("margin-left:%ld%%; ", chosen);
    } else if (percent) {
      if (percent < 3) css += "margin-left:2%; ";
      else if (chosen > 6) css += Number("margin-left:%ld%%; padding-left:7%%; ", chosen - 7);
      else css += Number("margin-left:0%%; padding-left:%ld%%; ", chosen);
    }
  } else if (in_table && list) {
    if (list_before) {
      css += NestedListMargin(static_cast<long>(left) - before.u16(14), true);
    } else {
      const long d = static_cast<long>(left) - RecordU16(at.cell, 4);
      if (d > 359) css += NestedListMargin(d, true);
      else if (at.cell) css += Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (left - 360.0) / 1440.0);
    }
  } else if (!in_table && list && left / 1440.0 - 1 < 0.2) {
    if (list_before) css += NestedListMargin(static_cast<long>(left) - before.u16(14), false);
    else css += Inches("padding-left: 0.25in; margin-left: %4.2fin; ", (left - 360.0) / 1440.0);
  } else if (in_table) {
    // Inside a table the margin counts from the cell's left margin; a definition without a cell
    // before it counts from the page margin like one at top level.
    if (!widths && at.cell) {
      const std::uint16_t enclosing = RecordU16(at.cell, 4);
      if (enclosing < left) css += Inches("margin-left: %4.2fin; ", (left - enclosing) / 1440.0);
    } else if (!widths && left > 1440) {
      css += Inches("margin-left: %4.2fin; ", (left - 1440) / 1440.0);
    }
  } else if (!widths && left > 1440) {
    css += Inches("margin-left: %4.2fin; ", (left - 1440) / 1440.0);
  }
  // Right margin.
  if (!(f2 & 0x400)) {
    if (extended && (f2 & 0x40)) {
      const std::uint16_t r = p.u16(78);
      if (r && cell_width && cell_width >= r + 1440)
        css += Inches("margin-right: %4.2fin; ", (static_cast<double>(cell_width) - cell_left - r) / 1440.0);
      else if (r && widths && r > 1440) css += Inches("width: %4.2fin; ", (r - 1440) / 1440.0);
      else if (r && (f2 & 0x4) && p.u16(70) < r) css += Inches("width: %4.2fin; ", (r - p.u16(70)) / 1440.0);
    } else if (extended && (f2 & 0x80)) {
      const std::uint16_t percent = p.u16(80);
      if (percent > 0 && percent < 100) css += Number("margin-right:%ld%%; ", percent > 9 ? 100 - percent : percent);
    } else if (right) {
      const std::uint32_t table_width = c->item ? c->item->DefaultTableWidth : 8640;
      if (cell_width && cell_width >= right) css += Inches("margin-right: %4.2fin; ", (cell_width - right) / 1440.0);
      else if (widths && right > 1440) css += Inches("width: %4.2fin; ", (right - 1440) / 1440.0);
      else if (table_width + 2160 >= right)
        css += Inches("margin-right: %4.2fin; ", (static_cast<double>(table_width) + 2160 - right) / 1440.0);
    }
  }
  // First-line indent.
  if (extended && (f2 & 0x10)) {
    const std::uint16_t f = p.u16(74), l = p.u16(70);
    if (!((f2 & 0x100) && (f == l || f == 1440)) && f != l && (f || relative))
      css += Inches("text-indent: %4.2fin; ", relative ? f / 1440.0 - 1 : (f - l + 1440.0) / 1440.0 - 1);
  } else if (extended && (f2 & 0x20)) {
    const int fp = p.u16(76), lp = p.u16(72);
    if (fp != lp) css += Number("text-indent:%ld%%; ", relative ? fp : fp - lp);
  } else if (first != left) {
    css += Inches("text-indent: %4.2fin; ", relative ? (first + 1440.0) / 1440.0 - 1 : (first - left + 1440.0) / 1440.0 - 1);
  }
  if (c->OptionFlags5 & kOF5Epub) {
    const std::uint16_t j = p.u16(6);
    if (j == 1) css += "text-align: right;";
    else if (j == 3) css += "text-align: center;";
    else if (j == 2) css += "text-align: justify;";
  }
  // A book's paragraph states its direction by the dir attribute of its element instead.
  if (c->OptionFlags5 & kOF5Epub) {
  } else if (p.rtl()) {
    css += "direction: rtl;";
    c->ForceDirection = 1;
  } else if (c->ForceDirection) {
    css += "direction: ltr;";
  }
  const bool p_tags = (c->OptionFlags4 & kOF4UsePTags) != 0;
  if (list && !(c->OptionFlags5 & kOF5SupportOutlook)) {
    css += "margin-top: 0; margin-bottom: 0; ";
    if (p.u16(8) || p.u16(10) || p.u16(12)) css += SpacingText(p, true, p_tags);
  }
  if (!(c->OptionFlags1 & kOF1StandardFontTags)) {
    if (p.flags() & 0x1) css += "page-break-before:always; ";
    if (!list) css += SpacingText(p, false, p_tags);
  }
  if (list && at.record) css += ListStyleDeclarations(c, at.record);
  const std::uint16_t tabs = std::min<std::uint16_t>(p.u16(20), 20);
  if (tabs && (c->OptionFlags1 & kOF1SupportRoundtrip)) {
    css += "--notestabs:";
    const std::uint32_t types = LoadU32(p.d + 64);
    for (std::uint16_t i = 0; i < tabs; ++i) {
      css += "LRDC"[(types >> (2 * i)) & 3];
      css += Inches("%5.3f ", static_cast<std::int16_t>(p.u16(22 + 2 * i)) / 1440.0);
    }
    css += ";";
  }
  if ((c->OptionFlags2 & kOF2MoveStylesInline) && !css.empty() && css.back() == ' ') css.pop_back();
  return css;
}

// The last definition of the id at or before the record number (the table searched from its end).
const Definition* FindDefinition(const RenderContext* c, std::uint16_t mapped, std::uint32_t number) {
  const ParagraphTable* t = Table(c);
  if (!t) return nullptr;
  const auto found = t->by_id.find(mapped);
  if (found == t->by_id.end()) return nullptr;
  const std::vector<std::uint32_t>& list = found->second;
  const auto after = std::upper_bound(list.begin(), list.end(), number, [t](std::uint32_t n, std::uint32_t index) {
    return n < t->definitions[index].number;
  });
  return after == list.begin() ? nullptr : &t->definitions[*(after - 1)];
}

bool Pending(const RenderContext* c, const char* tag) { return IsCloseTagPending(c, 0, tag, 0) != 0; }

// The text written since the buffer's start.
std::string_view Written(const RenderContext* c) {
  return std::string_view(c->output_buffer, static_cast<std::size_t>(c->output_cursor - c->output_buffer));
}

// Records that end the skip of a hidden paragraph: a paragraph-definition reference, a paragraph, a
// table begin (also of a nested table: the table after a hidden paragraph is not part of it), a table
// cell or end, the pre-table record or a BEGIN of one.
bool EndsHiddenSkip(const cdrecord_info* r) {
  switch (r->signature) {
    case SIG_CD_PABREFERENCE: case SIG_CD_PARAGRAPH: case SIG_CD_TABLEBEGIN: case SIG_CD_NESTEDTABLEBEGIN:
    case SIG_CD_TABLECELL:
    case SIG_CD_TABLEEND: case SIG_CD_NESTEDTABLECELL: case SIG_CD_NESTEDTABLEEND: case SIG_CD_PRETABLEBEGIN:
      return true;
    case SIG_CD_BEGIN:
      return RecordU16(r, 4) == SIG_CD_PRETABLEBEGIN;
    default:
      return false;
  }
}

// The element of the paragraph before (`tag`) is pending above `other` and any list, and inside the
// innermost table cell: a paragraph in a cell never closes the element that holds the table.
bool OwnBlockPending(const RenderContext* c, const char* tag, const char* other) {
  return IsCloseTagPendingBefore(c, 0, tag, other, "</ol>", "</ul>") &&
         !IsCloseTagPendingBefore(c, 0, "</td>", tag, nullptr, nullptr) &&
         !IsCloseTagPendingBefore(c, 0, "</th>", tag, nullptr, nullptr) &&
         !IsCloseTagPendingBefore(c, 0, "</table>", tag, nullptr, nullptr);
}

// The paragraph of a reference holds nothing: its paragraph break follows, over definitions only.
bool HoldsNothing(const cdrecord_info* ref) {
  const cdrecord_info* n = ref->next;
  while (n && (n->signature == SIG_CD_PABDEFINITION || n->signature == SIG_CD_PARAGRAPH_LEVEL)) n = n->next;
  return n && n->signature == SIG_CD_PARAGRAPH;
}

bool RespectsHidden(const RenderContext* c) { return (c->OptionFlags2 & kOF2RespectHiddenFormulas) != 0; }

bool FixedFlagsHide(const RenderContext* c, std::uint16_t flags, std::uint16_t flags2) {
  const bool preview = (c->OptionFlags3 & kOF3PreviewMode) != 0;
  const bool web = (c->OptionFlags3 & kOF3WebMode) != 0;
  return (!preview && (flags & kHideFlagRead)) || (preview && (flags & kHideFlagPrint)) ||
         (!web && (flags & kHideFlagNotes)) || (web && (flags2 & kHideFlag2Web));
}

bool FormulaHides(const RenderContext* c, const ParagraphTable* t, std::uint16_t mapped) {
  return HideFormulaSaysHide(c, mapped) || t->formula_hide_beyond.count(mapped) != 0;
}

// The nearest form definition reference (188) whose destination maps to the id, searched backwards
// from at most three records after the definition; true when its source's formula says hide.
bool FormReferenceHides(const RenderContext* c, const ParagraphTable* t, const cdrecord_info* def,
                        std::uint16_t mapped) {
  const cdrecord_info* from = def;
  for (int i = 0; i < 3 && from->next; ++i) {
    if (c->run_last && from->next->record_number > c->run_last->record_number) break;
    from = from->next;
  }
  for (const cdrecord_info* r = from; r; r = r->previous) {
    if (r->signature != SIG_CD_PABFORMREF || MapParagraphStyleId(c, RecordU16(r, 4)) != mapped) continue;
    return FormulaHides(c, t, MapParagraphStyleId(c, RecordU16(r, 2)));
  }
  return false;
}

// Adds the id to the hidden list, or to the table's overflow when the list is full.
void MarkHidden(RenderContext* c, ParagraphTable* t, std::uint16_t mapped) {
  if (IsHiddenParagraph(c, mapped)) return;
  if (c->hidden_para_count < kMaxHiddenParas) c->hidden_para_ids[c->hidden_para_count++] = mapped;
  else t->hidden_beyond.insert(mapped);
}

// The hidden-list decision for one definition (fixed flags, the form reference's formula, its own
// formula with HIDE_IF); true when it is hidden and gets no style text.
bool DecideHidden(RenderContext* c, ParagraphTable* t, const cdrecord_info* def, std::uint16_t mapped) {
  const Pab p(def);
  if (FixedFlagsHide(c, p.flags(), p.flags2()) || IsHiddenParagraph(c, mapped) ||
      (IsHideIfParagraph(c, mapped) && FormReferenceHides(c, t, def, mapped)) ||
      ((p.flags() & kHideFlagIf) && FormulaHides(c, t, mapped))) {
    MarkHidden(c, t, mapped);
    return true;
  }
  return false;
}

// The rule of the named paragraph style whose id maps to the mapped id: the first rule built from a
// named style in the general rules, or null.
const CssRule* NamedStyleRule(const RenderContext* c, std::uint16_t mapped) {
  if (!c->css_rules) return nullptr;
  for (const CssRule* rule = c->css_rules->OtherRules; rule; rule = rule->Next)
    if (rule->Selectors && rule->Selectors->Kind == 0 && MapParagraphStyleId(c, rule->StyleId) == mapped) return rule;
  return nullptr;
}

// A named style's element name as a tag: only a plain name of letters and digits that starts with a
// letter and whose close tag fits the close-tag stack; anything else leaves the default element.
bool IsPlainTagName(std::string_view name) {
  if (name.empty() || name.size() + 3 > kCloseTagTextMax) return false;
  const auto letter = [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); };
  if (!letter(name.front())) return false;
  return std::all_of(name.begin(), name.end(), [&](char ch) { return letter(ch) || (ch >= '0' && ch <= '9'); });
}

// The class qualifier of a rule's subject selector, or null.
const char* NamedStyleClass(const CssRule* rule) {
  for (const CssQualifier* q = rule && rule->Selectors ? rule->Selectors->Qualifiers : nullptr; q; q = q->Next)
    if (q->Kind == kCssAttributeWord && q->Name && std::strcmp(q->Name, "class") == 0 && q->Value && *q->Value)
      return q->Value;
  return nullptr;
}

}  // namespace

bool IsHiddenBeyondList(const RenderContext* c, std::uint16_t mapped) {
  const ParagraphTable* t = c ? Table(c) : nullptr;
  return t && !t->hidden_beyond.empty() && t->hidden_beyond.count(mapped) != 0;
}

void BuildParagraphStyles(RenderContext* c) {
  ReleaseParagraphStyles(c);
  c->named_style_rule = nullptr;
  auto* t = new ParagraphTable;
  c->paragraphs = t;
  // The hide-when formulas are evaluated first (also without "RespectHiddenFormulas=": the table,
  // hotspot and section renderers read their results); the hidden list only with it.
  c->hidden_para_count = 0;
  c->hide_if_para_count = 0;
  for (const std::uint16_t id : PrescanHideFormulas(c)) t->formula_hide_beyond.insert(id);
  const bool respect_hidden = RespectsHidden(c);
  const bool restore_css_refs = (c->OptionFlags5 & kOF5RestoreCSSRefs) != 0;
  const bool record_cells = (c->OptionFlags1 & kOF1CSSBorders) != 0;
  // Per table level: the nearest cell met so far, and the last cell recorded under "CSSBorders=".
  constexpr int kLevels = 10;
  const cdrecord_info* nearest_cell[kLevels] = {};
  const cdrecord_info* recorded_cell[kLevels] = {};
  int table_level = 0;
  int layer_depth = 0;  // layers open around the record (BEGIN and END of a layer)
  // The list registry and the open-list stack are read only below their counts, as a new context
  // leaves them: the counts and the image flag start the page's lists.
  c->lists.registry_count = 0;
  c->lists.depth = 0;
  c->lists.image_used = 0;
  const cdrecord_info* previous_definition = nullptr;
  for (const cdrecord_info* r = c->record_; r; r = r->next) {
    if (c->run_last && r->record_number > c->run_last->record_number) break;
    const std::uint16_t s = r->signature;
    if (s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN) {
      if (table_level + 1 < kLevels) ++table_level;
      nearest_cell[table_level] = recorded_cell[table_level] = nullptr;
    } else if (s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND) {
      nearest_cell[table_level] = recorded_cell[table_level] = nullptr;
      if (table_level) --table_level;
    } else if (s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL) {
      nearest_cell[table_level] = r;
      if (record_cells) recorded_cell[table_level] = r;
    } else if (s == SIG_CD_BEGIN && RecordU16(r, 4) == SIG_CD_LAYER) {
      ++layer_depth;
    } else if (s == SIG_CD_END && RecordU16(r, 4) == SIG_CD_LAYER && layer_depth > 0) {
      --layer_depth;
    }
    if (s != SIG_CD_PABDEFINITION) continue;
    const std::uint16_t mapped = MapParagraphStyleId(c, RecordU16(r, 4));
    t->by_id[mapped].push_back(static_cast<std::uint32_t>(t->definitions.size()));
    t->definitions.push_back({r, r->record_number, mapped});
    // A definition that a named style follows is styled by that style's rule alone (a name beginning
    // with '[' makes no rule: its definition keeps its own text).
    if (restore_css_refs && r->next && r->next->signature == kSigStyleName && r->next->data &&
        r->next->record_length > 8 && r->next->data[8] != 0 && r->next->data[8] != '[')
      continue;
    const cdrecord_info* before = previous_definition;
    previous_definition = r;
    if (respect_hidden && DecideHidden(c, t, r, mapped)) continue;
    if (Pab(r).list()) RememberListDefinition(c, r);
    if (t->styles.size() >= kMaxPabStyles) continue;
    Placement at;
    at.record = r;
    at.previous_definition = before;
    at.in_table = table_level > 0 || layer_depth > 0;
    if (table_level > 0) {
      at.cell = recorded_cell[table_level] ? recorded_cell[table_level] : nearest_cell[table_level];
      at.recorded_cell_left = RecordU16(recorded_cell[table_level], 4);
      at.recorded_cell_right = RecordU16(recorded_cell[table_level], 6);
    }
    t->styles.emplace_back(mapped, DefinitionCss(c, Pab(r), at));
  }
}

void ReleaseParagraphStyles(RenderContext* c) {
  if (!c) return;
  delete Table(c);
  c->paragraphs = nullptr;
  c->named_style_rule = nullptr;
}

std::uint16_t ParagraphStyleCount(const RenderContext* c) {
  const ParagraphTable* t = Table(c);
  return t ? static_cast<std::uint16_t>(t->styles.size()) : 0;
}

std::string ParagraphStyleText(const RenderContext* c, std::uint16_t mapped) {
  const ParagraphTable* t = Table(c);
  if (!t) return {};
  for (const auto& [id, text] : t->styles)
    if (id == mapped) return text;
  return {};
}

std::string ParagraphHeadRules(RenderContext* c) {
  const ParagraphTable* t = Table(c);
  if (!t || (c->OptionFlags2 & kOF2MoveStylesInline)) return {};
  const char* element = (c->OptionFlags4 & kOF4UsePTags) ? "p" : "div";
  const bool newline = (c->OptionFlags1 & (kOF1Newlines | kOF1CrlfNewlines)) && !(c->OutputKindFlags & kKindQuotedPrintable);
  std::string rules;
  std::vector<std::uint16_t> done;
  for (const auto& [id, text] : t->styles) {
    if (text.empty() || std::find(done.begin(), done.end(), id) != done.end()) continue;
    done.push_back(id);
    const char* selector = FindNumberedListDefinition(c, id) ? "ol" : FindBulletListDefinition(c, id) ? "ul" : element;
    rules += std::string(selector) + ".pabid" + std::to_string(id) + " {" + text + "}";
    if (newline) rules += "\n";
  }
  if (rules.empty()) return {};
  return "<style type=\"text/css\">" + rules + "</style>";
}

const cdrecord_info* FindDefinitionRecord(const RenderContext* c, std::uint16_t id, std::uint32_t number) {
  const Definition* d = c ? FindDefinition(c, MapParagraphStyleId(c, id), number) : nullptr;
  return d ? d->record : nullptr;
}

const char* GetParagraphAlignAttribute(const RenderContext* c, std::uint16_t id, int want_left) {
  const char* fallback = want_left ? " align='left'" : "";
  if (!c || !c->record_) return fallback;
  const Definition* d = FindDefinition(c, MapParagraphStyleId(c, id), c->record_->record_number);
  if (!d) return fallback;
  switch (Pab(d->record).u16(6)) {
    case 1: return " align='right'";
    case 3: return " align='center'";
    default: return fallback;
  }
}

int IsCellParagraphPlain(const RenderContext* c, const cdrecord_info* cell) {
  if (!cell || (cell->signature != SIG_CD_TABLECELL && cell->signature != SIG_CD_NESTEDTABLECELL)) return 0;
  const cdrecord_info* def = nullptr;
  for (const cdrecord_info* r = cell->next; r; r = r->next) {
    if (r->signature == SIG_CD_PABDEFINITION) {
      def = r;
      break;
    }
    if (r->signature == SIG_CD_PABREFERENCE) {
      const std::uint16_t id = MapParagraphStyleId(c, RecordU16(r, 2));
      for (const cdrecord_info* b = r->previous; b; b = b->previous)
        if (b->signature == SIG_CD_PABDEFINITION && MapParagraphStyleId(c, RecordU16(b, 4)) == id) {
          def = b;
          break;
        }
      break;
    }
  }
  if (!def) return 1;
  const Pab p(def);
  const std::uint16_t f2 = p.flags2();
  if (p.u16(6) != 0 || p.list() || !(f2 & 0x400)) return 0;
  if (f2 & 0x4) return p.u16(70) < 21 || (f2 & 0x100);
  if (f2 & 0x8) return p.u16(72) == 0 || (f2 & 0x100);
  return 0;
}

std::uint16_t ParagraphRecord(RenderContext* c) {
  std::uint16_t s = 0;
  if (c->paragraph_pending) {
    if (!c->cell_started) s = WriteLineBreak(c, 0, 0);
    if (c->table_level < 10) c->content_flags[c->table_level] = 0;
  }
  if (!c->large_paragraph) c->paragraph_pending = 1;
  c->record_ = c->record_->next;
  return s;
}

std::uint16_t LanguageSpanRecord(RenderContext* c) {
  const cdrecord_info* r = c->record_;
  if (r->signature == SIG_CD_SPANBEGIN) {
    c->language_span_open = 1;
    const std::uint32_t id = r->data && r->record_length >= 6 ? LoadU32(r->data + 2) : 0;
    const bool letter = (c->language_name[0] >= 'a' && c->language_name[0] <= 'z') ||
                        (c->language_name[0] >= 'A' && c->language_name[0] <= 'Z');
    if (id != c->language_property || !letter) {
      c->language_property = id;
      if (GetTextPropertyName(c->current_note, id, c->language_name, sizeof c->language_name)) {
        c->language_span_open = 0;
        c->language_property = 0;
        c->language_name[0] = '\0';
      }
    }
  } else if (r->signature == SIG_CD_SPANEND) {
    c->language_span_open = 0;
  }
  c->record_ = c->record_->next;
  return 0;
}

namespace {

// Records a walk back from a reference looks at before it decides that the reference is not the item's
// opening one (keeps a list of nothing but empty runs and references from making the walk quadratic).
constexpr std::uint32_t kOpeningScanLimit = 64;

// True when nothing but empty text runs (a blank field's placeholder) stands before the record.
bool OnlyEmptyRunsBefore(const cdrecord_info* r) {
  std::uint32_t scanned = 0;
  for (const cdrecord_info* b = r->previous; b; b = b->previous)
    if (++scanned > kOpeningScanLimit || !IsText(b->signature) || b->record_length > 8) return false;
  return true;
}

// Records that hold nothing to show before the item's first content: definitions, style names, form
// references, paragraph levels and empty text runs.
bool ShowsNothing(const cdrecord_info* r) {
  const std::uint16_t sig = r->signature;
  return sig == SIG_CD_PABDEFINITION || sig == 166 || sig == 188 || sig == SIG_CD_PARAGRAPH_LEVEL ||
         (IsText(sig) && r->record_length <= 8);
}

// True when another reference follows before anything is shown: that one styles the paragraph.
bool SupersededReference(const cdrecord_info* ref) {
  std::uint32_t scanned = 0;
  for (const cdrecord_info* n = ref->next; n && ++scanned <= kOpeningScanLimit; n = n->next) {
    if (n->signature == SIG_CD_PABREFERENCE) return true;
    if (!ShowsNothing(n)) return false;
  }
  return false;
}

}  // namespace

bool OpensFirstParagraph(const RenderContext* c, const cdrecord_info* ref) {
  if (!ref || ref->signature != SIG_CD_PABREFERENCE || c->table_level != 0 || c->layer_depth != 0) return false;
  std::uint32_t scanned = 0;
  for (const cdrecord_info* b = ref->previous; b; b = b->previous) {
    if (++scanned > kOpeningScanLimit) return false;
    if (!ShowsNothing(b) && b->signature != SIG_CD_PABREFERENCE) return false;
  }
  return true;
}

std::uint16_t ParagraphReference(RenderContext* c, std::uint16_t nested) {
  cdrecord_info* ref = c->record_;
  // Before the item's first content only the last reference counts (a blank field brings one of its own):
  // an earlier one would open an element for nothing.
  const bool opening = OpensFirstParagraph(c, ref);
  if (opening && SupersededReference(ref)) {
    c->record_ = ref->next;
    return 0;
  }
  if (!(c->paragraph_pending || c->cell_started || c->table_level > 0 || opening)) {
    c->record_ = ref->next;
    return 0;
  }
  c->cell_started = 0;
  c->paragraph_pending = 0;
  // Hidden paragraphs: their records are passed over up to the next paragraph boundary; a reference
  // found there is tested in turn and rendered when it is not hidden.
  if (RespectsHidden(c) && IsHiddenParagraph(c, MapParagraphStyleId(c, RecordU16(ref, 2)))) {
    cdrecord_info* stop = ref;
    do {
      stop = stop->next;
      while (stop && !(c->run_last && stop->record_number > c->run_last->record_number) && !EndsHiddenSkip(stop))
        stop = stop->next;
      if (!stop || stop->signature != SIG_CD_PABREFERENCE ||
          (c->run_last && stop->record_number > c->run_last->record_number))
        break;
      ref = stop;
    } while (IsHiddenParagraph(c, MapParagraphStyleId(c, RecordU16(ref, 2))));
    if (OwnBlockPending(c, "</div>", "</p>"))
      PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0);
    else if ((c->OptionFlags4 & kOF4UsePTags) && OwnBlockPending(c, "</p>", "</div>"))
      PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 0);
    c->output_cursor += ::strnlen(c->output_cursor, static_cast<std::size_t>(c->output_buffer + c->buffer_size - c->output_cursor));
    if (stop != ref) {
      c->record_ = stop;
      return 0;
    }
    c->record_ = ref;
  }
  c->previous_pab_slot = c->current_pab_slot;
  const std::uint16_t id = MapParagraphStyleId(c, RecordU16(ref, 2));
  const Definition* def = FindDefinition(c, id, ref->record_number);
  ParagraphTable* table = Table(c);
  c->current_pab_slot = def && table ? static_cast<std::uint16_t>(def - table->definitions.data()) : 0;
  c->no_pab_definition = def ? 0 : 1;
  const Pab pab(def ? def->record : nullptr);
  std::uint16_t s = 0;
  // Named style: the element of the named-style paragraph before is closed first (when it is the
  // innermost open element), then the rule whose style maps to this id becomes the current one.
  bool named_closed = false;
  if (table && !table->named_close.empty()) {
    if (IsCloseTagPending(c, 0, table->named_close.c_str(), 1)) {
      PopCloseTags(c, 0, table->named_close.c_str(), 1, 1, 0, 0, 0);
      named_closed = true;
    }
    table->named_close.clear();
  }
  // Rules of named styles exist only with "RestoreCSSRefs=" (a kept context may still hold those of an
  // earlier rendering: they never apply without it).
  const CssRule* named =
      (c->OptionFlags5 & kOF5RestoreCSSRefs) && c->css_rules && c->css_rules->OtherRules ? NamedStyleRule(c, id) : nullptr;
  c->named_style_rule = named;
  // Close the element of the paragraph before.
  if (named_closed) {
  } else if (OwnBlockPending(c, "</div>", "</p>")) {
    if (c->clear_pending) {
      c->clear_pending = 0;
    } else if (nested == SIG_CD_V4HOTSPOTBEGIN && Pending(c, "</a>")) {
      PopCloseTags(c, 0, "</a>", 1, 1, 0, 0, 0);
      s = WriteLineBreak(c, 0, 0);
    }
    PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0);
    c->output_cursor += ::strnlen(c->output_cursor, static_cast<std::size_t>(c->output_buffer + c->buffer_size - c->output_cursor));
    bool after_paragraph = false;
    for (const cdrecord_info* b = ref->previous; b; b = b->previous) {
      const std::uint16_t sig = b->signature;
      if (sig == SIG_CD_PARAGRAPH) after_paragraph = true;
      if (sig == SIG_CD_PABDEFINITION || sig == 166 || sig == 188 || sig == SIG_CD_PARAGRAPH_LEVEL ||
          (IsText(sig) && b->record_length <= 8))
        continue;
      break;
    }
    if (!after_paragraph && Written(c) == "<div></div>") {
      std::memset(c->output_buffer, 0, 11);
      c->output_cursor = c->output_buffer;
    }
  } else if ((c->OptionFlags4 & kOF4UsePTags) && OwnBlockPending(c, "</p>", "</div>")) {
    PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 0);
  } else if (CloseListsAtParagraph(c, ref, id, def ? def->record : nullptr)) {
    // An empty numbered item is not written: the walk goes on at the empty run after the reference.
    return s;
  }
  c->paragraph_rtl = pab.rtl() ? 1 : 0;
  if ((c->OptionFlags1 & kOF1ForceParagraphs) && Pending(c, "</p>")) PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 0);
  // A link or popup spanning paragraphs, still open around this one's element, closes before it (opened
  // again below).
  if (c->link_reopen_tag && IsCloseTagPending(c, 0, c->link_reopen_closer, 1))
    PopCloseTags(c, 0, c->link_reopen_closer, 1, 1, 0, 0, 0);
  // A paragraph that opens a table cell needs no element of its own when the cell says so.
  bool bare = false;
  const cdrecord_info* before = ref->previous;
  while (before && (before->signature == SIG_CD_PABDEFINITION || before->signature == SIG_CD_PARAGRAPH ||
                    before->signature == SIG_CD_PARAGRAPH_LEVEL))
    before = before->previous;
  if (before && (before->signature == SIG_CD_TABLECELL || before->signature == SIG_CD_NESTEDTABLECELL) &&
      !(c->OptionFlags1 & kOF1ForceParagraphs)) {
    const std::uint8_t cell_flags = before->data && before->record_length > 11 ? before->data[11] : 0;
    bare = (c->OptionFlags1 & kOF1StandardFontTags) || IsCellParagraphPlain(c, before) || (cell_flags & 0x0C);
  }
  if (table) {
    table->bare = bare;
    table->referenced = true;
  }
  const bool rtl = c->paragraph_rtl != 0;
  const std::uint16_t justification = def ? pab.u16(6) : 0;
  const bool p_tags = (c->OptionFlags4 & kOF4UsePTags) != 0;
  std::string out;
  bool break_after = false;  // "StandardFontTags=": a line break follows a left-aligned opening
  bool is_list = false;
  if (!s && FindListDefinition(c, id)) {
    std::string line_height;
    const cdrecord_info* first = ref->next;
    const std::uint8_t size = first && IsText(first->signature) && first->record_length >= 8 ? first->data[7] : 0;
    if (!(c->OptionFlags1 & kOF1StandardFontTags)) {
      if (size >= 1 && size <= 3) {
        line_height = "line-height:" + std::to_string(3 * size - 2) + "px;";
        c->line_height_set = 1;
      } else if (c->line_height_set) {
        line_height = "line-height:normal;";
        c->line_height_set = 0;
      }
    }
    s = OpenListItem(c, ref, id, def ? def->record : nullptr, line_height, &is_list);
  }
  // The document's opening paragraph (its reference starts the record list, or follows a definition that
  // does) when it is plainly left to right and left-aligned: it takes the page's defaults, so font tags
  // write no element for it and CSS mode no alignment attribute. Any other alignment is kept (it would
  // be lost otherwise: outside EPUB nothing else aligns the paragraph).
  // A blank field's empty placeholder runs before them count as nothing.
  const cdrecord_info* previous = ref->previous;
  const bool plain_left = (!def || justification == 0) && !rtl;
  const bool after_first_definition = plain_left && previous && previous->signature == SIG_CD_PABDEFINITION &&
                                      OnlyEmptyRunsBefore(previous);
  const bool first_reference = plain_left && OnlyEmptyRunsBefore(ref);
  if (s || bare || is_list) {
  } else if (c->OptionFlags1 & kOF1StandardFontTags) {
    if (IsCloseTagPending(c, 0, "</p>", 1)) PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 0);
    const char* element = p_tags ? "p" : "div";
    if (first_reference || after_first_definition) {
    } else if (!def || justification == 0) {
      if (rtl) out = std::string("<") + element + " style='direction: rtl;' align='right'>";
      else if (!(c->OptionFlags4 & kOF4AllowEmptyDivs) || (c->OptionFlags5 & kOF5Epub))
        out = std::string("<") + element + " align='left'>";
      else out = std::string("<") + element + ">";
      PushCloseTag(c, 0, p_tags ? "</p>" : "</div>");
      break_after = true;
    } else if (justification == 1 || justification == 2 || justification == 3) {
      out = justification == 1 ? "<div align='right'" : justification == 3 ? "<div align='center'" : "<div align='justify'";
      out += rtl ? " style='direction: rtl;'>" : ">";
      PushCloseTag(c, 0, "</div>");
    } else {
      s = WriteLineBreak(c, 1, 0);
    }
  } else {
    const bool inline_styles = (c->OptionFlags2 & kOF2MoveStylesInline) != 0;
    // The element: a named style's tag name and class, else p or div.
    std::string element = p_tags ? "p" : "div";
    std::string named_class;
    if (named) {
      if (IsPlainTagName(named->ElementName())) element = named->ElementName();
      if (const char* cls = NamedStyleClass(named)) named_class = " class=\"" + SingleQuotedAttributeText(cls) + "\"";
    }
    const std::string close = "</" + element + ">";
    // Border of the paragraph: a border record before the first text, BEGIN, reference or table.
    std::string border;
    for (const cdrecord_info* n = ref->next; n; n = n->next) {
      const std::uint16_t sig = n->signature;
      if (IsText(sig) || sig == SIG_CD_BEGIN || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_TABLEBEGIN ||
          sig == SIG_CD_NESTEDTABLEBEGIN)
        break;
      if (sig == kSigBorder) {
        ProcessXMLBorder(n, c);
        if (c->session && std::strlen(c->session->work_buffer1) >= 2) border = c->session->work_buffer1;
        break;
      }
    }
    if (c->clear_pending) {
      border += "clear:both;";
      c->clear_pending = 0;
    }
    // Tiny fonts get a line height that fits them.
    std::string line_height;
    const cdrecord_info* first = ref->next;
    const std::uint8_t size = first && IsText(first->signature) && first->record_length >= 8 ? first->data[7] : 0;
    if (size >= 1 && size <= 3) {
      line_height = "line-height:" + std::to_string(3 * size - 2) + "px;";
      c->line_height_set = 1;
    } else if (c->line_height_set) {
      line_height = "line-height:normal;";
      c->line_height_set = 0;
    }
    std::string align;
    if (!(c->OptionFlags5 & kOF5Epub) && !after_first_definition) {
      switch (justification) {
        case 0: align = rtl ? " align='right'" : " align='left'"; break;
        case 1: align = rtl ? " align='left'" : " align='right'"; break;
        case 2: align = " align='justify'"; break;
        case 3: align = " align='center'"; break;
        default: break;
      }
    }
    const std::string prefix = c->CurlyOpen ? c->CurlyOpen : "";
    const std::string suffix = c->CurlyClose ? c->CurlyClose : "";
    const std::string css = ParagraphStyleText(c, id);
    const std::string dir = rtl && (c->OptionFlags5 & kOF5Epub) ? " dir=\"rtl\"" : "";
    bool open = true;
    if (inline_styles) {
      std::string text = def ? css : (table && !table->styles.empty() ? table->styles.front().second : std::string());
      if (!text.empty()) {
        out = "<" + element + named_class + " style=\"" + prefix + text + border + line_height + suffix + "\"";
      } else if ((c->OptionFlags4 & kOF4AllowEmptyDivs) || !border.empty() || named || !dir.empty()) {
        // A named style's element is written also without declarations: its class styles it.
        out = "<" + element + named_class;
        if (border.size() >= 2 || !line_height.empty())
          out += " style=\"" + prefix + border + line_height + suffix + "\"";
      } else {
        open = false;
      }
      if (open) out += align + dir + ">";
    } else {
      bool class_written = false;
      if (c->OptionFlags4 & kOF4CheckParaIDs) {
        for (const cdrecord_info* n = ref->next; n; n = n->next) {
          const std::uint16_t sig = n->signature;
          if (sig == SIG_CD_PABREFERENCE || sig == SIG_CD_GRAPHIC || sig == SIG_CD_TABLECELL ||
              sig == SIG_CD_NESTEDTABLECELL || sig == SIG_CD_TABLEBEGIN || sig == SIG_CD_NESTEDTABLEBEGIN ||
              sig == SIG_CD_V4HOTSPOTBEGIN || (sig == SIG_CD_BEGIN && !IsText(RecordU16(n, 4))))
            break;
          if (sig == kSigParaId) {
            const std::string_view id_text = ReadHtmlAttributeTexts(n).class_name;
            if (!id_text.empty()) {
              out = std::string("<") + (p_tags ? "p" : "div") + " class=\"" + SingleQuotedAttributeText(id_text) + "\"";
              class_written = true;
            }
            break;
          }
        }
      }
      const std::string own_close = class_written ? std::string(p_tags ? "</p>" : "</div>") : close;
      if (!class_written) {
        out = "<" + element + named_class;
        class_written = named != nullptr;
      }
      if (border.size() >= 2 || !line_height.empty())
        out += " style=\"" + prefix + border + line_height + suffix + "\"";
      out += align + dir;
      if (def && !(c->OptionFlags4 & kOF4SuppressDivInfo) && !class_written && !css.empty())
        out += " class=\"pabid" + std::to_string(id) + "\"";
      out += ">";
      if (own_close != close) {
        PushCloseTag(c, 0, own_close.c_str());
        open = false;
      }
    }
    if (open) {
      PushCloseTag(c, 0, close.c_str());
      if (named && table) table->named_close = close;
    }
  }
  if (!s && !out.empty()) s = WriteMarkup(c, out);
  // An empty paragraph (its break follows the reference) keeps the blank line its author left: the
  // element holds a line break in the page's font (as an empty run's line is), without which it would
  // have no height.
  if (!s && !out.empty() && !break_after && !is_list && !bare && HoldsNothing(ref)) {
    s = ProcessXMLFont(&c->base_font, nullptr, nullptr, c, 0, 1, 0, 0, 0);
    if (!s) s = WriteLineBreak(c, 0, 0);
  }
  if (!s && break_after) {
    s = WriteLineBreak(c, 0, 0);
    if (c->table_level < 10) c->content_flags[c->table_level] = 0;
  }
  // A link or popup spanning paragraphs goes on inside the new one: closing the last paragraph closed it.
  if (!s && c->link_reopen_tag && !Pending(c, c->link_reopen_closer)) {
    s = WriteMarkup(c, c->link_reopen_tag);
    if (!s) PushCloseTag(c, 0, c->link_reopen_closer);
  }
  c->last_pab_id = id;
  if (c->record_ == ref) c->record_ = ref->next;
  return s;
}

std::uint16_t ParagraphTableBegin(RenderContext* c) {
  if (!c || !c->output_buffer || !c->output_cursor) return 0;
  const ParagraphTable* t = Table(c);
  const bool bare = t && t->bare;
  const Definition* def = t && t->referenced && !c->no_pab_definition && c->current_pab_slot < t->definitions.size()
                              ? &t->definitions[c->current_pab_slot]
                              : nullptr;
  const bool rtl = def && c->paragraph_rtl != 0;
  const std::uint16_t justification = def ? Pab(def->record).u16(6) : 0;
  std::uint16_t s = 0;
  if (c->OptionFlags1 & kOF1StandardFontTags) {
    // The table takes the paragraph's place: its alignment moves to a div around the table.
    if (IsCloseTagPending(c, 0, "</p>", 1)) PopCloseTags(c, 0, "</p>", 1, 1, 0, 0, 0);
    std::string wrapper;
    if (def) {
      switch (justification) {
        case 0:
          if (rtl) wrapper = "<div style='direction: rtl;' align='right'>";
          break;
        case 1:
          wrapper = rtl ? "<div style='direction: rtl;' align='left'>" : "<div align='right'>";
          break;
        case 2:
        case 3:
          wrapper = justification == 3 ? "<div align='center'" : "<div align='justify'";
          wrapper += rtl ? " style='direction: rtl;'>" : ">";
          break;
        default:
          if (!bare) s = WriteLineBreak(c, 0, 0);
          break;
      }
    }
    if (!wrapper.empty()) {
      s = WriteMarkup(c, wrapper);
      PushCloseTag(c, 0, "</div>");
    }
  }
  if (!s && (!def || (justification == 0 && !rtl)) && !bare) {
    // One line break before the table, unless the output already ends with one.
    c->output_cursor += ::strnlen(c->output_cursor, static_cast<std::size_t>(c->output_buffer + c->buffer_size - c->output_cursor));
    const std::string_view written = Written(c);
    const bool html = c->OutputFormat == 2;
    static constexpr std::string_view kHtmlBreaks[] = {"<br>", "<br clear=\"all\">", "<br style=\"clear:both;\">"};
    static constexpr std::string_view kXhtmlBreaks[] = {"<br />", "<br clear=\"all\"/>", "<br style=\"clear:both;\"/>"};
    bool ends_with_break = false;
    for (const std::string_view b : html ? kHtmlBreaks : kXhtmlBreaks)
      ends_with_break = ends_with_break || (written.size() >= b.size() && written.substr(written.size() - b.size()) == b);
    if (!ends_with_break) {
      s = WriteMarkup(c, html ? "<br>" : "<br />");
      if (c->table_level < 10) c->content_flags[c->table_level] = 0;
    }
  }
  return s;
}

bool TableBeginEndsNestedCall(const RenderContext* c, std::uint16_t nested, std::uint16_t level) {
  if (!c || !c->record_ || level == 0 || !nested) return false;
  const cdrecord_info* before = c->record_->previous;
  return before && before->signature == SIG_CD_END && IsNestingEnd(nested, RecordU16(before, 4));
}
