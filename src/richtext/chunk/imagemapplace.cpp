// The placement of a new image-map area around the record action (see imagemapplace.h).
#include "richtext/chunk/imagemapplace.h"

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/alterop.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/actonrecord.h"
#include "richtext/ops/imagemapbuilder.h"
#include "richtext/records/cdrecord.h"

namespace {

constexpr std::uint16_t kSigBegin = 221;
constexpr std::uint16_t kSigEnd = 222;
constexpr std::uint16_t kSigGraphic = 153;
constexpr std::uint16_t kSigImageMap = 0xFFF4;

// The signature a begin or end record brackets (0 for any other record).
std::uint16_t Bracketed(const cdrecord_info* r, std::uint16_t bracket) {
  return r && r->signature == bracket && r->record_length >= 6 ? plat::LoadU16(r->data + 4) : 0;
}

plat::STATUS BuildArea(AlterContext* c) {
  return BuildImageMap(c->second_text, nullptr, nullptr, nullptr, nullptr, 1, 1, c->data_text,
                       static_cast<int>(c->arg3), c);
}

}  // namespace

plat::STATUS ActOnTargetRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c) {
  if (!c || c->op != ALTER_SET_IMAGE_HOTSPOT || c->result_flag || !c->modifies || !c->current_record)
    return ActOnRecord(record, signature, length, c);
  const cdrecord_info* r = c->current_record;
  const std::uint16_t ends = Bracketed(r, kSigEnd);
  if (ends == kSigGraphic && Bracketed(r->next, kSigBegin) != kSigImageMap) {
    // A graphic without a map: its end record, then a new map holding the area.
    plat::STATUS s = ActOnRecord(record, signature, length, c);
    if (s == plat::NOERROR) s = BuildArea(c);
    if (c->item) c->item->Modified = 1;
    c->result_flag = 1;
    return s;
  }
  if (ends == kSigImageMap) {
    // The map of the graphic: the area joins it as its last, before the map's end record.
    plat::STATUS s = BuildArea(c);
    if (s == plat::NOERROR) s = ActOnRecord(record, signature, length, c);
    if (c->item) c->item->Modified = 1;
    c->result_flag = 1;
    return s;
  }
  return ActOnRecord(record, signature, length, c);
}
