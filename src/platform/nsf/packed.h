// Internal to the note store: the items of a note packed into one blob, as its notes row keeps them
// (column `items`), so that opening a note reads one row. For each item, in the note's order:
//
//   u16 name length, u16 flags, u32 value length (the value bytes after the type word),
//   the name, the u16 type word, the value bytes
//
// all little-endian. A note without items keeps an empty blob (or NULL). The reader checks every length
// against what is left of the blob and refuses a blob that does not end exactly after its last item.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/status.h"

namespace plat::nsf::detail {

struct Note;

inline constexpr std::size_t kPackedHeadSize = 8;  // name length, flags, value length

// One item as the blob holds it; the views point into the blob.
struct PackedItem {
  std::string_view name;
  std::uint16_t flags = 0;
  std::span<const std::uint8_t> typed_value;  // the type word, then the value bytes

  std::uint16_t type() const { return static_cast<std::uint16_t>(typed_value[0] | (typed_value[1] << 8)); }
  std::span<const std::uint8_t> data() const { return typed_value.subspan(2); }
};

// Reads the items of a blob one after another.
class PackedReader {
 public:
  explicit PackedReader(std::span<const std::uint8_t> blob) : blob_(blob) {}
  // The next item into `item`: false at the end of the blob, or when the blob is malformed (then
  // malformed() says so and no further item is read).
  bool Next(PackedItem* item);
  bool malformed() const { return malformed_; }

 private:
  std::span<const std::uint8_t> blob_;
  std::size_t at_ = 0;
  bool malformed_ = false;
};

inline bool PackedReader::Next(PackedItem* item) {
  if (malformed_ || at_ == blob_.size()) return false;
  const std::size_t left = blob_.size() - at_;
  if (left < kPackedHeadSize) {
    malformed_ = true;
    return false;
  }
  const std::uint8_t* head = blob_.data() + at_;
  const std::size_t name_length = plat::LoadU16(head);
  const std::uint16_t flags = plat::LoadU16(head + 2);
  const std::size_t value_length = plat::LoadU32(head + 4);
  // Each length is at most 32 bits, so the sum cannot wrap.
  if (left - kPackedHeadSize < name_length + 2 + value_length) {
    malformed_ = true;
    return false;
  }
  const std::uint8_t* name = head + kPackedHeadSize;
  item->name = std::string_view(reinterpret_cast<const char*>(name), name_length);
  item->flags = flags;
  item->typed_value = std::span<const std::uint8_t>(name + name_length, value_length + 2);
  at_ += kPackedHeadSize + name_length + 2 + value_length;
  return true;
}

// Calls `visit(const PackedItem&)` for each item of `blob` in order. ERR_NSF_DB_IO when the blob is
// malformed (the items before the fault have been visited); otherwise NOERROR.
template <typename Visit>
STATUS ForEachPackedItem(std::span<const std::uint8_t> blob, Visit&& visit) {
  PackedReader reader(blob);
  PackedItem item;
  while (reader.Next(&item)) visit(item);
  return reader.malformed() ? ERR_NSF_DB_IO : NOERROR;
}

// Appends one item to `out`. ERR_NSF_ITEM_NAME for a name longer than 65,535 bytes,
// ERR_NSF_BAD_VALUE for a value without a type word, ERR_NSF_VALUE_TOO_LARGE for one whose length does
// not fit 32 bits.
STATUS PackItem(std::string_view name, std::uint16_t flags, std::span<const std::uint8_t> typed_value,
                std::vector<std::uint8_t>* out);

// The blob of every item of `n` (replacing what `out` held), with the OR of the items' flags.
STATUS PackNoteItems(const Note& n, std::vector<std::uint8_t>* out, std::uint16_t* flags_union);

// Appends the items of `blob` to `n` (ERR_NSF_DB_IO when it is malformed).
STATUS UnpackNoteItems(std::span<const std::uint8_t> blob, Note* n);

}  // namespace plat::nsf::detail
