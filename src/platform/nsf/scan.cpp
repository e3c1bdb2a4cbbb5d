// Changes since a counter value and bulk scans of notes (see scan.h).
#include "platform/nsf/scan.h"

#include "platform/core/text.h"
#include "platform/nsf/packed.h"
#include "platform/nsf/store.h"

namespace plat::nsf {

using namespace detail;

namespace {

// The header columns of a note row `n` joined with its parent's row `p` (live or stub), as ReadHead expects them.
#define QV_NOTE_HEAD_COLUMNS "n.note_id, n.unid, n.sequence, n.class, n.modified, n.parent_unid, p.note_id"
#define QV_NOTE_HEAD_FROM "FROM notes n LEFT JOIN notes p ON p.unid = n.parent_unid "

void ReadHead(const Stmt& st, NoteHead* head) {
  head->note_id = static_cast<NOTEID>(st.Int(0));
  head->unid = st.Raw<UNIVERSALNOTEID>(1);
  head->sequence = static_cast<std::uint32_t>(st.Int(2));
  head->note_class = static_cast<std::uint16_t>(st.Int(3));
  head->modified = st.Raw<TIMEDATE>(4);
  head->has_parent = st.Blob(5).size() == sizeof(UNIVERSALNOTEID);
  head->parent = head->has_parent ? st.Raw<UNIVERSALNOTEID>(5) : UNIVERSALNOTEID{};
  head->parent_id = static_cast<NOTEID>(st.Int(6));
}

STATUS ReadCounter(Database& d, std::uint64_t* counter) {
  std::int64_t value = 0;
  if (STATUS s = ReadModCounter(d, &value)) return s;
  *counter = static_cast<std::uint64_t>(value);
  return NOERROR;
}

// Unpacks the items of one note (its packed items blob, copied into a buffer that stays put while the
// visitor runs), keeping those the options want, then hands the note over.
class NoteAssembler {
 public:
  explicit NoteAssembler(const NoteScanOptions& options) : options_(options) {}

  // Takes the items of one note from its blob (ERR_NSF_DB_IO when it is malformed).
  STATUS Take(std::span<const std::uint8_t> packed) {
    bytes_.assign(packed.begin(), packed.end());
    items_.clear();
    return ForEachPackedItem(bytes_, [&](const PackedItem& item) {
      if (options_.summary_only && !(item.flags & ITEM_SUMMARY)) return;
      if (!options_.item_names.empty() && !Wanted(item.name)) return;
      items_.push_back({item.name, item.type(), item.flags, item.data()});
    });
  }

  STATUS Deliver(const NoteHead& head, const NoteScanVisitor& visit) { return visit(ScannedNote{head, items_}); }

 private:
  bool Wanted(std::string_view name) const {
    for (const auto& n : options_.item_names)
      if (EqualsNoCase(n, name)) return true;
    return false;
  }

  const NoteScanOptions& options_;
  std::vector<std::uint8_t> bytes_;
  std::vector<ScannedItem> items_;
};

bool ClassWanted(const NoteHead& head, std::uint16_t mask) {
  return (head.note_class & kNoteClassMask & mask) != 0;
}

// Every note of the class mask, in note id order.
STATUS ScanAll(Database& d, const NoteScanOptions& options, const NoteScanVisitor& visit) {
  Stmt notes(d, "SELECT " QV_NOTE_HEAD_COLUMNS ", n.items " QV_NOTE_HEAD_FROM
                "WHERE n.deleted = 0 AND (n.class & ?1) <> 0 ORDER BY n.note_id");
  if (!notes.ok()) return ERR_NSF_DB_IO;
  notes.Bind(1, static_cast<std::int64_t>(options.class_mask & kNoteClassMask));
  NoteAssembler assembler(options);
  int rc;
  NoteHead head;
  while ((rc = notes.Step()) == SQLITE_ROW) {
    ReadHead(notes, &head);
    if (STATUS s = assembler.Take(notes.Blob(7))) return s;
    if (STATUS s = assembler.Deliver(head, visit)) return s;
  }
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

// The listed notes, one lookup each.
STATUS ScanListed(Database& d, const NoteScanOptions& options, const NoteScanVisitor& visit) {
  NoteAssembler assembler(options);
  NoteHead head;
  for (NOTEID id : options.note_ids) {
    {
      Stmt note(d, "SELECT " QV_NOTE_HEAD_COLUMNS ", n.items " QV_NOTE_HEAD_FROM
                   "WHERE n.note_id = ?1 AND n.deleted = 0");
      if (!note.ok()) return ERR_NSF_DB_IO;
      note.Bind(1, static_cast<std::int64_t>(id));
      int rc = note.Step();
      if (rc == SQLITE_DONE) continue;
      if (rc != SQLITE_ROW) return SqlStatus(rc);
      ReadHead(note, &head);
      if (!ClassWanted(head, options.class_mask)) continue;
      if (STATUS s = assembler.Take(note.Blob(7))) return s;
    }
    if (STATUS s = assembler.Deliver(head, visit)) return s;
  }
  return NOERROR;
}

}  // namespace

STATUS NoteChangesSince(DBHANDLE db, std::uint64_t since, std::vector<NoteChange>* changes, std::uint64_t* counter) {
  if (!changes || !counter) return ERR_BAD_PARAM;
  changes->clear();
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::ReadTransaction read(*d);
  if (read.status()) return read.status();
  if (STATUS s = ReadCounter(*d, counter)) return s;
  // Live notes and stubs, then the notes deleted without a stub (unless their id was given out again).
  Stmt st(*d, "SELECT " QV_NOTE_HEAD_COLUMNS ", n.deleted, n.changed " QV_NOTE_HEAD_FROM
              "WHERE n.changed > ?1 "
              "UNION ALL SELECT g.note_id, g.unid, 0, g.class, NULL, NULL, NULL, 1, g.changed FROM purged g "
              "WHERE g.changed > ?1 AND NOT EXISTS (SELECT 1 FROM notes x WHERE x.note_id = g.note_id) "
              "ORDER BY 1");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, static_cast<std::int64_t>(since));
  int rc;
  while ((rc = st.Step()) == SQLITE_ROW) {
    NoteChange c;
    ReadHead(st, &c.head);
    c.deleted = st.Int(7) != 0;
    c.changed = static_cast<std::uint64_t>(st.Int(8));
    changes->push_back(c);
  }
  return rc == SQLITE_DONE ? NOERROR : SqlStatus(rc);
}

STATUS NoteScan(DBHANDLE db, const NoteScanOptions& options, const NoteScanVisitor& visit, std::uint64_t* counter) {
  if (!visit) return ERR_BAD_PARAM;
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::ReadTransaction read(*d);
  if (read.status()) return read.status();
  if (counter)
    if (STATUS s = ReadCounter(*d, counter)) return s;
  return options.only_listed ? ScanListed(*d, options, visit) : ScanAll(*d, options, visit);
}

}  // namespace plat::nsf
