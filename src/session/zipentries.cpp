// Members of a zip archive: adding them from buffers (in one piece or several), files, image and file
// resources, note attachments and base64 text; recording their names; finding one by a relative path as
// HTML and packages name it; reading its data; extracting the whole archive into a folder (confined to
// it); file times from DOS dates.
#include <minizip/unzip.h>
#include <minizip/zip.h>
#include <strings.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/nsf/object.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "session/base64.h"
#include "session/lsxsessi.h"
#include "session/zipdeflate.h"
#include "session/zipstor.h"

namespace nsf = plat::nsf;

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The empty test comes first because back() on an empty view is undefined.
bool EndsWithSeparator(std::string_view name) { return !name.empty() && IsSeparator(name.back()); }

// Each window of the text is compared by its length, so neither view needs a closing zero. An
// empty part matches any text.
bool ContainsNoCase(std::string_view text, std::string_view part) {
  if (part.size() > text.size()) return false;
  for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, part.data(), part.size()) == 0) return true;
  return false;
}

// Largest uncompressed member a read accepts: NOTES.INI QuorvelZipMaxEntrySize, else the default.
std::uint64_t MaxEntrySize() {
  // Zero or a negative setting gives the default, so the limit cannot be switched off this way.
  // The setting is read again for each member.
  const long configured = plat::IniGetNumber("QuorvelZipMaxEntrySize");
  return configured > 0 ? static_cast<std::uint64_t>(configured) : kZipDefaultMaxEntrySize;
}

// Opens a file named by a platform path for reading; null when it does not open or is no regular file.
std::FILE* OpenRegularFile(const char* path, std::uint64_t* length) {
  std::string host;
  // A nonzero result from HostPath means the path could not be mapped, and it is treated like a
  // file that does not open.
  if (!path || plat::os::HostPath(path, &host)) return nullptr;
  return plat::os::OpenRegularFile(host, "rb", length);
}

// The data of the resource's segment records after the header record, as (start, count) pieces; false
// when the body does not hold the header followed by a segment, or a segment's count leaves its record.
struct Piece {
  // Points into the record's own memory, not a copy, so a piece is usable only until the record
  // body is freed.
  const std::uint8_t* data;
  std::uint16_t count;
};
// Finds the first header record, then takes the unbroken run of segment records right behind it;
// the first record of another kind ends the run. On false, `pieces` may already hold some segments
// and must not be used.
bool CollectSegments(rtbody_info* body, std::uint16_t header_sig, std::uint16_t segment_sig, std::uint32_t skip,
                     std::vector<Piece>* pieces) {
  cdrecord_info* r = body ? body->first_record : nullptr;
  while (r && r->signature != header_sig) r = r->next;
  if (!r || !r->next || r->next->signature != segment_sig) return false;
  for (r = r->next; r && r->signature == segment_sig; r = r->next) {
    // This test keeps the subtraction below from going under zero. With the skips in use, 10 and
    // 18, it also guarantees that the two count bytes at offset 6 lie inside the record.
    if (r->record_length < skip || !r->data) return false;
    const std::uint16_t count = plat::LoadU16(r->data + 6);
    // A record of 110 bytes with a skip of 10 may declare at most 100 data bytes.
    if (count > r->record_length - skip) return false;
    pieces->push_back({r->data + skip, count});
  }
  return true;
}

// Connects an item to the design resource, loads its records and writes their segment data as one
// member.
plat::STATUS AddResourceToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name,
                              const char* server, const char* db_path, const char* resource_name, bool image) {
  auto* item = new (std::nothrow) NuvexRTItem(session);
  if (!item) return plat::ERR_NO_MEMORY;
  if (image) item->ConnectImageResource(server, db_path, resource_name, nullptr);
  else item->ConnectFileResource(server, db_path, resource_name, nullptr);
  // Success is judged by this field after the connect call, for both kinds of resource.
  if (!item->IsConnected) {
    delete item;
    return plat::ERR_NOT_FOUND;
  }
  rtbody_info* body = LoadItemRecords(item, 0, nullptr, 0, item->FieldName);
  std::vector<Piece> pieces;
  plat::STATUS status = plat::NOERROR;
  // Image resources use header 125, segment 124 and a skip of 10; file resources use 97, 96 and
  // 18. A resource without usable segments is reported as not found, before any member is opened.
  if (!body || !CollectSegments(body, image ? 125 : 97, image ? 124 : 96, image ? 10 : 18, &pieces)) {
    status = plat::ERR_NOT_FOUND;
  } else {
    for (std::size_t i = 0; i < pieces.size() && !status; ++i) {
      // The first piece opens the member and the last one closes it; a single piece does both. Any
      // failure from the zip side becomes one file status and stops the loop.
      const int rc = AddBufferToZip(storage, entry_name, reinterpret_cast<const char*>(pieces[i].data),
                                    pieces[i].count, i == 0, i + 1 == pieces.size(), 0);
      if (rc != 0) status = plat::ERR_FILE_IO;
    }
  }
  // This must follow the writing, since the pieces point into the records. The body's contents are
  // released before the block that holds the body itself.
  if (body) {
    FreeRecordBody(session, body);
    PoolFree(session, __LINE__, "zipstor", body);
  }
  delete item;
  return status;
}

}  // namespace

