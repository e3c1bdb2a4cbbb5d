// LMBCS codec: table-driven decoding and encoding with an eight-byte ASCII fast path.
#include "platform/charset/lmbcs.h"
#include "platform/charset/utf8.h"

#include <cstring>

#include "platform/charset/lmbcs_tables.h"

namespace plat::charset {
namespace {

using detail::LeadClass;
using detail::Tables;

struct Step {
  char32_t code;
  std::uint32_t length;
};

// High byte of a UTF-16 unit in U+0800-U+FFFF that is not a surrogate.
inline bool IsPlainBmpHighByte(std::uint8_t h) { return (h >= 0x08 && h < 0xD8) || h >= 0xE0; }

inline bool IsHighSurrogate(std::uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(std::uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Decodes the character at p; `avail` >= 1 bytes are readable.
inline Step DecodeAt(const Tables& t, const std::uint8_t* p, std::size_t avail) {
  const std::uint8_t b = p[0];
  const auto cut = static_cast<std::uint32_t>(avail);
  switch (t.lead[b]) {
    case LeadClass::Self:
      return {b, 1};
    case LeadClass::High:
      return {t.high[b & 0x7F], 1};
    case LeadClass::Group2:
      if (avail < 2) return {kReplacementChar, cut};
      return {t.single[t.group_index[b]][p[1]], 2};
    case LeadClass::Group3:
      if (avail < 3) return {kReplacementChar, cut};
      if (p[1] < 0x80) return {kReplacementChar, 3};
      return {t.dbcs[t.group_index[b]][(p[1] - 0x80) * 256 + p[2]], 3};
    case LeadClass::Unicode: {
      if (avail < 3) return {kReplacementChar, cut};
      const std::uint32_t u = (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
      if (IsHighSurrogate(u)) {
        if (avail >= 6 && p[3] == 0x14) {
          const std::uint32_t low = (static_cast<std::uint32_t>(p[4]) << 8) | p[5];
          if (IsLowSurrogate(low)) return {0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), 6};
        }
        return {kReplacementChar, 3};
      }
      if (IsLowSurrogate(u)) return {kReplacementChar, 3};
      return {u, 3};
    }
    case LeadClass::Invalid:
      break;
  }
  return {kReplacementChar, 1};
}

// Writes the LMBCS form of c at out (room for 6 bytes) and returns its length.
inline std::size_t EncodeAt(const Tables& t, char32_t c, std::uint8_t* out) {
  if (c < 0x80) {
    if (t.lead[c] == LeadClass::Self) {
      out[0] = static_cast<std::uint8_t>(c);
      return 1;
    }
    out[0] = 0x14;
    out[1] = 0;
    out[2] = static_cast<std::uint8_t>(c);
    return 3;
  }
  if (c < 0x10000) {
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacementChar;
    if (const std::uint32_t e = t.encode[c]) {
      const std::uint32_t v = e >> 8;
      out[0] = static_cast<std::uint8_t>(v);
      out[1] = static_cast<std::uint8_t>(v >> 8);
      out[2] = static_cast<std::uint8_t>(v >> 16);
      return e & 0xFF;
    }
    out[0] = 0x14;
    out[1] = static_cast<std::uint8_t>(c >> 8);
    out[2] = static_cast<std::uint8_t>(c);
    return 3;
  }
  if (c > 0x10FFFF) return EncodeAt(t, kReplacementChar, out);
  const char32_t v = c - 0x10000;
  const std::uint32_t high = 0xD800 + (v >> 10);
  const std::uint32_t low = 0xDC00 + (v & 0x3FF);
  out[0] = 0x14;
  out[1] = static_cast<std::uint8_t>(high >> 8);
  out[2] = static_cast<std::uint8_t>(high);
  out[3] = 0x14;
  out[4] = static_cast<std::uint8_t>(low >> 8);
  out[5] = static_cast<std::uint8_t>(low);
  return 6;
}


// Decodes one UTF-8 sequence at p (avail >= 1). An ill-formed sequence gives U+FFFD over its maximal
// valid prefix (at least one byte), the usual replacement practice.
inline Step ReadUtf8(const std::uint8_t* p, std::size_t avail) {
  const std::uint8_t b = p[0];
  if (b < 0x80) return {b, 1};
  std::uint32_t need;
  char32_t c;
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
    c = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    c = b & 0x0F;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    c = b & 0x07;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementChar, 1};
  }
  for (std::uint32_t i = 1; i <= need; ++i) {
    if (i >= avail) return {kReplacementChar, i};
    const std::uint8_t cb = p[i];
    if (cb < lo || cb > hi) return {kReplacementChar, i};
    lo = 0x80;
    hi = 0xBF;
    c = (c << 6) | (cb & 0x3F);
  }
  return {c, need + 1};
}

constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t kSpaces = 0x2020202020202020ull;

// True when all eight bytes are in 0x20-0x7F, the bytes that both directions copy unchanged.
inline bool AllPlainAscii(const std::uint8_t* p) {
  std::uint64_t w;
  std::memcpy(&w, p, 8);
  return ((w | ((w - kSpaces) & ~w)) & kHighBits) == 0;
}

// Copies whole eight-byte blocks of 0x20-0x7F from p to d, advancing both, until a block holds another
// byte or fewer than eight bytes remain.
inline void CopyPlainAsciiRun(const std::uint8_t*& p, const std::uint8_t* end, std::uint8_t*& d) {
  while (end - p >= 8 && AllPlainAscii(p)) {
    std::memcpy(d, p, 8);
    p += 8;
    d += 8;
  }
}

// True when the sequence at p is a well-formed U+FFFD rather than a replaced ill-formed sequence.
inline bool IsUtf8Fffd(const std::uint8_t* p, std::uint32_t length) {
  return length == 3 && p[0] == 0xEF && p[1] == 0xBF && p[2] == 0xBD;
}

const std::uint8_t* Bytes(std::string_view s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

}  // namespace

LmbcsChar DecodeLmbcsChar(std::string_view text) {
  if (text.empty()) return {};
  Step s = DecodeAt(detail::GetTables(), Bytes(text), text.size());
  return {s.code, static_cast<std::uint8_t>(s.length)};
}

std::size_t MeasureLmbcsChar(std::string_view text) {
  if (text.empty()) return 0;
  return DecodeAt(detail::GetTables(), Bytes(text), text.size()).length;
}

std::size_t MeasureLmbcsText(std::string_view text, std::size_t max_bytes) {
  const Tables& t = detail::GetTables();
  const std::size_t limit = max_bytes < text.size() ? max_bytes : text.size();
  const std::uint8_t* p = Bytes(text);
  std::size_t pos = 0;
  while (pos < limit) {
    std::size_t len = DecodeAt(t, p + pos, text.size() - pos).length;
    if (pos + len > limit) break;
    pos += len;
  }
  return pos;
}

std::size_t CountLmbcsChars(std::string_view text) {
  const Tables& t = detail::GetTables();
  const std::uint8_t* p = Bytes(text);
  std::size_t pos = 0, count = 0;
  while (pos < text.size()) {
    pos += DecodeAt(t, p + pos, text.size() - pos).length;
    ++count;
  }
  return count;
}

std::size_t EncodeLmbcsChar(char32_t code, char out[kMaxLmbcsCharBytes]) {
  return EncodeAt(detail::GetTables(), code, reinterpret_cast<std::uint8_t*>(out));
}

void AppendLmbcsChar(std::string& out, char32_t code) {
  char buf[kMaxLmbcsCharBytes];
  out.append(buf, EncodeLmbcsChar(code, buf));
}

void AppendLmbcsAsUtf8(std::string& out, std::string_view lmbcs) {
  // The leading bytes of 0x20-0x7F (all of most texts) are the same in UTF-8: appended as they are,
  // without making room for the worst case first.
  {
    const std::uint8_t* const b = Bytes(lmbcs);
    std::size_t plain = 0;
    while (lmbcs.size() - plain >= 8 && AllPlainAscii(b + plain)) plain += 8;
    while (plain < lmbcs.size() && b[plain] >= 0x20 && b[plain] < 0x80) ++plain;
    out.append(lmbcs.data(), plain);
    lmbcs.remove_prefix(plain);
    if (lmbcs.empty()) return;
  }
  const Tables& t = detail::GetTables();
  const std::size_t start = out.size();
  // Every input byte yields at most three output bytes.
  out.resize(start + lmbcs.size() * 3);
  auto* const base = reinterpret_cast<std::uint8_t*>(out.data()) + start;
  std::uint8_t* d = base;
  const std::uint8_t* p = Bytes(lmbcs);
  const std::uint8_t* const end = p + lmbcs.size();
  while (p < end) {
    CopyPlainAsciiRun(p, end, d);
    if (p == end) break;
    const std::uint8_t b = *p;
    if (b >= 0x20 && b < 0x80) {
      *d++ = b;
      ++p;
    } else if (b >= 0x80) {
      const std::uint32_t u = t.high_utf8[b & 0x7F];
      d[0] = static_cast<std::uint8_t>(u >> 8);
      d[1] = static_cast<std::uint8_t>(u >> 16);
      d[2] = static_cast<std::uint8_t>(u >> 24);
      d += u & 0xFF;
      ++p;
    } else if (b == 0x14 && end - p >= 3 && IsPlainBmpHighByte(p[1])) {
      // Runs of 0x14 triplets of U+0800-U+FFFF outside the surrogates (CJK and most other scripts) go
      // straight to three UTF-8 bytes each.
      do {
        const std::uint32_t u = (static_cast<std::uint32_t>(p[1]) << 8) | p[2];
        d[0] = static_cast<std::uint8_t>(0xE0 | (u >> 12));
        d[1] = static_cast<std::uint8_t>(0x80 | ((u >> 6) & 0x3F));
        d[2] = static_cast<std::uint8_t>(0x80 | (u & 0x3F));
        d += 3;
        p += 3;
      } while (end - p >= 3 && p[0] == 0x14 && IsPlainBmpHighByte(p[1]));
    } else {
      const Step s = DecodeAt(t, p, static_cast<std::size_t>(end - p));
      d += PutUtf8(s.code, d);
      p += s.length;
    }
  }
  out.resize(start + static_cast<std::size_t>(d - base));
}

std::string LmbcsToUtf8(std::string_view lmbcs) {
  std::string out;
  AppendLmbcsAsUtf8(out, lmbcs);
  return out;
}

namespace detail {

void AppendUtf8AsLmbcs(std::string& out, std::string_view utf8, char32_t replacement) {
  const Tables& t = detail::GetTables();
  const std::size_t start = out.size();
  // At most three output bytes per input byte (an invalid byte becomes a three-byte U+FFFD).
  out.resize(start + utf8.size() * 3);
  auto* const base = reinterpret_cast<std::uint8_t*>(out.data()) + start;
  std::uint8_t* d = base;
  const std::uint8_t* p = Bytes(utf8);
  const std::uint8_t* const end = p + utf8.size();
  while (p < end) {
    CopyPlainAsciiRun(p, end, d);
    if (p == end) break;
    if (*p >= 0x20 && *p < 0x80) {
      *d++ = *p++;
      continue;
    }
    const Step s = ReadUtf8(p, static_cast<std::size_t>(end - p));
    if (s.code < 0x10000 && !t.encode_page[s.code >> 8] && s.code != kReplacementChar) {
      // A page without shorter forms (most scripts): straight into the 0x14 group.
      d[0] = 0x14;
      d[1] = static_cast<std::uint8_t>(s.code >> 8);
      d[2] = static_cast<std::uint8_t>(s.code);
      d += 3;
    } else {
      d += EncodeAt(t, s.code == kReplacementChar && !IsUtf8Fffd(p, s.length) ? replacement : s.code, d);
    }
    p += s.length;
  }
  out.resize(start + static_cast<std::size_t>(d - base));
}

std::size_t Utf8SequenceLength(std::string_view text) {
  if (text.empty()) return 0;
  return ReadUtf8(Bytes(text), text.size()).length;
}

std::string Utf16ToLmbcs(std::u16string_view utf16, char32_t replacement) {
  const Tables& t = GetTables();
  std::string out(utf16.size() * 3, '\0');
  auto* const base = reinterpret_cast<std::uint8_t*>(out.data());
  std::uint8_t* d = base;
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    char32_t c = utf16[i];
    if (IsHighSurrogate(c) && i + 1 < utf16.size() && IsLowSurrogate(utf16[i + 1])) {
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      c = replacement;
    }
    d += EncodeAt(t, c, d);
  }
  out.resize(static_cast<std::size_t>(d - base));
  return out;
}

}  // namespace detail

void AppendUtf8AsLmbcs(std::string& out, std::string_view utf8) {
  detail::AppendUtf8AsLmbcs(out, utf8, kReplacementChar);
}

std::string Utf8ToLmbcs(std::string_view utf8) {
  std::string out;
  AppendUtf8AsLmbcs(out, utf8);
  return out;
}

std::u16string LmbcsToUtf16(std::string_view lmbcs) {
  const Tables& t = detail::GetTables();
  std::u16string out;
  out.reserve(lmbcs.size());
  const std::uint8_t* p = Bytes(lmbcs);
  std::size_t pos = 0;
  while (pos < lmbcs.size()) {
    const Step s = DecodeAt(t, p + pos, lmbcs.size() - pos);
    if (s.code < 0x10000) {
      out.push_back(static_cast<char16_t>(s.code));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((s.code - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((s.code - 0x10000) & 0x3FF)));
    }
    pos += s.length;
  }
  return out;
}

std::string Utf16ToLmbcs(std::u16string_view utf16) { return detail::Utf16ToLmbcs(utf16, kReplacementChar); }

}  // namespace plat::charset
