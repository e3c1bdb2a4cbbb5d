// The record copier: takes the records of an append source one at a time and writes what the target
// needs in their place through the record writer: paragraph ids renumbered through a process-wide map,
// font faces moved to the target's faces, definitions fitted to the target's table cell, links by index
// written out in full, OLE objects and file attachments carried into the target note, form fields handed
// to the field writer, and the cell rules of an appended row.
#pragma once
#include <cstdint>
#include <span>
#include <unordered_map>

#include "platform/core/status.h"

struct AlterContext;
struct globalvariables_info;
struct cdrecord_info;

// The process-wide paragraph-id map: source id -> id used in the target, at most 100 pairs.
inline constexpr int kParagraphIdMapSize = 100;
struct ParagraphIdMap {
  std::uint16_t count = 0;
  std::uint16_t from[kParagraphIdMapSize] = {};
  std::uint16_t to[kParagraphIdMapSize] = {};
};
ParagraphIdMap& ProcessParagraphIdMap();
void ClearParagraphIdMap();

// The FONTID a record carries (face in its low byte), 0 when its signature carries none or the record is
// too short to hold it; SetRecordFontId writes it at the same place (nothing for such records).
std::uint32_t GetRecordFontId(std::uint16_t signature, const std::uint8_t* record, std::uint32_t length);
void SetRecordFontId(std::uint16_t signature, std::uint8_t* record, std::uint32_t length, std::uint32_t font_id);

// The face a foreign face id takes in the target after a font-table merge, through the session's
// font-face map: faces 0 to 4 (the standard ones) and faces the map does not hold, or maps to 200 or
// above, stay as they are.
std::uint8_t MapForeignFace(const globalvariables_info* globals, std::uint8_t face);

// Our stored form of an OLE object's information ("$OLEOBJINFO", after the type word): u16 name length,
// u16 description length, 16-byte class id, u16 display format, u32 flags (0x1 scripted, 0x4 read-only),
// then the file-object name and the description. The object's storage is the "$FILE" of that name.
inline constexpr std::uint16_t kTypeOleObjectInfo = 0x0B00;
inline constexpr std::uint32_t kOleObjectInfoFixed = 26;

// The paragraph definitions of an append source met so far, by id (the latest of each), so that a
// reference finds its definition without walking back through the source.
struct SourceDefinitionIndex {
  std::unordered_map<std::uint16_t, const cdrecord_info*> by_id;
};

// Handles one source record: 0 (written, replaced or dropped), 546 (after the end of the record range),
// 1540 (dropped, the copy goes on), or a status that ends the copy.
plat::STATUS CopySourceRecords(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context);

// The appended-row rules: the cell rule for table cells (any third argument) and the row rules for every
// record (third argument 0). *handled says whether the record was dealt with (written or left out); when
// it was not, the copier goes on with it.
plat::STATUS AppendRowRecord(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* context, bool* handled);
// The row rules' first-text flag before the copy meets its first cell (no cell open yet).
inline constexpr std::uint32_t kRowNoCellYet = 2;
// Closes the last copied cell of a row append (third argument 0): a cell that held no text record of its
// own still gets its column's text and option records.
plat::STATUS FinishAppendRowCell(AlterContext* context);
// What a record names in its source note (c->source_note) carried for the target item (c->item), shared
// with the item copy: a link by index and a resource record of type 2 rewritten with the note link
// (looked up in "$Links" and/or "$FormLinks") and written; a file hotspot's attachment and an OLE
// object's storage and information carried into the target note. The lookup's status when a link does
// not resolve; 546 when the attachment or object is not in the source note.
plat::STATUS CopierCarryLink(AlterContext* c, std::span<const std::uint8_t> record, int links, int form_links);
plat::STATUS CopierCarryResource(AlterContext* c, std::span<const std::uint8_t> record, std::uint16_t signature,
                                 int links, int form_links);
plat::STATUS CopierCarryFileHotspot(AlterContext* c, std::span<const std::uint8_t> record);
plat::STATUS CopierCarryOleObject(AlterContext* c, std::span<const std::uint8_t> record);

// Writes an empty text record with the target item's default text header.
plat::STATUS AppendEmptyDefaultText(AlterContext* context);
