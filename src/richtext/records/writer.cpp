// The CD record writer and the small fixed-record builders.
#include "richtext/records/writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>

#include "platform/cd/header.h"
#include "platform/core/log.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/record_arena.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer_run.h"
#include "richtext/records/writeradopt.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

// Per thread: each call into the classes runs on one thread, so two sessions working on two threads
// never see each other's last signature or fixup switch.
// One small object in the static thread-local block (initial-exec: a record written reads it at a fixed
// offset from the thread pointer instead of calling the dynamic lookup of a shared library's variable).
struct KeepCandidate;
struct WriterThreadState {
  std::uint16_t last_signature = 0;
  int fixup = 0;
  KeepCandidate* keep = nullptr;  // see AppendCDRecordKeeping
};
[[gnu::tls_model("initial-exec")]] thread_local WriterThreadState g_writer;

// The node that AppendCDRecordKeeping's write may leave in place of a new one. While it waits, its
// arena's block looks full (limit at the cursor), so that every node the write makes takes the way out
// of place, where EndKeeping sees it first.
struct KeepCandidate {
  const cdrecord_info* node;
  RecordArena* arena;
  unsigned char* limit;
  bool kept;
};

// A node is about to be made while a candidate waits: the arena gets its room back, and the candidate
// stands for the write when the node is the record's own (`own`) and would equal it.
[[gnu::noinline, gnu::cold]] bool EndKeeping(const std::uint8_t* record, std::uint16_t sig, std::uint32_t length,
                                             std::uint16_t flags, bool own) {
  KeepCandidate* k = g_writer.keep;
  g_writer.keep = nullptr;
  k->arena->limit = k->limit;
  const cdrecord_info* n = k->node;
  k->kept = own && n->signature == sig && n->record_length == length && n->flags == flags && n->extra == nullptr &&
            (length == 0 || std::memcmp(n->data, record, length) == 0);
  return k->kept;
}

constexpr const char kMsgInvalidTable[] = "ZALTO: Invalid table format.  Operation failed!";
constexpr const char kMsgNoCell[] = "ZALTO: Table must contain at least one cell. Operation failed!";
constexpr const char kMsgEndOutside[] = "ZALTO: Table end outside of table.  Operation failed!";
constexpr const char kMsgLayoutInTable[] = "ZALTO: Layout region cannot be inside table.  Operation failed!";
constexpr const char kMsgFileHotspot[] = "ZALTO: Non-nestable file hotspot.  Operation failed!";
constexpr const char kMsgCellOutside[] = "%s: Table cell outside of table. UNID %08lX%08lX%08lX%08lX.  Operation failed!";

// Bytes zeroed after the copy in the scratch area, so that fields read from a short record read 0.
constexpr std::size_t kScratchTail = 128;
constexpr std::size_t kSmallTextRecord = 512;  // text records up to this size are built on the stack
// A table cell's background colour record (beside CDCOLOR, 210).
constexpr std::uint16_t kSigCellColour = 211;

bool IsTableBegin(std::uint16_t s) { return s == SIG_CD_TABLEBEGIN || s == SIG_CD_NESTEDTABLEBEGIN; }
bool IsTableCell(std::uint16_t s) { return s == SIG_CD_TABLECELL || s == SIG_CD_NESTEDTABLECELL; }
bool IsTableEnd(std::uint16_t s) { return s == SIG_CD_TABLEEND || s == SIG_CD_NESTEDTABLEEND; }

[[gnu::noinline]] plat::STATUS Refuse(cdoutput_info* out, const char* message) {
  out->program_code = PROGRAM_CODE_RECORD_REFUSED;
  ShowStatusMessage(message);
  return plat::ERR_RECORD_NESTING;
}

// Writes bytes into the current segment's byte stream when they fit.
void StreamWrite(cdoutput_info* out, const std::uint8_t* bytes, std::size_t n) {
  if (out->segment_start == nullptr || out->write_cursor == nullptr) return;
  const std::size_t used = static_cast<std::size_t>(out->write_cursor - out->segment_start);
  if (used + n > out->segment_capacity) return;
  std::memcpy(out->write_cursor, bytes, n);
  out->write_cursor += n;
}

[[gnu::noinline, gnu::cold]] plat::STATUS NoMemory() {
  plat::LogEvent(0, "Out of memory at %d in %s", __LINE__, "writer");
  return plat::ERR_NO_MEMORY;
}

// A new node holding a copy of the record (one byte longer for odd lengths), both from the body's
// arena, appended at the end of the body's list.
plat::STATUS AppendNode(cdoutput_info* out, rtbody_info* body, const std::uint8_t* record, std::uint16_t signature,
                        std::uint32_t length) {
  const std::uint16_t flags = out->session->globals->new_record_marking ? kRecordNewlyWritten : 0;
  if (g_writer.keep) [[unlikely]]
    EndKeeping(record, signature, length, flags, false);  // a node before the record's own
  if (AppendArenaRecordInline(body, record, length, signature, flags) == nullptr) [[unlikely]]
    return NoMemory();
  return plat::NOERROR;
}

// Removes entry i from the session's pending paragraph definitions; trailing empty entries leave the count.
void RemovePending(globalvariables_info* g, std::uint32_t i) {
  const std::uint32_t count = std::min<std::uint32_t>(g->pending_paragraph_count, kMaxPendingParagraphDefinitions);
  for (std::uint32_t k = i; k + 1 < count; ++k) g->pending_paragraph_definitions[k] = g->pending_paragraph_definitions[k + 1];
  if (count > 0) g->pending_paragraph_definitions[count - 1] = nullptr;
  std::uint32_t n = count > 0 ? count - 1 : 0;
  while (n > 0 && g->pending_paragraph_definitions[n - 1] == nullptr) --n;
  g->pending_paragraph_count = n;
}

int FindPending(globalvariables_info* g, std::uint16_t id) {
  const std::uint32_t count = std::min<std::uint32_t>(g->pending_paragraph_count, kMaxPendingParagraphDefinitions);
  for (std::uint32_t i = 0; i < count; ++i) {
    const auto* def = static_cast<const std::uint8_t*>(g->pending_paragraph_definitions[i]);
    if (def != nullptr && LoadU16(def + 4) == id) return static_cast<int>(i);
  }
  return -1;
}

// Cell margins within a level: the cell's left plus spacing and its right less spacing.
int MinLeft(const cdoutput_info* out, int level) { return out->cell_left[level] + out->cell_spacing[level]; }
int MaxRight(const cdoutput_info* out, int level) {
  return std::max(0, static_cast<int>(out->cell_right[level]) - static_cast<int>(out->cell_spacing[level]));
}

void FitSlotMargins(cdoutput_info* out, int level, int column) {
  std::uint8_t* slot = out->column_slots.Write(level, column);
  StoreU16(slot + 14, static_cast<std::uint16_t>(MinLeft(out, level)));
  StoreU16(slot + 16, static_cast<std::uint16_t>(MaxRight(out, level)));
  StoreU16(slot + 18, static_cast<std::uint16_t>(MinLeft(out, level)));
}

// Fits a paragraph definition's margins to the current cell.
void FitDefinitionToCell(cdoutput_info* out, int level, std::uint8_t* rec, std::uint16_t length) {
  const bool forced = out->forced_fit[level] != 0;
  const int min_left = MinLeft(out, level);
  const int max_right = MaxRight(out, level);
  if (!out->cell_hidden[level] && !out->cell_spans_columns[level]) {
    for (int off : {14, 18}) {
      const int v = LoadU16(rec + off);
      if (v < min_left || forced) StoreU16(rec + off, static_cast<std::uint16_t>(min_left));
    }
  }
  if (!out->cell_hidden[level]) {
    const int right = LoadU16(rec + 16);
    if (right > max_right || forced) StoreU16(rec + 16, static_cast<std::uint16_t>(max_right));
  }
  if (length >= 64) StoreU16(rec + 62, static_cast<std::uint16_t>(LoadU16(rec + 62) | 0x0184));
}

// Makes a cell's top border equal to the bottom border of the cell above it in the same column of the
// same table level.
void ReconcileBorders(cdoutput_info* out, int level, std::uint8_t* rec) {
  const int column = rec[3];
  if (!out->border_reconciliation || column >= kWriterBorderColumns) return;
  const bool wide = (rec[11] & 0x02) != 0;  // V4.2 border word of four 4-bit fields
  std::uint16_t top = 0, bottom = 0;
  if (wide) {
    const std::uint16_t word = LoadU16(rec + 12);
    top = (word >> 8) & 0xF;
    bottom = (word >> 12) & 0xF;
  } else {
    top = (rec[10] >> 4) & 0x3;
    bottom = (rec[10] >> 6) & 0x3;
  }
  const std::uint16_t above = out->bottom_border[level][column];
  out->bottom_border[level][column] = bottom;
  if (rec[2] == 0 || top == above) return;
  if (wide) {
    const std::uint16_t word = LoadU16(rec + 12);
    StoreU16(rec + 12, static_cast<std::uint16_t>((word & ~0x0F00) | ((above & 0xF) << 8)));
  } else {
    rec[10] = static_cast<std::uint8_t>((rec[10] & ~0x30) | ((above & 0x3) << 4));
  }
}

