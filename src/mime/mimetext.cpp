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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

#include "mime/mimepart.h"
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

// Buffers kept by each thread between decodings, so that a large part does not fault in fresh pages for
// every intermediate copy; one larger than kScratchKeep is released after use.
constexpr std::size_t kScratchKeep = std::size_t{16} << 20;

struct Scratch {
  std::string bytes;
  std::vector<std::pair<std::size_t, std::size_t>> inserts;
  std::vector<std::size_t> nbsp;
  std::unique_ptr<std::uint8_t[]> decoded;
  std::size_t decoded_size = 0;

  std::uint8_t* Decoded(std::size_t n) {
    if (n > decoded_size) {
      decoded.reset(new (std::nothrow) std::uint8_t[n]);
      decoded_size = decoded ? n : 0;
    }
    return decoded.get();
  }
  void Trim() {
    if (bytes.capacity() > kScratchKeep) std::string().swap(bytes);
    if (inserts.capacity() * sizeof(inserts[0]) > kScratchKeep) decltype(inserts)().swap(inserts);
    if (nbsp.capacity() * sizeof(std::size_t) > kScratchKeep) decltype(nbsp)().swap(nbsp);
    if (decoded_size > kScratchKeep) {
      decoded.reset();
      decoded_size = 0;
    }
  }
};

// The calling thread's buffers (out of line, so that the hot loops hold plain references).
[[gnu::noinline]] Scratch& ThreadScratch() {
  thread_local Scratch scratch;
  return scratch;
}

// The decoded text: bytes that the character rules still judge, and finished inserts (line ends, tab
// blanks, binary bytes) that pass as they are. Inserts are kept as ranges of `bytes`, and of the bytes
// that may be judged, only a 160 that may stand for a non-breaking space (it came from an encoding) is
// remembered by its position.
struct Units {
  Units(Scratch& s, std::size_t expected) : bytes(s.bytes), inserts(s.inserts), nbsp(s.nbsp) {
    bytes.clear();
    inserts.clear();
    nbsp.clear();
    bytes.reserve(expected);
  }
  std::string& bytes;
  std::vector<std::pair<std::size_t, std::size_t>>& inserts;  // [start, end), in order, never adjacent
  std::vector<std::size_t>& nbsp;                             // in order
  // `k`: 0 a byte as it stood, 1 a byte that may be &nbsp;, 2 a finished insert.
  void Byte(char c, std::uint8_t k) {
    if (k == 2) return Insert(std::string_view(&c, 1));
    if (k == 1 && c == '\xA0') nbsp.push_back(bytes.size());
    bytes += c;
  }
  void Insert(std::string_view text) {
    const std::size_t at = bytes.size();
    bytes.append(text);
    if (!inserts.empty() && inserts.back().second == at) inserts.back().second = bytes.size();
    else inserts.emplace_back(at, bytes.size());
  }
  void Run(std::string_view text, std::uint8_t k) {
    if (k == 2) return Insert(text);
    const std::size_t at = bytes.size();
    bytes.append(text);
    if (k != 1) return;
    for (const void* p = std::memchr(text.data(), 0xA0, text.size()); p;) {
      const std::size_t i = static_cast<std::size_t>(static_cast<const char*>(p) - text.data());
      nbsp.push_back(at + i);
      p = std::memchr(text.data() + i + 1, 0xA0, text.size() - i - 1);
    }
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
    std::copy_n(text.data(), n, data_ + size_);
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

void DecodeQuotedPrintable(std::string_view in, Units& u) {
  std::size_t i = 0;
  if (in.size() > 9 && StartsNoCase(in, 0, "=EF=BB=BF")) i = 9;
  while (i < in.size()) {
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
          u.Insert(std::string_view("\0", 1));
          i += 6;
        } else {
          u.Byte(b, 1);
          i += 3;
        }
        continue;
      }
      u.Byte(c, 0);
      ++i;
    } else if (c == '\r' || c == '\n') {
      u.Insert(std::string_view(" \0", 2));
      i += (c == '\r' && i + 1 < in.size() && in[i + 1] == '\n') ? 2 : 1;
    } else if (c == '\t') {
      u.Insert("   ");
      ++i;
    } else {
      u.Byte(c, 0);
      ++i;
    }
  }
}

