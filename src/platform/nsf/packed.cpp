// The packed items blob of a notes row (see packed.h).
#include "platform/nsf/packed.h"

#include <limits>

#include "platform/core/bytes.h"
#include "platform/nsf/store.h"

namespace plat::nsf::detail {

STATUS PackItem(std::string_view name, std::uint16_t flags, std::span<const std::uint8_t> typed_value,
                std::vector<std::uint8_t>* out) {
  if (name.size() > std::numeric_limits<std::uint16_t>::max()) return ERR_NSF_ITEM_NAME;
  if (typed_value.size() < 2) return ERR_NSF_BAD_VALUE;
  const std::size_t value_length = typed_value.size() - 2;
  if (value_length > std::numeric_limits<std::uint32_t>::max()) return ERR_NSF_VALUE_TOO_LARGE;
  const std::size_t at = out->size();
  out->resize(at + kPackedHeadSize + name.size() + typed_value.size());
  std::uint8_t* p = out->data() + at;
  plat::StoreU16(p, static_cast<std::uint16_t>(name.size()));
  plat::StoreU16(p + 2, flags);
  plat::StoreU32(p + 4, static_cast<std::uint32_t>(value_length));
  p += kPackedHeadSize;
  if (!name.empty()) std::memcpy(p, name.data(), name.size());
  std::memcpy(p + name.size(), typed_value.data(), typed_value.size());
  return NOERROR;
}

STATUS PackNoteItems(const Note& n, std::vector<std::uint8_t>* out, std::uint16_t* flags_union) {
  out->clear();
  *flags_union = 0;
  std::size_t total = 0;
  for (const auto& item : n.items) total += kPackedHeadSize + item->name.size() + item->value.size();
  out->reserve(total);
  for (const auto& item : n.items) {
    if (STATUS s = PackItem(item->name, item->flags, item->value, out)) return s;
    *flags_union |= item->flags;
  }
  return NOERROR;
}

STATUS UnpackNoteItems(std::span<const std::uint8_t> blob, Note* n) {
  PackedReader reader(blob);
  PackedItem packed;
  while (reader.Next(&packed)) {
    std::unique_ptr<Item> item = TakeItem(*n);
    item->id = n->next_item_id++;
    item->name.assign(packed.name);
    item->flags = packed.flags;
    // Type word and value bytes copied in one go, into the storage a reused item already has.
    AssignBytes(item->value, packed.typed_value);
    n->items.push_back(std::move(item));
  }
  return reader.malformed() ? ERR_NSF_DB_IO : NOERROR;
}

}  // namespace plat::nsf::detail
