// Block elements of the main walk (see blocks.h).
#include "htmlimport/blocks.h"
#include "htmlimport/changerequest.h"
#include "htmlimport/paragraphstate.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <sstream>
#include <string>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/paraprops.h"
#include "htmlimport/recordwindow.h"
#include "htmlimport/sections.h"
#include "htmlimport/tableconvert.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/targetreaders.h"
#include "session/lsxsessi.h"
#include "session/utilities.h"

namespace {

constexpr std::uint16_t kSigParagraph = 129;
constexpr std::uint16_t kSigPabReference = 131;
constexpr std::uint16_t kSigPabDefinition = 0xFF82;
constexpr std::uint16_t kSigBorder = 0xFFFC;
constexpr std::size_t kBorderRecordLength = 58;
constexpr std::size_t kMaxTabs = 20;
constexpr std::size_t kMaxTabTypes = 16;

bool IsHeadingName(const cleaner_node_info* n) {
  return n && n->element && std::strlen(n->element) == 2 && plat::AsciiLower(n->element[0]) == 'h' &&
         n->element[1] >= '1' && n->element[1] <= '6';
}

bool Named(const cleaner_node_info* n, const char* name) {
  return n && n->element && plat::EqualsNoCase(n->element, name);
}

cdrecord_info* ListHead(htmlimport_info* import) {
  cdrecord_info* n = import->first_record ? import->first_record : import->last_record;
  while (n && n->previous) n = n->previous;
  return n;
}

// A new id on a copy of the current definition.
_CDPABDEFEXT NewPab(AlterContext* c, htmlimport_info* import) {
  _CDPABDEFEXT work = CurrentPab(c);
  work.pab_id = NextImportPabId(c, import);
  work.flags &= 0xF801;
  return work;
}

void Write(htmlimport_info* import, std::uint16_t status) { SetImportStatus(import, status); }

// The id of an equal definition already written, walking back from the insert point over at most
// kReuseWindow records (a long page stays linear); 0 when none: the caller then writes its own. The walk
// visits the definitions alone where their positions are known (recordwindow.h).
constexpr int kReuseWindow = 2000;

// What an equal definition must hold, read from the record's bytes: its length word, and the bytes after
// the id that both definitions reach. Most definitions of the window differ there, and the full comparison
// copies three definitions.
bool MayEqual(const cdrecord_info* n, const _CDPABDEFEXT& work) {
  constexpr std::size_t kAfterId = offsetof(_CDPABDEFEXT, pab_id) + 2;
  if (n->record_length < kAfterId) return true;  // the full comparison decides
  if (plat::LoadU16(n->data + offsetof(_CDPABDEFEXT, length)) != work.length) return false;
  const std::size_t end = std::min<std::size_t>({n->record_length, work.length, sizeof work});
  return end <= kAfterId ||
         std::memcmp(n->data + kAfterId, reinterpret_cast<const std::uint8_t*>(&work) + kAfterId, end - kAfterId) == 0;
}

std::uint16_t EqualDefinition(htmlimport_info* import, const _CDPABDEFEXT& work) {
  std::uint16_t id = 0;
  VisitWindowRecords(import, import->insert_point ? import->insert_point : import->last_record, kReuseWindow,
                     [&](const cdrecord_info* n) {
                       if (n->signature != kSigPabDefinition || !n->data || !MayEqual(n, work)) return false;
                       const _CDPABDEFEXT other = PabFromBytes(n->data, n->record_length);
                       if (other.length != work.length || !ComparePab(other, work)) return false;
                       id = other.pab_id;
                       return true;
                     });
  return id;
}

// The paragraph takes an equal definition written before, or this one written now; then its reference.
void ReferDefinition(AlterContext* c, htmlimport_info* import, const _CDPABDEFEXT& work) {
  std::uint16_t id = EqualDefinition(import, work);
  if (!id) {
    WriteDefinition(import, work);
    id = work.pab_id;
  }
  SetParagraphId(c, id);
  WriteReference(import, id);
}

void WriteEmptyText(AlterContext* c, htmlimport_info* import, bool default_font) {
  std::uint8_t header[8] = {};
  plat::StoreU16(header, kSigImportText);
  plat::StoreU16(header + 2, 8);
  StoreFontId(header + 4, default_font ? DefaultImportFont(import) : CurrentItemFont(c));
  Write(import, AppendImportText("", 0, header, import));
  import->paragraph_text_bytes = 0;
}

void WriteBorder(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  std::string border;
  CalcBorderSetFromHTML(import, node, &border, 1);
  if (border.empty()) return;
  std::uint8_t record[kBorderRecordLength] = {};
  plat::StoreU16(record, kSigBorder);
  plat::StoreU16(record + 2, kBorderRecordLength);
  ParseBorderProperties(c->session, kSigBorder, record, border.c_str(), 1);
  Write(import, AppendImportRecord(record, kSigBorder, kBorderRecordLength, import));
}

// A block's CSS font size (its own, else that of a first-child span) sets the current font's size.
void BlockFontSize(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  StyleValue v;
  v.text = GetStyleValue(node, "font-size", &v.allocated, import->style_rules);
  if (!v && IsElement(node->content, "span"))
    v.text = GetStyleValue(node->content, "font-size", &v.allocated, import->style_rules);
  if (!v) return;
  FONTID font = CurrentItemFont(c);
  const std::string_view t(v.text);
  const double n = LeadingNumber(t);
  if (ContainsNoCase(t, "px")) font.size = ClampPoints(RoundHalfUp(n * 0.77));
  else if (ContainsNoCase(t, "pt")) font.size = ClampPoints(static_cast<long>(n));
  else if (ContainsNoCase(t, "pc")) font.size = ClampPoints(static_cast<double>(static_cast<long>(n)) * 12);
  else if (ContainsNoCase(t, "em")) font.size = std::max<std::uint8_t>(2, ClampPoints(RoundHalfUp(n * import->base_point_size)));
  else if (!t.empty() && ((t[0] >= 'a' && t[0] <= 'z') || (t[0] >= 'A' && t[0] <= 'Z')))
    font.size = CssSizeKeywordToPoints(import, v.text, font.size);
  else if (t.find('%') != std::string_view::npos) font.size = ClampPoints(static_cast<long>(n / 100 * font.size));
  else font.size = ClampPoints(static_cast<long>(n));
  SetItemFont(c, font);
}

// Round-trip tab stops: "L1 C2.5 R4" gives tabs at 1,440, 3,600 and 5,760 twips of types 0, 3 and 1.
// Past the definition's 20 positions the rest of the list is ignored (types hold 16).
void TabStops(htmlimport_info* import, cleaner_node_info* node, _CDPABDEFEXT* pab) {
  StyleValue v;
  v.text = GetStyleValue(node, "--notestabs", &v.allocated, nullptr);
  if (!v) return;
  std::istringstream tokens{std::string(v.text)};
  std::string token;
  std::size_t n = 0;
  while (tokens >> token && n < kMaxTabs) {
    std::uint32_t type = 0;
    switch (plat::AsciiUpper(token[0])) {
      case 'C': type = 3; break;
      case 'D': type = 2; break;
      case 'R': type = 1; break;
      default: type = 0; break;
    }
    if (n < kMaxTabTypes) pab->tab_types |= type << (2 * n);
    const double twips = LeadingNumber(std::string_view(token).substr(1)) * 1440;
    pab->tabs[n] = static_cast<std::int16_t>(twips > 32767 ? 32767 : twips < -32768 ? -32768 : twips);
    ++n;
  }
  (void)import;
  pab->tab_count = static_cast<std::uint16_t>(n);
}

void PageBreak(htmlimport_info* import, cleaner_node_info* node, _CDPABDEFEXT* pab) {
  if (import->page_break_pending) {
    pab->flags |= PABFLAG_PAGINATE_BEFORE;
    import->page_break_pending = 0;
    return;
  }
  StyleValue before;
  before.text = GetStyleValue(node, "page-break-before", &before.allocated, nullptr);
  if (before) {
    if (ContainsNoCase(before.text, "always")) pab->flags |= PABFLAG_PAGINATE_BEFORE;
    import->page_break_pending = 0;
    return;
  }
  StyleValue after;
  after.text = GetStyleValue(node, "page-break-after", &after.allocated, nullptr);
  if (!after) import->page_break_pending = 0;
  else if (ContainsNoCase(after.text, "always")) import->page_break_pending = 1;
}

bool FirstChildOfBody(const cleaner_node_info* n) { return !n->prev && n->parent && IsElement(n->parent, "body"); }

// The cases in which a block starts no paragraph of its own.
bool NoParagraph(htmlimport_info* import, cleaner_node_info* node) {
  const bool plain = HasOnlyPlainAttributes(node, "align", "left", "dir", "ltr", "style", "line-height:normal;", true);
  const bool div_or_p = IsElement(node, "div") || IsElement(node, "p");
  const cleaner_node_info* parent = node->parent;
  const bool first = !node->prev;
  if (!node->content && first && Named(parent, "body")) return true;
  if (div_or_p && node->content && !node->content->next &&
      (IsElement(node->content, "div") || IsElement(node->content, "p") || IsElement(node->content, "ol") ||
       IsElement(node->content, "ul")))
    return true;
  if (plain && div_or_p && (!node->content || IsElement(node->content, "table"))) return true;
  if (plain && div_or_p && first && node->next && (Named(parent, "div") || Named(parent, "p") || Named(parent, "center")))
    return true;
  if (import->word_document && IsElement(node, "p") && first && Named(parent, "div")) return true;
  if (plain && div_or_p && first && (Named(parent, "div") || Named(parent, "p"))) return true;
  if (div_or_p && first && Named(parent, "body") && IsPlainBlock(node)) return true;
  if (plain && div_or_p && first && (Named(parent, "td") || Named(parent, "th"))) return true;
  return false;
}

// The first block of a table cell replaces the definition the table converter wrote for the cell.
void TakeOverCellDefinition(htmlimport_info* import) {
  cdrecord_info* n = import->insert_point ? import->insert_point->next : nullptr;
  for (; n; n = n->next) {
    const std::uint16_t s = n->signature;
    if (s == 164 || s == 208 || s == kSigImportText || s == kSigImportTextRtl) return;
    if (s == kSigPabDefinition) break;
  }
  if (!n) return;
  import->insert_point = n->previous;
  RemoveImportRecord(import, n);
}

// Where a heading that is the first child of a table cell goes: the next cell record or the table's end
// (a new line in the cell's paragraph), or, after text the cell holds, the cell's definition (changed in place);
// a definition met before any text is the one the table converter wrote for the cell and is removed,
// the heading then writing its own.
struct HeadingInCell {
  bool text_seen = false;
  bool cell = false;
  cdrecord_info* definition = nullptr;
};
HeadingInCell FindHeadingPlaceInCell(htmlimport_info* import, cleaner_node_info* node) {
  HeadingInCell place;
  if (import->table_level < 1 || node->prev || !(Named(node->parent, "td") || Named(node->parent, "th")))
    return place;
  for (cdrecord_info* n = import->insert_point ? import->insert_point->next : nullptr; n; n = n->next) {
    const std::uint16_t s = n->signature;
    // The table's end closes the last cell as the next cell closes the others: the search never leaves
    // the table.
    if (s == 164 || s == 208 || s == 165 || s == 209) {
      place.cell = true;
      break;
    }
    if (s == kSigPabDefinition) {
      if (place.text_seen) {
        place.definition = n;
      } else {
        import->insert_point = n->previous;
        RemoveImportRecord(import, n);
      }
      break;
    }
    if ((s == kSigImportText || s == kSigImportTextRtl) && n->record_length != 8) place.text_seen = true;
  }
  return place;
}

// Inside a table: offsets of an inch or more lose the inch the table's own margin gives, and a paragraph
// without a right margin ends at its column's width.
void FitToCell(AlterContext* c, htmlimport_info* import, _CDPABDEFEXT* work) {
  if (work->length <= 70) return;
  ReduceOffsetsInTable(work);
  if (work->right_margin != 0 || !c->session || !c->session->globals) return;
  int depth = 0;
  for (const cdrecord_info* n = import->insert_point; n; n = n->previous) {
    if (n->signature == 165 || n->signature == 209) ++depth;
    else if (n->signature == 163 || n->signature == 207) --depth;
    else if ((n->signature == 164 || n->signature == 208) && depth == 0 && n->data && n->record_length >= 4) {
      const int level = std::clamp(import->table_level, 1, 10);
      work->right_margin = c->session->globals->column_width[level][std::min<int>(n->data[3], 63)];
      return;
    }
  }
}

// A block directly after a collapsible section: the section is written with the paragraph that follows
// it, and the block takes that paragraph (its break stays, the block's definition replaces its
// reference) instead of adding one more behind it; each read and write back of a field would otherwise
// add an empty paragraph after every section. False when the section's paragraph is not there.
bool TakeParagraphAfterSection(htmlimport_info* import, const cleaner_node_info* node) {
  const cleaner_node_info* prev = node->prev;
  if (!IsElement(prev, "div")) return false;
  const char* cls = GetAttributeValue(prev, "class");
  if (!cls || std::strncmp(cls, "RTSection", 9) != 0) return false;
  cdrecord_info* brk = import->insert_point ? import->insert_point->next : nullptr;
  if (!brk || brk->signature != 129) return false;
  import->insert_point = brk;
  if (brk->next && brk->next->signature == 131) RemoveImportRecord(import, brk->next);
  return true;
}

void NewParagraph(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  NuvexRTItem* item = ImportTargetItem(c);
  ChangeRequest change;
  std::string text;
  BuildParagraphProperties(import, node, &text);
  change.Parse(item, text);
  _CDPABDEFEXT work = NewPab(c, import);
  if (import->table_level >= 1 && !node->prev && (Named(node->parent, "td") || Named(node->parent, "th")))
    TakeOverCellDefinition(import);
  change.Apply(&work);
  PageBreak(import, node, &work);
  if (import->option_flags & kImportFlagRoundtrip) TabStops(import, node, &work);
  if (FirstChildOfBody(node)) import->body_paragraph = 1;
  else if (!TakeParagraphAfterSection(import, node)) WriteParagraphRecord(import);
  if (import->table_level >= 1) FitToCell(c, import, &work);
  ReferDefinition(c, import, work);
  WriteBorder(c, import, node);
  BlockFontSize(c, import, node);
  WriteEmptyText(c, import, false);
}

// The paragraph that follows a div or pre: left-justified, on a copy of the current definition.
void FollowingParagraph(AlterContext* c, htmlimport_info* import) {
  _CDPABDEFEXT current = CurrentPab(c);
  current.justification = 0;
  SetCurrentPab(c, current);
  WriteParagraphRecord(import);
  ReferDefinition(c, import, NewPab(c, import));
  WriteEmptyText(c, import, true);
}

bool FollowedByParagraph(const cleaner_node_info* node) {
  const cleaner_node_info* next = node->next;
  if (!next || Named(next, "table") || Named(node->prev, "table")) return false;
  if (HasTagFlag(next, kTagParagraphBlock)) return false;
  if (IsElement(next, "br") && next->next && HasTagFlag(next->next, kTagParagraphBlock)) return false;
  return true;
}

void LeaveFixedFont(AlterContext* c, htmlimport_info* import) {
  if (!import->fixed_font_mode) return;
  SetItemFont(c, import->fixed_font);
  import->fixed_font_mode = 0;
}

bool SetsRtl(htmlimport_info* import, cleaner_node_info* node) {
  const char* dir = GetAttributeValue(node, "dir");
  StyleValue css;
  if (!dir) {
    css.text = GetStyleValue(node, "direction", &css.allocated, import->style_rules);
    dir = css.text;
  }
  return dir && plat::EqualsNoCase(dir, "rtl");
}

}  // namespace

