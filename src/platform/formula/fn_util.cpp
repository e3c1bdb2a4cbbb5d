// Shared helpers of the @function implementations.
#include "platform/formula/fn_util.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "platform/core/text.h"

namespace plat::formula {

bool NeedText(const Value& v, Value& out) {
  if (v.IsText()) return true;
  out.SetError(kMsgTextExpected);
  return false;
}

bool NeedNumber(const Value& v, Value& out) {
  if (v.IsNumber()) return true;
  out.SetError(kMsgNumberExpected);
  return false;
}

bool NeedTime(const Value& v, Value& out) {
  if (v.IsTime()) return true;
  out.SetError(kMsgTimeExpected);
  return false;
}

long CountArg(double d) {
  if (!(d > -1e9)) return -1000000000L;
  if (d > 1e9) return 1000000000L;
  return static_cast<long>(d);
}

std::size_t CharCount(std::string_view s) {
  std::size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

std::size_t CharOffset(std::string_view s, std::size_t n) {
  std::size_t i = 0;
  while (i < s.size() && n > 0) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
    --n;
  }
  return i;
}

std::string CharSlice(std::string_view s, std::size_t from, std::size_t count) {
  std::size_t a = CharOffset(s, from);
  std::size_t b = a + CharOffset(s.substr(a), count);
  return std::string(s.substr(a, b - a));
}

namespace {

template <typename F>
std::string MapChars(std::string_view s, F&& f) {
  std::string out;
  out.reserve(s.size());
  int32_t i = 0;
  const int32_t n = static_cast<int32_t>(s.size());
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  while (i < n) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) {  // not valid UTF-8: keep the byte
      out.push_back(s[start]);
      continue;
    }
    UChar32 m = f(c);
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, m, err);
    if (err) out.append(s.substr(start, i - start));
    else out.append(buf, len);
  }
  return out;
}

// All-ASCII text maps byte by byte: the case mappings of ASCII letters are the ASCII ones, and no
// other ASCII character changes.
bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

}  // namespace

std::string UpperText(std::string_view s) {
  if (IsAscii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
  }
  return MapChars(s, [](UChar32 c) { return u_toupper(c); });
}
std::string LowerText(std::string_view s) {
  if (IsAscii(s)) {
    std::string out(s);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  return MapChars(s, [](UChar32 c) { return u_tolower(c); });
}

std::string ProperText(std::string_view s) {
  bool word_start = true;
  return MapChars(s, [&](UChar32 c) {
    bool letter = u_isalnum(c) || c == '\'';
    UChar32 r = letter ? (word_start ? u_totitle(c) : u_tolower(c)) : c;
    word_start = !letter;
    return r;
  });
}

std::string_view KeywordOf(const Node& arg) {
  return arg.kind == NodeKind::Keyword ? std::string_view(arg.text) : std::string_view();
}

}  // namespace plat::formula
