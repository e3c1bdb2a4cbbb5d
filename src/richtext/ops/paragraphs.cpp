// The paragraph record actions: the description of a target's paragraph definition (read directly, or
// through a reference from the nearest earlier definition of its id) and the chunk's margins in inches.
#include "richtext/ops/paragraphs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;

namespace {

constexpr std::uint16_t kSigCell = 0xA4;
constexpr std::uint16_t kSigCellAlt = 0xD0;
constexpr std::uint32_t kPropertyMaxRightMargin = 2604;
constexpr std::uint32_t kPropertySimpleStyle = 2614;

// A stored definition widened to the full 90-byte form (missing parts zero).
_CDPABDEFEXT Widened(const std::uint8_t* record, std::uint32_t length) {
  _CDPABDEFEXT d{};
  std::memcpy(&d, record, std::min<std::size_t>(length, sizeof d));
  return d;
}

}  // namespace

plat::STATUS ActDescribeParagraph(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                  AlterContext* c, RecordActionOutput*) {
  if (c->result_flag) return plat::NOERROR;
  _CDPABDEFEXT d{};
  if (signature == SIG_CD_PABDEFINITION && length >= 6) {
    d = Widened(record, length);
  } else if (signature == SIG_CD_PABREFERENCE && length >= 4) {
    // The nearest definition of the id back from the reference; else the definition in effect.
    const std::uint16_t id = LoadU16(record + 2);
    d = c->pab_in_effect;
    for (const cdrecord_info* r = c->current_record ? c->current_record->previous : nullptr; r; r = r->previous) {
      if (r->signature == SIG_CD_PABDEFINITION && r->data && r->record_length >= 6 && LoadU16(r->data + 4) == id) {
        d = Widened(r->data, r->record_length);
        break;
      }
    }
  } else {
    return plat::NOERROR;
  }
  std::string text;
  DescribePab(d, &text, c->arg1 == kPropertySimpleStyle, static_cast<int>(c->arg1));
  const std::size_t n = std::min<std::size_t>(text.size(), kMessageBufferSize - 1);
  std::memcpy(c->session->work_buffer2, text.data(), n);
  c->session->work_buffer2[n] = '\0';
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActMargins(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                        RecordActionOutput*) {
  std::uint16_t left = 0;
  std::uint16_t right = 0;
  if ((signature == kSigCell || signature == kSigCellAlt) && length >= 8) {
    left = LoadU16(record + 4);
    right = LoadU16(record + 6);
  } else if (signature == SIG_CD_PABDEFINITION && length >= 18) {
    left = LoadU16(record + 14);
    right = LoadU16(record + 16);
  } else {
    return plat::NOERROR;
  }
  // The work record keeps the smallest left and largest right margin so far; 0 counts as not yet seen.
  _CDPABDEFEXT& seen = c->work_pab;
  if (seen.right_margin == 0 || seen.right_margin < right) seen.right_margin = right;
  if (seen.left_margin == 0 || (left != 0 && seen.left_margin > left)) seen.left_margin = left;
  const std::uint16_t twips = c->arg1 == kPropertyMaxRightMargin ? seen.right_margin : seen.left_margin;
  std::snprintf(c->session->work_buffer2, kMessageBufferSize, "%5.3f", twips / 1440.0);
  return plat::NOERROR;
}
