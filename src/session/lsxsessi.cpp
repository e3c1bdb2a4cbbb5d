// The session context: construction, the globals block and its reset, destruction in ownership order,
// the one-segment buffer, the address-expansion name space, configured-database lookups, the
// link-matching cache release and the host status line.
#include "session/lsxsessi.h"

#include <atomic>
#include <cstring>

#include "platform/core/host.h"
#include "platform/core/ini.h"
#include "platform/core/memory.h"
#include "platform/core/text.h"
#include "platform/charset/translate.h"
#include "platform/nsf/database.h"
#include "platform/view/collection.h"
#include "platform/time/time.h"
#include "richtext/chunk/linkmatch.h"
#include "session/cachedstuff.h"
#include "session/zipstor.h"
#include "webfilter/qvconfig.h"

namespace {

// Sets up, resets and tears down the per-session state that other parts of the system share, and
// looks up configured databases, views and forms in linked lists. The constructor allocates the
// globals block and runs the same reset that later callers may use. The destructor deletes live
// objects first, then releases what the globals hold, and the block itself last. The buffer,
// name-space and link-cache methods do nothing, or answer null or 0, without that block.
constexpr char kFileTag[] = "lsxsessi";
std::atomic<int> g_debug_level{0};  // written by the web filter, read on request threads

template <typename Entry>
Entry* FindByName(Entry* list, const char* name) {
  // The longest name searched for has 131 bytes; one of 132 or more matches nothing, and neither
  // does an empty one. With duplicate names the first entry in the list wins.
  if (!name || !*name || std::strlen(name) >= 132) return nullptr;
  for (Entry* e = list; e; e = e->next) {
    if (plat::EqualsNoCase(e->name, name)) return e;
  }
  return nullptr;
}

template <typename Entry>
Entry* FindByUnid(Entry* list, const plat::UNIVERSALNOTEID& unid) {
  for (Entry* e = list; e; e = e->next) {
    if (e->unid == unid) return e;
  }
  return nullptr;
}

}  // namespace

LSXLsiSession::LSXLsiSession() {
  // Set before the reset, which does not touch it, so a message written during initialisation
  // already has its prefix.
  std::snprintf(message_prefix, sizeof message_prefix, "%s", "Quorvel");
  globals = new globalvariables_info();
  InitializeGlobalVariables();
}

LSXLsiSession::~LSXLsiSession() {
  // Live objects go while the globals still stand, since their destructors call back into this
  // session to unlink themselves.
  DeleteLiveObjects();
  if (!globals) return;
  if (globals->package) {
    DeleteZipStorage(globals->package);
    globals->package = nullptr;
  }
  CleanupCachedLinkMatching();
  if (globals->cached_view) plat::view::CollectionClose(globals->cached_view);
  globals->cached_view = 0;
  if (globals->view_note_ids) PoolFree(this, __LINE__, kFileTag, globals->view_note_ids);
  globals->view_note_ids = nullptr;
  globals->view_note_id_count = 0;
  CleanUpCachedStuff(nullptr);
  CleanupXMLProperties(nullptr);  // releases the kept rendering context, if any
  PoolFree(this, __LINE__, kFileTag, items_list_header);
  items_list_header = nullptr;
  FreeConfigurationDatabase(this);
  // Runs after the last PoolFree and before the globals are deleted, because the head of the pool
  // list lives in that block.
  NuvexDeallocate(this, 0);
  plat::charset::ReleaseTranslationTable(globals->native_charset);
  delete globals;
  globals = nullptr;
}

// Each loop ends because the destroy hook unlinks the head before deleting it. The hook is set
// when an object is added, so a list that was never used has neither head nor hook.
void LSXLsiSession::DeleteLiveObjects() {
  while (live_items && destroy_item_) destroy_item_(live_items);
  while (live_chunks && destroy_chunk_) destroy_chunk_(live_chunks);
  while (live_collections && destroy_collection_) destroy_collection_(live_collections);
}

