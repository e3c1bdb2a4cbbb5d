// The rendering entry points of NuvexRTChunk: GenerateHTML (page into memory, a file or the text event),
// GenerateHTMLToEPub (an XHTML page into a zip entry), GenerateHTMLForDesignInPlace (the design rendered
// back into the item) and GenerateHTMLToMime (the HTML of one MIME message). Each obtains a render
// context (a new one, or the one the session keeps for "CacheContext="), sets the defaults of its kind,
// has the page generator do the work, hands back the result and releases or resets the context.
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/status.h"
#include "platform/nsf/database.h"
#include "platform/nsf/note.h"
#include "platform/os/files.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

constexpr char kFileTag[] = "rtchunki";

// Option defaults of GenerateHTML, which the others build on.
void HtmlDefaults(RenderContext* c) {
  c->ForceFontSize = 1;
  c->ForceFontFace = 1;
  c->OptionFlags1 = (c->OptionFlags1 | 0x1 | 0x40 | 0x200 | 0x4000 | 0x8000) & ~0x8u;
  c->OptionFlags2 |= 0x1 | 0x2000 | 0x4000 | 0x8000;
  c->OptionFlags3 |= 0x8;
  c->OptionFlags4 |= 0x200;
  c->OptionFlags5 |= 0x20 | 0x40;
}

void DesignDefaults(RenderContext* c) {
  HtmlDefaults(c);
  c->OptionFlags1 |= 0x2;
  c->AttachmentHandling = 8;
  c->DataImageLimit = 0xFFFFFFFFu;
}

void MimeDefaults(RenderContext* c, std::uint32_t mime_mode) {
  HtmlDefaults(c);
  c->OptionFlags2 &= ~0x1u;
  if (mime_mode) {
    c->OptionFlags1 |= 0x2;
    c->OptionFlags5 |= 0x100;
  }
}

void EpubDefaults(RenderContext* c) {
  c->ForceFontSize = 1;
  c->OptionFlags1 |= 0x1 | 0x200 | 0x400 | 0x4000;
  c->OptionFlags2 |= 0x2000 | 0x8000;
  c->OptionFlags3 |= 0x800;
  c->OptionFlags5 |= 0x200 | 0x400 | 0x1000;
  if (c->MaxLineLength == 0) c->MaxLineLength = 72;
  std::snprintf(c->Extension, sizeof c->Extension, "%s", ".xhtml");
  c->NbspText = "&#160;";
}

// "CacheContext=" Yes, read from the raw option text.
bool WantsCachedContext(const char* options) {
  char value[16] = {};
  return options && GetPropertyYesNo(options, "CacheContext=", value, 0) != 0;
}

// The context of a rendering: the kept one (reset), a new kept one, or a new one for this rendering.
RenderContext* ObtainContext(LSXLsiSession* s, const char* options, bool* reused) {
  *reused = false;
  if (!s || !s->globals) return nullptr;
  if (RenderContext* kept = s->globals->cached_render_context) {
    s->ResetXMLProperties(kept);
    kept->session = s;
    *reused = true;
    return kept;
  }
  RenderContext* c = NewRenderContext(s);
  if (c && WantsCachedContext(options)) s->globals->cached_render_context = c;
  return c;
}

bool IsKept(LSXLsiSession* s, const RenderContext* c) {
  return s && s->globals && s->globals->cached_render_context == c;
}

void ClearSessionBuffers(LSXLsiSession* s) {
  s->message_buffer[0] = '\0';
  s->scratch[0] = '\0';
  s->scratch_length = 0;
}

void CloseImageDb(NuvexRTChunk* chunk, RenderContext* c) {
  if (chunk->last_notes_status || (c->OptionFlags1 & 0x4) || !c->ImageDb) return;
  plat::nsf::DbClose(c->ImageDb);
  c->ImageDb = 0;
}

