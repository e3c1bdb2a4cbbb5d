// Pass-through HTML on or off: markers inside a target dropped, one bracket around it.
#include "richtext/ops/passthruhtml.h"

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"

namespace {

bool IsLastRecord(const cdrecord_info* node) { return node && (!node->next || node->next->record_length == 0); }

plat::STATUS WriteMarker(AlterContext* c, std::uint16_t sig) {
  std::uint8_t marker[8] = {};
  plat::cd::StoreU16(marker, sig);
  plat::cd::StoreU16(marker + 2, sizeof marker);
  if (c->item) c->item->Modified = 1;
  return AppendCDRecord(marker, sig, sizeof marker, &c->out);
}

}  // namespace

plat::STATUS ActPassthruHTML(const std::uint8_t*, std::uint16_t signature, std::uint32_t, AlterContext* c,
                             RecordActionOutput* out) {
  const bool on = c->arg1 != 0;
  const cdrecord_info* node = c->current_record;
  // Switching on, the result flag says that the target's last record so far is the item's closing end.
  c->result_flag = 0;
  if (signature == SIG_CD_HTMLBEGIN) {
    if (on && c->current_record_number == 1) return plat::NOERROR;  // the item's own opening stays
    if (!on) c->passthru_open = 1;
  } else if (signature == SIG_CD_HTMLEND) {
    if (on && IsLastRecord(node)) {
      c->result_flag = 1;
      return plat::NOERROR;
    }
    if (!on) c->passthru_open = 0;
  } else {
    return plat::NOERROR;
  }
  out->length = 0;
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

plat::STATUS BracketPassthruHTML(AlterContext* c, bool before) {
  const bool on = c->arg1 != 0;
  const cdrecord_info* first = c->current_record;
  if (on && before) {
    // Already open, or the item's own opening marker starts the target: nothing to add.
    const bool item_opening = first && first->signature == SIG_CD_HTMLBEGIN && c->current_record_number == 1;
    return c->out.inside_html || item_opening ? plat::NOERROR : WriteMarker(c, SIG_CD_HTMLBEGIN);
  }
  if (on) return c->result_flag || !c->out.inside_html ? plat::NOERROR : WriteMarker(c, SIG_CD_HTMLEND);
  if (before) {
    c->passthru_open = 0;
    if (!c->out.inside_html) return plat::NOERROR;
    c->passthru_open = 1;  // reopened after the target
    return WriteMarker(c, SIG_CD_HTMLEND);
  }
  return c->passthru_open && !c->out.inside_html ? WriteMarker(c, SIG_CD_HTMLBEGIN) : plat::NOERROR;
}
