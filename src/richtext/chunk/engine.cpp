// The alteration engine driver and its record callback (see engine.h).
#include "richtext/chunk/engine.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <span>

#include "platform/cd/header.h"
#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/matcher.h"
#include "richtext/chunk/matchquiet.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/chunk/targettypes.h"
#include "richtext/item/parastring.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/linkrecords.h"
#include "richtext/chunk/imagemapplace.h"
#include "richtext/ops/locate.h"
#include "richtext/ops/sorting.h"
#include "richtext/ops/xmlmark.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/refattachments.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "richtext/records/record_arena.h"
#include "richtext/records/writeradopt.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

// Leaves out of `pending` every attachment that a rich-text item of the note other than `field` refers
// to: removing content from one item never deletes what another item still shows.
void KeepAttachmentsOfOtherItems(std::uint32_t note, const char* field, std::vector<AttachmentReference>& pending) {
  if (pending.empty() || !note) return;
  plat::nsf::ItemScan(note, [&](const plat::nsf::ItemView& view) -> plat::STATUS {
    if (view.type != plat::nsf::TYPE_COMPOSITE || (field && plat::EqualsNoCase(view.name, field))) return 0;
    std::span<const std::uint8_t> rest = view.value.size() > 2 ? view.value.subspan(2) : std::span<const std::uint8_t>();
    while (!rest.empty() && !pending.empty()) {
      plat::cd::RecordHeader header;
      if (plat::cd::PeekRecordHeader(rest, &header) != plat::NOERROR || header.length < header.header_size ||
          header.length > rest.size())
        break;
      const AttachmentReference kept = RecordAttachmentReference(rest.first(header.length), header.signature);
      if (!kept.name.empty())
        std::erase_if(pending, [&](const AttachmentReference& p) {
          return p.ole == kept.ole && plat::EqualsNoCase(p.name, kept.name);
        });
      const std::size_t step = header.length + (header.length & 1);
      rest = step < rest.size() ? rest.subspan(step) : std::span<const std::uint8_t>();
    }
    return pending.empty() ? plat::STATUS{1} : plat::STATUS{0};  // nothing left to look for: stop
  });
}

constexpr const char* kFileTag = "rtproc.cpp";
constexpr std::uint32_t kLongestRecord = 65536;
constexpr std::uint16_t kLowestSignature = 82;
constexpr std::uint16_t kSigPreTable = 65531;
constexpr std::uint16_t kSigRegion = 65384;
constexpr std::uint16_t kSigPassthruStart = 65484;
constexpr std::uint16_t kSigPassthruEnd = 65485;
constexpr std::uint16_t kSigHotspot = 65449;
constexpr std::uint16_t kSigV4Hotspot = 65453;
constexpr AlterOp kOpAppendTable = static_cast<AlterOp>(2359);

bool IsTableBegin(std::uint16_t s) { return s == 163 || s == 207; }
bool IsTableEnd(std::uint16_t s) { return s == 165 || s == 209; }
bool IsCell(std::uint16_t s) { return s == 164 || s == 208; }
std::uint16_t Wrapped(const std::uint8_t* record, std::uint32_t length) {
  return length >= 6 ? plat::cd::LoadU16(record + 4) : 0;
}

// Context memory: one pool block per call, holding the context.
AlterContext* NewContext(LSXLsiSession* session) {
  // Not zero-filled: each member takes its initialiser; the writer's column slots and the list of dropped
  // definitions, read only where written, are left as they are.
  void* memory = PoolAllocatePointer(session, __LINE__, kFileTag, sizeof(AlterContext), 0);
  return memory ? new (memory) AlterContext : nullptr;
}

void FreeDeletedPabs(AlterContext* c) {
  globalvariables_info* g = c->session ? c->session->globals : nullptr;
  if (g) {
    // Entries at and past the count are empty already: each writer fills the entry at the count and
    // raises it, and a removal lowers the count past every empty entry at the end.
    const std::uint32_t count =
        std::min<std::uint32_t>(g->pending_paragraph_count, kMaxPendingParagraphDefinitions);
    for (std::uint32_t i = 0; i < count; ++i) g->pending_paragraph_definitions[i] = nullptr;
    g->pending_paragraph_count = 0;
  }
  for (std::uint32_t i = 0; i < c->deleted_pab_count; ++i) {
    PoolFree(c->session, __LINE__, kFileTag, c->deleted_pabs[i]);
    c->deleted_pabs[i] = nullptr;
  }
  c->deleted_pab_count = 0;
}

void FreeContext(AlterContext* c) {
  if (!c) return;
  LSXLsiSession* session = c->session;
  FreeDeletedPabs(c);
  delete static_cast<md5context_info*>(c->md5_state);
  c->md5_state = nullptr;
  FreeSortEntries(session, c->sort_entries, c->sort_count);
  c->~AlterContext();
  PoolFree(session, __LINE__, kFileTag, c);
}

// Links the chain (and an extra chain behind it) through the walk links and resets the match state.
chunkdef_info* PrepareChain(chunkdef_info* chain, chunkdef_info* extra) {
  chunkdef_info* previous = nullptr;
  auto link = [&](chunkdef_info* node) {
    node->walk_previous = previous;
    node->walk_next = nullptr;
    if (previous) previous->walk_next = node;
    node->occurrence = 0;
    node->open = 0;
    node->inside = 0;
    node->advance_at = 0;
    node->entered_at = 0;
    previous = node;
  };
  for (chunkdef_info* node = chain; node; node = node->next) link(node);
  for (chunkdef_info* node = extra; node; node = node->next) link(node);
  return chain ? chain : extra;
}

bool ParseFontInto(NuvexRTItem* item, const char* primary, const char* secondary, AlterContext* c) {
  const plat::STATUS s = ParseFontSpec(primary, secondary, item->FaceTable(), c->font_work, c->font_mask);
  return s == plat::NOERROR;
}

const char* FontOr(const char* text, const char* fallback) { return text && *text ? text : fallback; }

// A layer's position text is "top;left;width;height;extra": the extra text after the fourth ";" is the
// paragraph text of the layer's first paragraph. The text is not read as a font specification: its
// lengths would read as point sizes ("150px" as 150 points) for the layer's text.
void PrepareLayerParagraph(const char* second, AlterContext* c) {
  if (!second) return;
  const char* extra = second;
  for (int i = 0; i < 4 && extra; ++i) {
    extra = std::strchr(extra, ';');
    if (extra) ++extra;
  }
  if (!extra) return;
  auto& p = c->pab_changes;
  const ParagraphStringOutput out{c->pab_criteria,   &p.flags_add,  &p.flags_remove, &p.flags2_add,
                                  &p.flags2_remove,  &p.flags3_add, &p.flags3_remove, p.list_set,
                                  p.list_remove,     &p.shift_left, &p.shift_right,  &p.shift_left_percent,
                                  &p.shift_right_percent, p.masks};
  if (*extra && ParseParagraphStrings(extra, nullptr, out) == plat::NOERROR) p.parsed = 1;
}

