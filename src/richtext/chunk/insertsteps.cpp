// The insertion steps around a target and the replay of the untouched records of a modifying walk
// (see matcher.h). Before a target the step copies the records that precede it, then builds the content
// of an Insert (position 0); after a target the step builds the content of an Append (position 1).
#include "richtext/chunk/insertsteps.h"
#include "richtext/ops/changeparagraph.h"
#include "richtext/ops/sorting.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/matcher.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/append.h"
#include "richtext/item/parastring.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/fieldwriter.h"
#include "richtext/ops/imagebuilder.h"
#include "richtext/ops/hotspotbuilder.h"
#include "richtext/ops/htmlvalues.h"
#include "richtext/ops/layerbuilder.h"
#include "richtext/ops/linkbuilder.h"
#include "richtext/ops/passthruhtml.h"
#include "richtext/ops/tablebuilder.h"
#include "richtext/ops/tablecells.h"
#include "richtext/ops/targetset.h"
#include "richtext/ops/xmlmark.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/records/section.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

namespace insertsteps {
namespace {

constexpr const char* kPoolTag = "rtproc.cpp";
constexpr std::uint16_t kSigAnchor = 0xFFCB;
constexpr std::uint16_t kSigHideFormula = 0xFFBB;
constexpr std::uint16_t kHideWhenFormula = 0x0800;
constexpr std::uint16_t kMaxRunCharacters = 32;
constexpr std::uint16_t kSigCellColour = 0xD3;
constexpr AlterOp kOpPassthruRead = 47;
constexpr AlterOp kOpRecordType = 2330;
constexpr AlterOp kOpMakeLink = 2387;
constexpr AlterOp kOpMakeLinkByData = 2388;
constexpr AlterOp kOpCellIsMerged = 2601;
constexpr AlterOp kOpInsideHotspot = 2615;
constexpr std::uint16_t kPcArgument = 20017;
constexpr std::uint32_t kMaxTableRows = 255;  // a table head counts its rows in a byte

bool IsTextOrHotspotBegin(std::uint16_t sig) {
  return sig == SIG_CD_TEXT || sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN;
}
bool IsHotspotEnd(std::uint16_t sig) { return sig == 170 || sig == 174; }
bool IsTableBegin(std::uint16_t sig) { return sig == 163 || sig == 207; }
bool IsTableEnd(std::uint16_t sig) { return sig == 165 || sig == 209; }
bool IsCell(std::uint16_t sig) { return sig == 164 || sig == 208; }

std::uint16_t WrappedSignature(const cdrecord_info* r) {
  return r && r->record_length >= 6 ? plat::LoadU16(r->data + 4) : 0;
}

// Before step: after the new text, nothing more when the target begins with text or inside a hotspot.
bool TargetStartsInline(const cdrecord_info* r) {
  if (!r) return false;
  const std::uint16_t sig = r->signature;
  if (IsTextOrHotspotBegin(sig) || IsHotspotEnd(sig)) return true;
  if (sig == SIG_CD_END) {
    const std::uint16_t w = WrappedSignature(r);
    return IsTextOrHotspotBegin(w) || w == 0xFFFB || w == 163;
  }
  return false;
}

// After step: only the text when the examined record leaves the new text inside the same paragraph.
bool ExaminedKeepsParagraph(const cdrecord_info* r) {
  if (!r) return true;
  const std::uint16_t sig = r->signature;
  if (sig == SIG_CD_TEXT || IsCell(sig) || IsTableEnd(sig) || IsHotspotEnd(sig) || sig == SIG_CD_HOTSPOTBEGIN ||
      sig == SIG_CD_V4HOTSPOTBEGIN)
    return true;
  if (sig == SIG_CD_END) {
    const std::uint16_t w = WrappedSignature(r);
    return w == SIG_CD_TEXT || IsTableBegin(w) || IsTableEnd(w) || w == SIG_CD_HOTSPOTBEGIN ||
           w == SIG_CD_V4HOTSPOTBEGIN || IsHotspotEnd(w);
  }
  return false;
}

plat::STATUS WritePabInEffect(AlterContext* c) {
  const std::uint16_t length = std::min<std::uint16_t>(c->pab_in_effect.length ? c->pab_in_effect.length : PABDEF_BASE_LENGTH,
                                                       PABDEF_FULL_LENGTH);
  return AppendCDRecord(&c->pab_in_effect, SIG_CD_PABDEFINITION, length, &c->out);
}

// Op 2361: the text and the paragraph structure around it.
plat::STATUS Text(AlterContext* c, bool before) {
  const char* text = c->data_text ? c->data_text : "";
  const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(c->arg2, 0xFFFF));
  if (before) {
    plat::STATUS s = WriteNewText(c, text, length);
    const cdrecord_info* first = c->current_record;
    if (s != plat::NOERROR || TargetStartsInline(first)) return s;
    if (first && (IsTableBegin(first->signature) || IsTableEnd(first->signature))) s = WriteParagraph(c);
    if (s == plat::NOERROR && c->pab_def_seen) s = WritePabInEffect(c);
    if (s == plat::NOERROR) s = WritePabReference(c, c->pab_in_effect.pab_id);
    return s;
  }
  const cdrecord_info* examined = c->current_record;
  const chunkdef_info* node = c->current_node;
  const bool look_back = node && (node->scope == kScopeInside || node->scope == kScopeBefore ||
                                  node->scope == kScopeOutside);
  if (look_back && c->before_ran && examined && examined->previous) examined = examined->previous;
  plat::STATUS s = plat::NOERROR;
  if (!ExaminedKeepsParagraph(examined)) {
    if (IsTableBegin(examined->signature)) s = WriteParagraph(c);
    if (s == plat::NOERROR && c->pab_def_seen) s = WritePabInEffect(c);
    if (s == plat::NOERROR) s = WritePabReference(c, c->pab_in_effect.pab_id);
  }
  return s == plat::NOERROR ? WriteNewText(c, text, length) : s;
}

// Ops 2354 and 2360: a run of line breaks or tabs, at most 32 characters.
plat::STATUS Run(AlterContext* c) {
  const bool tabs = c->op == ALTER_APPEND_TABS;
  const auto count = static_cast<std::uint16_t>(std::min<std::uint32_t>(c->arg1, kMaxRunCharacters));
  char run[kMaxRunCharacters];
  std::memset(run, tabs ? 9 : 0, sizeof run);
  plat::STATUS s = WriteNewText(c, run, count);
  if (s == plat::NOERROR && !tabs && c->arg2) {
    s = WriteParagraph(c);
    if (s == plat::NOERROR) s = WritePabReference(c, c->pab_in_effect.pab_id);
  }
  return s;
}

// Op 2351: an anchor record of the first N2 bytes of T1 and an empty text record.
plat::STATUS Anchor(AlterContext* c, bool before) {
  const char* name = c->data_text ? c->data_text : "";
  const std::size_t n = std::min<std::size_t>(::strnlen(name, c->arg2), kMessageBufferSize - 12);
  std::uint8_t* r = reinterpret_cast<std::uint8_t*>(c->session->message_buffer);
  const auto length = static_cast<std::uint16_t>((10 + n + 1) & ~std::size_t{1});
  std::memset(r, 0, length);
  plat::StoreU16(r, kSigAnchor);
  plat::StoreU16(r + 2, length);
  plat::StoreU16(r + 4, static_cast<std::uint16_t>(n));
  std::memcpy(r + 10, name, n);
  plat::STATUS s = plat::NOERROR;
  if (!before) s = WriteNewText(c, nullptr, 0);
  if (s == plat::NOERROR) s = AppendCDRecord(r, kSigAnchor, length, &c->out);
  if (s == plat::NOERROR && before) s = WriteNewText(c, nullptr, 0);
  return s;
}

// A new paragraph definition id: one above the highest of the item and of the walk so far.
std::uint16_t NewPabId(AlterContext* c) {
  std::uint16_t highest = c->pab_id_base;
  if (c->item && c->item->state && c->item->state->loaded_body)
    GetHighestPabId(c->item->state->loaded_body->first_record, &highest);
  highest = std::max(highest, c->out.last_pab_id);
  c->pab_id_base = static_cast<std::uint16_t>(highest + 1);
  return c->pab_id_base;
}

// Op 2409: paragraph, its own definition (flags 257), reference, empty text, paragraph.
plat::STATUS PageBreak(AlterContext* c) {
  _CDPABDEFEXT d{};
  d.signature = SIG_CD_PABDEFINITION;
  d.length = PABDEF_BASE_LENGTH;
  d.pab_id = NewPabId(c);
  d.left_margin = 1440;
  d.first_line_left_margin = 1440;
  d.tabs[0] = 720;
  d.flags = 257;
  plat::STATUS s = WriteParagraph(c);
  if (s == plat::NOERROR) s = AppendCDRecord(&d, SIG_CD_PABDEFINITION, PABDEF_BASE_LENGTH, &c->out);
  if (s == plat::NOERROR) s = WritePabReference(c, d.pab_id);
  if (s == plat::NOERROR) s = WriteNewText(c, nullptr, 0);
  if (s == plat::NOERROR) s = WriteParagraph(c);
  return s;
}

// Op 2417: a new paragraph with its own definition (and hide formula from the scratch buffer).
plat::STATUS NewParagraph(AlterContext* c, bool before) {
  plat::STATUS s = plat::NOERROR;
  if (!before || (c->current_record && c->current_record_number > 1)) s = WriteParagraph(c);
  if (s != plat::NOERROR) return s;
  _CDPABDEFEXT d = c->pab_in_effect;
  if (d.length == 0) d.length = PABDEF_BASE_LENGTH;
  d.signature = SIG_CD_PABDEFINITION;
  d.pab_id = NewPabId(c);
  if (c->data_text && *c->data_text) {
    _CDPABDEFEXT criteria[2]{};
    pabmask_info masks[2]{};
    std::uint16_t f_add = 0, f_rem = 0, f2_add = 0, f2_rem = 0;
    std::uint32_t f3_add = 0, f3_rem = 0, list_set[2] = {}, list_remove[2] = {};
    std::int32_t shift_l = 0, shift_r = 0, shift_lp = 0, shift_rp = 0;
    const ParagraphStringOutput out{criteria, &f_add,  &f_rem,   &f2_add,   &f2_rem,   &f3_add,   &f3_rem,
                                    list_set, list_remove, &shift_l, &shift_r, &shift_lp, &shift_rp, masks};
    if (ParseParagraphStrings(c->data_text, nullptr, out) == plat::NOERROR)
      ModifyPab(&d, &criteria[0], f_add, f_rem, f2_add, f2_rem, f3_add, f3_rem, list_set[0], list_remove[0], shift_l,
                shift_r, shift_lp, shift_rp, &masks[0], false, false);
  }
  LSXLsiSession* session = c->session;
  const std::uint16_t formula_length = session->scratch_length;
  if (formula_length > 0) d.flags |= kHideWhenFormula;
  d.pab_id = c->pab_id_base;
  s = AppendCDRecord(&d, SIG_CD_PABDEFINITION, std::min<std::uint16_t>(d.length, PABDEF_FULL_LENGTH), &c->out);
  if (s == plat::NOERROR && formula_length > 0) {
    const std::uint32_t size = (14u + formula_length + 1u) & ~1u;
    if (size > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
    auto* r = static_cast<std::uint8_t*>(PoolAllocatePointer(session, __LINE__, kPoolTag, size, 1));
    if (!r) return plat::ERR_NO_MEMORY;
    plat::StoreU16(r, kSigHideFormula);
    plat::StoreU16(r + 2, static_cast<std::uint16_t>(size));
    plat::StoreU16(r + 4, d.pab_id);
    std::memcpy(r + 14, session->scratch, formula_length);
    s = AppendCDRecord(r, kSigHideFormula, static_cast<std::uint16_t>(size), &c->out);
    PoolFree(session, __LINE__, kPoolTag, r);
  }
  if (s == plat::NOERROR) s = WritePabReference(c, d.pab_id);
  if (s == plat::NOERROR) s = WriteNewText(c, nullptr, 0);
  if (s == plat::NOERROR && before && c->current_record_number == 1) s = WriteParagraph(c);
  return s;
}

plat::STATUS RowCopy(AlterContext* c);

// The constructions of a step; `before` tells which step runs. Ops without one pass.
plat::STATUS Construct(AlterContext* c, bool before) {
  switch (c->op) {
    case 2351: return Anchor(c, before);
    case ALTER_APPEND_IMPORT_FILE: {
      const plat::STATUS s = ImportFile(c);
      if (s != plat::NOERROR && s != plat::ERR_NOT_FOUND && c->chunk && !c->chunk->last_program_code)
        c->chunk->last_program_code = 20014;
      return s == plat::ERR_NOT_FOUND ? s : plat::NOERROR;
    }
    case ALTER_APPEND_NEWLINES:
    case ALTER_APPEND_TABS: return Run(c);
    case ALTER_APPEND_TEXT: return Text(c, before);
    case 2409: return PageBreak(c);
    case ALTER_APPEND_PARAGRAPH: return NewParagraph(c, before);
    case 2448: return ImportHtml(c);
    case 2812: return AttachFile(c);
    case ALTER_APPEND_RESOURCE: {
      const plat::STATUS s = WriteLeadIn(c);
      return s == plat::NOERROR ? BuildImage(static_cast<std::uint16_t>(c->arg1), static_cast<std::uint16_t>(c->arg2),
                                             c->data_text, c->second_text, 0, c)
                                : s;
    }
    // Tables, and a view appended as a table.
    case 2359:
    case 2443: {
      plat::STATUS s = before ? WriteLeadIn(c) : plat::NOERROR;
      if (c->op == 2443) SetHideFormulaPending(0);
      if (!c->options) c->options = c->data_text;
      if (s == plat::NOERROR) s = BuildTable(static_cast<std::uint16_t>(c->arg1), static_cast<std::uint16_t>(c->arg2), c);
      return s;
    }
    case ALTER_APPEND_HOTSPOT: {
      const globalvariables_info* g = c->session ? c->session->globals : nullptr;
      if (!g) return plat::ERR_BAD_ARGUMENT_SYS;
      if (!c->options) c->options = c->data_text;
      return BuildHotspot(g->hotspot_kind, g->hotspot_code_flags, c->second_text, static_cast<std::uint16_t>(c->arg4),
                          c->data_text, c->arg3, c);
    }
    case 2438: {
      const plat::STATUS s = WriteLeadIn(c);
      return s == plat::NOERROR ? BuildGraphic(static_cast<std::uint16_t>(c->arg1), c->data_text, c->second_text, c) : s;
    }
    case ALTER_APPEND_LAYER: {
      const plat::STATUS s = WriteLeadIn(c);
      return s == plat::NOERROR ? BuildLayer(static_cast<std::uint16_t>(c->arg1), c, c->data_text, c->second_text) : s;
    }
    case ALTER_APPEND_LINK:
      return AppendDoclink(c->data_text, static_cast<std::uint16_t>(c->arg1), c, 1);
    case ALTER_APPEND_FIELD: {
      const plat::STATUS s = WriteLeadIn(c);
      return s == plat::NOERROR ? UpdateFieldsItem(c->data_text, c->second_text, 1, "Add", c) : s;
    }
    case ALTER_APPEND_ROW: return RowCopy(c);
    case ALTER_APPEND_RTCHUNK:
    case ALTER_APPEND_RTITEM:
    case ALTER_APPEND_SUBFORM_BODY:
    case ALTER_APPEND_FORM_BODY:
    case ALTER_APPEND_PAGE_BODY: {
      cdrecord_info* current = c->current_record;
      const std::uint32_t number = c->current_record_number;
      const plat::STATUS s = AppendSourceRichText(c->chunk, c, static_cast<std::uint16_t>(c->arg1));
      c->current_record = current;
      c->current_record_number = number;
      return s;
    }
    default: return plat::ERR_ITEM_NOT_FOUND;  // no construction: nothing written, no change
  }
}

// Op 2404 before the target: the opening of a collapsible section titled T1 in the font T2.
plat::STATUS SectionOpen(AlterContext* c) {
  plat::STATUS s = plat::NOERROR;
  const cdrecord_info* r = c->current_record;
  if (r && r->previous && r->previous->signature != SIG_CD_TEXT) s = WriteNewText(c, nullptr, 0);
  if (s != plat::NOERROR) return s;
  fontspec_info spec[2]{};
  fontmask_info mask[2]{};
  const bool font = c->second_text && *c->second_text && c->item &&
                    ParseFontSpec(c->second_text, nullptr, c->item->FaceTable(), spec, mask) == plat::NOERROR;
  _CDPABDEFEXT pab = c->pab_in_effect;
  pab.signature = SIG_CD_PABDEFINITION;
  if (pab.length == 0) pab.length = PABDEF_BASE_LENGTH;
  std::uint8_t pab_bytes[sizeof pab];
  std::memcpy(pab_bytes, &pab, sizeof pab);
  SectionStartContext start;
  start.writer = &c->out;
  start.item = c->item;
  start.options = c->session && c->session->globals ? c->session->globals->current_option_string : nullptr;
  start.current_pab = pab_bytes;
  start.paragraph = c->paragraph_record;
  start.pab_reference = c->pab_reference_record;
  start.pab_id_counter = &c->pab_id_base;
  start.title = c->data_text;
  if (font) {
    start.font_spec = &spec[0];
    start.font_mask = &mask[0];
  }
  start.current_record = c->current_record;
  return AppendSectionStart(start, nullptr, 0);
}

// Op 2404 after the target: the section's end, then a paragraph of its own.
plat::STATUS SectionClose(AlterContext* c) {
  plat::STATUS s = CloseHotspot(c, 174, 0);
  if (s != plat::NOERROR) return s;
  s = WriteParagraph(c);
  if (s == plat::NOERROR) s = WritePabReference(c, c->pab_in_effect.pab_id);
  return s == plat::NOERROR ? s : WriteNewText(c, nullptr, 0);
}

// A row copied into a table makes it longer: the row count (byte 8) of the table's head, the 0xFFFB
// record before its begin, is raised by the rows copied so that the stored head agrees with the rows.
// `before` is the output's last record ahead of the copy, which lies inside its table: the nearest table
// begin back from there that no later end closes is that table's. A table without a head (none between
// its begin and the previous table record) has nothing to raise.
void RaiseTableHeadRowCount(cdrecord_info* before, int rows) {
  int nested = 0;
  cdrecord_info* n = before;
  for (; n; n = n->previous) {
    if (IsTableEnd(n->signature)) ++nested;
    else if (IsTableBegin(n->signature) && nested-- == 0) break;
  }
  if (!n) return;
  for (n = n->previous; n && !IsTableBegin(n->signature) && !IsTableEnd(n->signature); n = n->previous) {
    if (n->signature != SIG_CD_PRETABLEBEGIN) continue;
    if (n->data && n->record_length > 8)
      n->data[8] = static_cast<std::uint8_t>(std::clamp<int>(n->data[8] + rows, 0, kMaxTableRows));
    return;
  }
}

// The rows that start between `first` and `last` (both included) at the depth of `first`: cells of
// column 0 outside the tables nested there.
std::uint32_t RowsAtTopLevel(const cdrecord_info* first, const cdrecord_info* last) {
  std::uint32_t rows = 0;
  int depth = 0;
  for (const cdrecord_info* n = first; n; n = n == last ? nullptr : n->next) {
    if (IsTableBegin(n->signature)) ++depth;
    else if (IsTableEnd(n->signature)) --depth;
    else if (depth == 0 && IsCell(n->signature) && n->data && n->record_length > 3 && n->data[3] == 0) ++rows;
  }
  return rows;
}

// The begin record of the walked body's table that holds the open target (its first record), or null.
const cdrecord_info* TargetTableBegin(const AlterContext* c) {
  const cdrecord_info* n = c->current_record;
  if (!n && c->item && c->item->state && c->item->state->loaded_body) n = c->item->state->loaded_body->tail_record;
  while (n && n->record_number > c->target_first_record) n = n->previous;
  if (!n || n->record_number != c->target_first_record) return nullptr;
  int nested = 0;
  for (n = n->previous; n; n = n->previous) {
    if (IsTableEnd(n->signature)) ++nested;
    else if (IsTableBegin(n->signature) && nested-- == 0) return n;
  }
  return nullptr;
}

// The rows of the walked body's table that begins at `begin`.
std::uint32_t TableRows(const cdrecord_info* begin) {
  int depth = 0;
  const cdrecord_info* n = begin->next;
  for (; n; n = n->next) {
    if (IsTableBegin(n->signature)) ++depth;
    else if (IsTableEnd(n->signature) && depth-- == 0) break;
  }
  return n && n != begin->next ? RowsAtTopLevel(begin->next, n->previous) : 0;
}

// Op 2355: a copy of the located row (record numbers N1 to N2) of the chunk's own body, in front of the
// target row (Insert) or after it (Append), at the target's table depth; the table's head counts it. A
// table numbers its rows, and its head counts them, in a byte: a copy that would take the target's table
// past 255 rows (with the copies this walk already put into it) fails the operation, which then leaves
// the item as it was.
plat::STATUS RowCopy(AlterContext* c) {
  cdrecord_info* current = c->current_record;
  const std::uint32_t number = c->current_record_number;
  const cdrecord_info* table = TargetTableBegin(c);
  c->range_first = c->arg1;
  c->range_last = c->arg2;
  const rtbody_info* out = c->item && c->item->state ? c->item->state->output_body : nullptr;
  cdrecord_info* before = out ? out->tail_record : nullptr;
  const plat::STATUS s = AppendSourceRichText(c->chunk, c, 0);
  c->current_record = current;
  c->current_record_number = number;
  if (s != plat::NOERROR || !out || out->tail_record == before) return s;
  const std::uint32_t copied = before ? RowsAtTopLevel(before->next, out->tail_record) : 0;
  if (table) {
    auto added = std::find_if(c->rows_added.begin(), c->rows_added.end(),
                              [&](const auto& entry) { return entry.first == table; });
    if (added == c->rows_added.end()) added = c->rows_added.insert(added, {table, 0});
    added->second += copied;
    if (TableRows(table) + added->second > kMaxTableRows) {
      c->program_code = kPcArgument;
      return kPcArgument;
    }
  }
  RaiseTableHeadRowCount(before, static_cast<int>(copied));
  return s;
}

// Whether a cell between `first` and `last` (both included), outside the tables nested there, belongs
// to a merged region of more than one row.
bool CutsMergedRegion(const cdrecord_info* first, const cdrecord_info* last) {
  int depth = 0;
  for (const cdrecord_info* n = first; n; n = n == last ? nullptr : n->next) {
    if (IsTableBegin(n->signature)) ++depth;
    else if (IsTableEnd(n->signature)) --depth;
    else if (depth == 0 && IsCell(n->signature) && n->data && n->record_length >= 15 &&
             ((n->data[11] & 0x08) || n->data[14] > 1))
      return true;
  }
  return false;
}

// Op 2366 after a row target: the rows removed leave the table, and its head counts that many fewer.
plat::STATUS LowerHeadAfterRemovedRows(AlterContext* c) {
  if (!c->chunk || c->chunk->TargetType != kTargetRow) return plat::NOERROR;
  const cdrecord_info* end = c->current_record;
  const cdrecord_info* first = end ? end->previous
                               : c->item && c->item->state && c->item->state->loaded_body
                                   ? c->item->state->loaded_body->tail_record
                                   : nullptr;
  const cdrecord_info* last = first;
  while (first && first->record_number > c->target_first_record) first = first->previous;
  if (!first || !last || first->record_number != c->target_first_record || last->record_number < first->record_number)
    return plat::NOERROR;
  // A row that holds part of a merged region taller than itself (a cell covered from above, or one
  // that spans rows) leaves the rest of the region pointing at cells that are gone: refused, as copying
  // such a row is; splitting the cells first lets the row go.
  if (CutsMergedRegion(first, last)) {
    c->program_code = kPcArgument;
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  const std::uint32_t removed = RowsAtTopLevel(first, last);
  const rtbody_info* out = c->item && c->item->state ? c->item->state->output_body : nullptr;
  if (removed && out && out->tail_record) RaiseTableHeadRowCount(out->tail_record, -static_cast<int>(removed));
  return plat::NOERROR;
}

// Op 2394 before a target: nothing is pending yet, so a target that meets no cell adds no colour
// record. After it: the colour record (211) of the target's last cell when a colour given by RGB is
// still pending there (the action closes a cell only at the next cell or at the table end).
plat::STATUS CellColourStep(AlterContext* c, bool before) {
  const globalvariables_info* g = c->session ? c->session->globals : nullptr;
  if (before || !g) {
    c->result_flag = 1;
    return plat::NOERROR;
  }
  const bool by_rgb = g->colour_rgb != 0 && g->colour_index == 0;
  if (c->result_flag || !by_rgb) return plat::NOERROR;
  c->result_flag = 1;
  if (c->item) c->item->Modified = 1;
  return AppendCDColor(static_cast<std::uint8_t>(kSigCellColour), g->colour_rgb, 0, &c->out);
}

// Ops 2387 and 2388: the target's text becomes the text of a link, a hotspot opened before the target
// from the link texts that MakeLink lends and closed after it.
plat::STATUS LinkAround(AlterContext* c, bool before) {
  if (!before) return CloseHotspot(c, SIG_CD_V4HOTSPOTEND, 1);
  const auto length = static_cast<std::uint16_t>(std::min<std::uint32_t>(c->arg1, 0xFFFF));
  return BuildDoclinkHotspot(c->data_text, length, c, c->op == kOpMakeLink ? 1 : 0, 1);
}

// The parts of operations that wrap a target: they run in both steps whatever the position flag says.
plat::STATUS RunWrapping(AlterContext* c, bool before) {
  plat::STATUS s = plat::NOERROR;
  switch (c->op) {
    case 2404: s = before ? SectionOpen(c) : SectionClose(c); break;
    case kOpMakeLink:
    case kOpMakeLinkByData: s = LinkAround(c, before); break;
    case 42: return before ? plat::NOERROR : FinishRowLabel(c);
    case 2394: return CellColourStep(c, before);
    case 2422: return before ? OpenTableHTMLValue(c) : CloseTableHTMLValue(c);
    case ALTER_CHANGE_PARAGRAPH: return before ? ChangeParagraphBeforeTarget(c) : plat::NOERROR;
    case ALTER_REMOVE: return before ? plat::NOERROR : LowerHeadAfterRemovedRows(c);
    case 48: return BracketPassthruHTML(c, before);
    case 2437: return before ? StartTargetPropertiesTarget(c) : AddMissingTargetRecords(c);
    default: return plat::ERR_ITEM_NOT_FOUND;
  }
  if (c->item) c->item->Modified = 1;
  return s;
}

// The read-only queries answered at the first record of a chunk's first target: op 47 (is the target
// pass-through HTML), 2330 (the signature of its first record), 2601 (is its cell merged) and 2615 (how
// deep in hotspots it lies). Their readers run RecordType and InsideHotspot as op 0 with the property
// id as first number. 0 for other ops.
AlterOp QueryOf(const AlterContext* c) {
  switch (c->op) {
    case kOpPassthruRead:
    case kOpRecordType:
    case kOpCellIsMerged:
    case kOpInsideHotspot: return c->op;
    case 0: return c->arg1 == kOpRecordType || c->arg1 == kOpInsideHotspot ? static_cast<AlterOp>(c->arg1) : 0;
    default: return 0;
  }
}

bool IsContentless(const cdrecord_info* r) {
  const std::uint16_t sig = r->signature;
  return sig == SIG_CD_PARAGRAPH || sig == SIG_CD_PABREFERENCE || sig == SIG_CD_PABDEFINITION ||
         (sig == SIG_CD_TEXT && r->record_length <= 8);
}

// Whether the content of a target that starts at `first` lies in pass-through HTML: the nearest marker
// back from it is a begin, or a begin follows before the target's first record with content.
bool StartsInPassthru(const cdrecord_info* first) {
  for (const cdrecord_info* r = first ? first->previous : nullptr; r; r = r->previous) {
    if (r->signature == SIG_CD_HTMLBEGIN) return true;
    if (r->signature == SIG_CD_HTMLEND) break;
  }
  for (const cdrecord_info* r = first; r && r->record_length; r = r->next) {
    if (r->signature == SIG_CD_HTMLBEGIN) return true;
    if (!IsContentless(r)) return false;
  }
  return false;
}

// The answer of a query op goes to the session slot its reader takes; the walk then stops (546), so
// the first target answers and the walk's own bookkeeping leaves the slot as it is.
plat::STATUS AnswerQuery(AlterContext* c, AlterOp query) {
  LSXLsiSession* s = c->session;
  const cdrecord_info* first = c->current_record;
  if (!s || !s->globals || !first) return plat::NOERROR;
  globalvariables_info* g = s->globals;
  switch (query) {
    case kOpPassthruRead:
      std::snprintf(s->message_buffer, kMessageBufferSize, "%s", StartsInPassthru(first) ? "TRUE" : "FALSE");
      break;
    case kOpRecordType:
      g->alteration_words[kLastSignatureWord] = first->signature;
      // The located slots tell the reader that a target was met (0 stays 0 for a chunk with none).
      g->record_range_first = c->current_record_number;
      g->record_range_last = c->current_record_number;
      break;
    case kOpCellIsMerged: {
      const bool cell = IsCell(first->signature) && first->data && first->record_length >= 16;
      const bool merged = cell && (first->data[14] > 1 || first->data[15] > 1);
      std::snprintf(s->work_buffer2, kMessageBufferSize, "%s", merged ? "TRUE" : "FALSE");
      break;
    }
    case kOpInsideHotspot:
      g->alteration_words[kContentCounterWord] = static_cast<std::uint16_t>(std::clamp(c->hotspot_depth, 0, 0xFFFF));
      break;
    default: return plat::NOERROR;
  }
  return plat::ERR_ITEM_NOT_FOUND;
}

plat::STATUS RunConstruction(AlterContext* c, bool before) {
  if (!c->chunk) return plat::NOERROR;
  if (const AlterOp query = QueryOf(c)) return before ? AnswerQuery(c, query) : plat::NOERROR;
  if (!c->modifies) return plat::NOERROR;
  if (const plat::STATUS s = RunWrapping(c, before); s != plat::ERR_ITEM_NOT_FOUND) return s;
  if ((c->chunk->position != 0) == before) return plat::NOERROR;
  const plat::STATUS s = Construct(c, before);
  if (s == plat::ERR_ITEM_NOT_FOUND) return plat::NOERROR;
  if (c->item) c->item->Modified = 1;
  return s;
}

}  // namespace

void NewTextHeader(const AlterContext* c, std::uint8_t header[8]) {
  static constexpr std::uint8_t kDefault[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  std::memcpy(header, c->item && c->item->state ? c->item->state->current_text_header : kDefault, 8);
  const char* spec = nullptr;
  const AlterOp op = c->op;
  const bool takes_font = op == ALTER_APPEND_TEXT || op == ALTER_APPEND_NEWLINES || op == ALTER_APPEND_TABS ||
                          op == 2409 || op == ALTER_APPEND_PARAGRAPH;
  if (takes_font && c->second_text && *c->second_text) spec = c->second_text;
  else if (c->item && c->item->PermanentPen)
    spec = c->item->PermanentPenFont && *c->item->PermanentPenFont ? c->item->PermanentPenFont : "BLUE +BOLD";
  if (!spec || !c->item) return;
  fontspec_info parsed[2]{};
  fontmask_info mask[2]{};
  if (ParseFontSpec(spec, nullptr, c->item->FaceTable(), parsed, mask) != plat::NOERROR) return;
  FONTID font{};
  std::memcpy(&font, header + 4, sizeof font);
  ApplyFontSpec(&font, nullptr, nullptr, parsed[0], mask[0]);
  std::memcpy(header + 4, &font, sizeof font);
}

plat::STATUS WriteNewText(AlterContext* c, const char* text, std::uint16_t length) {
  std::uint8_t header[8];
  NewTextHeader(c, header);
  const std::uint32_t colour = c->session && c->session->globals ? c->session->globals->current_colour : 0;
  if (!colour) return AppendCDText(text, length, header, &c->out);
  plat::STATUS s = AppendCDBegin(SIG_CD_TEXT, 0, &c->out);
  if (s == plat::NOERROR) s = AppendCDText(text, length, header, &c->out);
  if (s == plat::NOERROR) s = AppendCDColor(210, colour, 0, &c->out);
  if (s == plat::NOERROR) s = AppendCDEnd(SIG_CD_TEXT, 0, &c->out);
  return s;
}

plat::STATUS WriteParagraph(AlterContext* c) {
  return AppendCDRecord(c->paragraph_record, SIG_CD_PARAGRAPH, 2, &c->out);
}

plat::STATUS WritePabReference(AlterContext* c, std::uint16_t id) {
  std::uint8_t r[4] = {131, 4, 0, 0};
  plat::StoreU16(r + 2, id ? id : 1);
  return AppendCDRecord(r, SIG_CD_PABREFERENCE, 4, &c->out);
}

plat::STATUS WriteLeadIn(AlterContext* c) {
  if (!c->before_step || c->current_record_number != 1) return plat::NOERROR;
  const plat::STATUS s = WriteParagraph(c);
  return s == plat::NOERROR ? WriteNewText(c, nullptr, 0) : s;
}

}  // namespace insertsteps

plat::STATUS ReplayUntouchedRecords(AlterContext* c, const cdrecord_info* stop) {
  if (!c || !c->modifies || c->replay_from == 0) return plat::NOERROR;
  // The paragraph definitions held back by a removal are written by the record writer before the first
  // reference to their id. The pass starts at the node of the first untouched record, which the
  // callback kept, so that a walk with many targets does not go back to the head each time.
  for (cdrecord_info* node = c->replay_node; node && node != stop && node->record_length; node = node->next) {
    const plat::STATUS status =
        AppendCDRecord(node->data, node->signature, static_cast<std::uint16_t>(node->record_length), &c->out);
    if (status != plat::NOERROR) return status;
  }
  c->replay_from = 0;
  c->replay_node = nullptr;
  return plat::NOERROR;
}

// The sort's steps: op 2 opens an entry per target; op 2396 writes, at the k-th target, the records of the
// k-th sorted entry, copied from the sorting chunk's item.
plat::STATUS SortStep(AlterContext* c) {
  if (c->op == ALTER_COLLECT_SORT_KEYS) return AddSortEntry(c);
  if (c->op != ALTER_SORT || c->sort_index >= c->sort_count || !c->sort_entries) return plat::NOERROR;
  const SortEntry& e = c->sort_entries[c->sort_index++];
  cdrecord_info* current = c->current_record;
  const std::uint32_t number = c->current_record_number;
  c->range_first = e.start;
  c->range_last = e.end;
  const plat::STATUS s = AppendSourceRichText(c->other_chunk ? c->other_chunk : c->chunk, c, 0);
  c->current_record = current;
  c->current_record_number = number;
  if (c->item) c->item->Modified = 1;
  return s;
}

plat::STATUS InsertBeforeTarget(AlterContext* c) {
  if (!c) return plat::NOERROR;
  if (c->target_observer) NoteTargetOpened(c);
  c->result_flag = 0;  // the record actions that answer once per target start afresh
  c->target_first_record = c->current_record_number;
  c->target_table_depth = c->walk_table_depth;
  c->before_step = 1;
  // Only a modifying walk with untouched records held back has anything to copy.
  plat::STATUS status =
      c->modifies && c->replay_from ? ReplayUntouchedRecords(c, c->current_record) : plat::NOERROR;
  if (status == plat::NOERROR) status = SortStep(c);
  if (status == plat::NOERROR) status = insertsteps::RunConstruction(c, true);
  c->before_ran = 1;
  c->before_step = 0;
  return status;
}

plat::STATUS InsertAfterTarget(AlterContext* c) {
  if (!c) return plat::NOERROR;
  // Ops 89 and 2419: the target's range is complete; the page generator renders it with the others.
  if (IsXmlMarkOp(c->op)) CloseXmlRange(c);
  if (c->op == ALTER_COLLECT_SORT_KEYS && c->sort_count) c->sort_entries[c->sort_count - 1].end = c->current_record_number;
  const plat::STATUS status = insertsteps::RunConstruction(c, false);
  c->before_ran = 0;
  return status;
}
