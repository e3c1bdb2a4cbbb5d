// Section titles and hide formulas: the title of the first section bar of a chunk, a new title for every
// section bar, and the compiled hide formula of the first paragraph hide record.
#include "richtext/ops/sections.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "platform/charset/lmbcs.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU32;
using plat::cd::StoreU16;

namespace {

constexpr std::uint16_t kSigSectionBar = 0xFFAC;
constexpr std::uint16_t kSigHideWhen = 0xFFBB;
constexpr std::uint32_t kBarHasColourWord = 0x04000000;
constexpr std::uint32_t kHideFormulaAt = 14;

std::uint32_t TitleOffset(const std::uint8_t* record) { return (LoadU32(record + 4) & kBarHasColourWord) ? 14 : 12; }

}  // namespace

plat::STATUS ActGetSectionTitle(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* c, RecordActionOutput*) {
  if (signature != kSigSectionBar || c->result_flag || length < 8) return plat::NOERROR;
  c->result_flag = 1;
  char* message = c->session->message_buffer;
  message[0] = '\0';
  const std::uint32_t at = TitleOffset(record);
  if (length <= at) return plat::NOERROR;
  // A title longer than the buffer is cut at a whole character; a stored terminator ends it.
  std::string_view title(reinterpret_cast<const char*>(record) + at, length - at);
  title = title.substr(0, ::strnlen(title.data(), title.size()));
  const std::size_t n = plat::charset::MeasureLmbcsText(title, kMessageBufferSize - 1);
  std::memcpy(message, title.data(), n);
  message[n] = '\0';
  return plat::NOERROR;
}

plat::STATUS ActSetSectionTitle(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                                AlterContext* c, RecordActionOutput* out) {
  if (signature != kSigSectionBar || length < 12) return plat::NOERROR;
  const std::uint32_t at = std::min<std::uint32_t>(TitleOffset(record), length);
  const char* title = c->data_text ? c->data_text : "";
  const std::size_t title_length = ::strnlen(title, c->arg2);
  // The title with its terminator, and a pad byte when the total is odd.
  std::size_t total = at + title_length + 1;
  if (total & 1) ++total;
  if (total > 0xFFFF) return plat::PC_OUTPUT_LIMIT;
  thread_local std::vector<std::uint8_t> copy;
  copy.assign(total, 0);
  std::memcpy(copy.data(), record, at);
  StoreU16(copy.data() + 2, static_cast<std::uint16_t>(total));
  std::memcpy(copy.data() + at, title, title_length);
  out->record = copy.data();
  out->length = static_cast<std::uint32_t>(total);
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}

plat::STATUS ActGetHideFormula(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* c, RecordActionOutput*) {
  if (signature != kSigHideWhen || c->result_flag || length < kHideFormulaAt) return plat::NOERROR;
  LSXLsiSession* s = c->session;
  const std::size_t n = std::min<std::size_t>(length - kHideFormulaAt, kScratchSize - 1);
  std::memcpy(s->scratch, record + kHideFormulaAt, n);
  s->scratch_length = static_cast<std::uint16_t>(n);
  c->result_flag = 1;
  return plat::NOERROR;
}
