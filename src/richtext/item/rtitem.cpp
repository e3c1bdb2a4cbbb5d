// The rich text item object: fields and defaults, construction, disconnection, destruction, the
// style-mapping lists, the chunk-definition chain release and the item fingerprint.
#include "richtext/item/rtitem.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/records/cdrecord.h"
#include "session/lsxsessi.h"
#include "session/pool.h"

const char kDefaultActionHotspotFont[] = "DARKGREEN +UNDERLINE";
const char kDefaultURLFont[] = "BLUE +UNDERLINE";
const char kDefaultHyperlinkFont[] = "BLUE +UNDERLINE";
const char kDefaultHighlightFont[] = "RED +BOLD";
const char kDefaultPermanentPenFont[] = "BLUE +BOLD";
const char kDefaultPopUpFont[] = "Highlight";
const char kDefaultImportExportFile[] = "default.cd";

thread_local std::uint16_t g_SuppressMessages = 1;
thread_local std::uint32_t g_ClientPreference = 1;

namespace {

constexpr const char* kFileTag = "rtitemi";

// The faces every item starts with, in table order. A lookup by id finds the first entry of that id.
struct InitialFace {
  std::uint8_t id;
  std::string_view name;
};
constexpr InitialFace kInitialFaces[] = {
    {0, "Default Serif"}, {1, "Default Sans Serif"}, {2, "Default MultiLingual"}, {4, "Default Monospace"},
    {3, "Default User Interface"}, {4, "COURIER"}, {0, "Roman"}, {1, "Swiss"},
};
// Each name fits a face slot with its terminating zero, so the constructor copies it whole.
static_assert(std::ranges::all_of(kInitialFaces, [](const InitialFace& f) { return f.name.size() < kFaceNameSize; }));
static_assert(std::size(kInitialFaces) <= kFaceTableSize);

void FreeText(char*& text) {
  std::free(text);
  text = nullptr;
}

void FreeSpecText(const char*& text, const char* shared_default) {
  if (text && text != shared_default) std::free(const_cast<char*>(text));
  text = shared_default;
}

void ReleaseBody(LSXLsiSession* session, rtbody_info*& body) {
  if (!body) return;
  FreeRecordBody(session, body);
  PoolFree(session, __LINE__, kFileTag, body);
  body = nullptr;
}

void ReleaseBlock(LSXLsiSession* session, PoolBlock*& block, std::uint8_t*& data) {
  if (block) PoolReleaseBlock(session, block);
  block = nullptr;
  data = nullptr;
}

}  // namespace

NuvexRTItem::NuvexRTItem(LSXLsiSession* owner)
    : session(owner),
      ActionHotspotFont(kDefaultActionHotspotFont),
      URLFont(kDefaultURLFont),
      HyperlinkFont(kDefaultHyperlinkFont),
      HighlightFont(kDefaultHighlightFont),
      PermanentPenFont(kDefaultPermanentPenFont),
      PopUpFont(kDefaultPopUpFont),
      ImportExportFile(kDefaultImportExportFile) {
  // The members' initialisers give the zero state (client preference 1, load switch 0, no attachments);
  // the face table is left unwritten past the faces set below.
  state = new rtitem_state_info;

  // Default text header: signature 0xFF85, length 8, then the default font as a FONTID (face,
  // attributes, colour, point size).
  std::uint8_t* header = state->default_text_header;
  header[0] = 0x85;
  header[1] = 0xFF;
  header[2] = 8;
  header[3] = 0;
  header[4] = default_font_face;
  header[5] = default_font_attributes;
  header[6] = default_font_colour;
  header[7] = default_font_size;
  std::memcpy(state->current_text_header, header, sizeof state->current_text_header);

  g_SuppressMessages = SuppressMessages;
  state->ClientPreference = 1;
  g_ClientPreference = state->ClientPreference;

  int i = 0;
  for (const InitialFace& face : kInitialFaces) {
    state->faces[i] = rtitem_face_info{};
    state->faces[i].face_id = face.id;
    // The slot is zero-filled and longer than the name (checked above): the terminator is already there.
    std::memcpy(state->faces[i].name, face.name.data(), face.name.size());
    ++i;
  }
  state->face_count = static_cast<std::uint16_t>(i);
  state->load_switch = 1;

  if (session) session->AddToRTITEMList(this);
}

void NuvexRTItem::ClearStyleMappings() { ClearStyleMappings(0); }

void NuvexRTItem::ClearStyleMappings(int internal) {
  if (!state) return;
  _StyleMapping_Info*& head = internal ? state->internal_style_mappings : state->user_style_mappings;
  while (head) {
    _StyleMapping_Info* next = head->next;
    delete head;
    head = next;
  }
}

void NuvexRTItem::CleanupArgBuffer(std::uint16_t) {}

