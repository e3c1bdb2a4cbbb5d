// NuvexRTChunk: a defined portion of one rich-text item. The object (its switches, its state record
// chunkstate_info and the session's live-chunk list), giving it a definition (DefineChunk,
// DefineSubChunk, CalculateDefinition) and the MIME entry point that only checks and saves.
#pragma once
#include <cstdint>

#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "richtext/chunk/chunkdef.h"
#include "session/lsxsessi.h"

struct RenderContext;
class NuvexRTChunk;

inline constexpr std::uint16_t kChunkStateTag = 2660;

// The ActOnText callback that a chunk's state slot holds: rendered text handed out to the caller.
using ChunkActOnTextFn = void (*)(NuvexRTChunk* chunk, const char* text, std::uint16_t length);

// Field-record buffers of a chunk's state: the records of one form field (0xFF8A, 0xFFB0, 0xFFFE,
// 0xFFF7, 0xFF7A), filled by the record copier and written by the field writer; they belong to one
// operation.
inline constexpr int kFieldRecordBuffers = 5;
inline constexpr std::uint32_t kFieldRecordBufferSize = 65406;

// One entry of the import list that the item's MIME conversion leaves in the chunk state: it owns a data
// block and three texts (plain heap memory).
struct chunkimport_info {
  void* data = nullptr;
  char* texts[3] = {};
  chunkimport_info* next = nullptr;
};

// The chunk's state record, owned by the chunk.
struct chunkstate_info {
  std::uint16_t tag = kChunkStateTag;
  std::uint32_t reserved[2] = {};
  std::uint32_t pass_again = 0;             // set by the link-matching action when it rewrote a record
  chunkdef_info* chain = nullptr;           // the definition chain
  char* owned_buffers[2] = {};              // plain heap memory, freed with the chunk
  plat::MEMHANDLE field_handles[kFieldRecordBuffers] = {};  // work buffers of a new field's records
  std::uint8_t* field_records[kFieldRecordBuffers] = {};     // their locked addresses
  chunkimport_info* import_list = nullptr;
  std::uint32_t import_value = 0;
  std::uint32_t reserved2 = 0;
  RenderContext* render_context = nullptr;  // the rendering running over the chunk, if any
  std::uint32_t single_target = 0;          // every node selects exactly one element
  void* act_on_text = nullptr;              // callbacks, null when unset (act_on_text: ChunkActOnTextFn)
  void* query_link_data = nullptr;
  void* query_export_names = nullptr;
  std::uint16_t sort_count = 0;
  std::uint8_t* sort_entries = nullptr;     // 18-byte entries from the session pool, key text at byte 8
};

// Zero state with the tag.
void InitChunkState(chunkstate_info* state);
// Frees the import list and the definition chain, then initialises the record again.
void ReleaseChunkState(chunkstate_info* state);

class NuvexRTChunk {
 public:
  explicit NuvexRTChunk(LSXLsiSession* owner, NuvexRTItem* owning_item = nullptr);
  ~NuvexRTChunk();
  NuvexRTChunk(const NuvexRTChunk&) = delete;
  NuvexRTChunk& operator=(const NuvexRTChunk&) = delete;

  // Gives the chunk the chain of `definition` (and binds it to `on`, when given); the chunk itself, or
  // null when an item is not connected or the text does not parse (the chunk then has no chain).
  NuvexRTChunk* DefineChunk(NuvexRTItem* on, const char* definition);
  // A new chunk on the same item: this chunk's nodes (scope, type and ranges) followed by the parsed
  // sub-definition; null when it does not parse.
  NuvexRTChunk* DefineSubChunk(const char* definition);
  // Writes the canonical text of `chain` into `buffer` (at least kMaxDefinitionLength + 1 bytes).
  static void CalculateDefinition(const chunkdef_info* chain, char* buffer);
  // The entry checks of an alteration for a MIME field and its tail (save when AutoSave is on); runs no
  // operation. The outcome is the chunk's last status.
  void AlterMIME(std::uint16_t op, std::uint16_t n1, std::uint16_t n2, std::uint16_t n3, std::uint16_t n4,
                 const char* data, const char* second, const char* sub_definition, NuvexRTChunk* other);

  // The number value of a property of what the chunk covers ("GraphicWidth", "GraphicHeight": pixels
  // of the first image or bitmap header of the item's body; 0 when there is none).
  double GetPropertyNumber(const char* name);

  // Frees the field-record buffers of the state (they belong to one operation).
  void ReleaseFieldRecordBuffers();

  // Calls the ActOnText callback (chunk, text, length) when one is set.
  void RaiseActOnText(const char* text, std::uint16_t length) {
    if (state && state->act_on_text) reinterpret_cast<ChunkActOnTextFn>(state->act_on_text)(this, text, length);
  }

  // Recomputes Definition and TargetType from the chain.
  void RefreshDefinition();
  chunkdef_info* Chain() const { return state ? state->chain : nullptr; }

  // ---- fields, in order ----
  LSXLsiSession* session = nullptr;
  NuvexRTItem* item = nullptr;
  NuvexRTChunk* next_chunk = nullptr;  // link of the session's live-chunk list
  char* Definition = nullptr;          // canonical text of the chain (plain heap memory)
  char* UnzoomedDefinition = nullptr;
  std::uint16_t TargetType = 0;
  std::uint16_t last_notes_status = 0;  // status of the last operation; 0 = success
  std::uint16_t last_program_code = 0;
  std::uint16_t AccentSensitive = 1;
  std::uint16_t CaseSensitive = 0;
  std::uint16_t RegularExpression = 0;
  std::uint16_t SearchWordBoundaries = 0;
  std::uint16_t SetImpliedProperties = 0;
  std::uint16_t TextWildcards = 0;
  std::uint32_t position = 1;  // 1 append / after the target, 0 insert / before it
  std::uint32_t reserved = 0;
  std::uint16_t link_kind = 0;
  std::uint16_t action_value = 0;
  char* event_strings[6] = {};  // event return strings 1 to 6 (plain heap memory)
  std::uint32_t event_string_capacity = 0;  // bytes held by event return string 1 (0 while it is unset)
  std::uint16_t event_write_position = 0;   // where the next entry of its message list goes
  chunkstate_info* state = nullptr;

  std::uint16_t suppress_user_replace = 0;  // the user text replacement does nothing while set
  const char* user_font = nullptr;          // font text of the user text replacement, or null

  // Rendering: the context of the rendering in progress and the reply texts of the QueryLinkData and
  // QueryExportNames events (read after the events).
  RenderContext* render_context = nullptr;
  char* link_data_reply = nullptr;
  char* export_file_reply = nullptr;
  char* export_url_reply = nullptr;
};
