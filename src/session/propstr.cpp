// Property-string readers, the tokeniser and the small text functions that go with them. They scan the
// caller's text directly: no allocation, no state, and never more than cap + 1 bytes into a buffer.
#include "session/propstr.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::array<unsigned char, 256> MakeLowerTable() {
  std::array<unsigned char, 256> table{};
  for (int i = 0; i < 256; ++i) {
    table[i] = static_cast<unsigned char>((i >= 'A' && i <= 'Z') ? i - 'A' + 'a' : i);
  }
  return table;
}
constexpr auto kLower = MakeLowerTable();

inline unsigned char Lower(char c) { return kLower[static_cast<unsigned char>(c)]; }
inline bool IsAlpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
inline bool IsAlnum(char c) { return IsAlpha(c) || (c >= '0' && c <= '9'); }

// Whole texts equal without ASCII case.
bool EqualsNoCase(const char* a, const char* b) {
  while (*a && Lower(*a) == Lower(*b)) {
    ++a;
    ++b;
  }
  return *a == '\0' && *b == '\0';
}

bool StartsWithNoCase(const char* text, const char* prefix) {
  while (*prefix) {
    if (Lower(*text) != Lower(*prefix)) return false;
    ++text;
    ++prefix;
  }
  return true;
}

// The first occurrence of the key that starts the text or follows a character that is neither a
// letter, a digit nor a quote character.
// The search starts at `from` inside `text`.
const char* FindKey(const char* text, const char* from, const char* key) {
  const char* p = FindNoCase(from, key);
  while (p && p != text && (IsAlnum(p[-1]) || IsPropertyQuote(p[-1]))) p = FindNoCase(p + 1, key);
  return p;
}

// Copies the value that starts at v: quoted by its first character when that is a quote character
// (to the same character or the end), else up to the first space or the end; at most cap characters.
void ExtractValue(const char* v, char* buffer, std::uint16_t cap) {
  std::uint16_t n = 0;
  if (IsPropertyQuote(*v)) {
    const char quote = *v++;
    while (n < cap && v[n] && v[n] != quote) {
      buffer[n] = v[n];
      ++n;
    }
  } else {
    while (n < cap && v[n] && v[n] != ' ') {
      buffer[n] = v[n];
      ++n;
    }
  }
  buffer[n] = '\0';
}

const char* FindTokenizedKey(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                             const char* key, std::uint16_t* key_length) {
  if (!keys || !key_lengths || !key || count == 0) return nullptr;
  const auto length = static_cast<std::uint16_t>(std::strlen(key));
  if (length == 0) return nullptr;
  const unsigned char first = Lower(key[0]);
  for (std::uint16_t i = 0; i < count; ++i) {
    const char* entry = keys[i];
    if (!entry || key_lengths[i] != length || Lower(entry[0]) != first) continue;
    std::uint16_t j = 1;
    while (j < length && Lower(entry[j]) == Lower(key[j])) ++j;
    if (j == length) {
      *key_length = length;
      return entry;
    }
  }
  return nullptr;
}

int YesNo(const char* value, int default_value) {
  if (default_value) return EqualsNoCase(value, "No") ? 0 : default_value;
  return EqualsNoCase(value, "Yes") ? 1 : 0;
}

// Decimal conversion in the manner of atol: leading blanks, a sign, digits up to the first other
// character; no digits give 0. The result wraps like the unsigned type it is taken as.
std::uint64_t ParseNumber(const char* text) {
  while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r' || *text == '\f' || *text == '\v') ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  std::uint64_t value = 0;
  while (*text >= '0' && *text <= '9') value = value * 10 + static_cast<std::uint64_t>(*text++ - '0');
  return negative ? 0 - value : value;
}

template <typename T>
T Clamp(T value, T minimum, T maximum) {
  if (value >= maximum) return maximum;
  if (value <= minimum) return minimum;
  return value;
}

std::uint32_t FlagYesNo(const char* value, std::uint32_t mask, std::uint32_t flags) {
  if (EqualsNoCase(value, "Yes")) return flags | mask;
  if (EqualsNoCase(value, "No")) return flags & ~mask;
  return flags;
}

std::uint32_t FlagWords(const char* value, std::uint32_t mask, std::uint32_t flags, const char* true_word,
                        const char* false_word) {
  if (EqualsNoCase(value, true_word ? true_word : "Yes")) return flags | mask;
  if (false_word) return (value[0] && EqualsNoCase(value, false_word)) ? flags & ~mask : flags;
  return flags & ~mask;
}

}  // namespace

bool IsPropertyQuote(char c) { return c == '\'' || c == '"' || c == '|' || c == '~'; }

