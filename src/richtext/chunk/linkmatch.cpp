// The link matching engine of the chunk: NuvexRTChunk::LinkMatching and its sibling methods. It reads
// the key documents of a view into the session's key list (kept between calls of the same hour), and
// runs the link-matching record action over the chunk pass after pass until no pass changes anything.
#include "richtext/chunk/linkmatch.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "collection/view.h"
#include "platform/core/host.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/idtable/idtable.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/textlist/textlist.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/linkmatchaction.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// RunLinkMatching turns every mode without a name of its own in MethodName into kModeLink.
// kModeKeyword is the mode whose result is text in the session's scratch buffer, so it skips the
// tidy and the commit after the passes.
constexpr std::uint16_t kModeLink = 2386;
constexpr std::uint16_t kModeKeyword = 2804;
// A key field formula that does not compile returns this code, while a target or options formula
// that does not compile returns kFormulaError.
constexpr std::uint16_t kArgumentError = 20017;
constexpr std::uint16_t kFormulaError = 20014;
constexpr std::uint16_t kLockTimeout = 527;
// A busy lock is tried again up to 100 times with 100 units of pause before each try, so a call
// gives up after 10000 units of pause.
constexpr int kLockPolls = 100;
constexpr std::uint32_t kLockPause = 100;
constexpr int kMaxPasses = 50;

// Guards both hooks below, not just the clock. It is not recursive, so code that runs while it is
// held must not call the setters.
std::mutex g_clock_mutex;
std::function<std::time_t()> g_clock;
std::function<void(std::uint32_t)> g_pause;

// The default also serves as a test: RunLinkMatching compares the returned name with
// "LinkMatching" to find the modes it has to normalise.
const char* MethodName(std::uint16_t mode) {
  switch (mode) {
    case 2801: return "AppendMatching";
    case 2802: return "HighlightMatching";
    case 2803: return "InsertMatching";
    case 2804: return "KeywordMatching";
    case 2805: return "PopupMatching";
    case 2806: return "ReplaceMatching";
    default: return "LinkMatching";
  }
}

// Only the first character decides: "@Trim(Subject)" is compiled as a formula, while "Subject" is
// taken as a plain name or option string. A leading blank makes the text plain.
bool IsFormulaText(const char* text) { return text && (*text == '"' || *text == '@' || *text == '('); }
bool Empty(const char* text) { return !text || !*text; }
// Covers ASCII letters and digits only, so a key that begins or ends with an accented letter does
// not pass the word boundary test of SplitKeyText.
bool IsAlnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Forgets the cached key list after a failure: the chunk engine releases it, the item engine only
// marks it out of date.
void DropCache(LSXLsiSession* session, bool on_item) {
  // A zero fill_time fails the reuse test of the next call, which then frees the old lists through
  // ReleaseMatchKeys before it reads the view again.
  if (!on_item) session->CleanupCachedLinkMatching();
  else if (session->globals->link_cache) session->globals->link_cache->fill_time = 0;
}

// The argument and formula failures: the message shown, the cache dropped, the status kept.
std::uint16_t Refuse(NuvexRTChunk* chunk, bool on_item, std::uint16_t status, const char* message) {
  LSXLsiSession* session = chunk->session;
  std::snprintf(session->message_buffer, kMessageBufferSize, "%s", message);
  ShowStatusMessage(session->message_buffer);
  DropCache(session, on_item);
  // The compile failures overwrite this field afterwards with the compiler's status, yet return
  // the status passed in here, so the two can differ.
  chunk->last_notes_status = status;
  return status;
}