plat::STATUS CellOutsideTable(cdoutput_info* out) {
  plat::UNIVERSALNOTEID unid{};
  if (out->note != 0) plat::nsf::NoteUnidGet(static_cast<plat::nsf::NOTEHANDLE>(out->note), &unid);
  char* text = out->session->work_buffer1;
  std::snprintf(text, kMessageBufferSize, kMsgCellOutside, out->session->message_prefix,
                static_cast<unsigned long>(unid.File.Innards[1]), static_cast<unsigned long>(unid.File.Innards[0]),
                static_cast<unsigned long>(unid.Note.Innards[1]), static_cast<unsigned long>(unid.Note.Innards[0]));
  plat::LogText(0, text);
  return Refuse(out, text);
}

// The word at `offset` of a record of `length` bytes, the bytes past its end read as 0 (as they read in
// the zeroed tail of the scratch copy).
[[gnu::always_inline]] inline std::uint16_t WordWithin(const std::uint8_t* rec, std::uint32_t length,
                                                       std::uint32_t offset) {
  if (offset + 2 <= length) [[likely]]
    return LoadU16(rec + offset);
  return offset < length ? rec[offset] : 0;
}

// The text state after a record that is not a text run or paragraph: a begin or end bracket around a
// text run opens or closes the bracket; any other record ends the text run's state.
[[gnu::always_inline]] inline void StepTextState(cdoutput_info* out, const std::uint8_t* rec, std::uint32_t length,
                                                 std::uint16_t sig) {
  const bool text_bracket = (sig == SIG_CD_END || sig == SIG_CD_BEGIN) && WordWithin(rec, length, 4) == SIG_CD_TEXT;
  if (text_bracket && sig == SIG_CD_END) {
    out->text_state = 3;
    out->inside_text_bracket = 0;
  } else if (text_bracket) {
    out->inside_text_bracket = 1;
  } else {
    out->text_state = 0;
  }
}

// Signatures whose nesting rules rewrite the record (its id, length byte, row or margins): only these
// are worked on in the scratch copy. The rules of every other signature only read a word or two.
[[gnu::always_inline]] inline bool RulesRewrite(std::uint16_t s) {
  return s == SIG_CD_PABREFERENCE || s == SIG_CD_PABDEFINITION || IsTableBegin(s) || IsTableCell(s);
}

plat::STATUS ApplyReadOnlyRules(WriterThreadState& tls, cdoutput_info* out, const std::uint8_t* rec,
                                std::uint16_t sig, std::uint16_t length);

// The nesting rules of a paragraph reference: its id (the pending one, its own, or the last), the cell's
// reference id, and a pending definition of that id written before it.
[[gnu::always_inline]] inline plat::STATUS ReferenceRules(cdoutput_info* out, globalvariables_info* g, int level,
                                                          std::uint8_t* rec, rtbody_info* body) {
  std::uint16_t id = 0;
  if (out->pending_pab_id != 0) {
    id = out->pending_pab_id;
    out->pending_pab_id = 0;
  } else if (LoadU16(rec + 2) != 0) {
    id = LoadU16(rec + 2);
  } else {
    id = std::max<std::uint16_t>(out->last_pab_id, 1);
  }
  if (out->in_table[level]) out->cell_pab_id[level] = id;
  rec[0] = 0x83;
  rec[1] = 0x04;
  StoreU16(rec + 2, id);
  out->last_pab_id = id;
  const int pending = FindPending(g, id);
  if (pending >= 0) {
    const auto* def = static_cast<const std::uint8_t*>(g->pending_paragraph_definitions[pending]);
    const std::uint16_t def_sig = LoadU16(def);
    const std::uint16_t def_len = std::min<std::uint16_t>(LoadU16(def + 2), kPabImageSize);
    if (plat::STATUS s = AppendNode(out, body, def, def_sig, def_len); s != plat::NOERROR) return s;
    StreamWrite(out, def, def_len);
    if (def_len & 1u) {
      const std::uint8_t zero = 0;
      StreamWrite(out, &zero, 1);
    }
    RemovePending(g, static_cast<std::uint32_t>(pending));
  }
  return plat::NOERROR;
}

// The nesting rules of a table cell: refused outside a table (unless fixup) or past the level's columns;
// its row, margins and column slot, and the border carried from the cell above.
[[gnu::always_inline]] inline plat::STATUS CellRules(bool fixup, cdoutput_info* out, int level, std::uint8_t* rec) {
  const int column = rec[3];
  // The column byte comes from stored records; the level has 64 column slots.
  if (column >= kWriterColumns) return Refuse(out, kMsgInvalidTable);
  if (!out->in_table[level] && !fixup) return CellOutsideTable(out);
  if (out->no_cell_yet[level]) {
    rec[2] = 0;
  } else if (column == 0) {
    ++out->row_counter[level];
  }
  out->cell_hidden[level] = (rec[11] & (4 | 8)) != 0;
  out->cell_spans_columns[level] = rec[15] > 1;
  out->cell_left[level] = LoadU16(rec + 4);
  out->cell_right[level] = LoadU16(rec + 6);
  FitSlotMargins(out, level, column);
  rec[2] = out->row_counter[level];
  out->current_column[level] = rec[3];
  out->current_row[level] = rec[2];
  out->no_cell_yet[level] = 0;
  out->column_slot_pending[level] = 1;
  out->cell_pab_id[level] = 0;
  rec[1] = 18;
  ReconcileBorders(out, level, rec);
  return plat::NOERROR;
}

// The nesting rules of the signatures that rewrite the record (RulesRewrite), on the scratch copy; the
// others go to ApplyReadOnlyRules. Returns 0 to go on, or the refusal status.
plat::STATUS ApplyNestingRules(WriterThreadState& tls, cdoutput_info* out, std::uint8_t* rec, std::uint16_t sig,
                               std::uint16_t length, rtbody_info* body) {
  const bool fixup = tls.fixup != 0;
  int level = std::clamp(out->table_depth, 0, kWriterMaxDepth);
  globalvariables_info* g = out->session->globals;

  switch (sig) {
    case SIG_CD_PABREFERENCE:
      return ReferenceRules(out, g, level, rec, body);

    case SIG_CD_PABDEFINITION: {
      std::uint16_t id = LoadU16(rec + 4);
      if (out->pending_pab_id != 0) {
        id = out->pending_pab_id;
        out->pending_pab_id = 0;
      } else if (id == 0) {
        id = static_cast<std::uint16_t>(out->last_pab_id + 1);
      }
      StoreU16(rec + 4, id);
      const bool fit = !out->fit_only_when_forced || out->forced_fit[level];
      if (out->in_table[level] && fit) FitDefinitionToCell(out, level, rec, length);
      out->last_pab_id = id;
      CollectColumnDefinition(out, rec, length, fit);
      for (int i; (i = FindPending(g, id)) >= 0;) RemovePending(g, static_cast<std::uint32_t>(i));
      return plat::NOERROR;
    }

    case SIG_CD_TABLEBEGIN:
    case SIG_CD_NESTEDTABLEBEGIN: {
      const std::uint16_t pab_len = std::min<std::uint16_t>(LoadU16(out->current_pab + 2), kPabImageSize);
      std::memset(out->saved_pabs[level], 0, kPabImageSize);
      std::memcpy(out->saved_pabs[level], out->current_pab, pab_len);
      std::memcpy(out->saved_pab_refs[level], out->current_pab_ref, 4);
      out->in_table[level] = 1;
      out->no_cell_yet[level] = 1;
      out->row_counter[level] = 0;
      // A new table has no cell above its cells yet: the bottom borders remembered for this level are
      // those of an earlier table's last row.
      std::fill(std::begin(out->bottom_border[level]), std::end(out->bottom_border[level]), std::uint16_t{0});
      out->pab_id_at_table_begin[level] = out->last_pab_id;
      out->cell_spacing[level] = LoadU16(rec + 8);
      rec[1] = 14;
      if (tls.last_signature != SIG_CD_PARAGRAPH && tls.last_signature != SIG_CD_END &&
          tls.last_signature != SIG_CD_PRETABLEBEGIN) {
        const std::uint8_t paragraph[2] = {0x81, 0x02};
        StreamWrite(out, paragraph, 2);
        tls.last_signature = SIG_CD_PARAGRAPH;
      }
      return plat::NOERROR;
    }

    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      return CellRules(fixup, out, level, rec);

    default:
      return ApplyReadOnlyRules(tls, out, rec, sig, length);
  }
}