// Base64 and 7-bit or 8-bit text: CR LF (or a lone LF) as a line end; tabs as three blanks in text.
void DecodeLines(std::string_view in, Units& u, bool plain, bool tabs, std::uint8_t byte_kind) {
  bool special[256] = {};
  special[static_cast<unsigned char>('\r')] = true;
  special[static_cast<unsigned char>('\n')] = plain;
  special[static_cast<unsigned char>('\t')] = tabs;
  const bool only_cr = !plain && !tabs;
  for (std::size_t i = 0; i < in.size();) {
    std::size_t j = i;
    if (only_cr) {
      const void* cr = std::memchr(in.data() + i, '\r', in.size() - i);
      j = cr ? static_cast<std::size_t>(static_cast<const char*>(cr) - in.data()) : in.size();
    } else {
      while (j < in.size() && !special[static_cast<unsigned char>(in[j])]) ++j;
    }
    if (j > i) u.Run(in.substr(i, j - i), byte_kind);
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
      u.Byte(c, byte_kind);  // a lone CR
      i = j + 1;
    }
  }
}

void DecodeBinary(std::string_view in, Units& u) {
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '\r') {
      u.Insert(std::string_view("\0", 1));
      if (i + 1 < in.size() && in[i + 1] == '\n') ++i;
    } else {
      u.Insert(in.substr(i, 1));
    }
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
bool RemoteSource(std::string_view text, std::size_t at) {
  if (text.size() - at <= 11 || plat::AsciiLower(text[at + 1]) != 'r' || plat::AsciiLower(text[at + 2]) != 'c' ||
      text[at + 3] != '=')
    return false;
  std::size_t v = at + 4;
  if (text[v] == '"' || text[v] == '\'') ++v;
  return !StartsNoCase(text, v, "cid:");
}

// Eight bytes at a time: whether any of them is 128 or more, or one of the bytes the stop table holds
// ("s" and "S" while remote sources are checked; "<", ">" and "&" in a plain-text part).
constexpr std::uint64_t Repeated(char c) { return 0x0101010101010101ull * static_cast<unsigned char>(c); }
constexpr std::uint64_t HasZeroByte(std::uint64_t v) { return (v - 0x0101010101010101ull) & ~v & 0x8080808080808080ull; }
bool BlockNeedsLook(std::uint64_t v, bool remote, bool plain) {
  std::uint64_t look = v & 0x8080808080808080ull;
  if (remote) look |= HasZeroByte(v ^ Repeated('s')) | HasZeroByte(v ^ Repeated('S'));
  if (plain) look |= HasZeroByte(v ^ Repeated('<')) | HasZeroByte(v ^ Repeated('>')) | HasZeroByte(v ^ Repeated('&'));
  return look != 0;
}

// Whether byte `at` of the units is part of an insert; `from` is the first insert range that ends after
// some position at or before `at`.
bool InInsert(const Units& u, std::size_t from, std::size_t at) {
  for (std::size_t k = from; k < u.inserts.size() && u.inserts[k].first <= at; ++k)
    if (at < u.inserts[k].second) return true;
  return false;
}

