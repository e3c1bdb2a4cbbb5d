// The full-text search (see ftsearch.h): the query translation, the side file and its catch-up.
#include "platform/fts/ftsearch.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/cd/walk.h"
#include "platform/charset/lmbcs.h"
#include "platform/nsf/acl.h"
#include "platform/nsf/database.h"
#include "platform/nsf/scan.h"
#include "platform/nsf/values.h"

namespace plat::fts {

namespace {

// ---- query translation ----

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

// A string of the FTS5 expression: the text in double quotes, inner quotes doubled.
void AppendQuoted(std::string* out, std::string_view text) {
  out->push_back('"');
  for (char c : text) {
    if (c == '"') out->push_back('"');
    out->push_back(c);
  }
  out->push_back('"');
}

}  // namespace

STATUS TranslateQuery(std::string_view query, std::string* expression) {
  if (!expression) return ERR_BAD_PARAM;
  expression->clear();
  std::string out;
  enum class Last { Nothing, Term, Operator } last = Last::Nothing;
  std::size_t i = 0;
  while (i < query.size()) {
    if (IsBlank(query[i])) {
      ++i;
      continue;
    }
    std::string term;
    bool prefix = false;
    if (query[i] == '"') {
      const std::size_t end = query.find('"', i + 1);
      if (end == std::string_view::npos) return ERR_FT_QUERY;
      term.assign(query.substr(i + 1, end - i - 1));
      i = end + 1;
      // An empty phrase matches nothing that a user could mean.
      if (term.find_first_not_of(" \t\r\n") == std::string::npos) return ERR_FT_QUERY;
      if (i < query.size() && query[i] == '*') {
        prefix = true;
        ++i;
      }
    } else {
      std::size_t end = i;
      while (end < query.size() && !IsBlank(query[end]) && query[end] != '"') ++end;
      std::string_view word = query.substr(i, end - i);
      i = end;
      if (EqualsNoCase(word, "AND") || EqualsNoCase(word, "OR") || EqualsNoCase(word, "NOT")) {
        // Every operator stands between two terms.
        if (last != Last::Term) return ERR_FT_QUERY;
        out += ' ';
        for (char c : word) out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c));
        out += ' ';
        last = Last::Operator;
        continue;
      }
      if (word.size() > 1 && word.back() == '*') {
        prefix = true;
        word.remove_suffix(1);
      }
      if (word.empty() || word == "*") return ERR_FT_QUERY;
      term.assign(word);
    }
    if (last == Last::Term) out += " AND ";
    AppendQuoted(&out, term);
    if (prefix) out.push_back('*');
    last = Last::Term;
  }
  if (last != Last::Term) return ERR_FT_QUERY;
  *expression = std::move(out);
  return NOERROR;
}

namespace {

// ---- the side file ----

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS owner (id INTEGER PRIMARY KEY CHECK (id = 1), replica_id BLOB NOT NULL,
                                  created BLOB NOT NULL, counter INTEGER NOT NULL);
CREATE VIRTUAL TABLE IF NOT EXISTS doc_text USING fts5(body, tokenize = 'unicode61 remove_diacritics 2');
)sql";

bool Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

class Statement {
 public:
  Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  bool ok() const { return stmt_ != nullptr; }
  sqlite3_stmt* get() const { return stmt_; }
  int Step() { return sqlite3_step(stmt_); }
  void Reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
  }

 private:
  sqlite3_stmt* stmt_ = nullptr;
};

void RemoveFiles(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path + suffix).c_str());
}

class SideFile {
 public:
  ~SideFile() {
    if (db_) sqlite3_close(db_);
  }
  // Opens the file, making it anew when SQLite cannot use it; false when it cannot be had at all.
  bool Open(const std::string& path, const TIMEDATE& replica, const TIMEDATE& created) {
    path_ = path;
    replica_ = replica;
    created_ = created;
    if (OpenFile()) return true;
    Close();
    RemoveFiles(path_);
    return OpenFile();
  }
  sqlite3* db() const { return db_; }
  std::uint64_t counter() const { return counter_; }

