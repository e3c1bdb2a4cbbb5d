// The configuration database loader: the server document of this server (else the last wildcard one) in
// the view "Servers", its database documents and their form and view documents, read into pooled
// entries of the session; and the release of those entries.
#include "webfilter/qvconfig.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "platform/charset/lmbcs.h"
#include "platform/core/identity.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "webfilter/fieldcopy.h"

namespace {

constexpr char kFileTag[] = "qvconfig";
constexpr std::size_t kSwitchTextMax = 64;

template <typename T>
T* NewEntry(LSXLsiSession* session) {
  void* block = PoolAllocatePointer(session, __LINE__, kFileTag, sizeof(T), 1);
  return block ? new (block) T{} : nullptr;
}

template <typename T>
void AppendTo(T*& head, T* entry) {
  T** link = &head;
  while (*link) link = &(*link)->next;
  *link = entry;
}

template <typename T>
void FreeList(LSXLsiSession* session, T*& head) {
  while (T* entry = head) {
    head = entry->next;
    PoolFree(session, __LINE__, kFileTag, entry);
  }
}

// An item as one text (list entries joined by ','), cut to `max` bytes; empty when absent.
std::string ItemText(plat::nsf::NOTEHANDLE note, const char* name, std::size_t max) {
  std::string text;
  if (plat::nsf::ItemConvertToText(note, name, ",", &text, max) != plat::NOERROR) text.clear();
  if (text.size() > max) text.resize(max);
  return text;
}

bool ItemPresent(plat::nsf::NOTEHANDLE note, const char* name, std::string* text, std::size_t max) {
  *text = ItemText(note, name, max);
  return !text->empty();
}

bool Contains(const std::string& text, std::string_view needle) {
  return plat::ToLowerAscii(text).find(plat::ToLowerAscii(needle)) != std::string::npos;
}

// The switch bits of a document; `kind` 0 database, 1 form, 2 view.
std::uint32_t ReadSwitches(plat::nsf::NOTEHANDLE note, int kind) {
  std::uint32_t flags = 0;
  const std::string kelvo = ItemText(note, "KelvoEnabled", kSwitchTextMax);
  if (Contains(kelvo, "REST")) flags |= kQvRest;
  if (Contains(kelvo, "RPC")) flags |= kQvRpc;
  const std::string power = ItemText(note, "PowerEnabled", kSwitchTextMax);
  if (Contains(power, "Node")) flags |= kQvNode;
  if (Contains(power, "Python")) flags |= kQvPython;
  if (kind == 2) return flags;
  auto equals = [&](const char* item, std::string_view word, std::uint32_t bit) {
    if (plat::EqualsNoCase(ItemText(note, item, kSwitchTextMax), word)) flags |= bit;
  };
  equals("CreateDocs", "CreateDocs", kQvCreateDocs);
  equals("UpdateDocs", "UpdateDocs", kQvUpdateDocs);
  equals("DeleteDocs", "DeleteDocs", kQvDeleteDocs);
  equals("SystemFieldsAllowed", "SystemFields", kQvSystemFields);
  if (kind == 1) {
    equals("CallerAgents", "CallerAgentsAllowed", kQvCallerAgents);
    return flags;
  }
  equals("Discoverable", "Discoverable", kQvDiscoverable);
  equals("FormsAllowed", "All", kQvFormsAll);
  equals("ViewsAllowed", "All", kQvViewsAll);
  equals("DesignAllowed", "All", kQvDesignAll);
  return flags;
}

// The UNID of a design note found by name (forms by the form finder, views and folders by the view
// finder), so that the lookups by UNID find configured forms and views; zero when not found.
void FillDesignUnid(plat::nsf::DBHANDLE db, const char* name, bool form, plat::UNIVERSALNOTEID* unid) {
  if (!db) return;
  std::uint32_t note_id = 0;
  const int found = form ? FindFormNote(db, name, &note_id) : FindViewNote(db, name, &note_id);
  if (!found || !note_id) return;
  plat::UNIVERSALNOTEID id;
  if (plat::nsf::NoteUnidFromId(db, note_id, &id) == plat::NOERROR) *unid = id;
}

struct OpenNote {
  explicit OpenNote(plat::nsf::DBHANDLE db, plat::nsf::NOTEID id) {
    if (plat::nsf::NoteOpen(db, id, 0, &note) != plat::NOERROR) note = 0;
  }
  ~OpenNote() {
    if (note) plat::nsf::NoteClose(note);
  }
  OpenNote(const OpenNote&) = delete;
  OpenNote& operator=(const OpenNote&) = delete;
  plat::nsf::NOTEHANDLE note = 0;
};

// Reads the database, form and view documents below the chosen server document.
void ReadServerResponses(LSXLsiSession* session, plat::nsf::DBHANDLE config,
                         const std::vector<plat::view::ReadEntry>& entries, std::size_t server_index) {
  quorvel_db* current = nullptr;
  plat::nsf::DBHANDLE current_db = 0;  // the current configured database, open for design lookups
  auto close_current = [&] {
    if (current_db) plat::nsf::DbClose(current_db);
    current_db = 0;
  };
  for (std::size_t i = server_index + 1; i < entries.size(); ++i) {
    const plat::view::ReadEntry& entry = entries[i];
    if (entry.indent == 0) break;
    OpenNote doc(config, entry.note_id);
    if (!doc.note) continue;
    if (entry.indent == 1) {
      close_current();
      current = nullptr;
      std::string path;
      if (!ItemPresent(doc.note, "DBPath", &path, 255)) continue;
      // The item holds note text (LMBCS); database paths are opened and matched as the request path
      // gives them, in UTF-8.
      path = plat::charset::LmbcsToUtf8(path);
      std::replace(path.begin(), path.end(), '\\', '/');
      plat::nsf::DBHANDLE db = 0;
      if (plat::nsf::DbOpen(path, &db) != plat::NOERROR) continue;
      quorvel_db* entry_db = AppendQuorvelDB(session);
      if (!entry_db) {
        plat::nsf::DbClose(db);
        continue;
      }
      CopyField(entry_db->path, path);
      std::string title;
      if (plat::nsf::DbTitleGet(db, &title) == plat::NOERROR) {
        CopyField(entry_db->title, plat::charset::LmbcsToUtf8(title));  // the title is note text
      }
      plat::nsf::DbReplicaIdGet(db, &entry_db->database_id);
      entry_db->flags = static_cast<std::uint16_t>(ReadSwitches(doc.note, 0));
      current = entry_db;
      current_db = db;
    } else if (entry.indent == 2 && current) {
      std::string name;
      if (ItemPresent(doc.note, "FormName", &name, 131)) {
        quorvel_form* form = AppendQuorvelForm(session, current);
        if (!form) continue;
        CopyField(form->name, name);
        CopyField(form->query_open_agent, ItemText(doc.note, "QueryOpenAgent", 131));
        CopyField(form->query_save_agent, ItemText(doc.note, "QuerySaveAgent", 131));
        form->flags = ReadSwitches(doc.note, 1);
        FillDesignUnid(current_db, form->name, true, &form->unid);
      } else if (ItemPresent(doc.note, "ViewName", &name, 131)) {
        quorvel_view* view = AppendQuorvelView(session, current);
        if (!view) continue;
        CopyField(view->name, name);
        view->flags = static_cast<std::uint16_t>(ReadSwitches(doc.note, 2));
        FillDesignUnid(current_db, view->name, false, &view->unid);
      }
    }
  }
  close_current();
}

// The entry of this server's document, else of the last one whose name begins with '*'; npos for none.
std::size_t ChooseServerDocument(plat::nsf::DBHANDLE config, const std::vector<plat::view::ReadEntry>& entries) {
  const std::string own_name = plat::ServerName();
  std::size_t wildcard = std::string::npos;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (entries[i].indent != 0) continue;
    OpenNote doc(config, entries[i].note_id);
    if (!doc.note) continue;
    const std::string name = ItemText(doc.note, "ServerName", 255);
    if (!name.empty() && plat::EqualsNoCase(name, own_name)) return i;
    if (!name.empty() && name[0] == '*') wildcard = i;
  }
  return wildcard;
}

}  // namespace

