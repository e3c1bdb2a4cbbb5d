// The session context: LSXLsiSession, which every object of the system receives and routes its memory,
// messages, scratch text and shared caches through, and its per-session state block
// globalvariables_info. The session owns the memory pool, the named output buffers, the globals, the
// configured-database lists and the lists of live items, chunks and collections, and deletes them all
// when it is deleted.
#pragma once
#include <cstdint>
#include <string>

#include "platform/nsf/types.h"
#include "platform/time/timedate.h"
#include "session/pool.h"
#include "session/pool_index.h"

class LSXLsiSession;
class NuvexRTItem;
class NuvexRTChunk;
class NuvexCollection;
struct RenderContext;
struct linkmatching_info;
struct cachedstuff_info;
struct zipstorage;
struct quorvel_db;
struct quorvel_view;
struct quorvel_form;
namespace plat::charset {
struct TranslationTable;
}

// Size of the general text areas of the session (the pool's largest block class).
inline constexpr std::uint32_t kSegmentAreaSize = 65406;
inline constexpr std::uint32_t kScratchSize = 65342;
inline constexpr std::uint32_t kMessageBufferSize = 4096;
// Caller storage of the address expansion's name space, and the companion area that follows it.
inline constexpr std::uint32_t kVRNameSpaceSize = 3300;
inline constexpr std::uint32_t kVRCompanionSize = 4096;
inline constexpr int kMaxPendingParagraphDefinitions = 1000;
inline constexpr int kCellOptionSlots = 64;
inline constexpr int kTableWidthLevels = 11;
inline constexpr int kTableColumnSlots = 64;

// The per-session state block. Several parts of the system keep their per-session working state here;
// each group is cleared when the globals are initialised and disappears with the session.
struct globalvariables_info {
  // Character sets: the native one (asked from the platform at initialisation) and the output one of
  // the running export (set and released by the collection exports and the JSON-RPC layer).
  plat::charset::TranslationTable* native_charset = nullptr;  // owned by the session
  const plat::charset::TranslationTable* output_charset = nullptr;

  // Link and wiki matching: the cache and its texts and counters.
  linkmatching_info* link_cache = nullptr;
  std::uint32_t link_match_count = 0;
  std::uint16_t link_match_flags = 0;
  char link_match_text1[256] = {};
  char link_match_text2[256] = {};
  char link_match_text3[256] = {};
  char link_match_short1[64] = {};
  char link_match_short2[64] = {};
  std::uint16_t link_match_value = 0;
  char link_match_area[28] = {};
  std::uint32_t link_match_counter = 0;

  // The rendering context kept between renderings when the rendering options ask for it.
  RenderContext* cached_render_context = nullptr;
  // The note being rendered through its form (0: none); the field renderer shows its values.
  std::uint32_t render_note = 0;

  // Record scratch buffer of the CD record writer.
  char record_writer_area[kSegmentAreaSize] = {};
  // General buffer handed out by GetOneSegBuffer.
  char one_seg_buffer[kSegmentAreaSize] = {};

  // Working value of the element builders.
  std::uint16_t element_value = 0;

  // Font-face map: source and target face ids of the font tables merged into an item.
  std::uint16_t face_map_count = 0;
  char face_map_from[255] = {};
  char face_map_to[255] = {};

  // Option state of the running alteration: four words, the option mode, the current option string,
  // further values, and the current colour.
  std::uint16_t option_words[4] = {};
  std::uint32_t option_mode = 0;
  const char* current_option_string = nullptr;
  std::uint32_t option_values[8] = {};
  std::uint32_t current_colour = 0;
  // The hotspot the hotspot method prepares for its builder: the hotspot type and the code's run flags.
  std::uint16_t hotspot_kind = 0;
  std::uint32_t hotspot_code_flags = 0;

  // Texts shared by the alteration engine, the element builders, the renderer and the HTML import.
  char text_area1[1280] = {};
  char text_area2[1280] = {};

