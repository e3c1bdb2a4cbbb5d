// The wiki matching engine of the chunk: NuvexRTChunk::WikiMatching. It turns the wiki links it made
// earlier back into delimited references, separates every reference into a text run of its own, runs
// the wiki-matching record action once over the chunk, and makes a compose hotspot of every reference
// left whose page does not exist yet.
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "collection/view.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/engine.h"
#include "richtext/chunk/linkmatch.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/notelink.h"
#include "richtext/ops/wikirefs.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

constexpr std::uint16_t kArgumentError = 20017;
constexpr std::uint16_t kLockTimeout = 527;
// One immediate try_lock comes first, then up to this many more, each after a pause, so a call
// gives up after 101 failed attempts.
constexpr int kLockPolls = 100;
constexpr std::uint32_t kLockPause = 100;
constexpr std::size_t kMaxTagLength = 31;
// Longest text read from a link or run. TargetText is called with one more, 1025, because its size
// includes the terminating null.
constexpr std::uint16_t kLongestRun = 1024;
// Every wiki class a link may carry without a tag: "WikiLink" alone or followed by one of these.
constexpr std::string_view kUntaggedClasses[] = {"google", "http", "https", "zalto", "file", "attach"};

bool Empty(const char* text) { return !text || !*text; }

// An absent key and an empty value both give an empty string, so callers can't tell them apart.
// WikiMatching relies on that for its defaults, such as an empty ResolveTags= counting as Yes.
std::string Option(const char* options, const char* key) {
  char value[256] = {};
  if (!options || !GetPropertyValueN(options, key, value)) return {};
  return value;
}

// The item and chunk switches of the call, put back on every path.
class Switches {
 public:
  // The saved values are read through item_, so item_ has to stay declared ahead of them: members
  // are initialised in declaration order, not in the order of this list.
  explicit Switches(NuvexRTChunk* chunk)
      : chunk_(chunk), item_(chunk->item), cache_records_(item_->CacheRecords), merge_(item_->AutoMergeText),
        wildcards_(chunk->TextWildcards) {
    item_->CacheRecords = 1;
    item_->AutoMergeText = 0;
  }
  // Puts back CacheRecords alone. Merging and wildcards go back earlier through
  // RestoreMergeAndWildcards, so that Commit runs with the caller's merge setting while records
  // are still cached. A new return inside the scope has to call that method itself.
  ~Switches() { item_->CacheRecords = cache_records_; }
  void RestoreMergeAndWildcards() {
    item_->AutoMergeText = merge_;
    chunk_->TextWildcards = wildcards_;
  }
  Switches(const Switches&) = delete;
  Switches& operator=(const Switches&) = delete;

 private:
  NuvexRTChunk* chunk_;
  NuvexRTItem* item_;
  std::uint16_t cache_records_, merge_, wildcards_;
};

// The text of the chunk's current target (at most `size` - 1 characters).
std::string TargetText(NuvexRTChunk* chunk, std::uint16_t size) {
  std::string buffer(size, '\0');
  chunk->GetPropertyText("Text", buffer.data(), size);
  // Cuts the zero-filled buffer at the first null. std::string keeps a terminator of its own past
  // the last character, so strlen stops even when the buffer was filled to the end.
  buffer.resize(std::strlen(buffer.c_str()));
  return buffer;
}

