// Shared pieces of the element builders: a record under construction (word, byte or long header), the
// sequence of writes that stops at the first failure, and the option readers the builders use on
// property strings (values, presence, yes/no, inches to twips, hexadecimal identities).
#pragma once
#include <cstdint>
#include <cstring>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/core/status.h"
#include "richtext/records/writer_run.h"

struct AlterContext;
class LSXLsiSession;
struct cdoutput_info;
struct PoolBlock;

namespace rtbuild {

using Bytes = std::vector<std::uint8_t>;

// Status of a builder that could not get its work block.
inline constexpr plat::STATUS kNoMemory = 263;

enum class Form { kWord, kByte, kLong };

// A zeroed record of `fixed` bytes whose header (signature and length) is set when it is written. Its
// bytes live inside the object while they fit (most records: no heap allocation per record), and in a
// vector once they grow past that.
class Record {
 public:
  Record(std::uint16_t signature, std::size_t fixed, Form form) : signature_(signature), form_(form) { Zeros(fixed); }
  std::uint8_t* data() { return heap_.empty() ? inline_ : heap_.data(); }
  const std::uint8_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
  std::size_t size() const { return size_; }
  std::uint16_t signature() const { return signature_; }
  void U8(std::size_t at, std::uint8_t v) { data()[Within(at, 1)] = v; }
  void U16(std::size_t at, std::uint16_t v) { plat::StoreU16(data() + Within(at, 2), v); }
  void U32(std::size_t at, std::uint32_t v) { plat::StoreU32(data() + Within(at, 4), v); }
  void Append(std::string_view text) { Append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()); }
  void Append(const std::uint8_t* p, std::size_t n) {
    if (n) std::memcpy(Grow(n), p, n);
  }
  void Zeros(std::size_t n) {
    if (n) std::memset(Grow(n), 0, n);
  }
  // The header with the exact length, then a zero pad byte when the length is odd: the bytes handed to
  // the writer. False when the record is longer than a record can be.
  bool Finish(Bytes* out) const;
  // The same bytes into `out`, which has room for size() + 1: their count (pad byte included), or 0 when
  // the record is longer than a record can be (nothing copied).
  std::size_t FinishTo(std::uint8_t* out) const;

 private:
  static constexpr std::size_t kInline = 120;
  // `at` when `n` bytes from it lie inside the record; a write past the end is a caller's fault.
  std::size_t Within(std::size_t at, std::size_t n) const {
    if (at > size_ || n > size_ - at) throw std::out_of_range("record field past its end");
    return at;
  }
  // Makes the record `n` bytes longer; the new bytes' start.
  std::uint8_t* Grow(std::size_t n) {
    const std::size_t old = size_;
    if (heap_.empty() && old + n <= kInline) {
      size_ = old + n;
      return inline_ + old;
    }
    if (heap_.empty()) heap_.assign(inline_, inline_ + old);
    heap_.resize(old + n);
    size_ = old + n;
    return heap_.data() + old;
  }

  std::uint16_t signature_;
  Form form_;
  std::size_t size_ = 0;
  std::uint8_t inline_[kInline];
  Bytes heap_;
};

// Writes through the writer until the first failure, which it keeps.
class Sequence {
 public:
  explicit Sequence(cdoutput_info* out) : out_(out) {}
  bool ok() const { return status_ == plat::NOERROR; }
  plat::STATUS status() const { return status_; }
  void Fail(plat::STATUS status) {
    if (ok()) status_ = status;
  }
  bool Write(const Record& record);
  bool WriteRaw(const void* bytes, std::uint16_t signature, std::size_t length);
  bool Begin(std::uint16_t inner, std::uint16_t version);
  bool End(std::uint16_t inner, std::uint16_t version);
  bool Text(std::string_view text, const std::uint8_t* header);
  bool Color(std::uint8_t signature, std::uint32_t rgb, std::uint16_t flags);
  // Records handed to the writer in one call (AppendCDRecords), each as WriteRaw would hand it.
  bool WriteRun(std::span<const WriterRecord> records);
  cdoutput_info* out() const { return out_; }

 private:
  cdoutput_info* out_;
  plat::STATUS status_ = plat::NOERROR;
};

// Records collected for one writer call: up to kCapacity, then handed over; Flush hands over the rest.
// Their bytes stay the caller's and must not change until they are handed over. A failure stops the
// sequence as a failed write does: later records are not written.
class RecordRun {
 public:
  static constexpr std::size_t kCapacity = 8;
  explicit RecordRun(Sequence& seq) : seq_(seq) {}
  RecordRun(const RecordRun&) = delete;
  RecordRun& operator=(const RecordRun&) = delete;
  void Add(const void* bytes, std::uint16_t signature, std::size_t length) {
    if (length > 0xFFFE) {  // as WriteRaw: longer than a record can be
      Flush();
      seq_.Fail(plat::ERR_NOT_FOUND);
      return;
    }
    if (count_ == kCapacity) Flush();
    slots_.records[count_++] = WriterRecord{bytes, signature, static_cast<std::uint16_t>(length)};
  }
  bool Flush() {
    const std::size_t n = count_;
    count_ = 0;
    return n == 0 ? seq_.ok() : seq_.WriteRun(std::span<const WriterRecord>(slots_.records, n));
  }

