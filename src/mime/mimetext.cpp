// The MIME text decoder (see mimetext.h).
//
// Decoding runs in two steps. The first undoes the transfer encoding and turns line ends and tabs into
// what the HTML import expects; it yields units that are either bytes of the text or finished inserts.
// The second applies the character rules to the bytes: complete UTF-8 sequences pass, any other byte of
// 128 or more in a UTF-8 (or ASCII) part becomes a character reference, and the remote-image check
// watches for "src=" values. The result grows as needed, so no input can run past it. The intermediate
// buffers are kept by the thread between calls, and the result is written straight into the buffer
// that the caller receives.
#include "mime/mimetext.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "mime/mimepart.h"
#include "platform/charset/charset_names.h"
#include "platform/charset/translate.h"
#include "platform/core/text.h"
#include "platform/nsf/item.h"
#include "richtext/records/attachments.h"
#include "session/base64.h"
#include "session/entities.h"
#include "session/identifiers.h"

namespace {

namespace nsf = plat::nsf;
using plat::NOERROR;
using plat::STATUS;

std::mutex& OptionsMutex() {
  static std::mutex m;
  return m;
}
std::string& OptionsText() {
  static std::string text;
  return text;
}
void SetImportOptions(std::string text) {
  std::lock_guard lock(OptionsMutex());
  OptionsText() = std::move(text);
}

enum class Encoding { kPlain, kQuotedPrintable, kBase64, kBinary };

// A growable byte area that is never zero-filled. A growth that fails is remembered and every later
// write is dropped, so that the decoder answers "no memory" once, at the end.
class ByteArea {
 public:
  char* data() { return data_.get(); }
  const char* data() const { return data_.get(); }
  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool failed() const { return failed_; }
  void Clear() {
    size_ = 0;
    failed_ = false;
  }
  // Room for `n` more bytes after the end.
  bool Room(std::size_t n) { return n <= capacity_ - size_ || Grow(n); }
  void Append(const char* text, std::size_t n) {
    if (n == 0 || !Room(n)) return;
    std::memcpy(data_.get() + size_, text, n);
    size_ += n;
  }
  void Push(char c) {
    if (Room(1)) data_[size_++] = c;
  }
  // Sets the size after bytes were written in place (at most the capacity).
  void Resize(std::size_t n) { size_ = std::min(n, capacity_); }
  void Release() {
    data_.reset();
    size_ = capacity_ = 0;
  }

 private:
  bool Grow(std::size_t n) {
    if (failed_) return false;
    const std::size_t want = std::max(size_ + n, capacity_ * 2);
    std::unique_ptr<char[]> grown(new (std::nothrow) char[want]);
    if (!grown) {
      failed_ = true;
      return false;
    }
    if (size_) std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = want;
    return true;
  }

  std::unique_ptr<char[]> data_;
  std::size_t size_ = 0, capacity_ = 0;
  bool failed_ = false;
};

// Buffers kept by each thread between decodings, so that a large part does not fault in fresh pages for
// every intermediate copy; one larger than kScratchKeep is released after use.
constexpr std::size_t kScratchKeep = std::size_t{16} << 20;

struct Scratch {
  ByteArea bytes;
  std::vector<std::pair<std::size_t, std::size_t>> inserts;
  std::vector<std::size_t> nbsp;
  ByteArea decoded;

  void Trim() {
    if (bytes.capacity() > kScratchKeep) bytes.Release();
    if (inserts.capacity() * sizeof(inserts[0]) > kScratchKeep) decltype(inserts)().swap(inserts);
    if (nbsp.capacity() * sizeof(std::size_t) > kScratchKeep) decltype(nbsp)().swap(nbsp);
    if (decoded.capacity() > kScratchKeep) decoded.Release();
  }
};

// The calling thread's buffers (out of line, so that the hot loops hold plain references).
[[gnu::noinline]] Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// The decoded text: bytes that the character rules still judge, and finished inserts (line ends, tab
// blanks, binary bytes) that pass as they are. Inserts are kept as ranges of `bytes`. Of the bytes that
// are judged, a 160 that came from an encoding may stand for a non-breaking space: in a base64 part
// every one did (`every_nbsp`); in a quoted-printable part only those written "=A0", kept by position.
struct Units {
  Units(Scratch& s, std::size_t expected) : bytes(s.bytes), inserts(s.inserts), nbsp(s.nbsp) {
    bytes.Clear();
    inserts.clear();
    nbsp.clear();
    bytes.Room(expected);
  }
  ByteArea& bytes;
  // [start, end), in order; adjacent ones are merged, except CR LF pairs (below).
  std::vector<std::pair<std::size_t, std::size_t>>& inserts;
  std::vector<std::size_t>& nbsp;  // in order
  bool every_nbsp = false;
  // The text holds its line ends as CR LF pairs, each of which stands for one NUL, and has no inserts:
  // base64 HTML is decoded in place, and the rules pass turns the pairs into NULs as it meets them.
  bool pair_line_ends = false;