// Only a deflated member can be pending here, because stored ones are not held back. With nothing
// open the result is 0, so it can be called at any time; the archive must not be closed before a
// pending member has gone through here.
int FinishPendingZipMember(zipstorage* storage) {
  if (!storage || !storage->deflater || !storage->deflater->Open()) return 0;
  return storage->deflater->Finish(storage->writer);
}

// A deflated member is compressed by the storage's own stream and reaches minizip as raw data when it
// ends (the bytes minizip's deflate would give); a stored member goes to minizip as it comes. Opening a
// member ends the one in progress, as minizip does.
int AddBufferToZip(zipstorage* storage, const char* entry_name, const char* bytes, unsigned long length,
                   int open_entry, int close_entry, int stored) {
  // Null bytes are refused even with a length of 0, so callers with nothing to write still pass a
  // valid pointer.
  if (!entry_name || !bytes) return kZipMissingArgument;
  if (!storage || !storage->writer) return ZIP_PARAMERROR;
  if (open_entry) {
    // Must run before the deflater begins the next member: both use the same stream and output
    // buffer, and Begin would discard the compressed bytes still waiting there.
    if (const int rc = FinishPendingZipMember(storage)) return rc;
    const std::time_t now = std::time(nullptr);
    // The local time is converted only when the second has changed, so a run of small members
    // added within one second shares a single conversion.
    if (now != storage->stamp_second) {
      storage->stamp_local = std::tm{};
      ::localtime_r(&now, &storage->stamp_local);
      storage->stamp_second = now;
    }
    const std::tm& local = storage->stamp_local;
    zip_fileinfo info{};
    info.tmz_date.tm_sec = static_cast<uInt>(local.tm_sec);
    info.tmz_date.tm_min = static_cast<uInt>(local.tm_min);
    info.tmz_date.tm_hour = static_cast<uInt>(local.tm_hour);
    info.tmz_date.tm_mday = static_cast<uInt>(local.tm_mday);
    info.tmz_date.tm_mon = static_cast<uInt>(local.tm_mon);
    info.tmz_date.tm_year = static_cast<uInt>(local.tm_year);
    // With a zero DOS date minizip builds the member's timestamp from tmz_date, filled in above.
    info.dosDate = 0;
    // A member whose name ends in a separator is a folder entry and carries the attribute 16.
    const uLong attributes = EndsWithSeparator(entry_name) ? 16 : 0;
    info.internal_fa = attributes;
    info.external_fa = attributes;
    int rc = ZIP_OK;
    if (stored) {
      // Method 0 stores the bytes, and raw mode is off, so minizip counts the size and computes
      // the CRC itself.
      rc = zipOpenNewFileInZip4(storage->writer, entry_name, &info, nullptr, 0, nullptr, 0, nullptr, 0,
                                Z_DEFAULT_COMPRESSION, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0, 0,
                                ZipNameFlags(entry_name));
    } else {
      if (!storage->deflater) storage->deflater = std::make_unique<ZipDeflater>();
      rc = storage->deflater->Begin(entry_name, info);
    }
    if (rc != ZIP_OK) return rc;
    // A name that is already recorded also gives 0, so a repeated name does not stop the member
    // from being written.
    if (const int recorded = RecordZipEntryName(storage, entry_name, nullptr, 0)) return recorded;
  }
  // For a later piece the open deflater decides the route and `stored` is not looked at; it
  // matters only in the call that opens the member.
  ZipDeflater* const pending = storage->deflater && storage->deflater->Open() ? storage->deflater.get() : nullptr;
  if (length > 0) {
    // The minizip call takes an unsigned int length, so a larger piece is refused instead of being
    // cut by the cast.
    if (length > 0xFFFFFFFFul) return ZIP_PARAMERROR;
    const int rc = pending ? pending->Write(bytes, length)
                           : zipWriteInFileInZip(storage->writer, bytes, static_cast<unsigned>(length));
    if (rc < 0) return rc;
  }
  // A call with length 0 and this flag set just ends the member, which suits callers that learn of
  // the end only after the last piece.
  if (close_entry) {
    const int rc = pending ? pending->Finish(storage->writer) : zipCloseFileInZip(storage->writer);
    if (rc != ZIP_OK) return rc;
  }
  return 0;
}