  // Table widths per table level 0 to 10: the width of the level's table (twips), the width of each of
  // its 64 columns (twips; the slot after the last written column holds 0) and whether each column has a
  // fixed width. The renderer writes levels 1 to 9 (one row per open table) and the HTML import levels
  // 1 to 10; both use these rows, never a copy of their own.
  std::uint16_t table_width[kTableWidthLevels] = {};
  std::uint16_t column_width[kTableWidthLevels][kTableColumnSlots] = {};
  std::uint16_t column_fixed[kTableWidthLevels][kTableColumnSlots] = {};

  // Per-column cell options of an appended row (pooled texts or null).
  char* cell_options[kCellOptionSlots] = {};

  // Scratch time value that receives an attachment's time for the element builders.
  plat::TIMEDATE attachment_time{};

  // The append source that the chunk methods leave for the append engine.
  std::uint32_t append_source_db = 0;
  std::uint32_t append_source_note = 0;
  const char* append_source_item = nullptr;
  char append_source_area[8] = {};
  std::uint32_t append_source_last = 0;

  // Last colour parsed by the colour reader: palette index or flags, then packed RGB (red low).
  std::uint16_t colour_index = 0;
  std::uint32_t colour_rgb = 0;

  // Working area of the renderer's output sink.
  char sink_area[kSegmentAreaSize] = {};

  // Values of the alteration engine and the record writer.
  std::uint32_t record_range_first = 0;   // record range of the last chunk lookup
  std::uint32_t record_range_last = 0;
  std::uint32_t last_lookup_record = 0;   // number of the last record examined by a lookup
  std::uint16_t paragraph_id_base = 0;    // paragraph-id base of the next append
  std::uint16_t new_record_marking = 0;   // records written while on get flag 4
  std::uint16_t alteration_words[16] = {};
  std::uint32_t alteration_values[16] = {};

  // Pool switches: platform handle memory instead of memory objects, and whether free blocks stay
  // locked (0 unlocks a block as soon as it is released).
  std::uint32_t old_memory_model = 0;
  std::uint32_t keep_released_locked = 1;

  // Paragraph definitions waiting for the record writer.
  void* pending_paragraph_definitions[kMaxPendingParagraphDefinitions] = {};
  std::uint32_t pending_paragraph_count = 0;

  // Scratch of the element builders and the record writer.
  std::uint32_t builder_values[16] = {};
  char builder_text1[64] = {};
  char builder_text2[64] = {};

  // Scratch of the shared utilities.
  char utility_text[16] = {};

  // The pool's shared constant block (never in the pool list).
  PoolBlock* constant_block = nullptr;

  // Values of the rich text item's save path.
  std::uint32_t item_values[2] = {};

  // Head of the named output buffer chain.
  cachedstuff_info* named_buffers = nullptr;
  // Appending helpers, so that a long text grows in amortised constant time: the chain's last segment
  // (null: not known, found by a walk), and an open segment with no segment of its name after it
  // (null: none known). Both are dropped whenever a segment leaves the chain or is renamed.
  cachedstuff_info* named_buffers_tail = nullptr;
  cachedstuff_info* append_segment = nullptr;

  // The zip archive named by the last "Package=" option of a JSON entry point.
  zipstorage* package = nullptr;

  // Head of the pool list (largest block first).
  PoolBlock* pool = nullptr;

  // Address expansion name space: caller storage, name count, the internet domain appended to names
  // that have none, and the companion text area.
  char* vr_name_space = nullptr;
  std::uint16_t vr_name_count = 0;
  char vr_domain[256] = {};
  char* vr_name_companion = nullptr;

  // Text area of the collection exports and its cursor.
  char collection_area[kSegmentAreaSize] = {};
  std::uint32_t collection_cursor = 0;

  // The view that BuildIDTableFromView keeps open for later calls with a key (0 = none), the database
  // and view text it was opened for, and the note ids of its last fill in view order (a pooled block
  // of at most 16,350 ids, released by its reader).
  std::uint16_t cached_view = 0;
  std::uint32_t cached_view_db = 0;
  plat::TIMEDATE cached_view_replica{};
  char cached_view_name[132] = {};
  std::uint32_t* view_note_ids = nullptr;
  std::uint16_t view_note_id_count = 0;

