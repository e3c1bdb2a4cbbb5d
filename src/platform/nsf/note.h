// Notes: create, open (by note id or universal id), close, header fields, save, delete (with or without
// a deletion stub), copy in memory and to another database, and lookups of note ids. An open note is a
// working copy in memory; NoteUpdate writes it back in one transaction.
#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/nsf/types.h"

namespace plat::nsf {

// Header selectors for NoteHeaderGet / NoteHeaderSet and the type behind the pointer.
inline constexpr std::uint16_t NOTE_HDR_DB = 0;          // DBHANDLE (get only)
inline constexpr std::uint16_t NOTE_HDR_ID = 1;          // NOTEID
inline constexpr std::uint16_t NOTE_HDR_OID = 2;         // ORIGINATORID
inline constexpr std::uint16_t NOTE_HDR_CLASS = 3;       // std::uint16_t
inline constexpr std::uint16_t NOTE_HDR_MODIFIED = 4;    // TIMEDATE (get only)
inline constexpr std::uint16_t NOTE_HDR_RESPONSES = 12;  // std::vector<NOTEID> (get only)

// Update flags: 0 refuses to overwrite a note that was saved by someone else since it was opened
// (ERR_NSF_CONFLICT); NOTE_UPDATE_FORCE writes all the same.
inline constexpr std::uint16_t NOTE_UPDATE_FORCE = 0x0001;
// Delete flag: remove the note without leaving a deletion stub.
inline constexpr std::uint16_t NOTE_DELETE_NOSTUB = 0x0200;

// A new document in memory with a fresh universal id (created now); saved by NoteUpdate.
STATUS NoteCreate(DBHANDLE db, NOTEHANDLE* note);
// Opens a saved note. Flags are accepted for the caller's bookkeeping and otherwise ignored (items are
// always read as stored). ERR_NOTE_DELETED for a deletion stub, ERR_NOT_FOUND for no such note.
STATUS NoteOpen(DBHANDLE db, NOTEID note_id, std::uint16_t flags, NOTEHANDLE* note);
STATUS NoteOpenByUnid(DBHANDLE db, const UNIVERSALNOTEID& unid, std::uint16_t flags, NOTEHANDLE* note);
// Attachment bytes the note holds unsaved are let go of and never stored.
STATUS NoteClose(NOTEHANDLE note);

STATUS NoteHeaderGet(NOTEHANDLE note, std::uint16_t selector, void* out);
// NOTE_HDR_ID (0 makes the next save create a new note), NOTE_HDR_OID, NOTE_HDR_CLASS.
STATUS NoteHeaderSet(NOTEHANDLE note, std::uint16_t selector, const void* value);
// Typed shortcuts of the header fields.
STATUS NoteIdGet(NOTEHANDLE note, NOTEID* note_id);
STATUS NoteUnidGet(NOTEHANDLE note, UNIVERSALNOTEID* unid);
STATUS NoteClassGet(NOTEHANDLE note, std::uint16_t* note_class);
STATUS NoteClassSet(NOTEHANDLE note, std::uint16_t note_class);
// The note's database handle (0 for an invalid note).
DBHANDLE NoteDb(NOTEHANDLE note);
// True when `note` is a note handle open in this process (a live handle, not one closed or made up).
bool NoteHandleIsOpen(NOTEHANDLE note);
// A note handle given as decimal text (an option value): NOERROR and *note when the text is a decimal
// number naming a note open in this process; ERR_NOT_FOUND for anything else (*note unchanged).
STATUS NoteHandleFromText(std::string_view text, NOTEHANDLE* note);
// A database handle given as decimal text: NOERROR and *db when the text is a decimal number naming a
// database open in this process; ERR_NOT_FOUND for anything else (*db unchanged).
STATUS DbHandleFromText(std::string_view text, DBHANDLE* db);

// Saves the note in one transaction: a new note (id 0) is inserted (taking over the stored note or stub
// of the same universal id, when there is one), a known one rewritten. Raises the sequence number.
// Attachment bytes held with the note (see object.h) that its items still refer to are written as
// objects in the same transaction; a save that fails stores nothing and leaves them held.
STATUS NoteUpdate(NOTEHANDLE note, std::uint16_t flags);
// Deletes a saved note: its items and attachment objects go; a stub keeps its universal id unless
// NOTE_DELETE_NOSTUB is given.
STATUS NoteDelete(DBHANDLE db, NOTEID note_id, std::uint16_t flags);

// An independent copy in memory of the note (same database, id and universal id). Attachment bytes
// held unsaved are shared; each copy's save writes its own objects.
STATUS NoteCopy(NOTEHANDLE note, NOTEHANDLE* copy);
// A copy bound to another database, not yet saved there (id 0, same universal id). The bytes of its
// attachments, stored or held unsaved, are held by the copy (for the target) until the copy is saved
// there: a copy closed unsaved leaves no object in the target.
STATUS NoteCopyToDatabase(NOTEHANDLE note, DBHANDLE target, NOTEHANDLE* copy);
// A fresh originator id (new universal id, sequence 0) for a note that is to be saved as a new note.
STATUS DbNewOriginatorId(DBHANDLE db, ORIGINATORID* oid);

// Note id and class of the live note with this universal id. For a deletion stub they are given too,
// with ERR_NOTE_DELETED.
STATUS NoteIdFromUnid(DBHANDLE db, const UNIVERSALNOTEID& unid, NOTEID* note_id,
                      std::uint16_t* note_class = nullptr);
// Universal id and class of a live note.
STATUS NoteUnidFromId(DBHANDLE db, NOTEID note_id, UNIVERSALNOTEID* unid, std::uint16_t* note_class = nullptr);
// Note ids of the live notes whose class (without private/default flags) has a bit of `class_mask`, in
// note id order.
STATUS NoteIdsGet(DBHANDLE db, std::uint16_t class_mask, std::vector<NOTEID>* ids);

}  // namespace plat::nsf