// Appends the name to the storage's linked list unless it is there already; "A.TXT" after "a.txt"
// adds nothing. A set of folded names stands beside the list so that the duplicate test need not
// walk it.
int RecordZipEntryName(zipstorage* storage, const char* entry_name, const void* bytes, std::uint32_t length) {
  if (!storage) return -1;
  if (!entry_name) return 0;
  // Names are compared without regard to ASCII case, as strcasecmp does.
  const auto folded = [](const char* text) {
    std::string key(text);
    for (char& ch : key)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return key;
  };
  // The set and the last pointer mirror the list and are rebuilt when it has a different first
  // entry, is empty, or has grown past the last entry known here. Otherwise old names could block
  // new ones, or a new entry could be linked at the wrong place.
  if (storage->recorded_first != storage->entries || !storage->entries ||
      (storage->recorded_last && storage->recorded_last->next)) {
    storage->recorded_names.clear();
    storage->recorded_last = nullptr;
    for (zipentry* e = storage->entries; e; e = e->next) {
      if (e->name) storage->recorded_names.insert(folded(e->name));
      storage->recorded_last = e;
    }
    storage->recorded_first = storage->entries;
  }
  // The insertion is also the duplicate test: it fails when the folded name is present, and the
  // list then stays as it is.
  if (!storage->recorded_names.insert(folded(entry_name)).second) return 0;
  zipentry* last = storage->recorded_last;
  auto* node = new zipentry(storage->session, entry_name);
  // Numbering starts at 1 and continues from the last entry.
  node->sequence = last ? static_cast<std::uint16_t>(last->sequence + 1) : 1;
  node->previous = last;
  if (last) last->next = node;
  else storage->entries = node;
  // Needed when this node is the first of the list; without it the next call would see a changed
  // list and rebuild the set.
  storage->recorded_first = storage->entries;
  storage->recorded_last = node;
  if (length > 0 && bytes) {
    SetZipEntryData(node, bytes, length, __LINE__, "zipstor");
    // Having data and being a name only exclude each other, so setting one flag clears the other.
    // Both branches clear the listed flag.
    node->state = static_cast<std::uint16_t>((node->state & ~(kZipEntryListed | kZipEntryNameOnly)) | kZipEntryHasData);
  } else {
    node->state = static_cast<std::uint16_t>((node->state & ~(kZipEntryListed | kZipEntryHasData)) | kZipEntryNameOnly);
  }
  return 0;
}

// Feeds the file to one member in slices through the session's scratch buffer, overwriting what it
// held. An empty file gives -1 and no member.
int AddFileToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name, const char* path) {
  if (!session) return -1;
  std::uint64_t remaining = 0;
  std::FILE* f = OpenRegularFile(path, &remaining);
  if (!f) return -1;
  if (remaining == 0) {
    std::fclose(f);
    return -1;
  }
  int rc = 0;
  bool first = true;
  while (remaining > 0) {
    const std::size_t got = std::fread(session->scratch, 1, kZipFileSlice, f);
    if (got == 0) break;
    // The end is worked out from the size taken at opening, so the last slice can close the member
    // in the same call. A file of two and a half slices makes three calls: open, middle, close. If
    // the file has grown meanwhile, the slice that reaches the old size still ends it.
    const bool last = got >= remaining;
    rc = AddBufferToZip(storage, entry_name, session->scratch, got, first, last, 0);
    first = false;
    remaining = last ? 0 : remaining - got;
    if (rc != 0) break;
  }
  std::fclose(f);
  return rc;
}