void ApplyParagraphProperties(AlterContext* c, const std::string& text, _CDPABDEFEXT* pab) {
  ChangeRequest change;
  change.Parse(ImportTargetItem(c), text);
  change.Apply(pab);
}

// The counter is raised past every id in the list: the list is read once, and the capture follows the
// ids written after that.
std::uint16_t NextImportPabId(AlterContext* c, htmlimport_info* import) {
  if (!import->pab_ids_scanned) {
    GetHighestPabId(ListHead(import), &c->highest_pab_id);
    import->pab_ids_scanned = 1;
  }
  if (c->highest_pab_id < import->highest_pab_written) c->highest_pab_id = import->highest_pab_written;
  if (c->highest_pab_id < import->base_paragraph_id) c->highest_pab_id = import->base_paragraph_id;
  return ++c->highest_pab_id;
}

bool ReduceOffsetsInTable(_CDPABDEFEXT* pab) {
  if (!pab || pab->length <= 70) return false;
  bool changed = false;
  if (pab->left_margin_offset >= 1440) {
    pab->left_margin_offset = static_cast<std::uint16_t>(pab->left_margin_offset - 1440);
    changed = true;
  }
  if (pab->first_line_offset >= 1440) {
    pab->first_line_offset = static_cast<std::uint16_t>(pab->first_line_offset - 1440);
    changed = true;
  }
  return changed;
}

