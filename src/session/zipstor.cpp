// The zip archive object: its memory or disk stream, the I/O callbacks that minizip calls on it, the loads
// from memory, disk and note attachments, the writer and reader handles, and the data blocks of its
// member nodes. Member operations are in zipentries.cpp.
#include "session/zipstor.h"

#include <minizip/ioapi.h>
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/log.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "platform/time/time.h"
#include "session/identifiers.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/utilities.h"
#include "session/zipdeflate.h"

namespace nsf = plat::nsf;

namespace {

zipstorage* Storage(void* opaque) { return static_cast<zipstorage*>(opaque); }

// The position is handed on as an offset because a pointer into the buffer dies when the buffer
// moves; a missing buffer or position counts as offset 0.
std::uint32_t Offset(const zipstorage* s) {
  return s->buffer && s->position ? static_cast<std::uint32_t>(s->position - s->buffer) : 0;
}

// The larger of the seek growth floor and the shortfall.
std::uint64_t SeekGrowth(std::uint64_t shortfall) { return std::max<std::uint64_t>(kZipSeekGrowth, shortfall); }

// Grows by a 64-bit amount, refusing what the buffer cannot hold.
bool Grow(zipstorage* s, std::uint64_t extra) {
  // This test comes before the cast to 32 bits. Without it an extra of 4294967306 would be cut to
  // 10 and the growth would seem to succeed.
  if (extra > kPoolMaxSize) {
    s->error_flag = 1;
    return false;
  }
  return ZipIoGrow(s, static_cast<std::uint32_t>(extra));
}

// minizip's table from ours.
zlib_filefunc_def ToMinizip(const ZipIoCallbacks& table) {
  zlib_filefunc_def def{};
  def.zopen_file = table.open;
  def.zread_file = table.read;
  def.zwrite_file = table.write;
  def.ztell_file = table.tell;
  def.zseek_file = table.seek;
  def.zclose_file = table.close;
  def.zerror_file = table.error;
  def.opaque = table.opaque;
  return def;
}

// Replaces the archive's bytes with a pooled copy; 263 when the pool refuses (nothing changed then).
plat::STATUS TakeBytes(zipstorage* s, const void* bytes, std::uint32_t length) {
  // The new block is allocated and filled before the old one is freed, so a refused allocation
  // leaves the current archive usable.
  auto* block = static_cast<std::uint8_t*>(PoolAllocatePointer(s->session, __LINE__, "nuvexzip", length, 0));
  if (!block) return plat::ERR_NO_MEMORY;
  std::memcpy(block, bytes, length);
  if (s->buffer) PoolFree(s->session, __LINE__, "nuvexzip", s->buffer);
  s->buffer = block;
  s->position = block;
  s->used_size = s->capacity = length;
  // From here on ZipIoSeek treats the buffer as fixed and refuses targets beyond used_size instead
  // of growing it.
  s->loaded_for_reading = 1;
  return plat::NOERROR;
}

}  // namespace

void LogUnreadableAttachment(nsf::NOTEHANDLE note, const char* name) {
  char id[kUnidTextSize] = {};
  FormatNoteUnidText(note, id);
  plat::LogEvent(plat::NOERROR, "%s: Error reading attached file %s in %s", "Zalto LSX", name, id);
}

// ---- the storage ----

zipstorage::zipstorage(LSXLsiSession* owner) : session(owner) {
  created = plat::TimeNow();
  modified = created;
}

// The handles go first: zipClose still writes the central directory through the callbacks, which
// need the buffer or the disk stream. Only then are the stream, the buffer, the name and the entry
// nodes released.
zipstorage::~zipstorage() {
  if (writer) {
    FinishPendingZipMember(this);
    zipClose(writer, nullptr);
  }
  if (reader) unzClose(reader);
  writer = reader = nullptr;
  if (file) std::fclose(file);
  file = nullptr;
  if (buffer) PoolFree(session, __LINE__, "nuvexzip", buffer);
  if (name) PoolFree(session, __LINE__, "zipstor", name);
  for (zipentry* e = entries; e;) {
    zipentry* next = e->next;
    delete e;
    e = next;
  }
}

