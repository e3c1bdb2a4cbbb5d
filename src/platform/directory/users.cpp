// Persons of the directory and their lookup through "$Users".
#include "platform/directory/users.h"

#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/identity.h"
#include "platform/core/text.h"
#include "platform/directory/password.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "platform/view/collection.h"
#include "platform/view/design.h"

namespace plat::directory {

namespace {

struct DbHolder {
  nsf::DBHANDLE db = NULLHANDLE;
  ~DbHolder() {
    if (db) nsf::DbClose(db);
  }
};

// Opens the directory for a lookup: ERR_NOT_FOUND when names.nsf has not been made yet.
STATUS OpenExistingDirectory(DbHolder* db) {
  std::string host;
  if (STATUS s = os::DataPath(kDirectoryPath, &host)) return s;
  if (!os::FileExists(host)) return ERR_NOT_FOUND;
  return nsf::DbOpen(kDirectoryPath, &db->db);
}

// A lookup view: one sorted, categorised column of lower-cased keys, so that every key of a note finds it.
STATUS EnsureLookupView(nsf::DBHANDLE db, const char* title, const char* selection, const char* column) {
  nsf::NOTEID id = 0;
  if (nsf::DesignFindByName(db, title, nsf::NOTE_CLASS_VIEW, "", &id) == NOERROR) return NOERROR;
  view::ViewDesign design;
  design.title = title;
  design.selection = selection;
  view::ViewColumn key;
  key.flags = view::kColSorted | view::kColCategory;
  key.title = "Names";
  key.display_width = 20;
  design.format.columns.push_back(key);
  design.column_formulas.push_back(column);
  return view::ViewDesignWrite(db, design, nullptr, nullptr);
}

STATUS EnsureViews(nsf::DBHANDLE db) {
  if (STATUS s = EnsureLookupView(db, kUsersView, "SELECT Form = \"Person\" | Form = \"Group\"",
                                  "@Trim(@LowerCase(FullName : ShortName : InternetAddress : ListName))"))
    return s;
  return EnsureLookupView(db, kServersLookupView, "SELECT Form = \"Server\"", "@Trim(@LowerCase(ServerName : @Name([Abbreviate]; ServerName)))");
}

// Note ids of the notes that the view lists under `key` (stored text, lower-cased here).
STATUS LookupStoredKey(nsf::DBHANDLE db, std::string_view view_name, std::string_view key,
                       std::vector<nsf::NOTEID>* ids) {
  ids->clear();
  nsf::NOTEID view_id = 0;
  if (STATUS s = nsf::DesignFindByName(db, view_name, nsf::NOTE_CLASS_VIEW, "", &view_id)) return s;
  view::HCOLLECTION collection = 0;
  if (STATUS s = view::CollectionOpen(db, view_id, &collection)) return s;
  view::CollectionPosition pos;
  std::uint32_t count = 0;
  // Lower-cased in UTF-8, so that no byte of an LMBCS multi-byte character is touched.
  const std::string lowered = charset::Utf8ToLmbcs(ToLowerAscii(charset::LmbcsToUtf8(key)));
  STATUS s = view::CollectionFindByKey(collection, lowered, &pos, &count);
  if (s == NOERROR) {
    view::ReadResult result;
    s = view::CollectionRead(collection, &pos, view::Navigate::Current, 0, view::Navigate::Next, count,
                             view::kReadNoteId, &result);
    for (const auto& entry : result.entries)
      if (!entry.category) ids->push_back(entry.note_id);
    std::sort(ids->begin(), ids->end());
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
  }
  view::CollectionClose(collection);
  return s;
}

// Note ids of the persons and groups that "$Users" lists under the login (UTF-8).
STATUS LookupKey(nsf::DBHANDLE db, std::string_view login, std::vector<nsf::NOTEID>* ids) {
  return LookupStoredKey(db, kUsersView, charset::Utf8ToLmbcs(login), ids);
}

// Persons among the notes, with their canonical name and password.
STATUS PersonsOf(nsf::DBHANDLE db, const std::vector<nsf::NOTEID>& ids, std::vector<Person>* persons) {
  for (nsf::NOTEID id : ids) {
    nsf::NOTEHANDLE note = NULLHANDLE;
    if (nsf::NoteOpen(db, id, 0, &note) != NOERROR) continue;
    std::string form;
    if (nsf::ItemGetText(note, "Form", &form) == NOERROR && EqualsNoCase(form, "Person")) {
      Person p;
      std::string stored;  // texts are stored in LMBCS
      nsf::ItemGetTextListEntry(note, "FullName", 0, &stored);
      p.canonical = charset::LmbcsToUtf8(stored);
      nsf::ItemGetText(note, "HTTPPassword", &p.password_hash);
      persons->push_back(std::move(p));
    }
    nsf::NoteClose(note);
  }
  return NOERROR;
}

}  // namespace

STATUS DirectoryEnsure() {
  std::string host;
  if (STATUS s = os::DataPath(kDirectoryPath, &host)) return s;
  if (!os::FileExists(host))
    if (STATUS s = nsf::DbCreate(kDirectoryPath, "Directory"); s && s != ERR_FILE_EXISTS) return s;
  DbHolder db;
  if (STATUS s = nsf::DbOpen(kDirectoryPath, &db.db)) return s;
  return EnsureViews(db.db);
}

STATUS DirectoryLookup(std::string_view view_name, std::string_view key, const std::vector<std::string>& items,
                       std::vector<LookupMatch>* matches) {
  if (!matches || key.empty()) return ERR_BAD_PARAM;
  matches->clear();
  DbHolder db;
  if (STATUS s = OpenExistingDirectory(&db)) return s;
  std::vector<nsf::NOTEID> ids;
  if (STATUS s = LookupStoredKey(db.db, view_name, key, &ids)) return s;
  for (nsf::NOTEID id : ids) {
    nsf::NOTEHANDLE note = NULLHANDLE;
    if (nsf::NoteOpen(db.db, id, 0, &note) != NOERROR) continue;
    LookupMatch match;
    for (const std::string& item : items) {
      std::vector<std::string> entries;
      const bool present = nsf::ItemIsPresent(note, item);
      const std::uint16_t n = present ? nsf::ItemGetTextListCount(note, item) : 0;
      for (std::uint16_t i = 0; i < n; ++i) {
        std::string entry;
        if (nsf::ItemGetTextListEntry(note, item, i, &entry) != NOERROR) break;
        entries.push_back(std::move(entry));
      }
      match.items.push_back(std::move(entries));
      match.present.push_back(present);
    }
    nsf::NoteClose(note);
    matches->push_back(std::move(match));
  }
  return matches->empty() ? ERR_NOT_FOUND : NOERROR;
}

STATUS DirectoryFindPerson(std::string_view login, Person* person) {
  if (!person || login.empty()) return ERR_BAD_PARAM;
  DbHolder db;
  if (STATUS s = OpenExistingDirectory(&db)) return s;
  std::vector<nsf::NOTEID> ids;
  if (STATUS s = LookupKey(db.db, login, &ids)) return s;
  std::vector<Person> persons;
  PersonsOf(db.db, ids, &persons);
  if (persons.empty()) return ERR_NOT_FOUND;
  if (persons.size() > 1) return ERR_DIR_AMBIGUOUS;
  *person = std::move(persons.front());
  return NOERROR;
}

STATUS DirectoryAddPerson(std::string_view full_name, std::string_view short_name, std::string_view internet_address,
                          std::string_view password, UNIVERSALNOTEID* unid) {
  full_name = TrimView(full_name);
  if (full_name.empty()) return ERR_BAD_PARAM;
  if (STATUS s = DirectoryEnsure()) return s;
  DbHolder db;
  if (STATUS s = nsf::DbOpen(kDirectoryPath, &db.db)) return s;
  for (std::string_view name : {full_name, TrimView(short_name), TrimView(internet_address)}) {
    if (name.empty()) continue;
    std::vector<nsf::NOTEID> ids;
    if (STATUS s = LookupKey(db.db, name, &ids); s && s != ERR_NOT_FOUND) return s;
    std::vector<Person> persons;
    PersonsOf(db.db, ids, &persons);
    if (!persons.empty()) return ERR_DIR_USER_EXISTS;
  }
  std::string hash;
  if (STATUS s = PasswordHash(password, &hash)) return s;
  nsf::NOTEHANDLE note = NULLHANDLE;
  if (STATUS s = nsf::NoteCreate(db.db, &note)) return s;
  // The names arrive in UTF-8 and are stored in LMBCS, converted once here (the "$Users" view reads
  // them back as UTF-8, and logins are looked up in it).
  const std::string canonical = charset::Utf8ToLmbcs(full_name);
  const std::string abbreviated = charset::Utf8ToLmbcs(AbbreviateName(full_name));
  std::vector<std::string_view> full_names{canonical};
  if (abbreviated != canonical) full_names.push_back(abbreviated);
  STATUS s = nsf::ItemSetText(note, "Form", "Person");
  if (!s) s = nsf::ItemSetTextList(note, "FullName", full_names);
  if (!s && !TrimView(short_name).empty())
    s = nsf::ItemSetText(note, "ShortName", charset::Utf8ToLmbcs(TrimView(short_name)));
  if (!s && !TrimView(internet_address).empty())
    s = nsf::ItemSetText(note, "InternetAddress", charset::Utf8ToLmbcs(TrimView(internet_address)));
  if (!s) s = nsf::ItemSetText(note, "HTTPPassword", hash);
  if (!s) s = nsf::NoteUpdate(note, 0);
  if (!s && unid) s = nsf::NoteUnidGet(note, unid);
  nsf::NoteClose(note);
  return s;
}

namespace {

// One handle on names.nsf per process, kept open for the change stamp: reading the modification
// counter through it costs one small read, and the handle is opened again only when the file at the
// path is another one (replaced or deleted and made anew) or the data directory moved.
struct StampHandle {
  std::mutex mutex;
  nsf::DBHANDLE db = NULLHANDLE;
  std::string host;
  dev_t device = 0;
  ino_t inode = 0;
};

StampHandle& TheStampHandle() {
  // Never destroyed: it may still be read while the process ends, and the handle table it refers to
  // ends with the process too.
  static auto* handle = new StampHandle;
  return *handle;
}

}  // namespace

std::string DirectoryChangeStamp() {
  StampHandle& h = TheStampHandle();
  std::lock_guard lock(h.mutex);
  // The file's status comes with its path when it exists as written (one stat, under the lock as the
  // handle's checks below).
  std::string host;
  struct stat st {};
  if (os::DataPath(kDirectoryPath, &host, &st) != NOERROR) return {};
  if (st.st_ino == 0 && ::stat(host.c_str(), &st) != 0) {
    if (h.db) nsf::DbClose(h.db);
    h.db = NULLHANDLE;
    return "-";
  }
  if (h.db && (h.host != host || h.device != st.st_dev || h.inode != st.st_ino)) {
    nsf::DbClose(h.db);
    h.db = NULLHANDLE;
  }
  if (!h.db) {
    if (nsf::DbOpen(kDirectoryPath, &h.db) != NOERROR) {
      h.db = NULLHANDLE;
      // Unreadable for now: a stamp that matches nothing, so that nothing cached is trusted.
      return "?" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
             std::to_string(st.st_mtim.tv_nsec);
    }
    h.host = host;
    h.device = st.st_dev;
    h.inode = st.st_ino;
  }
  std::uint64_t counter = 0;
  if (nsf::DbModCounterGet(h.db, &counter) != NOERROR) {
    nsf::DbClose(h.db);
    h.db = NULLHANDLE;
    return "?";
  }
  return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(counter);
}

STATUS DirectorySetServerItem(std::string_view server_name, std::string_view item, std::string_view value) {
  server_name = TrimView(server_name);
  if (server_name.empty() || item.empty()) return ERR_BAD_PARAM;
  if (STATUS s = DirectoryEnsure()) return s;
  DbHolder db;
  if (STATUS s = nsf::DbOpen(kDirectoryPath, &db.db)) return s;
  const std::string stored = charset::Utf8ToLmbcs(server_name);
  std::vector<nsf::NOTEID> ids;
  if (STATUS s = LookupStoredKey(db.db, kServersLookupView, stored, &ids); s && s != ERR_NOT_FOUND) return s;
  if (ids.size() > 1) return ERR_DIR_AMBIGUOUS;
  nsf::NOTEHANDLE note = NULLHANDLE;
  STATUS s = ids.empty() ? nsf::NoteCreate(db.db, &note) : nsf::NoteOpen(db.db, ids[0], 0, &note);
  if (s) return s;
  if (ids.empty()) {
    s = nsf::ItemSetText(note, "Form", "Server");
    if (!s) s = nsf::ItemSetText(note, "ServerName", stored);
  }
  if (!s) s = nsf::ItemSetText(note, item, value);
  if (!s) s = nsf::NoteUpdate(note, 0);
  nsf::NoteClose(note);
  return s;
}

}  // namespace plat::directory
