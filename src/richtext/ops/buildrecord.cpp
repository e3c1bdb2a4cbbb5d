// Shared pieces of the element builders: record headers, the stop-at-first-failure write sequence and
// the property-string readers.
#include "richtext/ops/buildrecord.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "richtext/records/writer.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace rtbuild {

std::size_t Record::FinishTo(std::uint8_t* out) const {
  const std::size_t n = size_;
  switch (form_) {
    case Form::kWord:
    case Form::kLong:
      if (n > 0xFFFE) return 0;
      break;
    case Form::kByte:
      if (n > 0xFF) return 0;
      break;
  }
  if (n) std::memcpy(out, data(), n);
  switch (form_) {
    case Form::kWord:
      plat::StoreU16(out, signature_);
      plat::StoreU16(out + 2, static_cast<std::uint16_t>(n));
      break;
    case Form::kByte:
      out[0] = static_cast<std::uint8_t>(signature_);
      out[1] = static_cast<std::uint8_t>(n);
      break;
    case Form::kLong:
      plat::StoreU16(out, signature_);
      plat::StoreU32(out + 2, static_cast<std::uint32_t>(n));
      break;
  }
  if (n & 1) out[n] = 0;
  return n + (n & 1);
}

bool Record::Finish(Bytes* out) const {
  out->resize(size_ + 1);
  const std::size_t n = FinishTo(out->data());
  out->resize(n);
  return n != 0;
}

bool Sequence::WriteRaw(const void* bytes, std::uint16_t signature, std::size_t length) {
  if (!ok()) return false;
  if (length > 0xFFFE) {
    status_ = plat::ERR_NOT_FOUND;
    return false;
  }
  status_ = AppendCDRecord(bytes, signature, static_cast<std::uint16_t>(length), out_);
  return ok();
}

bool Sequence::WriteRun(std::span<const WriterRecord> records) {
  if (!ok()) return false;
  status_ = AppendCDRecords(records, out_);
  return ok();
}

bool Sequence::Write(const Record& record) {
  if (!ok()) return false;
  // Most records are short: they are finished on the stack, a long one in a vector of its size.
  std::uint8_t small[512];
  Bytes large;
  std::uint8_t* bytes = small;
  if (record.size() + 1 > sizeof small) {
    large.resize(record.size() + 1);
    bytes = large.data();
  }
  const std::size_t n = record.FinishTo(bytes);
  if (n == 0) {
    status_ = plat::ERR_NOT_FOUND;  // longer than a record can be: nothing written
    return false;
  }
  return WriteRaw(bytes, record.signature(), n);
}

bool Sequence::Begin(std::uint16_t inner, std::uint16_t version) {
  if (ok()) status_ = AppendCDBegin(inner, version, out_);
  return ok();
}
bool Sequence::End(std::uint16_t inner, std::uint16_t version) {
  if (ok()) status_ = AppendCDEnd(inner, version, out_);
  return ok();
}
bool Sequence::Text(std::string_view text, const std::uint8_t* header) {
  if (!ok()) return false;
  if (text.size() > 0xFFF0) text = text.substr(0, 0xFFF0);
  status_ = AppendCDText(text.data(), static_cast<std::uint16_t>(text.size()), header, out_);
  return ok();
}
bool Sequence::Color(std::uint8_t signature, std::uint32_t rgb, std::uint16_t flags) {
  if (ok()) status_ = AppendCDColor(signature, rgb, flags, out_);
  return ok();
}

bool Value(const char* properties, const char* key, std::string* value) {
  if (!properties || !*properties) return false;
  // On the stack, uninitialised: the readers run for every cell and record of a build, and a
  // thread-local buffer costs a lookup of the thread's block per call from this shared library.
  char buffer[kPropertyValueCap + 1];
  if (!GetPropertyValueN(properties, key, std::span<char>(buffer))) return false;
  if (value) *value = buffer;
  return true;
}

std::string ValueOr(const char* properties, const char* key, const char* fallback) {
  std::string v;
  return Value(properties, key, &v) ? v : std::string(fallback);
}

bool Has(const char* properties, const char* key) { return Value(properties, key, nullptr); }

bool HasKeyStarting(const char* properties, std::string_view prefix, bool match_case) {
  if (!properties || prefix.empty()) return false;
  // The keys as the property tokeniser finds them (values, quoted or not, are passed over); a key takes
  // at least two characters of the text ("k="), which bounds how many there can be.
  const auto most = static_cast<std::uint16_t>(std::min<std::size_t>(std::strlen(properties) / 2 + 1, 0xFFFF));
  std::vector<const char*> keys(most);
  std::vector<std::uint16_t> lengths(most);
  const std::uint16_t count = TokenizePropertyString(properties, keys.data(), lengths.data(), most);
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::string_view key(keys[i], lengths[i] - 1u);  // the length counts the '='
    if (key.size() >= prefix.size() &&
        (match_case ? key.substr(0, prefix.size()) == prefix : StartsNoCase(key, prefix)))
      return true;
  }
  return false;
}

bool Contains(const char* text, const char* needle) { return text && needle && FindNoCase(text, needle) != nullptr; }

bool StartsNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && strncasecmp(text.data(), prefix.data(), prefix.size()) == 0;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool YesNo(const char* properties, const char* key) {
  std::string v;
  return Value(properties, key, &v) && EqualsNoCase(v, "yes");
}