// The nesting rules of hotspot begins and ends (both forms): the hotspot, link, pop-up and file-hotspot
// states; a second file hotspot inside one is refused.
[[gnu::always_inline]] inline plat::STATUS HotspotRules(bool fixup, cdoutput_info* out, const std::uint8_t* rec,
                                                        std::uint16_t sig, std::uint16_t length) {
  if (sig == SIG_CD_HOTSPOTBEGIN || sig == SIG_CD_V4HOTSPOTBEGIN) {
    const std::uint16_t type = WordWithin(rec, length, 4);
    if (type & 13) {
      out->hotspot_open = 1;
      out->hotspot_pab_id = out->last_pab_id > 1 ? static_cast<std::uint16_t>(out->last_pab_id - 1) : out->last_pab_id;
    }
    if (type == 11) out->link_state = 1;
    if (type == 4 || type == 10) {
      if (sig == SIG_CD_HOTSPOTBEGIN) {
        if ((out->file_hotspot_open || out->v4_file_hotspot_open) && !fixup) return Refuse(out, kMsgFileHotspot);
        out->file_hotspot_open = 1;
      } else {
        if (out->v4_file_hotspot_open && !fixup) return Refuse(out, kMsgFileHotspot);
        out->v4_file_hotspot_open = 1;
      }
    }
    if (type == 1 || type == 22) out->popup_open = 1;
    return plat::NOERROR;
  }
  out->file_hotspot_open = 0;
  out->v4_file_hotspot_open = 0;
  out->link_state = 0;
  out->popup_open = 0;
  out->hotspot_open = 0;
  return plat::NOERROR;
}

// The nesting rules of the signatures whose record they leave as it is: they read it within its length.
plat::STATUS ApplyReadOnlyRules(WriterThreadState& tls, cdoutput_info* out, const std::uint8_t* rec,
                                std::uint16_t sig, std::uint16_t length) {
  const bool fixup = tls.fixup != 0;
  const int level = std::clamp(out->table_depth, 0, kWriterMaxDepth);

  switch (sig) {
    case SIG_CD_PARAGRAPH:
      out->after_table = 0;
      return plat::NOERROR;

    case SIG_CD_TABLEEND:
    case SIG_CD_NESTEDTABLEEND:
      std::memcpy(out->current_pab, out->saved_pabs[level], kPabImageSize);
      std::memcpy(out->current_pab_ref, out->saved_pab_refs[level], 4);
      if (out->no_cell_yet[level]) {
        if (!fixup) return Refuse(out, kMsgNoCell);
      } else if (out->in_table[level]) {
        out->no_cell_yet[level] = 0;
        out->in_table[level] = 0;
        out->column_slot_pending[level] = 0;
        out->cell_pab_id[level] = 0;
        out->after_table = 1;
      } else if (!fixup) {
        return Refuse(out, kMsgEndOutside);
      }
      return plat::NOERROR;

    case SIG_CD_LAYOUT:
      if (out->in_table[level] && !fixup) return Refuse(out, kMsgLayoutInTable);
      return plat::NOERROR;

    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
      return HotspotRules(fixup, out, rec, sig, length);

    case 0xFF5A:
    case 0xFF71:
    case 0xFF78:
    case 0xFFF6: {
      const std::uint16_t kind = WordWithin(rec, length, 8);
      if (kind == 1 || kind == 2) out->link_state = 1;
      return plat::NOERROR;
    }

    case SIG_CD_HTMLBEGIN:
      out->inside_html = 1;
      return plat::NOERROR;
    case SIG_CD_HTMLEND:
      out->inside_html = 0;
      return plat::NOERROR;
    default:
      return plat::NOERROR;
  }
}

// Whether a record of `length` bytes would not fit the current output segment before its headroom,
// that is whether its end passes the capacity less the headroom (0 when the capacity is smaller). The
// test is end + headroom > capacity in 64 bits: the same answer without clamping the headroom, since
// below the headroom every end of a record (at least 2 bytes) passes 0.
[[gnu::always_inline]] inline bool NeedsNewSegment(const cdoutput_info* out, std::uint32_t length) {
  if (out->segment_start == nullptr) return false;
  const std::uint32_t end = static_cast<std::uint32_t>(out->write_cursor - out->segment_start) + length;
  return std::uint64_t{end} + kSegmentHeadroom > out->segment_capacity;
}

// Starts a new output segment when the record would not fit the current one before its headroom.
[[gnu::always_inline]] inline plat::STATUS MakeRoom(cdoutput_info* out, std::uint16_t length) {
  if (NeedsNewSegment(out, length)) [[unlikely]] {
    CloseOutputSegment(out);
    if (plat::STATUS s = StartOutputSegment(out); s != plat::NOERROR) return s;
  }
  return plat::NOERROR;
}

// The table level of the writer's depth, held to 0..9 (it always is when only the writer moves it).
[[gnu::always_inline]] inline unsigned TableLevel(const cdoutput_info* out) {
  const int depth = out->table_depth;
  if (static_cast<unsigned>(depth) <= static_cast<unsigned>(kWriterMaxDepth)) [[likely]]
    return static_cast<unsigned>(depth);
  return depth < 0 ? 0u : static_cast<unsigned>(kWriterMaxDepth);
}

[[gnu::noinline, gnu::cold]] plat::STATUS RefuseInvalidTable(cdoutput_info* out) {
  return Refuse(out, kMsgInvalidTable);
}

// The record's node when the body's arena block has no room or the body has no arena or kept tail yet.
[[gnu::noinline]] plat::STATUS AppendNodeOutOfPlace(rtbody_info* body, const std::uint8_t* record, std::uint16_t sig,
                                                    std::uint32_t length, std::uint16_t flags) {
  if (g_writer.keep && EndKeeping(record, sig, length, flags, true)) [[unlikely]] {
    g_writer.last_signature = sig;  // the caller's node stands for this one
    return plat::NOERROR;
  }
  if (AppendArenaRecordInline(body, record, length, sig, flags) == nullptr) [[unlikely]]
    return NoMemory();
  g_writer.last_signature = sig;
  return plat::NOERROR;
}

// The node of a record that passed its rules, carved in place when the arena block has room, and the
// signature noted as the last written.
[[gnu::always_inline]] inline plat::STATUS WriteNode(WriterThreadState& tls, rtbody_info* body,
                                                     const globalvariables_info* g, const std::uint8_t* record,
                                                     std::uint16_t sig, std::uint32_t length) {
  const std::uint16_t flags = g->new_record_marking ? kRecordNewlyWritten : 0;
  if (AppendArenaRecordInPlace(body, record, length, sig, flags) != nullptr) [[likely]] {
    tls.last_signature = sig;
    return plat::NOERROR;
  }
  return AppendNodeOutOfPlace(body, record, sig, length, flags);
}

// Text runs and paragraph records, most of what is written: the steps of the general way in
// AppendCDRecord that apply to these two signatures, in the same order. No rule rewrites them or reads
// past their end, so they are written as given, without the scratch copy and its zeroed tail. Each
// signature has its own copy of the steps (no test of which one it is), and every rare turn (a
// refusal, a new segment, a new arena block, a record over 64 bytes) leaves by a call in tail
// position, so that the usual way keeps a small frame.
//
// The steps after the segment check.
template <bool kText>
[[gnu::always_inline]] inline plat::STATUS TextOrParagraphAfterRoom(cdoutput_info* out, NuvexRTItem* item,
                                                                    rtitem_state_info* state, rtbody_info* body,
                                                                    const globalvariables_info* g,
                                                                    const std::uint8_t* record, std::uint32_t length) {
  constexpr std::uint16_t sig = kText ? SIG_CD_TEXT : SIG_CD_PARAGRAPH;
  WriterThreadState& tls = g_writer;
  if (!out->raw_mode) {
    if (!kText) out->after_table = 0;
    // Inside a table only a cell may follow its begin record.
    const unsigned level = TableLevel(out);
    if (out->in_table[level] && out->no_cell_yet[level] && tls.fixup == 0) [[unlikely]]
      return RefuseInvalidTable(out);
  }
  if (!kText) {
    out->text_state = 0;
  } else if (length > 8) {
    out->text_state = 2;
  } else {
    out->text_state = 1;
    if (out->inside_text_bracket) state->empty_text_in_bracket = 1;
  }
  item->AutoMergeText = 0;
  // A paragraph record is two bytes long: its node is made with the length as a constant.
  if (!kText && length == 2) return WriteNode(tls, body, g, record, sig, 2);
  return WriteNode(tls, body, g, record, sig, length);
}

// The way of a record that does not fit the current segment: a new segment, then the remaining steps.
template <bool kText>
[[gnu::noinline]] plat::STATUS TextOrParagraphInNewSegment(cdoutput_info* out, const std::uint8_t* record,
                                                           std::uint32_t length) {
  CloseOutputSegment(out);
  if (plat::STATUS s = StartOutputSegment(out); s != plat::NOERROR) return s;
  rtitem_state_info* state = out->target_item->state;
  return TextOrParagraphAfterRoom<kText>(out, out->target_item, state, state->output_body, out->session->globals,
                                         record, length);
}

