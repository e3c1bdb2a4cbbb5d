// The chunk object: construction and destruction, its state record, giving it a definition, and the
// MIME entry point (see rtchunki.h).
#include "richtext/chunk/rtchunki.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/rtitem.h"
#include "session/pool.h"

namespace {

// Keeps what a chunk holds between operations: the parsed definition chain in its state record,
// the definition text and target type derived from that chain, and the heap strings that event
// handlers hand back. A successful definition ends in RefreshDefinition, so that text and type
// match the new chain. The raise functions set a flag around the handler call; SetEventRetString
// sees the flag when the handler answers and keeps a second copy as the reply to that event. A
// chunk with a session stays in the session's list from construction to destruction.
constexpr const char* kFileTag = "rtchunki.cpp";

// Uses malloc because the owners release these texts with std::free. Returns null when memory runs
// out, so Definition can be null even while a chain exists.
char* HeapText(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy) std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// Takes the head by reference and leaves it null. The next pointer is read before the node that
// holds it is deleted.
void FreeImportList(chunkimport_info*& head) {
  while (head) {
    chunkimport_info* next = head->next;
    std::free(head->data);
    for (char* text : head->texts) std::free(text);
    delete head;
    head = next;
  }
}

// A copy of the chain's nodes with scope, type and ranges only (no texts, kinds or font criteria).
chunkdef_info* CopyChainShape(const chunkdef_info* chain, chunkdef_info** last) {
  chunkdef_info* head = nullptr;
  *last = nullptr;
  for (const chunkdef_info* node = chain; node; node = node->next) {
    auto* copy = new chunkdef_info;
    copy->scope = node->scope;
    copy->target_type = node->target_type;
    copy->range_count = node->range_count;
    // range_count is copied as it stands while the loop stops at the array size, so code that
    // reads the copy must apply the same bound.
    for (std::uint32_t i = 0; i < node->range_count && i < kMaxChunkRanges; ++i) {
      copy->range_start[i] = node->range_start[i];
      copy->range_end[i] = node->range_end[i];
    }
    if (*last) (*last)->next = copy;
    else head = copy;
    *last = copy;
  }
  return head;
}

bool ItemUsable(const NuvexRTItem* item) { return item && item->IsConnected; }

}  // namespace

void InitChunkState(chunkstate_info* state) {
  if (state) *state = chunkstate_info{};
}

// Resets the whole record but frees only the import list and the chain. Field record buffers,
// owned buffers and sort entries must be released beforehand, as the destructor does, or their
// pointers are lost.
void ReleaseChunkState(chunkstate_info* state) {
  if (!state) return;
  FreeImportList(state->import_list);
  FreeChunkDefList(state->chain);
  state->chain = nullptr;
  InitChunkState(state);
}

NuvexRTChunk::NuvexRTChunk(LSXLsiSession* owner, NuvexRTItem* owning_item) : session(owner), item(owning_item) {
  state = new chunkstate_info;
  InitChunkState(state);
  if (session) session->AddToRTCHUNKList(this);
}

void NuvexRTChunk::ReleaseFieldRecordBuffers() {
  if (!state) return;
  for (int i = 0; i < kFieldRecordBuffers; ++i) {
    if (state->field_handles[i]) {
      // A handle is unlocked only if its record pointer shows that it was locked, and this comes
      // before the free. Both entries are then cleared, so a second call finds nothing to release.
      if (state->field_records[i]) plat::MemUnlock(state->field_handles[i]);
      plat::MemFree(state->field_handles[i]);
    }
    state->field_handles[i] = 0;
    state->field_records[i] = nullptr;
  }
}

