// Items of an open note: lookup in order, append, replace, delete and scan.
#include "platform/nsf/item.h"

#include <algorithm>
#include <cstring>

#include "platform/core/text.h"
#include "platform/nsf/itembatch.h"
#include "platform/nsf/itembuild.h"
#include "platform/nsf/store.h"
#include "platform/nsf/values.h"

namespace plat::nsf {

using namespace detail;

namespace {

// The length counts the stored value whole, type word included, so an item with no data after its
// type reports 2.
ItemRef RefOf(const Item& item) {
  return {item.id, item.type(), item.flags, static_cast<std::uint32_t>(item.value.size())};
}

// IndexOf answers items.size() for an id the note does not have, which becomes null here. The
// pointer leads to the item itself, not to its slot in the vector, so it survives an append but
// not the erasing of that item.
Item* ItemById(Note* n, ITEMID id) {
  std::size_t at = n->IndexOf(id);
  return at == n->items.size() ? nullptr : n->items[at].get();
}

// Checks and appends; `value` is the full value with its type word.
STATUS AppendChecked(Note* n, std::uint16_t flags, std::string_view name, ValueBytes&& value, ITEMID* item_id) {
  if (STATUS s = ItemNameCheck(name)) return s;
  if (value.size() < 2) return ERR_NSF_BAD_VALUE;
  // The type word is stored low byte first: bytes 0x34 0x12 give 0x1234. The size check above is
  // what allows both bytes to be read.
  auto type = static_cast<std::uint16_t>(value[0] | (value[1] << 8));
  if (STATUS s = ValueCheck(type, std::span(value).subspan(2))) return s;
  // This runs once the value has passed its checks and while `value` still holds the bytes; the
  // move further down empties it.
  detail::ShareHeldObject(*n, value);
  auto item = std::make_unique<Item>();
  // Ids come from a rising counter and not from positions, so an id keeps naming its item when
  // others before it are deleted.
  item->id = n->next_item_id++;
  item->name.assign(name);
  item->flags = flags;
  item->value = std::move(value);
  if (item_id) *item_id = item->id;
  n->items.push_back(std::move(item));
  return NOERROR;
}

// Builds the stored form of a value: two type bytes, low one first, then the data, so 3 bytes of
// data give 5. The copy is skipped for empty data, whose pointer may be null.
ValueBytes WithType(std::uint16_t type, std::span<const std::uint8_t> data) {
  ValueBytes v(data.size() + 2);
  v[0] = static_cast<std::uint8_t>(type);
  v[1] = static_cast<std::uint8_t>(type >> 8);
  if (!data.empty()) std::memcpy(v.data() + 2, data.data(), data.size());
  return v;
}

// Replaces every item of the name by one new summary item. The new value is checked first, so a bad
// value leaves the old items in place. The new item takes the place of the first old one.
STATUS Replace(NOTEHANDLE note, std::string_view name, std::uint16_t type, std::span<const std::uint8_t> data) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (STATUS s = ItemNameCheck(name)) return s;
  if (STATUS s = ValueCheck(type, data)) return s;
  // The new item is complete, with its own copy of the data, before any old item is erased. It
  // takes a fresh id, so the ids of the items it replaces no longer find anything.
  auto item = std::make_unique<Item>();
  item->id = n->next_item_id++;
  item->name.assign(name);
  item->flags = ITEM_SUMMARY;
  item->value = WithType(type, data);
  if (!n->Find(name)) {
    // No item of the name: the new one goes last, which the name index follows without a rebuild.
    n->items.push_back(std::move(item));
    return NOERROR;
  }
  // The size stands for "no match yet". With X, A, Y, A and the name A, the match at 1 sets
  // `first` to 1, both A items go, and the new item is inserted at 1: X, new, Y.
  std::size_t first = n->items.size();
  for (std::size_t i = 0; i < n->items.size();) {
    if (EqualsNoCase(n->items[i]->name, name)) {
      if (first == n->items.size()) first = i;
      // The index stays put after an erase, because the next item has just moved into this
      // position.
      n->items.erase(n->items.begin() + static_cast<std::ptrdiff_t>(i));
    } else {
      ++i;
    }
  }
  first = std::min(first, n->items.size());
  n->items.insert(n->items.begin() + static_cast<std::ptrdiff_t>(first), std::move(item));
  // Erasing and inserting shift positions, so the name index has to be told, and only once the
  // vector has its final order.
  n->ItemsChanged();
  return NOERROR;
}

}  // namespace

STATUS ItemFind(NOTEHANDLE note, std::string_view name, ItemRef* item) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  const Item* found = n->Find(name);
  if (!found) return ERR_ITEM_NOT_FOUND;
  if (item) *item = RefOf(*found);
  return NOERROR;
}