template <bool kText>
[[gnu::always_inline]] inline plat::STATUS AppendTextOrParagraph(cdoutput_info* out, NuvexRTItem* item,
                                                                 rtitem_state_info* state, rtbody_info* body,
                                                                 const globalvariables_info* g,
                                                                 const std::uint8_t* record, std::uint32_t length) {
  // An empty run right after an empty run, and any text run while an image resource is written, are
  // dropped without a word.
  if (kText && ((length == 8 && out->text_state == 1) || state->image_resource == 1)) return plat::NOERROR;
  if (NeedsNewSegment(out, length)) [[unlikely]]
    return TextOrParagraphInNewSegment<kText>(out, record, length);
  return TextOrParagraphAfterRoom<kText>(out, item, state, body, g, record, length);
}

// Records of a few frequent signatures that no rule rewrites, written like text runs and paragraphs
// without the general way's tests for the signatures they are not: the element builders write a colour
// or a begin/end bracket around most cells and hotspots, and a hotspot begin and end for each hotspot.
// Each kind takes the steps of the general way (AppendThroughRules) that apply to its signatures, in
// the same order:
// - kPlain (text and cell colour records): no drop rule, no nesting rule; only the refusal inside a
//   table before its first cell;
// - kBracket (begin and end records): dropped around a text run while an image resource is written,
//   and they set the text-bracket state;
// - kHotspot (hotspot begins and ends): their nesting rules, which only read the record.
enum class LeanKind { kPlain, kBracket, kHotspot };

template <LeanKind kKind>
[[gnu::always_inline]] inline plat::STATUS LeanAfterRoom(cdoutput_info* out, NuvexRTItem* item, rtbody_info* body,
                                                        const globalvariables_info* g, const std::uint8_t* record,
                                                        std::uint16_t sig, std::uint16_t length) {
  WriterThreadState& tls = g_writer;
  if (!out->raw_mode) {
    if constexpr (kKind == LeanKind::kHotspot) {
      if (plat::STATUS s = HotspotRules(tls.fixup != 0, out, record, sig, length); s != plat::NOERROR) return s;
    }
    const unsigned level = TableLevel(out);
    if (out->in_table[level] && out->no_cell_yet[level] && tls.fixup == 0) [[unlikely]]
      return RefuseInvalidTable(out);
  }
  if constexpr (kKind == LeanKind::kBracket) {
    StepTextState(out, record, length, sig);
  } else {
    out->text_state = 0;
  }
  item->AutoMergeText = 0;
  return WriteNode(tls, body, g, record, sig, length);
}

template <LeanKind kKind>
[[gnu::always_inline]] inline plat::STATUS LeanRecord(cdoutput_info* out, NuvexRTItem* item, rtitem_state_info* state,
                                                      rtbody_info* body, const globalvariables_info* g,
                                                      const std::uint8_t* record, std::uint16_t sig,
                                                      std::uint16_t length) {
  if constexpr (kKind == LeanKind::kBracket) {
    if (state->image_resource == 1 && WordWithin(record, length, 4) == SIG_CD_TEXT) return plat::NOERROR;
  }
  if (plat::STATUS s = MakeRoom(out, length); s != plat::NOERROR) return s;
  return LeanAfterRoom<kKind>(out, item, body, g, record, sig, length);
}

// Out of line for a record written alone, called in tail position with six arguments (the item and the
// globals read again from the writer, which AppendCDRecord checked); inline in a run.
template <LeanKind kKind>
[[gnu::noinline]] plat::STATUS AppendLeanRecord(cdoutput_info* out, rtitem_state_info* state, rtbody_info* body,
                                                const std::uint8_t* record, std::uint16_t sig, std::uint16_t length) {
  return LeanRecord<kKind>(out, out->target_item, state, body, out->session->globals, record, sig, length);
}

// Table cells and paragraph references, whose nesting rules rewrite them: the steps of the general way
// for these signatures, in the same order, on a copy in a zeroed area on the stack (records of up to
// kLeanCopyMax bytes; fields read past a short record's end read 0, as in the scratch area's zeroed
// tail) instead of the session's scratch area.
constexpr std::size_t kLeanCopyMax = 32;
constexpr std::size_t kLeanCopyRoom = 64;

template <bool kCell>
[[gnu::always_inline]] inline plat::STATUS RewrittenRecord(cdoutput_info* out, NuvexRTItem* item,
                                                           rtitem_state_info* state, rtbody_info* body,
                                                           const globalvariables_info* g, const std::uint8_t* record,
                                                           std::uint16_t sig, std::uint16_t length) {
  std::uint8_t rec[kLeanCopyRoom] = {};
  record_arena_detail::CopyShortRecordBytes(rec, record, length);  // 2 <= length <= kLeanCopyMax
  if constexpr (!kCell) {
    // Dropped while an image resource is written; merged into a reference just before it.
    if (state->image_resource == 1) return plat::NOERROR;
    if (out->mark_on_reference) {
      for (cdrecord_info* n = body->tail_record; n != nullptr; n = n->previous) n->flags |= kRecordMarked;
    }
    cdrecord_info* tail = body->tail_record;
    if (tail != nullptr && tail->signature == SIG_CD_PABREFERENCE && tail->data != nullptr && tail->record_length >= 4) {
      const std::uint16_t id = LoadU16(rec + 2);
      if (LoadU16(tail->data + 2) != id) StoreU16(tail->data + 2, id);
      return plat::NOERROR;
    }
  }
  if (plat::STATUS s = MakeRoom(out, length); s != plat::NOERROR) return s;
  WriterThreadState& tls = g_writer;
  std::uint16_t written = length;
  if (!out->raw_mode) {
    // The rules of ApplyNestingRules for these two signatures, inline.
    const int rule_level = std::clamp(out->table_depth, 0, kWriterMaxDepth);
    if constexpr (kCell) {
      if (plat::STATUS s = CellRules(tls.fixup != 0, out, rule_level, rec); s != plat::NOERROR) return s;
    } else {
      if (plat::STATUS s = ReferenceRules(out, out->session->globals, rule_level, rec, body); s != plat::NOERROR)
        return s;
    }
    // The rules set the length byte; the record is written with it (see AppendThroughRules).
    if (rec[0] == sig && rec[1] >= 2) written = rec[1];
    if constexpr (!kCell) {
      const unsigned level = TableLevel(out);
      if (tls.fixup == 0 && out->in_table[level] && out->no_cell_yet[level]) return Refuse(out, kMsgInvalidTable);
    }
  }
  out->text_state = 0;
  item->AutoMergeText = 0;
  return WriteNode(tls, body, g, rec, sig, written);
}

template <bool kCell>
[[gnu::noinline]] plat::STATUS AppendRewrittenRecord(cdoutput_info* out, rtitem_state_info* state, rtbody_info* body,
                                                     const std::uint8_t* record, std::uint16_t sig,
                                                     std::uint16_t length) {
  return RewrittenRecord<kCell>(out, out->target_item, state, body, out->session->globals, record, sig, length);
}

}  // namespace

std::uint16_t WriterLastSignature() { return g_writer.last_signature; }
void SetWriterLastSignature(std::uint16_t signature) { g_writer.last_signature = signature; }
int WriterFixup() { return g_writer.fixup; }
void SetWriterFixup(int on) { g_writer.fixup = on; }

namespace {
plat::STATUS AppendOtherRecord(const void* record, std::uint16_t sig, std::uint16_t length, cdoutput_info* out);
}  // namespace