  // Pool bookkeeping beside the list: free blocks by size and a lookup from data pointer to block, so
  // that neither an allocation nor a free need walk the list.
  PoolIndex pool_index;
};

class LSXLsiSession {
 public:
  LSXLsiSession();
  ~LSXLsiSession();
  LSXLsiSession(const LSXLsiSession&) = delete;
  LSXLsiSession& operator=(const LSXLsiSession&) = delete;

  // Builds (when missing) and clears the globals, reads the pool switches from NOTES.INI and warms the
  // pool with one free block of the largest class. May be called again to reset the working state.
  void InitializeGlobalVariables();

  // Design element creation (designcreate.h): creates the design note of the kind ("Form", "Subform",
  // "Page", "Shared Field", "Image Resource", "File Resource") and answers an item connected to its body
  // (a file resource without a source file: unconnected), or null. Options: "URLEncode=", "Overwrite=",
  // "SourceFile=", "OverrideSave=", "BackgroundColor=", the graphic options; a text without "=" is the
  // source file's path. The item belongs to the caller (and to the session's live list).
  NuvexRTItem* CreateDesignElement(const char* kind, const char* server, const char* path, const char* name,
                                   const char* options);
  NuvexRTItem* CreateForm(const char* server, const char* path, const char* name, const char* options);
  NuvexRTItem* CreateSubform(const char* server, const char* path, const char* name, const char* options);
  NuvexRTItem* CreatePage(const char* server, const char* path, const char* name, const char* options);
  NuvexRTItem* CreateSharedField(const char* server, const char* path, const char* name, const char* options);
  NuvexRTItem* CreateImageResource(const char* server, const char* path, const char* name, const char* options);
  NuvexRTItem* CreateFileResource(const char* server, const char* path, const char* name, const char* options);

  // The 65,406-byte general buffer, or null without globals.
  char* GetOneSegBuffer();
  // Copies the first n bytes of that buffer; 0 without globals or destination, or for n = 0 or
  // n >= 65,405.
  int CopyFromOneSegBuffer(std::uint16_t n, void* destination);

  // Live lists. Each object class keeps its own link (`next_item`, `next_chunk`, `next_collection`)
  // and calls Add in its constructor and Remove in its destructor. These are templates so that the
  // session needs the complete classes only where they are used; the session deletes whatever is
  // still live when it ends.
  template <class Item = NuvexRTItem>
  void AddToRTITEMList(Item* item) {
    LivePush<Item, &Item::next_item>(live_items, item, destroy_item_);
  }
  template <class Item = NuvexRTItem>
  void RemoveFromRTITEMList(Item* item) {
    LiveUnlink<Item, &Item::next_item>(live_items, item);
  }
  template <class Chunk = NuvexRTChunk>
  void AddToRTCHUNKList(Chunk* chunk) {
    LivePush<Chunk, &Chunk::next_chunk>(live_chunks, chunk, destroy_chunk_);
  }
  template <class Chunk = NuvexRTChunk>
  void RemoveFromRTCHUNKList(Chunk* chunk) {
    LiveUnlink<Chunk, &Chunk::next_chunk>(live_chunks, chunk);
  }
  template <class Coll = NuvexCollection>
  void AddToCOLLList(Coll* collection) {
    LivePush<Coll, &Coll::next_collection>(live_collections, collection, destroy_collection_);
  }
  template <class Coll = NuvexCollection>
  void RemoveFromCOLLList(Coll* collection) {
    LiveUnlink<Coll, &Coll::next_collection>(live_collections, collection);
  }

  // Address expansion name space (caller storage of 3,300 + 4,096 bytes; never allocated here).
  void SetVRNameSpace(char* storage);
  void ClearVRNameSpace();
  void UnsetVRNameSpace();

