// The append engine (AppendSourceRichText, AppendCDFile).
#include "richtext/item/append.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <strings.h>
#include <vector>

#include "platform/cd/walk.h"
#include "platform/core/bytes.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/copier.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

using plat::LoadU16;

namespace {

constexpr std::uint16_t kSigFontTable = 0xFF8B;
constexpr std::uint16_t kSigStyleName = 0xA6;
constexpr std::uint16_t kSigPabHide = 0xFFBB;
constexpr std::uint16_t kSigPabFormRef = 0xBC;
constexpr std::uint16_t kTargetSection = 4;
constexpr std::uint16_t kCdFileShift = 125;

// Overwrites just the leading part of the template, as long as the default definition; bytes after
// it keep their old content.
void DefaultTemplate(AlterContext* c) {
  const _CDPABDEFEXT d = DefaultPabDefinition(1);
  std::memcpy(c->pab_template, &d, sizeof d);
}

// Operations whose copied content must begin with a paragraph record. Row, sort and link matching
// are left out and take the source's first record as it comes.
bool LeadingParagraphOp(AlterOp op) {
  switch (op) {
    case ALTER_APPEND_RTCHUNK:
    case ALTER_APPEND_RTITEM:
    case ALTER_APPEND_SUBFORM_BODY:
    case ALTER_APPEND_FORM_BODY:
    case ALTER_APPEND_PAGE_BODY:
    case ALTER_APPEND_RESOURCE: return true;
    default: return false;
  }
}

// Adds in 16 bits, so the id wraps: 65535 shifted by 2 becomes 1. Callers check the record length
// first.
void Shift(std::uint8_t* at, std::uint16_t shift) { plat::StoreU16(at, static_cast<std::uint16_t>(LoadU16(at) + shift)); }

// The records are released before the structure that leads to them. Null is accepted, as when no
// body was loaded.
void FreeBody(LSXLsiSession* session, rtbody_info* body) {
  if (!body) return;
  FreeRecordBody(session, body);
  PoolFree(session, __LINE__, "rtitemi", body);
}

}  // namespace

