// Building a collection from a view or folder, a selection formula or a full-text query, and the
// per-document decision that applies the collection's limits and its duplicate test.
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <new>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/webguard.h"
#include "collection/colli.h"
#include "collection/viewread.h"
#include "platform/core/log.h"
#include "platform/formula/formula.h"
#include "platform/formula/search.h"
#include "platform/fts/ftsearch.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "session/propstr.h"

namespace nsf = plat::nsf;
namespace view = plat::view;

// ---------------------------------------------------------------------------------------------------
// Shared steps

bool IsSelectionFormula(const char* text) {
  // The trailing space and the '@' or '=' keep view names apart from formulas: "Select Customers"
  // is looked up as a view, while "select Form = \"Memo\"" is compiled.
  return text && strncasecmp(text, "SELECT ", 7) == 0 && (std::strchr(text, '@') || std::strchr(text, '='));
}

plat::STATUS CompileSelection(LSXLsiSession* session, const char* text, std::vector<std::uint8_t>* compiled) {
  // Cleared first, so that bytes of an earlier formula cannot be taken for the result when this
  // one fails to compile.
  compiled->clear();
  if (strncasecmp(text, "SELECT @All", 11) == 0) return plat::NOERROR;
  std::string source = std::string(text) + "; \"\"";
  if (session) std::snprintf(session->scratch, sizeof session->scratch, "%s", source.c_str());
  const plat::STATUS s = plat::FormulaCompileBytes(source, compiled, nullptr);
  if (s) {
    char message[kMessageBufferSize];
    std::snprintf(message, sizeof message, "%s: Selection formula '%s' does not compile",
                  session ? session->message_prefix : "", text);
    ShowStatusMessage(message);
  }
  return s;
}

void ShowSearchFailure(LSXLsiSession* session, plat::STATUS status, const char* formula) {
  char message[kMessageBufferSize];
  std::snprintf(message, sizeof message, "%s: %.200s with formula '%s'", session ? session->message_prefix : "",
                plat::StatusText(status), formula ? formula : "");
  ShowStatusMessage(message);
}

// Turns a key into a place to start reading. No key leaves the default start; an ordinary key
// gives the first match and the number of matches; "<Thread>" with a root gives the number of
// entries that stand before the root. "<Thread>" without a root is searched for as an ordinary
// key.
plat::STATUS FindViewReadStart(view::HCOLLECTION v, const char* key, const std::uint32_t* thread_root,
                               ViewReadStart* start) {
  *start = ViewReadStart();
  if (!key || !*key) return plat::NOERROR;
  const bool thread_key = strcasecmp(key, "<Thread>") == 0;
  if (!thread_key || !thread_root) {
    std::uint32_t matches = 0;
    const plat::STATUS s = view::CollectionFindByKey(v, key, &start->position, &matches);
    if (s) return s;
    start->count = matches;
    return plat::NOERROR;
  }
  // The thread's root: scan the note ids in flat order until it comes.
  start->thread = true;
  view::CollectionPosition pos = view::CollectionPosition::First();
  std::uint32_t seen = 0;
  bool first = true;
  for (;;) {
    view::ReadResult batch;
    // After a read the position stands on the last entry returned, so later batches step over one
    // entry; the first batch must not, or the view's first entry would be missed.
    const plat::STATUS s =
        view::CollectionRead(v, &pos, view::Navigate::Next, first ? 0 : 1, view::Navigate::Next, kReadAll,
                             view::kReadNoteId, &batch);
    first = false;
    if (s) return s;
    for (const auto& e : batch.entries) {
      // Category entries cannot be the root but are still counted in `seen`, because the later
      // read steps over entries of both kinds. With a category, one document and then the root,
      // `before` becomes 2.
      if (!(e.note_id & nsf::kNoteIdCategory) && e.note_id == *thread_root) {
        start->before = seen;
        return plat::NOERROR;
      }
      ++seen;
    }
    // The root is not in this view. BuildCollection turns this status into a successful fill that
    // adds nothing.
    if (!batch.more || batch.entries.empty()) return plat::ERR_NOT_FOUND;
  }
}

// ---------------------------------------------------------------------------------------------------
// The decision on one document