// The tidy pass of op 49 over the loaded records.
void TidyLoadedRecords(LSXLsiSession* session, NuvexRTItem* item, rtbody_info* body) {
  auto remove = [&](cdrecord_info* node) -> cdrecord_info* {
    if (body->first_record == node) body->first_record = node->next;
    if (body->tail_record == node) body->tail_record = node->previous;
    return RemoveRecordNode(session, node);
  };
  auto is_empty_text = [](const cdrecord_info* n) { return n && n->signature == SIG_CD_TEXT && n->record_length == 8; };
  bool open = false;
  for (cdrecord_info* node = body->first_record; node;) {
    cdrecord_info* next = node->next;
    if (node->signature == kSigPassthruStart) {
      if (!next || open) {
        node = remove(node);
        continue;
      }
      if (next->signature == kSigPassthruEnd) {
        remove(next);
        node = remove(node);
        continue;
      }
      if (is_empty_text(next) && (!next->next || next->next->signature == kSigPassthruEnd)) {
        if (next->next) remove(next->next);
        node = remove(node);
        continue;
      }
      open = true;
    } else if (node->signature == kSigPassthruEnd) {
      if (!open) {
        node = remove(node);
        continue;
      }
      open = false;
    } else if (node->signature == SIG_CD_TEXT && next && next->signature == SIG_CD_TEXT) {
      if (is_empty_text(node)) {
        node = remove(node);
        continue;
      }
      if (is_empty_text(next)) {
        remove(next);
        continue;
      }
    } else if (item->AutoMergeText && node->signature == SIG_CD_BEGIN && node->record_length >= 6 &&
               plat::cd::LoadU16(node->data + 4) == SIG_CD_TEXT && is_empty_text(next) && next->next &&
               next->next->signature != SIG_CD_TEXT) {
      const cdrecord_info* before = node->previous;
      const cdrecord_info* fourth = next->next ? next->next->next : nullptr;
      const bool adjacent =
          (before && (before->signature == SIG_CD_TEXT ||
                      (before->signature == SIG_CD_END && before->record_length >= 6 &&
                       plat::cd::LoadU16(before->data + 4) == SIG_CD_TEXT))) ||
          (fourth && (fourth->signature == SIG_CD_TEXT ||
                      (fourth->signature == SIG_CD_BEGIN && fourth->record_length >= 6 &&
                       plat::cd::LoadU16(fourth->data + 4) == SIG_CD_TEXT)));
      if (adjacent) {
        while (node && node->signature != SIG_CD_END) node = remove(node);
        if (node) node = remove(node);
        continue;
      }
    }
    node = next;
  }
}

void LogInvalidRecord(const AlterContext* c, const char* format, long value) {
  plat::LogEvent(plat::ERR_BAD_ARGUMENT_SYS, format, value);
  plat::UNIVERSALNOTEID unid{};
  if (c->note_handle) plat::nsf::NoteUnidGet(static_cast<plat::nsf::NOTEHANDLE>(c->note_handle), &unid);
  plat::LogEvent(0, "Error in note %08lX%08lX%08lX%08lX!", static_cast<unsigned long>(unid.File.Innards[1]),
                 static_cast<unsigned long>(unid.File.Innards[0]), static_cast<unsigned long>(unid.Note.Innards[1]),
                 static_cast<unsigned long>(unid.Note.Innards[0]));
}

struct TargetObserver {
  std::vector<std::uint32_t>* ordinals = nullptr;
  std::uint32_t ordinal = 0;
};
thread_local TargetObserver* g_observer = nullptr;

// Keeping the cached body in place of its copy. A modifying walk copies every record it keeps into a new
// output body, which then replaces the loaded one. When the loaded body was itself written by the
// writer and stays cached, an append can take the loaded body as its output instead: each text run or
// paragraph the walk would copy, from the first record on and in order, stays where it is when the
// writer would write it as given (the writer takes the state steps of the write, AdoptTextOrParagraph).
// At the first record that does not (any other record, one the writer would drop or refuse, a node
// that differs from a fresh copy, a record the walk leaves out or takes out of order) and at the first
// write from anywhere else (the writer's capture hook catches it), the list is cut there: the nodes
// kept so far are the output's first records, the rest become the walk's input alone, and from then
// on records are copied as before. The walk itself (matching, user-break polls, statuses) runs as it
// would; only the copies of the kept records are not made. A walk that fails puts the body back as it
// was.
struct Adoption {
  AlterContext* context = nullptr;
  rtbody_info* body = nullptr;
  cdrecord_info* next_expected = nullptr;  // the node the next copy must be to stay in place
  cdrecord_info* last_kept = nullptr;      // the last node kept in place, null for none
  cdrecord_info* old_tail = nullptr;
  cdrecord_info* cut = nullptr;            // the first node left as input only, once cut
  bool cut_done = false;
  std::uint16_t flags = 0;                 // the flags a fresh copy of a record gets
  std::uint16_t highest_kept_pab = 0;      // the highest paragraph definition id among the kept records
  // The id of the last kept node when it is a paragraph reference: the writer merges a reference that
  // follows it into it, and a failed walk puts the id back.
  bool tail_id_saved = false;
  std::uint8_t tail_id[2] = {};
  // The body's fields that a new output segment replaces, restored on failure.
  bodystorage_info* old_first_segment = nullptr;
  bodystorage_info* old_current_segment = nullptr;
  std::uint8_t* old_read_cursor = nullptr;
  std::uint8_t* old_value_buffer = nullptr;
  std::uint32_t old_value_length = 0;
  std::uint32_t old_note = 0;
  const char* old_item_name = nullptr;
};
// Initial-exec, as the writer's own thread state: the walk reads it for every run of records.
[[gnu::tls_model("initial-exec")]] thread_local Adoption* g_adoption = nullptr;
thread_local bool g_keep_cached_body = true;

// Before a write that may merge into the last kept node (a reference written after a kept reference):
// its id, for a failed walk to put back.
void SaveTailReference(Adoption* a) {
  const cdrecord_info* t = a->last_kept;
  if (a->tail_id_saved || !t || t->signature != SIG_CD_PABREFERENCE || !t->data || t->record_length < 4) return;
  a->tail_id_saved = true;
  std::memcpy(a->tail_id, t->data + 2, 2);
}

// Ends keeping in place: the records from the next expected node on leave the output list.
void CutAdoption(Adoption* a) {
  if (a->cut_done) return;
  SaveTailReference(a);
  a->cut_done = true;
  AlterContext* c = a->context;
  c->out.capture_target = nullptr;
  c->out.capture_record = nullptr;
  a->cut = a->next_expected;
  if (!a->cut) return;  // every record of the list is kept
  if (a->last_kept) a->last_kept->next = nullptr;
  else a->body->first_record = nullptr;
  a->body->tail_record = a->last_kept;
}

// The writer's capture while records are kept in place: a write from anywhere but the copy of the next
// record cuts the list first, then goes to the writer.
plat::STATUS CaptureAfterAdoption(void* target, const std::uint8_t* record, std::uint16_t signature,
                                  std::uint16_t length) {
  auto* a = static_cast<Adoption*>(target);
  CutAdoption(a);
  return AppendCDRecord(record, signature, length, &a->context->out);
}

// Any other record the walk copies while records are kept: the writer takes its steps as for the copy
// and leaves the node in place when the copy would equal it (AppendCDRecordKeeping). When it would not
// (the rules rewrite the record, drop it, merge it into the reference before it, or refuse it), the
// nodes the write made follow the kept ones and the list is cut after them.
plat::STATUS KeepThroughWriter(AlterContext* c, Adoption* a, cdrecord_info* node, std::uint16_t sig,
                               std::uint16_t length) {
  rtbody_info* b = a->body;
  cdrecord_info* const list_first = b->first_record;
  cdrecord_info* const list_tail = b->tail_record;
  // The output for the write: the kept records, or none yet.
  b->tail_record = a->last_kept;
  if (!a->last_kept) b->first_record = nullptr;
  c->out.capture_target = nullptr;
  c->out.capture_record = nullptr;
  bool kept = false;
  if (sig == SIG_CD_PABREFERENCE) SaveTailReference(a);
  const plat::STATUS s = AppendCDRecordKeeping(node->data, sig, length, &c->out, node, &kept);
  if (kept) {
    a->tail_id_saved = false;  // nothing merged into the node before it
    b->first_record = list_first;
    b->tail_record = list_tail;
    c->out.capture_target = a;
    c->out.capture_record = CaptureAfterAdoption;
    if (sig == SIG_CD_PABDEFINITION && length >= 6)
      a->highest_kept_pab = std::max(a->highest_kept_pab, plat::cd::LoadU16(node->data + 4));
    a->last_kept = node;
    a->next_expected = node->next;
    return s;
  }
  a->cut_done = true;
  a->cut = node;
  if (b->tail_record) b->tail_record->next = nullptr;  // the last node written, or the last kept
  return s;
}

