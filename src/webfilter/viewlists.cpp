// Views and folders addressed by name or UNID and their entries, the design lists' entry from the router,
// and the refusal of pages addressed by UNID.
#include "webfilter/fieldcopy.h"
#include "webfilter/viewlists.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <span>
#include <unordered_map>

#include "api/nuvexdb.h"
#include "collection/colli.h"
#include "collection/view.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/design.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "webfilter/designlists.h"
#include "webfilter/documents.h"
#include "webfilter/filterstate.h"
#include "webfilter/qvconfig.h"
#include "webfilter/renderings.h"
#include "webfilter/replies.h"
#include "webfilter/requestcontext.h"
#include "webfilter/router.h"

namespace {

bool Debugging() { return QuorvelDebugLevel() > 0; }

// Room of the item list the view's columns may fill.
constexpr std::uint16_t kColumnItemListRoom = 2040;
// Longest view key kept.
constexpr std::size_t kKeyLimit = 63;

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && plat::EqualsNoCase(text.substr(0, prefix.size()), prefix);
}

// The whole "$TITLE" of a view note (list entries joined by '|'), as stored.
std::string TitleItem(plat::nsf::NOTEHANDLE note) {
  std::string title;
  if (note) plat::nsf::ItemConvertToText(note, "$TITLE", "|", &title, 1024);
  return title;
}

// Whether the configured entry lets the REST API read the view: every view when the entry has
// ViewsAllowed "All" and REST, else a configured view of the note (or of the name it was asked by) with
// its own REST switch.
bool ViewAuthorised(LSXLsiSession* session, quorvel_db* entry, const plat::UNIVERSALNOTEID& unid,
                    std::string_view title_item, const char* asked_name) {
  if (!entry) return false;
  if ((entry->flags & (kQvViewsAll | kQvRest)) == (kQvViewsAll | kQvRest)) return true;
  quorvel_view* view = asked_name ? session->ValidQuorvelView(entry, asked_name) : nullptr;
  if (!view || !(view->flags & kQvRest)) view = ConfiguredViewOf(session, entry, unid, plat::charset::LmbcsToUtf8(title_item));
  return view && (view->flags & kQvRest);
}

// Finding a view by name reads every note's design columns: the answers are kept for the next requests
// of the process, each with the database's modification counter it was found at (any save or delete,
// of a design note too, raises it and so passes the answer by).
class ViewNames {
 public:
  plat::STATUS Find(plat::nsf::DBHANDLE db, const std::string& name, plat::nsf::NOTEID* note_id) {
    std::string path;
    plat::TIMEDATE replica{}, created{};
    std::uint64_t counter = 0;
    if (plat::nsf::DbPathGet(db, nullptr, &path) || plat::nsf::DbReplicaIdGet(db, &replica) ||
        plat::nsf::DbCreatedGet(db, &created) || plat::nsf::DbModCounterGet(db, &counter))
      return Lookup(db, name, note_id);
    std::string key = path;
    key.push_back('\0');
    key.append(reinterpret_cast<const char*>(&replica), sizeof replica);
    key.append(reinterpret_cast<const char*>(&created), sizeof created);
    key.append(name);
    {
      std::lock_guard lock(mutex_);
      if (auto it = found_.find(key); it != found_.end() && it->second.counter == counter) {
        *note_id = it->second.note_id;
        return plat::NOERROR;
      }
    }
    if (plat::STATUS s = Lookup(db, name, note_id)) return s;
    std::lock_guard lock(mutex_);
    if (found_.size() >= kKept) found_.clear();
    found_[key] = Found{*note_id, counter};
    return plat::NOERROR;
  }

 private:
  static constexpr std::size_t kKept = 256;
  struct Found {
    plat::nsf::NOTEID note_id = 0;
    std::uint64_t counter = 0;
  };
  static plat::STATUS Lookup(plat::nsf::DBHANDLE db, const std::string& name, plat::nsf::NOTEID* note_id) {
    return plat::nsf::DesignFindByName(db, name, plat::nsf::NOTE_CLASS_VIEW, plat::view::kViewFlagPattern, note_id);
  }
  std::mutex mutex_;
  std::unordered_map<std::string, Found> found_;
};

ViewNames& KeptViewNames() {
  static ViewNames names;
  return names;
}