NuvexRTChunk::~NuvexRTChunk() {
  // The item may still point here as its default chunk; without this it would keep a pointer to a
  // destroyed object.
  if (item && item->default_chunk == this) item->default_chunk = nullptr;
  ReleaseFieldRecordBuffers();
  if (state) {
    FreeChunkDefList(state->chain);
    state->chain = nullptr;
    for (char*& buffer : state->owned_buffers) {
      std::free(buffer);
      buffer = nullptr;
    }
  }
  std::free(Definition);
  Definition = nullptr;
  std::free(UnzoomedDefinition);
  UnzoomedDefinition = nullptr;
  for (char*& text : event_strings) {
    std::free(text);
    text = nullptr;
  }
  for (char** reply : {&export_file_reply, &export_url_reply, &link_data_reply}) {
    std::free(*reply);
    *reply = nullptr;
  }
  if (state && state->sort_entries) {
    FreeSortEntries(session, state->sort_entries, state->sort_count);
    state->sort_entries = nullptr;
    state->sort_count = 0;
  }
  if (state) {
    ReleaseChunkState(state);
    delete state;
    state = nullptr;
  }
  if (session) session->RemoveFromRTCHUNKList(this);
}

// The buffer must have room for kMaxDefinitionLength characters plus the terminator. Longer text
// is cut without any sign to the caller.
void NuvexRTChunk::CalculateDefinition(const chunkdef_info* chain, char* buffer) {
  if (!buffer) return;
  const std::string text = ChunkDefinitionText(chain);
  const std::size_t n = text.size() < kMaxDefinitionLength ? text.size() : kMaxDefinitionLength;
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

void NuvexRTChunk::RefreshDefinition() {
  std::free(Definition);
  Definition = HeapText(ChunkDefinitionText(Chain()));
  const chunkdef_info* last = LastChunkDefNode(Chain());
  // The last node names the innermost element, so its type is the chunk's target type; an empty
  // chain counts as Everything.
  TargetType = last ? last->target_type : static_cast<std::uint16_t>(kTargetEverything);
}

NuvexRTChunk* NuvexRTChunk::DefineChunk(NuvexRTItem* on, const char* definition) {
  // The item the chunk is to work on must be connected: the one given, else the chunk's own.
  if (!ItemUsable(on ? on : item)) return nullptr;
  // The old chain goes before the new text is parsed, so a failed parse leaves the chunk without a
  // chain rather than with its former one. The item changes only after the parse has succeeded.
  FreeChunkDefList(state->chain);
  state->chain = nullptr;
  std::uint32_t single = 0;
  state->chain = ParseChunkDefinition(session, nullptr, definition, &single);
  state->single_target = state->chain ? single : 0;
  if (!state->chain) {
    last_notes_status = plat::ERR_NOT_FOUND;
    return nullptr;
  }
  if (on) item = on;
  RefreshDefinition();
  return this;
}

NuvexRTChunk* NuvexRTChunk::DefineSubChunk(const char* definition) {
  if (!Chain()) {
    last_notes_status = plat::ERR_NOT_FOUND;  // a chunk without a chain has no portion to narrow
    return nullptr;
  }
  // Until release() the new chunk belongs to this pointer, so each failing return destroys it,
  // which also frees its chain and takes it off the session's list. On success the caller owns it.
  auto sub = std::make_unique<NuvexRTChunk>(session, item);
  chunkdef_info* last = nullptr;
  sub->state->chain = CopyChainShape(Chain(), &last);
  std::uint32_t single = 0;
  chunkdef_info* added = ParseChunkDefinition(session, last, definition, &single);
  if (!added) {
    last_notes_status = plat::ERR_NOT_FOUND;
    return nullptr;
  }
  // The added nodes are linked before the length check because the limit applies to the combined
  // text. From here the sub-chunk's chain owns them.
  last->next = added;
  if (ChunkDefinitionText(sub->state->chain).size() > kMaxDefinitionLength) {
    last_notes_status = plat::ERR_NOT_FOUND;
    return nullptr;
  }
  // The narrowed chunk has a single target only if both the outer definition and the added part
  // do; one of them alone is not enough.
  sub->state->single_target = state->single_target && single ? 1 : 0;
  sub->RefreshDefinition();
  return sub.release();
}

void NuvexRTChunk::AlterMIME(std::uint16_t /*op*/, std::uint16_t, std::uint16_t, std::uint16_t, std::uint16_t,
                             const char* /*data*/, const char* /*second*/, const char* sub_definition,
                             NuvexRTChunk* /*other*/) {
  last_notes_status = 0;
  if (!Chain() || !item || !item->state) {
    last_notes_status = plat::ERR_NOT_FOUND;
    return;
  }
  const bool present = item->note_handle && item->FieldName &&
                       plat::nsf::ItemIsPresent(item->note_handle, item->FieldName);
  if (present || item->state->load_mode == kLoadModeMimeParts) {
    const std::uint32_t saved = state->single_target;
    if (sub_definition && sub_definition[0]) {
      std::uint32_t single = 0;
      chunkdef_info* extra = ParseChunkDefinition(session, LastChunkDefNode(Chain()), sub_definition, &single);
      if (extra) state->single_target = saved && single ? 1 : 0;
      FreeChunkDefList(extra);
    }
    state->single_target = saved;
  }
  if (last_notes_status == 0 && item->AutoSave && item->note_handle) plat::nsf::NoteUpdate(item->note_handle, 1);
  if (last_notes_status == plat::ERR_NOT_MODIFIED) last_notes_status = 0;
}

// ---- events ----

void NuvexRTChunk::CleanupEventRetString(std::uint16_t slot) {
  // Slots are numbered from 1 to 6 and stored from index 0; other numbers are ignored.
  if (slot < 1 || slot > 6) return;
  std::free(event_strings[slot - 1]);
  event_strings[slot - 1] = nullptr;
  // Capacity and write position describe the string in slot 1 only, so clearing another slot must
  // leave them alone.
  if (slot == 1) {
    event_string_capacity = 0;
    event_write_position = 0;
  }
}

void NuvexRTChunk::SetEventRetString(std::uint16_t slot, const char* text, std::uint16_t length) {
  if (slot < 1 || slot > 6) return;
  CleanupEventRetString(slot);
  // The text needs no terminator within `length`. "abc" with length 10 gives n = 3 and a capacity
  // of 4, while null text stores an empty string rather than a null pointer.
  const std::size_t n = text ? ::strnlen(text, length) : 0;
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) return;
  if (n) std::memcpy(copy, text, n);
  copy[n] = '\0';
  event_strings[slot - 1] = copy;
  if (slot == 1) event_string_capacity = static_cast<std::uint32_t>(n + 1);
  // The reply is a copy of its own, so it outlives a later cleanup or reuse of the slot. The flag
  // limits this to answers given while the link data handler runs.
  if (link_data_raising && slot == 1) {
    std::free(link_data_reply);
    link_data_reply = static_cast<char*>(std::malloc(n + 1));
    if (link_data_reply) std::memcpy(link_data_reply, copy, n + 1);
  }
  if (export_names_raising && slot <= 2) {
    // While export names are being asked for, slot 1 answers with the file name and slot 2 with
    // the URL.
    char*& reply = slot == 1 ? export_file_reply : export_url_reply;
    std::free(reply);
    reply = static_cast<char*>(std::malloc(n + 1));
    if (reply) std::memcpy(reply, copy, n + 1);
  }
}