int AddFileToZipWithFallback(LSXLsiSession* session, zipstorage* storage, const char* entry_name, const char* path) {
  if (!session || !path) return -1;
  std::uint64_t length = 0;
  // Opened only to see whether the path works, then closed, as AddFileToZip opens it again. An
  // empty file passes this test, so it gives -1 without the fallback being tried.
  if (std::FILE* f = OpenRegularFile(path, &length)) {
    std::fclose(f);
    return AddFileToZip(session, storage, entry_name, path);
  }
  // The second try: the path below the folder held in the session's work buffer 1.
  const std::string_view base(session->work_buffer1, strnlen(session->work_buffer1, sizeof session->work_buffer1));
  // With "C:\work" in the buffer, "img\a.gif" is tried as "C:\work\img\a.gif".
  const std::string fallback = std::string(base) + "\\" + path;
  return AddFileToZip(session, storage, entry_name, fallback.c_str());
}

// This and the file variant differ only in the last argument, which selects the connect call, the
// record signatures and the skip.
plat::STATUS AddImageResourceToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name,
                                   const char* server, const char* db_path, const char* resource_name) {
  return AddResourceToZip(session, storage, entry_name, server, db_path, resource_name, true);
}

plat::STATUS AddFileResourceToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name,
                                  const char* server, const char* db_path, const char* resource_name) {
  return AddResourceToZip(session, storage, entry_name, server, db_path, resource_name, false);
}

// Reads the whole attachment into memory and adds it in one call that opens and closes the member.
// An empty attachment name counts as success with nothing done.
plat::STATUS AddAttachmentToZip(nsf::NOTEHANDLE note, const char* attachment_name, const char* entry_name,
                                zipstorage* storage, int detach) {
  if (!attachment_name || !*attachment_name) return plat::NOERROR;
  if (!entry_name || !*entry_name) entry_name = attachment_name;
  nsf::AttachmentInfo a;
  if (const plat::STATUS status = nsf::AttachmentFind(note, attachment_name, &a)) return status;
  std::vector<std::uint8_t> bytes;
  if (const plat::STATUS status = nsf::AttachmentRead(note, a.item, &bytes)) {
    LogUnreadableAttachment(note, attachment_name);
    return status;
  }
  const std::string_view member(entry_name);
  // Data that is already compressed gains little from deflate, so it is stored. The test looks
  // anywhere in the member name: "a.zip" and "A.ZIP.bak" both qualify.
  const bool stored = ContainsNoCase(member, ".zip") || ContainsNoCase(member, ".gz");
  // An empty vector may have a null data pointer, which AddBufferToZip would refuse; this gives an
  // empty attachment a valid address.
  static const char kEmpty[1] = {};
  const char* data = bytes.empty() ? kEmpty : reinterpret_cast<const char*>(bytes.data());
  if (AddBufferToZip(storage, entry_name, data, bytes.size(), 1, 1, stored ? 1 : 0) != 0) return plat::ERR_FILE_IO;
  // Only an attachment that is safely in the archive leaves the note.
  if (detach) return nsf::AttachmentDetach(note, a.item);
  return plat::NOERROR;
}

// Decodes into the session's scratch buffer, replacing its contents. No decoding state is carried
// from call to call here, so a text passed in several pieces should be cut at multiples of four
// characters.
int AddBase64ToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name, const char* base64_text,
                   int open_entry, int close_entry, int stored) {
  if (!session || !base64_text) return kZipMissingArgument;
  auto* out = reinterpret_cast<std::uint8_t*>(session->scratch);
  const std::uint32_t count = DecodeBase64(base64_text, std::span<std::uint8_t>(out, sizeof session->scratch));
  return AddBufferToZip(storage, entry_name, session->scratch, count, open_entry, close_entry, stored);
}

// Tries the whole path first and then entry names that form the end of it, ignoring case. The
// caller's buffer is changed in place to the archive's separator style. The entry returned still
// belongs to the storage.
zipentry* FindZipEntry(zipstorage* storage, char* relative_path) {
  if (!storage || !relative_path) return nullptr;
  char style = 0;
  // The first name containing a separator sets the style for the whole archive; if no name has
  // one, the path keeps its own.
  for (zipentry* e = storage->entries; e && !style; e = e->next) {
    if (!e->name) continue;
    if (std::strchr(e->name, '/')) style = '/';
    else if (std::strchr(e->name, '\\')) style = '\\';
  }
  if (style) {
    const char other = style == '/' ? '\\' : '/';
    for (char* p = relative_path; *p; ++p)
      if (*p == other) *p = style;
  }
  std::string_view path(relative_path);
  // One leading "./" goes first, then every leading "../": "./../img/a.gif" becomes "img/a.gif".
  if (path.size() >= 2 && path[0] == '.' && IsSeparator(path[1])) path.remove_prefix(2);
  while (path.size() >= 3 && path[0] == '.' && path[1] == '.' && IsSeparator(path[2])) path.remove_prefix(3);
  for (zipentry* e = storage->entries; e; e = e->next)
    if (e->name && path.size() == std::strlen(e->name) && strncasecmp(e->name, path.data(), path.size()) == 0) return e;
  // The path "docs/img/a.gif" finds the entry "img/a.gif": 9 characters matching at offset 5 end
  // exactly at the path's length of 14. Among several such entries the first in list order wins.
  for (zipentry* e = storage->entries; e; e = e->next) {
    if (!e->name || !*e->name) continue;
    const std::size_t n = std::strlen(e->name);
    for (std::size_t i = 0; i + n <= path.size(); ++i) {
      if (strncasecmp(path.data() + i, e->name, n) != 0) continue;
      if (i + n == path.size()) return e;
      // For the entry "a" and the path "a/a", the match at offset 0 does not reach the end, and
      // the later one is not tried.
      break;  // only the first occurrence counts
    }
  }
  return nullptr;
}