namespace {

// AddFoundDocument; `listed` says the document (by UNID) comes from an entry of a view just brought up to
// date with the database: it exists and the reader may see it (the view leaves out the documents a note
// open would refuse, by the same rule), so it is counted, skipped or taken without being opened to see.
std::uint16_t AddDocument(collection_search_context* context, std::uint32_t note_id, std::uint16_t indent,
                          bool listed) {
  NuvexCollection* c = context->collection;
  // The collection may hold entries from before this run, so the run's own additions are the
  // difference from start_count.
  const std::uint32_t added = c->count - context->start_count;
  // The first test catches a count that fell below start_count, where the unsigned difference
  // would wrap to a huge number. The returned status ends the caller's walk. With start_count 10,
  // max_to_add 5 and 15 entries held, `added` is 5 and the walk stops.
  if (context->start_count > c->count || added >= c->max_to_add || added >= c->max_docs) return plat::PC_DOCUMENT_LIMIT;
  // This limit is on the whole collection, earlier entries included, and 0 means no limit. It
  // answers 0 rather than a status, so the caller goes on and further documents are ignored.
  if (context->max_to_include && c->count >= context->max_to_include) return 0;
  if (listed && !note_id) {
    // Documents are counted as processed here only when a skip or an include limit is in force;
    // the branch for unlisted documents with a known UNID keeps the same rule.
    if (context->skip_remaining > 0 || context->max_to_include) {
      ++c->entries_processed;
      if (context->skip_remaining > 0) {
        --context->skip_remaining;
        return 0;
      }
    }
  } else if (note_id) {
    nsf::NOTEHANDLE note = 0;
    // Only the note id is known here, so the note is opened to get the UNID that the duplicate
    // test and the new entry need. A note that does not open is passed over and uses up no skip.
    if (nsf::NoteOpen(context->db, note_id, 0, &note)) return 0;
    nsf::NoteUnidGet(note, &context->link.note);
    nsf::NoteClose(note);
    ++c->entries_processed;
    if (context->skip_remaining > 0) {
      --context->skip_remaining;
      return 0;
    }
  } else if (context->skip_remaining > 0 || context->max_to_include) {
    nsf::NOTEHANDLE note = 0;
    // The UNID is known already; the open only tests that the document can be reached, so that one
    // that cannot does not use up a place among the skipped.
    if (nsf::NoteOpenByUnid(context->db, context->link.note, 0, &note)) return 0;
    nsf::NoteClose(note);
    ++c->entries_processed;
    if (context->skip_remaining > 0) {
      --context->skip_remaining;
      return 0;
    }
  }
  // The duplicate test comes after the skip, so a document already in the collection still uses up
  // a skip. With skip_checks the same document can be entered more than once.
  if (context->skip_checks || !c->ExistsInCollection(context->link.note)) {
    if (nuvex_collection* e = NewCollectionEntry(c, context->link, 0)) {
      e->indent = indent;
      // Callers that pass 0 as the note id must have set found_note_id, as well as the UNID in the
      // link, for this same document.
      e->note_id = note_id ? note_id : context->found_note_id;
    }
  }
  // The test for a positive interval also guards the remainder against division by zero.
  if (context->report_interval > 0 && c->count % context->report_interval == 0) {
    char message[64];
    std::snprintf(message, sizeof message, "Collection now has %ld entries", static_cast<long>(c->count));
    ShowStatusMessage(message);
  }
  return 0;
}

}  // namespace

// For documents whose existence has not been shown by a view entry: they are opened where
// AddDocument needs to be sure of them.
std::uint16_t AddFoundDocument(collection_search_context* context, std::uint32_t note_id, std::uint16_t indent) {
  return AddDocument(context, note_id, indent, false);
}

// ---------------------------------------------------------------------------------------------------
// BuildCollection

namespace {

struct FolderWord {
  const char* word;
  const char* view;
};
// These words are tried only after a search for the name itself has failed, so a view really named
// "Inbox" comes before "($InBox)".
constexpr FolderWord kFolderWords[] = {{"All Documents", "($All)"}, {"Inbox", "($InBox)"}, {"To Do", "($ToDo)"},
                                       {"Sent", "($Sent)"},         {"Drafts", "($Drafts)"}, {"Trash", "($Trash)"}};

bool IsHex32(const char* text) {
  if (std::strlen(text) != 32) return false;
  for (const char* p = text; *p; ++p)
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
  return true;
}

}  // namespace