// A key document's key text: the field's values joined by the grave accent, or the formula's result.
std::string KeyText(plat::nsf::NOTEHANDLE note, const char* field, plat::formula::Formula* formula) {
  std::string text;
  if (formula) {
    MatchFormulaText(formula, note, ';', &text);
    return text;
  }
  plat::formula::NsfNote access(note);
  plat::formula::Value v;
  // A document without the field gives an empty text, from which SplitKeyText makes no keys, so
  // the document is passed over without an error.
  if (!access.GetItem(field, &v)) return text;
  // The values "Alpha" and "Beta" become "Alpha`Beta", which SplitKeyText later cuts back into two
  // keys. A value that itself holds a grave accent therefore ends up as several keys.
  if (v.IsText()) {
    for (std::size_t i = 0; i < v.text.size(); ++i) {
      if (i) text += '`';
      text += v.text[i];
    }
  } else if (v.IsNumber()) {
    for (std::size_t i = 0; i < v.num.size(); ++i) {
      if (i) text += '`';
      text += plat::formula::NumberToText(v.num[i]);
    }
  } else if (plat::nsf::ItemConvertToText(note, field, "`", &text, 65341) != plat::NOERROR) {
    text.clear();  // times and other values: the field's text form, its values apart by the grave accent
  }
  // Puts the text and number lists under the same limit as the converted values. The cut goes by
  // length alone, so the last key may be shortened.
  if (text.size() > 65341) text.resize(65341);
  return text;
}

// Item and chunk switches set for the passes and put back afterwards.
class PassSwitches {
 public:
  // There is no destructor that restores: the caller has to call both restore methods, because the
  // tidy step must run between them.
  explicit PassSwitches(NuvexRTChunk* chunk)
      : chunk_(chunk), item_(chunk->item), cache_records_(item_->CacheRecords), merge_(item_->AutoMergeText),
        wildcards_(chunk->TextWildcards) {
    item_->CacheRecords = 1;
    item_->AutoMergeText = 0;
  }
  void RestoreMergeAndWildcards() {
    item_->AutoMergeText = merge_;
    chunk_->TextWildcards = wildcards_;
  }
  void RestoreCacheRecords() { item_->CacheRecords = cache_records_; }

 private:
  // Members are initialised in this order, and item_ has to stay ahead of the saved switches
  // because their initialisers read through it.
  NuvexRTChunk* chunk_;
  NuvexRTItem* item_;
  std::uint16_t cache_records_, merge_, wildcards_;
};

}  // namespace

// The hook is copied under the mutex and called after its release, so a long pause does not hold
// up LinkMatchingNow or the setters in other threads.
void LinkMatchingPause(std::uint32_t units) {
  std::function<void(std::uint32_t)> pause;
  {
    std::lock_guard<std::mutex> hold(g_clock_mutex);
    pause = g_pause;
  }
  if (pause) pause(units);
  else plat::Delay(units);
}

// The replica ID is written before the view is looked up, so it may be filled even when the call
// fails; the identity is written only on success. RunLinkMatching hands on just the first 16 of
// the 28 identity bytes.
plat::STATUS ReadMatchViewIdentity(std::uint32_t db, const char* view, std::uint8_t identity[28],
                              std::uint8_t replica[8]) {
  plat::TIMEDATE replica_id{};
  if (const plat::STATUS s = plat::nsf::DbReplicaIdGet(db, &replica_id); s) return s;
  std::memcpy(replica, &replica_id, 8);
  std::uint32_t view_id = 0;
  if (!FindViewNote(db, view, &view_id)) return plat::ERR_NOT_FOUND;
  plat::nsf::NOTEHANDLE note = 0;
  if (const plat::STATUS s = plat::nsf::NoteOpen(db, view_id, 0, &note); s) return s;
  plat::ORIGINATORID oid{};
  const plat::STATUS s = plat::nsf::NoteHeaderGet(note, plat::nsf::NOTE_HDR_OID, &oid);
  // Closed before the status is tested, so a failed header read does not leave the note open.
  plat::nsf::NoteClose(note);
  if (s) return s;
  std::memcpy(identity, &oid, 28);
  return plat::NOERROR;
}

// Gives each session its own mutex, made on first use. Entries stay in the table, so the returned
// reference remains valid after table_mutex is released.
std::mutex& LinkMatchingLock(const LSXLsiSession* session) {
  static std::mutex table_mutex;
  static std::unordered_map<const LSXLsiSession*, std::unique_ptr<std::mutex>> table;
  std::lock_guard<std::mutex> hold(table_mutex);
  std::unique_ptr<std::mutex>& lock = table[session];
  if (!lock) lock = std::make_unique<std::mutex>();
  return *lock;
}