// Returns the stored copy, or null for an empty name or a failed copy, in which case the earlier
// name stays. Copying before freeing also lets new_name point at the current name.
char* zipstorage::SetZipStorageName(const char* new_name) {
  if (!new_name || !*new_name) return nullptr;
  char* copy = PoolDuplicateText(session, __LINE__, "zipstor", new_name);
  if (!copy) return nullptr;
  if (name) PoolFree(session, __LINE__, "zipstor", name);
  name = copy;
  return name;
}

void DeleteZipStorage(zipstorage* archive) { delete archive; }

// Starts a new archive, in memory when path is null, else on disk through ZipIoOpen. Mode 2 adds
// to an existing zip and other modes create one. Returns 0 or -1. The bytes held before are
// dropped in either case.
int OpenZipForWrite(zipstorage* s, int mode, const char* path) {
  if (!s) return -1;
  // A writer still open is given up: its member in progress is dropped and its handle closed (into the
  // old stream, which goes next); left open, the handle and its buffers were lost.
  if (s->deflater) s->deflater->Abandon();
  if (s->writer) {
    zipClose(s->writer, nullptr);
    s->writer = nullptr;
  }
  if (s->buffer) PoolFree(s->session, __LINE__, "nuvexzip", s->buffer);
  // Cleared before the new allocation, so that a failure below leaves no pointer to the freed
  // block.
  s->buffer = s->position = nullptr;
  s->used_size = s->capacity = 0;
  s->loaded_for_reading = 0;
  // The memory block must exist before zipOpen2 runs, because ZipIoOpen returns the buffer itself
  // as the stream for a null name, and a null stream means a failed open.
  if (!path) {
    s->buffer = static_cast<std::uint8_t*>(
        PoolAllocatePointer(s->session, __LINE__, "nuvexzip", kZipInitialCapacity, 1));
    if (!s->buffer) return -1;
    s->position = s->buffer;
    s->capacity = kZipInitialCapacity;
  }
  s->error_flag = 0;
  ZipIoCallbacks table;
  FillZipIoCallbacks(&table);
  // minizip copies the table, so the local one may go out of scope, but the storage pointer in it
  // is kept. The storage must stay at its address until the writer is closed.
  table.opaque = s;
  zlib_filefunc_def def = ToMinizip(table);
  s->writer = zipOpen2(path, mode == 2 ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE, nullptr, &def);
  return s->writer ? 0 : -1;
}

// A member still in progress is finished first, as the central directory that zipClose writes has
// to list it. The member's error takes precedence over the one from zipClose. The handle is gone
// after zipClose whatever it returns, hence the unconditional null.
int CloseZipWriter(zipstorage* s) {
  if (!s || !s->writer) return ZIP_PARAMERROR;
  const int finished = FinishPendingZipMember(s);
  const int rc = zipClose(s->writer, nullptr);
  s->writer = nullptr;
  return finished != 0 ? finished : rc;
}

// An archive that was opened by name already lives on disk, so there is nothing to write and the
// call succeeds. For a memory archive call CloseZipWriter first: until then the buffer lacks the
// central directory.
plat::STATUS WriteZipToFile(zipstorage* s, const char* path) {
  if (s && s->opened_by_name) return plat::NOERROR;
  if (!s || !s->buffer || !s->used_size || !path || !*path) return plat::ERR_BAD_ARGUMENT_SYS;
  std::string host;
  if (plat::os::HostPath(path, &host)) return plat::ERR_BAD_ARGUMENT_SYS;
  std::FILE* f = std::fopen(host.c_str(), "wb");
  if (!f) return plat::ERR_BAD_ARGUMENT_SYS;
  const bool written = std::fwrite(s->buffer, 1, s->used_size, f) == s->used_size;
  // fclose is tested first so that the stream is closed even after a short write. Its result
  // counts because buffered bytes may fail only when they are flushed.
  if (std::fclose(f) != 0 || !written) return plat::ERR_BAD_ARGUMENT_SYS;
  return plat::NOERROR;
}

plat::STATUS AttachZipToNote(zipstorage* s, nsf::DBHANDLE db, nsf::NOTEHANDLE note, const char* file_name) {
  if (s && s->opened_by_name) return plat::NOERROR;
  if (!s || !s->buffer || !s->used_size || !file_name || !*file_name) return plat::ERR_BAD_ARGUMENT_SYS;
  return AttachBufferAsFile(db, note, file_name, std::span<const std::uint8_t>(s->buffer, s->used_size));
}