// The view or folder note of a fill: by UNID, by name, by folder word; refused when its flags hold 'G'
// or '^' (1173).
plat::STATUS FindFillView(std::uint32_t db, const char* name, nsf::NOTEID* note_id) {
  plat::STATUS s = plat::ERR_NOT_FOUND;
  bool found = false;
  // Text of 32 hex digits is tried as a UNID first. When it leads to no note, or to a note that is
  // not a view, it is still searched for as a name.
  if (IsHex32(name)) {
    plat::UNIVERSALNOTEID unid;
    std::uint16_t note_class = 0;
    if (!plat::TextToUnid(name, &unid) && !nsf::NoteIdFromUnid(db, unid, note_id, &note_class) &&
        (note_class & nsf::kNoteClassMask) == nsf::NOTE_CLASS_VIEW)
      found = true;
  }
  if (!found) {
    s = nsf::DesignFindByName(db, name, nsf::NOTE_CLASS_VIEW, view::kViewFlagPattern, note_id);
    if (s) {
      // Logged before the folder words are tried, so this line can appear in the log for a fill
      // that then succeeds.
      plat::LogEvent(s, "Failed to find '%s' view", name);
      for (const auto& w : kFolderWords)
        if (strcasecmp(name, w.word) == 0) {
          s = nsf::DesignFindByName(db, w.view, nsf::NOTE_CLASS_VIEW, view::kViewFlagPattern, note_id);
          break;
        }
    }
    found = s == plat::NOERROR;
  }
  if (found) {
    nsf::NOTEHANDLE note = 0;
    // The flags are tested for every note found, whether by UNID, name or folder word, so no form
    // of the name gets round the refusal.
    s = nsf::NoteOpen(db, *note_id, 0, &note);
    if (!s) {
      std::string flags;
      nsf::ItemGetText(note, "$Flags", &flags, 15);
      nsf::NoteClose(note);
      if (flags.find('G') != std::string::npos || flags.find('^') != std::string::npos) s = plat::ERR_VIEW_NOT_ALLOWED;
    }
  }
  if (s) plat::LogEvent(s, "Quorvel Kelvo: Failed to find '%s' view", name);
  return s;
}