// Releases what the state holds (step 2 of both disconnection and destruction).
static void ReleaseStateContents(NuvexRTItem* item) {
  rtitem_state_info* st = item->state;
  if (!st) return;
  item->ClearStyleMappings(0);
  item->ClearStyleMappings(1);
  ReleaseBlock(item->session, st->conversion_output_block, st->conversion_output);
  ReleaseBody(item->session, st->loaded_body);
  ReleaseBody(item->session, st->output_body);
  ReleaseBlock(item->session, st->conversion_staging_block, st->conversion_staging);
  FreeChunkDefList(st->chunk_defs);
  st->chunk_defs = nullptr;
}

void NuvexRTItem::CleanupTraces() {
  IsConnected = 0;
  FreeText(Server);
  FreeText(FilePath);
  ReleaseStateContents(this);
  if (state) state->load_damage = 0;  // a new connect loads afresh
  FreeText(FieldName);

  const bool borrowed = state && state->borrowed_handles;
  if (note_handle && !borrowed) plat::nsf::NoteClose(note_handle);
  note_handle = 0;
  if (db_handle && !borrowed) plat::nsf::DbClose(db_handle);
  db_handle = 0;

  if (!default_chunk) {
    default_chunk = DefineChunk("Everything");
  } else if (default_chunk->item) {
    // The default chunk survives, detached from the item and emptied.
    default_chunk->item = nullptr;
  }
  // Every other chunk of this item goes.
  for (bool again = true; again && session;) {
    again = false;
    for (NuvexRTChunk* chunk = session->live_chunks; chunk; chunk = chunk->next_chunk) {
      if (chunk->item == this && chunk != default_chunk) {
        delete chunk;
        again = true;
        break;
      }
    }
  }
}

NuvexRTItem::~NuvexRTItem() {
  FreeText(Server);
  FreeText(FilePath);
  FreeText(FieldName);
  ReleaseStateContents(this);
  FreeSpecText(ActionHotspotFont, kDefaultActionHotspotFont);
  FreeSpecText(URLFont, kDefaultURLFont);
  FreeSpecText(HyperlinkFont, kDefaultHyperlinkFont);
  FreeSpecText(HighlightFont, kDefaultHighlightFont);
  FreeSpecText(PermanentPenFont, kDefaultPermanentPenFont);
  FreeSpecText(PopUpFont, kDefaultPopUpFont);
  FreeSpecText(ImportExportFile, kDefaultImportExportFile);

  // Closes what the item owns, after telling the items that borrow its note.
  ReleaseHandles();

  delete default_chunk;
  default_chunk = nullptr;
  for (bool again = true; again && session;) {
    again = false;
    for (NuvexRTChunk* chunk = session->live_chunks; chunk; chunk = chunk->next_chunk) {
      if (chunk->item == this) {
        delete chunk;
        again = true;
        break;
      }
    }
  }
  DeleteRTItemState(state);
  state = nullptr;
  source_note_handle = 0;
  if (session) session->RemoveFromRTITEMList(this);
}

namespace {

// The last `digits` characters of a number formatted with at least that many digits.
void PutDigits(char* at, std::uint32_t value, int digits) {
  char work[72];
  const int n = std::snprintf(work, sizeof work, "%.*ld", digits, static_cast<long>(static_cast<std::int32_t>(value)));
  const int from = n > digits ? n - digits : 0;
  std::memcpy(at, work + from, static_cast<std::size_t>(n - from));
}

}  // namespace

plat::STATUS NuvexRTItem::CalculateRTItemCRC(char* text, std::uint16_t lengthDigits, std::uint16_t sumDigits) {
  if (!text) return plat::ERR_BAD_PARAM;
  text[0] = '\0';
  if (!IsConnected || !note_handle) return plat::NOERROR;
  if (lengthDigits > 63 || sumDigits > 63) return plat::ERR_BAD_PARAM;
  const int p = lengthDigits, q = sumDigits;
  std::memset(text, '0', static_cast<std::size_t>(p + 2 * q));
  text[p + 2 * q] = '\0';
  if (p == 0 && q == 0) return plat::NOERROR;

  const char* name = FieldName ? FieldName : "";
  plat::nsf::ItemRef item;
  plat::STATUS status = plat::nsf::ItemFind(note_handle, name, &item);
  if (status != plat::NOERROR) return status;

  std::uint32_t total = 0, sum = 0, weighted = 0;
  for (bool first = true;; first = false) {
    if (p > 0) total += item.value_length;
    if (q > 0) {
      std::span<const std::uint8_t> value;
      status = plat::nsf::ItemValue(note_handle, item.id, &value);
      if (status != plat::NOERROR) return status;
      for (std::size_t i = 0; i < value.size(); ++i) {
        sum += value[i];
        if (first) weighted += value[i] * static_cast<std::uint32_t>(i % 128);
      }
    }
    status = plat::nsf::ItemFindNext(note_handle, item.id, name, &item);
    if (status == plat::ERR_ITEM_NOT_FOUND) {
      status = plat::NOERROR;
      break;
    }
    if (status != plat::NOERROR) return status;
  }
  if (p > 0) PutDigits(text, total, p);
  if (q > 0) {
    PutDigits(text + p, sum, q);
    PutDigits(text + p + q, weighted, q);
  }
  return status;
}