bool FindImportDefinition(AlterContext* c, htmlimport_info* import, std::uint16_t id, _CDPABDEFEXT* out) {
  if (!c || !import || !out || id == 0) return false;
  constexpr unsigned kNewestFirst = PABFIND_BACKWARD | PABFIND_FIRST_HIT;
  _CDPABDEFEXT found{};
  // Only what precedes the insert point: a reference must never come before its definition.
  if (cdrecord_info* head = ListHead(import)) {
    const cdrecord_info* from = import->insert_point ? import->insert_point : import->last_record;
    FindPabDefinition(id, kNewestFirst | PABFIND_FROM_CURRENT, head, nullptr, from, &found);
    if (found.pab_id == id) {
      *out = found;
      return true;
    }
  }
  const NuvexRTItem* item = ImportTargetItem(c);
  if (item && item->state && item->state->loaded_body && item->state->loaded_body->first_record) {
    FindPabDefinition(id, kNewestFirst, item->state->loaded_body->first_record, nullptr, nullptr, &found);
    if (found.pab_id == id) {
      *out = found;
      return true;
    }
  }
  return false;
}

std::uint16_t TableLevelParagraphId(AlterContext* c, htmlimport_info* import) {
  if (!c || !import || import->table_level < 1) return c ? CurrentPab(c).pab_id : 0;
  const int level = std::min(import->table_level, 10);
  const std::uint16_t saved =
      import->table_cell_pab[level] ? import->table_cell_pab[level] : import->table_saved_pab[level];
  _CDPABDEFEXT pab{};
  const bool found = FindImportDefinition(c, import, saved, &pab);
  if (found) SetCurrentPab(c, pab);
  else pab = CurrentPab(c);
  // A definition not met before the insert point (the default one, or one written further on, as the
  // copy after a nested table) is written here under a new id, so that the reference has it before it.
  _CDPABDEFEXT seen{};
  if (ReduceOffsetsInTable(&pab) || (!found && !FindImportDefinition(c, import, pab.pab_id, &seen))) {
    pab.pab_id = NextImportPabId(c, import);
    WriteDefinition(import, pab);
    SetCurrentPab(c, pab);
    import->table_cell_pab[level] = pab.pab_id;
  }
  return pab.pab_id;
}