void ReleaseBuffer(LSXLsiSession* s, RenderContext* c) {
  if (c->output_buffer) PoolFree(s, __LINE__, kFileTag, c->output_buffer);
  SetRenderBuffer(c, nullptr, 0);
}

// Releases a context that is not kept; the kept one is reset and stays in the session.
void FinishContext(LSXLsiSession* s, RenderContext* c) {
  if (IsKept(s, c)) {
    s->ResetXMLProperties(c);
    c->session = s;
    return;
  }
  DeleteRenderContext(s, c);
}

std::uint16_t Length(const char* options, std::uint16_t length) {
  if (length || !options) return length;
  const std::size_t n = std::strlen(options);
  return static_cast<std::uint16_t>(n > 0xFFFF ? 0xFFFF : n);
}

}  // namespace

char* NuvexRTChunk::GenerateHTML(const char* definition, const char* output_type, const char* options,
                                 std::uint16_t length, NuvexCollection* collection, std::FILE* file,
                                 ChunkActOnTextFn act_on_text, void* query_link_data, void* query_export_names) {
  if (!output_type || !*output_type) output_type = "HTML";
  // 1. Callbacks, status and the session's buffers.
  if (!state || !session) return nullptr;
  if (act_on_text) state->act_on_text = reinterpret_cast<void*>(act_on_text);
  if (query_link_data) state->query_link_data = query_link_data;
  if (query_export_names) state->query_export_names = query_export_names;
  last_notes_status = 0;
  ClearSessionBuffers(session);
  // 2. The context and its defaults; a kept context has its options parsed here.
  bool reused = false;
  RenderContext* c = ObtainContext(session, options, &reused);
  if (!c) return nullptr;
  HtmlDefaults(c);
  state->render_context = c;
  length = Length(options, length);
  if (IsKept(session, c))
    session->PreprocessXMLProperties(c, 0, 0, output_type, options, length, file ? 1 : 0, nullptr);
  // 4. The page.
  c->collection = collection;
  GenerateXML(0, 0, definition ? definition : "", output_type, options, length, nullptr, nullptr, 0, file, nullptr,
              nullptr, collection, act_on_text, query_link_data, query_export_names);
  c->collection = nullptr;
  // 5. The text that stayed in memory.
  char* result = nullptr;
  if (session->scratch_length && c->output_buffer) {
    result = static_cast<char*>(PoolAllocatePointer(session, __LINE__, kFileTag, kRenderBufferSize, 1));
    if (result) {
      const std::uint32_t n = std::min<std::uint32_t>(session->scratch_length, kRenderBufferSize - 1);
      std::memcpy(result, c->output_buffer, n);
      result[n] = '\0';
    }
  }
  // 6-7. Image database, buffer, context, slots.
  CloseImageDb(this, c);
  ReleaseBuffer(session, c);
  FinishContext(session, c);
  state->render_context = nullptr;
  state->act_on_text = nullptr;
  state->query_link_data = nullptr;
  return result;
}

char* NuvexRTChunk::GenerateHTML(const char* definition, const char* output_type, const char* options,
                                 std::uint16_t length, NuvexCollection* collection, std::FILE* file,
                                 ChunkActOnTextFn act_on_text, void* query_link_data) {
  return GenerateHTML(definition, output_type, options, length, collection, file, act_on_text, query_link_data,
                      nullptr);
}

char* NuvexRTChunk::GenerateHTML(const char* definition, const char* output_type, const char* options,
                                 std::uint16_t length, NuvexCollection* collection, ChunkActOnTextFn act_on_text,
                                 void* query_link_data) {
  return GenerateHTML(definition, output_type, options, length, collection, nullptr, act_on_text, query_link_data,
                      nullptr);
}

char* NuvexRTChunk::GenerateHTML(const char* definition, const char* output_type, const char* options,
                                 std::uint16_t length) {
  return GenerateHTML(definition, output_type, options, length, nullptr, nullptr, nullptr, nullptr, nullptr);
}