// Turns each target of `type` ("ActionHotspot" or "HyperLink") whose class is a wiki class back into its
// delimited reference and removes the hotspot or link (which keeps the text).
void UnwrapWikiLinks(NuvexRTChunk* chunk, const char* type, const char* element, bool links, std::string_view open,
                     std::string_view close, std::string_view tag) {
  constexpr int kMostTargets = 65535;
  // n moves on only past a target that stays. An unwrapped one drops out of the numbering and its
  // successor takes the same n. With wiki, plain, wiki: n=1 is unwrapped, the plain one is now 1
  // and moves n to 2, and the last wiki link is found as 2.
  for (int n = 1; n < kMostTargets;) {
    const std::string definition = std::string(type) + " " + std::to_string(n);
    std::unique_ptr<NuvexRTChunk> target(chunk->DefineSubChunk(definition.c_str()));
    if (!target || !target->Exists()) return;
    const std::string cls = target->GetHTMLValue("Class", element);
    bool wiki = false;
    if (plat::StartsWithNoCase(cls, "WikiLink")) {
      // Skips the eight letters of "WikiLink"; the prefix test above guarantees they are there.
      const std::string_view rest = std::string_view(cls).substr(8);
      if (!tag.empty()) {
        // A prefix test that ignores case: tag "Bug" takes the class WikiLinkBug and also
        // WikiLinkBugs.
        wiki = plat::StartsWithNoCase(rest, tag);
      } else {
        // Without a tag, a hotspot must carry the bare class, while a hyperlink may also carry a
        // listed suffix: WikiLinkhttp is unwrapped as a link but left alone as a hotspot.
        wiki = rest.empty();
        if (links)
          for (const std::string_view c : kUntaggedClasses) wiki = wiki || plat::EqualsNoCase(rest, c);
      }
    }
    if (!wiki) {
      ++n;
      continue;
    }
    const std::string title = target->GetHTMLValue("Title", element);
    const std::string text = TargetText(target.get(), kLongestRun + 1);
    const std::string reference = WikiReferenceText(open, close, tag, title, text);
    // The reference is written while the target still exists. The removal then leaves it behind as
    // plain text, which the pattern search in WikiMatching can find.
    target->SetPropertyText("Text", reference.c_str(), static_cast<std::uint16_t>(reference.size()));
    const std::uint16_t status = links ? target->RemoveLinks(0) : target->RemoveHotspots();
    // A target that could not be removed is stepped over, so the loop always ends.
    if (status != 0) ++n;
  }
}

// The compose hotspot of each reference left: a formula that composes the missing page.
void ComposeMissingPages(NuvexRTChunk* chunk, const char* server, const char* database, std::string_view open,
                         std::string_view close, std::string_view tag, const std::string& form_option) {
  // The form name comes from the first source that has one: the Form= option, the tag, the Form
  // item of the note, then "Document". With tag "Bug" and no Form= option, the note is not
  // consulted.
  std::string form = form_option;
  if (form.empty()) form = tag;
  if (form.empty() && chunk->item->note_handle) {
    std::string stored;
    if (plat::nsf::ItemGetText(chunk->item->note_handle, "Form", &stored, 256) == plat::NOERROR) form = stored;
  }
  if (form.empty()) form = "Document";
  std::string quoted_open;
  // The opening delimiter goes between single quotes in the target definition, so an apostrophe in
  // it needs a backslash. The delimiter '' becomes \'\' and no longer ends the quoted part early.
  for (const char c : open) {
    if (c == '\'') quoted_open += '\\';
    quoted_open += c;
  }
  constexpr int kMostRuns = 65535;
  for (int n = 1; n < kMostRuns;) {
    const std::string definition = "Text starts '" + quoted_open + "' " + std::to_string(n);
    std::unique_ptr<NuvexRTChunk> run(chunk->DefineSubChunk(definition.c_str()));
    if (!run || !run->Exists()) return;
    const std::string text = TargetText(run.get(), kLongestRun + 1);
    std::optional<WikiReference> ref;
    // A reference inside a hotspot is stepped over, so no hotspot is nested in another. Text that
    // merely starts with the delimiter but is no full reference is stepped over too.
    if (run->GetPropertyNumber("InsideHotspot") == 0 && IsWikiReferenceText(text, open, close, tag, true))
      ref = ParseWikiReference(text, close, tag.size());
    if (!ref) {
      ++n;
      continue;
    }
    const std::string formula = WikiComposeFormula(server ? server : "", database, form, ref->Page());
    // Class and title are what UnwrapWikiLinks reads back on a later call: tag "Bug" gives class
    // WikiLinkBug, and the title holds the target. Change the two places together, or these
    // hotspots can't be turned back into references.
    const std::string properties = QuotedProperty("HotspotHTMLClass=", "WikiLink" + std::string(tag)) +
                                   QuotedProperty("HotspotHTMLTitle=", ref->target);
    const std::string display(ref->display);
    const std::uint16_t status =
        run->AppendHotspot("FORMULA ACTION", formula.c_str(), static_cast<std::uint16_t>(formula.size()),
                           properties.c_str(), display.c_str(), static_cast<std::uint16_t>(display.size()));
    if (status != 0) {
      // The failure is kept as the chunk's status, which WikiMatching returns, but the remaining
      // references are still tried.
      chunk->last_notes_status = status;
      ++n;
      continue;
    }
    if (run->SetPropertyText("Text", "", 0) == 0) ++n;
  }
}

}  // namespace