 private:
  void Close() {
    if (db_) sqlite3_close(db_);
    db_ = nullptr;
  }
  bool OpenFile() {
    if (sqlite3_open_v2(path_.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK)
      return false;
    sqlite3_busy_timeout(db_, 10000);
    // The index can always be rebuilt from the database: its writes are not synced one by one.
    if (!Exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;")) return false;
    if (!Exec(db_, kSchema)) return false;
    Statement owner(db_, "SELECT replica_id, created, counter FROM owner WHERE id = 1");
    if (!owner.ok()) return false;
    const int rc = owner.Step();
    if (rc == SQLITE_ROW) {
      const void* r = sqlite3_column_blob(owner.get(), 0);
      const void* c = sqlite3_column_blob(owner.get(), 1);
      if (sqlite3_column_bytes(owner.get(), 0) == 8 && sqlite3_column_bytes(owner.get(), 1) == 8 &&
          std::memcmp(r, &replica_, 8) == 0 && std::memcmp(c, &created_, 8) == 0) {
        counter_ = static_cast<std::uint64_t>(sqlite3_column_int64(owner.get(), 2));
        return true;
      }
    } else if (rc != SQLITE_DONE) {
      return false;
    }
    owner.Reset();
    // Another database (or none yet): start empty.
    if (!Exec(db_, "BEGIN IMMEDIATE; DELETE FROM doc_text; DELETE FROM owner;")) return false;
    Statement put(db_, "INSERT INTO owner (id, replica_id, created, counter) VALUES (1, ?, ?, 0)");
    sqlite3_bind_blob(put.get(), 1, &replica_, 8, SQLITE_STATIC);
    sqlite3_bind_blob(put.get(), 2, &created_, 8, SQLITE_STATIC);
    if (put.Step() != SQLITE_DONE || !Exec(db_, "COMMIT")) {
      Exec(db_, "ROLLBACK");
      return false;
    }
    counter_ = 0;
    return true;
  }

  sqlite3* db_ = nullptr;
  std::string path_;
  TIMEDATE replica_{}, created_{};
  std::uint64_t counter_ = 0;
};

// ---- document text ----

constexpr std::uint16_t kSigText = 0xFF85;
constexpr std::uint16_t kSigParagraph = 129;

void AppendLmbcs(std::string* out, std::string_view text) {
  if (text.empty()) return;
  if (!out->empty()) out->push_back(' ');
  charset::AppendLmbcsAsUtf8(*out, text);
}

// The searchable text of one item value (type word first), appended to `out`.
void AppendItemText(std::uint16_t type, std::span<const std::uint8_t> value, std::string* out) {
  if (type == nsf::TYPE_TEXT || type == nsf::TYPE_TEXT_LIST) {
    std::vector<std::string_view> entries;
    if (!nsf::ValueTextEntries(type, value, &entries)) return;
    for (auto e : entries) AppendLmbcs(out, e);
    return;
  }
  if (type != nsf::TYPE_COMPOSITE) return;
  // Rich text: the runs of text records, paragraphs apart. A damaged record ends the walk; the text read
  // before it counts.
  std::string runs;
  cd::WalkRecords(value, [&](const std::uint8_t* record, std::uint16_t signature, std::uint32_t length) -> STATUS {
    if (signature == kSigText && length > 8)
      runs.append(reinterpret_cast<const char*>(record) + 8, length - 8);
    else if (signature == kSigParagraph)
      runs.push_back(' ');
    return NOERROR;
  });
  // Line breaks inside LMBCS text are NUL bytes.
  std::replace(runs.begin(), runs.end(), '\0', ' ');
  AppendLmbcs(out, runs);
}

// Brings the file up to the database's current state: the notes changed since the recorded counter
// are taken out and the live documents among them put back with their text.
STATUS CatchUp(nsf::DBHANDLE db, SideFile& file) {
  std::vector<nsf::NoteChange> changes;
  std::uint64_t now = 0;
  if (STATUS s = nsf::NoteChangesSince(db, file.counter(), &changes, &now)) return s;
  if (changes.empty() && now == file.counter()) return NOERROR;
  std::vector<nsf::NOTEID> live;
  for (const auto& c : changes)
    if (!c.deleted && (c.head.note_class & nsf::kNoteClassMask) == nsf::NOTE_CLASS_DOCUMENT)
      live.push_back(c.head.note_id);

  sqlite3* fdb = file.db();
  if (!Exec(fdb, "BEGIN IMMEDIATE")) return ERR_FT_INDEX;
  bool ok = true;
  {
    Statement drop(fdb, "DELETE FROM doc_text WHERE rowid = ?");
    Statement put(fdb, "INSERT INTO doc_text (rowid, body) VALUES (?, ?)");
    ok = drop.ok() && put.ok();
    for (std::size_t i = 0; ok && i < changes.size(); ++i) {
      sqlite3_bind_int64(drop.get(), 1, changes[i].head.note_id);
      ok = drop.Step() == SQLITE_DONE;
      drop.Reset();
    }
    if (ok && !live.empty()) {
      nsf::NoteScanOptions options;
      options.class_mask = nsf::NOTE_CLASS_DOCUMENT;
      options.only_listed = true;
      options.note_ids = live;
      std::string body;
      STATUS s = nsf::NoteScan(db, options, [&](const nsf::ScannedNote& note) -> STATUS {
        body.clear();
        for (const auto& item : note.items) AppendItemText(item.type, item.value, &body);
        sqlite3_bind_int64(put.get(), 1, note.head.note_id);
        sqlite3_bind_text(put.get(), 2, body.data(), static_cast<int>(body.size()), SQLITE_STATIC);
        const bool stored = put.Step() == SQLITE_DONE;
        put.Reset();
        return stored ? NOERROR : ERR_FT_INDEX;
      });
      if (s) {
        Exec(fdb, "ROLLBACK");
        return s;
      }
    }
    if (ok) {
      Statement mark(fdb, "UPDATE owner SET counter = ? WHERE id = 1");
      sqlite3_bind_int64(mark.get(), 1, static_cast<std::int64_t>(now));
      ok = mark.ok() && mark.Step() == SQLITE_DONE;
    }
  }
  if (!ok || !Exec(fdb, "COMMIT")) {
    Exec(fdb, "ROLLBACK");
    return ERR_FT_INDEX;
  }
  return NOERROR;
}

}  // namespace

namespace {

// One attempt: open, catch up, query. ERR_FT_INDEX when the file let us down.
STATUS RunQuery(nsf::DBHANDLE db, const std::string& path, const TIMEDATE& replica, const TIMEDATE& created,
                const std::string& expression, bool fresh, std::vector<nsf::NOTEID>* found) {
  if (fresh) RemoveFiles(path);
  SideFile file;
  if (!file.Open(path, replica, created)) return ERR_FT_INDEX;
  if (STATUS s = CatchUp(db, file)) return s;
  Statement q(file.db(), "SELECT rowid FROM doc_text WHERE doc_text MATCH ? ORDER BY rowid");
  if (!q.ok()) return ERR_FT_INDEX;
  sqlite3_bind_text(q.get(), 1, expression.data(), static_cast<int>(expression.size()), SQLITE_STATIC);
  int rc;
  while ((rc = q.Step()) == SQLITE_ROW) found->push_back(static_cast<nsf::NOTEID>(sqlite3_column_int64(q.get(), 0)));
  if (rc == SQLITE_DONE) return NOERROR;
  // FTS5 refuses some expressions only when it runs them: that is the query's fault, not the file's.
  return rc == SQLITE_ERROR ? ERR_FT_QUERY : ERR_FT_INDEX;
}

}  // namespace

STATUS Search(nsf::DBHANDLE db, std::string_view query, HIDTABLE* result) {
  if (!result) return ERR_BAD_PARAM;
  std::string expression;
  if (STATUS s = TranslateQuery(charset::LmbcsToUtf8(query), &expression)) return s;

  std::string absolute;
  TIMEDATE replica{}, created{};
  if (STATUS s = nsf::DbPathGet(db, nullptr, &absolute)) return s;
  if (STATUS s = nsf::DbReplicaIdGet(db, &replica)) return s;
  if (STATUS s = nsf::DbCreatedGet(db, &created)) return s;
  const std::string path = absolute + ".ft";
  std::vector<nsf::NOTEID> found;
  STATUS s = RunQuery(db, path, replica, created, expression, false, &found);
  if (s == ERR_FT_INDEX) {
    // Everything in the file can be rebuilt from the database: a damaged one is made anew, once.
    found.clear();
    s = RunQuery(db, path, replica, created, expression, true, &found);
  }
  if (s) return s;

  // What the opener may not see never leaves the module.
  bool all_hidden = false;
  std::vector<nsf::NOTEID> hidden;
  if (STATUS st = nsf::DbHiddenDocuments(db, &all_hidden, &hidden)) return st;
  HIDTABLE table = NULLHANDLE;
  if (STATUS st = IdCreateTable(&table)) return st;
  if (!all_hidden) {
    for (nsf::NOTEID id : found) {
      if (std::binary_search(hidden.begin(), hidden.end(), id)) continue;
      if (STATUS st = IdInsert(table, id)) {
        IdDestroyTable(table);
        return st;
      }
    }
  }
  *result = table;
  return NOERROR;
}

}  // namespace plat::fts
