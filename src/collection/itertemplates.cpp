// Placeholder and chunk-function substitution in template and formula texts, the chunk condition, and
// the ActOnText collector of the iteration export.
#include "collection/itertemplates.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "api/webguard.h"
#include "collection/colli.h"
#include "collection/iteritems.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/item.h"
#include "richtext/chunk/rtchunki.h"
#include "session/cachedstuff.h"
#include "session/lsxsessi.h"

namespace nsf = plat::nsf;

namespace {

// True when neither body mode bit is set; the value then goes through EscapeTemplateValue. In a
// body mode an item value goes in as it is, while a chunk property text still gets
// EscapeFormulaQuotes.
bool Escaped(std::uint16_t mode) { return !(mode & (kIterHtmlBody | kIterPlainBody)); }

// The text a substitution works on, copied into *s; or the length to answer at once: an unterminated text
// is cut to the capacity, and without a note nothing is substituted.
std::optional<std::uint16_t> TemplateToSubstitute(char* text, std::uint16_t capacity, nsf::NOTEHANDLE note,
                                                  std::string* s) {
  if (!text || capacity == 0) return 0;
  const std::size_t length = strnlen(text, capacity);
  if (length >= capacity) {
    text[capacity - 1] = '\0';
    return static_cast<std::uint16_t>(capacity - 1);
  }
  if (!note) return static_cast<std::uint16_t>(length);
  s->assign(text, length);
  return std::nullopt;
}

}  // namespace

std::string EscapeFormulaQuotes(std::string_view value, std::size_t capacity) {
  std::string out;
  for (char c : value) {
    const std::size_t add = (c == '"' || c == '\\') ? 2 : 1;
    // The check covers the whole pair, so the limit cannot separate a backslash from its
    // character: with capacity 3, a"" gives a\" and stops.
    if (out.size() + add > capacity) break;
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c == '\0' ? '\n' : c);
  }
  return out;
}

namespace {

// Puts `s` back into the caller's buffer (never reaching the capacity).
std::uint16_t StoreBack(const std::string& s, char* text, std::uint16_t capacity) {
  // A capacity of 0 would wrap around in this subtraction; TemplateToSubstitute has already
  // answered that case.
  const std::size_t n = std::min<std::size_t>(s.size(), capacity - 1u);
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
  return static_cast<std::uint16_t>(n);
}

}  // namespace

std::string EscapeTemplateValue(std::string_view value, bool plain_lines, std::size_t capacity) {
  std::string out;
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    std::string_view add;
    char one[2] = {ch, 0};
    if (c == 0 || c == '\n') add = plain_lines ? "\\\\n" : "<br>";
    else if (c == '\t') add = "\\\\t";
    else if ((c >= 1 && c <= 8) || c == 12 || c == 13) continue;
    else if (c == '"') add = "\\\"";
    else if (c == '/') add = "\\/";
    else if (c == '\\') add = "\\\\";
    else add = std::string_view(one, 1);
    // An escape goes in whole or ends the text: with 3 bytes left, a four-byte line break mark
    // stops the loop even if shorter characters follow.
    if (out.size() + add.size() > capacity) break;
    out.append(add);
  }
  return out;
}

// Scans once from left to right and replaces each "$$" name in place. The item with the "$$" in
// its name is tried first, the form under which OneItem writes values back into the note; when it
// is missing or empty, the item without the prefix is converted, and only that text is escaped.
std::uint16_t SubstituteItemValues(LSXLsiSession*, nsf::NOTEHANDLE note, char* text, std::uint16_t capacity,
                                   std::uint16_t mode, int plain_lines) {
  std::string s;
  if (const auto done = TemplateToSubstitute(text, capacity, note, &s)) return *done;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!(s[i] == '$' && i + 2 < s.size() && s[i + 1] == '$' && std::isalnum(static_cast<unsigned char>(s[i + 2])))) {
      ++i;
      continue;
    }
    // The name ends at the first byte that is no letter or digit, so "$$Total_Net" looks up
    // "$$Total" and leaves "_Net" standing. The prefix counts towards the 63 bytes, which leaves
    // 61 for the name.
    std::size_t j = i + 2;
    while (j < s.size() && j - i < 63 && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
    const std::string placeholder = s.substr(i, j - i);
    s.erase(i, j - i);
    std::string value;
    if (nsf::ItemGetText(note, placeholder, &value, 65341) == plat::NOERROR && !value.empty()) {
      std::replace(value.begin(), value.end(), '\0', '\n');
    } else {
      value.clear();
      nsf::ItemConvertToText(note, placeholder.substr(2), ";", &value, 65341);
      if (Escaped(mode)) value = EscapeTemplateValue(value, plain_lines, 65406);
    }
    if (value.empty()) continue;
    // The value is cut so that the whole text stays below the capacity.
    if (value.size() + s.size() + 1 > capacity) value.resize(capacity > s.size() + 1 ? capacity - s.size() - 1 : 0);
    s.insert(i, value);
    // Moving past the value keeps a "$$" name inside it from being expanded in turn.
    i += value.size();
    if (s.size() + 1 >= capacity) break;
  }
  return StoreBack(s, text, capacity);
}

