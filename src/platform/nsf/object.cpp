// Database objects (SQLite blobs in their own table) and file attachments built on them.
#include "platform/nsf/object.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/text.h"
#include "platform/nsf/store.h"
#include "platform/os/files.h"
#include "platform/time/time.h"

namespace plat::nsf {

using namespace detail;

namespace {

constexpr std::size_t kPiece = 16384;

// An open blob handle on one object, closed when the guard goes.
class Blob {
 public:
  Blob(Database& d, std::uint32_t object_id, bool write) {
    LeaveHeldRead(d);
    rc_ = sqlite3_blob_open(d.db, "main", "objects", "data", object_id, write ? 1 : 0, &blob_);
  }
  ~Blob() {
    if (blob_) sqlite3_blob_close(blob_);
  }
  Blob(const Blob&) = delete;
  Blob& operator=(const Blob&) = delete;
  STATUS status() const {
    if (rc_ == SQLITE_OK) return NOERROR;
    return (rc_ & 0xFF) == SQLITE_ERROR ? ERR_NSF_NO_OBJECT : SqlStatus(rc_);
  }
  std::uint32_t size() const { return static_cast<std::uint32_t>(sqlite3_blob_bytes(blob_)); }
  sqlite3_blob* get() const { return blob_; }

 private:
  sqlite3_blob* blob_ = nullptr;
  int rc_ = SQLITE_OK;
};

// The stored bytes of one object, read through a blob handle, or the bytes of a held object (one that
// an unsaved note's attachment refers to) in memory. Used under the database's mutex.
class ObjectBytes {
 public:
  ObjectBytes(Database& d, std::uint32_t object_id) {
    if (IsHeldObjectId(object_id) && (held_ = FindHeldObject(d, object_id))) return;
    blob_.emplace(d, object_id, false);
  }
  STATUS status() const { return held_ ? NOERROR : blob_->status(); }
  std::uint32_t size() const { return held_ ? static_cast<std::uint32_t>(held_->bytes.size()) : blob_->size(); }
  // Reads out.size() bytes from `at`; the caller keeps the range inside size().
  STATUS Read(std::uint32_t at, std::span<std::uint8_t> out) const {
    if (out.empty()) return NOERROR;
    if (held_) {
      std::copy_n(held_->bytes.begin() + at, out.size(), out.begin());
      return NOERROR;
    }
    const int rc = sqlite3_blob_read(blob_->get(), out.data(), static_cast<int>(out.size()), static_cast<int>(at));
    return rc == SQLITE_OK ? NOERROR : SqlStatus(rc);
  }

