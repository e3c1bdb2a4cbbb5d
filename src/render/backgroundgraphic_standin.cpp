// STAND-IN (see backgroundgraphic_standin.h): the background item's first graphic, its format read from
// the records of its group and its picture encoded in base64.
#include "render/backgroundgraphic_standin.h"

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "render/tablenav.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/chunk_graphic_standin.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagesize.h"
#include "session/base64.h"
#include "session/lsxsessi.h"

namespace {

constexpr std::uint16_t kSigImageByteForm = 82;
constexpr std::uint16_t kSigResourceReference = 0xFFF6;


bool IsResourceRecord(std::uint16_t s) { return s == kSigResourceReference || s == 0xFF71 || s == 0xFF78 || s == 0xFF5A; }
bool IsImageResourceReference(const cdrecord_info* r) {
  return r && r->signature == kSigResourceReference && RecordU16(r, 8) == 3 && RecordU16(r, 10) == 19;
}


// The format of a graphic read from the records of its group, as the chunk property "GraphicFormat"
// gives it.
void ReadFormat(const cdrecord_info* first, const cdrecord_info* end, BackgroundGraphic* g) {
  for (const cdrecord_info* r = first; r && r != end; r = r->next) {
    if (r->signature == SIG_CD_BITMAPHEADER) {
      g->format = "Notes Bitmap";
      return;
    }
    if (r->signature == SIG_CD_STORAGELINK && RecordU16(r, 4) == 4) {
      g->format = "URL reference";
      return;
    }
    if (r->signature != SIG_CD_IMAGEHEADER) continue;
    const std::uint16_t type = RecordU16(r, 6);
    g->format = type == 2 ? "JPEG" : type == 1 ? "GIF" : (r->next && r->next->signature == kSigImageByteForm) ? "PNG" : "GIF";
    g->image_header = r;
    if (RecordU32(r, 16) == 0) {
      // No picture of its own: a reference to a named image resource may follow.
      const cdrecord_info* s = r->next;
      while (s && s->signature != SIG_CD_TEXT && s->signature != SIG_CD_HOTSPOTEND && !IsResourceRecord(s->signature) &&
             s->signature != SIG_CD_STORAGELINK)
        s = s->next;
      if (IsImageResourceReference(s)) {
        const bool formula = (RecordU32(s, 4) & 1) != 0;
        g->format += formula ? " Image Resource (formula)" : " Image Resource";
        if (!formula) {
          // The name follows the fixed part, the server and file hints and the replica id.
          const std::uint32_t at = 34u + RecordU16(s, 14) + RecordU16(s, 16);
          const std::uint32_t n = RecordU16(s, 12);
          if (s->data && s->record_length >= at + n)
            g->offset.assign(reinterpret_cast<const char*>(s->data) + at, n);
        }
      }
    }
    return;
  }
}

}  // namespace

bool ReadBackgroundGraphic(LSXLsiSession* session, std::uint32_t note, const char* item_name, BackgroundGraphic* g) {
  NuvexRTItem item(session);
  if (item.ConnectBackend(note, item_name, 0) != plat::NOERROR || !item.IsConnected || !item.state) return false;
  std::unique_ptr<NuvexRTChunk> everything(item.DefineChunk("Everything"));
  if (!everything || everything->GetCount("Graphic") < 1) return false;
  ChunkConvertBitmaps(everything.get(), "");
  if (!item.state->loaded_body) item.state->loaded_body = LoadItemRecords(&item, 1, nullptr, 0, nullptr, nullptr);
  if (!item.state->loaded_body) return false;
  std::unique_ptr<NuvexRTChunk> chunk(item.DefineChunk("Graphic 1"));
  if (!chunk) return false;
  const std::vector<std::uint32_t> ordinals = ChunkTargetOrdinals(chunk.get());
  const cdrecord_info* first = nullptr;
  const cdrecord_info* end = nullptr;
  for (const cdrecord_info* r = item.state->loaded_body->first_record; r; r = r->next) {
    const std::size_t i = r->record_number ? r->record_number - 1 : 0;
    const bool inside = i < ordinals.size() && ordinals[i] == 1;
    if (inside && !first) first = r;
    if (!inside && first) {
      end = r;
      break;
    }
  }
  if (!first) return false;
  ReadFormat(first, end, g);
  // The records belong to the temporary item: the picture is encoded while it lives.
  if (g->image_header) {
    const std::uint32_t length = Base64LengthOfImage(g->image_header, 0, 0);
    if (length && length < kBackgroundEncodedLimit) {
      g->encoded.assign(length + 4, '\0');
      std::uint32_t count = 0;
      if (EncodeImageBase64(session, std::span<char>(g->encoded), g->image_header, nullptr, 0, 0, nullptr, &count) ==
          plat::NOERROR)
        g->encoded.resize(std::min<std::size_t>(count, g->encoded.size()));
      else
        g->encoded.clear();
    }
    g->image_header = nullptr;
  }
  return true;
}