  // Configured databases, views and forms.
  quorvel_db* ValidQuorvelDB(const char* path);
  quorvel_db* ValidQuorvelDB(const plat::TIMEDATE& replica_id);
  quorvel_db* ValidQuorvelDB(plat::nsf::DBHANDLE db);  // by the open database's replica id
  quorvel_view* ValidQuorvelView(quorvel_db* db, const char* name);
  quorvel_view* ValidQuorvelView(quorvel_db* db, const plat::UNIVERSALNOTEID& unid);
  quorvel_form* ValidQuorvelForm(quorvel_db* db, const char* name);
  quorvel_form* ValidQuorvelForm(quorvel_db* db, const plat::UNIVERSALNOTEID& unid);

  // Adds a rendering census of the note's rich text to the 25 counters (1 per counter per call when
  // `once` is set); 1 when any counter changed, 0 otherwise or for a null note.
  int RenderingImproved(std::uint32_t note, const char* filter, std::uint32_t* counters, int once);

  // Scripting hook kept for the scripting interface; performs nothing and answers null.
  char* JSONScript(const char* a, const char* b, const char* c, const char* d, int n, const char* e);

  // Entry points on a database named by server and path (sessionjson.cpp). Texts are answered in the
  // scratch buffer. The body-context word is "FILE", "URL", "BodyContext", "IN..." or "NONE".
  char* GetDefaultForm(const char* server, const char* path);
  char* GetProperty(const char* properties, const char* name);
  std::uint32_t AddDocsWithJSON(const char* server, const char* path, const char* body_context, const char* json,
                                const char* properties);
  int AddViewWithJSON(const char* server, const char* path, const char* view_name, const char* body_context,
                      const char* json, const char* properties);
  std::uint16_t UpdateWithJSON(const char* server, const char* path, const char* body_context, const char* json,
                               const char* properties);
  std::uint32_t CalculateFromJSON(const char* body_context, const char* json, const char* member, double* sum,
                                  double* average, double* maximum, double* minimum, const char* properties);
  // The session's own properties (SessionPropertyHandlers); every one is read-only.
  double GetPropertyNumber(const char* name);
  std::uint16_t SetPropertyNumber(const char* name, double value);
  std::uint16_t GetPropertyText(const char* name, char* buffer, std::uint16_t cap);
  int SetPropertyText(const char* name_or_properties, const char* value, std::uint16_t length);

  // Link-matching cache release, and the rendering options kept in a context (null: the cached one).
  void CleanupCachedLinkMatching();

  // Rendering contexts (bodies in src/render): the reset clears the per-render part and keeps the
  // options; the cleanup releases the options, and the context itself when it is the kept one (null:
  // the kept one); the option parser fills the option part from an output-type word and a property
  // string (argument 2 and the length are not used; the string is read to its NUL).
  void ResetXMLProperties(RenderContext* context);
  void CleanupXMLProperties(RenderContext* context);
  void PreprocessXMLProperties(RenderContext* context, std::int32_t unused, std::uint32_t mime_mode,
                               const char* output_type, const char* properties, std::uint16_t length,
                               int to_file, const char* file_name);

  // Exported forms of the pool's pointer calls on this session.
  void* NuvexAllocPtr(int line, const char* file, std::uint32_t size, int zero);
  void NuvexDeallocPtr(void* pointer);