// The passes depend on their order: old links become text again, each reference gets its own run,
// matching links the pages it finds, and what is left counts as missing. Guards undo the shared
// state in reverse order of declaration, so the database is closed and the option string put back
// before the session lock is released.
std::uint16_t NuvexRTChunk::WikiMatching(const char* server, const char* database, const char* view,
                                         const char* key_field, const char* target, const char* options) {
  if (!session || !item || !item->state) return plat::ERR_NOT_FOUND;
  globalvariables_info* g = session->globals;
  // The session's matching state is shared with link matching: one call of the session at a time.
  std::unique_lock<std::mutex> lock(LinkMatchingLock(session), std::defer_lock);
  bool held = lock.try_lock();
  for (int poll = 0; !held && poll < kLockPolls; ++poll) {
    LinkMatchingPause(kLockPause);
    held = lock.try_lock();
  }
  if (!held) {
    last_notes_status = kLockTimeout;
    plat::LogText(kLockTimeout, "Time limit exceeded on LinkMatching lock.");
    return last_notes_status;
  }
  // 1.
  const char* refusal = Empty(database) ? "ZALTO: WikiMatching method passed an invalid database filepath."
                        : Empty(view)   ? "ZALTO: WikiMatching method passed an invalid view name."
                        : Empty(key_field) ? "ZALTO: WikiMatching missing reference fieldname."
                                           : nullptr;
  // The first empty argument decides the message, in the order database, view, key field. Nothing
  // in the chunk has been changed yet.
  if (refusal) {
    std::snprintf(session->message_buffer, kMessageBufferSize, "%s", refusal);
    ShowStatusMessage(session->message_buffer);
    if (g->link_cache) g->link_cache->fill_time = 0;
    last_notes_status = kArgumentError;
    return kArgumentError;
  }
  (void)target;  // the page links always carry the database's replica id and the view's identity
  // 2.
  const std::string call_options = Empty(options) ? std::string() : std::string(options);
  // Points into call_options, and the session globals hold this pointer during the call.
  // OptionScope is declared after the string, so the old pointer is back before the string is
  // destroyed.
  const char* const option_text = call_options.empty() ? nullptr : call_options.c_str();
  std::string tag = Option(option_text, "Tag=");
  // An overlong tag is dropped, not cut, and before its colon is removed: "Bug:" becomes "Bug",
  // but 31 letters plus a colon make 32 characters and leave no tag.
  if (tag.size() > kMaxTagLength) tag.clear();
  if (!tag.empty() && tag.back() == ':') tag.pop_back();
  char open[3] = {}, close[3] = {};
  ReadWikiDelimiters(option_text, open, close);
  const bool one_way = plat::EqualsNoCase(Option(option_text, "OneWayOnly="), "Yes");
  const std::string resolve = Option(option_text, "ResolveTags=");
  const bool resolve_tags = resolve.empty() || plat::EqualsNoCase(resolve, "Yes");
  struct OptionScope {
    globalvariables_info* g;
    const char* saved;
    ~OptionScope() { g->current_option_string = saved; }
  } option_scope{g, g->current_option_string};
  g->current_option_string = option_text;
  // 3.
  const char* open_server = (server && server[0] == '@') ? "" : (server ? server : "");
  std::uint32_t db = 0;
  if (const plat::STATUS s = OpenDatabaseByName(session, open_server, database, &db); s) {
    if (g->link_cache) g->link_cache->fill_time = 0;
    last_notes_status = static_cast<std::uint16_t>(s);
    return last_notes_status;
  }
  struct DbCloser {
    LSXLsiSession* session;
    std::uint32_t db;
    ~DbCloser() {
      CloseCachedView(session);
      plat::nsf::DbClose(db);
    }
  } closer{session, db};
  // 4.
  LinkMatchCall call;
  call.mode = ALTER_WIKI_MATCHING;
  call.source.db = db;
  call.source.wiki_class = tag;
  call.view_name = view;
  call.tag = tag;
  std::uint8_t identity[28] = {};
  if (const plat::STATUS s = ReadMatchViewIdentity(db, view, identity, call.source.replica); s) {
    session->CleanupCachedLinkMatching();
    last_notes_status = static_cast<std::uint16_t>(s);
    return last_notes_status;
  }
  // Only the first 16 of the 28 identity bytes become the view's identity in the links.
  std::memcpy(call.source.view, identity, 16);
  // 5.
  last_notes_status = 0;
  {
    Switches switches(this);
    const std::string_view open_text(open, 2), close_text(close, 2);
    // 6.
    if (!one_way) {
      UnwrapWikiLinks(this, "ActionHotspot", "ActionFormula", false, open_text, close_text, tag);
      UnwrapWikiLinks(this, "HyperLink", "Hyperlink", true, open_text, close_text, tag);
      // Statuses left by the unwrapping are dropped, so a link that could not be turned back does
      // not fail the call.
      last_notes_status = 0;
    }
    // 7.
    char pattern[6];
    // Delimiters [[ and ]] give [[*]], five characters that fill the six bytes with the null.
    std::snprintf(pattern, sizeof pattern, "%.2s*%.2s", open, close);
    TextWildcards = 1;
    const char* saved_font = item->HighlightFont;
    item->HighlightFont = "-Underline Black";
    // Highlighting is used here to split each match into a run of its own. ComposeMissingPages
    // looks for runs that start with the delimiter and depends on that split.
    HighlightText(pattern, 5);
    item->HighlightFont = saved_font;
    // 8.
    if (one_way || resolve_tags) {
      linkmatching_info* info = g->link_cache;
      if (!info) {
        info = new (std::nothrow) linkmatching_info();
        if (!info) {
          last_notes_status = plat::ERR_NO_MEMORY;
          // Needed before this early return, because the destructor of Switches leaves these two
          // settings alone.
          switches.RestoreMergeAndWildcards();
          return last_notes_status;
        }
        info->session = session;
        g->link_cache = info;
      }
      if (state) state->pass_again = 0;
      last_notes_status = 0;
      // Lends the cache a pointer to a local object. It is cleared right after the alteration,
      // since the cache outlives this call.
      info->call = &call;
      // The status this leaves decides about the next step. After a failure, references to
      // existing pages may still be unlinked, and composing would treat them as missing.
      AlterRichText(ALTER_WIKI_MATCHING, ALTER_WIKI_MATCHING, 0, 0, 0, view, tag.empty() ? nullptr : tag.c_str(),
                    nullptr, nullptr);
      info->call = nullptr;
      // 9.
      if (!one_way && last_notes_status == 0)
        ComposeMissingPages(this, server, database, open_text, close_text, tag, Option(option_text, "Form="));
    }
    // 10.
    switches.RestoreMergeAndWildcards();
    // Saved before Commit, which runs even after a failed matching. The earlier failure wins over
    // the commit's status in the result.
    const std::uint16_t outcome = last_notes_status;
    const plat::STATUS committed = item->Commit();
    last_notes_status = outcome ? outcome : static_cast<std::uint16_t>(committed);
  }
  return last_notes_status;
}