// Works in three stages: the operation picks database, note and item; the context gets its range,
// id shift and template; then the records go one by one to CopySourceRecords. The context is
// changed along the way and is not put back on failure.
plat::STATUS AppendSourceRichText(NuvexRTChunk* chunk, AlterContext* c, std::uint16_t base) {
  if (!c || !c->item || !c->session || !c->session->globals) return plat::ERR_BAD_ARGUMENT_SYS;
  LSXLsiSession* session = c->session;
  globalvariables_info* g = session->globals;
  NuvexRTItem* target = c->item;
  c->pab_id_shift = 0;
  ClearParagraphIdMap();

  // db and note are borrowed from a chunk or the globals. opened_note is set only for design
  // elements and marks the one handle this function has to close.
  std::uint32_t db = 0, note = 0, opened_note = 0;
  const char* item_name = nullptr;
  bool keep_template = false, merge_fonts = true;
  const char* pattern = nullptr;
  const char* design_item = "$Body";
  switch (c->op) {
    case ALTER_APPEND_ROW:
    case ALTER_SORT:
      if (!chunk || !chunk->item) return plat::ERR_NOT_FOUND;
      db = chunk->item->db_handle;
      note = chunk->item->note_handle;
      item_name = chunk->item->FieldName;
      keep_template = true;
      merge_fonts = false;
      break;
    case ALTER_APPEND_RTCHUNK:
      if (!c->other_chunk || !c->other_chunk->item) return plat::ERR_NOT_FOUND;
      db = c->other_chunk->item->db_handle;
      note = c->other_chunk->item->note_handle;
      item_name = c->other_chunk->item->FieldName;
      break;
    case ALTER_APPEND_RTITEM:
    case ALTER_LINK_MATCHING:
      db = g->append_source_db;
      note = g->append_source_note;
      // Link matching takes the name from data_text alone, and without one nothing is loaded.
      // Appending an item tries the globals' name, then data_text, then "Body".
      item_name = c->op == ALTER_LINK_MATCHING ? c->data_text
                  : g->append_source_item && *g->append_source_item ? g->append_source_item
                  : c->data_text && *c->data_text                   ? c->data_text
                                                                    : "Body";
      break;
    case ALTER_APPEND_SUBFORM_BODY: pattern = "+U"; break;
    case ALTER_APPEND_FORM_BODY: pattern = "-UW"; break;
    case ALTER_APPEND_PAGE_BODY: pattern = "+W"; break;
    case ALTER_APPEND_RESOURCE:
      pattern = "+i";
      design_item = "$ImageData";
      break;
    // Any other operation has no source to append, which counts as success.
    default: return plat::NOERROR;
  }
  if (pattern) {
    if (!chunk || !chunk->item) return plat::ERR_NOT_FOUND;
    db = chunk->item->db_handle;
    std::uint8_t key[19] = {};
    const plat::STATUS s = FindDesignNote(session, db, chunk->item->NoteID, c->data_text ? c->data_text : "", pattern,
                                          nullptr, &opened_note, 0, chunk->item->AutoDecrypt, key);
    chunk->last_notes_status = s;
    if (s != plat::NOERROR) return s;
    // From here on every path must reach the NoteClose at the end, so report failures through
    // status instead of returning.
    note = opened_note;
    item_name = design_item;
  }
  // A chunk append takes its record range from the globals, row and sort keep the range already in
  // the context, and the others reset it to 0.
  if (c->op == ALTER_APPEND_RTCHUNK) {
    c->range_first = g->record_range_first;
    c->range_last = g->record_range_last;
  } else if (c->op != ALTER_APPEND_ROW && c->op != ALTER_SORT) {
    c->range_first = c->range_last = 0;
  }
  if (merge_fonts && note) target->MergeFontTables(note);

  if (c->op != ALTER_APPEND_ROW && c->op != ALTER_SORT) {
    // Base 0 leaves the ids alone; base 10 gives a shift of 11, so source paragraph 3 becomes 14.
    c->pab_id_shift = base ? static_cast<std::uint16_t>(base + 1) : 0;
    const bool saved = (c->op == ALTER_APPEND_RTCHUNK || c->op == ALTER_APPEND_RTITEM) && c->arg2;
    if (saved) std::memcpy(c->pab_template, c->pab_template_saved, kPabImageSize);
    else if (!keep_template) DefaultTemplate(c);
  }
  if (c->op == ALTER_APPEND_ROW && c->arg3 == 0) {
    c->row_first_record[0] = c->row_first_record[1] = 1;
    // Marks that no cell is open. CellRecord calls FinishAppendRowCell ahead of each cell, and
    // without this mark the first call would write text before the first cell.
    c->row_first_record[2] = kRowNoCellYet;
    c->row_nesting = 0;
  }
  c->source_db = db;
  c->source_note = note;

  // The source's records: the target's own loaded body when the source is the target item.
  rtitem_state_info* st = target->state;
  // The source is the target itself when database, note and item name agree, the name without
  // regard to case. Its loaded body then stays with the item's state and must not be freed here.
  const bool self = db == target->db_handle && note == target->note_handle && item_name && target->FieldName &&
                    strcasecmp(item_name, target->FieldName) == 0;
  rtbody_info* body = nullptr;
  plat::STATUS status = plat::NOERROR;
  if (self) {
    if (!st->loaded_body) st->loaded_body = LoadItemRecords(target, static_cast<int>(st->load_switch), nullptr, 0,
                                                            target->FieldName, &status);
    body = st->loaded_body;
  } else if (note && item_name) {
    body = LoadItemRecords(target, static_cast<int>(st->load_switch), nullptr, note, item_name, &status);
  }
  // A missing source item carries nothing; any other load failure is the append's failure.
  if (status == plat::ERR_ITEM_NOT_FOUND || status == plat::ERR_NOT_FOUND) status = plat::NOERROR;
  cdrecord_info* first = body && status == plat::NOERROR ? body->first_record : nullptr;

  c->last_signature = 0;
  if (first && LeadingParagraphOp(c->op) &&
      (first->signature == SIG_CD_PABDEFINITION || first->signature == SIG_CD_PABREFERENCE ||
       first->signature == SIG_CD_PARAGRAPH)) {
    // A source opening with a definition or reference gets a paragraph record first; one that
    // already opens with a paragraph gets no second one.
    if (first->signature != SIG_CD_PARAGRAPH) status = AppendCDRecord(c->paragraph_record, SIG_CD_PARAGRAPH, 2, &c->out);
    c->last_signature = SIG_CD_PARAGRAPH;
  }
  auto definitions = std::make_unique<SourceDefinitionIndex>();
  // The context only borrows the index, so the pointer is cleared after the loop, before the index
  // is destroyed on return.
  c->source_definitions = definitions.get();
  for (cdrecord_info* r = first; r && status == plat::NOERROR;) {
    c->current_source_record = r;
    const plat::STATUS s = CopySourceRecords(r->data, r->signature, r->record_length, c);
    // These two statuses concern a single record and let the copying go on; any other one ends the
    // loop.
    if (s != plat::NOERROR && s != plat::ERR_ITEM_NOT_FOUND && s != 1540) status = s;
    c->last_signature = r->signature;
    // The next record is taken from the context, not from r, so the copier can move ahead over
    // records it has handled, or end the loop by setting null.
    r = c->current_source_record ? c->current_source_record->next : nullptr;
  }
  c->current_source_record = nullptr;
  c->source_definitions = nullptr;
  // A cell without text is normally completed when the next cell arrives. The last cell has no
  // successor, so it is completed here.
  if (status == plat::NOERROR && c->op == ALTER_APPEND_ROW && c->arg3 == 0) status = FinishAppendRowCell(c);
  if (!self) FreeBody(session, body);

  if (status == plat::NOERROR && chunk && chunk->TargetType == kTargetSection) {
    if (c->pab_pending) {
      // The template's own length field is held between the base length and the buffer size, so
      // the append never reads past the template.
      const std::uint16_t length =
          std::clamp<std::uint16_t>(LoadU16(c->pab_template + 2), PABDEF_BASE_LENGTH, kPabImageSize);
      status = AppendCDRecord(c->pab_template, SIG_CD_PABDEFINITION, length, &c->out);
    }
    if (status == plat::NOERROR) {
      std::uint8_t ref[4];
      // Bytes 2 and 3 carry the paragraph id from the template; signature and length are set anew.
      std::memcpy(ref, c->pab_reference_template, 4);
      ref[0] = SIG_CD_PABREFERENCE;
      ref[1] = 4;
      status = AppendCDRecord(ref, SIG_CD_PABREFERENCE, 4, &c->out);
    }
  }
  if (opened_note) plat::nsf::NoteClose(opened_note);
  // Forgets the face mapping, which AppendCDFileRecord would otherwise apply to the text of a
  // later CD file.
  g->face_map_count = 0;
  return status;
}