std::uint16_t SubstituteChunkFunctions(LSXLsiSession*, NuvexRTChunk* chunk, nsf::NOTEHANDLE note, char* text,
                                       std::uint16_t capacity, std::uint16_t mode, int plain_lines, std::uint16_t) {
  std::string s;
  if (const auto done = TemplateToSubstitute(text, capacity, note, &s)) return *done;
  std::size_t i = 0;
  while (i + 11 <= s.size()) {
    const bool str = strncasecmp(s.c_str() + i, "@ChunkStr(", 10) == 0;
    const bool num = !str && strncasecmp(s.c_str() + i, "@ChunkNum(", 10) == 0;
    if (!str && !num) {
      ++i;
      continue;
    }
    const std::size_t close = s.find(')', i + 10);
    // A call without its ')' and a call without a name are left as they stand.
    if (close == std::string::npos || close == i + 10) {
      i += 10;
      continue;
    }
    const std::string name = s.substr(i + 10, std::min<std::size_t>(close - i - 10, 63));
    std::string value;
    if (str) {
      char buffer[200] = {};
      // Without a chunk the call still yields an operand, an empty string here and 0 for a number,
      // so the formula keeps its form.
      const std::uint16_t n = chunk ? chunk->GetPropertyText(name.c_str(), buffer, sizeof buffer, "", ",") : 0;
      value.assign(buffer, std::min<std::size_t>(n, sizeof buffer - 1));
      value = Escaped(mode) ? EscapeTemplateValue(value, plain_lines, 65406) : EscapeFormulaQuotes(value, 65406);
    } else {
      char number[64];
      std::snprintf(number, sizeof number, "%g", chunk ? chunk->GetPropertyNumber(name.c_str(), nullptr) : 0.0);
      value = number;
    }
    s.erase(i, close - i + 1);
    const std::size_t quotes = str ? 2 : 0;
    // The call is already erased from s, so only the other text, the quotes and the terminator are
    // subtracted: capacity 511 with 400 bytes of other text leaves a string 108 bytes, 510 in all.
    const std::size_t room = capacity > s.size() + quotes + 1 ? capacity - s.size() - quotes - 1 : 0;
    if (value.size() > room) {
      value.resize(room);
      // A cut may not leave a lone escaping backslash before the closing quote.
      std::size_t backslashes = 0;
      while (backslashes < value.size() && value[value.size() - 1 - backslashes] == '\\') ++backslashes;
      if (backslashes % 2) value.pop_back();
    }
    if (str && s.size() + 2 + 1 > capacity) break;  // no room even for the quotes
    const std::string insert = str ? "\"" + value + "\"" : value;
    s.insert(i, insert);
    i += insert.size();
    if (s.size() + 1 >= capacity) break;
  }
  return StoreBack(s, text, capacity);
}

int EvaluateItemCondition(LSXLsiSession* session, NuvexRTChunk* chunk, nsf::NOTEHANDLE note, const char* formula,
                          std::uint16_t mode, int plain_lines, std::uint16_t charset) {
  if (!chunk || !note) return 0;
  if (!formula || !*formula) return 1;
  // Only the first 255 bytes of the formula are taken; the rest of the array is room for property
  // values, and its zero fill terminates the copy.
  char text[512] = {};
  std::memcpy(text, formula, strnlen(formula, 255));
  if (SubstituteChunkFunctions(session, chunk, note, text, 511, mode, plain_lines, charset) == 0) return 1;
  plat::formula::Formula f;
  if (WebRunActive(session)) f.SetRequestLevel(WebSystemFieldsAllowed(session));
  if (f.Compile(text) != plat::NOERROR) return 0;
  plat::formula::NsfNote access(note);
  plat::formula::Value result;
  if (f.Evaluate(&access, &result) != plat::NOERROR) return 0;
  if (result.type != plat::formula::ValueType::Number || result.num.empty()) return 0;
  // For a list result the first number alone decides: 0:1 is false, 1:0 is true.
  return result.num[0] != 0 ? 1 : 0;
}

// RichTextValue installs this as the collection's callback while GenerateHTML runs, after emptying
// the buffer, and reads the collected pieces back afterwards. A piece without a collection,
// session or text is dropped, and the answer is 0 either way.
std::uint16_t AppendToActOnText(NuvexCollection* collection, const char* text, std::uint16_t length) {
  if (collection && collection->session && text)
    collection->session->CopyToCachedStuff(length, kActOnTextName, text, 0);
  return 0;
}
