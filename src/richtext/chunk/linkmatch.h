// The link-matching cache that the session keeps in its globals, and the shared pieces of the link and
// wiki matching engines: the key list (keys in platform text lists, the note id and first letter of every
// key), the per-call match settings and the record action's letter index; the session lock of the chunk
// engines, the clock the cache is dated by, and the pause between lock polls (both replaceable by tests).
#pragma once
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "richtext/ops/linkmatchscan.h"
#include "richtext/ops/notelink.h"

class LSXLsiSession;

// Most keys one key list holds (the note-id block and the first-letter table are this long), the number
// of text lists the keys are kept in, and the longest key.
inline constexpr std::uint32_t kMaxMatchKeys = 16350;
inline constexpr int kMaxKeyLists = 10;
inline constexpr std::uint32_t kMaxKeyLength = 80;

// What the engine keeps for the record action of one call (through the session's record): the key database, its replica id and the view identity, the open key document, the
// compiled target and options formulas, the option string of the call, the mode and the keyword text.
struct LinkMatchCall {
  NoteLinkSource source;
  std::uint16_t mode = 2386;
  std::string target;           // the fifth argument (empty: none)
  bool has_target_formula = false;
  bool has_options_formula = false;
  void* target_formula = nullptr;   // plat::formula::Formula, owned by the engine
  void* options_formula = nullptr;
  std::string options;          // the option string of the call
  std::string keywords;         // KeywordMatching: the collected text
  std::string view_name;        // wiki matching: the page view
  std::string tag;              // wiki matching: the tag
  int passes_left = 1;          // the passes the call may still run, the running one included
  bool text_left = false;       // the record being scanned left text for the next pass to scan
};

struct linkmatching_info {
  LSXLsiSession* session = nullptr;
  plat::MEMHANDLE handles[kMaxKeyLists] = {};  // the key lists (text lists with their type word), in order
  plat::MEMHANDLE extra_handle = 0;
  char* text1 = nullptr;  // pooled
  char* text2 = nullptr;  // pooled

  // ---- the key list ----
  std::vector<std::string> keys;         // the keys in build order (as the lists hold them)
  std::vector<std::uint32_t> note_ids;     // the document of each key, by key number
  std::vector<std::uint8_t> first_letter;  // lower-case first letter of each key, 0 for none
  std::uint16_t key_count = 0;
  std::uint16_t shortest_key = 0;
  KeyScanIndex scan_index;  // the keys by their text, built once per key list
  bool scan_index_ready = false;
  // ---- per call ----
  std::vector<std::uint32_t> matched;  // 1 when the key matched in this call
  std::uint16_t match_mode = 1;        // 1 whole word, 2 starts, 3 ends, 4 anywhere
  std::uint32_t single_match = 0;
  std::uint32_t replace_extra = 0;
  // ---- the cache: the five texts of the build, whole, and when it was built (0: no valid cache) ----
  std::string cached[5];
  std::time_t fill_time = 0;
  std::uint8_t cached_view_identity[28] = {};
  // The running call of the engine (null between calls).
  LinkMatchCall* call = nullptr;
};

// The clock of the cache (local time of the call) and the pause between lock polls; tests replace them
// (an empty function restores the default).
void SetLinkMatchingClock(std::function<std::time_t()> clock);
std::time_t LinkMatchingNow();
void SetLinkMatchingPause(std::function<void(std::uint32_t)> pause);
// One pause between lock polls (the replaced pause, else the platform's).
void LinkMatchingPause(std::uint32_t units);

// The replica id of the key database and the identity of its view (the originator id of the view's
// design note): the platform status when the view or its note cannot be read.
plat::STATUS ReadMatchViewIdentity(std::uint32_t db, const char* view, std::uint8_t identity[28],
                                   std::uint8_t replica[8]);

// The session's link-matching lock: a chunk engine holds it for its whole call; a second call of the same
// session waits 100 pauses of 100 for it and then gives up with 527.
std::mutex& LinkMatchingLock(const LSXLsiSession* session);

// Ends of a text: the length of `text` less trailing blanks, tabs and line feeds.
std::size_t TrimmedKeyLength(std::string_view text);
// The keys of one document's key text (values separated by the grave accent): each piece cut to 80 and
// stripped of trailing blanks, kept when at least `min_length` long and, with word boundaries, beginning
// with a letter or digit and ending (uncut) with one.
std::vector<std::string> SplitKeyText(std::string_view text, std::uint16_t min_length, bool word_boundaries);

// The item's link matching over its default chunk (see NuvexRTItem::LinkMatching): the item's last
// status, which it also keeps.
class NuvexRTItem;
std::uint16_t RunItemLinkMatching(NuvexRTItem* item, const char* server, const char* database, const char* view,
                                  const char* key_field, const char* target, const char* options,
                                  std::uint16_t mode);

// Adds one key (with its document) to the key lists; false when the tables are full (the key is dropped).
bool AddMatchKey(linkmatching_info* info, std::string_view key, std::uint32_t note_id);
// Releases the key lists and tables of `info` (the record stays).
void ReleaseMatchKeys(linkmatching_info* info);