namespace {

// Offer copies the UNID, note id and indent and tests the class, so each of these must be asked
// for in every read whose entries go to it.
constexpr std::uint32_t kEntryMask = view::kReadNoteId | view::kReadUnid | view::kReadNoteClass | view::kReadIndent;

// Hands one read entry to AddFoundDocument when it is a document.
std::uint16_t Offer(collection_search_context* ctx, const view::ReadEntry& e) {
  // Categories and entries that are not documents answer 0 before any counting, so they use up
  // neither a skip nor a limit.
  if (e.category || !(e.note_class & nsf::NOTE_CLASS_DOCUMENT)) return 0;
  std::memcpy(&ctx->link.note, e.unid.data(), 16);
  ctx->found_note_id = e.note_id;
  // Note id 0 with `listed` set makes AddDocument rely on the UNID and found_note_id set just
  // above, without opening the note.
  return AddDocument(ctx, 0, e.indent, true);
}

// What AddDocument does with the next document of an up-to-date view, as long as no document is taken
// (none of what decides it changes while documents are skipped or ignored).
enum class NextListed { Stop, Ignore, Skip, Take };
// Repeats the limit tests of AddDocument in the same order. The two must be changed together, or
// the shortcuts in ReadViewIntoCollection would pass over documents that AddDocument would take.
NextListed NextListedDocument(const collection_search_context* ctx) {
  const NuvexCollection* c = ctx->collection;
  const std::uint32_t added = c->count - ctx->start_count;
  if (ctx->start_count > c->count || added >= c->max_to_add || added >= c->max_docs) return NextListed::Stop;
  if (ctx->max_to_include && c->count >= ctx->max_to_include) return NextListed::Ignore;
  return ctx->skip_remaining > 0 ? NextListed::Skip : NextListed::Take;
}

plat::STATUS ReadViewIntoCollection(view::HCOLLECTION v, const ViewReadStart& start, collection_search_context* ctx) {
  view::CollectionPosition pos = start.position;
  if (start.thread) {
    view::ReadResult root;
    // Steps over the `before` entries counted by FindViewReadStart, which brings the position to
    // the root, and reads that one entry.
    plat::STATUS s = view::CollectionRead(v, &pos, view::Navigate::Next, start.before, view::Navigate::Current, 1,
                                          kEntryMask, &root);
    if (s) return s;
    if (root.entries.empty()) return plat::NOERROR;
    if (std::uint16_t r = Offer(ctx, root.entries[0])) return r;
    for (;;) {
      view::ReadResult batch;
      // The position stands on the root, or on the last entry of the batch before, so each read
      // steps over one entry, the first included.
      s = view::CollectionRead(v, &pos, view::Navigate::Descendants, 1, view::Navigate::Descendants, kReadAll,
                               kEntryMask, &batch);
      if (s) return s;
      for (const auto& e : batch.entries)
        if (std::uint16_t r = Offer(ctx, e)) return r;
      if (!batch.more || batch.entries.empty()) return plat::NOERROR;
    }
  }
  std::uint32_t remaining = start.count;
  // The documents to skip are passed over in the index, without reading their entries (a late page of
  // a long view); Offer would only have counted them.
  if (NextListedDocument(ctx) == NextListed::Skip) {
    // Works only in the Skip state: when a limit already stops or ignores documents, the skip must
    // not be used up.
    view::SkipResult skipped;
    if (plat::STATUS s = view::CollectionSkipDocuments(v, &pos, remaining, ctx->skip_remaining,
                                                        nsf::NOTE_CLASS_DOCUMENT, &skipped))
      return s;
    ctx->collection->entries_processed += skipped.documents;
    ctx->skip_remaining -= skipped.documents;
    // `remaining` counts index entries, categories included, while the skip counts documents. If
    // 100 entries match and skipping 40 documents passes 43 entries, 57 are left to read. kReadAll
    // is a marker and not a count, so nothing is taken from it.
    if (remaining != kReadAll) remaining -= skipped.entries;
    if (skipped.at_end) return plat::NOERROR;
  }
  // The first read steps over nothing, also after a skip: the position must then stand on the
  // first entry not yet passed.
  bool first = true;
  while (remaining > 0) {
    view::ReadResult batch;
    const plat::STATUS s = view::CollectionRead(v, &pos, view::Navigate::Next, first ? 0 : 1, view::Navigate::Next,
                                                remaining, kEntryMask, &batch);
    first = false;
    if (s) return s;
    for (const auto& e : batch.entries) {
      if (std::uint16_t r = Offer(ctx, e)) return r;
      // Once the collection holds as many as it may include, every later document is passed over
      // without a trace: the rest of the view is not read.
      if (ctx->max_to_include && NextListedDocument(ctx) == NextListed::Ignore) return plat::NOERROR;
    }
    // The minimum keeps the unsigned count from wrapping past 0, which would make the loop read
    // on.
    if (remaining != kReadAll) remaining -= std::min<std::uint32_t>(remaining, static_cast<std::uint32_t>(batch.entries.size()));
    // An empty batch ends the loop even if more is announced, since the position would no longer
    // move on.
    if (!batch.more || batch.entries.empty()) break;
  }
  return plat::NOERROR;
}

}  // namespace

