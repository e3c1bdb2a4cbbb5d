// Database objects and file attachments. An object is a block of bytes stored in the database apart from
// the notes; an attachment is a "$FILE" item (data type 3) whose value is the file object (see values.h)
// and the file name, pointing at the object that holds the file's bytes, stored plain or zlib-deflated.
// Objects that no saved item refers to any more are freed when the note is saved or deleted.
//
// The bytes of a file attached to an open note are held in memory with the note, under a provisional
// object id that no stored object ever has, until the note is saved: the save writes them as object
// rows in its own transaction and points the items at them. A note closed without a save, or an
// attachment detached before one, leaves nothing in the database. Every read below (and ObjectRead /
// ObjectSizeGet by the id an item gives) finds held bytes as it finds stored ones.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/nsf/types.h"
#include "platform/nsf/values.h"

namespace plat::nsf {

inline constexpr const char* kAttachmentItem = "$FILE";
// Compression types of the file object.
inline constexpr std::uint16_t COMPRESS_NONE = 0;
inline constexpr std::uint16_t COMPRESS_DEFLATE = 1;
// Object class of file attachments.
inline constexpr std::uint16_t OBJECT_CLASS_FILE = 1;

// Raw objects of a database. A new object holds `size` zero bytes; writes stay inside it. ObjectRead and
// ObjectSizeGet also read the bytes an open note holds under a provisional id, and ObjectFree lets them
// go (reads then give ERR_NSF_NO_OBJECT); ObjectWrite reaches stored objects only.
STATUS ObjectAllocate(DBHANDLE db, std::uint32_t size, std::uint16_t object_class, std::uint32_t* object_id);
STATUS ObjectWrite(DBHANDLE db, std::uint32_t object_id, std::uint32_t offset, std::span<const std::uint8_t> bytes);
// Reads `length` bytes from `offset` (length 0: to the end) of the stored bytes (compressed as stored).
STATUS ObjectRead(DBHANDLE db, std::uint32_t object_id, std::uint32_t offset, std::uint32_t length,
                  std::vector<std::uint8_t>* bytes);
STATUS ObjectSizeGet(DBHANDLE db, std::uint32_t object_id, std::uint32_t* size);
STATUS ObjectFree(DBHANDLE db, std::uint32_t object_id);
// Holds `bytes` with the open note as a new object of `object_class` under a provisional id (see above):
// the note's save writes them as an object when an item of the note then refers to the id; a note closed
// unsaved, or ObjectFree of the id, lets them go.
STATUS ObjectHold(NOTEHANDLE note, std::span<const std::uint8_t> bytes, std::uint16_t object_class,
                  std::uint32_t* object_id);

// Attaches a file or a buffer to the note as a "$FILE" item. `encoding` 0 stores the bytes as they are;
// any other value stores them zlib-deflated (compression type 1) when that makes them smaller, else plain
// (compression type 0), so a stored size at or above the file size means damage. The bytes are held
// with the open note (see above) and written to the database, as an object, by the note's save; copies
// of the note made by NoteCopy share them.
//
// Two attachments of one name (without regard to case) never arise: when the note holds `name` already,
// the new one is named the way copies are: "<name less its extension>_N<extension>" for names shorter
// than 24 bytes, else "attN<extension>", with the first N from 2 to 999 that is free (report.pdf gives
// report_2.pdf); ERR_NSF_ATTACHMENT_NAMES when all are taken. `stored_name` (may be null) gets the name
// used.
//
// AttachHostFile reads a host path as it stands: one that the host's own user named (the admin tool's
// argument) or that the system made (its temporary files). A path taken from a document, a formula or a
// request is never passed here without going through os::ConfinedPath or os::DataPath. A directory or
// special file gives ERR_FILE_NOT_REGULAR, a file above 4 GB ERR_FILE_TOO_LARGE.
STATUS AttachHostFile(NOTEHANDLE note, std::string_view host_path, std::string_view name, std::uint16_t encoding,
                      ITEMID* item = nullptr, std::string* stored_name = nullptr);
STATUS AttachBuffer(NOTEHANDLE note, std::span<const std::uint8_t> bytes, std::string_view name,
                    std::uint16_t encoding, ITEMID* item = nullptr, std::string* stored_name = nullptr);
// The same for bytes the caller gives up: kept plain, they become the note's without a copy (a large
// file is then not held twice). Whatever the outcome, `bytes` is left valid but unspecified.
STATUS AttachBuffer(NOTEHANDLE note, std::vector<std::uint8_t>&& bytes, std::string_view name, std::uint16_t encoding,
                    ITEMID* item = nullptr, std::string* stored_name = nullptr);

struct AttachmentInfo {
  ITEMID item = 0;
  std::string name;  // as stored
  FileObject object;
};
// The first "$FILE" whose name equals `name` without regard to case (ERR_ITEM_NOT_FOUND when none).
STATUS AttachmentFind(NOTEHANDLE note, std::string_view name, AttachmentInfo* info);
// Every "$FILE" of the note in item order.
STATUS AttachmentList(NOTEHANDLE note, std::vector<AttachmentInfo>* list);

// The file's bytes, decompressed, whole.
STATUS AttachmentRead(NOTEHANDLE note, ITEMID item, std::vector<std::uint8_t>* bytes);
// The same into a buffer the caller sized by AttachmentFileSize (ERR_BAD_PARAM for another size), so that
// a caller keeping the bytes in its own memory needs no second copy. A damaged object (one that does not
// inflate to exactly the file size) gives ERR_NSF_OBJECT_CORRUPT, with `out` left partly written.
// AttachmentFileSize gives ERR_NSF_OBJECT_CORRUPT already for a file size the stored object cannot hold
// (so that nobody allocates for it) and the object's read status when it is missing.
STATUS AttachmentFileSize(NOTEHANDLE note, ITEMID item, std::uint32_t* size);
STATUS AttachmentReadInto(NOTEHANDLE note, ITEMID item, std::span<std::uint8_t> out);
// Writes the file's bytes (decompressed) to a host path as it stands (see AttachHostFile for which paths
// those are), through a temporary file and rename.
STATUS AttachmentExtractToHostFile(NOTEHANDLE note, ITEMID item, std::string_view host_path);
// Hands the file's bytes (decompressed) to the callback in pieces of at most 16,384 bytes; a non-zero
// status from the callback stops the extraction and is returned.
using AttachmentSink = std::function<STATUS(std::span<const std::uint8_t> piece)>;
STATUS AttachmentExtractTo(NOTEHANDLE note, ITEMID item, const AttachmentSink& sink);
// Removes the attachment item; its object goes when the note is saved (bytes held unsaved go at once).
STATUS AttachmentDetach(NOTEHANDLE note, ITEMID item);
// Removes the OLE object storage of that name (its "$FILE" item); ERR_ITEM_NOT_FOUND when none.
STATUS OleObjectRemove(NOTEHANDLE note, std::string_view name);

}  // namespace plat::nsf