STATUS ApplyRules(const Units& u, Rules& r, Output& out) {
  const std::string_view text = u.bytes;
  if (!out.Reserve(text.size() + text.size() / 4 + 2)) return plat::ERR_NO_MEMORY;
  // The ASCII bytes that end a run copied at once: "s" while remote images are checked, and "<", ">" and
  // "&" in a plain-text part.
  bool stop[128] = {};
  const auto set_stops = [&] {
    stop[static_cast<unsigned char>('s')] = stop[static_cast<unsigned char>('S')] = r.check_remote;
    stop[static_cast<unsigned char>('<')] = stop[static_cast<unsigned char>('>')] =
        stop[static_cast<unsigned char>('&')] = r.plain;
  };
  set_stops();
  bool ok = true;
  std::size_t next = 0;       // the first insert range that ends after i
  std::size_t next_nbsp = 0;  // the first position in u.nbsp at or after i
  for (std::size_t i = 0; ok && i < text.size(); ++i) {
    while (next < u.inserts.size() && u.inserts[next].second <= i) ++next;
    if (next < u.inserts.size() && u.inserts[next].first <= i) {
      // A finished insert passes as it is.
      ok = out.Append(text.substr(i, u.inserts[next].second - i));
      i = u.inserts[next].second - 1;
      continue;
    }
    const std::size_t insert_at = next < u.inserts.size() ? u.inserts[next].first : text.size();
    const auto b = static_cast<unsigned char>(text[i]);
    if (r.check_remote && (b == 's' || b == 'S') && RemoteSource(text, i)) {
      std::string accepted;
      nsf::ItemGetText(r.note, "$DelayedImagesOK", &accepted, 16);
      if (!plat::EqualsNoCase(plat::TrimView(accepted), "ok")) return kMimeRemoteImagesRefused;
      r.check_remote = false;  // accepted once: no further checks
      set_stops();
    }
    // A run of bytes that need nothing (ASCII bytes, and whole UTF-8 sequences in a UTF-8 part) is copied
    // at once. An "s" in it is checked for a remote source as it is passed (the one at i was checked
    // above); a remote one ends the run, to be checked at the top.
    std::size_t j = i;
    if (b == 's' || b == 'S') ++j;
    while (j < insert_at) {
      while (j + 8 <= insert_at) {
        std::uint64_t block;
        std::memcpy(&block, text.data() + j, sizeof block);
        if (BlockNeedsLook(block, r.check_remote, r.plain)) break;
        j += 8;
      }
      if (j >= insert_at) break;
      const auto c = static_cast<unsigned char>(text[j]);
      if (c < 128) {
        // A stop on "s" means that remote sources are checked.
        if (!stop[c] || ((c == 's' || c == 'S') && !RemoteSource(text, j))) {
          ++j;
          continue;
        }
        break;
      }
      if (!r.utf8_like) break;
      const int n = SequenceLength(c);
      if (n == 0 || j + n > insert_at) break;
      if (c == 0xEF && static_cast<unsigned char>(text[j + 1]) == 0xBB && static_cast<unsigned char>(text[j + 2]) == 0xBF)
        break;  // a byte order mark, dropped below
      bool whole = true;
      for (int k = 1; k < n; ++k) whole = whole && (static_cast<unsigned char>(text[j + k]) & 0xC0) == 0x80;
      if (!whole) break;
      j += n;
    }
    if (j > i) {
      ok = out.Append(text.substr(i, j - i));
      i = j - 1;
      continue;
    }
    if (b < 128) {
      if (r.plain && b == '<') ok = out.Append("&lt;");
      else if (r.plain && b == '>') ok = out.Append("&gt;");
      else if (r.plain && b == '&') ok = out.Append("&amp;");
      else ok = out.Append(text[i]);
      continue;
    }
    if (r.utf8_like) {
      // A byte order mark is dropped.
      if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
          static_cast<unsigned char>(text[i + 2]) == 0xBF && !InInsert(u, next, i + 1) && !InInsert(u, next, i + 2)) {
        i += 2;
        continue;
      }
    }
    while (next_nbsp < u.nbsp.size() && u.nbsp[next_nbsp] < i) ++next_nbsp;
    if (b == 160 && next_nbsp < u.nbsp.size() && u.nbsp[next_nbsp] == i) {
      ok = out.Append("&nbsp;");
    } else if (r.utf8_like) {
      // Not UTF-8: the byte as a character reference.
      if (const char* name = EntityNameForCode(b)) {
        ok = out.Append('&') && out.Append(name) && out.Append(';');
      } else {
        char number[8];
        const int n = std::snprintf(number, sizeof number, "&#%u;", static_cast<unsigned>(b));
        ok = out.Append(std::string_view(number, static_cast<std::size_t>(n)));
      }
    } else {
      ok = out.Append(text[i]);
    }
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

STATUS ToUtf8(std::uint16_t charset, std::string& text) {
  std::erase(text, '\0');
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

}  // namespace

std::string MimeImportOptions() {
  std::lock_guard lock(OptionsMutex());
  return OptionsText();
}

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
    charset_id = static_cast<std::uint16_t>(CharsetIdFromName(charset.c_str(), plat::charset::kCharsetUtf8));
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
  // 6. Decoding.
  Scratch& scratch = ThreadScratch();
  struct TrimAtEnd {
    Scratch& s;
    ~TrimAtEnd() { s.Trim(); }
  } trim{scratch};
  Units units(scratch, body.size() + body.size() / 8 + 16);
  switch (encoding) {
    case Encoding::kQuotedPrintable: DecodeQuotedPrintable(body, units); break;
    case Encoding::kBase64: {
      const std::size_t room = body.size() * 3 / 4 + 3;
      std::uint8_t* decoded = scratch.Decoded(room);
      if (!decoded) {
        std::free(attachment);
        return plat::ERR_NO_MEMORY;
      }
      const std::uint32_t n = DecodeBase64(body, std::span(decoded, room));
      DecodeLines(std::string_view(reinterpret_cast<const char*>(decoded), n), units, rules.plain, false, 1);
      break;
    }
    case Encoding::kBinary: DecodeBinary(body, units); break;
    case Encoding::kPlain: DecodeLines(body, units, rules.plain, true, 0); break;
  }
  std::free(attachment);
  Output text;
  if (STATUS s = ApplyRules(units, rules, text)) return s;
  // 7. Other character sets into UTF-8.
  if (encoding != Encoding::kBinary && !rules.utf8_like && charset_id != plat::charset::kCharsetUtf8 &&
      charset_id != plat::charset::kCharsetUsAscii) {
    std::string converted(text.View());
    if (STATUS s = ToUtf8(charset_id, converted)) return s;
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
