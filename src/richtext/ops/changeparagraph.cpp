// Changing paragraph definitions (see changeparagraph.h).
#include "richtext/ops/changeparagraph.h"

#include <algorithm>
#include <cstring>

#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/item/parastring.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

plat::STATUS KeepSupersededPab(AlterContext* c, const std::uint8_t* record, std::uint32_t length);

namespace {

constexpr const char* kMsgSupersededFull = "ZALTO: Unable to save additional obsoleted PAB definitions.";
constexpr std::uint16_t kSigNestedCell = 208;
constexpr unsigned kFindBackwardFromHere = PABFIND_BACKWARD | PABFIND_FROM_CURRENT | PABFIND_FIRST_HIT;

// The change (first text) and the criteria (second text), parsed once per use.
struct ParagraphChange {
  _CDPABDEFEXT definitions[2]{};
  pabmask_info masks[2]{};
  std::uint16_t flags_add = 0, flags_remove = 0, flags2_add = 0, flags2_remove = 0;
  std::uint32_t flags3_add = 0, flags3_remove = 0, list_set[2] = {}, list_remove[2] = {};
  std::int32_t shift_left = 0, shift_right = 0, shift_left_percent = 0, shift_right_percent = 0;
  bool parsed = false;

  explicit ParagraphChange(const AlterContext* c) {
    const ParagraphStringOutput out{definitions, &flags_add, &flags_remove, &flags2_add, &flags2_remove,
                                    &flags3_add, &flags3_remove, list_set, list_remove, &shift_left,
                                    &shift_right, &shift_left_percent, &shift_right_percent, masks};
    parsed = ParseParagraphStrings(c->data_text, c->second_text, out) == plat::NOERROR;
  }
  bool Matches(const _CDPABDEFEXT& d) const {
    return parsed && MatchPab(d, definitions[1], list_set[1], list_remove[1], masks[1]);
  }
  void Apply(AlterContext* c, _CDPABDEFEXT* d) {
    ModifyPab(d, &definitions[0], flags_add, flags_remove, flags2_add, flags2_remove, flags3_add, flags3_remove,
              list_set[0], list_remove[0], shift_left, shift_right, shift_left_percent, shift_right_percent,
              &masks[0], c->implied_properties != 0, false);
    if (c->item) c->item->Modified = 1;
  }
};

bool WholeItem(const AlterContext* c) { return !c->first_node || c->first_node->target_type == kTargetEverything; }

// The definition widened to its full length.
_CDPABDEFEXT Widened(const std::uint8_t* record, std::uint32_t length) {
  _CDPABDEFEXT d{};
  std::memcpy(&d, record, std::min<std::size_t>(length, sizeof d));
  d.signature = SIG_CD_PABDEFINITION;
  d.length = PABDEF_FULL_LENGTH;
  return d;
}

// Keeps the unchanged definition for the references outside the targets and answers the new id (id base +
// its index + 2); 0 when no more can be kept (the definition is then changed under its own id).
std::uint16_t Supersede(AlterContext* c, const _CDPABDEFEXT& unchanged) {
  if (c->deleted_pab_count >= kMaxDeletedPabs ||
      KeepSupersededPab(c, reinterpret_cast<const std::uint8_t*>(&unchanged), PABDEF_FULL_LENGTH) != plat::NOERROR) {
    ShowStatusMessage(kMsgSupersededFull);
    return 0;
  }
  return static_cast<std::uint16_t>(c->pab_id_base + (c->deleted_pab_count - 1) + 2);
}

// The new id of a superseded definition, 0 when the id is none of them.
std::uint16_t RedirectedId(const AlterContext* c, std::uint16_t id) {
  for (std::uint32_t i = 0; i < c->deleted_pab_count; ++i) {
    const auto* kept = static_cast<const std::uint8_t*>(c->deleted_pabs[i]);
    if (plat::LoadU16(kept + 4) == id) return static_cast<std::uint16_t>(c->pab_id_base + i + 2);
  }
  return 0;
}

plat::STATUS WriteDefinition(AlterContext* c, const _CDPABDEFEXT& d) {
  return AppendCDRecord(&d, SIG_CD_PABDEFINITION, PABDEF_FULL_LENGTH, &c->out);
}

// The definition a reference inside the targets points at: the writer's definition of the current table
// column, else the referenced one before this record.
_CDPABDEFEXT ReferencedDefinition(const AlterContext* c, std::uint16_t id) {
  const int level = std::clamp(c->walk_table_depth, 0, kWriterLevels - 1);
  const int column = c->out.current_column[level];
  if (c->walk_table_depth > 0 && column >= 0 && column < kWriterColumns) {
    const std::uint8_t* slot = c->out.column_slots.Read(level, column);
    if (plat::LoadU16(slot) == SIG_CD_PABDEFINITION) return Widened(slot, kPabImageSize);
  }
  _CDPABDEFEXT d = DefaultPabDefinition(0);
  const cdrecord_info* head =
      c->item && c->item->state && c->item->state->loaded_body ? c->item->state->loaded_body->first_record : nullptr;
  FindPabDefinition(id, kFindBackwardFromHere, head, nullptr, c->current_record, &d);
  d.signature = SIG_CD_PABDEFINITION;
  d.length = PABDEF_FULL_LENGTH;
  return d;
}

// A changed copy of `d` under a new id (its own id when none can be issued), written, then a reference.
plat::STATUS WriteChangedCopy(AlterContext* c, _CDPABDEFEXT d, ParagraphChange& change) {
  const std::uint16_t id = Supersede(c, d);
  if (id) d.pab_id = id;
  if (change.Matches(d)) change.Apply(c, &d);
  c->hide_new_pab_id = d.pab_id;  // the id issued for this cell
  if (const plat::STATUS s = WriteDefinition(c, d)) return s;
  std::uint8_t reference[4] = {131, 4, 0, 0};
  plat::StoreU16(reference + 2, d.pab_id);
  return AppendCDRecord(reference, SIG_CD_PABREFERENCE, 4, &c->out);
}

}  // namespace

