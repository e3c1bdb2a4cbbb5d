// The "$FILE" attachments of a note: lookup by exact, fuzzy and first name, their facts (size, compression,
// times), their bytes, deletion, copying to another note under a free name, and the list an item keeps
// of them. Free functions over an open note (and its database where bytes are read or written); they
// keep no state.
//
// Names compare without regard to case over exactly the stored name's length. Statuses of the note
// store are passed on masked with 0x3FFF; 546 means no (such) attachment.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/core/status.h"
#include "platform/time/timedate.h"

class LSXLsiSession;
struct attachment_entry_info;

// Longest name CopyAttachmentToNote hands back (and a NUL).
inline constexpr std::size_t kAttachmentNewNameSize = 2048;
// Highest number tried for a free copy name.
inline constexpr int kAttachmentNameCandidates = 999;

// 0 when an attachment has exactly `name` (its first `length` bytes; 0: the whole name): the stored name
// (in its stored case) goes to `stored_name`, terminated and cut to fit; 546 when none has; 257 for a null
// name.
plat::STATUS FindAttachment(std::uint32_t note, const char* name, std::uint16_t length, std::span<char> stored_name);

// 1 when an attachment has exactly the name in `name` (a NUL-terminated text inside the span), read from
// UTF-8 first when `from_utf8` is set. With an empty name and `take_first`, the first attachment matches
// and its stored name is copied back into `name`. 0 otherwise.
std::int32_t FindAttachmentByName(std::uint32_t note, std::span<char> name, int take_first, int from_utf8);

// Deletes the first attachment that matches `name` and answers 1 when the delete succeeded. A name with a
// "." matches a stored name that begins with its part before the last "." and ends with its part after
// it (photo.jpg matches photo_2.jpg), unless some attachment has exactly the name, which is then taken
// first. A name without "." matches only exactly. Empty name with `take_first`: the first attachment,
// whose stored name is copied back into `name`.
std::int32_t MatchAttachmentName(std::uint32_t note, std::span<char> name, int take_first);

// FileSize of the attachment, or with `stored_size` the size of its stored object. 0 untouched when
// `size` is null; 546 when not found.
plat::STATUS GetAttachmentSize(std::uint32_t db, std::uint32_t note, const char* name, std::uint32_t* size,
                               int stored_size);
plat::STATUS GetAttachmentCompression(std::uint32_t unused, std::uint32_t note, const char* name,
                                      std::uint16_t* compression);
// Fills the outs (each may be null) from every attachment of that name and returns the status that ended
// the walk: 546 after a whole walk. 0 at once for a null note or name, or when all outs are null.
plat::STATUS GetAttachmentInfo(std::uint32_t note, const char* name, plat::TIMEDATE* created,
                               plat::TIMEDATE* modified, std::uint32_t* size);

// The attachment's bytes (decompressed) in a new buffer of length + 1 bytes (the last one NUL), to be
// released with std::free. With `detach` the attachment is removed from the note afterwards. 263 when
// the buffer cannot be had; the read status (logged) when the bytes cannot be read, with *buffer null;
// 546 when not found.
plat::STATUS ReadAttachmentToMemory(std::uint32_t note, const char* name, std::uint8_t** buffer,
                                    std::uint32_t* length, int detach);

// Copies the attachment `name` of `source` into `target` (of database `db`) under a name the target does
// not hold: the name itself, else "<name less extension>_N<extension>" (names under 24 bytes) or
// "attN<extension>", N from 2 to 999. The name used goes to `new_name` (at most 2,047 bytes and a NUL).
// The new object is sized by the stored object and takes its bytes and compression type. 1028 when the
// source has no such attachment or all 999 names are taken; a masked status when the object or item
// cannot be made or a read fails.
plat::STATUS CopyAttachmentToNote(std::uint32_t db, std::uint32_t source, std::uint32_t target, const char* name,
                                  std::span<char> new_name);

// Builds the list of the note's attachments (nodes from the general heap, in item order): stored MIME
// parts ("mime...htm") and generated icons ("...icon.gif") are left out, and so are empty files whose
// name ends in a non-letter (PurgeEmptyAttachments deletes those). With `display_names`, names such as
// report.001.pdf are shown as report.pdf. 257 for a null out pointer; 263 when a node cannot be had.
plat::STATUS ListAttachments(LSXLsiSession* session, std::uint32_t note, std::uint16_t charset,
                             attachment_entry_info** head, int display_names);
// Frees a list built by ListAttachments.
void FreeAttachmentEntries(attachment_entry_info* head);

// Deletes every attachment whose name is longer than `suffix` and ends with it. 1028 for an empty suffix.
plat::STATUS RemoveAttachmentsBySuffix(std::uint32_t note, const char* suffix);
// Extracts the attachment of that name to the host path; 546 when none.
plat::STATUS ExtractNamedAttachment(std::uint32_t note, const char* name, const char* path);
// Extracts the first attachment into the folder `prefix` (a folder path ending in its separator) under its
// stored name, which must stay inside the folder (a name with a separator, "..", a drive or NUL is
// refused with ERR_PATH_ESCAPES). The path used goes to `path`.
plat::STATUS ExtractFirstAttachment(std::uint32_t note, const char* prefix, std::span<char> path);
// With `purge` set, deletes every empty attachment whose name ends in a non-letter.
plat::STATUS PurgeEmptyAttachments(std::uint32_t note, int purge);
// 1 when the note holds an attachment that the list would show (and that is not "unchecked.gif").
std::int32_t HasListableAttachment(std::uint32_t unused, std::uint32_t note);
