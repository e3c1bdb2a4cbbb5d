// The character set a document names for itself (see document_charset.h).
#include "htmlimport/document_charset.h"

#include <strings.h>

#include <algorithm>

#include "htmlimport/cleaner_settings.h"
#include "platform/charset/charset_names.h"
#include "platform/charset/translate.h"
#include "platform/charset/utf8.h"

namespace {

namespace cs = plat::charset;

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

bool StartsNoCase(std::string_view text, std::size_t at, std::string_view word) {
  return text.size() - at >= word.size() && EqualsNoCase(text.substr(at, word.size()), word);
}

std::string_view Trim(std::string_view v) {
  while (!v.empty() && IsSpace(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsSpace(v.back())) v.remove_suffix(1);
  return v;
}

// One attribute of a tag from `at`: its name and value; `at` moves past it. False at the tag's end.
bool NextAttribute(std::string_view text, std::size_t& at, std::string_view& name, std::string_view& value) {
  while (at < text.size() && (IsSpace(text[at]) || text[at] == '/')) ++at;
  if (at >= text.size() || text[at] == '>') return false;
  const std::size_t name_start = at;
  while (at < text.size() && !IsSpace(text[at]) && text[at] != '=' && text[at] != '>' &&
         (at == name_start || text[at] != '/'))
    ++at;
  name = text.substr(name_start, at - name_start);
  value = {};
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (at >= text.size() || text[at] != '=') return true;
  ++at;
  while (at < text.size() && IsSpace(text[at])) ++at;
  if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
    const char quote = text[at++];
    const std::size_t end = text.find(quote, at);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    value = text.substr(at, stop - at);
    at = end == std::string_view::npos ? text.size() : end + 1;
  } else {
    const std::size_t value_start = at;
    while (at < text.size() && !IsSpace(text[at]) && text[at] != '>') ++at;
    value = text.substr(value_start, at - value_start);
  }
  return true;
}

// The charset named in a Content-Type value ("text/html; charset=x"), or empty.
std::string_view CharsetOfContent(std::string_view content) {
  for (std::size_t at = 0; at + 7 <= content.size(); ++at) {
    if (!StartsNoCase(content, at, "charset")) continue;
    std::size_t i = at + 7;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i >= content.size() || content[i] != '=') continue;
    ++i;
    while (i < content.size() && IsSpace(content[i])) ++i;
    if (i < content.size() && (content[i] == '"' || content[i] == '\'')) ++i;
    const std::size_t start = i;
    while (i < content.size() && !IsSpace(content[i]) && content[i] != ';' && content[i] != '"' && content[i] != '\'')
      ++i;
    return content.substr(start, i - start);
  }
  return {};
}

// The charset that the first meta element giving one names, within the start of the document.
std::string_view MetaCharset(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t open = text.find('<', at);
    if (open == std::string_view::npos) break;
    if (text.compare(open, 4, "<!--") == 0) {
      const std::size_t close = text.find("-->", open + 4);
      if (close == std::string_view::npos) break;
      at = close + 3;
      continue;
    }
    std::size_t i = open + 1;
    if (!StartsNoCase(text, i, "meta") || i + 4 >= text.size() || !(IsSpace(text[i + 4]) || text[i + 4] == '/')) {
      at = open + 1;
      continue;
    }
    i += 4;
    std::string_view name;
    std::string_view value;
    std::string_view charset;
    std::string_view content;
    bool content_type = false;
    while (NextAttribute(text, i, name, value)) {
      if (EqualsNoCase(name, "charset") && charset.empty()) charset = Trim(value);
      else if (EqualsNoCase(name, "content") && content.empty()) content = value;
      else if ((EqualsNoCase(name, "http-equiv") || EqualsNoCase(name, "name")) &&
               EqualsNoCase(Trim(value), "content-type"))
        content_type = true;
    }
    if (!charset.empty()) return charset;
    if (content_type) {
      const std::string_view named = CharsetOfContent(content);
      if (!named.empty()) return named;
    }
    at = i;
  }
  return {};
}

}  // namespace