// The id issued since the last cell record is kept in the context's renumbered-id slot, which no other
// paragraph operation uses while this one runs.
plat::STATUS ActChangeParagraph(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* c, RecordActionOutput* out) {
  if (!record || !c) return plat::NOERROR;
  if (signature == SIG_CD_TABLECELL || signature == kSigNestedCell) {
    c->hide_new_pab_id = 0;
    return plat::NOERROR;
  }
  if (signature == SIG_CD_PABDEFINITION) {
    ParagraphChange change(c);
    static thread_local _CDPABDEFEXT written;
    written = Widened(record, length);
    if (change.Matches(written)) {
      if (!WholeItem(c)) {
        if (const std::uint16_t id = Supersede(c, written)) written.pab_id = id;
      }
      change.Apply(c, &written);
      c->hide_new_pab_id = written.pab_id;
    }
    out->record = reinterpret_cast<const std::uint8_t*>(&written);
    out->length = PABDEF_FULL_LENGTH;
    return plat::NOERROR;
  }
  if (signature != SIG_CD_PABREFERENCE || WholeItem(c) || length < 4) return plat::NOERROR;
  const std::uint16_t id = plat::LoadU16(record + 2);
  static thread_local std::uint8_t reference[4];
  if (const std::uint16_t redirected = RedirectedId(c, id)) {
    std::memcpy(reference, record, 4);
    plat::StoreU16(reference + 2, redirected);
    c->hide_new_pab_id = redirected;
    out->record = reference;
    return plat::NOERROR;
  }
  if (c->hide_new_pab_id) return plat::NOERROR;
  ParagraphChange change(c);
  out->length = 0;  // the copy's own reference takes its place
  return WriteChangedCopy(c, ReferencedDefinition(c, id), change);
}

plat::STATUS ChangeParagraphBeforeTarget(AlterContext* c) {
  if (!c || WholeItem(c) || !c->current_record) return plat::NOERROR;
  const std::uint16_t s = c->current_record->signature;
  if (s == SIG_CD_PABDEFINITION || s == SIG_CD_PABREFERENCE || s == SIG_CD_PARAGRAPH || s == SIG_CD_TABLECELL ||
      s == kSigNestedCell)
    return plat::NOERROR;
  ParagraphChange change(c);
  _CDPABDEFEXT d = c->pab_in_effect;
  if (d.signature != SIG_CD_PABDEFINITION) d = DefaultPabDefinition(0);
  d.signature = SIG_CD_PABDEFINITION;
  d.length = PABDEF_FULL_LENGTH;
  return WriteChangedCopy(c, d, change);
}