// The walk's copy of a kept record: the node stays in place when it can, else it is copied.
plat::STATUS CopyKeptRecord(AlterContext* c, cdrecord_info* node, const std::uint8_t* record, std::uint16_t sig,
                            std::uint16_t length) {
  Adoption* a = g_adoption;
  if (a && a->context == c && !a->cut_done) [[unlikely]] {
    if (node && node == a->next_expected && node->data == record && node->record_length == length &&
        node->flags == a->flags && node->extra == nullptr &&
        node->record_number == (a->last_kept ? a->last_kept->record_number + 1 : 1)) {
      if (AdoptTextOrParagraph(&c->out, sig, length) ||
          AdoptRewritingRecord(&c->out, a->last_kept, sig, record, length)) {
        if (sig == SIG_CD_PABDEFINITION)
          a->highest_kept_pab = std::max(a->highest_kept_pab, plat::cd::LoadU16(record + 4));
        a->last_kept = node;
        a->next_expected = node->next;
        return plat::NOERROR;
      }
      return KeepThroughWriter(c, a, node, sig, length);
    }
    CutAdoption(a);
  }
  return AppendCDRecord(record, sig, length, &c->out);
}

// Frees the records of a list that no body holds any more (arena nodes go with their body's arena, which
// counts them as dropped).
void FreeDetachedRecords(LSXLsiSession* session, cdrecord_info* first, RecordArena* arena) {
  if (!first) return;
  if (arena)
    for (const cdrecord_info* n = first; n; n = n->next)
      if (n->in_arena) arena->dropped += record_arena_detail::AppendPieceSize(n->record_length);
  rtbody_info list{};
  list.first_record = first;
  FreeRecordList(session, &list);
}

// Frees a segment list that no body holds any more, with its buffers.
void FreeDetachedSegments(LSXLsiSession* session, bodystorage_info* first, bodystorage_info* current,
                          std::uint8_t* read_cursor, std::uint8_t* value_buffer) {
  rtbody_info segments{};
  segments.first_segment = first;
  segments.current_segment = current == first ? nullptr : current;
  segments.read_cursor = read_cursor;
  segments.value_buffer = value_buffer;
  FreeRecordBody(session, &segments);
}

// Whether a walk may keep the cached body as its output: an append of text, line breaks, tabs or a table
// after its target, with the cached records kept (CacheRecords), on a body the writer made (no stored
// value, parse or read state of its own), with no other walk keeping records on this thread. Their
// constructions read nothing of the loaded records, which are the output while they are kept, but the
// highest paragraph id, which the table builder takes from LoadedHighestPabId.
bool MayKeepBody(const AlterContext* c, const NuvexRTChunk* chunk, const NuvexRTItem* item, bool mime_parts,
                 const chunkdef_info* extra_chain) {
  const AlterOp op = c->op;
  if (op != ALTER_APPEND_TEXT && op != ALTER_APPEND_NEWLINES && op != ALTER_APPEND_TABS && op != kOpAppendTable)
    return false;
  if (!g_keep_cached_body || g_adoption || c->target_observer || extra_chain || mime_parts || !item->CacheRecords || chunk->position != 1)
    return false;
  const rtitem_state_info* st = item->state;
  const rtbody_info* b = st->loaded_body;
  if (!b || st->output_body || st->load_damage || !b->first_record || !b->tail_record || !b->arena) return false;
  if (b->first_record->record_number != 1 || b->output_flag || b->value_type || b->value_block.pool ||
      b->value_block.block || b->item_block.pool || b->item_block.block || b->previous_item_block.pool ||
      b->previous_item_block.block || b->html_document || b->html_root || b->html_read_record ||
      b->html_read_position || b->record_length || b->record_signature || b->remaining || !b->first_segment)
    return false;
  // Records cut off by earlier appends stay in the arena: once they are half of it, the full rewrite
  // makes a new body and frees the old one, so a body appended to again and again stays within about
  // twice its size.
  if (b->arena->dropped > b->arena->Capacity() / 2) return false;
  return true;
}

// Makes the body the loaded one again: the output segments started for it are freed and the fields that
// StartKeepingBody set aside come back.
void PutBackBodyFields(AlterContext* c, Adoption* a) {
  rtbody_info* b = a->body;
  FreeDetachedSegments(c->session, b->first_segment, b->current_segment, nullptr, nullptr);
  b->first_segment = a->old_first_segment;
  b->current_segment = a->old_current_segment;
  b->read_cursor = a->old_read_cursor;
  b->value_buffer = a->old_value_buffer;
  b->value_length = a->old_value_length;
  b->note = a->old_note;
  b->item_name = a->old_item_name;
  b->output_flag = 0;
  c->item->state->output_body = nullptr;
}

// Makes the cached body the walk's output: its segments are set aside for a new one, as a new output
// body starts, and the writer's capture catches every write but the copies of kept records.
plat::STATUS StartKeepingBody(AlterContext* c, Adoption* a) {
  NuvexRTItem* item = c->item;
  rtbody_info* b = item->state->loaded_body;
  a->context = c;
  a->body = b;
  a->next_expected = b->first_record;
  a->old_tail = b->tail_record;
  a->flags = c->session->globals->new_record_marking ? kRecordNewlyWritten : 0;
  a->old_first_segment = b->first_segment;
  a->old_current_segment = b->current_segment;
  a->old_read_cursor = b->read_cursor;
  a->old_value_buffer = b->value_buffer;
  a->old_value_length = b->value_length;
  a->old_note = b->note;
  a->old_item_name = b->item_name;
  b->first_segment = nullptr;
  b->current_segment = nullptr;
  b->note = item->note_handle;
  b->item_name = item->FieldName;
  b->output_flag = 1;
  item->state->output_body = b;
  const plat::STATUS s = StartOutputSegment(&c->out);
  if (s != plat::NOERROR) {
    PutBackBodyFields(c, a);  // nothing was written: the body goes back as it was
    return s;
  }
  c->out.capture_target = a;
  c->out.capture_record = CaptureAfterAdoption;
  g_adoption = a;
  return plat::NOERROR;
}

// After a successful walk: the records cut off and the old segments are freed; the body stays loaded.
void FinishKeepingBody(AlterContext* c, Adoption* a) {
  FreeDetachedRecords(c->session, a->cut, a->body->arena);
  a->cut = nullptr;
  FreeDetachedSegments(c->session, a->old_first_segment, a->old_current_segment, a->old_read_cursor,
                       a->old_value_buffer);
}

// After a failed walk: the records written are taken off, the cut records and the old segments go
// back; the body is as it was before the walk.
void RestoreKeptBody(AlterContext* c, Adoption* a) {
  rtbody_info* b = a->body;
  CutAdoption(a);
  if (a->tail_id_saved) std::memcpy(a->last_kept->data + 2, a->tail_id, 2);
  cdrecord_info* written = a->last_kept ? a->last_kept->next : b->first_record;
  if (a->last_kept) a->last_kept->next = a->cut;
  else b->first_record = a->cut;
  if (a->cut) a->cut->previous = a->last_kept;
  b->tail_record = a->old_tail;
  a->cut = nullptr;
  if (written) written->previous = nullptr;
  FreeDetachedRecords(c->session, written, b->arena);
  PutBackBodyFields(c, a);
}

}  // namespace

void NoteTargetOpened(AlterContext* c) {
  if (auto* observer = static_cast<TargetObserver*>(c->target_observer)) ++observer->ordinal;
}

void NoteTargetRecord(AlterContext* c) {
  auto* observer = static_cast<TargetObserver*>(c->target_observer);
  const std::uint32_t number = c->record_counter;
  if (!observer || number == 0) return;
  if (observer->ordinals->size() < number) observer->ordinals->resize(number, 0);
  (*observer->ordinals)[number - 1] = observer->ordinal;
}

void SetAppendKeepsCachedBody(bool on) { g_keep_cached_body = on; }

std::uint16_t LoadedHighestPabId(const AlterContext* c) {
  const rtbody_info* body = c && c->item && c->item->state ? c->item->state->loaded_body : nullptr;
  if (!body) return 0;
  std::uint16_t highest = 0;
  const auto scan = [&highest](const cdrecord_info* n) {
    for (; n; n = n->next)
      if (n->signature == SIG_CD_PABDEFINITION && n->data && n->record_length >= 6)
        highest = std::max<std::uint16_t>(highest, plat::cd::LoadU16(n->data + 4));
  };
  // While the body is kept as the output, the loaded records are the kept ones (whose highest id is
  // known) and those cut off after them; the records written after the cut are output only.
  const Adoption* a = g_adoption;
  if (a && a->context == c && a->body == body && a->cut_done) {
    highest = a->highest_kept_pab;
    scan(a->cut);
  } else {
    scan(body->first_record);
  }
  return highest;
}

