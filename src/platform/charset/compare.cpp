// The text collation (rules in compare.h): comparison and sort keys share one reading of each
// character, so that they always agree.
#include "platform/charset/compare.h"

#include <algorithm>
#include <array>

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "platform/charset/lmbcs.h"

namespace plat::charset {
namespace {

// What one character contributes at each level of the comparison.
struct CharKey {
  std::uint8_t group = 0;   // 1 digits, 2 letters, 3 apostrophe, 4 dash, 5 anything else
  UChar32 base = 0;         // the character without case, accent or width
  std::uint32_t accent = 0; // 0 when unaccented, else identifies the accented character
  bool upper = false;
  bool wide = false;
};

std::uint8_t GroupOf(UChar32 base) {
  if (u_isdigit(base)) return 1;
  if (u_isalpha(base)) return 2;
  if (base == '\'') return 3;
  if (base == '-') return 4;
  return 5;
}

const UNormalizer2* Nfd() {
  static const UNormalizer2* nfd = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFDInstance(&err);
    return U_SUCCESS(err) ? n : nullptr;
  }();
  return nfd;
}

const UNormalizer2* Nfc() {
  static const UNormalizer2* nfc = [] {
    UErrorCode err = U_ZERO_ERROR;
    const UNormalizer2* n = unorm2_getNFCInstance(&err);
    return U_SUCCESS(err) ? n : nullptr;
  }();
  return nfc;
}

bool IsMark(UChar32 c) {
  const std::int8_t type = u_charType(c);
  return type == U_NON_SPACING_MARK || type == U_ENCLOSING_MARK || type == U_COMBINING_SPACING_MARK;
}

CharKey KeyOf(UChar32 c) {
  CharKey k;
  if (c < 0x80) {
    k.upper = c >= 'A' && c <= 'Z';
    k.base = k.upper ? c + ('a' - 'A') : c;
    k.group = (c >= '0' && c <= '9') ? 1 : (k.base >= 'a' && k.base <= 'z') ? 2 : GroupOf(c);
    return k;
  }
  if (c >= 0xFF01 && c <= 0xFF5E) {  // full-width forms of the ASCII characters
    k.wide = true;
    c -= 0xFEE0;
  }
  UChar32 base = c;
  // An accented letter is its first decomposed character followed by marks only; other decompositions
  // (Hangul syllables into their letters, for one) leave the character as it is.
  if (const UNormalizer2* nfd = Nfd()) {
    UChar parts[16];
    UErrorCode err = U_ZERO_ERROR;
    const int32_t n = unorm2_getDecomposition(nfd, c, parts, 16, &err);
    if (n > 0 && U_SUCCESS(err)) {
      UChar32 first;
      int32_t i = 0;
      U16_NEXT(parts, i, n, first);
      bool marks_only = i < n;
      while (i < n && marks_only) {
        UChar32 m;
        U16_NEXT(parts, i, n, m);
        marks_only = IsMark(m);
      }
      if (marks_only) {
        base = first;
        k.accent = static_cast<std::uint32_t>(u_tolower(c));
      }
    }
  }
  k.upper = u_isupper(base) || u_istitle(base);
  k.base = u_tolower(base);
  k.group = GroupOf(k.base);
  return k;
}

// Reads characters of a UTF-8 text as collation keys; a byte that is not valid UTF-8 stands for
// itself. Combining marks after a character join its accent, composed where Unicode composes them.
class KeyReader {
 public:
  explicit KeyReader(std::string_view s) : s_(s) {}
  bool Next(CharKey* out) {
    if (i_ >= static_cast<int32_t>(s_.size())) return false;
    UChar32 c = Read();
    *out = KeyOf(c);
    UChar32 composed = out->accent ? static_cast<UChar32>(out->accent) : (out->wide ? c : out->base);
    while (i_ < static_cast<int32_t>(s_.size())) {
      const int32_t at = i_;
      const UChar32 m = Read();
      if (!IsMark(m)) {
        i_ = at;
        break;
      }
      const UChar32 pair = Nfc() ? unorm2_composePair(Nfc(), composed, m) : -1;
      composed = pair >= 0 ? u_tolower(pair) : static_cast<UChar32>(0x110000 + (composed * 31 + m) % 0xEF0000);
      out->accent = static_cast<std::uint32_t>(composed);
    }
    return true;
  }

 private:
  UChar32 Read() {
    const auto* p = reinterpret_cast<const uint8_t*>(s_.data());
    const int32_t start = i_;
    UChar32 c;
    U8_NEXT(p, i_, static_cast<int32_t>(s_.size()), c);
    return c < 0 ? static_cast<UChar32>(p[start]) : c;
  }
  std::string_view s_;
  int32_t i_ = 0;
};

void AppendBigEndian(std::uint32_t v, int bytes, std::string* key) {
  for (int i = bytes - 1; i >= 0; --i) key->push_back(static_cast<char>(v >> (8 * i)));
}

}  // namespace

