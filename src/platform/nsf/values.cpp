// Item value layouts: validation per data type, text lists and the stored file object.
#include "platform/nsf/values.h"

#include <algorithm>

#include "platform/charset/lmbcs.h"

namespace plat::nsf {

// Each field is loaded at its own stored offset, because the struct in memory is padded and can't
// be copied over the 36 bytes whole. Both outputs may be null and are set only after the last
// check, so a false result leaves them untouched. The name is a view into `data` and lives no
// longer than it does.
bool FileObjectRead(std::span<const std::uint8_t> data, FileObject* object, std::string_view* name) {
  if (data.size() < kFileObjectSize) return false;
  FileObject o;
  o.ObjectType = LoadLE16(data, 0);
  o.ObjectId = LoadLE32(data, 2);
  o.FileNameLength = LoadLE16(data, 6);
  o.HostType = LoadLE16(data, 8);
  o.CompressionType = LoadLE16(data, 10);
  o.FileAttributes = LoadLE16(data, 12);
  o.Flags = LoadLE16(data, 14);
  o.FileSize = LoadLE32(data, 16);
  o.FileCreated = LoadRaw<TIMEDATE>(data, 20);
  o.FileModified = LoadRaw<TIMEDATE>(data, 28);
  // The name length is known only now, hence a second size check: a 10-byte name needs 46 bytes.
  // Bytes after the name are accepted.
  if (data.size() < kFileObjectSize + o.FileNameLength) return false;
  if (object) *object = o;
  if (name) *name = {reinterpret_cast<const char*>(data.data()) + kFileObjectSize, o.FileNameLength};
  return true;
}

// The order and widths here must match the offsets in FileObjectRead. The stored name length comes
// from `name`; `object.FileNameLength` is ignored.
void FileObjectWrite(const FileObject& object, std::string_view name, std::vector<std::uint8_t>* out) {
  AppendLE16(*out, object.ObjectType);
  AppendLE32(*out, object.ObjectId);
  AppendLE16(*out, static_cast<std::uint16_t>(name.size()));
  AppendLE16(*out, object.HostType);
  AppendLE16(*out, object.CompressionType);
  AppendLE16(*out, object.FileAttributes);
  AppendLE16(*out, object.Flags);
  AppendLE32(*out, object.FileSize);
  AppendRaw(*out, object.FileCreated);
  AppendRaw(*out, object.FileModified);
  out->insert(out->end(), name.begin(), name.end());
}

// The byte bound of six times the limit refuses very long input before its characters are counted.
STATUS ItemNameCheck(std::string_view name) {
  // The limit counts characters: a name may hold multi-byte LMBCS characters.
  if (name.empty() || name.find('\0') != std::string_view::npos || name.size() > kMaxItemName * 6 ||
      charset::CountLmbcsChars(name) > kMaxItemName)
    return ERR_NSF_ITEM_NAME;
  return NOERROR;
}

namespace {

// A list or range value: u16 list entries, u16 range entries, then entries of `entry` bytes and range
// pairs of twice that.
bool RangeFits(std::span<const std::uint8_t> data, std::size_t entry) {
  if (data.size() < 4) return false;
  std::size_t lists = LoadLE16(data, 0), ranges = LoadLE16(data, 2);
  // One entry and one range of 8-byte values need exactly 4 + 8 + 16 = 28 bytes; a shorter or
  // longer value is refused.
  return data.size() == 4 + lists * entry + ranges * 2 * entry;
}

}  // namespace

STATUS ValueCheck(std::uint16_t type, std::span<const std::uint8_t> data) {
  if (data.size() > kMaxItemValue) return ERR_NSF_VALUE_TOO_LARGE;
  bool fits = true;
  switch (type) {
    case TYPE_NUMBER:
    case TYPE_TIME:
      fits = data.size() == 8;
      break;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE:
      fits = RangeFits(data, 8);
      break;
    case TYPE_TEXT_LIST:
      // The temporary view is used only for its verdict, so the check and later readers share one
      // definition of a well-formed list.
      fits = TextListView().Read(type, data);
      break;
    case TYPE_NOTEREF_LIST:
      // The size test comes first because the count word can be read only when two bytes are
      // there.
      fits = data.size() >= 2 && data.size() == 2 + LoadLE16(data, 0) * sizeof(UNIVERSALNOTEID);
      break;
    case TYPE_OBJECT:
      fits = FileObjectRead(data, nullptr);
      break;
    default:
      break;
  }
  return fits ? NOERROR : ERR_NSF_BAD_VALUE;
}

// Entries are counted one at a time as they prove to fit, which keeps ForEach inside `data` even
// after a false result. With lengths 3 and 2 the text starts at 6 and must end at 11; given only
// 10 bytes, the result is false and Count() is 1.
bool TextListView::Read(std::uint16_t type, std::span<const std::uint8_t> data) {
  *this = TextListView();
  const char* base = reinterpret_cast<const char*>(data.data());
  if (type == TYPE_TEXT) {
    text_ = base;
    single_size_ = data.size();
    count_ = 1;
    return true;
  }
  if (type != TYPE_TEXT_LIST || data.size() < 2) return false;
  const std::size_t declared = LoadLE16(data, 0);
  std::size_t pos = 2 + 2 * declared;
  if (data.size() < pos) return false;
  // Set even for a list of no entries: a non-null `lengths_` is what tells a list from a single
  // text.
  lengths_ = data.data() + 2;
  text_ = base + pos;
  for (std::size_t i = 0; i < declared; ++i) {
    const std::size_t length = LoadLE16(data, 2 + 2 * i);
    if (pos + length > data.size()) return false;
    ++count_;
    pos += length;
  }
  // Trailing bytes make the list bad although all its entries were counted.
  return pos == data.size();
}

// A text value has no length table, so its size comes from `single_size_`.
std::string_view TextListView::First() const {
  if (!count_) return {};
  return lengths_ ? std::string_view(text_, LoadU16(lengths_)) : std::string_view(text_, single_size_);
}

// Entries "ab" and "cd" joined by ", " into 5 bytes give "ab, c". The result is a view into `out`,
// without a terminating NUL.
std::string_view TextListView::Join(std::string_view separator, std::span<char> out) const {
  std::size_t n = 0;
  bool first = true;
  const auto add = [&](std::string_view part) {
    const std::size_t take = std::min(part.size(), out.size() - n);
    if (take) std::memcpy(out.data() + n, part.data(), take);
    n += take;
  };
  ForEach([&](std::string_view entry) {
    // Once `out` is full the remaining entries are passed over, since ForEach can't be stopped
    // early.
    if (n == out.size() && !first) return;
    if (!first) add(separator);
    first = false;
    add(entry);
  });
  return std::string_view(out.data(), n);
}

// Entries are collected whatever Read answered, so a caller that needs a complete list must test
// the result.
bool ValueTextEntries(std::uint16_t type, std::span<const std::uint8_t> data, std::vector<std::string_view>* entries) {
  entries->clear();
  TextListView list;
  const bool good = list.Read(type, data);
  list.ForEach([&](std::string_view entry) { entries->push_back(entry); });
  return good;
}

// All lengths go before any text, as Read expects: "abc" and "de" give the count 2, the lengths 3
// and 2, then "abcde", 11 bytes in all.
std::vector<std::uint8_t> TextListBuild(const std::vector<std::string_view>& entries) {
  std::vector<std::uint8_t> out;
  AppendLE16(out, static_cast<std::uint16_t>(entries.size()));
  for (auto e : entries) AppendLE16(out, static_cast<std::uint16_t>(e.size()));
  for (auto e : entries) out.insert(out.end(), e.begin(), e.end());
  return out;
}

// Must stay in step with TextListBuild: two bytes for the count, and two more per entry for its
// length.
std::size_t TextListSize(const std::vector<std::string_view>& entries) {
  std::size_t total = 2;
  for (auto e : entries) total += 2 + e.size();
  return total;
}

}  // namespace plat::nsf
