// The text value of a chunk: reading the texts of its targets into the scratch buffer (op 9) and
// replacing the text of each target with a new one (op 10).
#include <algorithm>
#include <cstring>
#include <string_view>

#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/textactions.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/fonts.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace {

// The joined text stays below this many bytes, so that it and its terminator fit the scratch buffer.
constexpr std::uint32_t kTextValueLimit = 65341;

bool IsTextRecord(std::uint16_t signature) { return signature == SIG_CD_TEXT || signature == SIG_CD_TEXT_ALT; }

}  // namespace

plat::STATUS ActGetTextValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput*) {
  if (!IsTextRecord(signature) || length < 9 || c->result_flag) return plat::NOERROR;
  LSXLsiSession* s = c->session;
  const std::string_view text(reinterpret_cast<const char*>(record) + 8, length - 8);
  if (c->arg2 == 0) {
    // The first text of the target only: a target whose text changes font yields its first run.
    const std::size_t n = std::min<std::size_t>(text.size(), kTextValueLimit - 1);
    std::memcpy(s->scratch, text.data(), n);
    s->scratch[n] = '\0';
    s->scratch_length = static_cast<std::uint16_t>(n);
    c->result_flag = 1;
    return plat::NOERROR;
  }
  std::uint32_t used = s->scratch_length;
  const std::string_view separator =
      used == 0 || !c->data_text ? std::string_view() : std::string_view(c->data_text, ::strnlen(c->data_text, kTextValueLimit));
  if (used + separator.size() >= kTextValueLimit) {
    c->result_flag = 1;
    return plat::NOERROR;
  }
  std::size_t piece = text.size();
  if (used + piece + separator.size() >= kTextValueLimit) {
    piece = kTextValueLimit - 1 - used - separator.size();
    c->result_flag = 1;
  }
  if (!separator.empty()) std::memcpy(s->scratch + used, separator.data(), separator.size());
  used += static_cast<std::uint32_t>(separator.size());
  std::memcpy(s->scratch + used, text.data(), piece);
  used += static_cast<std::uint32_t>(piece);
  s->scratch[used] = '\0';
  s->scratch_length = static_cast<std::uint16_t>(used);
  return plat::NOERROR;
}

plat::STATUS ActSetTextValue(const std::uint8_t*, std::uint16_t signature, std::uint32_t length, AlterContext* c,
                             RecordActionOutput* out) {
  if (!IsTextRecord(signature)) return plat::NOERROR;
  if (c->result_flag) {
    // The target's other texts go; empty text records stay.
    if (length >= 9) out->length = 0;
    return plat::NOERROR;
  }
  NuvexRTItem* item = c->item;
  // The new run takes the header of the last text record the walk passed (this one, for a text record).
  std::uint8_t header[8] = {0x85, 0xFF, 8, 0, 1, 0, 0, 10};
  if (item && item->state) std::memcpy(header, item->state->current_text_header, 8);
  PackedRGB rgb = 0;
  std::uint16_t highlight = 0;
  bool coloured = false;
  if ((c->second_text && *c->second_text) || (item && item->PermanentPen)) {
    FONTID font = LoadFontId(header + 4);
    ApplyFontSpec(&font, &rgb, &highlight, c->font_work[0], c->font_mask[0]);
    StoreFontId(header + 4, font);
    coloured = c->font_mask[0].color != 0 || highlight != 0;
  }
  const char* text = c->data_text ? c->data_text : "";
  const auto text_length = static_cast<std::uint16_t>(std::min<std::size_t>(c->arg2, ::strnlen(text, 0xFFFF)));
  plat::STATUS status = plat::NOERROR;
  // The colour goes in a colour record inside a begin and end pair around the text.
  if (coloured) status = AppendCDBegin(SIG_CD_TEXT, 0, &c->out);
  if (status == plat::NOERROR) status = AppendCDText(text, text_length, header, &c->out);
  if (coloured && status == plat::NOERROR) status = AppendCDColor(static_cast<std::uint8_t>(SIG_CD_COLOR), rgb, highlight, &c->out);
  if (coloured && status == plat::NOERROR) status = AppendCDEnd(SIG_CD_TEXT, 0, &c->out);
  if (status != plat::NOERROR) return status;
  if (item) item->Modified = 1;
  c->result_flag = 1;
  out->length = 0;
  return plat::NOERROR;
}