// An empty function puts the system clock back.
void SetLinkMatchingClock(std::function<std::time_t()> clock) {
  std::lock_guard<std::mutex> hold(g_clock_mutex);
  g_clock = std::move(clock);
}

// The hook runs with g_clock_mutex held, unlike the pause hook, so it must not call either setter
// or this function.
std::time_t LinkMatchingNow() {
  std::lock_guard<std::mutex> hold(g_clock_mutex);
  return g_clock ? g_clock() : std::time(nullptr);
}

void SetLinkMatchingPause(std::function<void(std::uint32_t)> pause) {
  std::lock_guard<std::mutex> hold(g_clock_mutex);
  g_pause = std::move(pause);
}

// Counts back over blanks, tabs and line feeds at the end only: "Red \n" gives 3, and a text of
// nothing but blanks gives 0. Leading blanks stay part of the key.
std::size_t TrimmedKeyLength(std::string_view text) {
  std::size_t n = text.size();
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t' || text[n - 1] == '\n')) --n;
  return n;
}

// Trims the whole text, cuts it at the grave accents and keeps the pieces that are long enough.
// With a minimum of 3, "Alpha`Be` Gamma" yields "Alpha" and " Gamma"; with word boundaries the
// second is left out too, because it starts with a blank.
std::vector<std::string> SplitKeyText(std::string_view text, std::uint16_t min_length, bool word_boundaries) {
  std::vector<std::string> keys;
  text = text.substr(0, TrimmedKeyLength(text));
  if (text.size() < min_length) return keys;
  std::size_t from = 0;
  while (from <= text.size()) {
    std::size_t to = text.find('`', from);
    if (to == std::string_view::npos) to = text.size();
    const std::string_view piece = text.substr(from, to - from);
    // The piece is cut to the maximum length first and trimmed second, so a blank that the cut
    // leaves at the end goes as well.
    const std::size_t length = TrimmedKeyLength(piece.substr(0, kMaxKeyLength));
    // The test for a length above 0 must come before front() and back(), which are undefined on an
    // empty piece, and it matters when a caller passes a minimum of 0.
    if (length >= min_length && length > 0 &&
        (!word_boundaries || (IsAlnum(piece.front()) && IsAlnum(piece.back()))))
      keys.emplace_back(piece.substr(0, length));
    // When the last piece has been taken, to equals the text's size, so this steps one past it and
    // ends the loop.
    from = to + 1;
  }
  return keys;
}

// Adds the key to a platform text list and to the parallel vectors, where one index stands for the
// same key in keys, note_ids and first_letter. The vectors grow only after a list has accepted the
// key, so a false return leaves them unchanged.
bool AddMatchKey(linkmatching_info* info, std::string_view key, std::uint32_t note_id) {
  if (info->keys.size() >= kMaxMatchKeys) return false;
  int list = 0;
  while (list < kMaxKeyLists && info->handles[list]) ++list;
  // Steps back from the first free slot to the last list in use: with two lists the loop stops at
  // 2 and this gives 1. With none it gives -1, and the code below then starts the first list in
  // slot 0.
  --list;
  if (list < 0 || plat::ListAddEntry(info->handles[list], true, key) != plat::NOERROR) {
    // The current list is full: start the next one.
    if (list + 1 >= kMaxKeyLists) return false;
    plat::MEMHANDLE next = 0;
    if (plat::ListAllocate(true, &next) != plat::NOERROR) return false;
    if (plat::ListAddEntry(next, true, key) != plat::NOERROR) {
      // The new list is stored in handles only once it has accepted its first key, so a refusal
      // must free it here or nothing would own it.
      plat::MemFree(next);
      return false;
    }
    info->handles[list + 1] = next;
  }
  // Letters are folded to lower case, so "Apple" and "apple" both store 'a'; a digit, a sign or a
  // byte outside ASCII stores 0.
  const char first = key.empty() ? '\0' : key.front();
  const char lower = (first >= 'A' && first <= 'Z') ? static_cast<char>(first - 'A' + 'a') : first;
  info->first_letter.push_back((lower >= 'a' && lower <= 'z') ? static_cast<std::uint8_t>(lower) : 0);
  info->keys.emplace_back(key);
  info->note_ids.push_back(note_id);
  // The first key sets the minimum outright, because ReleaseMatchKeys leaves shortest_key at 0 and
  // no key could be shorter than that.
  if (info->keys.size() == 1 || key.size() < info->shortest_key) info->shortest_key = static_cast<std::uint16_t>(key.size());
  info->key_count = static_cast<std::uint16_t>(info->keys.size());
  return true;
}