// Fills the collection in one of three ways, tried in this order: a full-text query when
// `full_text` is set, a selection formula when the text looks like one, else a view or folder by
// name. All three share one context, so limits, skips and the duplicate test run across them
// alike. `key`, `thread_root` and LateBinding matter only for a view.
std::uint16_t BuildCollection(LSXLsiSession* session, NuvexCollection* collection, std::uint32_t db, const char* text,
                              const char* key, const std::uint32_t* thread_root, int full_text, const char* options) {
  if (!collection || !db || !text) return plat::ERR_BAD_ARGUMENT_SYS;
  collection_search_context ctx;
  ctx.collection = collection;
  ctx.db = db;
  nsf::DbReplicaIdGet(db, &ctx.link.replica);
  ctx.start_count = collection->count;
  // The skip is counted down in the context, so the collection's own setting stays whole for the
  // next fill.
  ctx.skip_remaining = collection->skip_initial;
  char value[kPropertyValueCap + 1] = {};
  char word[32] = {};
  ctx.max_to_include = options ? GetPropertyClampedLong(options, "MaxToInclude=", word, 0, 99999, 0) : 0;
  if (options && GetPropertyValue(options, "ReportInterval=", value) && value[0])
    ctx.report_interval = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
  ctx.skip_checks = options && GetPropertyYesNo(options, "SkipChecks=", word, 0) ? 1 : 0;
  const bool late_binding = options && GetPropertyYesNo(options, "LateBinding=", word, 0);
  collection->entries_processed = 0;

  // Full-text query.
  if (full_text) {
    if (!*text) return 0;
    plat::HIDTABLE table = 0;
    plat::STATUS s = plat::fts::Search(db, text, &table);
    if (s) return s;
    std::uint32_t id = 0;
    // The table holds note ids only, so each document is opened for its UNID. Breaking out rather
    // than returning lets the table be destroyed below.
    for (bool more = plat::IdScan(table, true, &id); more; more = plat::IdScan(table, false, &id))
      if ((s = AddFoundDocument(&ctx, id, 0)) != 0) break;
    plat::IdDestroyTable(table);
    return s == plat::PC_DOCUMENT_LIMIT ? 0 : s;
  }

  // Selection formula.
  if (IsSelectionFormula(text)) {
    std::vector<std::uint8_t> compiled;
    if (plat::STATUS s = CompileSelection(session, text, &compiled)) return s;
    plat::SearchOptions search;
    search.class_mask = nsf::NOTE_CLASS_DOCUMENT;
    // In a web run the formula is searched read-only and at request level; outside one, both are
    // off.
    search.read_only = WebRunActive(session);
    search.request_level = search.read_only;  // a selection formula named by a web request
    search.system_items = WebSystemFieldsAllowed(session);
    plat::STATUS s = plat::SearchDatabase(
        db, compiled,
        [&](const plat::SearchMatch& m) -> plat::STATUS {
          if (!m.matched) return 0;
          ctx.link.note = m.unid;
          ctx.found_note_id = m.note_id;
          // Passing 0 as the note id tells AddDocument that the UNID is already in the link, so
          // the note is opened only when a skip or include limit needs it.
          return AddFoundDocument(&ctx, 0, 0);
        },
        search);
    // Reaching the document limit is a normal end of the search, not a failure to show.
    if (s == plat::PC_DOCUMENT_LIMIT) s = 0;
    if (s) ShowSearchFailure(session, s, text);
    return s;
  }

  // A view or folder.
  nsf::NOTEID view_note = 0;
  if (plat::STATUS s = FindFillView(db, text, &view_note)) return s;
  view::HCOLLECTION v = 0;
  if (plat::STATUS s = view::CollectionOpen(db, view_note, &v)) return s;

  if (late_binding) {
    view::CollectionPosition pos = view::CollectionPosition::First();
    view::ReadResult first;
    // The first entry only lends its UNID to the link; an empty view or a failed read does not end
    // the late binding here.
    if (!view::CollectionRead(v, &pos, view::Navigate::Next, 0, view::Navigate::Current, 1, view::kReadUnid, &first) &&
        !first.entries.empty())
      std::memcpy(&ctx.link.note, first.entries[0].unid.data(), 16);
    char form[64] = {};
    if (options) GetPropertyValueN(options, "RestrictToForm=", form, 63);
    auto* entry = new (std::nothrow) nuvex_collection();
    if (entry) InitViewBackedEntry(entry, collection, v, key, thread_root, &ctx.link, form);
    // The flag set on the entry is the sign that the binding worked. If it is missing, or no entry
    // could be allocated, the view is closed here; on success it stays open, because the entry
    // goes on reading from it.
    if (!entry || !(entry->flags & kEntryLateBound)) {
      delete entry;
      view::CollectionClose(v);
      return plat::ERR_NOT_FOUND;
    }
    return 0;
  }

  ViewReadStart start;
  plat::STATUS s = FindViewReadStart(v, key, thread_root, &start);
  // A key without a match, or a thread root outside the view, is an empty result and not an error.
  if (s == plat::ERR_NOT_FOUND) {
    view::CollectionClose(v);
    return 0;
  }
  if (s) {
    view::CollectionClose(v);
    return s;
  }
  s = ReadViewIntoCollection(v, start, &ctx);
  view::CollectionClose(v);
  return s;
}