// `value` is required while `item` may be null. The span borrows the note's own bytes; nothing is
// copied.
STATUS ItemFindValue(NOTEHANDLE note, std::string_view name, ItemRef* item, std::span<const std::uint8_t>* value) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (!value) return ERR_BAD_PARAM;
  const Item* found = n->Find(name);
  if (!found) return ERR_ITEM_NOT_FOUND;
  if (item) *item = RefOf(*found);
  *value = found->value;
  return NOERROR;
}

// The search starts one position after `previous`, whatever the name of that item. An id that is
// gone gives ERR_NSF_NO_ITEM, which differs from the ERR_ITEM_NOT_FOUND that ends a walk, so a
// caller deleting as it walks must fetch the next item before it deletes the current one.
STATUS ItemFindNext(NOTEHANDLE note, ITEMID previous, std::string_view name, ItemRef* item) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  std::size_t at = n->IndexOf(previous);
  if (at == n->items.size()) return ERR_NSF_NO_ITEM;
  const Item* found = n->Find(name, at + 1);
  if (!found) return ERR_ITEM_NOT_FOUND;
  if (item) *item = RefOf(*found);
  return NOERROR;
}

STATUS ItemValue(NOTEHANDLE note, ITEMID item, std::span<const std::uint8_t>* value) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (!value) return ERR_BAD_PARAM;
  const Item* it = ItemById(n, item);
  if (!it) return ERR_NSF_NO_ITEM;
  *value = it->value;
  return NOERROR;
}

STATUS ItemQuery(NOTEHANDLE note, ITEMID item, std::string* name, std::uint16_t* flags, std::uint16_t* type,
                 std::uint32_t* value_length) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  const Item* it = ItemById(n, item);
  if (!it) return ERR_NSF_NO_ITEM;
  if (name) *name = it->name;
  if (flags) *flags = it->flags;
  if (type) *type = it->type();
  if (value_length) *value_length = static_cast<std::uint32_t>(it->value.size());
  return NOERROR;
}

// Overwrites the whole flag word; to change one bit, read the flags with ItemQuery first. Name and
// position stay the same, so the index needs no notice.
STATUS ItemFlagsSet(NOTEHANDLE note, ITEMID item, std::uint16_t flags) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  Item* it = ItemById(n, item);
  if (!it) return ERR_NSF_NO_ITEM;
  it->flags = flags;
  return NOERROR;
}

STATUS ItemScan(NOTEHANDLE note, const ItemVisitor& visit) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  // The loop holds iterators into the item vector, which an append or delete made by the callback
  // could invalidate.
  for (const auto& item : n->items) {
    // Name and value in the view are borrowed from the item, so a visitor that wants to keep them
    // has to copy them.
    ItemView view{item->id, item->name, item->flags, item->type(), item->value};
    if (STATUS s = visit(view)) return s;
  }
  return NOERROR;
}

// An invalid handle also gives false, so the answer does not tell a closed note from a missing
// item.
bool ItemIsPresent(NOTEHANDLE note, std::string_view name) {
  Note* n = GetNote(note);
  return n && n->Find(name);
}

STATUS ItemDelete(NOTEHANDLE note, std::string_view name) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (!n->Find(name)) return ERR_ITEM_NOT_FOUND;
  std::erase_if(n->items, [&](const auto& item) { return EqualsNoCase(item->name, name); });
  n->ItemsChanged();
  return NOERROR;
}

// Only the open note changes here. The stored object of a deleted attachment item is freed when
// the note is next saved, if no remaining item refers to it.
STATUS ItemDeleteById(NOTEHANDLE note, ITEMID item) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  std::size_t at = n->IndexOf(item);
  if (at == n->items.size()) return ERR_NSF_NO_ITEM;
  n->items.erase(n->items.begin() + static_cast<std::ptrdiff_t>(at));
  n->ItemsChanged();
  return NOERROR;
}

STATUS ItemDeleteByIds(NOTEHANDLE note, std::span<const ITEMID> items) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (items.empty()) return NOERROR;
  // A sorted copy allows a binary search for each item of the note. Repeated ids and ids without
  // an item do no harm, as the pass goes over the items and not over the list.
  std::vector<ITEMID> doomed(items.begin(), items.end());
  std::sort(doomed.begin(), doomed.end());
  const std::size_t before = n->items.size();
  std::erase_if(n->items, [&](const auto& item) { return std::binary_search(doomed.begin(), doomed.end(), item->id); });
  // When no id matched, the positions are unchanged and the index is left as it is.
  if (n->items.size() != before) n->ItemsChanged();
  return NOERROR;
}

STATUS ItemAppend(NOTEHANDLE note, std::uint16_t flags, std::string_view name, std::uint16_t type,
                  std::span<const std::uint8_t> value, ITEMID* item) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  // The limit applies to the data without its type word, and is tested before WithType copies the
  // data.
  if (value.size() > kMaxItemValue) return ERR_NSF_VALUE_TOO_LARGE;
  return AppendChecked(n, flags, name, WithType(type, value), item);
}

