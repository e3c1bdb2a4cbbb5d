// HTML attribute records of tables (0xFF7A) and cells (0xFF7B): six length words at 4 (id, class, style,
// title, other, name), ten zero bytes, then the six texts in that order from 26, a zero pad byte when the
// total is odd. A table's record stands in a begin/end pair naming the table head, in front of it.
#include "richtext/ops/htmlvalues.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/cd/header.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/chunkdef.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

using plat::cd::LoadU16;
using plat::cd::StoreU16;

namespace {

constexpr std::uint16_t kSigTableNames = 0xFF7A;
constexpr std::uint16_t kSigCellNames = 0xFF7B;
constexpr std::uint16_t kSigPreTable = 0xFFFB;
constexpr std::uint32_t kTextsAt = 26;
constexpr int kSlots = 6;
constexpr std::uint32_t kElementNone = 0;
constexpr std::uint32_t kElementTable = 1;
constexpr std::uint32_t kElementCell = 2;

// The slot of a tag (1 name, 2 id, 3 class, 4 style, 5 title, 6 other) among the record's texts.
int SlotOf(std::uint32_t tag) {
  static constexpr int kSlotByTag[7] = {-1, 5, 0, 1, 2, 3, 4};
  return tag >= 1 && tag <= 6 ? kSlotByTag[tag] : -1;
}

bool IsNames(std::uint16_t sig) { return sig == kSigTableNames || sig == kSigCellNames; }

// Where the slot's text starts in a record, or 0 when the lengths run past the record.
std::uint32_t TextOffset(const std::uint8_t* record, std::uint32_t length, int slot) {
  if (length < kTextsAt) return 0;
  std::uint32_t at = kTextsAt;
  for (int i = 0; i < slot; ++i) at += LoadU16(record + 4 + 2 * i);
  return at + LoadU16(record + 4 + 2 * slot) <= length ? at : 0;
}

std::string_view Value(const AlterContext* c) {
  const char* v = c->second_text ? c->second_text : "";
  return std::string_view(v, ::strnlen(v, 0xFFFF - kTextsAt - 1));
}

plat::STATUS WriteNewNames(AlterContext* c, std::uint16_t sig, int slot) {
  const std::string_view value = Value(c);
  const std::size_t total = kTextsAt + value.size() + ((kTextsAt + value.size()) & 1);
  std::vector<std::uint8_t> r(total, 0);
  StoreU16(r.data(), sig);
  StoreU16(r.data() + 2, static_cast<std::uint16_t>(total));
  StoreU16(r.data() + 4 + 2 * slot, static_cast<std::uint16_t>(value.size()));
  std::memcpy(r.data() + kTextsAt, value.data(), value.size());
  return AppendCDRecord(r.data(), sig, static_cast<std::uint16_t>(total), &c->out);
}

plat::STATUS WriteTableHeadBracket(AlterContext* c, std::uint16_t sig) {
  const std::uint8_t bracket[6] = {static_cast<std::uint8_t>(sig), 6, 1, 0, 0xFB, 0xFF};
  return AppendCDRecord(bracket, sig, sizeof bracket, &c->out);
}

}  // namespace

// The attribute record in front of a table head (closed by an end record naming the head), or null.
const cdrecord_info* TableNamesInFront(const cdrecord_info* head) {
  const cdrecord_info* end = head ? head->previous : nullptr;
  const cdrecord_info* names = end ? end->previous : nullptr;
  const bool closed = end && end->signature == SIG_CD_END && end->data && end->record_length >= 6 &&
                      LoadU16(end->data + 4) == kSigPreTable;
  return closed && names && names->signature == kSigTableNames && names->data ? names : nullptr;
}

plat::STATUS ActGetHTMLValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput* out) {
  const int slot = SlotOf(c->arg1);
  if (slot < 0) return plat::NOERROR;
  // A table's own record stands in front of its head, just outside a table target: read it there.
  if (signature == kSigPreTable && c->current_record_number == c->target_first_record) {
    if (const cdrecord_info* names = TableNamesInFront(c->current_record))
      return ActGetHTMLValue(names->data, kSigTableNames, names->record_length, c, out);
  }
  if (!IsNames(signature)) return plat::NOERROR;
  // A given element reads its own kind of record only: a table's value is never a cell's.
  if ((c->arg2 == kElementTable && signature != kSigTableNames) || (c->arg2 == kElementCell && signature != kSigCellNames))
    return plat::NOERROR;
  const std::uint32_t at = TextOffset(record, length, slot);
  if (!at) return plat::NOERROR;
  // The last attribute record of the chunk answers.
  LSXLsiSession* s = c->session;
  const std::size_t n = std::min<std::size_t>(LoadU16(record + 4 + 2 * slot), kScratchSize - 1);
  std::memcpy(s->scratch, record + at, n);
  s->scratch[n] = '\0';
  s->scratch_length = static_cast<std::uint16_t>(n);
  return plat::NOERROR;
}