// Frees the lists and everything derived from the keys, but leaves the cached texts, the view
// identity and fill_time to the caller. The handles must go back to 0 because AddMatchKey finds
// its place by the first zero handle.
void ReleaseMatchKeys(linkmatching_info* info) {
  for (plat::MEMHANDLE& h : info->handles) {
    if (h) plat::MemFree(h);
    h = 0;
  }
  info->keys.clear();
  info->note_ids.clear();
  info->first_letter.clear();
  info->matched.clear();
  info->key_count = 0;
  info->shortest_key = 0;
  info->scan_index = KeyScanIndex{};
  info->scan_index_ready = false;
}

namespace {

// The engine of the chunk (`on_item` null) and of the item (`self` is then the item's default chunk).
// The item engine takes no session lock, reads no wiki delimiters, opens "@DbName" as a server name,
// runs its passes while one changes something (also with single matching), and keeps its failures in
// the item's last status with the cache only invalidated.
std::uint16_t RunLinkMatching(NuvexRTChunk* self, NuvexRTItem* on_item, const char* server, const char* database,
                              const char* view, const char* key_field, const char* target, const char* options,
                              std::uint16_t mode) {
  // 1.
  const char* name = MethodName(mode);
  // A mode that MethodName does not list, such as 0, becomes 2386 here, so the later comparisons
  // can rely on a known mode.
  if (std::strcmp(name, "LinkMatching") == 0) mode = kModeLink;
  // Returns before any lock, message or cache change, and without setting last_notes_status.
  if (!self->session || !self->item || !self->item->state) return plat::ERR_NOT_FOUND;
  globalvariables_info* g = self->session->globals;
  // 2. The session lock, with a bounded wait (the chunk engine only).
  std::unique_lock<std::mutex> lock(LinkMatchingLock(self->session), std::defer_lock);
  bool held = on_item || lock.try_lock();
  // The wait applies only while the session has a key cache; without one, a failed first try ends
  // the call at once. The unique_lock frees the mutex on every return once it is held.
  for (int poll = 0; !held && g->link_cache && poll < kLockPolls; ++poll) {
    LinkMatchingPause(kLockPause);
    held = lock.try_lock();
  }
  if (!held) {
    // The cache is left alone on this path, since the call that holds the lock may be using it.
    self->last_notes_status = kLockTimeout;
    plat::LogText(kLockTimeout, "Time limit exceeded on LinkMatching lock.");
    return self->last_notes_status;
  }
  char message[512];
  // 4.
  if (Empty(database)) {
    std::snprintf(message, sizeof message, "ZALTO: %s method passed an invalid database filepath.", name);
    return Refuse(self, on_item != nullptr, kArgumentError, message);
  }
  if (Empty(view)) {
    std::snprintf(message, sizeof message, "ZALTO: %s method passed an invalid view name.", name);
    return Refuse(self, on_item != nullptr, kArgumentError, message);
  }
  // With this check passed, database, view and key_field are all known to be non-null, which the
  // string copies of step 10 depend on. Server and target may be null and are replaced by an empty
  // text there.
  if (Empty(key_field)) {
    std::snprintf(message, sizeof message, "ZALTO: %s missing reference fieldname.", name);
    return Refuse(self, on_item != nullptr, kArgumentError, message);
  }
  LinkMatchCall call;
  call.mode = mode;
  // 5.
  std::unique_ptr<plat::formula::Formula> key_formula;
  if (IsFormulaText(key_field)) {
    key_formula = std::make_unique<plat::formula::Formula>();
    if (const plat::STATUS s = key_formula->Compile(key_field); s != plat::NOERROR) {
      std::snprintf(message, sizeof message,
                    mode == kModeLink ? "%s: %s URL fieldname formula failed to compile."
                                      : "%s: %s result fieldname formula failed to compile.",
                    on_item ? "ZALTO" : self->session->message_prefix, name);
      plat::LogText(s, on_item ? "ZALTO: " : message);
      Refuse(self, on_item != nullptr, kArgumentError, message);
      self->last_notes_status = static_cast<std::uint16_t>(s);
      return kArgumentError;
    }
  }
  // 6.
  std::unique_ptr<plat::formula::Formula> target_formula;
  // Any non-empty target is compiled, whereas the options count as a formula only when
  // IsFormulaText says so.
  if (!Empty(target)) {
    call.target = target;
    target_formula = std::make_unique<plat::formula::Formula>();
    if (const plat::STATUS s = target_formula->Compile(target); s != plat::NOERROR) {
      std::snprintf(message, sizeof message, "ZALTO: %s properties formula failed to compile.", name);
      Refuse(self, on_item != nullptr, kFormulaError, message);
      self->last_notes_status = static_cast<std::uint16_t>(s);
      return kFormulaError;
    }
    call.has_target_formula = true;
    // The call holds plain pointers to the formulas, so their owners are declared at function
    // level and live until the passes are over.
    call.target_formula = target_formula.get();
  }
  // 7.
  std::unique_ptr<plat::formula::Formula> options_formula;
  if (IsFormulaText(options)) {
    options_formula = std::make_unique<plat::formula::Formula>();
    if (const plat::STATUS s = options_formula->Compile(options); s != plat::NOERROR) {
      Refuse(self, on_item != nullptr, kFormulaError, "ZALTO: LinkMatching properties formula failed to compile.");
      self->last_notes_status = static_cast<std::uint16_t>(s);
      return kFormulaError;
    }
    call.has_options_formula = true;
    call.options_formula = options_formula.get();
  } else if (!Empty(options)) {
    call.options = options;
  }
  // Null also when the options are a formula, since call.options then stays empty: settings read
  // from the option string below keep their defaults, such as a minimum length of 3.
  const char* const call_options = call.options.empty() ? nullptr : call.options.c_str();
  char value[256] = {};
  // 8.
  std::uint16_t min_length = 3;
  if (call_options && GetPropertyValueN(call_options, "MinLength=", value) && value[0]) {
    const long n = std::strtol(value, nullptr, 10);
    // "MinLength=0", a negative number or a word gives 1, "MinLength=132" gives 132, and
    // "MinLength=200" falls back to 3.
    min_length = n <= 0 ? 1 : n > 132 ? 3 : static_cast<std::uint16_t>(n);
  }
  // The option string of the call, for the engine driver and the builders.
  struct OptionScope {
    // Puts the outer option string back on every return. Without it the session would keep a
    // pointer into call.options, which dies with this call; being declared after call, the scope
    // ends before it.
    globalvariables_info* g;
    const char* saved;
    ~OptionScope() {
      g->current_option_string = saved;
      g->link_match_flags = 0;
    }
  } option_scope{g, g->current_option_string};
  g->current_option_string = call_options;
  g->link_match_flags = call.has_target_formula ? 1 : 0;
  // 9.
  if (!on_item && call_options && GetPropertyValueN(call_options, "WikiDelimiters=", value) && std::strlen(value) == 4) {
    // Four delimiter characters, a star and the terminator fill the six bytes exactly: "[[]]"
    // becomes the pattern "[[*]]", whose length is the 5 passed below. A value of another length
    // is ignored.
    char pattern[6];
    std::snprintf(pattern, sizeof pattern, "%.2s*%.2s", value, value + 2);
    self->TextWildcards = 1;
    const char* saved_font = self->item->HighlightFont;
    self->item->HighlightFont = "-Underline Black";
    self->HighlightText(pattern, 5);
    self->item->HighlightFont = saved_font;
  }
  // 10. The cache: the same five texts, whole, in the same hour of the same day.
  const std::string texts[5] = {server ? server : "", database, view, key_field, target ? target : ""};
  linkmatching_info* info = g->link_cache;
  const std::time_t now = LinkMatchingNow();
  bool reuse = false;
  // An empty list does not count as cached, so a view that gave no keys is read again by the next
  // call.
  if (info && info->fill_time && !info->keys.empty()) {
    bool same = true;
    for (int i = 0; i < 5; ++i) same = same && plat::EqualsNoCase(texts[i], info->cached[i]);
    std::tm then{}, current{};
    localtime_r(&info->fill_time, &then);
    localtime_r(&now, &current);
    // The clock hour is compared, not the age: a list filled at 10:58 serves a call at 10:59 but
    // not one at 11:00.
    reuse = same && self->item->CacheLinkMatching && then.tm_yday == current.tm_yday && then.tm_hour == current.tm_hour &&
            then.tm_year == current.tm_year;
    if (!reuse) {
      ReleaseMatchKeys(info);
      for (std::string& t : info->cached) t.clear();
      // Cleared now, before the database is opened, so that a failure further down cannot leave an
      // emptied list that still looks current.
      info->fill_time = 0;
    }
  }
  // 11.
  const char* open_server = (!on_item && server && std::strcmp(server, "@DbName") == 0) ? "" : server;
  std::uint32_t db = 0;
  if (const plat::STATUS s = OpenDatabaseByName(self->session, open_server ? open_server : "", database, &db); s) {
    DropCache(self->session, on_item != nullptr);
    self->last_notes_status = static_cast<std::uint16_t>(s);
    return self->last_notes_status;
  }
  // Closes the database on every return from here on. The key reading and the passes share this
  // one handle through call.source.db.
  struct DbCloser {
    std::uint32_t db;
    ~DbCloser() {
      if (db) plat::nsf::DbClose(db);
    }
  } closer{db};
  call.source.db = db;
  bool keys_touched = false;
  auto fail = [&](plat::STATUS s) {
    CloseCachedView(self->session);
    ReleaseViewNoteIDList(self->session);
    // Once the key list has been touched it may be half filled, so the item engine then releases
    // the cache as well instead of just marking it out of date.
    DropCache(self->session, on_item && !keys_touched);
    self->last_notes_status = static_cast<std::uint16_t>(s);
    return self->last_notes_status;
  };
  if (reuse) {
    // 12.
    plat::TIMEDATE replica{};
    plat::nsf::DbReplicaIdGet(db, &replica);
    std::memcpy(call.source.replica, &replica, 8);
    // The identity needs no new read: reuse requires the same target text, so when there is no
    // target formula it was stored as the list was filled.
    std::memcpy(call.source.view, info->cached_view_identity, 16);
  } else {
    // 13.
    std::uint32_t table = 0;
    if (const plat::STATUS s = BuildIDTableFromView(self->session, db, view, nullptr, nullptr, &table, 1); s)
      return fail(s);
    // The table itself is not needed. The loop below works from the session's note ID list, which
    // also gives the order of the keys.
    plat::IdDestroyTable(table);
    keys_touched = true;
    if (!info) {
      // The parentheses zero the new structure, and AddMatchKey relies on zero handles to find its
      // first slot. The session's globals own it from the assignment to link_cache on.
      info = new (std::nothrow) linkmatching_info();
      if (!info) return fail(plat::ERR_NO_MEMORY);
      info->session = self->session;
      g->link_cache = info;
    } else {
      ReleaseMatchKeys(info);
    }
    // 14. Each document once, in view order; keys past the tables' room are dropped and logged once.
    std::unordered_set<std::uint32_t> seen;
    bool dropped = false;
    for (const std::uint32_t id : ViewNoteIDList(self->session)) {
      // A view can show one document in several categories, and without this its keys would be
      // added once for each row.
      if (!seen.insert(id).second) continue;
      plat::nsf::NOTEHANDLE note = 0;
      if (plat::nsf::NoteOpen(db, id, 0, &note) != plat::NOERROR) continue;
      const std::string text = KeyText(note, key_field, key_formula.get());
      plat::nsf::NoteClose(note);
      for (const std::string& key : SplitKeyText(text, min_length, self->SearchWordBoundaries != 0)) {
        // AddMatchKey stands first in the condition so that it still runs for later keys after one
        // was refused; dropped only holds back the repeated log line.
        if (!AddMatchKey(info, key, id) && !dropped) {
          dropped = true;
          plat::LogText(0, "ZALTO: LinkMatching key list is full; further keys are left out.");
        }
      }
    }
    // 16.
    if (!call.has_target_formula) {
      if (const plat::STATUS s = ReadMatchViewIdentity(db, view, info->cached_view_identity, call.source.replica); s)
        return fail(s);
      std::memcpy(call.source.view, info->cached_view_identity, 16);
    }
  }
  // 17.
  if (!info->scan_index_ready) {
    info->scan_index = BuildKeyScanIndex(info->keys);
    info->scan_index_ready = true;
  }
  // One mark per key, cleared for each call, because a reused list would still carry the marks of
  // the call before.
  info->matched.assign(info->keys.size(), 0);
  info->match_mode = 1;
  if (call_options && GetPropertyValueN(call_options, "MatchText=", value)) {
    if (plat::StartsWithNoCase(value, "Starts")) info->match_mode = 2;
    else if (plat::StartsWithNoCase(value, "Ends")) info->match_mode = 3;
    else if (plat::StartsWithNoCase(value, "Substr")) info->match_mode = 4;
    char extra[64] = {};
    info->replace_extra = GetPropertyValueN(call_options, "ReplaceExtra=", extra) && plat::EqualsNoCase(extra, "Yes");
  }
  info->single_match = mode == kModeKeyword ||
                       (call_options && GetPropertyValueN(call_options, "SingleMatch=", value) && plat::EqualsNoCase(value, "Yes"));
  // 18. The passes.
  self->last_notes_status = 0;
  // The cache outlives this call while the pointer refers to a local, so it has to be set back to
  // null after the passes.
  info->call = &call;
  PassSwitches switches(self);
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Reset before each pass so that only a change made in this pass asks for another. If the
    // first two passes change something and the third does not, the loop ends after three, with
    // passes_left at 50, 49 and 48.
    if (self->state) self->state->pass_again = 0;
    call.passes_left = kMaxPasses - pass;
    const char* const pass_target = call.target.empty() ? nullptr : call.target.c_str();
    // A MIME item has no records to match: the pass only checks and saves.
    if (on_item && self->item->state->load_mode == kLoadModeMimeParts)
      self->AlterMIME(ALTER_LINK_MATCHING, mode, 0, 0, 0, pass_target, nullptr, nullptr, nullptr);
    else
      self->AlterRichText(ALTER_LINK_MATCHING, mode, 0, 0, 0, pass_target, nullptr, nullptr, nullptr);
    if (self->last_notes_status != 0 || !self->state || !self->state->pass_again) break;
    if (info->single_match && !on_item) break;
  }
  info->call = nullptr;
  // 19.
  const std::uint16_t pass_status = self->last_notes_status;
  // The order matters: the merge switch goes back first so the next test sees the caller's
  // setting, while CacheRecords stays on through the tidy. After that the item is committed only
  // if the caller does not cache records, and not after a failed pass.
  switches.RestoreMergeAndWildcards();
  if (mode != kModeKeyword && pass_status == 0 && self->item->AutoMergeText)
    self->AlterRichText(ALTER_TIDY_TEXT, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  switches.RestoreCacheRecords();
  if (mode != kModeKeyword && pass_status == 0 && !self->item->CacheRecords) self->item->Commit();
  CloseCachedView(self->session);
  ReleaseViewNoteIDList(self->session);
  // 20.
  if (self->item->CacheLinkMatching) {
    if (!reuse) {
      // Stamped with the time taken before the view was read, and only now, so a call that failed
      // while reading keys leaves nothing to reuse. A failed pass does not prevent it, since the
      // key list is complete by then.
      info->fill_time = now;
      for (int i = 0; i < 5; ++i) info->cached[i] = texts[i];
    }
  } else {
    // The local info must not be used after this call, as the cache it points to has been given
    // up.
    self->session->CleanupCachedLinkMatching();
  }
  // 21.
  if (mode == kModeKeyword) {
    // One byte is kept for the terminator, so keywords beyond kScratchSize - 1 bytes are cut off
    // without an error.
    const std::size_t n = std::min<std::size_t>(call.keywords.size(), kScratchSize - 1);
    std::memcpy(self->session->scratch, call.keywords.data(), n);
    self->session->scratch[n] = '\0';
    self->session->scratch_length = static_cast<std::uint16_t>(n);
  }
  // 22.
  if (pass_status) self->last_notes_status = pass_status;
  return self->last_notes_status;
}

}  // namespace

