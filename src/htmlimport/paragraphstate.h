// The paragraph state an element converter of the import reads and changes: the paragraph definition in
// force (the context's template, the default definition when it is empty) and the id of the paragraph
// reference the next text uses (the import's base id when none is set).
#pragma once
#include <cstdint>
#include <cstring>

#include "htmlimport/htmlimport.h"
#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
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
