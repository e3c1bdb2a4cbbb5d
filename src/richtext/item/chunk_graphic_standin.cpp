// The chunk's graphic size properties as the design-note finders need them until the chunk's property
// readers arrive: the pixel size of the first image header (CDIMAGEHEADER) or bitmap header
// (CDBITMAPHEADER) of the item's body.
#include <cstring>

#include "platform/cd/header.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/pool.h"

namespace {

constexpr std::uint16_t kSigImageHeader = 125;

}  // namespace

double NuvexRTChunk::GetPropertyNumber(const char* name) {
  if (!name || !item || !item->state || !item->IsConnected) return 0;
  const bool width = std::strcmp(name, "GraphicWidth") == 0;
  const bool height = std::strcmp(name, "GraphicHeight") == 0;
  if (!width && !height) return 0;
  rtitem_state_info* st = item->state;
  if (!st->loaded_body) st->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
  for (const cdrecord_info* r = st->loaded_body ? st->loaded_body->first_record : nullptr; r; r = r->next) {
    if (r->signature == kSigImageHeader && r->record_length >= 12) {
      return plat::cd::LoadU16(r->data + (width ? 8 : 10));
    }
    if (r->signature == SIG_CD_BITMAPHEADER && r->record_length >= 26) {
      return plat::cd::LoadU16(r->data + (width ? 22 : 24));
    }
  }
  return 0;
}