namespace {

// A row or column target holds cells only: no element given means its cells.
std::uint32_t ElementOf(const AlterContext* c) {
  const std::uint16_t type = c->chunk ? c->chunk->TargetType : 0;
  return c->arg2 == kElementNone && (type == kTargetRow || type == kTargetColumn) ? kElementCell : c->arg2;
}

}  // namespace

plat::STATUS ActSetHTMLValue(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                             AlterContext* c, RecordActionOutput* out) {
  const int slot = SlotOf(c->arg1);
  if (slot < 0) return plat::NOERROR;
  // A new cell attribute record goes in front of the next cell record, where it belongs to the cell
  // before. A target that begins at a cell holds nothing of that earlier cell: its first record passes.
  if ((signature == 0xA4 || signature == 0xD0) && c->current_record_number == c->target_first_record)
    return plat::NOERROR;
  const std::uint32_t element = ElementOf(c);
  const bool for_table = element != kElementCell, for_cell = element != kElementTable;
  if ((signature == kSigTableNames && for_table) || (signature == kSigCellNames && for_cell)) {
    const std::uint32_t at = TextOffset(record, length, slot);
    if (!at) return plat::NOERROR;  // lengths past the record: left as it is
    const std::string_view value = Value(c);
    const std::uint32_t old_length = LoadU16(record + 4 + 2 * slot);
    thread_local std::vector<std::uint8_t> copy;
    if (value.size() == old_length) {
      copy.assign(record, record + length);
      std::memcpy(copy.data() + at, value.data(), value.size());
    } else {
      // The texts in front of the slot, the new value, the texts after it; stored lengths count.
      std::uint32_t used = kTextsAt;
      for (int i = 0; i < kSlots; ++i) used += LoadU16(record + 4 + 2 * i);
      used = std::min(used, length);
      std::size_t total = used - old_length + value.size();
      if (total & 1) ++total;
      if (total > 0xFFFF) return plat::PC_OUTPUT_LIMIT;
      copy.assign(total, 0);
      std::memcpy(copy.data(), record, at);
      std::memcpy(copy.data() + at, value.data(), value.size());
      std::memcpy(copy.data() + at + value.size(), record + at + old_length, used - at - old_length);
      StoreU16(copy.data() + 2, static_cast<std::uint16_t>(total));
      StoreU16(copy.data() + 4 + 2 * slot, static_cast<std::uint16_t>(value.size()));
    }
    out->record = copy.data();
    out->length = static_cast<std::uint32_t>(copy.size());
    c->result_flag = 1;
    if (c->item) c->item->Modified = 1;
    return plat::NOERROR;
  }
  // A cell's record closes the cell before it: in front of the next cell or of the table end (nothing
  // stands before a table's first cell).
  const bool first_cell = (signature == 0xA4 || signature == 0xD0) && length >= 4 && record[2] == 0 && record[3] == 0;
  const bool cell_or_end =
      (signature == 0xA4 || signature == 0xD0 || signature == 0xA5 || signature == 0xD1) && !first_cell;
  if (!c->result_flag && element == kElementCell && cell_or_end) {
    if (const plat::STATUS s = WriteNewNames(c, kSigCellNames, slot); s) return s;
    if (c->item) c->item->Modified = 1;
  } else if (!c->result_flag && element == kElementTable && signature == kSigPreTable) {
    if (const plat::STATUS s = WriteNewNames(c, kSigTableNames, slot); s) return s;
    if (const plat::STATUS s = WriteTableHeadBracket(c, SIG_CD_END); s) return s;
    if (c->item) c->item->Modified = 1;
  } else if (for_cell && (signature == 0xA3 || signature == 0xCF)) {
    c->result_flag = 0;
  }
  return plat::NOERROR;
}

plat::STATUS OpenTableHTMLValue(AlterContext* c) {
  const cdrecord_info* first = c->current_record;
  if (c->arg2 != kElementTable || SlotOf(c->arg1) < 0 || !first || first->signature != kSigPreTable)
    return plat::NOERROR;
  // The table's record in front of the head is already written out: a second one would contradict it.
  if (TableNamesInFront(first)) return plat::ERR_BAD_ARGUMENT_SYS;
  return WriteTableHeadBracket(c, SIG_CD_BEGIN);
}

plat::STATUS CloseTableHTMLValue(AlterContext* c) {
  // After a row or column target (element none or cell) whose last cell met no attribute record: a new
  // one for that cell, in front of the record after the target.
  const std::uint16_t type = c->chunk ? c->chunk->TargetType : 0;
  const int slot = SlotOf(c->arg1);
  if (c->result_flag || slot < 0 || ElementOf(c) != kElementCell || (type != kTargetRow && type != kTargetColumn))
    return plat::NOERROR;
  c->result_flag = 1;
  if (c->item) c->item->Modified = 1;
  return WriteNewNames(c, kSigCellNames, slot);
}