namespace {

// The next byte from p on that folds to the needle's byte `starts` describes: the library's scans
// (vectorised) do the skipping, since most keys asked of a property string are absent from it or far
// into it. A letter has two such bytes and is found with a set scan, any other byte only as itself.
const char* NextCandidate(const char* p, const char (&starts)[3]) {
  return starts[1] ? std::strpbrk(p, starts) : std::strchr(p, starts[0]);
}

}  // namespace

// Candidates are looked for by one byte of the needle: its last byte that is no letter (a key's '=',
// which a property string holds once per key, where a key's first letter starts many other keys and
// words), else its first. Candidates come in text order, so the first whole match is the first match.
const char* FindNoCase(const char* text, const char* needle) {
  if (!text || !needle || !*text || !*needle) return nullptr;
  const std::size_t length = std::strlen(needle);
  std::size_t anchor = length - 1;
  while (anchor > 0 && IsAlpha(needle[anchor])) --anchor;
  if (anchor > 0 && strnlen(text, anchor) < anchor) return nullptr;  // shorter than the needle
  const unsigned char folded = Lower(needle[anchor]);
  const bool letter = folded >= 'a' && folded <= 'z';
  const char starts[3] = {static_cast<char>(folded), letter ? static_cast<char>(folded - 'a' + 'A') : '\0', '\0'};
  for (const char* q = NextCandidate(text + anchor, starts); q; q = NextCandidate(q + 1, starts)) {
    const char* p = q - anchor;  // the bytes before q are the text's (the scan began `anchor` in)
    // The bytes before the anchor first, from the anchor back: keys asked of one text often share their
    // first letters ("Border..."), rarely the letters before their "=".
    std::size_t i = anchor;
    while (i > 0 && Lower(p[i - 1]) == Lower(needle[i - 1])) --i;
    if (i > 0) continue;
    i = anchor + 1;
    while (i < length && Lower(p[i]) == Lower(needle[i])) ++i;  // stops at the text's end (needle has no NUL)
    if (i == length) return p;
    if (!p[i]) return nullptr;  // the rest of the text is shorter than the needle
  }
  return nullptr;
}

char* FindNoCase(char* text, const char* needle) {
  return const_cast<char*>(FindNoCase(static_cast<const char*>(text), needle));
}

int GetPropertyValueN(const char* text, const char* key, char* buffer, std::uint16_t cap) {
  if (!text || !key || !buffer || !*text || !*key) return 0;
  const char* p = FindKey(text, text, key);
  if (!p) return 0;
  ExtractValue(p + std::strlen(key), buffer, cap);
  return 1;
}

int GetPropertyValue(const char* text, const char* key, char* buffer) {
  return GetPropertyValueN(text, key, buffer, kPropertyValueCap);
}

int GetTokenizedPropertyValueN(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                               const char* key, char* buffer, std::uint16_t cap) {
  std::uint16_t length = 0;
  const char* entry = FindTokenizedKey(keys, key_lengths, count, key, &length);
  if (!entry || !buffer) return 0;
  ExtractValue(entry + length, buffer, cap);
  return 1;
}

namespace {

std::uint16_t CapOf(std::span<char> buffer) {
  return static_cast<std::uint16_t>(std::min<std::size_t>(buffer.size() - 1, UINT16_MAX));
}

}  // namespace

int GetPropertyValueN(const char* text, const char* key, std::span<char> buffer) {
  return buffer.empty() ? 0 : GetPropertyValueN(text, key, buffer.data(), CapOf(buffer));
}

int GetTokenizedPropertyValueN(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                               const char* key, std::span<char> buffer) {
  return buffer.empty() ? 0 : GetTokenizedPropertyValueN(keys, key_lengths, count, key, buffer.data(), CapOf(buffer));
}

int GetTokenizedPropertyValue(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                              const char* key, char* buffer) {
  return GetTokenizedPropertyValueN(keys, key_lengths, count, key, buffer, kPropertyValueCap);
}

int GetPropertyYesNo(const char* text, const char* key, char* buffer, int default_value) {
  if (!GetPropertyValueN(text, key, buffer, 10) || !buffer[0]) return default_value;
  return YesNo(buffer, default_value);
}

int GetTokenizedPropertyYesNo(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                              const char* key, char* buffer, int default_value) {
  if (!GetTokenizedPropertyValueN(keys, key_lengths, count, key, buffer, 10) || !buffer[0]) return default_value;
  return YesNo(buffer, default_value);
}

std::uint16_t GetPropertyClampedShort(const char* text, const char* key, char* buffer, std::uint16_t minimum,
                                      std::uint16_t maximum, std::uint16_t default_value) {
  if (!GetPropertyValueN(text, key, buffer, 10) || !buffer[0]) return default_value;
  return Clamp(static_cast<std::uint16_t>(ParseNumber(buffer)), minimum, maximum);
}

