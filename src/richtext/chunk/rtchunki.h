// The chunk class as the session sees it: an object tied to one session and one item that joins the
// session's live-chunk list when made and leaves it when deleted. The chunk subsystem fills in the rest.
#pragma once
#include <cstdint>

#include "session/lsxsessi.h"

struct RenderContext;
class NuvexRTChunk;
// Event callbacks of a chunk: its ActOnText (rendered text handed out), QueryLinkData and
// QueryExportNames events. The reply texts are read after the call.
using ChunkActOnTextFn = void (*)(NuvexRTChunk* chunk, const char* text, std::uint16_t length);
using ChunkQueryLinkDataFn = void (*)(NuvexRTChunk* chunk, const char* text, std::uint16_t a, std::uint16_t kind,
                                      const char* link, const char* t1, const char* t2, const char* t3,
                                      const char* t4, const char* t5);
using ChunkQueryExportNamesFn = void (*)(NuvexRTChunk* chunk, const char* kind, const char* file_path,
                                         const char* url_path);

class NuvexRTChunk {
 public:
  explicit NuvexRTChunk(LSXLsiSession* owner, NuvexRTItem* owning_item = nullptr)
      : session(owner), item(owning_item) {
    if (session) session->AddToRTCHUNKList(this);
  }
  ~NuvexRTChunk() {
    if (session) session->RemoveFromRTCHUNKList(this);
  }
  NuvexRTChunk(const NuvexRTChunk&) = delete;
  NuvexRTChunk& operator=(const NuvexRTChunk&) = delete;

  LSXLsiSession* session = nullptr;
  NuvexRTItem* item = nullptr;
  NuvexRTChunk* next_chunk = nullptr;  // link of the session's live-chunk list

  // Rendering: the context of the rendering in progress, the event slots and reply texts, and the
  // last status (u16) that the renderer's destinations report failures through.
  RenderContext* render_context = nullptr;
  ChunkActOnTextFn act_on_text = nullptr;
  ChunkQueryLinkDataFn query_link_data = nullptr;
  ChunkQueryExportNamesFn query_export_names = nullptr;
  char* link_data_reply = nullptr;
  char* export_file_reply = nullptr;
  char* export_url_reply = nullptr;
  std::uint16_t last_status_word = 0;

  void RaiseActOnText(const char* text, std::uint16_t length) {
    if (act_on_text) act_on_text(this, text, length);
  }
};