// Gives 2 when the member cannot be looked up, 1 when reading it failed or was declined, and 0 on
// success. ExtractZipToDirectory relies on the difference between 2 and 1.
int ReadZipEntry(zipstorage* storage, zipentry* entry, int replace) {
  if (!storage || !entry || !entry->name || !storage->reader) return 2;
  // The value 2 asks for a comparison without regard to case. The call also makes the member the
  // reader's current file, which ReadZipEntryData depends on.
  if (unzLocateFile(storage->reader, entry->name, 2) != UNZ_OK) return 2;
  return ReadZipEntryData(storage, entry, replace) != 0 ? 1 : 0;
}

// Reads the reader's current file into the entry, so the caller must have positioned the reader.
// Nonzero results are of mixed kinds (2, an unzip status, or the byte count of an incomplete
// read), so only the test against 0 is meaningful.
long ReadZipEntryData(zipstorage* storage, zipentry* entry, int replace) {
  if (!storage || !entry || !storage->reader) return 2;
  unz_file_info info{};
  // The extra zero byte keeps the name terminated even when it fills the size given to minizip.
  std::vector<char> member(kZipReadNameSize + 1);
  if (const int rc = unzGetCurrentFileInfo(storage->reader, &info, member.data(), kZipReadNameSize, nullptr, 0,
                                           nullptr, 0))
    return rc;
  if (entry->data) {
    // Data already in memory is kept unless replacement is asked for; ReadZipEntry turns this 2
    // into 1.
    if (!replace) return 2;
    ClearZipEntryData(entry);
  }
  // A size declared by an archive from outside is believed only up to the configured limit.
  if (info.uncompressed_size > MaxEntrySize()) return UNZ_BADZIPFILE;
  if (info.uncompressed_size != 0) {
    // The buffer is sized from the declared length before reading, which is why the limit is
    // checked first. A member of length 0 skips this and gets no buffer.
    if (!GrowZipEntryData(entry, static_cast<std::uint32_t>(info.uncompressed_size), __LINE__, "zipstor"))
      return UNZ_INTERNALERROR;
    entry->data_length = static_cast<std::uint32_t>(info.uncompressed_size);
  }
  if (unzOpenCurrentFile(storage->reader) != UNZ_OK) return kZipMissingArgument;
  const std::uint32_t got = ReadCurrentZipEntry(entry, storage->reader);
  long result = 0;
  if (got == 0 || got == entry->data_length) entry->state |= kZipEntryHasData;
  else result = static_cast<long>(got);
  // minizip reports a CRC mismatch on closing, once all the data has been read, so this status
  // counts too; an incomplete read found earlier takes precedence.
  const int closed = unzCloseCurrentFile(storage->reader);
  if (result == 0) result = closed;
  return result;
}

