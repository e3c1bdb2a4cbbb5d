// Fuzz target: the keyword choice text over random keyword records. The first byte picks the control
// type (bits 0-1), the list kind (bits 2-3), the record's neighbour (bits 4-5: none, a V4 hotspot begin
// before it, a control size record after it), whether it is passed or taken as the current record
// (bit 6) and whether the rest is the record's body as it stands (bit 7, lengths free to lie) or a list
// of choices built into a well-formed record: two flag bytes, a repeat count byte, then per choice a
// selection byte, a length byte and the text, the whole list repeated. The appended text must stay
// within its bound, come as at most one text record, and end on a whole choice.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/ops/keywordchoices.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"
#include "../support/record_list.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::uint16_t kKeyword = 0xFF8F;
constexpr std::size_t kRecordMax = 0xFFFF;

Bytes Header(std::uint16_t signature, std::size_t length) {
  Bytes r(length, 0);
  plat::StoreU16(r.data(), signature);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(length));
  return r;
}

// A well-formed keyword record from the input's choice list.
Bytes BuiltRecord(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return {};
  const std::uint16_t flags = plat::LoadU16(data);
  const unsigned repeat = 1 + data[2] * 4u;
  std::vector<std::pair<bool, std::string_view>> list;
  for (std::size_t at = 3; at + 2 <= size;) {
    const bool selected = data[at] & 1;
    const std::size_t n = std::min<std::size_t>(data[at + 1], size - at - 2);
    list.emplace_back(selected, std::string_view(reinterpret_cast<const char*>(data) + at + 2, n));
    at += 2 + n;
  }
  std::vector<std::pair<bool, std::string_view>> choices;
  std::size_t bytes = 14;
  for (unsigned r = 0; r < repeat && !list.empty(); ++r)
    for (const auto& c : list) {
      if (bytes + 3 + c.second.size() > kRecordMax) break;
      bytes += 3 + c.second.size();
      choices.push_back(c);
    }
  Bytes record = Header(kKeyword, bytes);
  plat::StoreU32(record.data() + 4, 0x0A000001);
  const std::size_t n = choices.size();
  plat::StoreU16(record.data() + 8, static_cast<std::uint16_t>(n));
  plat::StoreU16(record.data() + 10, flags);
  std::size_t text = 14 + 3 * n;
  for (std::size_t i = 0; i < n; ++i) {
    record[12 + i] = choices[i].first ? '1' : '0';
    plat::StoreU16(record.data() + 14 + n + 2 * i, static_cast<std::uint16_t>(choices[i].second.size()));
    std::copy(choices[i].second.begin(), choices[i].second.end(), record.begin() + static_cast<std::ptrdiff_t>(text));
    text += choices[i].second.size();
  }
  return record;
}

// A keyword record whose body is the input as it stands.
Bytes RawRecord(const std::uint8_t* data, std::size_t size) {
  const std::size_t n = std::min(size, kRecordMax - 4);
  Bytes record = Header(kKeyword, 4 + n);
  std::copy(data, data + n, record.begin() + 4);
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int control_type = data[0] & 3;
  const int list_kind = (data[0] >> 2) & 3;
  const int neighbour = (data[0] >> 4) & 3;
  const bool as_current = data[0] & 0x40;
  const Bytes keyword = (data[0] & 0x80) ? RawRecord(data + 1, size - 1) : BuiltRecord(data + 1, size - 1);
  if (keyword.empty()) return 0;

  std::vector<Bytes> records;
  if (neighbour == 1) records.push_back(Header(0xFFAD, 16));
  records.push_back(keyword);
  if (neighbour == 2) records.push_back(Header(0xFFEA, 20));
  records.push_back({0x81, 0x02});
  qvtest::RecordList list(records);
  cdrecord_info* node = list.first();
  while (node && node->signature != kKeyword) node = node->next;
  if (!node) std::abort();

  plat::SetLogCapture([](std::string_view) {});
  {
    LSXLsiSession session;
    auto* item = new NuvexRTItem(&session);  // the session deletes it
    auto ctx = std::make_unique<AlterContext>();
    ctx->session = &session;
    ctx->item = item;
    ctx->out.session = &session;
    ctx->out.target_item = item;
    StartOutputSegment(&ctx->out);
    ctx->current_record = as_current ? node : nullptr;
    const std::uint16_t status = FormatKeywordChoices(ctx.get(), as_current ? nullptr : node, control_type, list_kind);
    std::size_t texts = 0;
    const rtbody_info* body = item->state ? item->state->output_body : nullptr;
    for (const cdrecord_info* r = body ? body->first_record : nullptr; r; r = r->next) {
      if (r->signature != SIG_CD_TEXT) continue;
      ++texts;
      if (r->record_length < 8 || r->record_length - 8 > KeywordChoiceTextLimit()) std::abort();
      // A whole choice ends the text: two blanks, one blank (a control), or a list kind's line end.
      const std::string_view text(reinterpret_cast<const char*>(r->data) + 8, r->record_length - 8);
      if (text.empty() || (text.back() != ' ' && text.back() != '\0')) std::abort();
      if (r->data[4] != keyword[4] || r->data[7] != keyword[7]) std::abort();  // the keyword record's font
    }
    if (texts > 1 || (texts == 1 && status != 0)) std::abort();
  }
  plat::ClearLogCapture();
  return 0;
}