 private:
  std::shared_ptr<const HeldObject> held_;
  std::optional<Blob> blob_;
};

// Provisional ids of held objects, handed out in turn over [kHeldObjectFirst, 2^32) for the whole
// process, so that the objects a note holds number in the order they were attached.
std::atomic<std::uint32_t> next_held_id{0};

}  // namespace

namespace detail {

std::uint32_t RegisterHeldObject(Database& d, std::shared_ptr<const HeldObject> object) {
  // Entries whose bytes every note has let go of are swept out once the table has doubled.
  if (d.held_objects.size() >= d.held_sweep_at) {
    std::erase_if(d.held_objects, [](const auto& entry) { return entry.second.object.expired(); });
    d.held_sweep_at = std::max<std::size_t>(64, d.held_objects.size() * 2);
  }
  constexpr std::uint32_t kSpan = 0xFFFFFFFFu - kHeldObjectFirst + 1;
  for (;;) {
    const std::uint32_t id = kHeldObjectFirst + next_held_id.fetch_add(1, std::memory_order_relaxed) % kSpan;
    auto [at, added] = d.held_objects.try_emplace(id, Database::HeldEntry{object, false});
    if (added) return id;
    if (at->second.object.expired()) {
      at->second = Database::HeldEntry{object, false};
      return id;
    }
  }
}

std::shared_ptr<const HeldObject> FindHeldObject(Database& d, std::uint32_t object_id) {
  auto at = d.held_objects.find(object_id);
  return at == d.held_objects.end() || at->second.freed ? nullptr : at->second.object.lock();
}

void ShareHeldObject(Note& n, std::span<const std::uint8_t> value) {
  FileObject fo;
  if (value.size() < 2 || LoadU16(value.data()) != TYPE_OBJECT || !FileObjectRead(value.subspan(2), &fo) ||
      !IsHeldObjectId(fo.ObjectId) || n.held.count(fo.ObjectId))
    return;
  Database* d = DbOfNote(n);
  if (!d) return;
  std::shared_ptr<const HeldObject> held;
  {
    std::lock_guard lock(d->mutex);
    held = FindHeldObject(*d, fo.ObjectId);
  }
  if (held) n.held.emplace(fo.ObjectId, std::move(held));
}

bool FreeHeldObject(Database& d, std::uint32_t object_id) {
  auto at = d.held_objects.find(object_id);
  if (at == d.held_objects.end() || at->second.freed || at->second.object.expired()) return false;
  at->second.freed = true;
  return true;
}

STATUS InsertObjectRow(Database& d, std::uint16_t object_class, std::uint32_t size,
                       std::span<const std::uint8_t> bytes, std::uint32_t* object_id) {
  std::int64_t rowid = 0;
  {
    Stmt st(d, "INSERT INTO objects (class, data) VALUES (?, zeroblob(?))");
    if (!st.ok()) return ERR_NSF_DB_IO;
    st.Bind(1, static_cast<std::int64_t>(object_class));
    st.Bind(2, static_cast<std::int64_t>(size));
    if (STATUS s = SqlStatus(st.Step())) return s;
    rowid = sqlite3_last_insert_rowid(d.db);
  }
  // Ids from kHeldObjectFirst on are the provisional ids of held objects: a stored object never takes
  // one (the caller's transaction takes the row back).
  if (rowid <= 0 || rowid >= static_cast<std::int64_t>(kHeldObjectFirst)) return ERR_NSF_OBJECT_RANGE;
  const auto id = static_cast<std::uint32_t>(rowid);
  if (!bytes.empty()) {
    Blob blob(d, id, true);
    if (STATUS s = blob.status()) return s;
    const int rc = sqlite3_blob_write(blob.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (rc != SQLITE_OK) return SqlStatus(rc);
  }
  *object_id = id;
  return NOERROR;
}

}  // namespace detail

STATUS ObjectAllocate(DBHANDLE db, std::uint32_t size, std::uint16_t object_class, std::uint32_t* object_id) {
  if (!object_id) return ERR_BAD_PARAM;
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::Transaction tx(*d);
  if (tx.status()) return tx.status();
  std::uint32_t id = 0;
  if (STATUS s = InsertObjectRow(*d, object_class, size, {}, &id)) return s;
  if (STATUS s = tx.Commit()) return s;
  *object_id = id;
  return NOERROR;
}

STATUS ObjectWrite(DBHANDLE db, std::uint32_t object_id, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  detail::Transaction tx(*d);
  if (tx.status()) return tx.status();
  {
    Blob blob(*d, object_id, true);
    if (STATUS s = blob.status()) return s;
    if (static_cast<std::uint64_t>(offset) + bytes.size() > blob.size()) return ERR_NSF_OBJECT_RANGE;
    if (!bytes.empty()) {
      int rc = sqlite3_blob_write(blob.get(), bytes.data(), static_cast<int>(bytes.size()), static_cast<int>(offset));
      if (rc != SQLITE_OK) return SqlStatus(rc);
    }
  }
  return tx.Commit();
}

STATUS ObjectRead(DBHANDLE db, std::uint32_t object_id, std::uint32_t offset, std::uint32_t length,
                  std::vector<std::uint8_t>* bytes) {
  if (!bytes) return ERR_BAD_PARAM;
  bytes->clear();
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  ObjectBytes object(*d, object_id);
  if (STATUS s = object.status()) return s;
  std::uint32_t size = object.size();
  if (offset > size) return ERR_NSF_OBJECT_RANGE;
  if (length == 0) length = size - offset;
  if (static_cast<std::uint64_t>(offset) + length > size) return ERR_NSF_OBJECT_RANGE;
  bytes->resize(length);
  if (STATUS s = object.Read(offset, *bytes)) {
    bytes->clear();
    return s;
  }
  return NOERROR;
}

STATUS ObjectSizeGet(DBHANDLE db, std::uint32_t object_id, std::uint32_t* size) {
  if (!size) return ERR_BAD_PARAM;
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  ObjectBytes object(*d, object_id);
  if (STATUS s = object.status()) return s;
  *size = object.size();
  return NOERROR;
}

STATUS ObjectFree(DBHANDLE db, std::uint32_t object_id) {
  Database* d = GetDb(db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  if (IsHeldObjectId(object_id)) return FreeHeldObject(*d, object_id) ? NOERROR : ERR_NSF_NO_OBJECT;
  detail::Transaction tx(*d);
  if (tx.status()) return tx.status();
  Stmt st(*d, "DELETE FROM objects WHERE object_id = ?");
  if (!st.ok()) return ERR_NSF_DB_IO;
  st.Bind(1, static_cast<std::int64_t>(object_id));
  if (STATUS s = SqlStatus(st.Step())) return s;
  if (sqlite3_changes(d->db) == 0) return ERR_NSF_NO_OBJECT;
  return tx.Commit();
}

namespace {

// The name a new attachment gets: `name` when the note holds none of that name, else the first free
// name of the sequence copies are named by. Names compare without regard to case.
STATUS FreeAttachmentName(const Note& n, std::string_view name, std::string* out) {
  std::unordered_set<std::string> taken;
  for (const auto& item : n.items) {
    FileObject fo;
    std::string_view stored;
    if (EqualsNoCase(item->name, kAttachmentItem) && item->type() == TYPE_OBJECT &&
        FileObjectRead(item->data(), &fo, &stored))
      taken.insert(ToLowerAscii(stored));
  }
  if (!taken.count(ToLowerAscii(name))) {
    out->assign(name);
    return NOERROR;
  }
  const std::size_t dot = name.rfind('.');
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  const std::string_view stem = name.substr(0, name.size() - ext.size());
  for (int i = 2; i <= 999; ++i) {
    std::string candidate = name.size() < 24 ? std::string(stem) + "_" + std::to_string(i) : "att" + std::to_string(i);
    candidate += ext;
    if (!taken.count(ToLowerAscii(candidate))) {
      *out = std::move(candidate);
      return NOERROR;
    }
  }
  return ERR_NSF_ATTACHMENT_NAMES;
}

// Gives `held` a provisional id of the note's database and keeps it with the note.
std::uint32_t HoldWithNote(Note& n, std::shared_ptr<HeldObject> held) {
  std::uint32_t object_id = 0;
  {
    Database* d = detail::DbOfNote(n);
    std::lock_guard lock(d->mutex);
    object_id = RegisterHeldObject(*d, held);
  }
  n.held.emplace(object_id, std::move(held));
  return object_id;
}

// `owned` (may be null) holds the same bytes as `bytes` and may be taken: bytes kept plain are then moved
// into the note rather than copied.
STATUS AttachBytes(NOTEHANDLE note, std::span<const std::uint8_t> bytes, std::vector<std::uint8_t>* owned,
                   std::string_view requested_name, std::uint16_t encoding, const TIMEDATE& created,
                   const TIMEDATE& modified, ITEMID* item_id, std::string* stored_name) {
  Note* n = GetNote(note);
  if (!n || !detail::DbOfNote(*n)) return ERR_INVALID_HANDLE;
  if (requested_name.empty() || requested_name.find('\0') != std::string_view::npos ||
      requested_name.size() > kMaxItemValue - kFileObjectSize)
    return ERR_BAD_PARAM;
  if (bytes.size() > 0xFFFFFFFFu) return ERR_NSF_OBJECT_RANGE;
  std::string name;
  if (STATUS s = FreeAttachmentName(*n, requested_name, &name)) return s;
  if (name.size() > kMaxItemValue - kFileObjectSize) return ERR_BAD_PARAM;

  auto held = std::make_shared<HeldObject>();
  held->object_class = OBJECT_CLASS_FILE;
  bool deflated = false;
  if (encoding != 0) {
    std::vector<std::uint8_t> packed;
    uLongf packed_size = compressBound(static_cast<uLong>(bytes.size()));
    packed.resize(packed_size);
    if (compress2(packed.data(), &packed_size, bytes.data(), static_cast<uLong>(bytes.size()), 6) != Z_OK)
      return ERR_NO_MEMORY;
    packed.resize(packed_size);
    // A file that deflate does not make smaller is kept plain, so only a damaged object ever has a
    // stored size at or above its file size.
    if (packed_size < bytes.size()) {
      held->bytes = std::move(packed);
      deflated = true;
    }
  }
  const auto file_size = static_cast<std::uint32_t>(bytes.size());
  if (!deflated && owned) held->bytes = std::move(*owned);
  else if (!deflated) held->bytes.assign(bytes.begin(), bytes.end());
  // The bytes stay with the note until it is saved: a note closed unsaved, or an attachment detached
  // before the save, leaves nothing in the database.
  const std::uint32_t object_id = HoldWithNote(*n, std::move(held));
  FileObject fo;
  fo.ObjectId = object_id;
  fo.CompressionType = deflated ? COMPRESS_DEFLATE : COMPRESS_NONE;
  fo.FileSize = file_size;
  fo.FileCreated = created;
  fo.FileModified = modified;
  auto item = std::make_unique<Item>();
  item->id = n->next_item_id++;
  item->name = kAttachmentItem;
  item->flags = ITEM_SIGN | ITEM_SEAL | ITEM_SUMMARY;
  std::vector<std::uint8_t> value;
  AppendLE16(value, TYPE_OBJECT);
  FileObjectWrite(fo, name, &value);
  AssignBytes(item->value, value);
  if (item_id) *item_id = item->id;
  n->items.push_back(std::move(item));
  if (stored_name) *stored_name = std::move(name);
  return NOERROR;
}

// The attachment item `item_id` of the note and its file object.
STATUS AttachmentAt(NOTEHANDLE note, ITEMID item_id, Note** note_out, FileObject* fo) {
  Note* n = GetNote(note);
  if (!n || !detail::DbOfNote(*n)) return ERR_INVALID_HANDLE;
  std::size_t at = n->IndexOf(item_id);
  if (at == n->items.size()) return ERR_NSF_NO_ITEM;
  const Item& item = *n->items[at];
  if (item.type() != TYPE_OBJECT || !FileObjectRead(item.data(), fo)) return ERR_NSF_WRONG_TYPE;
  *note_out = n;
  return NOERROR;
}

// Reads the whole file into `out` (FileSize bytes): a plain object with one blob read, a deflated one
// inflated straight into `out` from pieces of the stored bytes. No intermediate copy of the file.
STATUS ReadAttachmentInto(const Note& n, const FileObject& fo, std::span<std::uint8_t> out) {
  if (out.size() < fo.FileSize) return ERR_BAD_PARAM;
  Database* d = GetDb(n.db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  ObjectBytes object(*d, fo.ObjectId);
  if (STATUS bs = object.status()) return bs;
  const std::uint32_t stored_size = object.size();
  if (fo.CompressionType == COMPRESS_NONE) {
    if (fo.FileSize > stored_size) return ERR_NSF_OBJECT_CORRUPT;
    return object.Read(0, out.first(fo.FileSize));
  }
  if (fo.CompressionType != COMPRESS_DEFLATE) return ERR_NSF_OBJECT_CORRUPT;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return ERR_NO_MEMORY;
  // Output past FileSize lands in `spare`: any byte there means a damaged object.
  std::uint8_t spare[64];
  bool past_end = false;
  z.next_out = out.data();
  z.avail_out = fo.FileSize;
  std::vector<std::uint8_t> chunk(std::min<std::uint32_t>(stored_size, 256 * 1024));
  STATUS s = NOERROR;
  int zrc = Z_OK;
  for (std::uint32_t at = 0; at < stored_size && zrc != Z_STREAM_END && !past_end;) {
    const auto len = static_cast<std::uint32_t>(std::min<std::size_t>(chunk.size(), stored_size - at));
    if ((s = object.Read(at, std::span(chunk).first(len))) != NOERROR) break;
    at += len;
    z.next_in = chunk.data();
    z.avail_in = len;
    while (z.avail_in > 0 && zrc != Z_STREAM_END) {
      if (z.avail_out == 0) {
        if (z.next_out != out.data() + fo.FileSize) {
          past_end = true;
          break;
        }
        z.next_out = spare;
        z.avail_out = sizeof spare;
      }
      zrc = inflate(&z, Z_NO_FLUSH);
      if (zrc != Z_OK && zrc != Z_STREAM_END) break;
      if (z.next_out > spare && z.next_out <= spare + sizeof spare) {
        past_end = true;
        break;
      }
    }
    if (zrc != Z_OK && zrc != Z_STREAM_END) break;
  }
  const bool filled = z.total_out == fo.FileSize;
  inflateEnd(&z);
  if (s) return s;
  if (past_end || zrc != Z_STREAM_END || !filled) return ERR_NSF_OBJECT_CORRUPT;
  return NOERROR;
}

// The file size of an attachment whose object exists and can give that many bytes: a size the stored
// bytes cannot give (more than a plain object holds, or more than deflate's greatest ratio of 1032 to 1
// makes of it) is damage, found before anyone allocates for it.
STATUS CheckedFileSize(const Note& n, const FileObject& fo, std::uint32_t* size) {
  std::uint32_t stored = 0;
  {
    Database* d = GetDb(n.db);
    if (!d) return ERR_INVALID_HANDLE;
    std::lock_guard lock(d->mutex);
    ObjectBytes object(*d, fo.ObjectId);
    if (STATUS s = object.status()) return s;
    stored = object.size();
  }
  if (fo.CompressionType == COMPRESS_NONE ? fo.FileSize > stored
                                          : fo.CompressionType != COMPRESS_DEFLATE ||
                                                fo.FileSize > std::uint64_t{stored} * 1032 + 1032)
    return ERR_NSF_OBJECT_CORRUPT;
  *size = fo.FileSize;
  return NOERROR;
}

// Streams the file's bytes, decompressing a deflated object, in pieces to the sink.
STATUS StreamAttachment(const Note& n, const FileObject& fo, const AttachmentSink& sink) {
  // One blob handle for the whole object: SQLite then reads on along the object's pages, where a handle
  // opened per piece would walk them again from the start each time (quadratic in the object's size).
  Database* d = GetDb(n.db);
  if (!d) return ERR_INVALID_HANDLE;
  std::lock_guard lock(d->mutex);
  ObjectBytes object(*d, fo.ObjectId);
  if (STATUS bs = object.status()) return bs;
  const std::uint32_t stored_size = object.size();
  std::vector<std::uint8_t> chunk;
  auto read = [&](std::uint32_t at, std::uint32_t len) -> STATUS {
    chunk.resize(len);
    return object.Read(at, chunk);
  };
  STATUS s = NOERROR;
  if (fo.CompressionType == COMPRESS_NONE) {
    if (fo.FileSize > stored_size) return ERR_NSF_OBJECT_CORRUPT;
    for (std::uint32_t at = 0; at < fo.FileSize;) {
      auto len = static_cast<std::uint32_t>(std::min<std::size_t>(kPiece, fo.FileSize - at));
      if ((s = read(at, len)) != NOERROR) return s;
      if ((s = sink(chunk)) != NOERROR) return s;
      at += len;
    }
    return NOERROR;
  }
  if (fo.CompressionType != COMPRESS_DEFLATE) return ERR_NSF_OBJECT_CORRUPT;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return ERR_NO_MEMORY;
  std::vector<std::uint8_t> out(kPiece);
  std::uint64_t produced = 0;
  int zrc = Z_OK;
  for (std::uint32_t at = 0; at < stored_size && zrc != Z_STREAM_END;) {
    auto len = static_cast<std::uint32_t>(std::min<std::size_t>(64 * 1024, stored_size - at));
    if ((s = read(at, len)) != NOERROR) break;
    at += len;
    z.next_in = chunk.data();
    z.avail_in = len;
    while (z.avail_in > 0 && zrc != Z_STREAM_END) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      zrc = inflate(&z, Z_NO_FLUSH);
      if (zrc != Z_OK && zrc != Z_STREAM_END) break;
      std::size_t got = out.size() - z.avail_out;
      produced += got;
      if (produced > fo.FileSize) break;
      if (got && (s = sink(std::span(out.data(), got))) != NOERROR) break;
    }
    if (s || (zrc != Z_OK && zrc != Z_STREAM_END) || produced > fo.FileSize) break;
  }
  inflateEnd(&z);
  if (s) return s;
  if (zrc != Z_STREAM_END || produced != fo.FileSize) return ERR_NSF_OBJECT_CORRUPT;
  return NOERROR;
}

}  // namespace

STATUS ObjectHold(NOTEHANDLE note, std::span<const std::uint8_t> bytes, std::uint16_t object_class,
                  std::uint32_t* object_id) {
  if (!object_id) return ERR_BAD_PARAM;
  Note* n = GetNote(note);
  if (!n || !detail::DbOfNote(*n)) return ERR_INVALID_HANDLE;
  if (bytes.size() > 0xFFFFFFFFu) return ERR_NSF_OBJECT_RANGE;
  auto held = std::make_shared<HeldObject>();
  held->object_class = object_class;
  held->bytes.assign(bytes.begin(), bytes.end());
  *object_id = HoldWithNote(*n, std::move(held));
  return NOERROR;
}

STATUS AttachHostFile(NOTEHANDLE note, std::string_view host_path, std::string_view name, std::uint16_t encoding,
                      ITEMID* item, std::string* stored_name) {
  std::vector<std::uint8_t> bytes;
  STATUS s = os::ReadWholeFile(host_path, &bytes, 0xFFFFFFFFu);
  if (s) return s;
  std::time_t mtime = 0;
  TIMEDATE modified = TimeNow();
  if (os::FileModifiedTime(host_path, &mtime) == NOERROR) modified = TimeFromUnix(mtime);
  return AttachBytes(note, bytes, &bytes, name, encoding, modified, modified, item, stored_name);
}

STATUS AttachBuffer(NOTEHANDLE note, std::span<const std::uint8_t> bytes, std::string_view name,
                    std::uint16_t encoding, ITEMID* item, std::string* stored_name) {
  TIMEDATE now = TimeNow();
  return AttachBytes(note, bytes, nullptr, name, encoding, now, now, item, stored_name);
}

STATUS AttachBuffer(NOTEHANDLE note, std::vector<std::uint8_t>&& bytes, std::string_view name, std::uint16_t encoding,
                    ITEMID* item, std::string* stored_name) {
  TIMEDATE now = TimeNow();
  return AttachBytes(note, bytes, &bytes, name, encoding, now, now, item, stored_name);
}

STATUS AttachmentList(NOTEHANDLE note, std::vector<AttachmentInfo>* list) {
  if (!list) return ERR_BAD_PARAM;
  list->clear();
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  for (const auto& item : n->items) {
    AttachmentInfo info;
    std::string_view name;
    if (!EqualsNoCase(item->name, kAttachmentItem) || item->type() != TYPE_OBJECT ||
        !FileObjectRead(item->data(), &info.object, &name))
      continue;
    info.item = item->id;
    info.name.assign(name);
    list->push_back(std::move(info));
  }
  return NOERROR;
}

STATUS AttachmentFind(NOTEHANDLE note, std::string_view name, AttachmentInfo* info) {
  std::vector<AttachmentInfo> all;
  STATUS s = AttachmentList(note, &all);
  if (s) return s;
  for (auto& a : all) {
    if (EqualsNoCase(a.name, name)) {
      if (info) *info = std::move(a);
      return NOERROR;
    }
  }
  return ERR_ITEM_NOT_FOUND;
}

STATUS AttachmentExtractTo(NOTEHANDLE note, ITEMID item, const AttachmentSink& sink) {
  Note* n;
  FileObject fo;
  STATUS s = AttachmentAt(note, item, &n, &fo);
  if (s) return s;
  return StreamAttachment(*n, fo, sink);
}

STATUS AttachmentRead(NOTEHANDLE note, ITEMID item, std::vector<std::uint8_t>* bytes) {
  if (!bytes) return ERR_BAD_PARAM;
  bytes->clear();
  Note* n;
  FileObject fo;
  STATUS s = AttachmentAt(note, item, &n, &fo);
  if (s) return s;
  std::uint32_t size = 0;
  if ((s = CheckedFileSize(*n, fo, &size)) != NOERROR) return s;
  bytes->resize(size);
  s = ReadAttachmentInto(*n, fo, *bytes);
  if (s) bytes->clear();
  return s;
}

STATUS AttachmentFileSize(NOTEHANDLE note, ITEMID item, std::uint32_t* size) {
  if (!size) return ERR_BAD_PARAM;
  Note* n;
  FileObject fo;
  STATUS s = AttachmentAt(note, item, &n, &fo);
  if (s) return s;
  return CheckedFileSize(*n, fo, size);
}

STATUS AttachmentReadInto(NOTEHANDLE note, ITEMID item, std::span<std::uint8_t> out) {
  Note* n;
  FileObject fo;
  STATUS s = AttachmentAt(note, item, &n, &fo);
  if (s) return s;
  if (out.size() != fo.FileSize) return ERR_BAD_PARAM;
  return ReadAttachmentInto(*n, fo, out);
}

STATUS AttachmentExtractToHostFile(NOTEHANDLE note, ITEMID item, std::string_view host_path) {
  std::vector<std::uint8_t> bytes;
  STATUS s = AttachmentRead(note, item, &bytes);
  if (s) return s;
  return os::WriteWholeFile(host_path, bytes);
}

STATUS AttachmentDetach(NOTEHANDLE note, ITEMID item) {
  Note* n;
  FileObject fo;
  STATUS s = AttachmentAt(note, item, &n, &fo);
  if (s) return s;
  n->items.erase(n->items.begin() + static_cast<std::ptrdiff_t>(n->IndexOf(item)));
  n->ItemsChanged();
  // Bytes held for the note and no longer referred to by any of its items are let go of at once.
  if (auto held = n->held.find(fo.ObjectId); held != n->held.end()) {
    const bool referred = std::any_of(n->items.begin(), n->items.end(), [&](const auto& other) {
      FileObject ofo;
      return other->type() == TYPE_OBJECT && FileObjectRead(other->data(), &ofo) && ofo.ObjectId == fo.ObjectId;
    });
    if (!referred) n->held.erase(held);
  }
  return NOERROR;
}

STATUS OleObjectRemove(NOTEHANDLE note, std::string_view name) {
  AttachmentInfo info;
  STATUS s = AttachmentFind(note, name, &info);
  if (s) return s;
  return AttachmentDetach(note, info.item);
}

}  // namespace plat::nsf