void LSXLsiSession::InitializeGlobalVariables() {
  if (!globals) globals = new globalvariables_info();
  globalvariables_info& g = *globals;
  // On a repeated call the table loaded by the previous one would otherwise be lost, as the
  // pointer is overwritten next.
  plat::charset::ReleaseTranslationTable(g.native_charset);
  g.native_charset = nullptr;
  plat::charset::LoadTranslationTable(plat::charset::kCharsetLmbcs, &g.native_charset);
  // Only the pointer is dropped; the export that set the table releases it.
  g.output_charset = nullptr;
  CleanupCachedLinkMatching();
  g.element_value = 0;
  g.face_map_count = 0;
  std::memset(g.face_map_from, 0, sizeof g.face_map_from);
  std::memset(g.face_map_to, 0, sizeof g.face_map_to);
  std::memset(g.option_words, 0, sizeof g.option_words);
  g.option_mode = 0;
  g.current_option_string = nullptr;
  std::memset(g.option_values, 0, sizeof g.option_values);
  g.current_colour = 0;
  std::memset(g.text_area1, 0, sizeof g.text_area1);
  std::memset(g.text_area2, 0, sizeof g.text_area2);
  std::memset(g.cell_options, 0, sizeof g.cell_options);
  std::memset(g.record_writer_area, 0, sizeof g.record_writer_area);
  std::memset(g.one_seg_buffer, 0, sizeof g.one_seg_buffer);
  scratch_length = 0;
  std::memset(scratch, 0, sizeof scratch);
  std::memset(error_text, 0, sizeof error_text);
  g.append_source_db = 0;
  g.append_source_last = 0;
  g.colour_index = 0;
  g.colour_rgb = 0;
  std::memset(message_buffer, 0, sizeof message_buffer);
  std::memset(work_buffer1, 0, sizeof work_buffer1);
  std::memset(user_name, 0, sizeof user_name);
  accept_header.clear();
  std::memset(json_format_header, 0, sizeof json_format_header);
  std::memset(domino_form_header, 0, sizeof domino_form_header);
  items_list_header = nullptr;
  reply_status = 0;
  request_flags = 0;
  configured_dbs = nullptr;
  current_db = nullptr;
  g.record_range_first = 0;
  g.record_range_last = 0;
  g.last_lookup_record = 0;
  g.paragraph_id_base = 0;
  g.new_record_marking = 0;
  std::memset(g.alteration_words, 0, sizeof g.alteration_words);
  std::memset(g.alteration_values, 0, sizeof g.alteration_values);
  std::memset(work_buffer2, 0, sizeof work_buffer2);
  plat::TimeConstant(0, &g.attachment_time);

  // Each switch changes only when its setting is above 0. A reset does not put the default back,
  // so a value changed earlier in the session stays.
  if (plat::IniGetNumber("SerivaneReleaseMemory") > 0) g.keep_released_locked = 0;
  if (plat::IniGetNumber("SerivaneOldMemoryModel") > 0) g.old_memory_model = 1;

  // Taking one block and releasing it at once leaves it free for the first real request. This
  // follows the switches so that the block is made under them, and a reset with a pool already in
  // place skips it.
  if (!g.pool) PoolReleaseBlock(this, PoolAllocate(this, 497, kFileTag, kSegmentAreaSize, 0));
}

char* LSXLsiSession::GetOneSegBuffer() { return globals ? globals->one_seg_buffer : nullptr; }

int LSXLsiSession::CopyFromOneSegBuffer(std::uint16_t n, void* destination) {
  // The limit is 65406 - 1 = 65405, so 65404 is the largest n copied. The check is needed because
  // a 16-bit n can reach 65535, beyond the end of the buffer.
  if (!globals || !destination || n == 0 || n >= kSegmentAreaSize - 1) return 0;
  std::memcpy(destination, globals->one_seg_buffer, n);
  return 1;
}

// The caller's storage must hold 3300 + 4096 = 7396 bytes and outlive its use here, as only
// pointers into it are kept. With null the earlier storage stays set and just the name count
// restarts.
void LSXLsiSession::SetVRNameSpace(char* storage) {
  if (!globals) return;
  if (storage) {
    globals->vr_name_space = storage;
    globals->vr_name_companion = storage + kVRNameSpaceSize;
  }
  globals->vr_name_count = 0;
}

// Wipes the contents but keeps the pointers, so the same storage can take the next expansion.
void LSXLsiSession::ClearVRNameSpace() {
  if (!globals) return;
  if (globals->vr_name_space) std::memset(globals->vr_name_space, 0, kVRNameSpaceSize);
  if (globals->vr_name_companion) std::memset(globals->vr_name_companion, 0, kVRCompanionSize);
  globals->vr_name_count = 0;
}

// Has to run before the caller's storage goes away. It forgets the pointers without freeing them
// and also drops the domain, which ClearVRNameSpace keeps.
void LSXLsiSession::UnsetVRNameSpace() {
  if (!globals) return;
  globals->vr_name_space = nullptr;
  globals->vr_name_companion = nullptr;
  globals->vr_name_count = 0;
  globals->vr_domain[0] = '\0';
}

quorvel_db* LSXLsiSession::ValidQuorvelDB(const char* path) {
  if (!path || !*path) return nullptr;
  for (quorvel_db* db = configured_dbs; db; db = db->next) {
    if (plat::EqualsNoCase(db->path, path)) return db;
  }
  return nullptr;
}

