// The pending mark of the matching actions (see textgroupmark.h).
#include "richtext/ops/textgroupmark.h"

#include <algorithm>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"

namespace {

constexpr std::uint16_t kSigFontCompanion = 0xFFC3;
constexpr std::uint16_t kSigSpanStart = 110;
constexpr std::uint16_t kSigSpanEnd = 111;

bool IsOutput(const cdrecord_info* r) { return (r->flags & kRecordNewlyWritten) != 0; }

bool WrapsText(const cdrecord_info* r, std::uint16_t signature) {
  return r->signature == signature && r->data && r->record_length >= 6 &&
         plat::cd::LoadU16(r->data + 4) == SIG_CD_TEXT;
}

// Records that may stand between a run's begin or end record and its text.
bool IsRunDetail(const cdrecord_info* r) {
  return r->signature == SIG_CD_COLOR || r->signature == kSigFontCompanion || r->signature == kSigSpanStart ||
         r->signature == kSigSpanEnd;
}

bool IsText(const cdrecord_info* r) { return r->signature == SIG_CD_TEXT && r->data && r->record_length >= 8; }

// The record that ends the run starting at `first` (its end record, or its text record when it has no
// begin record); null when the run is not of a shape the pending writers replay whole.
const cdrecord_info* RunLast(const cdrecord_info* first) {
  const cdrecord_info* r = first;
  if (r->signature == kSigFontCompanion) {
    r = r->next;
    if (r && IsText(r) && !IsOutput(r)) return r;
  }
  if (!r || !WrapsText(r, SIG_CD_BEGIN) || IsOutput(r)) return nullptr;
  r = r->next;
  while (r && IsRunDetail(r) && !IsOutput(r)) r = r->next;
  if (!r || !IsText(r) || IsOutput(r)) return nullptr;
  r = r->next;
  while (r && IsRunDetail(r) && r->signature != kSigFontCompanion && !IsOutput(r)) r = r->next;
  if (!r || !WrapsText(r, SIG_CD_END) || IsOutput(r)) return nullptr;
  return r;
}

}  // namespace

PendingMarkStep StepPendingMark(std::uint16_t signature, AlterContext* c) {
  const cdrecord_info* node = c->current_record;
  if (!node) return PendingMarkStep::kPass;
  if (c->model_run) return signature == SIG_CD_TEXT ? PendingMarkStep::kGroupText : PendingMarkStep::kHeld;
  if (signature != kSigFontCompanion && signature != SIG_CD_BEGIN) return PendingMarkStep::kPass;
  if (IsOutput(node) || RunLast(node) == nullptr) return PendingMarkStep::kPass;
  c->model_run = c->current_record;
  return PendingMarkStep::kHeld;
}

plat::STATUS AppendPendingText(std::string_view text, const std::uint8_t* header, AlterContext* c) {
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xFFFF - 8));
  if (c->model_run) return AppendCDTextWithPending(text.data(), length, header, c->model_run, &c->out);
  return AppendCDText(text.data(), length, header, &c->out);
}

plat::STATUS FinishPendingRun(bool rewritten, AlterContext* c) {
  const cdrecord_info* mark = c->model_run;
  if (!mark) return plat::NOERROR;
  c->model_run = nullptr;
  plat::STATUS status = plat::NOERROR;
  if (!rewritten && c->modifies) status = FlushPendingRecords(mark, &c->out);
  // The records after the text up to the run's last one were written with the pieces: the walk drops them.
  const cdrecord_info* last = RunLast(mark);
  std::uint32_t through = c->current_record_number;
  for (const cdrecord_info* r = c->current_record; r && r != last; r = r->next) ++through;
  if (last && through > c->current_record_number) c->skip_through = through;
  return status;
}

plat::STATUS MatchUnderPendingMark(std::uint16_t signature, AlterContext* c, RecordActionOutput* out,
                                   const std::function<plat::STATUS(bool* rewritten)>& match) {
  const PendingMarkStep step = StepPendingMark(signature, c);
  if (step == PendingMarkStep::kHeld) {
    out->length = 0;
    return plat::NOERROR;
  }
  bool rewritten = false;
  if (const plat::STATUS status = match(&rewritten); status != plat::NOERROR) return status;
  if (step == PendingMarkStep::kGroupText) {
    out->length = 0;
    return FinishPendingRun(rewritten, c);
  }
  if (rewritten) out->length = 0;
  return plat::NOERROR;
}
