// Thin forms of the item members that create a blank rich-text field and read and write the formula
// fields of the note, until the item-creation and formula-item code replaces them.
#include <string>

#include "platform/nsf/item.h"
#include "richtext/item/rtitem.h"

plat::STATUS NuvexRTItem::CreateBlankRichTextItem() {
  if (!note_handle || !FieldName) return plat::ERR_BAD_ARGUMENT_SYS;
  const plat::STATUS deleted = plat::nsf::ItemDelete(note_handle, FieldName);
  if (deleted != plat::NOERROR && deleted != plat::ERR_ITEM_NOT_FOUND) return deleted;
  // A blank rich-text item: no records yet.
  return plat::nsf::ItemAppend(note_handle, 0, FieldName, plat::nsf::TYPE_COMPOSITE, {});
}

plat::STATUS NuvexRTItem::GetFormulaItem(const char* field, std::string* text) {
  if (!text) return plat::ERR_BAD_ARGUMENT_SYS;
  text->clear();
  if (!note_handle || !field) return plat::ERR_BAD_ARGUMENT_SYS;
  const plat::STATUS status = plat::nsf::ItemGetText(note_handle, field, text);
  return status == plat::ERR_ITEM_NOT_FOUND ? plat::NOERROR : status;
}

plat::STATUS NuvexRTItem::SetFormulaItem(const char* field, const char* text, std::uint16_t length) {
  if (!note_handle || !field) return plat::ERR_BAD_ARGUMENT_SYS;
  return plat::nsf::ItemSetText(note_handle, field, std::string_view(text ? text : "", text ? length : 0));
}