namespace {

// Per character: its lower case (ASCII letters only, as the property readers compare), and whether the
// position after it may begin a key (it is neither a letter, a digit nor a quote character of
// IsPropertyQuote).
struct PropertyCharTables {
  std::uint8_t lower[256] = {};
  bool breaks[256] = {};
  // Per character, for the index's scan: its letter's bit in the sets (lower case, codes 64 to 127; 0
  // for any other) and all ones when the position after it may begin a key.
  struct Scan {
    std::uint64_t bit = 0;
    std::uint64_t key_after = 0;
  };
  Scan scan[256] = {};
  constexpr PropertyCharTables() {
    for (int i = 0; i < 256; ++i) {
      lower[i] = static_cast<std::uint8_t>(i >= 'A' && i <= 'Z' ? i - 'A' + 'a' : i);
      const bool alnum = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || (i >= '0' && i <= '9');
      const bool quote = i == '\'' || i == '"' || i == '|' || i == '~';
      breaks[i] = !alnum && !quote;
      scan[i].bit = lower[i] >> 6 == 1 ? std::uint64_t{1} << (lower[i] & 63) : 0;
      scan[i].key_after = breaks[i] ? ~std::uint64_t{0} : 0;
    }
  }
};
constexpr PropertyCharTables kPropertyChars;

}  // namespace

PropertyIndex::PropertyIndex(const char* properties) : text_(properties) {
  if (!properties) return;
  std::uint64_t key_position = ~std::uint64_t{0};  // all ones at a key position (the string's start)
  std::uint64_t anywhere = 0;
  std::uint64_t key_start = 0;
  for (const auto* at = reinterpret_cast<const unsigned char*>(properties); *at; ++at) {
    const PropertyCharTables::Scan& ch = kPropertyChars.scan[*at];
    anywhere |= ch.bit;
    key_start |= ch.bit & key_position;
    key_position = ch.key_after;
  }
  anywhere_ = anywhere;
  key_start_ = key_start;
}

bool PropertyIndex::FindValue(const char* key, std::string_view* value) const {
  const auto* text = reinterpret_cast<const unsigned char*>(text_);
  const auto* k = reinterpret_cast<const unsigned char*>(key);
  const unsigned char first = kPropertyChars.lower[k[0]];
  for (const unsigned char* at = text; *at; ++at) {
    if (kPropertyChars.lower[*at] != first || (at != text && !kPropertyChars.breaks[at[-1]])) continue;
    // The string's end stops the comparison too: its zero lowers to itself, no key character does.
    std::size_t i = 1;
    while (k[i] && kPropertyChars.lower[at[i]] == kPropertyChars.lower[k[i]]) ++i;
    if (k[i]) {
      if (!at[i]) return false;  // the rest of the string is shorter than the key
      continue;
    }
    const char* v = reinterpret_cast<const char*>(at + i);
    char stop = ' ';
    if (*v == '\'' || *v == '"' || *v == '|' || *v == '~') stop = *v++;
    std::size_t n = 0;
    while (n < kPropertyValueCap && v[n] && v[n] != stop) ++n;
    *value = std::string_view(v, n);
    return true;
  }
  return false;
}

std::uint32_t InchesToTwips(const std::string& text) {
  const double inches = std::strtod(text.c_str(), nullptr);
  if (!(inches > 0)) return 0;
  const double twips = inches * 1440.0;
  return twips >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(twips);
}

long Decimal(const std::string& text) { return std::strtol(text.c_str(), nullptr, 10); }

namespace {
bool HexWord(std::string_view text, std::uint32_t* word) {
  std::uint32_t v = 0;
  for (char ch : text) {
    const int d = std::isdigit(static_cast<unsigned char>(ch)) ? ch - '0'
                  : std::isxdigit(static_cast<unsigned char>(ch)) ? (std::toupper(static_cast<unsigned char>(ch)) - 'A' + 10)
                                                                  : -1;
    if (d < 0) return false;
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *word = v;
  return true;
}
}  // namespace

bool ParseReplicaId(std::string_view text, std::uint8_t out[8]) {
  std::uint32_t high = 0, low = 0;
  if (text.size() != 16 || !HexWord(text.substr(0, 8), &high) || !HexWord(text.substr(8), &low)) return false;
  plat::StoreU32(out, low);
  plat::StoreU32(out + 4, high);
  return true;
}

bool ParseUnid(std::string_view text, std::uint8_t out[16]) {
  std::uint32_t w[4] = {};
  if (text.size() != 32) return false;
  for (int i = 0; i < 4; ++i)
    if (!HexWord(text.substr(8 * i, 8), &w[i])) return false;
  // Text order: second, first, fourth, third word.
  plat::StoreU32(out, w[1]);
  plat::StoreU32(out + 4, w[0]);
  plat::StoreU32(out + 8, w[3]);
  plat::StoreU32(out + 12, w[2]);
  return true;
}

Record SharedImageReference(std::uint16_t signature, std::uint32_t flags, std::string_view image,
                            std::string_view server, std::string_view file, std::string_view replica) {
  Record r(signature, 26, Form::kWord);
  r.U32(4, flags);
  r.U16(8, 3);
  r.U16(10, 19);
  r.U16(12, static_cast<std::uint16_t>(image.size()));
  r.U16(14, static_cast<std::uint16_t>(server.size()));
  r.U16(16, static_cast<std::uint16_t>(file.size()));
  r.Append(server);
  r.Append(file);
  std::uint8_t id[8] = {};
  ParseReplicaId(replica, id);
  r.Append(id, 8);
  r.Append(image);
  return r;
}

ScopedWorkBlock::~ScopedWorkBlock() {
  if (block_) PoolReleaseBlock(session_, block_);
}

}  // namespace rtbuild