std::uint16_t GetTokenizedPropertyClampedShort(const char* const* keys, const std::uint16_t* key_lengths,
                                               std::uint16_t count, const char* key, char* buffer,
                                               std::uint16_t minimum, std::uint16_t maximum,
                                               std::uint16_t default_value) {
  if (!GetTokenizedPropertyValueN(keys, key_lengths, count, key, buffer, 10) || !buffer[0]) return default_value;
  return Clamp(static_cast<std::uint16_t>(ParseNumber(buffer)), minimum, maximum);
}

std::uint32_t GetPropertyClampedLong(const char* text, const char* key, char* buffer, std::uint32_t minimum,
                                     std::uint32_t maximum, std::uint32_t default_value) {
  if (!GetPropertyValueN(text, key, buffer, 20) || !buffer[0]) return default_value;
  return Clamp(static_cast<std::uint32_t>(ParseNumber(buffer)), minimum, maximum);
}

std::uint32_t GetTokenizedPropertyClampedLong(const char* const* keys, const std::uint16_t* key_lengths,
                                              std::uint16_t count, const char* key, char* buffer,
                                              std::uint32_t minimum, std::uint32_t maximum,
                                              std::uint32_t default_value) {
  if (!GetTokenizedPropertyValueN(keys, key_lengths, count, key, buffer, 20) || !buffer[0]) return default_value;
  return Clamp(static_cast<std::uint32_t>(ParseNumber(buffer)), minimum, maximum);
}

std::uint32_t SetFlagFromPropertyYesNo(const char* text, const char* key, char* buffer, std::uint32_t mask,
                                       std::uint32_t flags) {
  if (!GetPropertyValueN(text, key, buffer, 10) || !buffer[0]) return flags;
  return FlagYesNo(buffer, mask, flags);
}

std::uint32_t SetFlagFromTokenizedPropertyYesNo(const char* const* keys, const std::uint16_t* key_lengths,
                                                std::uint16_t count, const char* key, char* buffer,
                                                std::uint32_t mask, std::uint32_t flags) {
  if (!GetTokenizedPropertyValueN(keys, key_lengths, count, key, buffer, 10) || !buffer[0]) return flags;
  return FlagYesNo(buffer, mask, flags);
}

std::uint32_t SetFlagFromPropertyWords(const char* text, const char* key, char* buffer, std::uint32_t mask,
                                       std::uint32_t flags, const char* true_word, const char* false_word) {
  if (!GetPropertyValueN(text, key, buffer, kPropertyValueCap)) return flags;
  return FlagWords(buffer, mask, flags, true_word, false_word);
}

std::uint32_t SetFlagFromTokenizedPropertyWords(const char* const* keys, const std::uint16_t* key_lengths,
                                                std::uint16_t count, const char* key, char* buffer,
                                                std::uint32_t mask, std::uint32_t flags, const char* true_word,
                                                const char* false_word) {
  if (!GetTokenizedPropertyValueN(keys, key_lengths, count, key, buffer, 60)) return flags;
  return FlagWords(buffer, mask, flags, true_word, false_word);
}

std::uint16_t TokenizePropertyString(const char* text, const char** keys, std::uint16_t* key_lengths,
                                     std::uint16_t maximum) {
  if (!text || !*text || !keys || !key_lengths || maximum == 0) return 0;
  std::uint16_t count = 0;
  const char* p = text;
  while (*p) {
    if (!IsAlpha(*p)) {
      ++p;
      continue;
    }
    const char* start = p;
    while (IsAlnum(*p)) ++p;
    if (*p != '=') continue;  // resume at the character that ended the run
    keys[count] = start;
    key_lengths[count] = static_cast<std::uint16_t>(p - start + 1);
    if (++count == maximum) return count;
    ++p;
    if (IsPropertyQuote(*p)) {
      const char* close = std::strchr(p + 1, *p);
      if (!close) return count;
      p = close + 1;
    } else {
      while (*p && *p != ' ' && *p != '\n' && *p != '\r' && *p != '\t') ++p;
      if (!*p) return count;
      ++p;
    }
  }
  return count;
}

const char* FindWholeWordNoCase(const char* text, const char* word) {
  if (!text || !word || !*text || !*word) return nullptr;
  const std::size_t length = std::strlen(word);
  for (const char* p = FindNoCase(text, word); p; p = FindNoCase(p + 1, word)) {
    if (p == text) return p;
    if (!IsAlnum(p[-1]) && p[-1] != '_' && !IsAlnum(p[length])) return p;
  }
  return nullptr;
}