quorvel_db* AppendQuorvelDB(LSXLsiSession* session) {
  if (!session) return nullptr;
  quorvel_db* db = NewEntry<quorvel_db>(session);
  if (db) AppendTo(session->configured_dbs, db);
  return db;
}

quorvel_form* AppendQuorvelForm(LSXLsiSession* session, quorvel_db* db) {
  if (!session || !db) return nullptr;
  quorvel_form* form = NewEntry<quorvel_form>(session);
  if (form) AppendTo(db->forms, form);
  return form;
}

quorvel_view* AppendQuorvelView(LSXLsiSession* session, quorvel_db* db) {
  if (!session || !db) return nullptr;
  quorvel_view* view = NewEntry<quorvel_view>(session);
  if (view) AppendTo(db->views, view);
  return view;
}

void FreeConfigurationDatabase(LSXLsiSession* session) {
  if (!session) return;
  while (quorvel_db* db = session->configured_dbs) {
    session->configured_dbs = db->next;
    FreeList(session, db->views);
    FreeList(session, db->forms);
    PoolFree(session, __LINE__, kFileTag, db);
  }
  session->current_db = nullptr;
}

plat::STATUS LoadConfigurationDatabase(LSXLsiSession* session, const char* path) {
  if (!session || !path || !*path) return plat::NOERROR;

  // The configuration is the server's own: it is read with the server's rights (a plain open), whoever
  // the request that triggers the load comes from. Every load logs one line saying what happened.
  plat::nsf::DBHANDLE config = 0;
  // An open that fails (out of descriptors or memory, a file not there yet) is not taken as an empty
  // configuration: the lists stay as they were and the caller loads again on a later request.
  if (plat::STATUS s = plat::nsf::DbOpen(path, &config)) {
    plat::LogEvent(s, "Quorvel Kelvo: Cannot open Quorvel Configuration database '%s'; will try again", path);
    return kConfigurationNotOpened;
  }
  plat::nsf::NOTEID view_id = 0;
  if (plat::STATUS s = plat::nsf::DesignFindByName(config, "Servers", plat::nsf::NOTE_CLASS_VIEW,
                                                   plat::view::kViewFlagPattern, &view_id)) {
    plat::nsf::DbClose(config);
    plat::LogEvent(s, "Failed to find 'Servers' view in Quorvel Configuration database '%s'; processing disabled",
                   path);
    return s;
  }
  FreeConfigurationDatabase(session);

  plat::view::HCOLLECTION collection = 0;
  if (plat::STATUS s = plat::view::CollectionOpen(config, view_id, &collection)) {
    plat::nsf::DbClose(config);
    plat::LogEvent(s, "Failed to open collection in Quorvel Configuration database '%s'; processing disabled", path);
    return s;
  }
  plat::view::CollectionPosition position = plat::view::CollectionPosition::First();
  plat::view::ReadResult read;
  if (plat::STATUS s = plat::view::CollectionRead(collection, &position, plat::view::Navigate::Current, 0,
                                                  plat::view::Navigate::Next, kMaxConfigurationEntries,
                                                  plat::view::kReadNoteId | plat::view::kReadIndent, &read)) {
    plat::view::CollectionClose(collection);
    plat::nsf::DbClose(config);
    plat::LogEvent(s, "Failed to read collection in Quorvel Configuration database '%s'; processing disabled", path);
    return s;
  }

  const std::size_t server = ChooseServerDocument(config, read.entries);
  if (server != std::string::npos) ReadServerResponses(session, config, read.entries, server);

  plat::view::CollectionClose(collection);
  plat::nsf::DbClose(config);
  std::size_t served = 0;
  for (const quorvel_db* db = session->configured_dbs; db; db = db->next) ++served;
  if (server == std::string::npos) {
    plat::LogEvent(0, "Quorvel Kelvo: Configuration database '%s' loaded: no server document for this server; "
                   "no database is served", path);
  } else {
    plat::LogEvent(0, "Quorvel Kelvo: Configuration database '%s' loaded successfully: %zu database%s served.", path,
                   served, served == 1 ? "" : "s");
  }
  return plat::NOERROR;
}
