// Item value layouts: the check that a value fits its data type, the reading and building of text
// lists, and the stored file object of attachment items.
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/nsf/types.h"

namespace plat::nsf {

// The 36-byte file object at the start of an attachment ("$FILE") item's value, followed by the name.
struct FileObject {
  std::uint16_t ObjectType = 0;  // 0: a file
  std::uint32_t ObjectId = 0;    // the database object that holds the bytes
  std::uint16_t FileNameLength = 0;
  std::uint16_t HostType = 0;
  std::uint16_t CompressionType = 0;  // 0 stored, 1 zlib deflate
  std::uint16_t FileAttributes = 0;
  std::uint16_t Flags = 0;
  std::uint32_t FileSize = 0;
  TIMEDATE FileCreated;
  TIMEDATE FileModified;
};
inline constexpr std::size_t kFileObjectSize = 36;

// Reads the file object at the start of `data` (an object item's value without its type word);
// false when the data is shorter than the object plus its name.
bool FileObjectRead(std::span<const std::uint8_t> data, FileObject* object, std::string_view* name = nullptr);
// Appends the stored form of the object (and then the name, whose length is written into the object).
void FileObjectWrite(const FileObject& object, std::string_view name, std::vector<std::uint8_t>* out);

// ERR_NSF_BAD_VALUE when the value bytes (without the type word) do not fit the layout of the type;
// ERR_NSF_VALUE_TOO_LARGE beyond the value limit. Types without a fixed layout take any bytes.
STATUS ValueCheck(std::uint16_t type, std::span<const std::uint8_t> data);
// A text or text-list value read where it lies, without copying: a text value is one entry; a list is
// its entry count, that many 16-bit lengths, then the entries one after another.
class TextListView {
 public:
  // Reads `data` (the value without its type word). False for other types, and for a list that is not
  // well formed throughout: shorter than its count and lengths, or whose entries do not end exactly at
  // its end. The entries that lie wholly inside a bad list, up to the first that does not, are still
  // given by ForEach and Count.
  bool Read(std::uint16_t type, std::span<const std::uint8_t> data);
  // Entries given by ForEach.
  std::size_t Count() const { return count_; }
  // Calls `visit(std::string_view)` for each entry in order.
  template <typename F>
  void ForEach(F&& visit) const {
    if (!lengths_) {
      if (count_) visit(std::string_view(text_, single_size_));
      return;
    }
    const char* at = text_;
    for (std::size_t i = 0; i < count_; ++i) {
      const std::size_t length = LoadU16(lengths_ + 2 * i);
      visit(std::string_view(at, length));
      at += length;
    }
  }
  // The first entry (empty when there is none).
  std::string_view First() const;
  // The entries joined by `separator`, cut to `out.size()` bytes, written into `out`.
  std::string_view Join(std::string_view separator, std::span<char> out) const;

 private:
  const std::uint8_t* lengths_ = nullptr;  // null for a text value
  const char* text_ = nullptr;
  std::size_t single_size_ = 0;
  std::size_t count_ = 0;
};

// The entries of a text or text-list value (views into `data`); false for other types or a bad list
// (the entries of a bad list up to the first that does not fit are still given).
bool ValueTextEntries(std::uint16_t type, std::span<const std::uint8_t> data, std::vector<std::string_view>* entries);
// The value of a text list (the caller keeps within the value limit).
std::vector<std::uint8_t> TextListBuild(const std::vector<std::string_view>& entries);
// The size of that value, for the caller's check against the value limit.
std::size_t TextListSize(const std::vector<std::string_view>& entries);
// ERR_NSF_ITEM_NAME for an empty name, one longer than the limit or one holding a NUL.
STATUS ItemNameCheck(std::string_view name);

// Little-endian helpers for item values (the caller keeps `at` inside the value).
inline std::uint16_t LoadLE16(std::span<const std::uint8_t> b, std::size_t at) { return plat::LoadU16(b.data() + at); }
inline std::uint32_t LoadLE32(std::span<const std::uint8_t> b, std::size_t at) { return plat::LoadU32(b.data() + at); }
inline void AppendLE16(std::vector<std::uint8_t>& out, std::uint16_t v) { ByteWriter(&out).U16(v); }
inline void AppendLE32(std::vector<std::uint8_t>& out, std::uint32_t v) { ByteWriter(&out).U32(v); }
// A fixed-size value (double, TIMEDATE, universal id) stored as it lies in memory at `at`.
template <typename T>
T LoadRaw(std::span<const std::uint8_t> b, std::size_t at) {
  T value;
  std::memcpy(&value, b.data() + at, sizeof(T));
  return value;
}
template <typename T>
void AppendRaw(std::vector<std::uint8_t>& out, const T& v) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
  out.insert(out.end(), p, p + sizeof(T));
}

}  // namespace plat::nsf