quorvel_db* LSXLsiSession::ValidQuorvelDB(const plat::TIMEDATE& replica_id) {
  for (quorvel_db* db = configured_dbs; db; db = db->next) {
    if (std::memcmp(&db->database_id, &replica_id, sizeof replica_id) == 0) return db;
  }
  return nullptr;
}

// Going through the replica id lets a database opened under another path, or another replica of
// it, still find its entry. A zero handle or a failed read answers null.
quorvel_db* LSXLsiSession::ValidQuorvelDB(plat::nsf::DBHANDLE db) {
  plat::TIMEDATE replica_id;
  if (!db || plat::nsf::DbReplicaIdGet(db, &replica_id) != plat::NOERROR) return nullptr;
  return ValidQuorvelDB(replica_id);
}

// Accepts a null db, so the result of ValidQuorvelDB can be passed on unchecked; the same holds
// for the three lookups that follow.
quorvel_view* LSXLsiSession::ValidQuorvelView(quorvel_db* db, const char* name) {
  return db ? FindByName(db->views, name) : nullptr;
}

quorvel_view* LSXLsiSession::ValidQuorvelView(quorvel_db* db, const plat::UNIVERSALNOTEID& unid) {
  return db ? FindByUnid(db->views, unid) : nullptr;
}

quorvel_form* LSXLsiSession::ValidQuorvelForm(quorvel_db* db, const char* name) {
  return db ? FindByName(db->forms, name) : nullptr;
}

quorvel_form* LSXLsiSession::ValidQuorvelForm(quorvel_db* db, const plat::UNIVERSALNOTEID& unid) {
  return db ? FindByUnid(db->forms, unid) : nullptr;
}

char* LSXLsiSession::JSONScript(const char*, const char*, const char*, const char*, int, const char*) {
  return nullptr;
}

void LSXLsiSession::CleanupCachedLinkMatching() {
  if (!globals) return;
  globalvariables_info& g = *globals;
  // Handles are zeroed and the cache pointer is cleared so that a second call, such as an error
  // cleanup followed by the destructor, frees nothing twice.
  if (linkmatching_info* info = g.link_cache) {
    for (plat::MEMHANDLE& h : info->handles) {
      if (h) plat::MemFree(h);
      h = 0;
    }
    if (info->extra_handle) plat::MemFree(info->extra_handle);
    PoolFree(this, __LINE__, "rtnotes", info->text1);
    PoolFree(this, __LINE__, "rtnotes", info->text2);
    delete info;
    g.link_cache = nullptr;
  }
  // Texts and counters are cleared even when there is no cache, so the next match does not see old
  // values.
  g.link_match_text1[0] = '\0';
  g.link_match_text2[0] = '\0';
  g.link_match_text3[0] = '\0';
  g.link_match_short1[0] = '\0';
  g.link_match_short2[0] = '\0';
  g.link_match_count = 0;
  g.link_match_counter = 0;
  g.link_match_flags = 0;
  g.link_match_value = 0;
}

// The memory comes from this session's pool, so it goes back through NuvexDeallocPtr; line and
// file are passed on from the caller.
void* LSXLsiSession::NuvexAllocPtr(int line, const char* file, std::uint32_t size, int zero) {
  return PoolAllocatePointer(this, line, file, size, zero);
}

void LSXLsiSession::NuvexDeallocPtr(void* pointer) { PoolFree(this, __LINE__, kFileTag, pointer); }

// Makes two of the destructor's releases but leaves the live objects, the kept view and the
// globals block in place.
void LSXLsiSession::CleanupAfterError() {
  CleanupCachedLinkMatching();
  CleanUpCachedStuff(nullptr);
}

std::uint16_t ShowStatusMessage(const char* text) {
  // Without a host callback the text is dropped; with one, a null text is sent as an empty string.
  if (!plat::HasHostCallback()) return 0;
  plat::HostStatusLine(text ? text : "");
  return 0;
}

const char* GetZipStorageName(zipstorage* archive) { return archive ? archive->name : nullptr; }

void FreeLinkMatchingInfo(linkmatching_info* info) {
  if (!info) return;
  for (plat::MEMHANDLE h : info->handles) {
    if (!h) break;
    plat::MemFree(h);
  }
  if (info->extra_handle) plat::MemFree(info->extra_handle);
  // The record names its own session, so no session argument is needed to return its texts to the
  // pool. The session's link_cache pointer is not changed here.
  PoolFree(info->session, __LINE__, "rtnotes", info->text1);
  PoolFree(info->session, __LINE__, "rtnotes", info->text2);
  delete info;
}

// One atomic level serves the whole process, so a change made for one session applies to the
// others too.
int QuorvelDebugLevel() { return g_debug_level; }
void SetQuorvelDebugLevel(int level) { g_debug_level = level; }
