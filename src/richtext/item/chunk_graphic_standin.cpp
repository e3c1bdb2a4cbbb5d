// Stand-ins of chunk operations until the chunk engine provides them: the chunk's graphic size properties
// as the design-note finders need them (the pixel size of the first image header or bitmap header of the
// item's body), and the bitmap conversion that design element creation calls (see
// chunk_graphic_standin.h).
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "platform/cd/walk.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/chunk_graphic_standin.h"
#include "richtext/item/itemwrite.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/writeback.h"
#include "richtext/records/writer.h"
#include "platform/core/text.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/pool.h"

namespace {

constexpr std::uint16_t kSigImageHeader = 125;

}  // namespace

namespace {

// Pixels of the first image header or bitmap header of the item's body (0 when there is none).
double GraphicPixels(NuvexRTChunk* chunk, bool width) {
  NuvexRTItem* item = chunk->item;
  if (!item || !item->state || !item->IsConnected) return 0;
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

constexpr std::uint16_t kGetText = 9;
constexpr std::uint16_t kGetGraphicHeight = 29;
constexpr std::uint16_t kGetGraphicWidth = 31;

}  // namespace

bool InterimChunkProperty(NuvexRTChunk* chunk, std::uint16_t get_op, std::string* text, double* number) {
  if (!chunk) return false;
  if (get_op == kGetGraphicWidth || get_op == kGetGraphicHeight) {
    *number = GraphicPixels(chunk, get_op == kGetGraphicWidth);
    char formatted[32];
    std::snprintf(formatted, sizeof formatted, "%g", *number);
    *text = formatted;
    return true;
  }
  if (get_op != kGetText) return false;
  // The chunk's text: its plain-text rendering.
  text->clear();
  *number = 0;
  if (char* rendered = chunk->GenerateHTML("", "Plain Text", "", 0)) {
    *text = rendered;
    PoolFree(chunk->session, __LINE__, "chunk text", rendered);
  }
  return true;
}

// ---- STAND-IN for the chunk operation of design element creation (replace with the chunk engine's
// ConvertBitmaps) ----

plat::STATUS ChunkConvertBitmaps(NuvexRTChunk*, const char*) { return plat::ERR_FEATURE_UNAVAILABLE; }