int CollateUtf8(std::string_view a, std::string_view b, const CollateOptions& options) {
  KeyReader ra(a), rb(b);
  int accent = 0, letter_case = 0, width = 0;  // first difference at each finer level
  CharKey x, y;
  while (true) {
    const bool more_a = ra.Next(&x), more_b = rb.Next(&y);
    if (!more_a || !more_b) {
      if (more_a != more_b) return more_a ? 1 : -1;
      break;
    }
    if (x.group != y.group) return x.group < y.group ? -1 : 1;
    if (x.base != y.base) return x.base < y.base ? -1 : 1;
    if (!accent && x.accent != y.accent) accent = x.accent < y.accent ? -1 : 1;
    if (!letter_case && x.upper != y.upper) letter_case = x.upper ? 1 : -1;
    if (!width && x.wide != y.wide) width = x.wide ? 1 : -1;
  }
  if (options.accent_sensitive && accent) return accent;
  if (options.case_sensitive && letter_case) return letter_case;
  if (options.pitch_sensitive && width) return width;
  return 0;
}

namespace {

// The first level of an ASCII character, as KeyOf gives it: group (high byte) and base (low byte).
struct AsciiLevel {
  std::uint8_t group = 0;
  std::uint8_t base = 0;
};

constexpr std::array<AsciiLevel, 128> MakeAsciiLevels() {
  std::array<AsciiLevel, 128> t{};
  for (int c = 0; c < 128; ++c) {
    const bool upper = c >= 'A' && c <= 'Z';
    const int base = upper ? c + ('a' - 'A') : c;
    const std::uint8_t group = (c >= '0' && c <= '9')       ? 1
                               : (base >= 'a' && base <= 'z') ? 2
                               : c == '\''                   ? 3
                               : c == '-'                    ? 4
                                                             : 5;
    t[static_cast<std::size_t>(c)] = {group, static_cast<std::uint8_t>(base)};
  }
  return t;
}

constexpr std::array<AsciiLevel, 128> kAsciiLevels = MakeAsciiLevels();

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

void AppendCollationKey(std::string_view utf8, const CollateOptions& options, std::string* key) {
  // A text of ASCII characters alone (most texts) has no accents, marks or wide forms: its key is written
  // straight from a table, in one piece, exactly as the general path below writes it.
  if (IsAscii(utf8)) {
    const std::size_t n = utf8.size();
    const std::size_t start = key->size();
    const std::size_t levels = (options.accent_sensitive ? 4 : 0) + (options.case_sensitive ? 1 : 0) +
                               (options.pitch_sensitive ? 1 : 0);
    key->resize(start + 4 * n + 1 + levels * n);
    char* out = key->data() + start;
    for (char ch : utf8) {
      const AsciiLevel level = kAsciiLevels[static_cast<unsigned char>(ch)];
      out[0] = static_cast<char>(level.group);
      out[1] = 0;
      out[2] = 0;
      out[3] = static_cast<char>(level.base);
      out += 4;
    }
    *out++ = '\0';
    if (options.accent_sensitive) out = std::fill_n(out, 4 * n, '\0');
    if (options.case_sensitive)
      for (char ch : utf8) *out++ = (ch >= 'A' && ch <= 'Z') ? 1 : 0;
    if (options.pitch_sensitive) out = std::fill_n(out, n, '\0');
    return;
  }
  // Level by level: (group, base) per character and a 0x00 end (groups start at 1, so a shorter text
  // sorts first); then, as asked, fixed-size accent, case and width entries per character. Texts equal
  // at the first level have as many characters, so the later levels line up.
  std::string accents, cases, widths;
  KeyReader reader(utf8);
  CharKey k;
  while (reader.Next(&k)) {
    key->push_back(static_cast<char>(k.group));
    AppendBigEndian(static_cast<std::uint32_t>(k.base), 3, key);
    if (options.accent_sensitive) AppendBigEndian(k.accent, 4, &accents);
    if (options.case_sensitive) cases.push_back(k.upper ? 1 : 0);
    if (options.pitch_sensitive) widths.push_back(k.wide ? 1 : 0);
  }
  key->push_back('\0');
  key->append(accents).append(cases).append(widths);
}

int CompareLmbcs(std::string_view a, std::string_view b, std::uint16_t flags) {
  if (a == b) return 0;
  CollateOptions options;
  options.accent_sensitive = (flags & kCompareAccentSensitive) != 0;
  options.case_sensitive = (flags & kCompareCaseSensitive) != 0;
  options.pitch_sensitive = options.case_sensitive;
  return CollateUtf8(LmbcsToUtf8(a), LmbcsToUtf8(b), options);
}

bool IsLmbcsLetterOrDigit(std::string_view text) {
  if (text.empty()) return false;
  return u_isalnum(static_cast<UChar32>(DecodeLmbcsChar(text).code));
}

}  // namespace plat::charset
