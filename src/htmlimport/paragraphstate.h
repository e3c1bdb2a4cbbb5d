// The paragraph state an element converter of the import reads and changes: the paragraph definition in
// force (the context's template, the default definition when it is empty) and the id of the paragraph
// reference the next text uses (the import's base id when none is set); and the writers of the paragraph,
// paragraph-reference and paragraph-definition records at the import's insert point, whose failures
// become the import's status.
#pragma once
#include <cstdint>
#include <cstring>

#include "htmlimport/capture.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/records/pabdef.h"

inline _CDPABDEFEXT CurrentPab(const AlterContext* c) {
  _CDPABDEFEXT pab{};
  std::memcpy(&pab, c->pab_template, sizeof pab);
  if (!pab.length) pab = DefaultPabDefinition(1);
  return pab;
}

inline void SetCurrentPab(AlterContext* c, const _CDPABDEFEXT& pab) {
  std::memcpy(c->pab_template, &pab, sizeof pab);
}

inline std::uint16_t ParagraphId(const AlterContext* c, const htmlimport_info* import) {
  const std::uint16_t id = plat::LoadU16(c->pab_reference_record + 2);
  return id ? id : import->base_paragraph_id;
}

inline void SetParagraphId(AlterContext* c, std::uint16_t id) { plat::StoreU16(c->pab_reference_record + 2, id); }

// A paragraph record, unless the record before the insert point is one.
inline void WriteParagraphRecord(htmlimport_info* import) {
  const cdrecord_info* at = import->insert_point ? import->insert_point : import->last_record;
  if (at && at->signature == 129) return;
  const std::uint8_t record[2] = {129, 2};
  SetImportStatus(import, AppendImportRecord(record, 129, 2, import));
}

inline void WriteReference(htmlimport_info* import, std::uint16_t id) {
  std::uint8_t record[4] = {131, 4, 0, 0};
  plat::StoreU16(record + 2, id);
  SetImportStatus(import, AppendImportRecord(record, 131, 4, import));
}

// An empty text record in the item's current font; the paragraph's text starts again.
inline void WriteEmptyText(AlterContext* c, htmlimport_info* import) {
  std::uint8_t header[8] = {};
  plat::StoreU16(header, kSigImportText);
  plat::StoreU16(header + 2, 8);
  StoreFontId(header + 4, CurrentItemFont(c));
  SetImportStatus(import, AppendImportText("", 0, header, import));
  import->paragraph_text_bytes = 0;
}

inline void WriteDefinition(htmlimport_info* import, _CDPABDEFEXT pab) {
  pab.signature = 0xFF82;
  if (!pab.length || pab.length > sizeof pab) pab.length = sizeof pab;
  SetImportStatus(import, AppendImportRecord(&pab, 0xFF82, pab.length, import));
}