std::uint16_t NuvexRTChunk::LinkMatching(const char* server, const char* database, const char* view,
                                         const char* key_field, const char* target, const char* options,
                                         std::uint16_t mode) {
  return RunLinkMatching(this, nullptr, server, database, view, key_field, target, options, mode);
}

std::uint16_t RunItemLinkMatching(NuvexRTItem* item, const char* server, const char* database, const char* view,
                                  const char* key_field, const char* target, const char* options,
                                  std::uint16_t mode) {
  if (!item) return plat::ERR_NOT_FOUND;
  // The default chunk is made on first use and kept on the item for later calls. An item that is
  // not connected and has none ends in ERR_NOT_FOUND.
  if (!item->default_chunk && item->IsConnected) item->default_chunk = item->DefineChunk("Everything");
  NuvexRTChunk* chunk = item->default_chunk;
  if (!chunk) return plat::ERR_NOT_FOUND;
  const std::uint16_t status =
      RunLinkMatching(chunk, item, server, database, view, key_field, target, options, mode);
  // The chunk's own status is preferred because it can be more exact, such as the compiler's
  // status; the returned one fills in for early exits that set none.
  item->last_notes_status = chunk->last_notes_status ? chunk->last_notes_status : status;
  return status;
}

std::uint16_t NuvexRTChunk::LinkMatching(const char* server, const char* database, const char* view,
                                         const char* key_field, const char* target, const char* options) {
  return LinkMatching(server, database, view, key_field, target, options, kModeLink);
}
// The number passed by each of these wrappers has to match its case in MethodName, or the call
// would run as plain link matching.
std::uint16_t NuvexRTChunk::AppendMatching(const char* s, const char* d, const char* v, const char* k, const char* t,
                                           const char* o) {
  return LinkMatching(s, d, v, k, t, o, 2801);
}
std::uint16_t NuvexRTChunk::HighlightMatching(const char* s, const char* d, const char* v, const char* k,
                                              const char* t, const char* o) {
  return LinkMatching(s, d, v, k, t, o, 2802);
}
std::uint16_t NuvexRTChunk::InsertMatching(const char* s, const char* d, const char* v, const char* k, const char* t,
                                           const char* o) {
  return LinkMatching(s, d, v, k, t, o, 2803);
}
// The result points into the session's scratch buffer, so a caller has to copy it before the
// buffer is used again. Null means failure; a run that found no keywords returns an empty text.
const char* NuvexRTChunk::KeywordMatching(const char* s, const char* d, const char* v, const char* k, const char* t,
                                          const char* o) {
  return LinkMatching(s, d, v, k, t, o, kModeKeyword) == 0 ? session->scratch : nullptr;
}
std::uint16_t NuvexRTChunk::PopupMatching(const char* s, const char* d, const char* v, const char* k, const char* t,
                                          const char* o) {
  return LinkMatching(s, d, v, k, t, o, 2805);
}
std::uint16_t NuvexRTChunk::ReplaceMatching(const char* s, const char* d, const char* v, const char* k,
                                            const char* t, const char* o) {
  return LinkMatching(s, d, v, k, t, o, 2806);
}
std::uint16_t NuvexRTChunk::RegexLink(const char*, const char*, const char*, std::uint16_t) { return 0; }
std::uint16_t NuvexRTChunk::RegexLink(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2819); }
std::uint16_t NuvexRTChunk::RegexHighlight(const char* a, const char* b, const char* c) {
  return RegexLink(a, b, c, 2817);
}
std::uint16_t NuvexRTChunk::RegexPopup(const char* a, const char* b, const char* c) { return RegexLink(a, b, c, 2820); }
std::uint16_t NuvexRTChunk::RegexReplace(const char* a, const char* b, const char* c) {
  return RegexLink(a, b, c, 2821);
}
const char* NuvexRTChunk::RegexKeywords(const char* a, const char* b, const char* c) {
  RegexLink(a, b, c, 2818);
  return session ? session->scratch : nullptr;
}
