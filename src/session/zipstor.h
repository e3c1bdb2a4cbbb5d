// Zip archives: the archive object `zipstorage` with its memory or disk stream, the I/O callback table
// `ZipIoCallbacks` through which minizip reads and writes it, the member list of `zipentry` nodes, and the
// operations on members (add from buffers, files, resources, attachments and base64; find by relative
// path; read; extract into a folder). The zip format itself is minizip's (zipstor.cpp holds the storage
// and its callbacks, zipentries.cpp the member operations).
#pragma once
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>

#include "platform/core/status.h"
#include "platform/nsf/types.h"
#include "platform/time/timedate.h"

class LSXLsiSession;
class ZipDeflater;

// Initial size of a memory archive's buffer, and the least growth of a seek.
inline constexpr std::uint32_t kZipInitialCapacity = 16384;
inline constexpr std::uint32_t kZipSeekGrowth = 1024;
// Bytes handed to the writer per piece when a file is added.
inline constexpr std::uint32_t kZipFileSlice = 65341;
// Largest member name read when listing (and when reading one member).
inline constexpr std::uint32_t kZipListNameSize = 256;
inline constexpr std::uint32_t kZipReadNameSize = 2048;
// Largest uncompressed member that a read accepts, unless NOTES.INI QuorvelZipMaxEntrySize says otherwise.
inline constexpr std::uint32_t kZipDefaultMaxEntrySize = 256u * 1024u * 1024u;
// Result of AddBufferToZip for missing arguments and of a member that cannot be opened for reading.
inline constexpr int kZipMissingArgument = -104;

// Member states.
enum : std::uint16_t {
  kZipEntryListed = 1,    // listed from an archive
  kZipEntryHasData = 2,   // holds data
  kZipEntryNameOnly = 8,  // name recorded by the writer without data
  kZipEntryUnsafeName = 16,  // the stored name holds a NUL byte: never extracted
};

// One member of an archive.
struct zipentry {
  LSXLsiSession* session = nullptr;
  char* name = nullptr;              // pooled
  std::uint32_t data_length = 0;
  std::uint32_t allocated_size = 0;
  std::uint16_t sequence = 0;
  std::uint16_t state = 0;
  std::uint8_t* cursor = nullptr;
  std::uint8_t* data = nullptr;      // pooled, or null
  zipentry* next = nullptr;
  zipentry* previous = nullptr;

  zipentry(LSXLsiSession* owner, const char* entry_name);
  ~zipentry();
  zipentry(const zipentry&) = delete;
  zipentry& operator=(const zipentry&) = delete;
};

// The I/O table that minizip calls; every function receives the archive as its first argument.
struct ZipIoCallbacks {
  void* (*open)(void* storage, const char* file_name, int mode) = nullptr;
  unsigned long (*read)(void* storage, void* stream, void* buffer, unsigned long size) = nullptr;
  unsigned long (*write)(void* storage, void* stream, const void* bytes, unsigned long size) = nullptr;
  long (*tell)(void* storage, void* stream) = nullptr;
  long (*seek)(void* storage, void* stream, unsigned long offset, int origin) = nullptr;
  int (*close)(void* storage, void* stream) = nullptr;
  int (*error)(void* storage, void* stream) = nullptr;
  void* opaque = nullptr;
};

// The archive.
struct zipstorage {
  LSXLsiSession* session = nullptr;
  std::uint8_t* buffer = nullptr;      // pooled; null in disk mode
  std::uint8_t* position = nullptr;    // inside the buffer
  void* writer = nullptr;              // minizip write handle
  void* reader = nullptr;              // minizip read handle
  std::uint32_t used_size = 0;
  std::uint32_t capacity = 0;
  std::uint32_t error_flag = 0;
  std::FILE* file = nullptr;
  std::uint32_t opened_by_name = 0;
  plat::TIMEDATE created{};
  plat::TIMEDATE modified{};
  char* name = nullptr;                // pooled
  zipentry* entries = nullptr;
  // The names of the member list that RecordZipEntryName indexed (folded to lower case, as the names are
  // compared) and that list's first and last node: a name is looked up here instead of along the list.
  // The index is built again whenever `entries` is not the list it was made for.
  std::unordered_set<std::string> recorded_names;
  zipentry* recorded_first = nullptr;
  zipentry* recorded_last = nullptr;
  // Set by the loads: the bytes came from outside and are only read, so no seek may grow them.
  std::uint32_t loaded_for_reading = 0;
  // The writer's deflate stream and the deflated member in progress (made on the first deflated member;
  // see AddBufferToZip). A member open here is written to `writer` before anything else is.
  std::unique_ptr<ZipDeflater> deflater;
  // The local time of the second the last member was stamped with (converted again only when a member
  // is opened in another second).
  std::time_t stamp_second = -1;
  std::tm stamp_local{};

