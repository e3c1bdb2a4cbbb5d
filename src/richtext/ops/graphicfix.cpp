// Graphic repair, verification and dimension reset (see graphicfix.h).
#include "richtext/ops/graphicfix.h"

#include <algorithm>
#include <cstring>

#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/graphicfields.h"
#include "richtext/records/graphicrepair.h"
#include "session/lsxsessi.h"

namespace {

using gfx::U16;

// A null node matches no list, so a negated test in Orphaned counts a missing previous record as
// an orphan's sign.
bool OneOf(const cdrecord_info* n, std::initializer_list<std::uint16_t> signatures) {
  return n && std::find(signatures.begin(), signatures.end(), n->signature) != signatures.end();
}

// Whether an image record belongs to no graphic, by the record before it.
bool Orphaned(std::uint16_t signature, const cdrecord_info* previous) {
  switch (signature) {
    case gfx::kSigImageHeader:
    // Unlike the cases below, a header with no record before it is kept: only a previous record of
    // another kind makes it an orphan.
    case gfx::kSigWinMetaHeader: return previous && previous->signature != SIG_CD_GRAPHIC;
    case gfx::kSigWinMetaSeg:
    case SIG_CD_BITMAPHEADER: return !OneOf(previous, {SIG_CD_GRAPHIC, gfx::kSigWinMetaHeader, gfx::kSigWinMetaSeg});
    // A bitmap's segments follow one another: a segment after a segment is part of the same bitmap.
    case gfx::kSigBitmapSegment:
      return !OneOf(previous, {SIG_CD_GRAPHIC, SIG_CD_BITMAPHEADER, gfx::kSigWinMetaSeg, gfx::kSigBitmapSegment});
    case gfx::kSigColorTable: return !OneOf(previous, {gfx::kSigBitmapSegment, SIG_CD_BITMAPHEADER});
    case gfx::kSigPatternTable:
      return !OneOf(previous, {SIG_CD_BITMAPHEADER, gfx::kSigBitmapSegment, gfx::kSigColorTable});
    default: return false;
  }
}

// The records that go out together with a removed orphan. After a metafile segment only further
// metafile segments go; after the other kinds the whole image family does.
bool FollowsRemoved(std::uint16_t removed, std::uint16_t s) {
  if (removed == gfx::kSigWinMetaSeg) return s == gfx::kSigWinMetaSeg;
  return s == gfx::kSigWinMetaHeader || s == gfx::kSigWinMetaSeg || s == SIG_CD_BITMAPHEADER ||
         s == gfx::kSigBitmapSegment || s == gfx::kSigColorTable || s == gfx::kSigPatternTable ||
         s == gfx::kSigImageHeader || s == gfx::kSigImageSegment;
}

}  // namespace

plat::STATUS ActRepairGraphics(const std::uint8_t*, std::uint16_t signature, std::uint32_t, AlterContext* c,
                               RecordActionOutput* out) {
  cdrecord_info* node = c->current_record;
  if (!node) return plat::NOERROR;
  const bool repair = c->op == ALTER_FIXUP_GRAPHICS;
  // Records the repair service already wrote (or built: those carry no number) are not written again.
  if (node->record_number <= c->last_consumed) {
    out->length = 0;
    return plat::NOERROR;
  }
  c->last_consumed = 0;
  if (signature == SIG_CD_GRAPHIC) {
    // The service writes what stays of the graphic itself.
    const std::uint32_t copy = c->copy_through;
    // The setting is changed for this one call and put back, so the rest of the walk keeps its
    // own.
    c->copy_through = repair ? 1 : 0;
    const std::uint16_t status = RepairGraphicRecords(c);
    c->copy_through = copy;
    out->length = 0;
    // Only a verify run hands the service's status back.
    return repair ? plat::NOERROR : status;
  }
  // The previous node comes from the loaded list, so a dropped record still counts as a
  // predecessor. A color table after an orphaned bitmap header would therefore pass this test,
  // which is why the loop below marks the followers.
  if (!repair || !Orphaned(signature, node->previous)) return plat::NOERROR;
  out->length = 0;
  // One count for the orphan and its followers together.
  if (c->session && c->session->globals) ++c->session->globals->record_range_first;
  // For an orphaned bitmap header 7 with tables and segments 8 and 9 and text 10, the mark ends at
  // 9. Numbers must rise, so a record without one ends the run.
  for (const cdrecord_info* n = node->next; n && FollowsRemoved(signature, n->signature) && n->record_number > c->last_consumed; n = n->next)
    c->last_consumed = n->record_number;
  return plat::NOERROR;
}

plat::STATUS ActResetGraphicDimensions(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                       AlterContext* c, RecordActionOutput* out) {
  // The last byte used below is at 25, hence at least 26 bytes.
  if (signature != SIG_CD_GRAPHIC || length < 26 || !record) return plat::NOERROR;
  // The changed copy goes to the output; the loaded record stays as read.
  std::uint8_t* copy = reinterpret_cast<std::uint8_t*>(c->session->work_buffer1);
  if (length > kMessageBufferSize) return plat::NOERROR;
  std::memcpy(copy, record, length);
  if (c->item) c->item->Modified = 1;
  // Cleared first, and set to 1 again only when the next record supplies an image size.
  plat::StoreU16(copy + 22, 0);
  const cdrecord_info* next = c->current_record ? c->current_record->next : nullptr;
  std::uint16_t w = 0, h = 0;
  if (next && next->signature == gfx::kSigImageHeader) {
    w = U16(next, 8);
    h = U16(next, 10);
  } else if (next && next->signature == SIG_CD_BITMAPHEADER) {
    w = U16(next, 22);
    h = U16(next, 24);
  } else {
    out->record = copy;
    return plat::NOERROR;
  }
  const std::uint16_t shown_w = plat::LoadU16(copy + 6);
  const std::uint16_t shown_h = plat::LoadU16(copy + 8);
  const bool in_pixels = copy[24] >= 2 && (copy[25] & 1);
  double scale = 1.0;
  // When just one displayed side is set, its ratio to the image scales both sides. Height 1440 in
  // 1440ths of an inch, width 0 and a 200 by 192 image give 96 / 192 = 0.5, so 100 by 96.
  // Otherwise the scale stays 1 and the image's own size is used.
  if (shown_h != 0 && shown_w == 0 && h != 0) scale = in_pixels ? double(shown_h) / h : shown_h * 96.0 / 1440.0 / h;
  else if (shown_w != 0 && shown_h == 0 && w != 0) scale = in_pixels ? double(shown_w) / w : shown_w * 96.0 / 1440.0 / w;
  // Clamped before the cast, because converting a double outside the 16-bit range is undefined;
  // fractions are cut off.
  const auto cut = [](double v) { return static_cast<std::uint16_t>(std::clamp(v, 0.0, 65535.0)); };
  plat::StoreU16(copy + 8, cut(h * scale));
  plat::StoreU16(copy + 6, cut(w * scale));
  plat::StoreU16(copy + 22, 1);
  // These two bytes mark the sizes as pixels, matching the in_pixels test above; the other bits of
  // byte 25 are kept.
  copy[24] = 2;
  copy[25] |= 1;
  out->record = copy;
  return plat::NOERROR;
}