namespace {

// AppendCDRecord once the writer's pointers are checked: the record's own checks, then its way by
// signature.
// kRun: the record is one of a run (AppendCDRecords), whose loop takes the lean and rewriting ways inline;
// a record written alone calls them.
template <bool kRun>
[[gnu::always_inline]] inline plat::STATUS DispatchRecord(cdoutput_info* out, NuvexRTItem* item,
                                                         rtitem_state_info* state, const globalvariables_info* g,
                                                         const void* record, std::uint16_t sig,
                                                         std::uint16_t length) {
  if (record == nullptr || length < 2 || length > kSegmentAreaSize - kScratchTail) [[unlikely]]
    return plat::ERR_NOT_FOUND;
  rtbody_info* body = state->output_body;
  if (body == nullptr) [[unlikely]]
    return plat::ERR_BAD_ARGUMENT_SYS;

  const auto* bytes = static_cast<const std::uint8_t*>(record);
  if (sig == SIG_CD_TEXT) return AppendTextOrParagraph<true>(out, item, state, body, g, bytes, length);
  if (sig == SIG_CD_PARAGRAPH) return AppendTextOrParagraph<false>(out, item, state, body, g, bytes, length);
  switch (sig) {
    case SIG_CD_BEGIN:
    case SIG_CD_END:
      if constexpr (kRun) return LeanRecord<LeanKind::kBracket>(out, item, state, body, g, bytes, sig, length);
      return AppendLeanRecord<LeanKind::kBracket>(out, state, body, bytes, sig, length);
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
      if constexpr (kRun) return LeanRecord<LeanKind::kHotspot>(out, item, state, body, g, bytes, sig, length);
      return AppendLeanRecord<LeanKind::kHotspot>(out, state, body, bytes, sig, length);
    case SIG_CD_COLOR:
    case kSigCellColour:
      if constexpr (kRun) return LeanRecord<LeanKind::kPlain>(out, item, state, body, g, bytes, sig, length);
      return AppendLeanRecord<LeanKind::kPlain>(out, state, body, bytes, sig, length);
    case SIG_CD_TABLECELL:
    case SIG_CD_NESTEDTABLECELL:
      if (length > kLeanCopyMax) break;
      if constexpr (kRun) return RewrittenRecord<true>(out, item, state, body, g, bytes, sig, length);
      return AppendRewrittenRecord<true>(out, state, body, bytes, sig, length);
    case SIG_CD_PABREFERENCE:
      if (length > kLeanCopyMax) break;
      if constexpr (kRun) return RewrittenRecord<false>(out, item, state, body, g, bytes, sig, length);
      return AppendRewrittenRecord<false>(out, state, body, bytes, sig, length);
    default:
      break;
  }
  return AppendOtherRecord(record, sig, length, out);
}

// The writer's pointers, checked as AppendCDRecord checks them before a record's own checks: the item,
// its state and the session's globals, or null (a capture target set, or a pointer missing).
struct WriterTarget {
  NuvexRTItem* item = nullptr;
  rtitem_state_info* state = nullptr;
  const globalvariables_info* g = nullptr;
};
[[gnu::always_inline]] inline bool PlainTarget(const cdoutput_info* out, WriterTarget* t) {
  if (out->capture_target != nullptr) [[unlikely]]
    return false;
  t->item = out->target_item;
  if (t->item == nullptr || out->session == nullptr) [[unlikely]]
    return false;
  t->state = t->item->state;
  t->g = out->session->globals;
  return t->state != nullptr && t->g != nullptr;
}

// A run of records that no rule rewrites and that never move the segment's byte stream (text runs,
// paragraphs, begin/end brackets, hotspot begins and ends, colour records; a hotspot's five records are
// one), written with the checks that cannot change inside such a run made once for the run: each
// record's pointer and length, the segment's room for the longest, the arena block's room for every
// node, the refusal inside a table before its first cell (no record of the run moves the table state),
// the image-resource drops and the marking flag. Then each record takes its own steps of its way
// (AppendTextOrParagraph, LeanRecord) in order, the state it leaves read by the next, and its node is
// carved from the room taken. False when the run does not qualify: nothing was done, and the caller
// writes it record by record.
enum class RunKind : std::uint8_t { kText, kParagraph, kBracket, kHotspot, kPlain };
constexpr std::size_t kLeanRunMax = 8;

[[gnu::always_inline]] inline bool LeanRunKind(std::uint16_t sig, RunKind* kind) {
  switch (sig) {
    case SIG_CD_TEXT:
      *kind = RunKind::kText;
      return true;
    case SIG_CD_PARAGRAPH:
      *kind = RunKind::kParagraph;
      return true;
    case SIG_CD_BEGIN:
    case SIG_CD_END:
      *kind = RunKind::kBracket;
      return true;
    case SIG_CD_HOTSPOTBEGIN:
    case SIG_CD_V4HOTSPOTBEGIN:
    case SIG_CD_HOTSPOTEND:
    case SIG_CD_V4HOTSPOTEND:
      *kind = RunKind::kHotspot;
      return true;
    case SIG_CD_COLOR:
    case kSigCellColour:
      *kind = RunKind::kPlain;
      return true;
    default:
      return false;
  }
}

// A run of text runs and paragraphs only, the bulk of what is written, outside a text bracket: the
// writer's checks that no record of such a run can change are made once for the run, and each record
// takes only its own checks, the empty-run drop and its node, in one pass. The nodes are made in the
// arena block's free room and linked to one another, and are committed only when every record has
// passed (the block's cursor moved, the body's tail linked to the first and moved to the last): a record
// that does not qualify leaves nothing done, and the run goes record by record. The state the records
// step and none of them reads is stored once, at the commit, as the last record's steps leave it: the
// text state follows the last record alone (a dropped empty run leaves the state 1 it found), the
// after-table flag is cleared when the run holds a paragraph (none is dropped), and the merge flag and
// the last signature are set when any record was written (the last record's signature: a dropped run
// follows a written empty one).
//
// One node of such a run at `*cursor`, linked at `*link` after `tail`; the cursor and the link move on.
template <std::uint16_t kFlags>
[[gnu::always_inline]] inline cdrecord_info* MakeRunNode(unsigned char** cursor, cdrecord_info*** link,
                                                         cdrecord_info* tail, const std::uint8_t* record,
                                                         std::uint16_t sig, std::uint16_t length) {
  using namespace record_arena_detail;
  void* memory = *cursor;
  *cursor += AppendPieceSize(length);
  std::uint8_t* data = static_cast<std::uint8_t*>(memory) + kNodeSize;
  const std::uint32_t number = tail->record_number + 1;
  cdrecord_info* node = PlaceArenaNode(memory, sig, length, number, kFlags, tail);
  CopyShortRecordBytes(data, record, length);
  data[length] = 0;  // the pad byte
  **link = node;
  *link = &node->next;
  return node;
}

// The nodes of a run, made after the tail from `cursor` on (room checked) with the node flags kFlags;
// null when a record does not qualify. Returns the last node made, or the tail when every record was
// dropped; `*first` is the first node made (null for none), `*end` the cursor after the last one and
// `*paragraph` whether the run holds a paragraph.
template <std::uint16_t kFlags>
[[gnu::always_inline]] inline cdrecord_info* MakeTextRunNodes(std::span<const WriterRecord> records,
                                                               cdrecord_info* tail, unsigned char* cursor,
                                                               bool after_empty, cdrecord_info** first,
                                                               unsigned char** end, bool* paragraph) {
  using namespace record_arena_detail;
  cdrecord_info** link = first;  // where the next node is linked: the first, then the last node's next
  bool paragraphs = false;
  for (const WriterRecord& r : records) {
    const auto* record = static_cast<const std::uint8_t*>(r.bytes);
    const std::uint16_t sig = r.signature;
    const std::uint16_t length = r.length;
    // Records of 2 to 64 bytes: they pass AppendCDRecord's own checks and are carved in place.
    if (record == nullptr || length < 2 || length > kShortRecord) return nullptr;
    if (sig == SIG_CD_TEXT) {
      if (length == 8 && after_empty) continue;  // an empty run after an empty run
      after_empty = length <= 8;
      tail = MakeRunNode<kFlags>(&cursor, &link, tail, record, sig, length);
    } else if (sig == SIG_CD_PARAGRAPH) {
      after_empty = false;
      paragraphs = true;
      // A paragraph record is two bytes long: its node is made with the length as a constant.
      tail = length == 2 ? MakeRunNode<kFlags>(&cursor, &link, tail, record, sig, 2)
                         : MakeRunNode<kFlags>(&cursor, &link, tail, record, sig, length);
    } else {
      return nullptr;
    }
  }
  *end = cursor;
  *paragraph = paragraphs;
  return tail;
}

[[gnu::always_inline]] inline bool IsTextOrParagraph(std::uint16_t sig) {
  return sig == SIG_CD_TEXT || sig == SIG_CD_PARAGRAPH;
}

// False, with nothing done, when the run does not qualify.
[[gnu::always_inline]] inline bool WriteTextRun(std::span<const WriterRecord> records, cdoutput_info* out,
                                                const WriterTarget& t) {
  using namespace record_arena_detail;
  if (records.empty() || out->inside_text_bracket) return false;
  rtitem_state_info* state = t.state;
  rtbody_info* body = state->output_body;
  if (body == nullptr || body->arena == nullptr || body->tail_record == nullptr ||
      body->tail_record->next != nullptr || state->image_resource == 1)
    return false;
  // Room for the run's nodes at their largest (also none while a node waits to be kept: the block then
  // reads as full), and for the largest record in the segment: else the run goes record by record.
  RecordArena* arena = body->arena;
  constexpr std::size_t kLargestPiece = AppendPieceSize(kShortRecord);
  if (arena->Room() / kLargestPiece < records.size() || NeedsNewSegment(out, kShortRecord)) return false;
  WriterThreadState& tls = g_writer;
  const bool raw = out->raw_mode != 0;
  if (!raw) {
    const unsigned level = TableLevel(out);
    if (out->in_table[level] && out->no_cell_yet[level] && tls.fixup == 0) return false;
  }
  cdrecord_info* const tail = body->tail_record;
  const bool after_empty = out->text_state == 1;  // an empty text run before the run
  cdrecord_info* first = nullptr;
  unsigned char* end = nullptr;
  bool paragraph = false;
  cdrecord_info* const last_node =
      t.g->new_record_marking
          ? MakeTextRunNodes<kRecordNewlyWritten>(records, tail, arena->cursor, after_empty, &first, &end, &paragraph)
          : MakeTextRunNodes<0>(records, tail, arena->cursor, after_empty, &first, &end, &paragraph);
  if (last_node == nullptr) return false;
  if (first == nullptr) return true;  // every record was an empty run after an empty run: nothing written
  arena->cursor = end;
  tail->next = first;
  body->tail_record = last_node;
  const WriterRecord& last = records.back();
  if (last.signature == SIG_CD_PARAGRAPH) out->text_state = 0;
  else out->text_state = last.length > 8 ? 2 : 1;
  if (paragraph && !raw) out->after_table = 0;
  t.item->AutoMergeText = 0;
  tls.last_signature = last.signature;
  return true;
}

[[gnu::always_inline]] inline bool WriteLeanRun(std::span<const WriterRecord> records, cdoutput_info* out,
                                                const WriterTarget& t, plat::STATUS* status) {
  using namespace record_arena_detail;
  const std::size_t count = records.size();
  if (count == 0 || count > kLeanRunMax) return false;
  RunKind kinds[kLeanRunMax];
  std::size_t pieces = 0;
  std::uint32_t longest = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const WriterRecord& r = records[i];
    // Records of 2 to 64 bytes: they pass AppendCDRecord's own checks and are carved in place.
    if (r.bytes == nullptr || r.length < 2 || r.length > kShortRecord || !LeanRunKind(r.signature, &kinds[i]))
      return false;
    pieces += AppendPieceSize(r.length);
    longest = std::max<std::uint32_t>(longest, r.length);
  }
  rtitem_state_info* state = t.state;
  rtbody_info* body = state->output_body;
  // A body without an arena or a kept tail, a tail that is not the list's last node, or a block without
  // room for every node (also while a node waits to be kept: its block then reads as full), takes the
  // record-by-record way.
  if (body == nullptr || body->arena == nullptr || body->tail_record == nullptr ||
      body->tail_record->next != nullptr || body->arena->Room() < pieces)
    return false;
  // The image-resource drops, a new segment and a refusal before a table's first cell: record by record.
  if (state->image_resource == 1 || NeedsNewSegment(out, longest)) return false;
  WriterThreadState& tls = g_writer;
  if (!out->raw_mode) {
    const unsigned level = TableLevel(out);
    if (out->in_table[level] && out->no_cell_yet[level] && tls.fixup == 0) return false;
  }
  const std::uint16_t flags = t.g->new_record_marking ? kRecordNewlyWritten : 0;
  RecordArena* arena = body->arena;
  NuvexRTItem* item = t.item;
  // The nodes are linked one after the other behind the tail, as AppendArenaRecordInPlace links each:
  // the tail and its record number are carried from one to the next instead of read back.
  cdrecord_info* tail = body->tail_record;
  std::uint32_t number = tail->record_number;
  for (std::size_t i = 0; i < count; ++i) {
    const auto* record = static_cast<const std::uint8_t*>(records[i].bytes);
    const std::uint16_t sig = records[i].signature;
    const std::uint16_t length = records[i].length;
    switch (kinds[i]) {
      case RunKind::kText:
        if (length == 8 && out->text_state == 1) continue;  // an empty run after an empty run
        if (length > 8) {
          out->text_state = 2;
        } else {
          out->text_state = 1;
          if (out->inside_text_bracket) state->empty_text_in_bracket = 1;
        }
        break;
      case RunKind::kParagraph:
        if (!out->raw_mode) out->after_table = 0;
        out->text_state = 0;
        break;
      case RunKind::kBracket:
        StepTextState(out, record, length, sig);
        break;
      case RunKind::kHotspot:
        if (!out->raw_mode) {
          if (plat::STATUS s = HotspotRules(tls.fixup != 0, out, record, sig, length); s != plat::NOERROR) {
            *status = s;
            return true;
          }
        }
        out->text_state = 0;
        break;
      case RunKind::kPlain:
        out->text_state = 0;
        break;
    }
    item->AutoMergeText = 0;
    void* memory = arena->cursor;
    arena->cursor += AppendPieceSize(length);
    std::uint8_t* data = static_cast<std::uint8_t*>(memory) + kNodeSize;
    cdrecord_info* node = PlaceArenaNode(memory, sig, length, ++number, flags, tail);
    CopyShortRecordBytes(data, record, length);
    data[length] = 0;  // the pad byte
    tail->next = node;
    body->tail_record = node;
    tail = node;
    tls.last_signature = sig;
  }
  *status = plat::NOERROR;
  return true;
}

}  // namespace

