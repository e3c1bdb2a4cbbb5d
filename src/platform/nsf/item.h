// Items of an open note: (name, type, flags, value) in order; several items may share a name and their
// order is kept. Names compare without regard to ASCII case. Changes stay in memory until NoteUpdate.
// A value as read here starts with its 16-bit type word; values given to the append calls do not.
#pragma once
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/memory.h"
#include "platform/nsf/types.h"

namespace plat::nsf {

struct ItemRef {
  ITEMID id = 0;
  std::uint16_t type = 0;
  std::uint16_t flags = 0;
  std::uint32_t value_length = 0;  // including the type word
};

// The first item of the name (ERR_ITEM_NOT_FOUND when none).
STATUS ItemFind(NOTEHANDLE note, std::string_view name, ItemRef* item);
// The same, with the item's value (type word first; valid as ItemValue's) found in the same step.
STATUS ItemFindValue(NOTEHANDLE note, std::string_view name, ItemRef* item, std::span<const std::uint8_t>* value);
// The next item of the same name after `previous` (ERR_ITEM_NOT_FOUND when none).
STATUS ItemFindNext(NOTEHANDLE note, ITEMID previous, std::string_view name, ItemRef* item);
// The value (type word first). The view stays valid until the item is changed or deleted or the note
// is closed.
STATUS ItemValue(NOTEHANDLE note, ITEMID item, std::span<const std::uint8_t>* value);
// Name, flags, type and value length (type word included) of an item; any out may be null.
STATUS ItemQuery(NOTEHANDLE note, ITEMID item, std::string* name, std::uint16_t* flags, std::uint16_t* type,
                 std::uint32_t* value_length);
// Changes the flags of an item.
STATUS ItemFlagsSet(NOTEHANDLE note, ITEMID item, std::uint16_t flags);

struct ItemView {
  ITEMID id;
  std::string_view name;
  std::uint16_t flags;
  std::uint16_t type;
  std::span<const std::uint8_t> value;  // type word first
};
// Calls `visit` for each item in order; a non-zero status stops the scan and is returned. The callback
// must not change the note.
using ItemVisitor = std::function<STATUS(const ItemView& item)>;
STATUS ItemScan(NOTEHANDLE note, const ItemVisitor& visit);

bool ItemIsPresent(NOTEHANDLE note, std::string_view name);
// Deletes every item of the name (ERR_ITEM_NOT_FOUND when there is none).
STATUS ItemDelete(NOTEHANDLE note, std::string_view name);
STATUS ItemDeleteById(NOTEHANDLE note, ITEMID item);

// Appends an item after the existing ones. The value is checked against the layout of its type; a bad
// value, an oversized value or a bad name changes nothing.
STATUS ItemAppend(NOTEHANDLE note, std::uint16_t flags, std::string_view name, std::uint16_t type,
                  std::span<const std::uint8_t> value, ITEMID* item = nullptr);
// Appends a value handed over as a memory block: the block holds the type word, then the value, in its
// first `length` bytes. On success the note owns the block and the handle is no longer valid; on failure
// it stays the caller's.
STATUS ItemAppendBlock(NOTEHANDLE note, std::uint16_t flags, std::string_view name, MEMHANDLE block,
                       std::uint32_t length, ITEMID* item = nullptr);

// Replace every item of the name with one summary item of that type.
STATUS ItemSetText(NOTEHANDLE note, std::string_view name, std::string_view text);
STATUS ItemSetNumber(NOTEHANDLE note, std::string_view name, double number);
STATUS ItemSetTime(NOTEHANDLE note, std::string_view name, const TIMEDATE& time);
STATUS ItemSetTextList(NOTEHANDLE note, std::string_view name, const std::vector<std::string_view>& entries);
// Appends one entry to the first item of the name (a text item becomes a text list); creates a summary
// text list when there is none. Without `allow_duplicates` an entry already present is not added again.
STATUS ItemAppendTextList(NOTEHANDLE note, std::string_view name, std::string_view entry,
                          bool allow_duplicates = true);

// The first item of the name as text: text, the first entry of a text list, or a number or time
// formatted; cut to `max_length` bytes. ERR_ITEM_NOT_FOUND when there is no item of the name.
STATUS ItemGetText(NOTEHANDLE note, std::string_view name, std::string* text, std::size_t max_length = 65535);
// Number of entries of the first item of the name (1 for a single value, 0 when absent).
std::uint16_t ItemGetTextListCount(NOTEHANDLE note, std::string_view name);
STATUS ItemGetTextListEntry(NOTEHANDLE note, std::string_view name, std::uint16_t index, std::string* entry,
                            std::size_t max_length = 65535);
// The first item of the name as one text: entries of lists joined by `separator`; numbers and times
// formatted; a note-reference list as 32-digit universal ids; cut to `max_length` bytes.
STATUS ItemConvertToText(NOTEHANDLE note, std::string_view name, std::string_view separator, std::string* text,
                         std::size_t max_length = 65535);
// The same for an item's value (type word first).
STATUS ValueToText(std::span<const std::uint8_t> value, std::string_view separator, std::string* text,
                   std::size_t max_length = 65535);
// The first item of the name as a number (the first entry of a number list), else `default_value`.
double ItemGetNumber(NOTEHANDLE note, std::string_view name, double default_value = 0.0);
// The first item of the name as a time (the first entry of a time list); false when there is none.
bool ItemGetTime(NOTEHANDLE note, std::string_view name, TIMEDATE* time);

// Text forms of numbers as the store writes them ("3", "3.25", "1.5E+20").
std::string NumberToText(double number);

}  // namespace plat::nsf