  void Run(std::string_view text) { bytes.Append(text.data(), text.size()); }
  void Byte(char c) { bytes.Push(c); }
  // A byte an encoding produced.
  void Encoded(char c) {
    if (c == '\xA0') nbsp.push_back(bytes.size());
    bytes.Push(c);
  }
  void Insert(std::string_view text) {
    const std::size_t at = bytes.size();
    bytes.Append(text.data(), text.size());
    if (bytes.size() != at) MarkInsert(at, bytes.size());
  }
  // Bytes [at, end) already written are an insert.
  void MarkInsert(std::size_t at, std::size_t end) {
    if (!inserts.empty() && inserts.back().second == at) inserts.back().second = end;
    else inserts.emplace_back(at, end);
  }
};

// The result, grown in a buffer of its own that becomes the caller's (std::free).
class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { std::free(data_); }
  bool Reserve(std::size_t n) {
    if (n <= capacity_) return true;
    char* grown = static_cast<char*>(std::realloc(data_, n));
    if (!grown) return false;
    data_ = grown;
    capacity_ = n;
    return true;
  }
  bool Append(std::string_view text) {
    const std::size_t n = text.size();
    if (n > capacity_ - size_ && !Reserve(std::max(capacity_ * 2, size_ + n + 2))) return false;
    if (n) std::memcpy(data_ + size_, text.data(), n);
    size_ += n;
    return true;
  }
  bool Append(char c) { return Append(std::string_view(&c, 1)); }
  std::string_view View() const { return {data_, size_}; }
  // Gives the buffer away with two NUL bytes after the text.
  char* Release(std::size_t* length) {
    if (!Reserve(size_ + 2)) return nullptr;
    data_[size_] = '\0';
    data_[size_ + 1] = '\0';
    *length = size_;
    char* out = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return out;
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// Scanning eight bytes at a time. A mask flags, in the high bit of each byte of a word (byte 0 the
// lowest), the bytes a scan stops at; the lowest flag always marks a true stop (a false one can only
// follow a true one, through the borrow), so the first stop is found exactly. Bytes past the end of the
// text read as 0, which no scan stops at.
constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;
constexpr std::uint64_t Repeated(char c) { return kOnes * static_cast<unsigned char>(c); }
constexpr std::uint64_t ZeroBytes(std::uint64_t v) { return (v - kOnes) & ~v & kHighBits; }
constexpr std::uint64_t Bytes(std::uint64_t v, char c) { return ZeroBytes(v ^ Repeated(c)); }

// Eight bytes of `text` from `at` (fewer than eight when `end` comes first, the rest read as 0).
std::uint64_t LoadWord(const char* text, std::size_t at, std::size_t end) {
  std::uint64_t v = 0;
  if (end - at >= 8) std::memcpy(&v, text + at, 8);
  else std::memcpy(&v, text + at, end - at);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
  return v;
}

// The first position in [from, end) of `text` that `word` flags; `end` when none does.
template <class Word>
std::size_t FindFlagged(const char* text, std::size_t from, std::size_t end, const Word& word) {
  for (; from < end; from += 8) {
    if (const std::uint64_t m = word(LoadWord(text, from, end)))
      return from + static_cast<std::size_t>(std::countr_zero(m)) / 8;
  }
  return end;
}

std::size_t FindByte(std::string_view text, std::size_t from, char c) {
  if (from >= text.size()) return text.size();
  const void* at = std::memchr(text.data() + from, c, text.size() - from);
  return at ? static_cast<std::size_t>(static_cast<const char*>(at) - text.data()) : text.size();
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool StartsNoCase(std::string_view text, std::size_t at, std::string_view prefix) {
  return at <= text.size() && plat::StartsWithNoCase(text.substr(at), prefix);
}

// A line end in a decoded text: " <br />" in a plain-text part, a NUL byte in HTML.
void LineEnd(Units& u, bool plain) { plain ? u.Insert(" <br />") : u.Insert(std::string_view("\0", 1)); }

// Quoted-printable: runs without "=", CR, LF or a tab are copied at once. A line end of a plain-text part
// is written as in the other encodings (" <br />"), so that it outlives the NULs a plain text loses.
void DecodeQuotedPrintable(std::string_view in, Units& u, bool plain) {
  const auto word = [](std::uint64_t v) { return Bytes(v, '=') | Bytes(v, '\r') | Bytes(v, '\n') | Bytes(v, '\t'); };
  std::size_t i = 0;
  if (in.size() > 9 && StartsNoCase(in, 0, "=EF=BB=BF")) i = 9;
  while (i < in.size()) {
    const std::size_t j = FindFlagged(in.data(), i, in.size(), word);
    u.Run(in.substr(i, j - i));
    if (j == in.size()) break;
    i = j;
    const char c = in[i];
    if (c == '=') {
      if (i + 1 < in.size() && (in[i + 1] == '\r' || in[i + 1] == '\n')) {  // soft line break
        i += in[i + 1] == '\r' ? 2 : 1;
        if (in[i - 1] == '\r' && i < in.size() && in[i] == '\n') ++i;
        continue;
      }
      const int hi = i + 2 < in.size() ? HexValue(in[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(in[i + 2]) : -1;
      if (lo >= 0) {
        const char b = static_cast<char>(hi * 16 + lo);
        if (b == '\r' && StartsNoCase(in, i + 3, "=0A")) {
          LineEnd(u, plain);
          i += 6;
        } else {
          u.Encoded(b);
          i += 3;
        }
        continue;
      }
      u.Byte(c);
      ++i;
    } else if (c == '\r' || c == '\n') {
      plain ? LineEnd(u, true) : u.Insert(std::string_view(" \0", 2));
      i += (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
    } else {  // a tab
      u.Insert("   ");
      ++i;
    }
  }
}

// Base64 (into text) and 7-bit or 8-bit text: CR LF (or a lone LF) as a line end; tabs as three blanks
// in text.
void DecodeLines(std::string_view in, Units& u, bool plain, bool tabs) {
  const auto word = [&](std::uint64_t v) {
    std::uint64_t m = Bytes(v, '\r');
    if (plain) m |= Bytes(v, '\n');
    if (tabs) m |= Bytes(v, '\t');
    return m;
  };
  const bool only_cr = !plain && !tabs;
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t j = only_cr ? FindByte(in, i, '\r') : FindFlagged(in.data(), i, in.size(), word);
    u.Run(in.substr(i, j - i));
    if (j == in.size()) break;
    const char c = in[j];
    if (c == '\r' && j + 1 < in.size() && in[j + 1] == '\n') {
      LineEnd(u, plain);
      i = j + 2;
    } else if (c == '\n') {
      LineEnd(u, plain);
      i = j + 1;
    } else if (c == '\t') {
      u.Insert("   ");
      i = j + 1;
    } else {
      u.Byte(c);  // a lone CR
      i = j + 1;
    }
  }
}

// Base64 of an HTML part, decoded straight into the units; each CR LF stays in the text as a pair that
// stands for one NUL, which the rules pass writes; a lone CR stays.
void DecodeBase64Html(std::string_view body, Units& u) {
  const std::size_t room = body.size() * 3 / 4 + 3;
  if (!u.bytes.Room(room)) return;
  char* const d = u.bytes.data();
  const std::size_t n = DecodeBase64(body, std::span(reinterpret_cast<std::uint8_t*>(d), room));
  u.bytes.Resize(n);
  u.pair_line_ends = true;
}

void DecodeBinary(std::string_view in, Units& u) {
  for (std::size_t i = 0; i < in.size();) {
    const std::size_t j = FindByte(in, i, '\r');
    if (j > i) u.Insert(in.substr(i, j - i));
    if (j == in.size()) break;
    u.Insert(std::string_view("\0", 1));
    i = j + 1;
    if (i < in.size() && in[i] == '\n') ++i;
  }
}

int SequenceLength(unsigned char b) {
  if (b >= 194 && b <= 223) return 2;
  if (b >= 224 && b <= 239) return 3;
  if (b >= 240 && b <= 244) return 4;
  return 0;
}

struct Rules {
  bool utf8_like = true;
  bool plain = false;
  bool check_remote = true;
  nsf::NOTEHANDLE note = 0;
};

// A "src=" at `at` whose value is not a "cid:" reference.
// `size` is the length of the text as the rules see it (see Units::pair_line_ends).
bool RemoteSource(std::string_view text, std::size_t at, std::size_t size) {
  if (size - at <= 11 || plat::AsciiLower(text[at + 1]) != 'r' || plat::AsciiLower(text[at + 2]) != 'c' ||
      text[at + 3] != '=')
    return false;
  std::size_t v = at + 4;
  if (text[v] == '"' || text[v] == '\'') ++v;
  return !StartsNoCase(text, v, "cid:");
}

// A byte of 128 or more that is not part of a whole UTF-8 sequence: "&nbsp;" for a 160 that came from an
// encoding; in a UTF-8 part a character reference; else the byte.
bool AppendJudged(Output& out, const Units& u, bool utf8_like, std::size_t at, unsigned char b,
                  std::size_t& next_nbsp) {
  if (b == 160) {
    while (next_nbsp < u.nbsp.size() && u.nbsp[next_nbsp] < at) ++next_nbsp;
    if (u.every_nbsp || (next_nbsp < u.nbsp.size() && u.nbsp[next_nbsp] == at)) return out.Append("&nbsp;");
  }
  if (!utf8_like) return out.Append(static_cast<char>(b));
  if (const char* name = EntityNameForCode(b)) return out.Append('&') && out.Append(name) && out.Append(';');
  const char number[] = {'&', '#', static_cast<char>('0' + b / 100), static_cast<char>('0' + b / 10 % 10),
                         static_cast<char>('0' + b % 10), ';'};
  return out.Append(std::string_view(number, sizeof number));
}

// Whether every byte of 128 or more in the eight bytes `v` belongs to a two-byte UTF-8 sequence (lead
// byte 194 to 223, then one byte 128 to 191) lying wholly inside them.
constexpr bool WholeTwoByteSequences(std::uint64_t v) {
  const std::uint64_t high = v & kHighBits;
  const std::uint64_t follow = high & ~(v << 1);       // 10xxxxxx
  const std::uint64_t lead = high & (v << 1) & ~(v << 2);  // 110xxxxx
  const std::uint64_t overlong = Bytes(v & Repeated('\xFE'), '\xC0');  // 192 and 193
  return high == (lead | follow) && (lead << 8) == follow && (lead >> 56) == 0 && overlong == 0;
}

// Whether a byte of the units that the rules judge (outside every insert) starts a remote source. Each
// "src=" is found by its "=", so that the rules pass itself need not stop at every "s".
bool HasRemoteSource(const Units& u) {
  const std::string_view text(u.bytes.data(), u.bytes.size());
  for (std::size_t q = FindByte(text, 0, '='); q < text.size(); q = FindByte(text, q + 1, '=')) {
    if (q < 3 || (text[q - 3] | 0x20) != 's') continue;
    const std::size_t at = q - 3;
    if (u.pair_line_ends) {
      // Each CR LF pair after `at` is one byte to the rules. They matter only within the last 24 bytes:
      // further back, at most half of the bytes after `at` are pairs, which leaves more than 11.
      std::size_t pairs = 0;
      if (text.size() - at < 24)
        for (std::size_t k = at; k + 1 < text.size(); ++k) pairs += text[k] == '\r' && text[k + 1] == '\n';
      if (RemoteSource(text, at, text.size() - pairs)) return true;
      continue;
    }
    const auto after = std::upper_bound(u.inserts.begin(), u.inserts.end(), at,
                                        [](std::size_t p, const auto& range) { return p < range.second; });
    if (after != u.inserts.end() && after->first <= at) continue;  // inside an insert
    if (RemoteSource(text, at, text.size())) return true;
  }
  return false;
}

// The stops of the character rules in eight bytes: in a UTF-8 part, bytes of 128 or more unless all of
// those are whole two-byte sequences; in any other part every byte of 128 or more; "<", ">" and "&"
// in a plain-text part; CR in a text with CR LF pairs.
template <bool kUtf8, bool kPlain, bool kPairs>
std::uint64_t RuleStops(std::uint64_t v) {
  std::uint64_t m = v & kHighBits;
  if constexpr (kUtf8) m &= WholeTwoByteSequences(v) ? 0 : ~std::uint64_t{0};
  if constexpr (kPlain) m |= Bytes(v, '<') | Bytes(v, '>') | Bytes(v, '&');
  if constexpr (kPairs) m |= Bytes(v, '\r');
  return m;
}

// The first stop of the character rules in [from, end), sixteen bytes at a time where SSE2 is there.
template <bool kUtf8, bool kPlain, bool kPairs>
std::size_t FindRuleStop(const char* p, std::size_t from, std::size_t end) {
#if defined(__SSE2__)
  const auto eq = [](__m128i v, char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
  const auto top = [&eq](__m128i v, char mask, char c) {
    return static_cast<unsigned>(_mm_movemask_epi8(eq(_mm_and_si128(v, _mm_set1_epi8(mask)), c)));
  };
  for (; end - from >= 16; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + from));
    unsigned m = static_cast<unsigned>(_mm_movemask_epi8(v));
    if constexpr (kUtf8) {
      const unsigned lead = top(v, '\xE0', '\xC0');    // 110xxxxx
      const unsigned follow = top(v, '\xC0', '\x80');  // 10xxxxxx
      const unsigned overlong = top(v, '\xFE', '\xC0');  // 192 and 193
      if (m == (lead | follow) && (lead << 1) == follow && overlong == 0) m = 0;
    }
    if constexpr (kPlain)
      m |= static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(eq(v, '<'), eq(v, '>')), eq(v, '&'))));
    if constexpr (kPairs) m |= static_cast<unsigned>(_mm_movemask_epi8(eq(v, '\r')));
    if (m) return from + static_cast<std::size_t>(std::countr_zero(m));
  }
#endif
  return FindFlagged(p, from, end, RuleStops<kUtf8, kPlain, kPairs>);
}

// The character rules over the bytes [i, end) between two inserts (with kPairs, over a text whose line
// ends are CR LF pairs, each written as one NUL). The scan stops only where a byte needs a look; longer
// whole sequences pass at the stop, and the bytes passed are copied at once when the scan meets a byte
// it must change, and at the end.
template <bool kUtf8, bool kPlain, bool kPairs>
bool JudgeStretch(const Units& u, std::size_t i, std::size_t end, Output& out, std::size_t& next_nbsp) {
  const std::string_view text(u.bytes.data(), u.bytes.size());
  const char* const p = text.data();
  std::size_t copied = i;  // bytes [copied, j) passed and not yet written
  for (std::size_t j = i; j < end;) {
    j = FindRuleStop<kUtf8, kPlain, kPairs>(p, j, end);
    if (j == end) break;
    const auto c = static_cast<unsigned char>(p[j]);
    if (kPairs && c == '\r') {
      if (j + 1 < end && p[j + 1] == '\n') {
        if (!out.Append(text.substr(copied, j - copied)) || !out.Append('\0')) return false;
        j += 2;
        copied = j;
      } else {
        ++j;  // a lone CR stays
      }
      continue;
    }
    if (c < 128) {
      if (!out.Append(text.substr(copied, j - copied)) ||
          !out.Append(c == '<' ? "&lt;" : c == '>' ? "&gt;" : "&amp;"))
        return false;
      copied = ++j;
      continue;
    }
    if constexpr (kUtf8) {
      const int n = SequenceLength(c);
      if (n != 0 && j + static_cast<std::size_t>(n) <= end) {
        if (c == 0xEF && p[j + 1] == '\xBB' && p[j + 2] == '\xBF') {
          // A byte order mark is dropped.
          if (!out.Append(text.substr(copied, j - copied))) return false;
          j += 3;
          copied = j;
          continue;
        }
        bool whole = true;
        for (int m = 1; m < n; ++m) whole = whole && (static_cast<unsigned char>(p[j + m]) & 0xC0) == 0x80;
        if (whole) {
          j += static_cast<std::size_t>(n);
          continue;
        }
      }
    }
    if (!out.Append(text.substr(copied, j - copied)) || !AppendJudged(out, u, kUtf8, j, c, next_nbsp)) return false;
    copied = ++j;
  }
  return out.Append(text.substr(copied, end - copied));
}

// The character rules over the units: remote sources refused unless accepted, each stretch between
// inserts judged, and the inserts passed as they are.
STATUS ApplyRules(const Units& u, Rules& r, Output& out) {
  const std::size_t size = u.bytes.size();
  if (!out.Reserve(size + size / 4 + 2)) return plat::ERR_NO_MEMORY;
  if (r.check_remote && HasRemoteSource(u)) {
    std::string accepted;
    nsf::ItemGetText(r.note, "$DelayedImagesOK", &accepted, 16);
    if (!plat::EqualsNoCase(plat::TrimView(accepted), "ok")) return kMimeRemoteImagesRefused;
    r.check_remote = false;  // accepted once: no further checks
  }
  std::size_t next_nbsp = 0;
  if (u.pair_line_ends) {
    const bool done = r.utf8_like ? (r.plain ? JudgeStretch<true, true, true>(u, 0, size, out, next_nbsp)
                                             : JudgeStretch<true, false, true>(u, 0, size, out, next_nbsp))
                                  : (r.plain ? JudgeStretch<false, true, true>(u, 0, size, out, next_nbsp)
                                             : JudgeStretch<false, false, true>(u, 0, size, out, next_nbsp));
    return done ? NOERROR : plat::ERR_NO_MEMORY;
  }
  const auto judge = r.utf8_like ? (r.plain ? JudgeStretch<true, true, false> : JudgeStretch<true, false, false>)
                                 : (r.plain ? JudgeStretch<false, true, false> : JudgeStretch<false, false, false>);
  bool ok = true;
  std::size_t i = 0;
  for (std::size_t k = 0; ok && i < size; ++k) {
    const bool insert = k < u.inserts.size();
    const std::size_t end = insert ? u.inserts[k].first : size;
    ok = judge(u, i, end, out, next_nbsp);
    // A finished insert passes as it is.
    if (insert) ok = ok && out.Append(std::string_view(u.bytes.data() + end, u.inserts[k].second - end));
    i = insert ? u.inserts[k].second : size;
  }
  return ok ? NOERROR : plat::ERR_NO_MEMORY;
}

// The declared character set: the value after "charset=" (a quote of either kind skipped), ended by a
// line end, a quote, "<", ">", ";" or (unquoted) a blank; at most 20 characters.
bool DeclaredCharset(std::string_view headers, std::string* value) {
  const std::size_t at = FindInText(headers, "charset=");
  if (at == std::string_view::npos) return false;
  std::size_t i = at + 8;
  const bool quoted = i < headers.size() && (headers[i] == '"' || headers[i] == '\'');
  if (quoted) ++i;
  value->clear();
  for (; i < headers.size() && value->size() < 20; ++i) {
    const char c = headers[i];
    if (c == '\r' || c == '\n' || c == '"' || c == '\'' || c == '<' || c == '>' || c == ';' || c == '\0' ||
        (!quoted && (c == ' ' || c == '\t')))
      break;
    *value += c;
  }
  return true;
}

Encoding TransferEncoding(std::string_view headers) {
  std::size_t at = FindInText(headers, "Content-transfer-encoding");
  if (at == std::string_view::npos) return Encoding::kPlain;
  at += std::strlen("Content-transfer-encoding");
  while (at < headers.size() && (headers[at] == ':' || headers[at] == ' ' || headers[at] == '\t' ||
                                 headers[at] == '\r' || headers[at] == '\n'))
    ++at;
  if (StartsNoCase(headers, at, "quoted-printable")) return Encoding::kQuotedPrintable;
  if (StartsNoCase(headers, at, "base64")) return Encoding::kBase64;
  if (StartsNoCase(headers, at, "binary")) return Encoding::kBinary;
  return Encoding::kPlain;
}

// Whether the part's "Content-Disposition" header makes it an attachment: a file the message carries
// (an attached page or text file), not the message's own text.
bool DeclaredAttachment(std::string_view headers) {
  std::size_t at = FindInText(headers, "Content-Disposition");
  if (at == std::string_view::npos) return false;
  at += 19;
  while (at < headers.size() && (headers[at] == ':' || headers[at] == ' ' || headers[at] == '\t' ||
                                 headers[at] == '\r' || headers[at] == '\n'))
    ++at;
  return StartsNoCase(headers, at, "attachment");
}

// The NUL line ends cannot pass the translation: in HTML they become line feeds (removed, they would join
// the words or attributes on either side), in plain text, whose line ends are "<br />", they go.
STATUS ToUtf8(std::uint16_t charset, bool plain, std::string& text) {
  if (plain) std::erase(text, '\0');
  else std::replace(text.begin(), text.end(), '\0', '\n');
  STATUS status = NOERROR;
  plat::charset::TranslationTablePtr table = plat::charset::OpenTranslationTable(charset, &status);
  if (!table) return kMimeBadCharset;
  std::string lmbcs;
  std::string utf8;
  if (plat::charset::Translate(plat::charset::kTableToLmbcs, table.get(), text, lmbcs) != NOERROR ||
      plat::charset::Translate(plat::charset::kLmbcsToUtf8, nullptr, lmbcs, utf8) != NOERROR)
    return kMimeBadCharset;
  text = std::move(utf8);
  return NOERROR;
}

// Which byte order a declared UTF-16 set has: 1 big-endian ("utf-16be", and "utf-16" without a byte
// order mark), 2 little-endian ("utf-16le"), 0 when the set is not UTF-16.
int Utf16Order(std::string_view lowered) {
  std::string compact;
  for (const char c : lowered)
    if (c != '-' && c != '_') compact += c;
  if (compact == "utf16" || compact == "utf16be") return 1;
  if (compact == "utf16le") return 2;
  return 0;
}

// The bytes a UTF-16 part's transfer encoding carries: base64 and quoted-printable decoded (their line
// breaks belong to the encoding, never to the text), other bodies as they are.
std::string Utf16Bytes(std::string_view body, Encoding encoding) {
  std::string bytes;
  if (encoding == Encoding::kBase64) {
    bytes.resize(body.size() * 3 / 4 + 3);
    bytes.resize(DecodeBase64(body, std::span(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size())));
  } else if (encoding == Encoding::kQuotedPrintable) {
    bytes.reserve(body.size());
    for (std::size_t i = 0; i < body.size(); ++i) {
      const char c = body[i];
      if (c == '\r' || c == '\n') continue;
      const int hi = c == '=' && i + 2 < body.size() ? HexValue(body[i + 1]) : -1;
      const int lo = hi >= 0 ? HexValue(body[i + 2]) : -1;
      if (lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else if (c != '=') {  // "=" alone is a soft line break
        bytes += c;
      }
    }
  } else {
    bytes.assign(body);
  }
  return bytes;
}

// UTF-16 text (a byte order mark decides the order, else `order`) as UTF-8, through the platform's
// UTF-16 table. False when the table cannot be loaded or the translation fails.
bool Utf16ToUtf8(std::string bytes, int order, std::string& utf8) {
  if (bytes.size() >= 2) {
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    if ((b0 == 0xFE && b1 == 0xFF) || (b0 == 0xFF && b1 == 0xFE)) {
      order = b0 == 0xFE ? 1 : 2;
      bytes.erase(0, 2);
    }
  }
  if (bytes.size() % 2) bytes.pop_back();  // half a unit at the end is no character
  if (order == 1)
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
  const plat::charset::TranslationTablePtr table = plat::charset::OpenTranslationTable(plat::charset::kCharsetUnicode);
  if (!table) return false;
  std::string lmbcs;
  return plat::charset::Translate(plat::charset::kTableToLmbcs, table.get(), bytes, lmbcs) == NOERROR &&
         plat::charset::Translate(plat::charset::kLmbcsToUtf8, nullptr, lmbcs, utf8) == NOERROR;
}

}  // namespace

std::string MimeImportOptions() {
  std::lock_guard lock(OptionsMutex());
  return OptionsText();
}

void RestoreMimeImportOptions(std::string text) { SetImportOptions(std::move(text)); }

STATUS DecodeMimeTextPart(nsf::NOTEHANDLE note, nsf::ITEMID, nsf::ITEMID value_block, std::uint32_t,
                          const char* content_type, int allow_remote_images, char** out_text,
                          std::uint32_t* out_length) {
  if (out_text) *out_text = nullptr;
  if (out_length) *out_length = 0;
  if (!out_text || !out_length) return plat::ERR_BAD_PARAM;
  std::span<const std::uint8_t> value;
  if (nsf::ItemValue(note, value_block, &value) != NOERROR) return kMimeNoMatch;
  MimePartView part;
  // 1. Body parts only.
  if (!ReadMimePart(value, &part) || part.part_type != kMimePartBody) return kMimeNoMatch;
  // 2. The content type.
  Rules rules;
  rules.note = note;
  rules.check_remote = !allow_remote_images;
  const std::string_view asked = content_type ? content_type : "";
  if (!asked.empty()) {
    rules.plain = plat::EqualsNoCase(asked, "text/plain");
    if (part.headers.size() > 3) {
      if (FindInText(part.headers, asked) == std::string_view::npos) return kMimeNoMatch;
      // A file attached to the message is never taken for its text, whatever its type.
      if (DeclaredAttachment(part.headers)) return kMimeNoMatch;
    } else if (!rules.plain) {
      return kMimeNoMatch;
    }
  }
  // 3-4. Transfer encoding and character set.
  const Encoding encoding = TransferEncoding(part.headers);
  std::string charset;
  std::uint16_t charset_id = plat::charset::kCharsetUtf8;
  if (DeclaredCharset(part.headers, &charset)) {
    SetImportOptions("Charset='" + charset + "'");
    const std::string lowered = plat::ToLowerAscii(charset);
    // The standard names of mail ("iso-8859-2", "koi8-r") find their set as the page generator finds
    // them; only a name no set answers to falls back to UTF-8.
    std::int16_t named = CharsetIdFromName(charset.c_str(), 0);
    if (named <= 0) named = static_cast<std::int16_t>(plat::charset::CharsetFromStandardName(charset));
    charset_id = named > 0 ? static_cast<std::uint16_t>(named) : plat::charset::kCharsetUtf8;
    // ASCII and UTF-8 parts, and sets that name no other character set, are read as UTF-8.
    rules.utf8_like = lowered.find("ascii") != std::string::npos ||
                      (lowered.find("utf") != std::string::npos && lowered.find("16") == std::string::npos) ||
                      charset_id == plat::charset::kCharsetUtf8 || charset_id == plat::charset::kCharsetUsAscii;
  } else {
    SetImportOptions("");
  }
  // 5. The body: inline, or the attachment it names.
  std::string_view body = part.body;
  std::uint8_t* attachment = nullptr;
  if (part.flags & kMimePartBodyInDbObject) {
    const std::string name(body.substr(0, std::min<std::size_t>(body.find('\0'), 2047)));
    if (name.find('<') == std::string::npos) {
      std::uint32_t length = 0;
      if (STATUS s = ReadAttachmentToMemory(note, name.c_str(), &attachment, &length, 0)) return s;
      body = std::string_view(reinterpret_cast<const char*>(attachment), length);
    }
  }
  // UTF-16 text cannot pass the byte-wise decoding: its transfer encoding is undone and the text turned
  // into UTF-8 first, which is then decoded as an 8-bit UTF-8 part.
  Encoding decoding = encoding;
  std::string utf16_as_utf8;
  const int utf16_order = encoding == Encoding::kBinary ? 0 : Utf16Order(plat::ToLowerAscii(charset));
  if (utf16_order) {
    const bool converted = Utf16ToUtf8(Utf16Bytes(body, encoding), utf16_order, utf16_as_utf8);
    std::free(attachment);
    attachment = nullptr;
    if (!converted) return kMimeBadCharset;
    body = utf16_as_utf8;
    decoding = Encoding::kPlain;
    rules.utf8_like = true;
    charset_id = plat::charset::kCharsetUtf8;
    SetImportOptions("CharEncoding='utf8' ");
  }
  // 6. Decoding.
  Scratch& scratch = ThreadScratch();
  struct TrimAtEnd {
    Scratch& s;
    ~TrimAtEnd() { s.Trim(); }
  } trim{scratch};
  Units units(scratch, body.size() + body.size() / 8 + 16);
  scratch.decoded.Clear();
  switch (decoding) {
    case Encoding::kQuotedPrintable: DecodeQuotedPrintable(body, units, rules.plain); break;
    case Encoding::kBase64:
      units.every_nbsp = true;
      if (!rules.plain) {
        DecodeBase64Html(body, units);
      } else {
        const std::size_t room = body.size() * 3 / 4 + 3;
        if (!scratch.decoded.Room(room)) break;
        const std::uint32_t n =
            DecodeBase64(body, std::span(reinterpret_cast<std::uint8_t*>(scratch.decoded.data()), room));
        DecodeLines(std::string_view(scratch.decoded.data(), n), units, true, false);
      }
      break;
    case Encoding::kBinary: DecodeBinary(body, units); break;
    case Encoding::kPlain: DecodeLines(body, units, rules.plain, true); break;
  }
  std::free(attachment);
  if (units.bytes.failed() || scratch.decoded.failed()) return plat::ERR_NO_MEMORY;
  Output text;
  if (STATUS s = ApplyRules(units, rules, text)) return s;
  // 7. Other character sets into UTF-8.
  if (encoding != Encoding::kBinary && !rules.utf8_like && charset_id != plat::charset::kCharsetUtf8 &&
      charset_id != plat::charset::kCharsetUsAscii) {
    std::string converted(text.View());
    if (STATUS s = ToUtf8(charset_id, rules.plain, converted)) return s;
    SetImportOptions("CharEncoding='utf8' ");
    char* result = static_cast<char*>(std::malloc(converted.size() + 2));
    if (!result) return plat::ERR_NO_MEMORY;
    std::memcpy(result, converted.data(), converted.size());
    result[converted.size()] = '\0';
    result[converted.size() + 1] = '\0';
    *out_text = result;
    *out_length = static_cast<std::uint32_t>(converted.size());
    return NOERROR;
  }
  // 8. The result.
  std::size_t length = 0;
  *out_text = text.Release(&length);
  if (!*out_text) return plat::ERR_NO_MEMORY;
  *out_length = static_cast<std::uint32_t>(length);
  return NOERROR;
}

STATUS GetMimeTextAsHtml(nsf::NOTEHANDLE note, const char* item_name, const char* content_type,
                         int allow_remote_images, char** out_text, std::uint32_t* out_length, void*) {
  if (out_text) *out_text = nullptr;
  if (out_length) *out_length = 0;
  if (!note || !item_name || !out_text || !out_length) return plat::ERR_BAD_PARAM;
  std::string asked = content_type ? content_type : "";
  for (int pass = 0; pass < 2; ++pass) {
    nsf::ItemRef ref;
    if (nsf::ItemFind(note, item_name, &ref) != NOERROR) return NOERROR;
    if (ref.type != nsf::TYPE_MIME_PART) return kMimeNoMatch;
    bool unmatched = false;
    STATUS last = NOERROR;
    do {
      const STATUS s = DecodeMimeTextPart(note, ref.id, ref.id, ref.value_length, asked.c_str(),
                                          allow_remote_images, out_text, out_length);
      if (s == NOERROR || s == kMimeNotThisPart) return s;
      if (s == kMimeNoMatch) unmatched = true;
      else last = s;
    } while (nsf::ItemFindNext(note, ref.id, item_name, &ref) == NOERROR);
    if (!unmatched) return last;
    if (pass == 1 || !plat::EqualsNoCase(asked, "text/html")) return kMimeNoMatch;
    asked = "text/plain";
  }
  return kMimeNoMatch;
}
