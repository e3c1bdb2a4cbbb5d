// The chunk class as the session sees it: an object tied to one session and one item that joins the
// session's live-chunk list when made and leaves it when deleted. The chunk subsystem fills in the rest.
#pragma once
#include <cstdint>

#include "platform/core/memory.h"
#include "session/lsxsessi.h"

struct RenderContext;
class NuvexRTChunk;
struct chunkdef_info;

// The ActOnText callback that a chunk's state slot holds: rendered text handed out to the caller.
using ChunkActOnTextFn = void (*)(NuvexRTChunk* chunk, const char* text, std::uint16_t length);

// Field-record buffers of a chunk's state: the records of one form field (0xFF8A, 0xFFB0, 0xFFFE,
// 0xFFF7, 0xFF7A), filled by the record copier and written by the field writer.
inline constexpr int kFieldRecordBuffers = 5;
inline constexpr std::uint32_t kFieldRecordBufferSize = 65406;

struct chunkstate_info {
  chunkdef_info* definitions = nullptr;
  void* act_on_text = nullptr;       // callbacks, null when unset
  void* query_link_data = nullptr;
  void* query_export_names = nullptr;
  plat::MEMHANDLE field_handles[kFieldRecordBuffers] = {};
  std::uint8_t* field_records[kFieldRecordBuffers] = {};
};

class NuvexRTChunk {
 public:
  explicit NuvexRTChunk(LSXLsiSession* owner, NuvexRTItem* owning_item = nullptr)
      : session(owner), item(owning_item) {
    if (session) session->AddToRTCHUNKList(this);
  }
  ~NuvexRTChunk() {
    ReleaseFieldRecordBuffers();
    if (session) session->RemoveFromRTCHUNKList(this);
  }
  NuvexRTChunk(const NuvexRTChunk&) = delete;
  NuvexRTChunk& operator=(const NuvexRTChunk&) = delete;

  // The number value of a property of what the chunk covers ("GraphicWidth", "GraphicHeight": pixels
  // of the first image or bitmap header of the item's body; 0 when there is none).
  double GetPropertyNumber(const char* name);

  // Frees the field-record buffers of the state (they belong to one operation).
  void ReleaseFieldRecordBuffers() {
    for (int i = 0; i < kFieldRecordBuffers; ++i) {
      if (state_block.field_handles[i]) {
        if (state_block.field_records[i]) plat::MemUnlock(state_block.field_handles[i]);
        plat::MemFree(state_block.field_handles[i]);
      }
      state_block.field_handles[i] = 0;
      state_block.field_records[i] = nullptr;
    }
  }

  LSXLsiSession* session = nullptr;
  NuvexRTItem* item = nullptr;
  NuvexRTChunk* next_chunk = nullptr;  // link of the session's live-chunk list
  std::uint16_t TargetType = 0;        // 4: Section
  std::uint16_t last_notes_status = 0;
  std::uint16_t last_program_code = 0;
  // Text-search switches.
  std::uint16_t AccentSensitive = 1;
  std::uint16_t CaseSensitive = 0;
  std::uint16_t RegularExpression = 0;
  std::uint16_t SearchWordBoundaries = 0;
  std::uint16_t TextWildcards = 0;
  std::uint16_t suppress_user_replace = 0;  // the user text replacement does nothing while set
  const char* user_font = nullptr;          // font text of the user text replacement, or null
  chunkstate_info state_block{};
  chunkstate_info* state = &state_block;

  // Rendering: the context of the rendering in progress and the reply texts of the QueryLinkData and
  // QueryExportNames events (read after the events).
  RenderContext* render_context = nullptr;
  char* link_data_reply = nullptr;
  char* export_file_reply = nullptr;
  char* export_url_reply = nullptr;

  // Calls the ActOnText callback (chunk, text, length) when one is set.
  void RaiseActOnText(const char* text, std::uint16_t length) {
    if (state && state->act_on_text) reinterpret_cast<ChunkActOnTextFn>(state->act_on_text)(this, text, length);
  }
};