// Stops at the first failure and leaves the files written so far in place: 2 when an argument is
// missing or a member cannot be looked up, 1 for a refused name or a failed folder mapping or
// write.
int ExtractZipToDirectory(zipstorage* storage, int replace, const char* folder_prefix) {
  if (!storage || !folder_prefix) return 2;
  // The prefix is a folder followed, perhaps, by the start of a file name.
  const std::string_view prefix(folder_prefix);
  // The prefix "out\pre_" is cut after 4 characters: the root is "out\" and the lead "pre_", so
  // member "a.txt" becomes "pre_a.txt" there. Without a separator the root is the current folder
  // and the whole prefix is the lead.
  std::size_t cut = prefix.size();
  while (cut > 0 && !IsSeparator(prefix[cut - 1])) --cut;
  std::string root;
  if (plat::os::HostPath(cut ? prefix.substr(0, cut) : std::string_view("."), &root)) return 1;
  const std::string lead(prefix.substr(cut));
  for (zipentry* e = storage->entries; e; e = e->next) {
    // A result of 1 does not stop the run, as it includes an entry whose data was kept because
    // `replace` is 0; that data is written below.
    if (ReadZipEntry(storage, e, replace) == 2) return 2;
    // Member names come from outside: nothing may land beyond the folder.
    std::string target;
    if (!e->name || (e->state & kZipEntryUnsafeName) || plat::os::ConfinedPath(root, lead + e->name, &target)) {
      plat::LogEvent(plat::NOERROR, "%s: Archive member %s refused: it names a place outside %s", "Zalto LSX",
                     e->name ? e->name : "", folder_prefix);
      return 1;
    }
    // A folder entry has no data and a name ending in a separator; it yields a folder and no file.
    if (!e->data && EndsWithSeparator(e->name)) {
      plat::os::CreateDirectories(target);
      continue;
    }
    // An archive need not list its folders, so the parents of each file are made here. The test
    // for a position above 0 avoids asking for an empty folder name.
    const std::size_t slash = target.rfind('/');
    if (slash != std::string::npos && slash > 0) plat::os::CreateDirectories(target.substr(0, slash));
    std::FILE* f = std::fopen(target.c_str(), "wb");
    if (!f) return 1;
    const bool written = !e->data || std::fwrite(e->data, 1, e->data_length, f) == e->data_length;
    // fclose stands first in the condition so that the file is closed even after a short write.
    // Its own result matters because buffered bytes may reach the disk only then.
    if (std::fclose(f) != 0 || !written) return 1;
  }
  return 0;
}

// The high word is the DOS date and the low word the time: 0x12345678 splits into 0x1234 and
// 0x5678. A path that cannot be mapped is passed over silently.
void SetFileTimeFromDosDate(const char* path, std::uint32_t dos_date_time) {
  std::string host;
  if (!path || plat::os::HostPath(path, &host)) return;
  const std::time_t when = plat::os::DosDateTimeToTime(static_cast<std::uint16_t>(dos_date_time >> 16),
                                                       static_cast<std::uint16_t>(dos_date_time & 0xFFFF));
  plat::os::SetFileModifiedTime(host, when);
}

int CreateOneDirectory(const char* path) {
  std::string host;
  if (!path || plat::os::HostPath(path, &host)) return -1;
  // Makes one level only: mkdir fails with -1 when the parent is missing or the folder already
  // exists. The process umask narrows the mode.
  return ::mkdir(host.c_str(), 0777);
}

// Copies the members on one side of content.xml, in archive order, and never content.xml itself. A
// call with `copy_before` set and one without it together cover the rest, so a new content.xml can
// be added between them. If the archive has none, the first kind copies everything and the second
// nothing.
int RepackZipWithoutContentXml(zipstorage* storage, int copy_before, zipstorage* destination) {
  if (!storage || !storage->reader) return kZipMissingArgument;
  if (!destination) destination = storage;
  std::vector<char> transfer(8192);
  bool copying = copy_before != 0;
  for (int rc = unzGoToFirstFile(storage->reader); rc == UNZ_OK; rc = unzGoToNextFile(storage->reader)) {
    unz_file_info info{};
    char member[kZipListNameSize + 1] = {};
    if (unzGetCurrentFileInfo(storage->reader, &info, member, kZipListNameSize, nullptr, 0, nullptr, 0) != UNZ_OK)
      break;
    if (strcasecmp(member, "content.xml") == 0) {
      // Turns copying off when the leading members were wanted, and on when the trailing ones
      // were.
      copying = copy_before == 0;
      continue;
    }
    if (!copying || unzOpenCurrentFile(storage->reader) != UNZ_OK) continue;
    bool first = true;
    int got = 0;
    while ((got = unzReadCurrentFile(storage->reader, transfer.data(), static_cast<unsigned>(transfer.size()))) > 0) {
      AddBufferToZip(destination, member, transfer.data(), static_cast<unsigned long>(got), first, 0, 0);
      first = false;
    }
    // Ends the member with no further bytes. For an empty member `first` is still set, so this one
    // call opens and closes it. A member of 20000 bytes arrives as 8192, 8192 and 3616, followed
    // by this call.
    AddBufferToZip(destination, member, transfer.data(), 0, first, 1, 0);
    unzCloseCurrentFile(storage->reader);
  }
  return 0;
}
