// Table cell lookup (see tablecell.h).
#include "richtext/records/tablecell.h"

#include <span>

#include "platform/cd/walk.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/refattachments.h"

namespace {

constexpr std::uint32_t kCellFieldsEnd = 16;  // Row 2, Column 3, RowSpan 14, ColumnSpan 15

// True for a stop that the callback asked for (not a failure of the walk itself).
bool CallbackStop(plat::STATUS status, const AlterContext* context) {
  return status == plat::ERR_BAD_ARGUMENT_SYS && context->program_code == 0;
}

plat::STATUS WalkValue(std::uint32_t note, plat::nsf::ITEMID id, AlterContext* context) {
  std::span<const std::uint8_t> value;
  const plat::STATUS status = plat::nsf::ItemValue(note, id, &value);
  if (status != plat::NOERROR) return status;
  return plat::cd::WalkItemValue(value, [context](const std::uint8_t* r, std::uint16_t sig, std::uint32_t len) {
    return TableCellCallback(r, sig, len, context);
  });
}

}  // namespace

plat::STATUS TableCellCallback(const std::uint8_t* record, std::uint16_t signature, std::uint32_t length,
                               AlterContext* context) {
  if (!record || !context) return plat::ERR_BAD_ARGUMENT_SYS;
  const std::uint32_t number = ++context->record_counter;
  const std::uint32_t target = context->cell_target_record;
  if ((signature == SIG_CD_TABLECELL || signature == SIG_CD_NESTEDTABLECELL) && number >= target &&
      length >= kCellFieldsEnd) {
    const std::uint32_t row = record[2], column = record[3], row_span = record[14], column_span = record[15];
    if (number == target) {
      context->cell_target_row = row + 1;
      context->cell_target_column = column + 1;
    }
    if (row_span < 2 && column_span < 2) return plat::NOERROR;
    // The lower bounds are 16-bit: one below 0 wraps to a large number and the cell covers nothing.
    const auto row_low = static_cast<std::uint16_t>(row - row_span + 2);
    const auto column_low = static_cast<std::uint16_t>(column - column_span + 2);
    if (context->cell_target_row >= row_low && context->cell_target_row <= row + 1 &&
        context->cell_target_column >= column_low && context->cell_target_column <= column + 1) {
      context->cell_found_row = row + 1;
      context->cell_found_column = column + 1;
      return plat::ERR_BAD_ARGUMENT_SYS;
    }
    return plat::NOERROR;
  }
  if ((signature == SIG_CD_TABLEEND || signature == SIG_CD_NESTEDTABLEEND) && number > target)
    return plat::ERR_BAD_ARGUMENT_SYS;
  return plat::NOERROR;
}

plat::STATUS LocateTableCell(std::uint16_t target_record, AlterContext* context) {
  if (!context || !context->chunk || !context->chunk->item || !context->chunk->item->FieldName)
    return plat::ERR_BAD_ARGUMENT_SYS;
  NuvexRTItem* item = context->chunk->item;
  context->db = item->db_handle;
  context->note = item->note_handle;
  context->record_counter = 0;
  context->cell_target_record = target_record;
  context->cell_found_row = context->cell_found_column = 0;
  context->cell_target_row = context->cell_target_column = 0;
  context->program_code = 0;
  const char* name = item->FieldName;
  plat::nsf::ItemRef ref;
  if (plat::nsf::ItemFind(context->note, name, &ref) != plat::NOERROR) return plat::NOERROR;
  plat::STATUS status = plat::NOERROR;
  bool first = true;
  for (plat::STATUS found = plat::NOERROR; found == plat::NOERROR && context->cell_found_row == 0;
       found = plat::nsf::ItemFindNext(context->note, ref.id, name, &ref)) {
    if (ref.type != plat::nsf::TYPE_COMPOSITE) {
      context->program_code = plat::PC_NOT_RICH_TEXT;
      return plat::ERR_BAD_ARGUMENT_SYS;
    }
    status = WalkValue(context->note, ref.id, context);
    // A stop of the callback ends the lookup in any item: past the target's table, a later table's
    // spanning cell must not be taken for the target's.
    if ((first && status != plat::NOERROR) || CallbackStop(status, context)) break;
    first = false;
    if (status == plat::ERR_ITEM_NOT_FOUND) status = plat::NOERROR;
    if (status != plat::NOERROR) break;
  }
  if (status == plat::ERR_ITEM_NOT_FOUND || status == kWalkEndStatus || CallbackStop(status, context))
    status = plat::NOERROR;
  return status;
}