  explicit zipstorage(LSXLsiSession* owner);
  // Ends a deflated member in progress, closes an open writer or reader, then frees the buffer, the name and the entry list.
  ~zipstorage();
  zipstorage(const zipstorage&) = delete;
  zipstorage& operator=(const zipstorage&) = delete;

  // Pooled copy replacing the name; null (and the name kept) for a null or empty name.
  char* SetZipStorageName(const char* new_name);
};

// Deletes the archive (null allowed).
void DeleteZipStorage(zipstorage* archive);

// ---- storage ----
int OpenZipForWrite(zipstorage* storage, int mode, const char* path);
int CloseZipWriter(zipstorage* storage);
plat::STATUS WriteZipToFile(zipstorage* storage, const char* path);
plat::STATUS AttachZipToNote(zipstorage* storage, plat::nsf::DBHANDLE db, plat::nsf::NOTEHANDLE note,
                             const char* file_name);
plat::STATUS LoadZipFromMemory(zipstorage* storage, const void* bytes, std::uint32_t length);
plat::STATUS LoadZipFromFile(zipstorage* storage, const char* path);
plat::STATUS LoadZipFromAttachment(zipstorage* storage, plat::nsf::NOTEHANDLE note, const char* attachment_name);
int OpenZipForRead(zipstorage* storage);
zipentry* ListZipEntries(zipstorage* storage);
int CloseZipEntry(zipstorage* storage);
void UnixTimeToNotesTime(std::time_t seconds, plat::TIMEDATE* out);

// ---- entry data ----
void ClearZipEntryData(zipentry* entry);
void SetZipEntryData(zipentry* entry, const void* bytes, std::uint32_t length, int line, const char* tag);
std::uint8_t* GetZipEntryData(zipentry* entry);
zipentry* GrowZipEntryData(zipentry* entry, std::uint32_t extra, int line, const char* tag);
std::uint32_t ReadCurrentZipEntry(zipentry* entry, void* reader);

// ---- I/O callbacks ----
void FillZipIoCallbacks(ZipIoCallbacks* table);
// Enlarges the memory buffer by `extra` bytes; false (and the error flag set) when that cannot be had.
bool ZipIoGrow(zipstorage* storage, std::uint32_t extra);
void* ZipIoOpen(void* storage, const char* file_name, int mode);
unsigned long ZipIoRead(void* storage, void* stream, void* buffer, unsigned long size);
unsigned long ZipIoWrite(void* storage, void* stream, const void* bytes, unsigned long size);
long ZipIoTell(void* storage, void* stream);
long ZipIoSeek(void* storage, void* stream, unsigned long offset, int origin);
int ZipIoClose(void* storage, void* stream);
int ZipIoError(void* storage, void* stream);

// ---- members ----
int AddBufferToZip(zipstorage* storage, const char* entry_name, const char* bytes, unsigned long length,
                   int open_entry, int close_entry, int stored);
// Writes the deflated member still in progress (if any) to the storage's writer; 0 or the error.
int FinishPendingZipMember(zipstorage* storage);
int RecordZipEntryName(zipstorage* storage, const char* entry_name, const void* bytes, std::uint32_t length);
int AddFileToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name, const char* path);
int AddFileToZipWithFallback(LSXLsiSession* session, zipstorage* storage, const char* entry_name, const char* path);
plat::STATUS AddImageResourceToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name,
                                   const char* server, const char* db_path, const char* resource_name);
plat::STATUS AddFileResourceToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name,
                                  const char* server, const char* db_path, const char* resource_name);
plat::STATUS AddAttachmentToZip(plat::nsf::NOTEHANDLE note, const char* attachment_name, const char* entry_name,
                                zipstorage* storage, int detach);
int AddBase64ToZip(LSXLsiSession* session, zipstorage* storage, const char* entry_name, const char* base64_text,
                   int open_entry, int close_entry, int stored);
zipentry* FindZipEntry(zipstorage* storage, char* relative_path);
int ReadZipEntry(zipstorage* storage, zipentry* entry, int replace);
long ReadZipEntryData(zipstorage* storage, zipentry* entry, int replace);
int ExtractZipToDirectory(zipstorage* storage, int replace, const char* folder_prefix);
// Copies the members of the storage's reader before "content.xml" (copy_before set) or after it into the
// destination's writer (null: the storage's own writer, which must then write to another stream).
int RepackZipWithoutContentXml(zipstorage* storage, int copy_before, zipstorage* destination = nullptr);
void SetFileTimeFromDosDate(const char* path, std::uint32_t dos_date_time);
int CreateOneDirectory(const char* path);

// Writes the log line of an attachment that cannot be read ("Zalto LSX", its name, the note's id).
void LogUnreadableAttachment(plat::nsf::NOTEHANDLE note, const char* name);