const char* NuvexRTChunk::GenerateHTMLToEPub(zipstorage* zip, const char* entry_name, const char* options,
                                             std::uint16_t length, const char*, std::uint32_t*,
                                             NuvexCollection* collection, void* query_link_data,
                                             std::uint32_t counters[4], std::uint32_t* fifth, void*,
                                             const std::uint8_t* originator_id, std::uint16_t db_slot) {
  static const char kEmpty[] = "";
  if (!state || !session) return kEmpty;
  // 1. Callback, status, buffers and a context of its own.
  if (query_link_data) state->query_link_data = query_link_data;
  last_notes_status = 0;
  ClearSessionBuffers(session);
  RenderContext* c = NewRenderContext(session);
  if (!c) return kEmpty;
  state->render_context = c;
  // 2. Destination, defaults, counters and the originator.
  c->zip = zip;
  c->zip_entry_name = entry_name;
  c->zip_new_entry = 1;
  EpubDefaults(c);
  c->db_slot = db_slot;  // image resources are packaged per database slot
  if (counters) std::memcpy(c->mime_counters, counters, 4 * sizeof(std::uint32_t));
  if (fifth) c->mime_counters[4] = *fifth;
  if (originator_id) {
    std::memcpy(c->originator_id, originator_id, sizeof c->originator_id);
    c->originator_given = 1;
  }
  // 3. The page; the generator's last write closes the entry.
  GenerateXML(1, 0, "", "XHTML", options, Length(options, length), nullptr, nullptr, 0, nullptr, nullptr, nullptr,
              collection, nullptr, query_link_data, nullptr);
  // 4. Counters back, image database, context.
  if (counters) std::memcpy(counters, c->mime_counters, 4 * sizeof(std::uint32_t));
  if (fifth) *fifth = c->mime_counters[4];
  CloseImageDb(this, c);
  ReleaseBuffer(session, c);
  DeleteRenderContext(session, c);
  state->render_context = nullptr;
  state->act_on_text = nullptr;
  return kEmpty;
}

std::uint16_t NuvexRTChunk::GenerateHTMLForDesignInPlace(const char* options, std::uint16_t length) {
  if (!state || !session) return plat::ERR_BAD_PARAM;
  last_notes_status = 0;
  ClearSessionBuffers(session);
  bool reused = false;
  RenderContext* c = ObtainContext(session, options, &reused);
  if (!c) return plat::ERR_NO_MEMORY;
  state->render_context = c;
  length = Length(options, length);
  if (!reused) {
    DesignDefaults(c);
    if (IsKept(session, c)) session->PreprocessXMLProperties(c, 0, 0, "HTML", options, length, 0, nullptr);
  }
  GenerateXML(0, 0, "", "HTML", options, length, nullptr, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
              nullptr, nullptr);
  // The outcome of the engine is the caller's answer.
  const std::uint16_t status = last_notes_status;
  CloseImageDb(this, c);
  ReleaseBuffer(session, c);
  FinishContext(session, c);
  state->render_context = nullptr;
  state->act_on_text = nullptr;
  state->query_link_data = nullptr;
  return status;
}

