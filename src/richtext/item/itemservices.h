// Services the item's connect, save and copy paths call that belong to other parts of the system and
// are not yet in place here: database and design-note opening, value types, attachment removal by
// suffix, the MIME conversion, the design collection refresh, the authors field, the record copy of a
// whole field and the formula fields. Thin forms under their own namespace, so that they step aside
// without a clash when the full services arrive.
#pragma once
#include <cstdint>
#include <string>

#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;
class NuvexRTItem;

namespace itemsvc {

// Opens the database of server and path as the session's user, then the note by design name and flag
// pattern (a copy of it under `copy_name` when given) or by note id. On failure both handles are 0.
plat::STATUS OpenDatabaseAndFindNote(LSXLsiSession* session, const char* server, const char* path,
                                     std::uint32_t note_id, const char* design_name, const char* pattern,
                                     const char* copy_name, std::uint32_t* db, std::uint32_t* note,
                                     std::uint16_t open_flags, int decrypt, std::uint8_t* key);
plat::STATUS OpenDatabaseNoteByUnid(LSXLsiSession* session, const char* server, const char* path,
                                    const plat::UNIVERSALNOTEID& unid, std::uint32_t* db, std::uint32_t* note,
                                    std::uint16_t open_flags, int decrypt, std::uint8_t* key);
// Finds a design note by name (class 1024 for the pattern "*", else 4) or opens the note id; with a copy
// name the note is copied to a new design note named "%s%d" (the first free number up to 9998) when the
// name is taken, and the copy is opened.
plat::STATUS FindDesignNote(LSXLsiSession* session, std::uint32_t db, std::uint32_t note_id, const char* design_name,
                            const char* pattern, const char* copy_name, std::uint32_t* note,
                            std::uint16_t open_flags, int decrypt, std::uint8_t* key);
// The value type of the first item of the name; 0 when there is none.
std::uint16_t GetItemValueType(std::uint32_t note, const char* name);
// Detaches every attachment whose name ends in `suffix` (any case); 1028 for an empty suffix.
plat::STATUS RemoveAttachmentsBySuffix(std::uint32_t note, const char* suffix);
// Converts a MIME field to rich text in place. Not in place yet: converts nothing and answers 0, so the
// field stays MIME and the item stays unconnected.
plat::STATUS ConvertFromMIMEBackend(NuvexRTItem* item, std::uint32_t note, const char* name, const char* a, int b,
                                    const char* c, int d);
// Brings the design collection up to date. Design lookups in the note store read the live notes, so
// there is nothing to rebuild: 0 for an open database.
plat::STATUS UpdateDesignCollection(std::uint32_t db);
// Writes the authors field of the web user when the request asks for it. No request reaches the item
// yet: does nothing.
void WriteQuorvelAuthors(LSXLsiSession* session, std::uint32_t note);
// Copies every record of the source item's field into the target item's field (the target field is
// replaced). 1298 when there is nothing to copy; 257 with program code 20026 on the target when the
// source field is not rich text.
plat::STATUS CopyItemRecords(NuvexRTItem* source, NuvexRTItem* target, int same_note, int flag);

}  // namespace itemsvc