plat::STATUS LoadZipFromMemory(zipstorage* s, const void* bytes, std::uint32_t length) {
  if (!s || !bytes || !length) return plat::ERR_BAD_ARGUMENT_SYS;
  return TakeBytes(s, bytes, length);
}

plat::STATUS LoadZipFromFile(zipstorage* s, const char* path) {
  if (!s || !path || !*path) return plat::ERR_BAD_ARGUMENT_SYS;
  std::string host;
  if (plat::os::HostPath(path, &host)) return plat::ERR_BAD_ARGUMENT_SYS;
  std::FILE* f = plat::os::OpenRegularFile(host, "rb");
  if (!f) return plat::ERR_BAD_ARGUMENT_SYS;
  struct statx sx {};
  // Only a regular file opens; nor is anything above the buffer's limit an archive.
  if (::statx(fileno(f), "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &sx) != 0) {
    std::fclose(f);
    return plat::ERR_FILE_STATUS;
  }
  if (!S_ISREG(sx.stx_mode) || sx.stx_size == 0 || sx.stx_size > kPoolMaxSize) {
    std::fclose(f);
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  const auto length = static_cast<std::uint32_t>(sx.stx_size);
  // The file is read into a temporary first, so a short read leaves the archive's present bytes
  // alone.
  std::vector<std::uint8_t> bytes(length);
  const bool read = std::fread(bytes.data(), 1, length, f) == length;
  if (!read) {
    std::fclose(f);
    return plat::ERR_BAD_ARGUMENT_SYS;
  }
  if (const plat::STATUS status = TakeBytes(s, bytes.data(), length)) {
    std::fclose(f);
    return status;
  }
  // The birth time where the file system records it; else the modification time (the status change
  // time is no creation time).
  const bool have_birth = (sx.stx_mask & STATX_BTIME) && sx.stx_btime.tv_sec != 0;
  UnixTimeToNotesTime(have_birth ? sx.stx_btime.tv_sec : sx.stx_mtime.tv_sec, &s->created);
  UnixTimeToNotesTime(sx.stx_mtime.tv_sec, &s->modified);
  // The callbacks prefer a disk stream whenever file is set; with it null they work on the bytes
  // just loaded.
  s->file = nullptr;
  s->SetZipStorageName(path);
  return std::fclose(f) == 0 ? plat::NOERROR : plat::ERR_BAD_ARGUMENT_SYS;
}

// Each step runs only while the status is still good, and the first failure is the one returned.
// An attachment that is not found returns at once without a log entry; one that cannot be read, is
// empty, is too large or cannot be stored is logged.
plat::STATUS LoadZipFromAttachment(zipstorage* s, nsf::NOTEHANDLE note, const char* attachment_name) {
  if (!s || !attachment_name) return plat::ERR_BAD_ARGUMENT_SYS;
  nsf::AttachmentInfo a;
  if (const plat::STATUS status = nsf::AttachmentFind(note, attachment_name, &a)) return status;
  std::vector<std::uint8_t> bytes;
  plat::STATUS status = nsf::AttachmentRead(note, a.item, &bytes);
  if (!status && bytes.empty()) status = plat::ERR_BAD_ARGUMENT_SYS;
  if (!status && bytes.size() > kPoolMaxSize) status = plat::ERR_NO_MEMORY;
  if (!status) status = TakeBytes(s, bytes.data(), static_cast<std::uint32_t>(bytes.size()));
  if (status) {
    LogUnreadableAttachment(note, attachment_name);
    return status;
  }
  s->created = a.object.FileCreated;
  s->modified = a.object.FileModified;
  return plat::NOERROR;
}

// Reads the archive held in memory, so one of the loads or a finished memory writer must come
// first. Returns 0 or -1.
int OpenZipForRead(zipstorage* s) {
  if (!s) return -1;
  s->error_flag = 0;
  ZipIoCallbacks table;
  FillZipIoCallbacks(&table);
  table.opaque = s;
  zlib_filefunc_def def = ToMinizip(table);
  // The old reader is closed before the new one opens because its close runs ZipIoClose, which
  // rewinds the shared position and would disturb a new reader.
  if (s->reader) unzClose(s->reader);
  s->reader = unzOpen2(nullptr, &def);
  return s->reader ? 0 : -1;
}

// Builds a doubly linked list in the order of the central directory. The nodes are not hung on the
// storage here, so the caller has to keep or delete them. The walk moves the reader's current
// file. If a member's information cannot be read, the list ends there and the members found so far
// are returned.
zipentry* ListZipEntries(zipstorage* s) {
  if (!s || !s->reader) return nullptr;
  zipentry* first = nullptr;
  zipentry* last = nullptr;
  for (int rc = unzGoToFirstFile(s->reader); rc == UNZ_OK; rc = unzGoToNextFile(s->reader)) {
    unz_file_info info{};
    // One byte more than minizip is told about, and zeroed: minizip adds no terminator when a name
    // fills the space it was given.
    char entry_name[kZipListNameSize + 1] = {};
    if (unzGetCurrentFileInfo(s->reader, &info, entry_name, kZipListNameSize, nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    if (!entry_name[0]) continue;
    auto* node = new zipentry(s->session, entry_name);
    node->state = kZipEntryListed;
    // A name with a zero byte inside reads shorter than its recorded size. For "a.txt", a zero
    // byte and ".exe" the size is 10 but strlen gives 5, so the node is flagged. The minimum keeps
    // a name that was merely cut at the limit from being flagged too.
    const std::size_t held = std::min<std::size_t>(info.size_filename, kZipListNameSize);
    if (std::strlen(entry_name) < held) node->state |= kZipEntryUnsafeName;
    node->previous = last;
    if (last) last->next = node;
    else first = node;
    last = node;
  }
  return first;
}

// The result is minizip's own; after a member has been read to its end, this is where a checksum
// mismatch is reported.
int CloseZipEntry(zipstorage* s) {
  if (!s || !s->reader) return UNZ_PARAMERROR;
  return unzCloseCurrentFile(s->reader);
}

void UnixTimeToNotesTime(std::time_t seconds, plat::TIMEDATE* out) {
  if (out) *out = plat::TimeFromUnix(seconds);
}

// ---- entry nodes ----

zipentry::zipentry(LSXLsiSession* owner, const char* entry_name) : session(owner) {
  if (entry_name) name = PoolDuplicateText(owner, __LINE__, "zipstor", entry_name);
}

// The neighbours' next and previous links are not mended, so unlink a node before deleting it on
// its own.
zipentry::~zipentry() {
  if (name) PoolFree(session, __LINE__, "zipstor", name);
  if (data) PoolFree(session, __LINE__, "zipstor", data);
}

void ClearZipEntryData(zipentry* e) {
  if (!e) return;
  if (e->data) PoolFree(e->session, __LINE__, "zipstor", e->data);
  e->data = e->cursor = nullptr;
  e->data_length = e->allocated_size = 0;
}

// Gives an empty node a copy of the bytes plus a closing NUL. It reports nothing: if the node
// already has data, the input is null or too long, or the pool refuses, the node stays as it was.
// Call ClearZipEntryData first to replace data. A length of 0 yields a block that holds just the
// NUL.
void SetZipEntryData(zipentry* e, const void* bytes, std::uint32_t length, int line, const char* tag) {
  if (!e || e->data || !bytes || length >= kPoolMaxSize) return;
  auto* block = static_cast<std::uint8_t*>(PoolAllocatePointer(e->session, line, tag, length + 1, 0));
  if (!block) return;
  std::memcpy(block, bytes, length);
  block[length] = 0;
  e->data = e->cursor = block;
  e->data_length = length;
  e->allocated_size = length;  // the NUL lies beyond, as after a growth
}

std::uint8_t* GetZipEntryData(zipentry* e) { return e ? e->data : nullptr; }

// Returns the node, or null with its old block intact. With 100 bytes allocated and 50 extra, the
// new block has 151 bytes and allocated_size becomes 150. data_length is left unchanged.
zipentry* GrowZipEntryData(zipentry* e, std::uint32_t extra, int line, const char* tag) {
  if (!e) return nullptr;
  // One byte beyond the allocated size stays zero, so that the text in the block always ends.
  const std::uint64_t size = std::uint64_t{e->allocated_size} + extra;
  if (size + 1 > kPoolMaxSize) return nullptr;
  auto* block = static_cast<std::uint8_t*>(
      PoolAllocatePointer(e->session, line, tag, static_cast<std::uint32_t>(size + 1), 1));
  if (!block) return nullptr;
  if (e->allocated_size && e->data) {
    std::memcpy(block, e->data, e->allocated_size);
    PoolFree(e->session, line, tag, e->data);
  }
  e->data = block;
  e->allocated_size = static_cast<std::uint32_t>(size);
  // The cursor lands on the first zero byte, where further text would be appended; in binary data
  // that may lie before the end.
  e->cursor = block + std::strlen(reinterpret_cast<const char*>(block));
  return e;
}

// The block must already be sized and the member opened in the reader. At most data_length bytes
// are read. A minizip error, which is negative, comes back as 0, just like the end of the member.
std::uint32_t ReadCurrentZipEntry(zipentry* e, void* reader) {
  if (!e || !reader || !e->data || !e->data_length) return 0;
  const int got = unzReadCurrentFile(reader, e->data, e->data_length);
  e->cursor = e->data;
  return got > 0 ? static_cast<std::uint32_t>(got) : 0;
}

// ---- I/O callbacks ----

void FillZipIoCallbacks(ZipIoCallbacks* table) {
  if (!table) return;
  table->open = ZipIoOpen;
  table->read = ZipIoRead;
  table->write = ZipIoWrite;
  table->tell = ZipIoTell;
  table->seek = ZipIoSeek;
  table->close = ZipIoClose;
  table->error = ZipIoError;
  // The caller must set this to its storage after filling the table; the callbacks find their
  // state through it alone.
  table->opaque = nullptr;
}

// Adds extra bytes to a memory archive's capacity; disk archives are refused. On failure the
// buffer, the position and the sizes stay as they were.
bool ZipIoGrow(zipstorage* s, std::uint32_t extra) {
  if (!s || s->file) return false;
  const std::uint64_t size = std::uint64_t{s->capacity} + extra;
  if (size > kPoolMaxSize) {
    s->error_flag = 1;
    return false;
  }
  // Taken before the block can move; the position is rebuilt from it below.
  const std::uint32_t offset = Offset(s);
  // Grown in place where the pool can (the used part is kept without a copy and without touching fresh
  // pages for it); else a new block takes a copy of the used part.
  auto* block = s->buffer ? static_cast<std::uint8_t*>(PoolReallocate(s->session, __LINE__, "ioapi", s->buffer,
                                                                     static_cast<std::uint32_t>(size)))
                          : nullptr;
  if (!block) {
    block = static_cast<std::uint8_t*>(
        PoolAllocatePointer(s->session, __LINE__, "ioapi", static_cast<std::uint32_t>(size), 0));
    if (!block) {
      s->error_flag = 1;
      return false;
    }
    if (s->buffer) {
      std::memcpy(block, s->buffer, s->used_size);
      PoolFree(s->session, __LINE__, "ioapi", s->buffer);
    }
  }
  // Zeroing all beyond the used part means that a gap left by a forward seek holds zeros, not
  // leftover memory.
  std::memset(block + s->used_size, 0, static_cast<std::size_t>(size - s->used_size));
  s->buffer = block;
  s->position = block + offset;
  s->capacity = static_cast<std::uint32_t>(size);
  return true;
}

// The returned pointer only has to be non-null, since the other callbacks ignore their stream
// argument and use the storage.
void* ZipIoOpen(void* opaque, const char* file_name, int mode) {
  zipstorage* s = Storage(opaque);
  if (!s) return nullptr;
  if (!file_name) {
    s->opened_by_name = 0;
    s->error_flag = 0;
    return s->buffer;
  }
  const char* how = nullptr;
  // The read and write bits are compared together because minizip opens archives for writing with
  // both set. Read, write and existing is 1+2+4=7, and 7&3=3 is not plain read, so "r+b" is
  // chosen; existing with read alone, 5, gives "rb".
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) how = "rb";
  else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) how = "r+b";
  else if (mode & ZLIB_FILEFUNC_MODE_CREATE) how = "wb";
  std::string host;
  if (!how || plat::os::HostPath(file_name, &host)) return nullptr;
  std::FILE* f = std::fopen(host.c_str(), how);
  if (!f) return nullptr;
  s->file = f;
  s->opened_by_name = 1;
  s->error_flag = 0;
  return f;
}

unsigned long ZipIoRead(void* opaque, void*, void* out, unsigned long size) {
  zipstorage* s = Storage(opaque);
  if (!s) return 0;
  if (s->file) return std::fread(out, 1, size, s->file);
  const std::uint32_t offset = Offset(s);
  // A memory read is all or nothing: with 100 bytes used, 20 bytes from offset 90 give 0. The
  // offset is tested first because a seek may leave the position beyond the used size, and the
  // subtraction would then wrap.
  if (!s->buffer || offset > s->used_size || size > s->used_size - offset) return 0;
  std::memcpy(out, s->position, size);
  s->position += size;
  return size;
}

unsigned long ZipIoWrite(void* opaque, void*, const void* bytes, unsigned long size) {
  zipstorage* s = Storage(opaque);
  if (!s) return 0;
  if (s->file) return std::fwrite(bytes, 1, size, s->file);
  if (!s->buffer) return 0;
  const std::uint64_t need = std::uint64_t{Offset(s)} + size;
  if (need > s->capacity) {
    const std::uint64_t half = s->capacity / 2;
    // Grows by half the capacity for small shortfalls, so that many small writes seldom
    // reallocate. With capacity 1000 and offset 900, writing 200 needs 1100, which is 100 short,
    // so 500 is added. Writing 1000 needs 1900, which is 900 short, so 1900 is added.
    const std::uint64_t extra = need - s->capacity >= half ? need : half;
    if (!Grow(s, extra)) return 0;
  }
  std::memcpy(s->position, bytes, size);
  s->position += size;
  // minizip seeks back to patch local headers; the maximum keeps such a write from cutting off
  // what follows.
  s->used_size = std::max(s->used_size, Offset(s));
  return size;
}

long ZipIoTell(void* opaque, void*) {
  zipstorage* s = Storage(opaque);
  if (!s) return -1;
  if (s->file) return std::ftell(s->file);
  return static_cast<long>(Offset(s));
}

long ZipIoSeek(void* opaque, void*, unsigned long offset, int origin) {
  zipstorage* s = Storage(opaque);
  if (!s) return -1;
  if (s->file) {
    const int whence = origin == ZLIB_FILEFUNC_SEEK_SET ? SEEK_SET
                       : origin == ZLIB_FILEFUNC_SEEK_CUR ? SEEK_CUR
                       : origin == ZLIB_FILEFUNC_SEEK_END ? SEEK_END
                                                          : -1;
    if (whence < 0) return -1;
    std::fseek(s->file, static_cast<long>(offset), whence);
    return 0;
  }
  if (!s->buffer) return -1;
  s->error_flag = 0;
  const std::uint64_t here = Offset(s);
  std::uint64_t target = 0;  // the new position
  std::uint64_t used = s->used_size;
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET:
      target = offset;
      // A target within the capacity moves only the position, and a later write there raises the
      // used size.
      if (offset > s->capacity) used = offset;
      break;
    case ZLIB_FILEFUNC_SEEK_CUR:
      target = here + offset;
      used += offset;
      break;
    case ZLIB_FILEFUNC_SEEK_END:
      target = used + offset;
      used = target;
      break;
    default:
      return -1;
  }
  // Bytes from outside are only read: a seek past them is an error, not a reason to grow.
  if (s->loaded_for_reading) {
    // A target equal to the used size is allowed, as minizip seeks to the end to learn the
    // archive's length.
    if (target > s->used_size) {
      s->error_flag = 1;
      return -1;
    }
    s->position = s->buffer + target;
    return 0;
  }
  // The buffer must hold both the used size and the position (a relative seek from a position beyond
  // the used size would otherwise leave the buffer).
  const std::uint64_t reach = std::max(used, target);
  if (reach > s->capacity && !Grow(s, SeekGrowth(reach - s->capacity))) return -1;
  // Computed after the growth, which may have moved the buffer.
  s->position = s->buffer + target;
  s->used_size = static_cast<std::uint32_t>(used);
  return 0;
}

// A disk stream is closed for good, but a memory buffer is kept and rewound, so the finished
// archive can still be saved, attached or read again.
int ZipIoClose(void* opaque, void*) {
  zipstorage* s = Storage(opaque);
  if (!s) return 0;
  if (s->file) {
    std::fclose(s->file);
    s->file = nullptr;
    return 0;
  }
  s->position = s->buffer;
  s->error_flag = 0;
  return 0;
}

int ZipIoError(void* opaque, void*) {
  zipstorage* s = Storage(opaque);
  if (!s) return 1;
  if (s->file) return std::ferror(s->file);
  // Set by a refused growth or a seek beyond loaded bytes; the next memory seek, open or close
  // clears it.
  return static_cast<int>(s->error_flag);
}