void NuvexRTChunk::RaiseQueryExportNames(const char* kind, const char* file, const char* url) {
  // Both replies are dropped even when no handler is set, so that an answer to an earlier event is
  // not taken for an answer to this one.
  for (char** reply : {&export_file_reply, &export_url_reply}) {
    std::free(*reply);
    *reply = nullptr;
  }
  if (!state || !state->query_export_names) return;
  export_names_raising = true;
  reinterpret_cast<ChunkQueryExportNamesFn>(state->query_export_names)(this, kind ? kind : "", file ? file : "",
                                                                       url ? url : "");
  export_names_raising = false;
}

namespace {

// The 32-bit word of the hexadecimal digits at the start of `text` (up to the first other character).
std::uint32_t HexWord(const char* text) {
  // Each digit shifts the value by four bits, and `c | 0x20` folds letters to lower case: "1F"
  // gives 1, then 1 << 4 | 15 = 31. It stops after eight digits, so the value cannot overflow;
  // text with no leading digit gives 0.
  std::uint32_t value = 0;
  for (int i = 0; i < 8 && std::isxdigit(static_cast<unsigned char>(text[i])); ++i) {
    const char c = text[i];
    value = value << 4 | static_cast<std::uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                                                   : (c | 0x20) - 'a' + 10);
  }
  return value;
}