bool HasOnlyPlainAttributes(const cleaner_node_info* node, const char* name1, const char* value1, const char* name2,
                            const char* value2, const char* name3, const char* value3, bool default_value) {
  if (!node || !name1 || !name2 || !name3) return false;
  if (!node->attributes) return default_value;
  int seen = 0;
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
    const std::string_view name = a->name ? a->name : "";
    const std::string_view value = a->value ? a->value : "";
    const bool ok = (plat::EqualsNoCase(name, name1) && plat::EqualsNoCase(value, value1 ? value1 : "")) ||
                    (plat::EqualsNoCase(name, name2) && plat::EqualsNoCase(value, value2 ? value2 : "")) ||
                    (plat::EqualsNoCase(name, name3) && plat::EqualsNoCase(value, value3 ? value3 : ""));
    if (!ok) return false;
    ++seen;
  }
  return seen == 2 || default_value;
}

bool IsPlainBlock(const cleaner_node_info* node) {
  if (!node) return false;
  for (const cleaner_attr_info* a = node->attributes; a; a = a->next) {
    const std::string_view name = a->name ? a->name : "";
    const std::string_view value = a->value ? a->value : "";
    if (name == "dir" && (value.empty() || value == "ltr")) continue;
    if (name == "align" && (value.empty() || value == "left")) continue;
    return false;
  }
  return true;
}

void ConvertBlockStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node || !c) return;
  if (const char* cls = GetAttributeValue(node, "class"); cls && *cls) {
    const bool content = std::strncmp(cls, "sctnc", 5) == 0;
    if (std::strstr(cls, "sctnh-") || content) {
      if (!content) import->skip_children = 1;
      return;
    }
    if (plat::EqualsNoCase(cls, "RTTabUL")) {
      import->skip_children = 1;
      return;
    }
  }
  if (IsElement(node, "pre")) import->preformatted = 1;
  if (GetDebugLevel() > 2) plat::LogEvent(0, "%s: Step 1", node->element);
  import->right_to_left = SetsRtl(import, node) ? 1 : 0;
  bool titled_section = false;
  if (IsElement(node, "div")) ConvertSectionStart(c, import, node, &titled_section);
  if (!node->parent || FirstChildOfBody(node)) {
    cleaner_attr_info* style = FindAttribute(node, "style");
    if (style && style->value && std::strcmp(style->value, "line-height:normal;") == 0) RemoveNodeAttribute(node, style);
  }
  if (titled_section) return;
  if (NoParagraph(import, node)) return;
  NewParagraph(c, import, node);
}

void ConvertBlockEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node || !c) return;
  const char* cls = GetAttributeValue(node, "class");
  if (IsElement(node, "div")) {
    if (IsElement(node->content, "table") && !node->content->next) return;
    if (cls && (std::strstr(cls, "sctnh-") || std::strncmp(cls, "sctnc", 5) == 0)) return;
    if (cls && std::strncmp(cls, "RTSection", 9) == 0) {
      ConvertSectionEnd(c, import);
      return;
    }
    if (FollowedByParagraph(node) && !(import->word_document && IsElement(node->content, "p")))
      FollowingParagraph(c, import);
  } else if (IsElement(node, "pre")) {
    import->preformatted = 0;
    _CDPABDEFEXT current = CurrentPab(c);
    current.justification = 0;
    SetCurrentPab(c, current);
    if (FollowedByParagraph(node)) FollowingParagraph(c, import);
  } else if (IsElement(node, "p")) {
    LeaveFixedFont(c, import);
    SetParagraphId(c, import->base_paragraph_id);
    const cleaner_node_info* next = node->next;
    if (next && !Named(next, "table") && !Named(node->prev, "table") && !HasTagFlag(next, kTagParagraphBlock)) {
      if (FirstChildOfBody(node)) import->body_paragraph = 1;
      else WriteParagraphRecord(import);
      // In a cell the text after the p goes on in the paragraph style the table sits in, fitted to the cell.
      if (import->table_level >= 1) SetParagraphId(c, TableLevelParagraphId(c, import));
      WriteReference(import, ParagraphId(c, import));
      WriteEmptyText(c, import, false);
    }
  } else if (IsElement(node, "blockquote")) {
    LeaveFixedFont(c, import);
    ChangeRequest change;
    change.Parse(ImportTargetItem(c), "ShiftLeftOffset='-0.25' ShiftRightOffset='0.25'");
    _CDPABDEFEXT work = NewPab(c, import);
    change.Apply(&work);
    if (FirstChildOfBody(node)) import->body_paragraph = 1;
    else WriteParagraphRecord(import);
    if (import->table_level >= 1) ReduceOffsetsInTable(&work);
    WriteDefinition(import, work);
    SetParagraphId(c, work.pab_id);
    WriteReference(import, work.pab_id);
    WriteEmptyText(c, import, false);
  }
}