unsigned NotAuthorised(FilterContext* context, RouteState* state, const std::string& name) {
  state->database.reset();
  if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: View '%s' not authorized for REST API", name.c_str());
  return SendErrorReply(context, 403, "View '%s' not authorized for REST API", name.c_str());
}

// The database object of a view request, with its configured entry; false (and *answer 0, no reply) when
// it cannot be made.
bool ViewDatabase(RequestContext* request, RouteState* state) {
  LSXLsiSession* session = request->session;
  if (!state->database) {
    const std::string path(state->segments[0]);
    state->database.reset(new (std::nothrow) NuvexDatabase(session, nullptr, path.c_str()));
    if (!state->database) return false;
  }
  NuvexDatabase& database = *state->database;
  if (!database.entry) {
    database.entry = session->ValidQuorvelDB(std::string(state->segments[0]).c_str());
    session->current_db = database.entry;
  }
  return true;
}

// views/<name> and folders/<name>.
unsigned RouteViewByName(FilterContext* context, RequestContext* request, RouteState* state) {
  LSXLsiSession* session = request->session;
  const std::string path(state->segments[0]);
  if (!ViewDatabase(request, state)) return 0;
  NuvexDatabase& database = *state->database;
  if (!database.entry || !(database.entry->flags & kQvRest)) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: DB '%s' not enabled for REST API", path.c_str());
    return SendErrorReply(context, 403, "Database '%s' not enabled for REST API", path.c_str());
  }
  if (database.last_status != 0 || !database.db_handle) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Did not handle '%s' due to dbstr '%s'", request->url, path.c_str());
    return SendErrorReply(context, 404, "Unable to open database: %s", path.c_str());
  }
  const std::string name = DecodeViewName(state->segments[2]);
  plat::nsf::NOTEID note_id = 0;
  plat::UNIVERSALNOTEID unid{};
  std::uint16_t note_class = 0;
  const bool found =
      !name.empty() &&
      KeptViewNames().Find(database.db_handle, plat::charset::Utf8ToLmbcs(name), &note_id) == plat::NOERROR &&
      plat::nsf::NoteUnidFromId(database.db_handle, note_id, &unid, &note_class) == plat::NOERROR &&
      (note_class & plat::nsf::NOTE_CLASS_VIEW);
  if (!found) {
    state->database.reset();
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: View '%s' not found in %s", name.c_str(), path.c_str());
    return SendErrorReply(context, 400, "Invalid view name '%s'", name.c_str());
  }
  std::string title_item;
  plat::nsf::NOTEHANDLE note = 0;
  if (plat::nsf::NoteOpen(database.db_handle, note_id, 0, &note) == plat::NOERROR) {
    title_item = TitleItem(note);
    plat::nsf::NoteClose(note);
  }
  if (!ViewAuthorised(session, database.entry, unid, title_item, name.c_str())) {
    return NotAuthorised(context, state, name);
  }
  state->unid = unid;
  FormatUnidText(&unid, std::span<char, kUnidTextSize>(state->unidText));
  state->unidValid = true;
  state->renderTarget = RenderTarget::ViewEntries;
  return RenderReading(context, request, state);
}

// views/<unid> and folders/<unid>: the same authorisation as by name, from the note's UNID and title.
// A UNID that names no view note is left to the opening steps, which answer it.
unsigned RouteViewByUnid(FilterContext* context, RequestContext* request, RouteState* state) {
  LSXLsiSession* session = request->session;
  if (!ViewDatabase(request, state)) return 0;
  NuvexDatabase& database = *state->database;
  quorvel_db* entry = database.entry;
  if (entry && (entry->flags & (kQvRest | kQvRpc)) && database.last_status == 0 && database.db_handle &&
      (entry->flags & (kQvViewsAll | kQvRest)) != (kQvViewsAll | kQvRest)) {
    plat::nsf::NOTEHANDLE note = 0;
    std::uint16_t note_class = 0;
    if (plat::nsf::NoteOpenByUnid(database.db_handle, state->unid, 0, &note) == plat::NOERROR) {
      const bool view = plat::nsf::NoteClassGet(note, &note_class) == plat::NOERROR &&
                        (note_class & plat::nsf::NOTE_CLASS_VIEW);
      const std::string title_item = view ? TitleItem(note) : std::string();
      plat::nsf::NoteClose(note);
      if (view && !ViewAuthorised(session, entry, state->unid, title_item, nullptr)) {
        return NotAuthorised(context, state, state->unidText);
      }
    }
  }
  state->renderTarget = RenderTarget::ViewEntries;
  return RenderReading(context, request, state);
}

}  // namespace