  // Named output buffers (see cachedstuff.h for the rules).
  cachedstuff_info* CreateCachedStuff(std::uint32_t capacity, const char* name);
  std::uint32_t CopyToCachedStuff(std::uint32_t n, const char* name, const void* source, std::uint16_t piece_kind);
  cachedstuff_info* GetCacheBuffer(std::uint32_t need, const char* name);
  cachedstuff_info* GetNextCache(const char* name, cachedstuff_info* segment);
  int CachedStuffExists(const char* name);
  std::uint32_t LengthOfCachedStuff(const char* name);
  int MultibyteCharactersInCachedStuff(const char* name, int include_pieces);
  std::uint32_t CopyFromCachedStuff(std::uint32_t max, const char* name, void* destination);
  std::uint32_t CopyFromCachedStuff(std::uint32_t max, const char* name, void* destination, std::uint32_t skip);
  std::uint32_t TranslateFromCachedStuff(std::uint32_t max, const char* name, void* destination,
                                         std::uint16_t charset);
  std::uint32_t CopyFromCachedStuffToField(const char* name, plat::nsf::NOTEHANDLE note, const char* item_name);
  void RenameCachedStuff(const char* old_name, const char* new_name);
  void ReplaceTrailingStringCachedStuff(const char* name, const char* old_text, const char* new_text, int append);
  void CleanUpCachedStuff(const char* name);
  void CleanUpPartialCachedStuff(cachedstuff_info* segment);
  void CleanupAfterError();

  // ---- fields, in order ----
  std::int16_t last_status = 0;       // status pair: set by operations that report a failure
  std::int16_t last_code = 0;
  double version = 5.73;
  std::uint16_t scratch_length = 0;
  char scratch[kScratchSize] = {};    // general result text
  char error_text[512] = {};
  char message_buffer[kMessageBufferSize] = {};
  char work_buffer1[kMessageBufferSize] = {};
  char work_buffer2[kMessageBufferSize] = {};
  char message_prefix[32] = {};       // heads messages such as "%s: Unable to allocate ..."
  int quiet_lookup = 0;               // QuietLookupFlag: lookups of this session do not report failures
  char user_name[132] = {};
  std::string accept_header;          // Accept, whole (within the host's header limit)
  char json_format_header[64] = {};   // X-JSON-Format
  char domino_form_header[132] = {};  // X-Domino-Form
  char* items_list_header = nullptr;  // pooled copy of X-Items-List
  std::uint16_t reply_status = 0;
  std::uint32_t request_flags = 0;    // X-Kelvo-Flags
  quorvel_db* configured_dbs = nullptr;
  quorvel_db* current_db = nullptr;
  NuvexRTItem* live_items = nullptr;
  NuvexRTChunk* live_chunks = nullptr;
  NuvexCollection* live_collections = nullptr;
  globalvariables_info* globals = nullptr;
  std::uint32_t web_request = 0;      // nonzero while the web router runs a request on this session

 private:
  // Deletes the head object of a live list after unlinking it, so that a destructor that unlinks
  // again finds nothing and no list is ever walked through a deleted object.
  template <class T>
  using Destroyer = void (*)(T*& head);

  template <class T, T* T::*Next, class Head>
  static void LivePush(Head*& head, T* object, Destroyer<Head>& destroyer) {
    if (!object) return;
    object->*Next = head;
    head = object;
    destroyer = [](Head*& list) {
      T* doomed = list;
      list = doomed->*Next;
      doomed->*Next = nullptr;
      delete doomed;
    };
  }
  template <class T, T* T::*Next, class Head>
  static void LiveUnlink(Head*& head, T* object) {
    if (!object) return;
    for (T** link = &head; *link; link = &((*link)->*Next)) {
      if (*link == object) {
        *link = object->*Next;
        object->*Next = nullptr;
        return;
      }
    }
  }

  void DeleteLiveObjects();

  Destroyer<NuvexRTItem> destroy_item_ = nullptr;
  Destroyer<NuvexRTChunk> destroy_chunk_ = nullptr;
  Destroyer<NuvexCollection> destroy_collection_ = nullptr;
};

// Hands a text to the host's status line; the host routine's result, 0 when the host offers none.
std::uint16_t ShowStatusMessage(const char* text);

// The archive's name, or null when it has none.
const char* GetZipStorageName(zipstorage* archive);

// Frees what a link-matching cache holds and the record itself.
void FreeLinkMatchingInfo(linkmatching_info* info);

// Process-wide debug level, set by whoever reads NOTES.INI QuorvelDebug (the web filter); 0 until set.
// Trace lines are written only when it is above the level that each operation names.
int QuorvelDebugLevel();
void SetQuorvelDebugLevel(int level);