std::vector<std::uint32_t> ChunkTargetOrdinals(NuvexRTChunk* chunk) {
  std::vector<std::uint32_t> ordinals;
  if (!chunk || !chunk->session || !chunk->session->globals) return ordinals;
  TargetObserver observer{&ordinals, 0};
  TargetObserver* saved = g_observer;
  g_observer = &observer;
  globalvariables_info* g = chunk->session->globals;
  const std::uint32_t first = g->record_range_first, last = g->record_range_last;
  g->record_range_first = g->record_range_last = 0;
  chunk->AlterRichText(ALTER_LOCATE, ALTER_FIND_CHUNK, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  g->record_range_first = first;
  g->record_range_last = last;
  g_observer = saved;
  if (rtbody_info* body = chunk->item && chunk->item->state ? chunk->item->state->loaded_body : nullptr) {
    std::uint32_t n = 0;
    for (const cdrecord_info* r = body->first_record; r; r = r->next) ++n;
    ordinals.resize(n, 0);
  }
  return ordinals;
}

void ReadWikiDelimiters(const char* options, char open[3], char close[3]) {
  std::memcpy(open, "((", 3);
  std::memcpy(close, "))", 3);
  char delimiters[64] = {};
  if (options && GetPropertyValueN(options, "WikiDelimiters=", delimiters) &&
      std::strlen(delimiters) == 4) {
    open[0] = delimiters[0];
    open[1] = delimiters[1];
    close[0] = delimiters[2];
    close[1] = delimiters[3];
  }
}

_CDPABDEFEXT EngineDefaultPab() {
  _CDPABDEFEXT d{};
  d.signature = kPabDefinitionSignature;
  d.length = PABDEF_OFFSETS_LENGTH;
  d.pab_id = 1;
  d.left_margin = 1440;
  d.first_line_left_margin = 1440;
  d.right_margin = 0;
  d.tab_count = 1;
  d.tabs[0] = 720;
  d.flags = 256;
  d.flags2 = 1172;
  d.left_margin_offset = 1440;
  d.left_margin_percent = 0;
  d.first_line_offset = 1440;
  d.first_line_percent = 0;
  d.right_margin_offset = 0;
  d.right_margin_percent = 100;
  return d;
}

namespace {

// The records that move the table, begin, hotspot or layer nesting: table, cell and pre-table records,
// begin and end records and the hotspot records. Every other record leaves steps 3 to 5 unchanged.
constexpr bool ChangesNesting(std::uint16_t sig) {
  return (sig >= 163 && sig <= SIG_CD_END) || sig == kSigHotspot || sig == kSigV4Hotspot || sig == kSigPreTable;
}

// Steps 3 to 5 of the callback: table depth and header, the begun-signature stack, hotspot and layer depth.
void TrackNesting(const std::uint8_t* record, std::uint16_t sig, std::uint32_t length, AlterContext* c) {
  // Table records move nothing but the table state (steps 4 and 5 look at begin, end and hotspot records).
  switch (sig) {
    case 164:
    case 208:
      c->table_header = 0;
      return;
    case 163:
    case 207:
      if (!c->table_header) ++c->walk_table_depth;
      return;
    case 165:
    case 209:
      c->table_closed = 0;
      if (c->walk_table_depth > 0) --c->walk_table_depth;
      else c->table_closed = 1;
      return;
    default:
      break;
  }
  // 3.
  const std::uint16_t wrapped = (sig == SIG_CD_BEGIN || sig == SIG_CD_END) ? Wrapped(record, length) : 0;
  if ((sig == SIG_CD_BEGIN && wrapped == kSigPreTable) || (sig == kSigPreTable && !c->table_header)) {
    c->table_header = 1;
    ++c->walk_table_depth;
  } else if (IsTableBegin(sig) && !c->table_header) {
    ++c->walk_table_depth;
  } else if (IsCell(sig)) {
    c->table_header = 0;
  } else if (IsTableEnd(sig)) {
    c->table_closed = 0;
    if (c->walk_table_depth > 0) --c->walk_table_depth;
    else c->table_closed = 1;
  }
  // 4.
  const std::uint16_t innermost = c->begin_depth > 0 ? c->begun[c->begin_depth] : 0;
  if (sig == SIG_CD_BEGIN && c->begin_depth < 100) {
    ++c->begin_depth;
    c->begun[c->begin_depth] = wrapped;
  } else if (sig == SIG_CD_END && c->begin_depth > 0) {
    --c->begin_depth;
  }
  // 5.
  if (((sig == kSigHotspot && c->previous_signature != kSigV4Hotspot) || sig == kSigV4Hotspot) &&
      innermost != kSigV4Hotspot) {
    ++c->hotspot_depth;
  } else if (sig == SIG_CD_BEGIN && (wrapped == kSigV4Hotspot || wrapped == kSigHotspot || wrapped == 65406)) {
    ++c->hotspot_depth;
  } else if ((sig == 170 || sig == 174) && innermost != kSigV4Hotspot) {
    --c->hotspot_depth;
  } else if (sig == SIG_CD_END && (wrapped == 174 || wrapped == 170 || wrapped == 127)) {
    --c->hotspot_depth;
  }
  if (sig == SIG_CD_BEGIN && wrapped == 108) ++c->layer_depth;
  if (sig == SIG_CD_END && wrapped == 108) --c->layer_depth;
}

// What the callback's bookkeeping does with a record, by its SignatureBit: one table load replaces the
// comparisons of steps 3 to 6 for the many records that take part in none of them.
enum : std::uint8_t {
  kClassNesting = 1,
  kClassText = 2,
  kClassPabDef = 4,
  kClassPabRef = 8,
  kClassRegion = 16,
};
constexpr std::array<std::uint8_t, 513> BuildSignatureClasses() {
  std::array<std::uint8_t, 513> classes{};
  for (unsigned sig = 0; sig < 256; ++sig) {
    if (ChangesNesting(static_cast<std::uint16_t>(sig))) classes[sig] |= kClassNesting;
  }
  for (std::uint16_t sig : {kSigHotspot, kSigV4Hotspot, kSigPreTable}) classes[SignatureBit(sig)] |= kClassNesting;
  classes[SignatureBit(SIG_CD_TEXT)] |= kClassText;
  classes[SignatureBit(SIG_CD_PABDEFINITION)] |= kClassPabDef;
  classes[SignatureBit(SIG_CD_PABREFERENCE)] |= kClassPabRef;
  classes[SignatureBit(kSigRegion)] |= kClassRegion;
  return classes;
}
constexpr std::array<std::uint8_t, 513> kSignatureClass = BuildSignatureClasses();

// The records whose bookkeeping a lean walk keeps (nesting and region records), as a bit set.
constexpr std::array<std::uint64_t, 9> BuildBookkeepingBits() {
  std::array<std::uint64_t, 9> bits{};
  for (unsigned bit = 0; bit < 513; ++bit) {
    if (kSignatureClass[bit] & (kClassNesting | kClassRegion)) bits[bit >> 6] |= std::uint64_t{1} << (bit & 63);
  }
  return bits;
}
constexpr std::array<std::uint64_t, 9> kBookkeepingBits = BuildBookkeepingBits();

// The user-break poll of records 1, 101, 201 ...: answers the walk's status.
plat::STATUS PollUserBreak() {
  if (!plat::UserBreak()) return plat::NOERROR;
  ShowStatusMessage("ZALTO: Interrupted by user!");
  return plat::ERR_BAD_ARGUMENT_SYS;
}

// Entering a table level keeps the paragraph definition in effect outside it; leaving the level brings
// that definition back, so that content appended after a table does not take its last cell's margins.
void KeepPabAcrossTable(int depth_before, AlterContext* c) {
  const int depth = c->walk_table_depth;
  if (depth > depth_before) {
    const int level = std::clamp(depth_before, 0, 8);
    c->pab_before_table[level] = c->pab_in_effect;
    std::memcpy(c->pab_ref_before_table[level], c->pab_ref_in_effect, 4);
  } else if (depth < depth_before) {
    const int level = std::clamp(depth, 0, 8);
    c->pab_in_effect = c->pab_before_table[level];
    std::memcpy(c->pab_ref_in_effect, c->pab_ref_before_table[level], 4);
  }
}

// The callback's steps after the break poll; the driver's walk calls them directly rather than through
// the exported symbol. The lean form serves a locate that writes and observes nothing: it keeps only
// what the matcher and the locate read during the walk, and the driver stores the last signature and
// the current text header once the walk ends (nothing reads them in between). With `copy_as_is` (a
// modifying walk whose operation leaves its target records as they are, see RecordActionCopiesAsIs), a
// target record goes to the record writer here, as the record action's exit would write it, without the
// dispatch around it.
template <bool kLean>
[[gnu::always_inline]] inline plat::STATUS OnRecord(const std::uint8_t* record, std::uint16_t sig,
                                                    std::uint32_t length, AlterContext* c,
                                                    bool copy_as_is = false, bool leaves_some = false) {
  // 1.
  c->record_handled = 0;
  c->no_action = 0;
  c->current_record_number = c->record_counter;
  const std::uint8_t kind = kSignatureClass[SignatureBit(sig)];
  // 2. The last signature seen is kept per session, so that walks of two sessions never meet.
  if constexpr (!kLean) {
    globalvariables_info* g = c->session->globals;
    c->previous_signature = c->record_counter == 1 ? 0 : g->alteration_words[kLastSignatureWord];
    g->alteration_words[kLastSignatureWord] = sig;
  }
  // 3. to 5.
  if (kind & kClassNesting) [[unlikely]] {
    const int depth_before = c->walk_table_depth;
    TrackNesting(record, sig, length, c);
    if constexpr (!kLean) {
      KeepPabAcrossTable(depth_before, c);
      if (!c->modifies && IsTableBegin(sig) && c->out.table_depth < kWriterMaxDepth) ++c->out.table_depth;
    }
  }
  // 6.
  if (kind & ~kClassNesting) {
    if constexpr (!kLean) {
      NuvexRTItem* item = c->item;
      const int level = std::clamp(c->walk_table_depth, 0, 8);
      if ((kind & kClassText) && length >= 8 && item && item->state) {
        std::memcpy(item->state->current_text_header, record, 8);
      } else if ((kind & kClassPabDef) && !c->level_has_pabs[level]) {
        const std::uint32_t n = std::min<std::uint32_t>(length, sizeof c->pab_in_effect);
        auto* held = reinterpret_cast<std::uint8_t*>(&c->pab_in_effect);
        std::memset(held + 70, 0, 12);
        std::memcpy(held, record, n);
        c->pab_in_effect.length = static_cast<std::uint16_t>(length);
        c->pab_def_seen = 1;
      } else if ((kind & kClassPabRef) && !c->level_has_pabs[level] && length >= 4) {
        std::memcpy(c->pab_ref_in_effect + 2, record + 2, 2);
        c->pab_ref_seen = 1;
      }
    }
    if ((kind & kClassRegion) && !c->in_target && length >= 6) {
      const std::uint16_t flags = plat::cd::LoadU16(record + 4);
      if (flags & 1) c->region_flag = 1;
      else if (flags & 2) c->region_flag = 0;
    }
  }
  // 7.
  plat::STATUS status = plat::NOERROR;
  if (!c->matching_off && matchquiet::Wakes(sig, c->previous_signature, c)) {
    status = MatchRecordInWalk(c->current_record, sig, length, c);
    if (!matchquiet::WakeStillHolds(c)) {
      matchquiet::RefreshWake(c);
      if constexpr (kLean) {
        for (int i = 0; i < 9; ++i) c->run_stop[i] = c->match_wake[i] | kBookkeepingBits[i];
      }
    }
  }
  // 8.
  if (IsTableBegin(sig)) c->table_header = 0;
  if (status != plat::NOERROR) return status;
  // 9.
  if (c->record_handled) return plat::NOERROR;
  if (!c->in_target || c->no_action) {
    if (c->modifies && c->replay_from == 0 && length > 0) {
      c->replay_from = c->record_counter;
      c->replay_node = c->current_record;
    }
    return plat::NOERROR;
  }
  if constexpr (kLean) return LocateTargetRecord(c);
  if (copy_as_is && c->skip_through == 0 && length > 0 && length <= 0xFFFF) {
    c->before_step = 0;
    return CopyKeptRecord(c, c->current_record, record, sig, static_cast<std::uint16_t>(length));
  }
  // A record whose signature the operation's case leaves as it is (RecordActionLeavesSignature), once no
  // skip-through holds it: written as the record action's exit would write it. Find-and-replace also
  // rewrites the names of URL link resources, so those go to the record action.
  if (leaves_some && RecordActionLeavesSignature(c->op, sig) && !(c->op == ALTER_REPLACE_TEXT && IsLinkResource(sig)) &&
      length > 0 && length <= 0xFFFF &&
      !(c->skip_through && c->current_record_number <= c->skip_through)) {
    c->skip_through = 0;
    c->before_step = 0;
    return CopyKeptRecord(c, c->current_record, record, sig, static_cast<std::uint16_t>(length));
  }
  // A text run of one record, written without the record action's frames (WriteOneRecordTextRun).
  if (leaves_some && sig == SIG_CD_TEXT) {
    if (plat::STATUS written = plat::NOERROR; WriteOneRecordTextRun(record, sig, length, c, &written)) return written;
  }
  return ActOnTargetRecord(record, sig, length, c);
}

// Lean walks only: the records after `node` that need nothing but their number (no nesting or region
// record, none that may wake the matcher, no user-break poll due) pass in one tight loop, and a locate
// inside a target takes the run's numbers at once, as the record-by-record steps would have. Returns the
// last record passed (`node` when none).
cdrecord_info* PassQuietRun(AlterContext* c, cdrecord_info* node, std::uint32_t& poll_in) {
  const bool in_target = c->in_target != 0;
  if (in_target) {
    // A first-record or exists locate stops at its first record: that one takes the steps.
    const globalvariables_info* g = c->session->globals;
    if (c->skip_through || (g->record_range_first == 0 && (c->arg1 == ALTER_FIRST_RECORD || c->arg1 == ALTER_EXISTS)))
      return node;
  }
  const bool matching = !c->matching_off;
  std::uint16_t previous = node->signature;
  std::uint32_t passed = 0;
  for (cdrecord_info* next = node->next; next && next->record_length != 0 && poll_in > 1; next = next->next) {
    const std::uint16_t sig = next->signature;
    if (matching) {
      if (HasSignature(c->run_stop, sig)) break;
      if (sig == SIG_CD_PABREFERENCE && c->match_wake_pabref && previous != SIG_CD_PARAGRAPH &&
          previous != SIG_CD_PABDEFINITION)
        break;
    } else if (HasSignature(kBookkeepingBits.data(), sig)) {
      break;
    }
    previous = sig;
    --poll_in;
    ++passed;
    node = next;
  }
  if (passed == 0) return node;
  const std::uint32_t first = c->record_counter + 1;
  c->record_counter += passed;
  c->current_record_number = c->record_counter;
  c->previous_signature = previous;
  if (in_target) {
    LocateRecords(c, first, c->record_counter);
    c->before_step = 0;
  }
  return node;
}

// Copy walks only (see OnRecord's `copy_as_is`): inside a target, the records after `node` that need no
// step but their number, the text header and their copy (no nesting, paragraph, region or reference
// record, none that may wake the matcher, no user-break poll due) go to the record writer in one tight
// loop, as the record-by-record steps would write them. Returns the last record taken (`node` when none);
// a status the writer answers stops the run at its record and goes to `*status`.
cdrecord_info* CopyQuietRun(AlterContext* c, cdrecord_info* node, std::uint32_t& poll_in, plat::STATUS* status) {
  if (!c->in_target || c->no_action || c->record_handled || c->skip_through) return node;
  globalvariables_info* g = c->session->globals;
  std::uint8_t* text_header = c->item && c->item->state ? c->item->state->current_text_header : nullptr;
  const bool matching = !c->matching_off;
  std::uint16_t previous = g->alteration_words[kLastSignatureWord];
  std::uint16_t before_last = previous;
  std::uint32_t passed = 0;
  // While the cached body is kept as the output (see Adoption), a run of text runs and paragraphs that
  // the writer would write as given stays in place: the same steps as the copies below, the writer's
  // state moved once for the run.
  Adoption* a = g_adoption;
  if (a && a->context == c && !a->cut_done && a->next_expected == node->next && node->next &&
      (node->next->signature == SIG_CD_TEXT || node->next->signature == SIG_CD_PARAGRAPH)) [[unlikely]] {
    std::uint32_t longest = 0;
    bool texts = false;
    if (AdoptRunBounds(&c->out, &longest, &texts) && longest >= 2 && poll_in > 1) {
      // Text runs and paragraphs wake the matcher by their signature alone, and its wake set holds for
      // the whole run (only the matcher changes it): whether each kind may stay is known before the run.
      const bool text_stays = texts && !(matching && HasSignature(c->match_wake, SIG_CD_TEXT));
      const bool paragraph_stays = !(matching && HasSignature(c->match_wake, SIG_CD_PARAGRAPH));
      bool empty_open = c->out.text_state == 1, paragraph = false, empty_text = false;
      const cdrecord_info* last_text = nullptr;
      const std::uint32_t first_number = a->last_kept ? a->last_kept->record_number : 0;
      const std::uint32_t last_number = first_number + (poll_in - 1);  // no user-break poll falls due in the run
      const std::uint32_t span = longest - 2;  // lengths 2 to longest
      const std::uint16_t flags = a->flags;
      std::uint32_t number = first_number;
      for (cdrecord_info* next = node->next; next && number != last_number; next = next->next) {
        const std::uint32_t length = next->record_length;
        if (length - 2 > span || next->flags != flags || next->extra || next->record_number != number + 1) break;
        const std::uint16_t sig = next->signature;
        if (sig == SIG_CD_TEXT) {
          if (!text_stays) break;
          if (length == 8) {
            if (empty_open) break;  // the writer drops it: it is copied, and the list cut there
            empty_open = true;
            empty_text = true;
            last_text = next;
          } else {
            empty_open = false;
            if (length > 8) last_text = next;
          }
        } else if (sig == SIG_CD_PARAGRAPH && paragraph_stays) {
          empty_open = false;
          paragraph = true;
        } else {
          break;
        }
        ++number;
        node = next;
      }
      if (const std::uint32_t kept = number - first_number) {
        poll_in -= kept;
        c->record_counter += kept;
        passed += kept;
        // The signature before the last one is read only after a refused copy below, which sets it first.
        before_last = previous;
        previous = node->signature;
        if (last_text && text_header) std::memcpy(text_header, last_text->data, 8);
        AdoptRunEnd(&c->out, node->signature, node->record_length, paragraph, empty_text);
        a->last_kept = node;
        a->next_expected = node->next;
      }
    }
  }
  for (cdrecord_info* next = node->next; next && next->record_length != 0 && poll_in > 1; next = next->next) {
    const std::uint16_t sig = next->signature;
    const std::uint32_t length = next->record_length;
    if ((kSignatureClass[SignatureBit(sig)] & ~kClassText) || length > 0xFFFF || sig < kLowestSignature) break;
    if (matching && matchquiet::Wakes(sig, previous, c)) break;
    ++c->record_counter;
    --poll_in;
    ++passed;
    if (sig == SIG_CD_TEXT && length >= 8 && text_header) std::memcpy(text_header, next->data, 8);
    const plat::STATUS s = CopyKeptRecord(c, next, next->data, sig, static_cast<std::uint16_t>(length));
    before_last = previous;
    previous = sig;
    node = next;
    if (s != plat::NOERROR) {
      *status = s;
      break;
    }
  }
  if (passed == 0) return node;
  c->current_record_number = c->record_counter;
  c->before_step = 0;
  g->alteration_words[kLastSignatureWord] = previous;
  // A refused record keeps the signature before it as the walk's previous one, as the steps leave it.
  c->previous_signature = *status == plat::NOERROR ? previous : before_last;
  return node;
}

// Step 20: the walk over the loaded records from the context's current record, the record checks of
// modifying walks included; the status that stopped it.
template <bool kLean>
plat::STATUS WalkRecords(AlterContext* c) {
  plat::STATUS status = plat::NOERROR;
  std::uint32_t poll_in = 1;  // records 1, 101, 201 ...
  const cdrecord_info* last_seen = nullptr;  // lean: the last record the walk took
  const bool copy_as_is = !kLean && c->modifies && !c->target_observer && RecordActionCopiesAsIs(c->op);
  const bool leaves_some = !kLean && c->modifies && !c->target_observer && !copy_as_is;
  while (c->current_record && c->current_record->record_length != 0) {
    cdrecord_info* node = c->current_record;
    const std::uint16_t sig = node->signature;
    if (!kLean && c->modifies) {
      if (node->record_length > kLongestRecord) {
        LogInvalidRecord(c, "Invalid RT record length of %ld", static_cast<long>(node->record_length));
        status = plat::ERR_BAD_ARGUMENT_SYS;
        break;
      }
      if (sig < kLowestSignature) {
        LogInvalidRecord(c, "Invalid RT record type of %ld", static_cast<long>(sig));
        status = plat::ERR_BAD_ARGUMENT_SYS;
        break;
      }
    }
    ++c->record_counter;
    if (--poll_in == 0) {
      poll_in = 100;
      status = PollUserBreak();
      if (status != plat::NOERROR) break;
    }
    status = OnRecord<kLean>(node->data, sig, node->record_length, c, copy_as_is, leaves_some);
    if constexpr (kLean) last_seen = node;
    if (status != plat::NOERROR) break;
    if constexpr (!kLean) {
      if (!c->modifies && IsTableEnd(sig) && c->out.table_depth > 0) --c->out.table_depth;
    }
    c->previous_signature = sig;
    if constexpr (kLean) {
      node = PassQuietRun(c, node, poll_in);
      last_seen = node;
    } else if (copy_as_is) {
      node = CopyQuietRun(c, node, poll_in, &status);
      if (status != plat::NOERROR) {
        c->current_record = node;
        break;
      }
    }
    c->current_record = node->next;
  }
  if constexpr (kLean) {
    if (last_seen) c->session->globals->alteration_words[kLastSignatureWord] = last_seen->signature;
    // The current text header is the one of the last text record the walk took: the walk began at the
    // first record, so it is the nearest one back from where it ended.
    const cdrecord_info* text = last_seen;
    while (text && !(text->signature == SIG_CD_TEXT && text->record_length >= 8)) text = text->previous;
    if (text && c->item && c->item->state) std::memcpy(c->item->state->current_text_header, text->data, 8);
  }
  return status;
}

}  // namespace

plat::STATUS AlterRecordCallback(const std::uint8_t* record, std::uint16_t sig, std::uint32_t length,
                                 AlterContext* c) {
  ++c->record_counter;
  if (c->record_counter % 100 == 1) {
    if (const plat::STATUS status = PollUserBreak(); status != plat::NOERROR) return status;
  }
  const plat::STATUS status = OnRecord<false>(record, sig, length, c);
  matchquiet::RefreshWake(c);
  return status;
}

plat::STATUS AlterRichTextEngine(NuvexRTChunk* chunk, std::uint32_t note_handle, const char* item_name, AlterOp op,
                                 std::uint32_t n1, std::uint32_t n2, std::uint32_t n3, std::uint32_t n4,
                                 const char* data, const char* second, chunkdef_info* extra_chain,
                                 NuvexRTChunk* other) {
  // 1.
  if (!chunk) return plat::ERR_NOT_FOUND;
  chunk->last_program_code = 0;
  NuvexRTItem* item = chunk->item;
  LSXLsiSession* session = chunk->session;
  if (!item || !item->state || !session || !session->globals) return plat::ERR_NOT_FOUND;
  globalvariables_info* g = session->globals;
  // 2.
  chunkdef_info* head = PrepareChain(chunk->Chain(), extra_chain);
  // 3.
  g->current_colour = 0;
  AlterContext* c = NewContext(session);
  if (!c) return plat::ERR_NO_MEMORY;
  c->session = session;
  c->out.session = session;
  c->out.target_item = item;
  c->item = item;
  c->note_handle = note_handle;
  c->out.note = note_handle;
  c->chunk = chunk;
  c->wildcards = chunk->TextWildcards;
  c->implied_properties = chunk->SetImpliedProperties;
  c->target_observer = g_observer;
  c->single_target = chunk->state && chunk->state->single_target ? 1 : 0;
  // 4.
  for (chunkdef_info* node = head; node; node = node->walk_next) {
    if ((node->match_kind == kMatchFont || node->match_kind == kMatchNotFont) && node->match_text &&
        node->match_text[0]) {
      fontspec_info spec[2]{};
      fontmask_info mask[2]{};
      ParseFontSpec(node->match_text, nullptr, item->FaceTable(), spec, mask);
      std::memcpy(node->font_criteria, &spec[0], sizeof spec[0]);
      std::memcpy(node->font_colour_criteria, &mask[0], sizeof mask[0]);
    }
  }
  // 5. The writer's last paragraph id starts at 1, so that a reference without id names the default
  // definition; records copied through the writer keep their own ids.
  c->current_node = head;
  c->first_node = head;
  c->item_name = item_name;
  c->out.item_name = item_name;
  c->out.last_pab_id = 1;
  c->out.fit_only_when_forced = 1;
  // Cells written in the pass take the bottom border of the cell above them as their top border.
  c->out.border_reconciliation = 1;
  c->op = op;
  c->arg1 = n1;
  c->arg2 = n2;
  c->arg3 = n3;
  c->arg4 = n4;
  c->data_text = data;
  c->second_text = second;
  c->other_chunk = other;
  c->result_flag = 0;
  // 6.
  static constexpr std::uint8_t kDefaultTextHeader[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  std::memcpy(item->state->current_text_header, kDefaultTextHeader, 8);
  g_ClientPreference = item->state->ClientPreference;
  // 7.
  ReadWikiDelimiters(g->current_option_string, c->wiki_open, c->wiki_close);
  // 8.
  c->pab_in_effect = EngineDefaultPab();
  c->pab_ref_in_effect[0] = 131;
  c->pab_ref_in_effect[1] = 4;
  c->pab_ref_in_effect[2] = 1;
  c->pab_def_seen = 1;
  c->pab_ref_seen = 1;
  c->not_item_append = (op == ALTER_APPEND_RTCHUNK || op == ALTER_APPEND_RTITEM) ? 0 : 1;
  const bool mime_parts = item->state->load_mode == kLoadModeMimeParts;
  auto load = [&]() {
    if (!item->state->loaded_body && !mime_parts)
      item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
  };
  // 9.
  if (op == ALTER_PREPARE_APPEND) {
    load();
    _CDPABDEFEXT found = DefaultPabDefinition(0);
    found.pab_id = 0;
    bool any = false;
    if (item->state->loaded_body) {
      for (const cdrecord_info* n = item->state->loaded_body->first_record; n; n = n->next) {
        if (n->signature == SIG_CD_PABDEFINITION) {
          any = true;
          break;
        }
      }
      if (any) FindPabDefinition(kAnyPabId, PABFIND_FORWARD, item->state->loaded_body->first_record, nullptr, nullptr, &found);
    }
    g->paragraph_id_base = any ? found.pab_id : 50;
    FreeContext(c);
    return plat::NOERROR;
  }
  // 10.
  if (op == ALTER_SORT) {
    chunkstate_info* st = chunk->state;
    bool any_key = false;
    for (std::uint16_t i = 0; st && i < st->sort_count; ++i)
      if (st->sort_entries[i].key_length) any_key = true;
    if (!st || st->sort_count <= 1 || !any_key) {
      FreeContext(c);
      return plat::ERR_NOTHING_TO_SORT;
    }
    // The mode words are looked for in place, whatever the length of the text.
    const bool numeric = data && FindNoCase(data, "NUMERIC");
    const bool reverse = data && FindNoCase(data, "REVERSE");
    c->sort_comparator = numeric && reverse ? kSortReverseNumeric : numeric ? kSortNumeric
                         : reverse          ? kSortReverseText
                                            : kSortText;
    c->sort_flags = (chunk->AccentSensitive ? 1u : 0u) | (chunk->CaseSensitive ? 2u : 0u);
    SortSortEntries(st->sort_entries, st->sort_count, c->sort_comparator, c->sort_flags);
    c->sort_index = 0;
    c->sort_entries = st->sort_entries;
    c->sort_count = st->sort_count;
  }
  // 11.
  FreeDeletedPabs(c);
  chunk->action_value = 0;
  // 12.
  c->modifies = AlterOpModifiesItem(op, n1) ? 1 : 0;
  c->copy_through = c->modifies;
  c->locate_only = op == ALTER_LOCATE && !c->modifies && !c->target_observer ? 1 : 0;
  if ((op == ALTER_HIGHLIGHT_TEXT || op == ALTER_REPLACE_TEXT || op == ALTER_USER_ACT_ON_TEXT ||
       op == ALTER_USER_REPLACE_TEXT) &&
      c->wildcards && !(second && (std::strchr(second, '*') || std::strchr(second, '?'))))
    c->wildcards = 0;
  // 13.
  plat::STATUS status = plat::NOERROR;
  switch (op) {
    case ALTER_RENDER_NOTE:
      if (g->append_source_note) item->MergeFontTables(g->append_source_note);
      break;
    case ALTER_SET_TEXT:
    case ALTER_APPEND_NEWLINES:
    case ALTER_APPEND_TABS:
    case ALTER_APPEND_TEXT:
    case ALTER_REPLACE_TEXT:
    case ALTER_SET_TEXT_VALUE:
    case ALTER_USER_REPLACE_TEXT:
      if ((op == ALTER_APPEND_TEXT || op == ALTER_SET_TEXT) && second && *second) ParseFontInto(item, second, nullptr, c);
      else if (item->PermanentPen) ParseFontInto(item, FontOr(item->PermanentPenFont, "BLUE +BOLD"), nullptr, c);
      break;
    case ALTER_LINK_MATCHING:
    case ALTER_WIKI_MATCHING:
    case ALTER_REGEX_LINK:
      c->link_cache = g->link_cache;
      if (c->modifies) {
        const char* font = g->link_match_flags == 0
                               ? (n1 == ALTER_LINK_MATCHING || n1 == ALTER_WIKI_MATCHING || n1 == ALTER_REGEX_LINK
                                      ? FontOr(item->HyperlinkFont, "BLUE +UNDERLINE")
                                      : FontOr(item->HighlightFont, "RED +BOLD"))
                               : FontOr(item->URLFont, "BLUE +UNDERLINE");
        char match_font[256] = {};
        const bool has_match_font =
            g->current_option_string &&
            GetPropertyValueN(g->current_option_string, "MatchFont=", match_font) && match_font[0];
        ParseFontInto(item, font, has_match_font ? match_font : nullptr, c);
      }
      break;
    case ALTER_APPEND_LINK:
      ParseFontInto(item, FontOr(item->HyperlinkFont, "BLUE +UNDERLINE"), nullptr, c);
      break;
    case ALTER_HIGHLIGHT:
    case ALTER_HIGHLIGHT_TEXT:
      ParseFontInto(item, FontOr(item->HighlightFont, "RED +BOLD"), nullptr, c);
      break;
    case ALTER_APPEND_HOTSPOT:
      ParseFontInto(item, FontOr(item->ActionHotspotFont, "DARKGREEN +UNDERLINE"), nullptr, c);
      break;
    case ALTER_CHANGE_FONT:
      ParseFontInto(item, data, second, c);
      break;
    case ALTER_FONT_IN_USE:
      status = ParseFontSpec(data, data, item->FaceTable(), c->font_work, c->font_mask);
      break;
    case ALTER_APPEND_ROW:
      c->append_row = 1;
      break;
    case ALTER_APPEND_LAYER:
      PrepareLayerParagraph(second, c);
      break;
    case ALTER_REMOVE:
      // The located range bounds the attachments the removal deletes. They are deleted only after the
      // walk succeeded and the new body is in place (see below), so a failed removal loses none.
      if (g->record_range_first) {
        c->range_first = g->record_range_first;
        c->range_last = g->record_range_last;
      }
      break;
    case ALTER_COMPLEX_TEXT:
      c->font_work[0] = fontspec_info{};
      c->font_work[0].face = 1;
      break;
    case ALTER_MD5_TEXT:
    case ALTER_MD5_RICHTEXT: {
      // The digest runs over the whole walk: its state lives in the context until the walk ends.
      auto* md5 = new (std::nothrow) md5context_info;
      status = md5 ? MD5Init(md5) : plat::ERR_NO_MEMORY;
      c->md5_state = md5;
      break;
    }
    default:
      break;
  }
  if (op != ALTER_APPEND_FIELD) chunk->ReleaseFieldRecordBuffers();
  // 14.
  if (status != plat::NOERROR) {
    FreeContext(c);
    return status;
  }
  // 15. A cached body the writer made may serve as the output of an append (see Adoption).
  Adoption adoption;
  Adoption* kept = nullptr;
  if (c->modifies && MayKeepBody(c, chunk, item, mime_parts, extra_chain)) {
    status = StartKeepingBody(c, &adoption);
    if (status != plat::NOERROR) {
      FreeContext(c);
      return status;
    }
    kept = &adoption;
  } else if (c->modifies) {
    item->FreeOutputBody();
    status = StartOutputSegment(&c->out);
    if (status != plat::NOERROR) {
      item->FreeOutputBody();
      FreeContext(c);
      return status;
    }
  }
  // 16.
  c->record_counter = 0;
  load();
  // A body the loader refused is never walked as if sound: a walk that only reads answers the damage
  // (one that writes answers it when it writes the body back, unless the caller accepted the loss).
  if (!c->modifies && item->state->load_damage) {
    const plat::STATUS damage = item->state->load_damage;
    FreeContext(c);
    return damage;
  }
  rtbody_info* body = item->state->loaded_body;
  c->current_record = body ? body->first_record : nullptr;
  c->previous_signature = 0;
  // 17.
  if ((op == ALTER_SET_HIDE_FORMULA || op == ALTER_CHANGE_PARAGRAPH || op == ALTER_APPEND_PARAGRAPH) && body) {
    _CDPABDEFEXT found = DefaultPabDefinition(0);
    FindPabDefinition(kAnyPabId, PABFIND_FORWARD, body->first_record, nullptr, nullptr, &found);
    c->pab_id_base = found.pab_id;
  }
  // 18.
  if (IsXmlMarkOp(op)) {
    status = PrepareXmlMark(c, extra_chain != nullptr);
    if (status != plat::NOERROR) {
      if (c->modifies) {
        ReleaseOutputHandles(&c->out, 0);
        item->FreeOutputBody();
      }
      FreeContext(c);
      return status;
    }
  }
  // 19.
  if (op == ALTER_TIDY_TEXT && body) {
    TidyLoadedRecords(session, item, body);
    c->current_record = body->first_record;
  }
  // 20.
  matchquiet::SetWakeAll(c);
  status = c->locate_only ? WalkRecords<true>(c) : WalkRecords<false>(c);
  // The walk's copies end here: what follows is written after the records kept so far. (The adoption
  // stays known until the body is finished, for LoadedHighestPabId.)
  if (kept) CutAdoption(kept);
  // 21. An error that stopped a modifying walk stays the result: the remainder is not copied and the
  // loaded body is kept.
  // Ops 89 and 2419: the marked ranges become the page now, while the loaded records they point into
  // still stand; op 89's passthru HTML lands right after the last target, before the untouched rest.
  if (IsXmlMarkOp(op) && (status == plat::NOERROR || status == plat::ERR_ITEM_NOT_FOUND))
    status = RenderMarkedRanges(c);
  const bool failed = status != plat::NOERROR && status != plat::ERR_ITEM_NOT_FOUND;
  if (c->modifies && !failed && c->replay_from) status = ReplayUntouchedRecords(c, nullptr);
  if (status == plat::ERR_ITEM_NOT_FOUND) status = plat::NOERROR;
  // A body without records is still the whole of an Everything chunk: its target opens and ends on
  // nothing, so what the walk inserts lands in it instead of being dropped for want of a first record.
  const chunkdef_info* whole = c->first_node;
  if (status == plat::NOERROR && c->modifies && !c->locate_only && c->record_counter == 0 && !c->in_target &&
      (!whole || (!whole->walk_next && whole->scope == kScopeEverything && whole->target_type == kTargetEverything))) {
    c->in_target = 1;
    status = InsertBeforeTarget(c);
  }
  if (status == plat::NOERROR && c->in_target) {
    c->current_record = nullptr;
    status = InsertAfterTarget(c);
  }
  if (status == plat::NOERROR && c->deleted_pabs_overflow) status = plat::ERR_BAD_ARGUMENT_SYS;
  if (c->md5_state && status == plat::NOERROR) {
    status = MD5Final(static_cast<md5context_info*>(c->md5_state), std::span<char>(session->scratch, kMD5TextSize));
    session->scratch_length = status == plat::NOERROR ? static_cast<std::uint16_t>(kMD5TextSize - 1) : 0;
    if (status != plat::NOERROR) session->scratch[0] = '\0';
  }
  if (op == ALTER_MERGE_CELLS && status == plat::NOERROR && !c->result_flag) status = plat::ERR_BAD_ARGUMENT_SYS;
  if (c->modifies) {
    if (status == plat::NOERROR && c->out.text_state == 0) {
      status = AppendCDText(nullptr, 0, item->state->current_text_header, &c->out);
    }
    if (status == plat::NOERROR) {
      chunk->ReleaseFieldRecordBuffers();
      CloseOutputSegment(&c->out);
    } else {
      ReleaseOutputHandles(&c->out, 0);
    }
    if (kept) {
      g_adoption = nullptr;
      // The kept body is the loaded and the output body at once: only what it no longer holds is freed.
      if (status == plat::NOERROR) {
        FinishKeepingBody(c, kept);
        item->state->loaded_body = nullptr;
      } else {
        RestoreKeptBody(c, kept);
      }
    }
    if (status == plat::NOERROR) {
      item->FreeLoadedBody();
      item->state->loaded_body = item->state->output_body;
      item->state->output_body = nullptr;
      if (item->state->loaded_body) item->state->loaded_body->output_flag = 0;
      // The attachments the removed records referred to go once the new body is written or cached; one
      // the new body still refers to stays.
      std::vector<AttachmentReference> unreferenced =
          c->dropped_references.empty() || !item->state->loaded_body
              ? c->dropped_references
              : UnreferencedAttachments(c->dropped_references, item->state->loaded_body->first_record);
      KeepAttachmentsOfOtherItems(note_handle, item->FieldName, unreferenced);
      if (!item->CacheRecords) status = item->Commit();
      if (status == plat::NOERROR) status = DeleteAttachmentReferences(note_handle, unreferenced);
    } else {
      item->FreeOutputBody();
    }
  }
  if (status == plat::NOERROR && (op == ALTER_COLLECT_SORT_KEYS || op == ALTER_COLLECT_ROW_KEYS) && chunk->state) {
    // The new entries replace what an earlier collecting walk left.
    FreeSortEntries(session, chunk->state->sort_entries, chunk->state->sort_count);
    chunk->state->sort_count = c->sort_count;
    chunk->state->sort_entries = c->sort_entries;
    c->sort_entries = nullptr;
    c->sort_count = 0;
  }
  if (op == ALTER_SORT && c->sort_entries && chunk->state) {
    chunk->state->sort_entries = nullptr;  // the context's copy is freed with it
    chunk->state->sort_count = 0;
  }
  if (!c->modifies && (status == plat::NOERROR || chunk->last_notes_status == 0))
    chunk->last_notes_status = plat::ERR_NOT_MODIFIED;
  if (c->out.program_code) chunk->last_program_code = c->out.program_code;
  if (c->program_code) chunk->last_program_code = c->program_code;
  FreeContext(c);
  return status;
}