void ConvertHeadingStart(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !node || !c || !IsHeadingName(node)) return;
  const int level = node->element[1] - '1';
  const FONTID before = CurrentItemFont(c);
  import->heading_restore_size = before.size;
  import->heading_restore_bold = before.attrib & ATTRIB_BOLD;
  import->heading_point_size = 0;
  if (!import->style_rules) {
    import->fixed_font_mode = 1;
    import->fixed_font = before;
  }
  if (!IsHeadingName(node->prev)) import->heading_paragraph_id = ParagraphId(c, import);
  static constexpr std::uint8_t kSizes[6] = {20, 16, 12, 10, 9, 7};
  const FONTID heading_font = import->heading_fonts[level];
  const bool sized = heading_font.size == 0 || heading_font.size > 64;
  import->heading_point_size = sized ? kSizes[level] : import->base_point_size;
  // The heading's font specification ("+Bold 20pt" and so on), when its font gives no size.
  const auto apply_specification = [&] {
    if (!sized) return;
    FONTID font = CurrentItemFont(c);
    font.attrib |= ATTRIB_BOLD;
    font.size = kSizes[level];
    SetItemFont(c, font);
  };
  NuvexRTItem* item = ImportTargetItem(c);
  ChangeRequest change;
  std::string text;
  const HeadingInCell place = FindHeadingPlaceInCell(import, node);
  if (place.text_seen) {
    // The cell holds text already: the heading's font goes on from there.
    apply_specification();
    FONTID font = CurrentItemFont(c);
    if (heading_font.size >= 1 && heading_font.size <= 64) {
      font.size = heading_font.size;
      font.attrib = heading_font.attrib;
      SetItemFont(c, font);
    }
    import->heading_point_size = font.size;
  }
  if (place.cell) {
    // A line of its own in the cell, in the paragraph the cell has.
    WriteParagraphRecord(import);
    WriteReference(import, ParagraphId(c, import));
    apply_specification();
    if (!node->content) WriteEmptyText(c, import, false);
    import->paragraph_text_bytes = 0;
    return;
  }
  BuildParagraphProperties(import, node, &text);
  if (place.definition) {
    // After the cell's text: the cell's definition takes the heading's properties in place.
    if (!text.empty() && place.definition->data) {
      _CDPABDEFEXT pab = PabFromBytes(place.definition->data, place.definition->record_length);
      change.Parse(item, text);
      change.Apply(&pab);
      std::memcpy(place.definition->data, &pab, std::min<std::size_t>(place.definition->record_length, sizeof pab));
    }
    return;
  }
  // A new paragraph with the heading's properties, its definition and border.
  _CDPABDEFEXT work = NewPab(c, import);
  change.Parse(item, text);
  change.Apply(&work);
  SetParagraphId(c, work.pab_id);
  WriteParagraphRecord(import);
  WriteDefinition(import, work);
  WriteReference(import, work.pab_id);
  WriteBorder(c, import, node);
}

void ConvertHeadingEnd(AlterContext* c, htmlimport_info* import, cleaner_node_info* node) {
  if (!import || !c) return;
  if (import->fixed_font_mode) {
    LeaveFixedFont(c, import);
    if (import->heading_paragraph_id) SetParagraphId(c, import->heading_paragraph_id);
  } else {
    FONTID font = CurrentItemFont(c);
    font.size = import->heading_restore_size ? import->heading_restore_size : font.size;
    if (!import->heading_restore_bold) font.attrib &= static_cast<std::uint8_t>(~ATTRIB_BOLD);
    SetItemFont(c, font);
  }
  import->heading_point_size = 0;
  const cleaner_node_info* next = node ? node->next : nullptr;
  if (next && !Named(next, "div") && !Named(next, "p") && !Named(next, "blockquote") && !Named(next, "table") &&
      !Named(next, "center") && !IsHeadingName(next)) {
    WriteParagraphRecord(import);
    WriteReference(import, ParagraphId(c, import));
    WriteEmptyText(c, import, false);
    import->heading_paragraph_id = 0;
  }
}
