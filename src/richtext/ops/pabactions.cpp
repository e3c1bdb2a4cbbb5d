// Paragraph ids and style names read from the first record that carries one, and short paragraph
// definitions widened to 90 bytes with the extension words set.
#include "richtext/ops/pabactions.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabdef.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::StoreU16;
using plat::cd::StoreU32;

namespace {

constexpr std::uint16_t kSigStyleName = 166;
constexpr std::uint32_t kStyleNameAt = 8;
constexpr std::uint16_t kFlags2Extended = 0x8000;

}  // namespace

// The first record with an id wins: the result flag set here turns later calls away. A record of
// another signature, or one too short to hold the id word, leaves the flag clear, so the search
// goes on.
plat::STATUS ActParagraphId(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                            AlterContext* c, RecordActionOutput*) {
  if (c->result_flag) return plat::NOERROR;
  std::uint32_t at = 0;
  // Each record kind keeps its id word at its own offset; 0 stays for signatures that carry none.
  if (signature == SIG_CD_PABDEFINITION) at = 4;
  else if (signature == SIG_CD_PABREFERENCE) at = 2;
  else if (signature == kSigStyleName) at = 6;
  if (at == 0 || length < at + 2) return plat::NOERROR;
  c->session->globals->paragraph_id_base = LoadU16(record + at);
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActStyleName(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                          AlterContext* c, RecordActionOutput*) {
  if (signature != kSigStyleName || c->result_flag || length < kStyleNameAt) return plat::NOERROR;
  const char* name = reinterpret_cast<const char*>(record + kStyleNameAt);
  // The name need not end in a null: the scan stops at the record's end or one short of the
  // buffer. A record of exactly 8 bytes gives an empty name and still sets the flag.
  const std::size_t n = ::strnlen(name, std::min<std::size_t>(length - kStyleNameAt, kMessageBufferSize - 1));
  std::memcpy(c->session->message_buffer, name, n);
  c->session->message_buffer[n] = '\0';
  c->result_flag = 1;
  return plat::NOERROR;
}

plat::STATUS ActExpandPabDefs(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                              AlterContext* c, RecordActionOutput* out) {
  if (signature != SIG_CD_PABDEFINITION || length >= PABDEF_FULL_LENGTH || length < 4) return plat::NOERROR;
  // The output record points into this per-thread buffer, so it holds only until the next
  // definition is widened on the same thread.
  thread_local std::vector<std::uint8_t> wide;
  wide.assign(PABDEF_FULL_LENGTH, 0);
  std::memcpy(wide.data(), record, length);
  StoreU16(wide.data() + 2, PABDEF_FULL_LENGTH);
  _CDPABDEFEXT d{};
  std::memcpy(&d, wide.data(), sizeof d);
  d.flags2 |= kFlags2Extended;
  std::memcpy(wide.data(), &d, sizeof d);
  // Stored after the struct is copied back; the second word fills bytes 86 to 89, the last of the
  // 90.
  StoreU32(wide.data() + 82, 1);
  StoreU32(wide.data() + 86, 4);
  out->record = wide.data();
  out->length = PABDEF_FULL_LENGTH;
  if (c->item) c->item->Modified = 1;
  return plat::NOERROR;
}