plat::STATUS AppendCDRecord(const void* record, std::uint16_t sig, std::uint16_t length, cdoutput_info* out) {
  if (out == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  if (out->capture_target != nullptr) [[unlikely]] {
    if (out->capture_record == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
    return out->capture_record(out->capture_target, static_cast<const std::uint8_t*>(record), sig, length);
  }
  NuvexRTItem* item = out->target_item;
  LSXLsiSession* session = out->session;
  if (item == nullptr || session == nullptr) [[unlikely]]
    return plat::ERR_BAD_ARGUMENT_SYS;
  rtitem_state_info* state = item->state;
  const globalvariables_info* g = session->globals;
  if (state == nullptr || g == nullptr) [[unlikely]]
    return plat::ERR_BAD_ARGUMENT_SYS;
  return DispatchRecord<false>(out, item, state, g, record, sig, length);
}

plat::STATUS AppendCDRecords(std::span<const WriterRecord> records, cdoutput_info* out) {
  WriterTarget t;
  if (out == nullptr || !PlainTarget(out, &t)) [[unlikely]] {
    // A capture target or a missing pointer: record by record, as the caller would have written them.
    for (const WriterRecord& r : records)
      if (plat::STATUS s = AppendCDRecord(r.bytes, r.signature, r.length, out); s != plat::NOERROR) return s;
    return plat::NOERROR;
  }
  // A run that begins with a record of another kind (a table cell) goes record by record at once. A run
  // of two records or more outside a text bracket that begins and ends with a text run or paragraph is
  // tried as a run of those two only (a builder's run of other records seldom has both ends of these; a
  // record alone takes the way of mixed runs, as short for it).
  if (RunKind kind; !records.empty() && LeanRunKind(records[0].signature, &kind)) {
    if ((kind == RunKind::kText || kind == RunKind::kParagraph) && records.size() >= 2 && !out->inside_text_bracket &&
        IsTextOrParagraph(records.back().signature) && WriteTextRun(records, out, t))
      return plat::NOERROR;
    if (plat::STATUS s; WriteLeanRun(records, out, t, &s)) return s;
  }
  for (const WriterRecord& r : records)
    if (plat::STATUS s = DispatchRecord<true>(out, t.item, t.state, t.g, r.bytes, r.signature, r.length); s != plat::NOERROR)
      return s;
  return plat::NOERROR;
}

// The steps of AppendTextOrParagraph and TextOrParagraphAfterRoom that do not make the node, split into
// the tests a run must pass and the state its writes leave.
bool AdoptRunBounds(const cdoutput_info* out, std::uint32_t* longest, bool* texts) {
  if (out == nullptr) return false;
  const NuvexRTItem* item = out->target_item;
  const LSXLsiSession* session = out->session;
  if (item == nullptr || session == nullptr || item->state == nullptr || session->globals == nullptr ||
      item->state->output_body == nullptr)
    return false;
  if (!out->raw_mode) {
    const unsigned level = TableLevel(out);
    if (out->in_table[level] && out->no_cell_yet[level] && g_writer.fixup == 0) return false;
  }
  // The longest record that needs no new segment (NeedsNewSegment), within the writer's scratch area.
  std::uint64_t fits = kSegmentAreaSize - kScratchTail;
  if (out->segment_start != nullptr) {
    const std::uint64_t used = static_cast<std::uint64_t>(out->write_cursor - out->segment_start);
    const std::uint64_t room = used + kSegmentHeadroom < out->segment_capacity ? out->segment_capacity - used - kSegmentHeadroom : 0;
    fits = std::min(fits, room);
  }
  *longest = static_cast<std::uint32_t>(fits);
  *texts = item->state->image_resource != 1;
  return true;
}

void AdoptRunEnd(cdoutput_info* out, std::uint16_t last_signature, std::uint32_t last_length, bool paragraph,
                 bool empty_text) {
  rtitem_state_info* state = out->target_item->state;
  if (!out->raw_mode && paragraph) out->after_table = 0;
  if (empty_text && out->inside_text_bracket) state->empty_text_in_bracket = 1;
  if (last_signature != SIG_CD_TEXT) out->text_state = 0;
  else out->text_state = last_length > 8 ? 2 : 1;
  out->target_item->AutoMergeText = 0;
  g_writer.last_signature = last_signature;
}

bool AdoptTextOrParagraph(cdoutput_info* out, std::uint16_t sig, std::uint32_t length) {
  if (sig != SIG_CD_TEXT && sig != SIG_CD_PARAGRAPH) return false;
  std::uint32_t longest = 0;
  bool texts = false;
  if (!AdoptRunBounds(out, &longest, &texts) || length < 2 || length > longest) return false;
  const bool text = sig == SIG_CD_TEXT;
  if (text && (!texts || (length == 8 && out->text_state == 1))) return false;
  AdoptRunEnd(out, sig, length, !text, text && length == 8);
  return true;
}

bool AdoptRewritingRecord(cdoutput_info* out, const cdrecord_info* tail, std::uint16_t sig,
                          const std::uint8_t* record, std::uint32_t length) {
  const bool cell = IsTableCell(sig);
  if (!cell && sig != SIG_CD_PABREFERENCE && sig != SIG_CD_PABDEFINITION) return false;
  if (out == nullptr || record == nullptr || out->raw_mode) return false;
  NuvexRTItem* item = out->target_item;
  const LSXLsiSession* session = out->session;
  if (item == nullptr || session == nullptr || item->state == nullptr || session->globals == nullptr ||
      item->state->output_body == nullptr)
    return false;
  const globalvariables_info* g = session->globals;
  // Nothing dropped or merged, no id given by the writer and no pending definition to write or to take
  // off, no new segment.
  if (item->state->image_resource == 1 || out->pending_pab_id != 0 || g->pending_paragraph_count != 0 ||
      NeedsNewSegment(out, length))
    return false;
  const int level = std::clamp(out->table_depth, 0, kWriterMaxDepth);
  WriterThreadState& tls = g_writer;
  if (cell) {
    // The rules write the 18-byte form with the row they count, and (with border reconciliation) the top
    // border of the cell above; the cell must be inside a table.
    if (length != 18 || record[0] != static_cast<std::uint8_t>(sig) || record[1] != 18) return false;
    const int column = record[3];
    if (column >= kWriterColumns || !out->in_table[level]) return false;
    const bool first = out->no_cell_yet[level] != 0;
    const auto row = static_cast<std::uint8_t>(!first && column == 0 ? out->row_counter[level] + 1 : out->row_counter[level]);
    if (record[2] != row) return false;
    const bool reconcile = out->border_reconciliation && column < kWriterBorderColumns;
    std::uint16_t bottom = 0;
    if (reconcile) {
      const bool wide = (record[11] & 0x02) != 0;
      const std::uint16_t top = wide ? (LoadU16(record + 12) >> 8) & 0xF : (record[10] >> 4) & 0x3;
      bottom = wide ? (LoadU16(record + 12) >> 12) & 0xF : (record[10] >> 6) & 0x3;
      if (row != 0 && top != out->bottom_border[level][column]) return false;
    }
    // The rules' state steps, in their order.
    out->row_counter[level] = row;
    out->cell_hidden[level] = (record[11] & (4 | 8)) != 0;
    out->cell_spans_columns[level] = record[15] > 1;
    out->cell_left[level] = LoadU16(record + 4);
    out->cell_right[level] = LoadU16(record + 6);
    FitSlotMargins(out, level, column);
    out->current_column[level] = record[3];
    out->current_row[level] = row;
    out->no_cell_yet[level] = 0;
    out->column_slot_pending[level] = 1;
    out->cell_pab_id[level] = 0;
    if (reconcile) out->bottom_border[level][column] = bottom;
  } else {
    // The refusal inside a table before its first cell.
    if (tls.fixup == 0 && out->in_table[level] && out->no_cell_yet[level]) return false;
    if (sig == SIG_CD_PABREFERENCE) {
      // The rules write the 4-byte form with the record's own id (not 0), after anything but a reference.
      if (length != 4 || record[0] != 0x83 || record[1] != 4 || LoadU16(record + 2) == 0 || out->mark_on_reference)
        return false;
      if (tail != nullptr && tail->signature == SIG_CD_PABREFERENCE && tail->data != nullptr && tail->record_length >= 4)
        return false;
      const std::uint16_t id = LoadU16(record + 2);
      if (out->in_table[level]) out->cell_pab_id[level] = id;
      out->last_pab_id = id;
    } else {
      // The rules keep a definition's own id (not 0) and fit it to the cell only when asked to.
      if (length < 6 || length > kSegmentAreaSize - kScratchTail || LoadU16(record + 4) == 0) return false;
      const bool fit = !out->fit_only_when_forced || out->forced_fit[level];
      if (out->in_table[level] && fit) return false;
      out->last_pab_id = LoadU16(record + 4);
      CollectColumnDefinition(out, record, static_cast<std::uint16_t>(length), fit);
    }
  }
  out->text_state = 0;
  item->AutoMergeText = 0;
  tls.last_signature = sig;
  return true;
}

plat::STATUS AppendCDRecordKeeping(const void* record, std::uint16_t sig, std::uint16_t length, cdoutput_info* out,
                                   const cdrecord_info* node, bool* kept) {
  *kept = false;
  const rtitem_state_info* state = out && out->target_item ? out->target_item->state : nullptr;
  RecordArena* arena = state && state->output_body ? state->output_body->arena : nullptr;
  if (arena == nullptr || node == nullptr || out->capture_target != nullptr || g_writer.keep != nullptr)
    return AppendCDRecord(record, sig, length, out);
  KeepCandidate candidate{node, arena, arena->limit, false};
  arena->limit = arena->cursor;
  g_writer.keep = &candidate;
  const plat::STATUS s = AppendCDRecord(record, sig, length, out);
  if (g_writer.keep == &candidate) {  // the write made no node
    g_writer.keep = nullptr;
    arena->limit = candidate.limit;
  }
  *kept = candidate.kept;
  return s;
}

namespace {

// AppendCDRecord for every signature but text runs and paragraphs, once the pointers are checked. The
// records whose rules rewrite them (kCopy) are copied into the scratch area, where the rules may rewrite
// them, with a zeroed tail so that fields read from a short record read 0; every other record is read
// where it is, within its length, and written as given.
template <bool kCopy>
plat::STATUS AppendThroughRules(const void* record, std::uint16_t sig, std::uint16_t length, cdoutput_info* out) {
  NuvexRTItem* item = out->target_item;
  rtitem_state_info* state = item->state;
  rtbody_info* body = state->output_body;
  const std::uint8_t* rec = static_cast<const std::uint8_t*>(record);
  std::uint8_t* scratch = nullptr;
  if constexpr (kCopy) {
    scratch = reinterpret_cast<std::uint8_t*>(out->session->globals->record_writer_area);
    std::memcpy(scratch, record, length);
    std::memset(scratch + length, 0, kScratchTail);
    rec = scratch;
    if (IsTableBegin(sig) && out->table_depth < kWriterMaxDepth) ++out->table_depth;
  }

  // Records dropped without a word.
  if (sig == SIG_CD_PARAGRAPH_LEVEL && state->load_switch) return plat::NOERROR;
  if (state->image_resource == 1) {
    if (sig == SIG_CD_PABREFERENCE || sig == SIG_CD_PABDEFINITION || sig == SIG_CD_IMAGE_RESOURCE_SKIP) {
      return plat::NOERROR;
    }
    if ((sig == SIG_CD_BEGIN || sig == SIG_CD_END) && WordWithin(rec, length, 4) == SIG_CD_TEXT) return plat::NOERROR;
  }

  if constexpr (kCopy) {
    if (sig == SIG_CD_PABREFERENCE && out->mark_on_reference) {
      for (cdrecord_info* n = body->tail_record; n != nullptr; n = n->previous) n->flags |= kRecordMarked;
    }
    if (sig == SIG_CD_PABREFERENCE && body->tail_record != nullptr &&
        body->tail_record->signature == SIG_CD_PABREFERENCE && body->tail_record->data != nullptr &&
        body->tail_record->record_length >= 4) {
      const std::uint16_t id = LoadU16(rec + 2);
      if (LoadU16(body->tail_record->data + 2) != id) StoreU16(body->tail_record->data + 2, id);
      return plat::NOERROR;
    }
  }

  if (plat::STATUS s = MakeRoom(out, length); s != plat::NOERROR) return s;

  WriterThreadState& tls = g_writer;
  if (!out->raw_mode) {
    if constexpr (kCopy) {
      if (plat::STATUS s = ApplyNestingRules(tls, out, scratch, sig, length, body); s != plat::NOERROR) return s;
      // The rules set the length byte of a paragraph reference, table begin or cell; the record is
      // written with that length, so that its header and its bytes agree (the scratch tail is zero).
      if ((sig == SIG_CD_PABREFERENCE || IsTableBegin(sig) || IsTableCell(sig)) && rec[0] == sig && rec[1] >= 2)
        length = rec[1];
    } else {
      if (plat::STATUS s = ApplyReadOnlyRules(tls, out, rec, sig, length); s != plat::NOERROR) return s;
    }
    const int level = std::clamp(out->table_depth, 0, kWriterMaxDepth);
    if (tls.fixup == 0 && out->in_table[level] && out->no_cell_yet[level] && !IsTableBegin(sig) && !IsTableCell(sig)) {
      return Refuse(out, kMsgInvalidTable);
    }
  }

  // Text state (text runs set theirs in AppendTextOrParagraph).
  StepTextState(out, rec, length, sig);

  if (IsTableEnd(sig) && out->table_depth > 0) {
    out->column_slots.ClearLevel(std::min(out->table_depth, kWriterMaxDepth));
    --out->table_depth;
  }

  item->AutoMergeText = 0;

  // The node carved inline when the arena block has room for a short record, as for text runs.
  return WriteNode(tls, body, out->session->globals, rec, sig, length);
}

// Out of line, so that the way of text runs and paragraphs keeps a short frame.
[[gnu::noinline]] plat::STATUS AppendOtherRecord(const void* record, std::uint16_t sig, std::uint16_t length,
                                                 cdoutput_info* out) {
  if (RulesRewrite(sig)) return AppendThroughRules<true>(record, sig, length, out);
  return AppendThroughRules<false>(record, sig, length, out);
}

}  // namespace

void CollectColumnDefinition(cdoutput_info* out, const std::uint8_t* rec, std::uint16_t length, bool fit) {
  const int level = std::clamp(out->table_depth, 0, kWriterMaxDepth);
  if (out->column_slot_pending[level] && out->current_row[level] == 0 && out->current_column[level] < kWriterColumns) {
    const int column = out->current_column[level];
    std::uint8_t* slot = out->column_slots.Write(level, column);
    std::memset(slot, 0, kPabImageSize);
    std::memcpy(slot, rec, std::min<std::uint16_t>(length, kPabImageSize));
    if (fit) FitSlotMargins(out, level, column);
  }
  out->column_slot_pending[level] = 0;
}

plat::STATUS AppendCDText(const char* text, std::uint16_t length, const std::uint8_t* header, cdoutput_info* out) {
  if (out == nullptr || out->session == nullptr) return plat::ERR_BAD_ARGUMENT_SYS;
  if (text == nullptr) length = 0;
  const std::uint32_t total = static_cast<std::uint32_t>(length) + 8;
  if (total > 0xFFFF) return plat::ERR_NOT_FOUND;
  // Most runs are short (a cell's text, a word): they are assembled on the stack; a long one in a pool
  // block of its size.
  std::uint8_t small[kSmallTextRecord];
  PoolBlock* block = nullptr;
  std::uint8_t* rec = small;
  if (total + 1 > sizeof small) {
    block = PoolAllocateLarge(out->session, __LINE__, "writer", total + 1, 1);
    if (block == nullptr || block->data == nullptr) return plat::ERR_NO_MEMORY;
    rec = static_cast<std::uint8_t*>(block->data);
  }
  if (header != nullptr) {
    std::memcpy(rec, header, 8);
  } else {
    rec[4] = 1;    // face
    rec[5] = 0;    // attributes
    rec[6] = 0;    // colour
    rec[7] = 10;   // size
  }
  StoreU16(rec, SIG_CD_TEXT);
  StoreU16(rec + 2, static_cast<std::uint16_t>(total));
  if (length > 0) record_arena_detail::CopyRecordBytes(rec + 8, reinterpret_cast<const std::uint8_t*>(text), length);
  rec[total] = 0;  // the byte after the record reads 0, as in a zeroed block
  const plat::STATUS s = AppendCDRecord(rec, SIG_CD_TEXT, static_cast<std::uint16_t>(total), out);
  if (block != nullptr) PoolReleaseBlock(out->session, block);
  return s;
}

namespace {

plat::STATUS BeginOrEnd(std::uint8_t sig, std::uint16_t inner, std::uint16_t version, cdoutput_info* out) {
  std::uint8_t rec[6] = {sig, 6};
  StoreU16(rec + 2, version);
  StoreU16(rec + 4, inner);
  return AppendCDRecord(rec, sig, sizeof rec, out);
}

}  // namespace

plat::STATUS AppendCDBegin(std::uint16_t inner, std::uint16_t version, cdoutput_info* out) {
  return BeginOrEnd(SIG_CD_BEGIN, inner, version, out);
}

plat::STATUS AppendCDEnd(std::uint16_t inner, std::uint16_t version, cdoutput_info* out) {
  return BeginOrEnd(SIG_CD_END, inner, version, out);
}

plat::STATUS AppendCDColor(std::uint8_t sig, std::uint32_t rgb, std::uint16_t flags, cdoutput_info* out) {
  std::uint8_t rec[8] = {sig, 8};
  StoreU16(rec + 2, static_cast<std::uint16_t>(flags | 0x0001));
  rec[4] = static_cast<std::uint8_t>(rgb);
  rec[5] = static_cast<std::uint8_t>(rgb >> 8);
  rec[6] = static_cast<std::uint8_t>(rgb >> 16);
  rec[7] = 0;
  return AppendCDRecord(rec, sig, sizeof rec, out);
}

plat::STATUS AppendCDPairRecord(std::uint8_t sig, std::uint32_t first, std::uint32_t second, cdoutput_info* out) {
  std::uint8_t rec[18] = {sig, 18};
  StoreU16(rec + 2, 2);
  StoreU16(rec + 4, 131);
  plat::cd::StoreU32(rec + 6, 0);
  plat::cd::StoreU32(rec + 10, first);
  plat::cd::StoreU32(rec + 14, second);
  return AppendCDRecord(rec, sig, sizeof rec, out);
}

plat::STATUS AppendCDTableLabel(std::uint16_t flags, const char* label, std::uint16_t length, cdoutput_info* out) {
  std::uint8_t rec[140] = {};
  StoreU16(rec, SIG_CD_TABLELABEL);
  StoreU16(rec + 2, sizeof rec);
  if (label != nullptr) {
    const std::size_t n = std::min<std::size_t>({length, strnlen(label, length), 127});
    std::memcpy(rec + 4, label, n);
  }
  StoreU16(rec + 138, flags);
  return AppendCDRecord(rec, SIG_CD_TABLELABEL, sizeof rec, out);
}

namespace {

plat::STATUS WriteNode(const cdrecord_info* n, cdoutput_info* out) {
  return AppendCDRecord(n->data, n->signature, static_cast<std::uint16_t>(n->record_length), out);
}

// Writes the model's records up to its first text or end record; returns where it stopped.
const cdrecord_info* WriteLeadingRecords(const cdrecord_info* n, cdoutput_info* out, bool* had_begin,
                                         plat::STATUS* status) {
  for (; n != nullptr && n->signature != SIG_CD_TEXT && n->signature != SIG_CD_END; n = n->next) {
    if (n->signature == SIG_CD_BEGIN) *had_begin = true;
    *status = WriteNode(n, out);
  }
  return n;
}

// Skips the model's text records, then writes its records up to and with the end record.
void WriteClosingRecords(const cdrecord_info* n, cdoutput_info* out, plat::STATUS* status) {
  while (n != nullptr && n->signature == SIG_CD_TEXT) n = n->next;
  for (; n != nullptr; n = n->next) {
    *status = WriteNode(n, out);
    if (n->signature == SIG_CD_END) break;
  }
}

}  // namespace

plat::STATUS AppendCDTextWithPending(const char* text, std::uint16_t length, const std::uint8_t* header,
                                     const cdrecord_info* model, cdoutput_info* out) {
  plat::STATUS status = plat::NOERROR;
  bool had_begin = false;
  const cdrecord_info* stop = WriteLeadingRecords(model, out, &had_begin, &status);
  status = AppendCDText(text, length, header, out);
  if (model != nullptr && had_begin) WriteClosingRecords(stop, out, &status);
  return status;
}

plat::STATUS FlushPendingRecords(const cdrecord_info* model, cdoutput_info* out) {
  plat::STATUS status = plat::NOERROR;
  bool had_begin = false;
  const cdrecord_info* stop = WriteLeadingRecords(model, out, &had_begin, &status);
  if (stop == nullptr) return status;
  status = WriteNode(stop, out);
  if (stop->signature == SIG_CD_TEXT && had_begin) WriteClosingRecords(stop->next, out, &status);
  return status;
}