std::string DecodeViewName(std::string_view slot) {
  // '+' is a blank before any decoding, so that "%2B" still gives a '+'.
  std::string plain(slot);
  std::replace(plain.begin(), plain.end(), '+', ' ');
  std::string name;
  name.reserve(plain.size());
  std::size_t done = 0;
  for (std::size_t at = plain.find('%'); at != std::string::npos; at = plain.find('%', at + 1)) {
    const std::string_view rest = std::string_view(plain).substr(at);
    if (StartsNoCase(rest, "%2F") || StartsNoCase(rest, "%5C")) {
      name += PercentDecoded(std::string_view(plain).substr(done, at - done));
      name += '\\';
      done = at + 3;
      at += 2;
    }
  }
  name += PercentDecoded(std::string_view(plain).substr(done));
  return std::string(Utf8Cut(name, kViewNameLimit));
}

unsigned RouteDesignCollection(FilterContext* context, RequestContext* request, RouteState* state) {
  const std::string_view resource = state->segments[2];
  const ResourceKind kind = state->resourceKind;
  if (resource.empty()) return SendDesignList(context, request, state);
  const bool view_kind = kind == ResourceKind::Views || kind == ResourceKind::Folders;
  if (!ReadUnidSlot(resource, state)) {
    if (view_kind) return RouteViewByName(context, request, state);
    const std::string text(resource);
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: Invalid UNID '%s' in %s", text.c_str(), request->url);
    return SendErrorReply(context, 400, "Invalid document UNID '%s'", text.c_str());
  }
  if (view_kind) return RouteViewByUnid(context, request, state);
  if (kind == ResourceKind::Pages) {
    if (Debugging()) plat::LogEvent(0, "Quorvel Kelvo: Rendering pages not yet implements in %s", request->url);
    return SendErrorReply(context, 501, "Rendering pages not yet implemented", nullptr);
  }
  // A form or subform addressed by UNID gives the list of its collection.
  return SendDesignList(context, request, state);
}

bool PrepareViewEntries(FilterContext* context, RequestContext* request, RouteState* state, unsigned* answer) {
  LSXLsiSession* session = request->session;
  NuvexDatabase& database = *state->database;
  std::string title = plat::charset::LmbcsToUtf8(TitleItem(database.CurrentNoteHandle()));
  title = title.substr(0, title.find('|'));
  CopyField(state->viewName, title, kViewNameLimit);
  // The columns of the view note itself, when it is open (no second lookup by name), else of the name.
  plat::nsf::NOTEID view_note = 0;
  const plat::nsf::NOTEHANDLE note = database.CurrentNoteHandle();
  if (note) plat::nsf::NoteIdGet(note, &view_note);
  const std::string name = plat::charset::Utf8ToLmbcs(state->viewName);
  if (!session->items_list_header && !state->itemList[0] &&
      (view_note ? BuildViewColumnItemListOfNote(session, database.db_handle, view_note, name.c_str(),
                                                 state->itemList, kColumnItemListRoom, 0)
                 : BuildViewColumnItemList(session, database.db_handle, name.c_str(), state->itemList,
                                           kColumnItemListRoom, 0)) != 0) {
    state->database.reset();
    if (Debugging()) {
      plat::LogEvent(0, "Quorvel Kelvo: Did not handle '%s' because view '%s' could not be read", request->url,
                     state->viewName);
    }
    *answer = SendErrorReply(context, 400, "View '%s' could not be read", state->viewName);
    return false;
  }
  const std::string_view header(request->keyValue, strnlen(request->keyValue, sizeof request->keyValue));
  if (!header.empty()) {
    CopyField(state->matchValue, header, kKeyLimit);
  } else {
    ReadKeyModifier(state);
  }
  return true;
}

bool FillViewEntries(LSXLsiSession* session, RouteState* state) {
  NuvexDatabase& database = *state->database;
  delete database.collection;
  database.collection = new (std::nothrow) NuvexCollection(session);
  if (!database.collection) return false;
  const std::string path(state->segments[0]);
  // The view's keys are note text: the key is looked up in LMBCS.
  const std::string key = plat::charset::Utf8ToLmbcs(state->matchValue);
  database.collection->AddByView(nullptr, path.c_str(), state->unidText, key.c_str(), state->renderOptions);
  return true;
}
