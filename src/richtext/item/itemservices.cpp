// Thin forms of the services the item's connect, save and copy paths call (see itemservices.h).
#include "richtext/item/itemservices.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/core/text.h"
#include "platform/nsf/database.h"
#include "platform/nsf/design.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/writer.h"
#include "session/lsxsessi.h"

namespace itemsvc {

plat::STATUS RemoveAttachmentsBySuffix(std::uint32_t note, const char* suffix) {
  if (!suffix || !suffix[0]) return plat::ERR_NOT_FOUND;
  std::vector<plat::nsf::AttachmentInfo> list;
  plat::STATUS status = plat::nsf::AttachmentList(note, &list);
  if (status != plat::NOERROR) return status;
  const std::string_view tail = suffix;
  for (const plat::nsf::AttachmentInfo& a : list) {
    if (a.name.size() >= tail.size() && plat::EqualsNoCase(std::string_view(a.name).substr(a.name.size() - tail.size()), tail))
      plat::nsf::AttachmentDetach(note, a.item);
  }
  return plat::NOERROR;
}

plat::STATUS ConvertFromMIMEBackend(NuvexRTItem*, std::uint32_t, const char*, const char*, int, const char*, int) {
  return plat::NOERROR;
}

void WriteQuorvelAuthors(LSXLsiSession*, std::uint32_t) {}

plat::STATUS CopyItemRecords(NuvexRTItem* source, NuvexRTItem* target, int, int) {
  if (!source || !target || !source->note_handle || !target->note_handle || !source->FieldName || !target->FieldName)
    return plat::ERR_BAD_ARGUMENT_SYS;
  struct Value {
    std::uint16_t flags;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<Value> values;
  plat::nsf::ItemRef ref;
  for (plat::STATUS st = plat::nsf::ItemFind(source->note_handle, source->FieldName, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(source->note_handle, ref.id, source->FieldName, &ref)) {
    if (ref.type != plat::nsf::TYPE_COMPOSITE) {
      target->last_program_code = plat::PC_NOT_RICH_TEXT;
      return plat::ERR_BAD_ARGUMENT_SYS;
    }
    std::span<const std::uint8_t> v;
    if (plat::nsf::ItemValue(source->note_handle, ref.id, &v) != plat::NOERROR || v.size() < 2) continue;
    values.push_back({ref.flags, {v.begin() + 2, v.end()}});
  }
  std::size_t bytes = 0;
  for (const Value& v : values) bytes += v.bytes.size();
  if (bytes == 0) return plat::ERR_NOT_MODIFIED;
  // New items go in before the old ones are removed, so a failed write leaves the target as it was.
  std::vector<plat::nsf::ITEMID> old_items, added;
  for (plat::STATUS st = plat::nsf::ItemFind(target->note_handle, target->FieldName, &ref); st == plat::NOERROR;
       st = plat::nsf::ItemFindNext(target->note_handle, ref.id, target->FieldName, &ref))
    old_items.push_back(ref.id);
  for (const Value& v : values) {
    plat::nsf::ITEMID id = 0;
    const plat::STATUS st = plat::nsf::ItemAppend(target->note_handle, v.flags, target->FieldName,
                                                  plat::nsf::TYPE_COMPOSITE, v.bytes, &id);
    if (st != plat::NOERROR) {
      for (plat::nsf::ITEMID a : added) plat::nsf::ItemDeleteById(target->note_handle, a);
      return st;
    }
    added.push_back(id);
  }
  for (plat::nsf::ITEMID o : old_items) plat::nsf::ItemDeleteById(target->note_handle, o);
  return plat::NOERROR;
}

}  // namespace itemsvc
