// The font record actions: describing a target's font (op 13), its text direction (op 95), the
// plain-text test (op 2644), changing fonts and highlighting whole targets (ops 2363, 2372), and the
// font-in-use test (op 2368); plus the hand-over of a text run to the run worker that the replacement
// actions share.
#include <cstring>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/textactions.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/records/textsearch.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kSigSectionBar = 0xFFAC;
constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint32_t kBarHasColourWord = 0x04000000;
constexpr std::uint16_t kNumberedList = 0x1000;
constexpr std::uint16_t kBulletedList = 0x0400;

}  // namespace

plat::STATUS RewriteTextRun(AlterContext* c, RecordActionOutput* out) {
  // The engine parsed the operation's font text into the primary specification and its criteria.
  c->new_spec = c->font_work[0];
  c->new_mask = c->font_mask[0];
  c->criteria_spec = c->font_work[1];
  c->criteria_mask = c->font_mask[1];
  // 257 when the run holds no text record.
  const plat::STATUS status = ApplyFontToTextRuns(c);
  if (status != plat::NOERROR) return status;
  if (c->last_consumed) {
    // The worker wrote the run's records itself: they leave the walk. Its record numbers are those of
    // the loaded list; the walk counts the same records from the current one.
    std::uint32_t through = c->current_record_number;
    for (const cdrecord_info* r = c->current_record; r && r->record_number != c->last_consumed; r = r->next) ++through;
    c->skip_through = through;
    out->length = 0;
  }
  return plat::NOERROR;
}

plat::STATUS ActFontText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                         RecordActionOutput* out) {
  if (c->result_flag || !StartsTextRun(record, signature, length)) return plat::NOERROR;
  c->text1_length = c->arg1;  // the worker describes the font by the property id
  const plat::STATUS status = RewriteTextRun(c, out);
  c->result_flag = 1;
  return status;
}

plat::STATUS ActTextDirection(const std::uint8_t*, std::uint16_t signature, std::uint32_t, AlterContext* c,
                              RecordActionOutput*) {
  if (c->result_flag || (signature != SIG_CD_TEXT && signature != SIG_CD_TEXT_ALT)) return plat::NOERROR;
  std::strcpy(c->session->work_buffer2, signature == SIG_CD_TEXT_ALT ? "rtl" : "ltr");
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActComplexText(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput*) {
  bool plain = false;
  if (signature == SIG_CD_TEXT) {
    if (length < 9) {
      plain = true;
    } else {
      const FONTID font = LoadFontId(record + 4);
      fontspec_info& reference = c->font_work[0];
      // The first text of 8 to 13 points sets the face and size that every text must keep.
      if (reference.size == 0 && font.size >= 8 && font.size <= 13) {
        reference.size = font.size;
        reference.face = font.face;
      }
      plain = font == FONTID{reference.face, 0, 0, reference.size};
    }
  } else if (signature == SIG_CD_PABDEFINITION) {
    if (length >= 64) {
      const std::uint16_t flags = plat::cd::LoadU16(record + 62);
      plain = (flags & (kNumberedList | kBulletedList)) == 0 && plat::cd::LoadU16(record + 14) == 1440 &&
              plat::cd::LoadU16(record + 18) == 1440;
    }
  } else if (signature == SIG_CD_PARAGRAPH || signature == SIG_CD_PABREFERENCE) {
    plain = true;
  }
  if (plain) return plat::NOERROR;
  ++c->session->globals->alteration_words[kContentCounterWord];
  return plat::ERR_ITEM_NOT_FOUND;
}

namespace {

// A section title or a button whose font matches the criteria takes the primary specification in place;
// with a colour the record is wrapped in a begin and end pair with a colour record.
plat::STATUS ChangeNonTextFont(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput* out) {
  const std::uint32_t at = signature == kSigSectionBar ? 8 : 12;
  if (length < at + 4 || length > 0xFFFF) return plat::NOERROR;
  FONTID font = LoadFontId(record + at);
  if (!MatchFontSpec(font, c->font_work[1], c->font_mask[1])) return plat::NOERROR;
  PackedRGB rgb = 0;
  std::uint16_t highlight = 0;
  ApplyFontSpec(&font, &rgb, &highlight, c->font_work[0], c->font_mask[0]);
  std::vector<std::uint8_t> changed(record, record + length);
  StoreFontId(changed.data() + at, font);
  const bool coloured = c->font_mask[0].color != 0 || (signature == kSigSectionBar && highlight != 0);
  const bool wrap = coloured && c->previous_signature != SIG_CD_BEGIN;
  plat::STATUS status = wrap ? AppendCDBegin(signature, 0, &c->out) : plat::NOERROR;
  if (status == plat::NOERROR)
    status = AppendCDRecord(changed.data(), signature, static_cast<std::uint16_t>(length), &c->out);
  if (wrap && status == plat::NOERROR)
    status = AppendCDColor(static_cast<std::uint8_t>(SIG_CD_COLOR), rgb, highlight, &c->out);
  if (wrap && status == plat::NOERROR) status = AppendCDEnd(signature, 0, &c->out);
  if (status != plat::NOERROR) return status;
  if (c->item) c->item->Modified = 1;
  out->length = 0;
  return plat::NOERROR;
}

}  // namespace

plat::STATUS ActChangeFont(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                           AlterContext* c, RecordActionOutput* out) {
  if (StartsTextRun(record, signature, length)) return RewriteTextRun(c, out);
  if (c->arg1 != 0 && (signature == kSigSectionBar || signature == kSigButton))
    return ChangeNonTextFont(record, signature, length, c, out);
  return plat::NOERROR;
}

plat::STATUS ActFontInUse(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                          AlterContext* c, RecordActionOutput* out) {
  if (c->result_flag || !StartsTextRun(record, signature, length)) return plat::NOERROR;
  c->found = 0;
  const plat::STATUS status = RewriteTextRun(c, out);
  if (c->found) c->result_flag = 1;
  return status;
}