 private:
  // The slots are written before they are read (the first count_ of them): left unset when the run is
  // made, as a builder makes one per element.
  union Slots {
    Slots() {}
    WriterRecord records[kCapacity];
  };
  Sequence& seq_;
  Slots slots_;
  std::size_t count_ = 0;
};

// A work block of the session's pool, given back when the guard goes out of scope.
class ScopedWorkBlock {
 public:
  ScopedWorkBlock(LSXLsiSession* session, PoolBlock* block) : session_(session), block_(block) {}
  ScopedWorkBlock(const ScopedWorkBlock&) = delete;
  ScopedWorkBlock& operator=(const ScopedWorkBlock&) = delete;
  ~ScopedWorkBlock();

 private:
  LSXLsiSession* session_;
  PoolBlock* block_;
};

// A 26-byte reference to a shared image resource (class 3, resource 19) of signature `signature`: its
// flags, the lengths of the image name, server and file path, then the server, the file path, the replica
// id read from the text `replica` (zeros when it is not one) and the image name.
Record SharedImageReference(std::uint16_t signature, std::uint32_t flags, std::string_view image,
                            std::string_view server, std::string_view file, std::string_view replica);

// Property-string readers. Value: true when the key is present (the value may be empty).
bool Value(const char* properties, const char* key, std::string* value);
std::string ValueOr(const char* properties, const char* key, const char* fallback = "");
bool Has(const char* properties, const char* key);
bool Contains(const char* text, const char* needle);            // case-insensitive substring
bool StartsNoCase(std::string_view text, std::string_view prefix);
bool EqualsNoCase(std::string_view a, std::string_view b);
bool YesNo(const char* properties, const char* key);           // "Yes" in any case; default no
// Whether a key of the property string (a name followed by "=", outside any value) begins with the
// prefix; with match_case false the prefix matches without ASCII case. A word that only stands inside a
// value ("AltText='Border'") is no key.
bool HasKeyStarting(const char* properties, std::string_view prefix, bool match_case);
// One property string read once for the first letters it can hold: a builder asks it for many keys, and
// most of them are absent. A key whose first letter (without case) does not begin a key anywhere in the
// string (its start, or after a character that is neither a letter, a digit nor a quote character) is
// answered absent at once, a needle whose first letter is nowhere in the string likewise (the sets hold
// the letters of codes 64 to 127; a key or needle beginning with another character is always looked
// for). A key that may be there is looked for in the string itself, with the rules of the readers above
// (GetPropertyValueN's): the first match without ASCII case at a key position, its value quoted by its
// first character when that is a quote character (to the same character or the end), else up to the
// first space or the end, at most kPropertyValueCap characters. Needles go to Contains above.
class PropertyIndex {
 public:
  explicit PropertyIndex(const char* properties);
  const char* text() const { return text_; }
  // The key's value as a view into the property string; false when the key is absent.
  bool ValueView(const char* key, std::string_view* value) const {
    return MayHaveKey(key) && FindValue(key, value);
  }
  bool Value(const char* key, std::string* value) const {
    std::string_view v;
    if (!ValueView(key, &v)) return false;
    if (value) value->assign(v);
    return true;
  }
  bool Has(const char* key) const {
    std::string_view v;
    return ValueView(key, &v);
  }
  bool YesNo(const char* key) const {
    std::string_view v;
    return ValueView(key, &v) && EqualsNoCase(v, "yes");
  }
  bool Contains(const char* needle) const {
    return text_ && needle && In(anywhere_, needle[0]) && rtbuild::Contains(text_, needle);
  }

 private:
  static unsigned char Lower(char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
  }
  // Whether the letter may be in the set: those of codes 64 to 127 are looked up, any other may be.
  static bool In(std::uint64_t set, char ch) {
    const unsigned char c = Lower(ch);
    if (c == 0) return false;
    return (c >> 6) != 1 || ((set >> (c & 63)) & 1u) != 0;
  }
  bool MayHaveKey(const char* key) const { return text_ && *text_ && key && In(key_start_, key[0]); }
  bool FindValue(const char* key, std::string_view* value) const;

  const char* text_;
  std::uint64_t key_start_ = 0;  // letters (lower case, codes 64 to 127) that begin a key position
  std::uint64_t anywhere_ = 0;   // letters (lower case, codes 64 to 127) anywhere in the string
};

// Inches read as a decimal number, converted to twips and truncated.
std::uint32_t InchesToTwips(const std::string& text);
// The decimal value at the start of the text (0 when none).
long Decimal(const std::string& text);
// 16 hexadecimal digits: the last 8 give the first 32-bit word. False for another text.
bool ParseReplicaId(std::string_view text, std::uint8_t out[8]);
// 32 hexadecimal digits, the text form of four words written second, first, fourth, third.
bool ParseUnid(std::string_view text, std::uint8_t out[16]);

}  // namespace rtbuild