void NuvexRTChunk::GenerateHTMLToMime(std::int32_t reserved, std::uint32_t mime_mode, const char* output_type,
                                      const char* options, std::uint16_t length, char* buffer,
                                      std::uint32_t* buffer_length, std::uint16_t document_number, char* part_name,
                                      std::FILE* file, const char* file_name, NuvexCollection* collection,
                                      ChunkActOnTextFn act_on_text, void* query_link_data, std::uint32_t counters[4],
                                      std::uint32_t* fifth, void* image_offsets, const std::uint8_t* originator_id,
                                      std::uint16_t db_slot) {
  if (part_name) std::memset(part_name, 0, 4);
  if (!state || !session) return;
  // 1. Status, buffers, context.
  last_notes_status = 0;
  ClearSessionBuffers(session);
  bool reused = false;
  RenderContext* c = ObtainContext(session, options, &reused);
  if (!c) return;
  state->render_context = c;
  length = Length(options, length);
  if (!reused) {
    MimeDefaults(c, mime_mode);
    if (IsKept(session, c))
      session->PreprocessXMLProperties(c, reserved, mime_mode, output_type, options, length, file ? 1 : 0, file_name);
  }
  // 2. Rendering values; the item's document note is put back afterwards.
  c->db_slot = db_slot;  // image resources are looked for in this database of the collection
  c->image_offsets = static_cast<_Image_Offset_Info*>(image_offsets);
  if (counters) std::memcpy(c->mime_counters, counters, 4 * sizeof(std::uint32_t));
  if (fifth) c->mime_counters[4] = *fifth;
  c->mime_part = 1;
  if (originator_id) {
    std::memcpy(c->originator_id, originator_id, sizeof c->originator_id);
    c->originator_given = 1;
  }
  c->note_opened = 0;
  c->improvement_count = 0;
  const std::uint32_t document_note = item ? item->source_note_handle : 0;
  // 3. The page.
  GenerateXML(reserved, mime_mode, "", output_type, options, length, buffer, buffer_length, document_number, file,
              nullptr, file_name, collection, act_on_text, query_link_data, nullptr);
  // 4. A rendering that improved on the stored form (CSS3 effects, cleared floats) is counted, and
  // counted again when it made more than five improvements.
  if ((c->OptionFlags4 & 0x8000) && c->improvement_count > 0) {
    ++c->mime_counters[0];
    if (c->improvement_count > 5) ++c->mime_counters[1];
  }
  // 5. A note the rendering opened is closed; counters go back.
  if (c->note_opened && item) {
    if (item->source_note_handle && item->source_note_handle != document_note)
      plat::nsf::NoteClose(item->source_note_handle);
    item->source_note_handle = 0;
  }
  if (item) item->source_note_handle = document_note;
  if (counters) std::memcpy(counters, c->mime_counters, 4 * sizeof(std::uint32_t));
  if (fifth) *fifth = c->mime_counters[4];
  // 6. Caller's file, or the part file attached to the note.
  if (file) {
    RunOutputSink(c, 0);
    WriteHeldFileText(c);
    std::fflush(file);
  } else if (c->part_file) {
    WriteHeldFileText(c);
    std::fflush(c->part_file);
    std::fclose(c->part_file);
    c->part_file = nullptr;
    std::vector<std::uint8_t> bytes;
    plat::STATUS s = plat::os::ReadWholeFile(c->part_file_path, &bytes);
    const std::uint32_t note = item ? item->note_handle : 0;
    if (!s) s = note ? AttachBufferAsFile(plat::nsf::NoteDb(note), note, c->part_file_name, bytes) : plat::ERR_BAD_PARAM;
    if (s) {
      // The file stays on disk for the caller; the failure is the rendering's outcome.
      ShowStatusMessage(plat::StatusText(static_cast<plat::STATUS>(s & 0x3FFF)));
      if (!last_notes_status) last_notes_status = static_cast<std::uint16_t>(s);
    } else {
      plat::os::RemoveFile(c->part_file_path);
    }
    if (session->CachedStuffExists("ActOnText"))
      session->CopyToCachedStuff(static_cast<std::uint32_t>(std::strlen(c->part_file_name)), "ActOnText",
                                 c->part_file_name, 0);
    if (part_name) std::snprintf(part_name, 256, "%s", c->part_file_name);
  }
  // 7. Length, image database, reset.
  if (buffer_length) *buffer_length = session->scratch_length;
  CloseImageDb(this, c);
  // 8. A buffer of the generator's own is released.
  if (!buffer) ReleaseBuffer(session, c);
  else SetRenderBuffer(c, nullptr, 0);
  // 9. The context.
  if (!IsKept(session, c)) state->render_context = nullptr;
  FinishContext(session, c);
}
