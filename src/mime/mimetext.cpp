// The MIME text decoder (see mimetext.h).
//
// Decoding runs in two steps. The first undoes the transfer encoding and turns line ends and tabs into
// what the HTML import expects; it yields units that are either bytes of the text or finished inserts.
// The second applies the character rules to the bytes: complete UTF-8 sequences pass, any other byte of
// 128 or more in a UTF-8 (or ASCII) part becomes a character reference, and the remote-image check
// watches for "src=" values. The result grows as needed, so no input can run past it.
#include "mime/mimetext.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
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

// One decoded unit: a byte that the character rules still judge (`nbsp` when it may stand for a
// non-breaking space), or a finished insert.
struct Units {
  explicit Units(std::size_t expected) {
    bytes.reserve(expected);
    kind.reserve(expected);
  }
  std::string bytes;
  std::vector<std::uint8_t> kind;  // 0 byte, 1 byte that may be &nbsp;, 2 finished insert
  void Byte(char c, std::uint8_t k) {
    bytes += c;
    kind.push_back(k);
  }
  void Insert(std::string_view text) { Run(text, 2); }
  void Run(std::string_view text, std::uint8_t k) {
    bytes.append(text);
    kind.insert(kind.end(), text.size(), k);
  }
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
  const auto special = [&](char c) { return c == '\r' || (c == '\n' && plain) || (c == '\t' && tabs); };
  for (std::size_t i = 0; i < in.size();) {
    std::size_t j = i;
    while (j < in.size() && !special(in[j])) ++j;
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

STATUS ApplyRules(const Units& u, Rules& r, std::string& out) {
  const std::string_view text = u.bytes;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::uint8_t kind = u.kind[i];
    const auto b = static_cast<unsigned char>(text[i]);
    if (kind == 2) {
      out += text[i];
      continue;
    }
    if (r.check_remote && (b == 's' || b == 'S') && RemoteSource(text, i)) {
      std::string ok;
      nsf::ItemGetText(r.note, "$DelayedImagesOK", &ok, 16);
      if (!plat::EqualsNoCase(plat::TrimView(ok), "ok")) return kMimeRemoteImagesRefused;
      r.check_remote = false;  // accepted once: no further checks
    }
    if (b < 128) {
      // A run of ASCII bytes that need nothing: copied at once.
      std::size_t j = i;
      while (j < text.size() && static_cast<unsigned char>(text[j]) < 128 &&
             !(r.check_remote && (text[j] == 's' || text[j] == 'S')) &&
             !(r.plain && (text[j] == '<' || text[j] == '>' || text[j] == '&')))
        ++j;
      if (j > i) {
        out.append(text.substr(i, j - i));
        i = j - 1;
        continue;
      }
      if (r.plain && b == '<') out += "&lt;";
      else if (r.plain && b == '>') out += "&gt;";
      else if (r.plain && b == '&') out += "&amp;";
      else out += text[i];
      continue;
    }
    if (r.utf8_like) {
      // A byte order mark is dropped.
      if (b == 0xEF && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0xBB &&
          static_cast<unsigned char>(text[i + 2]) == 0xBF && u.kind[i + 1] != 2 && u.kind[i + 2] != 2) {
        i += 2;
        continue;
      }
      // A whole UTF-8 sequence passes.
      const int n = SequenceLength(b);
      bool whole = n > 0 && i + n <= text.size();
      for (int k = 1; whole && k < n; ++k)
        whole = u.kind[i + k] != 2 && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      if (whole) {
        out.append(text.substr(i, n));
        i += n - 1;
        continue;
      }
    }
    if (b == 160 && kind == 1) {
      out += "&nbsp;";
    } else if (r.utf8_like) {
      // Not UTF-8: the byte as a character reference.
      if (const char* name = EntityNameForCode(b)) out += std::string("&") + name + ";";
      else out += "&#" + std::to_string(b) + ";";
    } else {
      out += text[i];
    }
  }
  return NOERROR;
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
  Units units(body.size() + body.size() / 8 + 16);
  switch (encoding) {
    case Encoding::kQuotedPrintable: DecodeQuotedPrintable(body, units); break;
    case Encoding::kBase64: {
      std::string decoded(body.size() * 3 / 4 + 3, '\0');
      const std::uint32_t n =
          DecodeBase64(body, std::span(reinterpret_cast<std::uint8_t*>(decoded.data()), decoded.size()));
      decoded.resize(n);
      DecodeLines(decoded, units, rules.plain, false, 1);
      break;
    }
    case Encoding::kBinary: DecodeBinary(body, units); break;
    case Encoding::kPlain: DecodeLines(body, units, rules.plain, true, 0); break;
  }
  std::free(attachment);
  std::string text;
  if (STATUS s = ApplyRules(units, rules, text)) return s;
  // 7. Other character sets into UTF-8.
  if (encoding != Encoding::kBinary && !rules.utf8_like && charset_id != plat::charset::kCharsetUtf8 &&
      charset_id != plat::charset::kCharsetUsAscii) {
    if (STATUS s = ToUtf8(charset_id, text)) return s;
    SetImportOptions("CharEncoding='utf8' ");
  }
  // 8. The result.
  char* result = static_cast<char*>(std::malloc(text.size() + 2));
  if (!result) return plat::ERR_NO_MEMORY;
  std::memcpy(result, text.data(), text.size());
  result[text.size()] = '\0';
  result[text.size() + 1] = '\0';
  *out_text = result;
  *out_length = static_cast<std::uint32_t>(text.size());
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