plat::STATUS AppendCDFile(const char* path, AlterContext* c) {
  if (!c || !c->session || !c->session->globals || !path) return plat::ERR_BAD_ARGUMENT_SYS;
  // Keeps the file's paragraph ids apart from those in use: with base 10 the shift is 135, so id 1
  // becomes 136.
  c->pab_id_shift = static_cast<std::uint16_t>(c->session->globals->paragraph_id_base + kCdFileShift);
  DefaultTemplate(c);
  const plat::STATUS status = plat::cd::WalkCdFile(path, AppendCDFileRecord, c);
  if (status != plat::NOERROR && c->chunk) c->chunk->last_program_code = plat::PC_FILE_UNREADABLE;
  return status;
}

plat::STATUS AppendCDFileRecord(const std::uint8_t* record, std::uint16_t sig, std::uint32_t length, void* context) {
  auto* c = static_cast<AlterContext*>(context);
  if (!c || !record || length < 2 || length > kMaxRecordLength) return plat::ERR_BAD_ARGUMENT_SYS;
  // A font table is merged into the item and not written to the output as a record.
  if (sig == kSigFontTable) {
    return c->item ? c->item->MergeWithCDFONTTABLE(record, 0, length) : plat::ERR_BAD_ARGUMENT_SYS;
  }
  // The edits below go into a copy; the caller's record is const and stays as it was.
  std::vector<std::uint8_t> rec(record, record + length);
  const globalvariables_info* g = c->session->globals;
  if (sig == SIG_CD_TEXT) {
    // The face is byte 4 of a text record. A shorter record counts as face 0, which is never
    // mapped, so rec[4] is not written past the end.
    const std::uint8_t face = length >= 5 ? rec[4] : 0;
    if (g->face_map_count && face > 4) {
      for (int i = 0; i < g->face_map_count && i < 255; ++i) {
        const auto from = static_cast<std::uint8_t>(g->face_map_from[i]);
        const auto to = static_cast<std::uint8_t>(g->face_map_to[i]);
        if (from == face) {
          // The first entry for a face decides. An entry 7 to 12 changes face 7 to 12; an entry 7
          // to 210 leaves it at 7, and the search ends either way.
          if (to < 200) rec[4] = to;
          break;
        }
      }
    }
  } else if (const std::uint16_t shift = c->pab_id_shift) {
    // The id sits at a different offset in each record type, and each length test covers its two
    // bytes. A record too short for its id is appended unshifted.
    if ((sig == SIG_CD_PABDEFINITION || sig == kSigPabHide) && length >= 6) Shift(rec.data() + 4, shift);
    else if (sig == SIG_CD_PABREFERENCE && length >= 4) Shift(rec.data() + 2, shift);
    else if (sig == kSigStyleName && length >= 8) Shift(rec.data() + 6, shift);
    else if (sig == kSigPabFormRef && length >= 6) {
      // This record holds two paragraph ids, and both must move by the same amount to keep
      // pointing at the shifted definitions.
      Shift(rec.data() + 2, shift);
      Shift(rec.data() + 4, shift);
    }
  }
  return AppendCDRecord(rec.data(), sig, static_cast<std::uint16_t>(length), &c->out);
}