document_charset_info SniffDocumentCharset(std::string_view start) {
  document_charset_info info;
  if (start.size() >= 3 && start.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    info.encoding = kCleanerUtf8;
    return info;
  }
  if (start.size() >= 2 && (start.compare(0, 2, "\xFF\xFE") == 0 || start.compare(0, 2, "\xFE\xFF") == 0)) {
    info.encoding = kCleanerUtf8;
    info.convert = true;
    info.source = start[0] == '\xFF' ? 1 : 2;
    return info;
  }
  const std::string_view name = MetaCharset(start.substr(0, kDocumentCharsetScan));
  if (name.empty() || name.size() > 40) return info;
  // A document that calls itself UTF-16 without a byte-order mark is read as UTF-8, as a browser does.
  static constexpr std::string_view kUtf8Names[] = {"utf-8", "utf8", "unicode-1-1-utf-8", "utf-16",
                                                    "utf-16le", "utf-16be", "unicode"};
  for (const std::string_view known : kUtf8Names)
    if (EqualsNoCase(name, known)) {
      info.encoding = kCleanerUtf8;
      return info;
    }
  // The Western sets need nothing: the cleaner's UTF-8 reading already takes each byte that starts no
  // UTF-8 character as that Latin-1 character (0x80 to 0x9F as Windows-1252), and a page that mixes
  // UTF-8 text into a Latin-1 one keeps both.
  static constexpr std::string_view kLatinNames[] = {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1",
                                                     "l1",         "windows-1252", "cp1252", "us-ascii",
                                                     "ascii",      "x-cp1252"};
  for (const std::string_view known : kLatinNames)
    if (EqualsNoCase(name, known)) return info;
  info.from_meta = true;
  // Any other set that the platform translates and in which markup keeps its ASCII form. Web pages name
  // Shift_JIS by labels that the platform's table lacks; the set they mean is its Windows form.
  static constexpr std::string_view kShiftJisNames[] = {"shift_jis", "shift-jis", "sjis", "x-sjis", "ms_kanji",
                                                        "csshiftjis"};
  std::uint16_t charset = cs::CharsetFromStandardName(name);
  for (const std::string_view known : kShiftJisNames)
    if (EqualsNoCase(name, known)) charset = cs::CharsetFromStandardName("windows-31j");
  // UTF-7 is never taken from a document (as in browsers): it would turn "+ADw-" in plain text into markup.
  constexpr std::uint16_t kCharsetUtf7 = 170;
  // Any other spelling of the Western sets is left as they are (above); ASCII is read as Windows-1252 too.
  if (charset == cs::kCharsetUsAscii || charset == cs::kCharsetLatin1 || charset == cs::kCharsetWindows1252)
    return document_charset_info{};
  if (charset == 0 || charset == cs::kCharsetUtf8 || charset == kCharsetUtf7 || charset == cs::kCharsetBase64 ||
      !cs::CharsetKeepsAscii(charset))
    return document_charset_info{};
  info.encoding = kCleanerUtf8;
  info.convert = true;
  info.source = 3;
  info.charset = charset;
  return info;
}

namespace {

bool IsWellFormedUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t size = c >= 0xC2 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF5 ? 4 : 0;
    if (size == 0 || size > text.size() - i) return false;
    std::uint32_t value = c & (size == 2 ? 0x1F : size == 3 ? 0x0F : 0x07);
    for (std::size_t k = 1; k < size; ++k) {
      const auto b = static_cast<unsigned char>(text[i + k]);
      if ((b & 0xC0) != 0x80) return false;
      value = (value << 6) | (b & 0x3F);
    }
    static constexpr std::uint32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < kMinimum[size] || (value >= 0xD800 && value < 0xE000) || value > 0x10FFFF) return false;
    i += size;
  }
  return true;
}

bool ConvertDocumentToUtf8(std::string_view document, const document_charset_info& info, std::string& out) {
  out.clear();
  if (!info.convert) return false;
  if (info.source == 1 || info.source == 2) {
    const bool little = info.source == 1;
    const std::string_view units = document.substr(document.size() >= 2 ? 2 : document.size());
    out.reserve(units.size() + units.size() / 2);
    auto unit = [&](std::size_t i) -> std::uint32_t {
      const auto a = static_cast<unsigned char>(units[i]);
      const auto b = static_cast<unsigned char>(units[i + 1]);
      return little ? (a | (b << 8)) : ((a << 8) | b);
    };
    std::size_t i = 0;
    for (; i + 1 < units.size(); i += 2) {
      std::uint32_t c = unit(i);
      if (c >= 0xD800 && c < 0xDC00 && i + 3 < units.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
        i += 2;
      } else if (c >= 0xD800 && c < 0xE000) {
        c = 0xFFFD;  // a lone surrogate is no character
      }
      cs::AppendUtf8(out, static_cast<char32_t>(c));
    }
    if (i < units.size()) cs::AppendUtf8(out, U'\xFFFD');  // a last odd byte
    return true;
  }
  const cs::TranslationTablePtr table = cs::OpenTranslationTable(info.charset);
  if (!table) return false;
  std::string lmbcs;
  if (cs::Translate(cs::kTableToLmbcs, table.get(), document, lmbcs) != 0) return false;
  if (cs::Translate(cs::kLmbcsToUtf8, nullptr, lmbcs, out) != 0) {
    out.clear();
    return false;
  }
  return true;
}

}  // namespace

void SettleDocumentCharset(std::string_view document, document_charset_info& info, std::string& converted) {
  converted.clear();
  // Text in ASCII alone tells nothing (a 7-bit set such as ISO-2022-JP writes all of its text so).
  const bool ascii = std::all_of(document.begin(), document.end(), [](char c) { return (c & 0x80) == 0; });
  if (info.from_meta && !ascii && IsWellFormedUtf8(document)) info = document_charset_info{};
  if (info.convert && !ConvertDocumentToUtf8(document, info, converted)) info = document_charset_info{};
}
