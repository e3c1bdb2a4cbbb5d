// Section titles and hide formulas: the title of the first section bar of a chunk, a new title for every
// section bar, the compiled hide formula of the first paragraph hide record, and the removal of section
// frames.
#include "richtext/ops/sections.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::LoadU32;
using plat::cd::StoreU16;

namespace {

constexpr std::uint16_t kSigSectionBar = 0xFFAC;
constexpr std::uint16_t kSigHideWhen = 0xFFBB;
constexpr std::uint32_t kBarHasColourWord = 0x04000000;
constexpr std::uint32_t kHideFormulaAt = 14;

std::uint32_t TitleOffset(const std::uint8_t* record) { return (LoadU32(record + 4) & kBarHasColourWord) ? 14 : 12; }

// Records of section frames. A section is a hotspot of type 12 or 13; begin and end records may be
// wrapped by a begin (221) / end (222) pair naming them.
constexpr std::uint16_t kSigWrapBegin = 221;
constexpr std::uint16_t kSigWrapEnd = 222;
constexpr std::uint16_t kSigHotspotV4 = 0xFF74;
// Marks a node ahead of the walk as part of a section frame: the walk drops it when it gets there. A bit
// of its own, so that marks other writers leave on nodes never drop a record here.
constexpr std::uint16_t kSectionFrameMark = 0x10;

bool IsTypedHotspotBegin(std::uint16_t sig) { return sig == 0xFFA9 || sig == 0xFFAD || sig == 0xFF7E; }
bool IsHotspotBegin(std::uint16_t sig) { return IsTypedHotspotBegin(sig) || sig == kSigHotspotV4; }
bool IsHotspotEnd(std::uint16_t sig) { return sig == 127 || sig == 174 || sig == 170; }
std::uint16_t Word(const cdrecord_info* n, std::uint32_t at) {
  return n && n->data && n->record_length >= at + 2 ? LoadU16(n->data + at) : 0;
}
std::uint16_t Wrapped(const cdrecord_info* n) { return Word(n, 4); }
bool IsSectionBegin(const cdrecord_info* n) {
  if (!n || !IsTypedHotspotBegin(n->signature)) return false;
  const std::uint16_t type = Word(n, 4);
  return type == 12 || type == 13;
}
bool WrapsHotspot(const cdrecord_info* n, std::uint16_t wrapper) {
  return n && n->signature == wrapper && (IsHotspotBegin(Wrapped(n)) || IsHotspotEnd(Wrapped(n)));
}
void Mark(cdrecord_info* n) { n->flags |= kSectionFrameMark; }

// Marks every node from `n` up to and including the next wrapping end (222); returns that node or null.
cdrecord_info* MarkThroughWrapEnd(cdrecord_info* n) {
  for (; n; n = n->next) {
    Mark(n);
    if (n->signature == kSigWrapEnd) return n;
  }
  return nullptr;
}

// The node of the end record of the hotspot that begins at `n` (its first end after it), or null.
cdrecord_info* HotspotEndAfter(cdrecord_info* n) {
  for (n = n ? n->next : nullptr; n; n = n->next)
    if (IsHotspotEnd(n->signature)) return n;
  return nullptr;
}

// Marks the frame records of the section whose begin is at or after `start` (the start itself is
// dropped by the caller): nested sections' frames and every title bar inside, down to the section's end.
void MarkSectionFrame(cdrecord_info* start, bool start_is_section) {
  const bool wrapped_start = start->signature == kSigWrapBegin;
  // A start that is itself the section begin has opened one level already.
  int depth = start_is_section ? 1 : 0;
  for (cdrecord_info* n = start->next; n; n = n->next) {
    const std::uint16_t sig = n->signature;
    if (IsHotspotEnd(sig)) {
      Mark(n);
      --depth;
      if (!wrapped_start && depth < 1) return;
    } else if (IsTypedHotspotBegin(sig)) {
      if (IsSectionBegin(n)) {
        Mark(n);
        ++depth;
      } else if (!(n = HotspotEndAfter(n))) {
        return;  // another hotspot keeps its records, its end included
      }
    } else if (sig == kSigWrapBegin && IsHotspotBegin(Wrapped(n))) {
      if (IsSectionBegin(n->next)) {
        Mark(n);
        Mark(n->next);
        ++depth;
        n = n->next;
      } else {
        if (!(n = HotspotEndAfter(n))) return;
        if (WrapsHotspot(n->next, kSigWrapEnd)) n = n->next;
      }
    } else if (WrapsHotspot(n, kSigWrapEnd)) {
      Mark(n);
      if (depth < 1) return;
    } else if (sig == kSigSectionBar) {
      Mark(n);
    } else if (sig == kSigWrapBegin && Wrapped(n) == kSigSectionBar) {
      if (!(n = MarkThroughWrapEnd(n))) return;
    }
  }
}

// Records of paragraph hide formulas.
constexpr std::uint16_t kSigPabDefinition = 0xFF82;
constexpr std::uint16_t kSigPabReference = 131;
constexpr std::uint16_t kSigPabFormulaRef = 188;
constexpr std::uint32_t kPabFlagsAt = 62;
constexpr std::uint16_t kPabHasHideFormula = 0x0800;
constexpr std::uint16_t kBorrowedPabIdStep = 1000;
constexpr unsigned kFindBackwardFromHere = PABFIND_BACKWARD | PABFIND_FROM_CURRENT | PABFIND_FIRST_HIT;

bool FormulaGiven(const AlterContext* c) { return c->arg2 > 0 && c->data_text; }

void MarkHideFormula(std::uint8_t* definition, const AlterContext* c) {
  std::uint16_t flags = LoadU16(definition + kPabFlagsAt);
  flags = FormulaGiven(c) ? (flags | kPabHasHideFormula) : (flags & ~kPabHasHideFormula);
  StoreU16(definition + kPabFlagsAt, flags);
}

std::uint16_t DefinitionLength(const _CDPABDEFEXT& d) {
  return d.length >= PABDEF_BASE_LENGTH && d.length <= sizeof d ? d.length : PABDEF_BASE_LENGTH;
}

plat::STATUS WriteDefinition(AlterContext* c, _CDPABDEFEXT d) {
  d.signature = kSigPabDefinition;
  d.length = DefinitionLength(d);
  MarkHideFormula(reinterpret_cast<std::uint8_t*>(&d), c);
  return AppendCDRecord(&d, kSigPabDefinition, d.length, &c->out);
}

// The hide record of a definition: header, its id, 8 zero bytes, the compiled formula, a pad byte when
// the formula's length is odd.
plat::STATUS WriteHideRecord(AlterContext* c, std::uint16_t pab_id) {
  const std::size_t formula = c->arg2;
  const std::size_t total = kHideFormulaAt + formula + (formula & 1);
  if (total > 0xFFFF) return plat::PC_OUTPUT_LIMIT;
  thread_local std::vector<std::uint8_t> hide;
  hide.assign(total, 0);
  StoreU16(hide.data(), kSigHideWhen);
  StoreU16(hide.data() + 2, static_cast<std::uint16_t>(total));
  StoreU16(hide.data() + 4, pab_id);
  std::memcpy(hide.data() + kHideFormulaAt, c->data_text, formula);
  if (const plat::STATUS s = AppendCDRecord(hide.data(), kSigHideWhen, static_cast<std::uint16_t>(total), &c->out); s)
    return s;
  c->hide_pab_id = pab_id;
  c->hide_written = 1;
  return plat::NOERROR;
}

plat::STATUS WriteReference(AlterContext* c, std::uint16_t pab_id) {
  std::uint8_t reference[4] = {static_cast<std::uint8_t>(kSigPabReference), 4};
  StoreU16(reference + 2, pab_id);
  return AppendCDRecord(reference, kSigPabReference, 4, &c->out);
}

// Id under which a definition of the chunk is written anew: above every id of the item.
std::uint16_t NextRenumberedId(const AlterContext* c) {
  return static_cast<std::uint16_t>(c->pab_id_base + c->deleted_pab_count + 2);
}

plat::STATUS HideDefinition(const std::uint8_t* record, std::uint32_t length, AlterContext* c, bool renumber) {
  _CDPABDEFEXT d = DefaultPabDefinition(0);
  std::memcpy(&d, record, std::min<std::size_t>(length, sizeof d));
  d.length = static_cast<std::uint16_t>(std::min<std::size_t>(length, sizeof d));
  if (renumber) {
    const std::uint16_t id = NextRenumberedId(c);
    if (const plat::STATUS s = KeepSupersededPab(c, record, length); s) return s;
    d.pab_id = id;
    c->hide_new_pab_id = id;
  }
  if (const plat::STATUS s = WriteDefinition(c, d); s) return s;
  if (FormulaGiven(c) && !c->hide_written) return WriteHideRecord(c, d.pab_id);
  return plat::NOERROR;
}

// A reference after the hide record: pointed at the renumbered definition, or at a copy of the one it
// borrows from before the chunk; a paragraph that does not own the hide record refers to it.
plat::STATUS HideReferenceAfter(std::uint16_t id, AlterContext* c, bool renumber) {
  if (renumber) {
    bool matched = false;
    for (std::uint32_t i = 0; i < c->deleted_pab_count && !matched; ++i) {
      const auto* kept = static_cast<const std::uint8_t*>(c->deleted_pabs[i]);
      if (LoadU16(kept + 4) == id || (i == 0 && id == c->hide_previous_ref_id)) {
        id = c->hide_new_pab_id ? c->hide_new_pab_id : static_cast<std::uint16_t>(id + c->pab_id_base);
        matched = true;
      }
    }
    if (!matched) {
      _CDPABDEFEXT d = DefaultPabDefinition(0);
      const cdrecord_info* head =
          c->item && c->item->state && c->item->state->loaded_body ? c->item->state->loaded_body->first_record : nullptr;
      FindPabDefinition(id, kFindBackwardFromHere, head, nullptr, c->current_record, &d);
      id = static_cast<std::uint16_t>(c->pab_id_base + id + kBorrowedPabIdStep);
      d.pab_id = id;
      if (const plat::STATUS s = WriteDefinition(c, d); s) return s;
    }
  }
  if (const plat::STATUS s = WriteReference(c, id); s) return s;
  if (!FormulaGiven(c) || id == c->hide_pab_id) return plat::NOERROR;
  std::uint8_t borrow[6] = {static_cast<std::uint8_t>(kSigPabFormulaRef), 6};
  StoreU16(borrow + 2, c->hide_pab_id);
  StoreU16(borrow + 4, id);
  return AppendCDRecord(borrow, kSigPabFormulaRef, 6, &c->out);
}

// The first reference of the chunk before any hide record: the definition in effect is written anew
// under its own id with the hide record, and the reference points at it.
plat::STATUS HideReferenceBefore(std::uint16_t id, AlterContext* c) {
  const int level = std::clamp(c->walk_table_depth, 0, 8);
  _CDPABDEFEXT d = c->pab_in_effect;
  if (c->level_has_pabs[level]) std::memcpy(&d, c->out.current_pab, sizeof d);
  if (d.signature != kSigPabDefinition) d = DefaultPabDefinition(0);
  const std::uint16_t new_id = NextRenumberedId(c);
  d.pab_id = new_id;
  c->hide_pab_id = new_id;
  if (const plat::STATUS s = WriteDefinition(c, d); s) return s;
  c->hide_previous_ref_id = id;
  if (FormulaGiven(c)) {
    if (const plat::STATUS s = WriteHideRecord(c, new_id); s) return s;
  }
  if (const plat::STATUS s = WriteReference(c, new_id); s) return s;
  ++c->pab_id_base;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS ActGetSectionTitle(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* c, RecordActionOutput*) {
  if (signature != kSigSectionBar || c->result_flag || length < 8) return plat::NOERROR;
  c->result_flag = 1;
  char* message = c->session->message_buffer;
  message[0] = '\0';
  const std::uint32_t at = TitleOffset(record);
  if (length <= at) return plat::NOERROR;
  // A title longer than the buffer is cut at a whole character; a stored terminator ends it.
  std::string_view title(reinterpret_cast<const char*>(record) + at, length - at);
  title = title.substr(0, ::strnlen(title.data(), title.size()));
  const std::size_t n = plat::charset::MeasureLmbcsText(title, kMessageBufferSize - 1);
  std::memcpy(message, title.data(), n);
  message[n] = '\0';
  return plat::NOERROR;
}

plat::STATUS ActSetSectionTitle(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* c, RecordActionOutput* out) {
  if (signature != kSigSectionBar || length < 12) return plat::NOERROR;
  const std::uint32_t at = std::min<std::uint32_t>(TitleOffset(record), length);
  const char* title = c->data_text ? c->data_text : "";
  const std::size_t title_length = ::strnlen(title, c->arg2);
  // The title with its terminator, and a pad byte when the total is odd.
  std::size_t total = at + title_length + 1;
  if (total & 1) ++total;
  if (total > 0xFFFF) return plat::PC_OUTPUT_LIMIT;
  thread_local std::vector<std::uint8_t> copy;
  copy.assign(total, 0);
  std::memcpy(copy.data(), record, at);
  StoreU16(copy.data() + 2, static_cast<std::uint16_t>(total));
  std::memcpy(copy.data() + at, title, title_length);
  out->record = copy.data();
  out->length = static_cast<std::uint32_t>(total);
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

plat::STATUS ActGetHideFormula(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput*) {
  if (signature != kSigHideWhen || c->result_flag || length < kHideFormulaAt) return plat::NOERROR;
  LSXLsiSession* s = c->session;
  const std::size_t n = std::min<std::size_t>(length - kHideFormulaAt, kScratchSize - 1);
  std::memcpy(s->scratch, record + kHideFormulaAt, n);
  s->scratch_length = static_cast<std::uint16_t>(n);
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActRemoveSections(const std::uint8_t*, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  if (!node) return plat::NOERROR;
  bool drop = false;
  if (node->flags & kSectionFrameMark) {
    node->flags = static_cast<std::uint16_t>(node->flags & ~kSectionFrameMark);
    drop = true;
  } else if (IsHotspotBegin(signature) || (signature == kSigWrapBegin && IsHotspotBegin(Wrapped(node)))) {
    cdrecord_info* found = node;
    while (found && !IsTypedHotspotBegin(found->signature)) found = found->next;
    if (IsSectionBegin(found)) {
      MarkSectionFrame(node, found == node);
      drop = true;
    }
  } else if (signature == kSigSectionBar) {
    drop = true;
  } else if ((signature == kSigWrapBegin || signature == kSigWrapEnd) && length >= 6 &&
             Wrapped(node) == kSigSectionBar) {
    MarkThroughWrapEnd(node->next && signature == kSigWrapBegin ? node->next : nullptr);
    drop = true;
  }
  if (drop) {
    out->length = 0;
    if (c->item) c->item->Modified = 1;
  }
  return plat::NOERROR;
}

plat::STATUS ActSetHideFormula(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput* out) {
  const bool renumber = c->chunk && c->chunk->TargetType != 0;
  plat::STATUS status = plat::NOERROR;
  if (signature == kSigPabDefinition && length >= PABDEF_BASE_LENGTH) {
    status = HideDefinition(record, length, c, renumber);
  } else if (signature == kSigPabReference && length >= 4 && c->hide_written) {
    status = HideReferenceAfter(LoadU16(record + 2), c, renumber);
  } else if (signature == kSigPabReference && length >= 4 && renumber) {
    status = HideReferenceBefore(LoadU16(record + 2), c);
  } else if (signature != kSigHideWhen && signature != kSigPabFormulaRef) {
    return plat::NOERROR;  // every other record passes; old hide records and formula references go
  }
  out->length = 0;
  if (c->item) c->item->Modified = 1;
  return status;
}