STATUS ItemAppendBlock(NOTEHANDLE note, std::uint16_t flags, std::string_view name, MEMHANDLE block,
                       std::uint32_t length, ITEMID* item) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  std::size_t size = 0;
  if (STATUS s = MemSize(block, &size)) return s;
  // `length` includes the type word, so 2 means an empty value. Refusing less than 2 also keeps
  // the unsigned `length - 2` below from wrapping round.
  if (length < 2 || length > size) return ERR_NSF_BAD_VALUE;
  if (length - 2 > kMaxItemValue) return ERR_NSF_VALUE_TOO_LARGE;
  // AppendChecked tests the name again, but by then the block has been released; a bad name must
  // be refused while the caller still owns it.
  if (STATUS s = ItemNameCheck(name)) return s;
  // Check a copy first so that a refused value leaves the block with the caller.
  const auto* p = static_cast<const std::uint8_t*>(MemLock(block));
  if (!p) return ERR_INVALID_HANDLE;
  auto type = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
  STATUS s = ValueCheck(type, std::span(p + 2, length - 2));
  // `p` may be read only while the block is locked, so the check result is kept in `s` and the
  // block is unlocked on both outcomes before the release.
  MemUnlock(block);
  if (s) return s;
  std::vector<std::uint8_t> bytes;
  if ((s = MemRelease(block, &bytes)) != NOERROR) return s;
  ValueBytes value;
  // The block may be larger than the value: with a block of 64 bytes and a `length` of 10, the
  // type word and 8 bytes of data are kept.
  AssignBytes(value, std::span(bytes).first(length));
  return AppendChecked(n, flags, name, std::move(value), item);
}

STATUS ItemAppendValue(NOTEHANDLE note, std::uint16_t flags, std::string_view name, ValueBytes&& value,
                       ITEMID* item) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (value.size() < 2) return ERR_NSF_BAD_VALUE;
  // The subtraction cannot wrap, since values shorter than the type word were refused just above.
  if (value.size() - 2 > kMaxItemValue) return ERR_NSF_VALUE_TOO_LARGE;
  return AppendChecked(n, flags, name, std::move(value), item);
}

STATUS ItemSetText(NOTEHANDLE note, std::string_view name, std::string_view text) {
  return Replace(note, name, TYPE_TEXT, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The number is stored as the raw 8 bytes it has in memory, the form that ItemGetNumber loads
// again.
STATUS ItemSetNumber(NOTEHANDLE note, std::string_view name, double number) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &number, 8);
  return Replace(note, name, TYPE_NUMBER, bytes);
}

STATUS ItemSetTime(NOTEHANDLE note, std::string_view name, const TIMEDATE& time) {
  std::uint8_t bytes[8];
  std::memcpy(bytes, &time, 8);
  return Replace(note, name, TYPE_TIME, bytes);
}

STATUS ItemSetTextList(NOTEHANDLE note, std::string_view name, const std::vector<std::string_view>& entries) {
  // The entry count has to fit the 16-bit word at the head of a text list: 65535 entries pass,
  // 65536 do not. Both limits are tested before the list is built.
  if (TextListSize(entries) > kMaxItemValue || entries.size() > 0xFFFF) return ERR_NSF_VALUE_TOO_LARGE;
  return Replace(note, name, TYPE_TEXT_LIST, TextListBuild(entries));
}

STATUS ItemAppendTextList(NOTEHANDLE note, std::string_view name, std::string_view entry, bool allow_duplicates) {
  Note* n = GetNote(note);
  if (!n) return ERR_INVALID_HANDLE;
  if (STATUS s = ItemNameCheck(name)) return s;
  Item* item = n->Find(name);
  std::vector<std::string_view> entries;
  // With no item of the name, `entries` stays empty and a new list is started. An item that cannot
  // be read as text entries is refused and left unchanged.
  if (item && !ValueTextEntries(item->type(), item->data(), &entries)) return ERR_NSF_WRONG_TYPE;
  // Entries are compared byte for byte, unlike item names, so "Ann" and "ann" are two entries.
  if (!allow_duplicates && std::find(entries.begin(), entries.end(), entry) != entries.end()) return NOERROR;
  entries.push_back(entry);
  if (TextListSize(entries) > kMaxItemValue || entries.size() > 0xFFFF) return ERR_NSF_VALUE_TOO_LARGE;
  // The entries are views into the old value, so the new list must be built in full before that
  // value is replaced.
  ValueBytes value = WithType(TYPE_TEXT_LIST, TextListBuild(entries));
  // An existing item keeps its id, flags and position. Its type follows from the type word of the
  // new value, which is how a text item turns into a list.
  if (item) {
    item->value = std::move(value);  // the views into the old value are not used after this point
    return NOERROR;
  }
  return AppendChecked(n, ITEM_SUMMARY, name, std::move(value), nullptr);
}

}  // namespace plat::nsf