int RemovePropertyFromString(char* text, const char* key) {
  if (!text || !key || !*text || !*key) return 0;
  char* p = FindNoCase(text, key);
  while (p && p != text && IsAlnum(p[-1])) p = FindNoCase(p + 1, key);
  if (!p) return 0;
  const std::size_t key_length = std::strlen(key);
  char* v = p + key_length;
  if (IsPropertyQuote(*v)) {
    char* close = std::strchr(v + 1, *v);
    std::memset(p, ' ', close ? static_cast<std::size_t>(close - p + 1) : key_length);
  } else if (*v == ' ' || *v == '\0') {
    std::memset(p, ' ', key_length);
  } else if (char* blank = std::strchr(v, ' ')) {
    const std::size_t cut = static_cast<std::size_t>(blank + 1 - p);
    const std::size_t rest = std::strlen(blank + 1);
    std::memmove(p, blank + 1, rest);
    std::memset(p + rest, '\0', cut);
  } else {
    *p = '\0';
  }
  std::size_t n = std::strlen(text);
  while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\n')) text[--n] = '\0';
  return 1;
}

namespace {

// The position after the ':' of the first occurrence of a CSS property name that starts the text or
// follows a character that is neither a letter, a digit nor '-'; null when that occurrence has no ':'
// or there is none.
const char* CSSValueStart(const char* text, const char* name) {
  if (!text || !name || !*name) return nullptr;
  const std::size_t length = std::strlen(name);
  for (const char* p = FindNoCase(text, name); p; p = FindNoCase(p + 1, name)) {
    if (p != text && (IsAlnum(p[-1]) || p[-1] == '-')) continue;
    const char* q = p + length;
    while (*q == ' ') ++q;
    return *q == ':' ? q + 1 : nullptr;
  }
  return nullptr;
}

}  // namespace

int HasCSSProperty(const char* text, const char* name) { return CSSValueStart(text, name) ? 1 : 0; }

int GetCSSValueToSemicolon(const char* text, const char* name, char* buffer, std::uint16_t cap) {
  const char* v = CSSValueStart(text, name);
  if (!v || !buffer) return 0;
  std::uint16_t n = 0;
  while (n < cap && v[n] && v[n] != ';') {
    buffer[n] = v[n];
    ++n;
  }
  buffer[n] = '\0';
  return 1;
}

int IsInCommaList(const char* list, std::uint16_t list_length, const char* text, std::uint16_t text_length) {
  if (!list || !text || text_length > list_length) return 0;
  bool element_start = true;
  for (std::uint32_t j = 0; j + text_length <= list_length; ++j) {
    if (element_start && std::memcmp(list + j, text, text_length) == 0 &&
        (j + text_length == list_length || list[j + text_length] == ',')) {
      return 1;
    }
    element_start = list[j] == ',';
  }
  return 0;
}

std::uint16_t GetCommaListElement(const char* list, std::uint16_t list_length, std::uint16_t index, char* output) {
  if (!output) return 0;
  output[0] = '\0';
  if (!list || list_length == 0) return 0;
  std::uint16_t j = 0;
  for (std::uint16_t element = 0; element < index; ++element) {
    while (j < list_length && list[j] != ',') ++j;
    if (j >= list_length) return 0;
    ++j;
  }
  std::uint16_t n = 0;
  while (j < list_length && list[j] != ',' && n < 100) output[n++] = list[j++];
  output[n] = '\0';
  return n;
}

std::uint16_t CountCommaListElements(const char* list, std::uint16_t list_length) {
  if (!list || list_length == 0) return 0;
  std::uint16_t count = 1;
  for (std::uint16_t j = 0; j < list_length; ++j) count = static_cast<std::uint16_t>(count + (list[j] == ','));
  return count;
}

char* FindPropertyValueInPlace(char* text, const char* key, char* saved) {
  char* p = FindNoCase(text, key);
  if (!p) return nullptr;
  char* v = p + std::strlen(key);
  if (IsPropertyQuote(*v)) {
    char* close = std::strchr(v + 1, *v);
    if (saved) *saved = close ? *v : '\0';
    if (close) *close = '\0';
    return v + 1;
  }
  char* blank = std::strchr(v, ' ');
  if (!blank) return nullptr;
  if (saved) *saved = ' ';
  *blank = '\0';
  return v;
}

int GetPropertyValueAll(const char* text, const char* key, const char* prefix, const char* suffix, char* buffer,
                        std::uint16_t cap) {
  if (!text || !key || !buffer || !*text || !*key) return 0;
  const std::size_t key_length = std::strlen(key);
  for (const char* p = FindKey(text, text, key); p; p = FindKey(text, p + 1, key)) {
    ExtractValue(p + key_length, buffer, cap);
    if (!prefix || !*prefix) return 1;
    if (StartsWithNoCase(buffer, prefix) && (!suffix || StartsWithNoCase(buffer + std::strlen(prefix), suffix))) {
      return 1;
    }
  }
  return 0;
}