// Copies `text` into the session's message buffer, where the parts are cut (never in the caller's text).
char* WorkCopy(LSXLsiSession* session, const char* text) {
  // There is one buffer per session and each call overwrites it, so a caller must finish
  // converting one text before it copies the next.
  std::snprintf(session->message_buffer, kMessageBufferSize, "%s", text);
  return session->message_buffer;
}

// Both words start at 0 and stay 0 for null text or text without a ':'. The later group of digits
// goes into words[0], the earlier into words[1].
void ReplicaIdOf(LSXLsiSession* session, const char* text, std::uint32_t words[2]) {
  words[0] = words[1] = 0;
  if (!text) return;
  const std::size_t n = std::strlen(text);
  if (!std::strchr(text, ':')) return;
  if (n == 16) {
    char* work = WorkCopy(session, text);
    words[0] = HexWord(work + 8);
    work[8] = '\0';
    words[1] = HexWord(work);
  } else if (n > 17 && text[0] == '_') {
    // Characters 2 to 9 become words[1] and 10 to 17 become words[0]. The cuts run from back to
    // front, so each group is read before the text ahead of it is ended.
    char* work = WorkCopy(session, text);
    work[18] = '\0';
    words[0] = HexWord(work + 10);
    work[10] = '\0';
    words[1] = HexWord(work + 2);
  }
}

// Takes exactly 32 characters; other lengths leave all four words 0. Each half is stored with its
// later word first: characters 0-7 go to words[1], 8-15 to words[0], 16-23 to words[3] and 24-31
// to words[2].
void UnidOf(LSXLsiSession* session, const char* text, std::uint32_t words[4]) {
  words[0] = words[1] = words[2] = words[3] = 0;
  if (!text || std::strlen(text) != 32) return;
  char* work = WorkCopy(session, text);
  words[2] = HexWord(work + 24);
  work[24] = '\0';
  words[3] = HexWord(work + 16);
  work[16] = '\0';
  words[0] = HexWord(work + 8);
  work[8] = '\0';
  words[1] = HexWord(work);
}

// Counting stops at 65535, so the cast to 16 bits cannot wrap a long text to a small length.
std::uint16_t LengthOf(const char* text) {
  return text ? static_cast<std::uint16_t>(::strnlen(text, 0xFFFF)) : 0;
}

}  // namespace

void NuvexRTChunk::RaiseQueryLinkData(const char*, std::uint16_t, std::uint16_t kind, const char* replica_id,
                                      const char* view_unid, const char* note_unid, const char* text_a,
                                      const char* text_b, const char* text_c) {
  // The old reply goes before the handler check, so a call without a handler leaves none behind.
  std::free(link_data_reply);
  link_data_reply = nullptr;
  if (!state || !state->query_link_data || !session) return;
  std::uint32_t replica[2];
  std::uint32_t view[4];
  std::uint32_t note[4];
  ReplicaIdOf(session, replica_id, replica);
  UnidOf(session, view_unid, view);
  UnidOf(session, note_unid, note);
  std::uint8_t replica_bytes[8];
  std::uint8_t view_bytes[16];
  std::uint8_t note_bytes[16];
  // The words are copied in the machine's own byte order, so the handler sees their memory layout,
  // not the order of the digits in the text.
  std::memcpy(replica_bytes, replica, sizeof replica_bytes);
  std::memcpy(view_bytes, view, sizeof view_bytes);
  std::memcpy(note_bytes, note, sizeof note_bytes);
  link_data_raising = true;
  // The stored pointer is cast back to its function type, so the handler must have exactly the
  // signature of ChunkQueryLinkDataFn.
  reinterpret_cast<ChunkQueryLinkDataFn>(state->query_link_data)(
      this, kind, replica_id, LengthOf(replica_id), replica_bytes, view_bytes, note_bytes, text_a, LengthOf(text_a),
      text_b, LengthOf(text_b), text_c, LengthOf(text_c));
  link_data_raising = false;
}
