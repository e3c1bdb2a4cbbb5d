// Stand-ins of chunk operations until the chunk engine provides them: the chunk's graphic size properties
// as the design-note finders need them (the pixel size of the first image header or bitmap header of the
// item's body), and the graphic operations that design element creation calls (see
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

// ---- STAND-INS for the chunk operations of design element creation (replace with the chunk engine's
// AppendGraphic and ConvertBitmaps) ----

namespace {

bool Usable(const NuvexRTChunk* chunk) {
  return chunk && chunk->item && chunk->item->note_handle && chunk->item->FieldName;
}

}  // namespace

plat::STATUS ChunkAppendGraphic(NuvexRTChunk* chunk, const char* kind, const char* path, const char*) {
  if (!Usable(chunk) || !chunk->item->state || !kind || !path || !plat::EqualsNoCase(kind, "File"))
    return plat::ERR_BAD_ARGUMENT_SYS;
  const std::string_view name = path;
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  std::uint16_t type = 0;
  if (plat::EqualsNoCase(ext, ".gif")) type = 1;
  else if (plat::EqualsNoCase(ext, ".jpg") || plat::EqualsNoCase(ext, ".jpeg")) type = 2;
  else if (plat::EqualsNoCase(ext, ".png")) type = 3;
  else return plat::ERR_FEATURE_UNAVAILABLE;  // other files wait for the graphic builder
  NuvexRTItem* item = chunk->item;
  auto context = std::make_unique<AlterContext>();
  context->session = item->session;
  context->item = item;
  context->chunk = chunk;
  context->out.session = item->session;
  context->out.target_item = item;
  item->FreeOutputBody();
  item->FreeLoadedBody();
  item->state->loaded_body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
  // The item's records, then the picture at the end ("Everything" appends after the last record).
  plat::STATUS status = StartOutputSegment(&context->out);
  for (const cdrecord_info* n = item->state->loaded_body ? item->state->loaded_body->first_record : nullptr;
       status == plat::NOERROR && n; n = n->next) {
    if (n->record_length > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
    status = AppendCDRecord(n->data, n->signature, static_cast<std::uint16_t>(n->record_length), &context->out);
  }
  if (status == plat::NOERROR)
    status = AppendImageFromFile(path, type, context.get(), 0, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  if (status == plat::NOERROR) status = CloseOutputSegment(&context->out);
  if (status == plat::NOERROR) status = ReplaceItemRecords(item->state->output_body, item);
  if (status != plat::NOERROR) ReleaseOutputHandles(&context->out, 0);
  item->FreeOutputBody();
  item->FreeLoadedBody();
  return status;
}

plat::STATUS ChunkConvertBitmaps(NuvexRTChunk*, const char*) { return plat::ERR_FEATURE_UNAVAILABLE; }
