// Text search: FindTextMatch, ReplaceTextInContext and the LMBCS translations.
#include "richtext/records/textsearch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/charset/compare.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "session/lsxsessi.h"

namespace cs = plat::charset;

namespace {

// A byte from 0x20 to 0x7F is a whole one-byte character in LMBCS.
bool IsPlainLmbcsByte(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x80; }
// ASCII case folding, the same in every locale.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::size_t CharSize(const cs::TranslationTable* charset, std::string_view text) {
  if (text.empty()) return 0;
  if (!charset && IsPlainLmbcsByte(text[0])) return 1;
  std::size_t n = charset ? cs::MeasureCharIn(charset, text) : cs::MeasureLmbcsChar(text);
  return std::clamp<std::size_t>(n, 1, text.size());
}

std::size_t CountChars(const cs::TranslationTable* charset, std::string_view text) {
  std::size_t count = 0;
  while (!text.empty()) {
    text.remove_prefix(CharSize(charset, text));
    ++count;
  }
  return count;
}

bool IsAscii(std::string_view c) { return c.size() == 1 && static_cast<unsigned char>(c[0]) < 0x80; }

// One character of the text against one of the pattern under the comparison mode.
bool SameChar(std::string_view a, std::string_view b, std::uint16_t mode) {
  if (a == b) return true;
  if (IsAscii(a) && IsAscii(b)) {
    if (mode & cs::kCompareCaseSensitive) return false;
    return AsciiLower(a[0]) == AsciiLower(b[0]);
  }
  return cs::CompareLmbcs(a, b, mode) == 0;
}

bool LetterOrDigitAt(std::string_view text, std::size_t pos) {
  return pos < text.size() && cs::IsLmbcsLetterOrDigit(text.substr(pos));
}

// The head of a pattern (no "*") against the text at `pos`: the end of the matched text, or npos.
std::size_t MatchHead(std::string_view text, std::size_t pos, std::string_view head, bool wildcards,
                      std::uint16_t mode, const cs::TranslationTable* charset) {
  while (!head.empty()) {
    if (pos >= text.size()) return std::string_view::npos;
    const std::size_t pn = CharSize(charset, head);
    const std::size_t tn = CharSize(charset, text.substr(pos));
    const std::string_view pc = head.substr(0, pn);
    if (!(wildcards && pc == "?") && !SameChar(text.substr(pos, tn), pc, mode)) return std::string_view::npos;
    pos += tn;
    head.remove_prefix(pn);
  }
  return pos;
}

bool TailAt(std::string_view text, std::size_t pos, std::string_view tail) {
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (tail[i] == '?') continue;
    if (std::toupper(static_cast<unsigned char>(text[pos + i])) != std::toupper(static_cast<unsigned char>(tail[i])))
      return false;
  }
  return true;
}

// The end of the first place from `from` where the tail after a "*" matches (the text's end for an
// empty tail), or npos.
std::size_t TailEnd(std::string_view text, std::size_t from, std::string_view tail) {
  if (tail.empty()) return text.size();
  for (std::size_t at = from; at + tail.size() <= text.size(); ++at)
    if (TailAt(text, at, tail)) return at + tail.size();
  return std::string_view::npos;
}

// Every byte of the text from 0x20 to 0x7F; eight bytes at a time: adding 0x60 to each byte of a word
// without its high bits sets the high bit exactly of the bytes from 0x20 up.
bool AllPlainLmbcs(std::string_view text) {
  constexpr std::uint64_t kHigh = 0x8080808080808080ull;
  constexpr std::uint64_t kLift = 0x6060606060606060ull;
  std::size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: as signed bytes, those from 0x20 to 0x7F are exactly the ones not below 0x20.
  const __m128i low = _mm_set1_epi8(0x20);
  __m128i outside = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    outside = _mm_or_si128(outside, _mm_cmplt_epi8(v, low));
  }
  if (i < text.size() && text.size() >= 16) {
    // The rest as the text's last sixteen bytes (some looked at twice).
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + text.size() - 16));
    outside = _mm_or_si128(outside, _mm_cmplt_epi8(v, low));
    i = text.size();
  }
  if (_mm_movemask_epi8(outside) != 0) return false;
#endif
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if ((w & kHigh) != 0 || ((w + kLift) & kHigh) != kHigh) return false;
  }
  for (; i < text.size(); ++i)
    if (!IsPlainLmbcsByte(text[i])) return false;
  return true;
}

char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// A pattern made only of one-byte LMBCS characters, split and measured once.
// Filled in place: a pattern returned by value and copied stalls on the store of its small fields.
void PreparePlain(std::string_view p, bool wildcards, bool case_sensitive, bool whole_words, PlainPattern& pp) {
  pp = PlainPattern{};
  pp.head = p;
  pp.size = p.size();
  pp.wildcards = wildcards;
  pp.case_sensitive = case_sensitive;
  pp.whole_words = whole_words;
  if (wildcards) {
    if (const std::size_t star = p.find('*'); star != std::string_view::npos) {
      pp.head = p.substr(0, star);
      pp.tail = p.substr(star + 1);
      pp.has_tail = true;
    }
  }
  pp.any_first = pp.head.empty() || (wildcards && pp.head[0] == '?');
  if (!pp.any_first) {
    pp.first_a = case_sensitive ? pp.head[0] : AsciiLower(pp.head[0]);
    pp.first_b = case_sensitive ? pp.head[0] : AsciiUpper(pp.head[0]);
  }
}

// The first position from `from` whose byte is `a` or `b`, or the text's size when none is.
[[gnu::always_inline]] inline std::size_t NextEither(std::string_view t, std::size_t from, char a, char b) {
#if defined(__SSE2__)
  // Sixteen bytes at a time; the last (partial) block is read as the text's last sixteen bytes, with
  // the positions before `from` left out.
  if (t.size() >= 16) {
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    const auto hits = [&](std::size_t at) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.data() + at));
      return static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb))));
    };
    for (; from + 16 <= t.size(); from += 16) {
      if (const unsigned m = hits(from)) return from + static_cast<std::size_t>(__builtin_ctz(m));
    }
    if (from >= t.size()) return t.size();
    const std::size_t base = t.size() - 16;
    const unsigned m = hits(base) & (~0u << (from - base));
    return m ? base + static_cast<std::size_t>(__builtin_ctz(m)) : t.size();
  }
#endif
  for (; from < t.size(); ++from) {
    if (t[from] == a || t[from] == b) return from;
  }
  return t.size();
}

// FindTextMatch for a text and pattern made only of one-byte LMBCS characters (0x20 to 0x7F), the usual
// case: every byte is a character, and two such characters compare equal as bytes, or without case when
// the search ignores it, exactly as the character comparison finds. The same search as the general loop,
// without measuring characters; the positions that can start a match are found sixteen bytes at a time.
int FindPlainMatch(std::string_view t, const PlainPattern& pp, std::uint16_t* match_length) {
  const std::string_view head = pp.head;
  const std::string_view tail = pp.tail;
  const bool wildcards = pp.wildcards;
  if (t.size() < (wildcards ? pp.size - 1 : pp.size)) return -1;
  const bool case_sensitive = pp.case_sensitive;
  const auto same = [case_sensitive](char a, char b) {
    return a == b || (!case_sensitive && AsciiLower(a) == AsciiLower(b));
  };
  // The positions whose byte can start a match: any, or those holding the head's first character in
  // either case.
  const bool any_first = pp.any_first;
  const char first_a = pp.first_a;
  const char first_b = pp.first_b;
  for (std::size_t pos = any_first ? 0 : NextEither(t, 0, first_a, first_b); pos < t.size();
       pos = any_first ? pos + 1 : NextEither(t, pos + 1, first_a, first_b)) {
    if (pp.whole_words && pos > 0 && cs::IsLmbcsLetterOrDigit(t.substr(pos - 1))) continue;
    // A head that does not fit here fits at no later position either.
    if (t.size() - pos < head.size()) return -1;
    std::size_t i = 0;
    while (i < head.size() && ((wildcards && head[i] == '?') || same(t[pos + i], head[i]))) ++i;
    if (i < head.size()) continue;
    std::size_t end = pos + head.size();
    if (pp.has_tail && (end = TailEnd(t, end, tail)) == std::string_view::npos) continue;
    if (pp.whole_words && end < t.size() && cs::IsLmbcsLetterOrDigit(t.substr(end))) continue;
    if (match_length) *match_length = static_cast<std::uint16_t>(end - pos);
    return static_cast<int>(pos);
  }
  return -1;
}

}  // namespace

int FindTextMatch(const char* text, std::uint16_t text_length, const char* pattern, std::uint16_t pattern_length,
                  int wildcards, int case_sensitive, int accent_sensitive, int whole_words, int /*unused*/,
                  std::uint16_t* match_length, const cs::TranslationTable* charset) {
  if (!text || !pattern || text_length == 0 || pattern_length == 0) return -1;
  const std::string_view t(text, text_length);
  const std::string_view p(pattern, pattern_length);
  if (!charset && AllPlainLmbcs(t) && AllPlainLmbcs(p)) {
    PlainPattern pp;
    PreparePlain(p, wildcards != 0, case_sensitive != 0, whole_words != 0, pp);
    return FindPlainMatch(t, pp, match_length);
  }
  const std::size_t text_chars = CountChars(charset, t);
  const std::size_t pattern_chars = CountChars(charset, p);
  if (text_chars < (wildcards ? pattern_chars - 1 : pattern_chars)) return -1;
  const std::uint16_t mode = static_cast<std::uint16_t>((case_sensitive ? cs::kCompareCaseSensitive : 0) |
                                                        (accent_sensitive ? cs::kCompareAccentSensitive : 0));
  std::string_view head = p;
  std::string_view tail;
  bool has_tail = false;
  if (wildcards) {
    if (const std::size_t star = p.find('*'); star != std::string_view::npos) {
      head = p.substr(0, star);
      tail = p.substr(star + 1);
      has_tail = true;
    }
  }
  std::size_t previous = std::string_view::npos;  // start of the character before `pos`
  for (std::size_t pos = 0; pos < t.size(); previous = pos, pos += CharSize(charset, t.substr(pos))) {
    if (whole_words && previous != std::string_view::npos && LetterOrDigitAt(t, previous)) continue;
    // Two one-byte characters that differ (as the character comparison would find) start no match.
    if (!charset && !head.empty() && IsPlainLmbcsByte(t[pos]) && IsPlainLmbcsByte(head[0]) &&
        !(wildcards && head[0] == '?') && t[pos] != head[0] &&
        ((mode & cs::kCompareCaseSensitive) || AsciiLower(t[pos]) != AsciiLower(head[0])))
      continue;
    std::size_t end = MatchHead(t, pos, head, wildcards != 0, mode, charset);
    if (end == std::string_view::npos) continue;
    if (has_tail && (end = TailEnd(t, end, tail)) == std::string_view::npos) continue;
    if (whole_words && LetterOrDigitAt(t, end)) continue;
    if (match_length) *match_length = static_cast<std::uint16_t>(end - pos);
    return static_cast<int>(pos);
  }
  return -1;
}

TextMatcher::TextMatcher(const char* pattern, std::uint16_t pattern_length, int wildcards, int case_sensitive,
                         int accent_sensitive, int whole_words, const cs::TranslationTable* charset)
    : pattern_(pattern),
      pattern_length_(pattern_length),
      wildcards_(wildcards),
      case_sensitive_(case_sensitive),
      accent_sensitive_(accent_sensitive),
      whole_words_(whole_words),
      charset_(charset) {
  if (!charset && pattern && pattern_length && AllPlainLmbcs(std::string_view(pattern, pattern_length))) {
    plain_pattern_ = true;
    PreparePlain(std::string_view(pattern, pattern_length), wildcards != 0, case_sensitive != 0, whole_words != 0,
                 plain_);
  }
}

int TextMatcher::Find(const char* text, std::uint16_t text_length, std::uint16_t* match_length) {
  if (plain_pattern_ && text && text_length) {
    const std::string_view t(text, text_length);
    // A text inside the last one found plain (the rest after a match) is plain too.
    const std::less_equal<const char*> not_after;
    const bool known = plain_begin_ && not_after(plain_begin_, text) && not_after(text + text_length, plain_end_);
    if (known || AllPlainLmbcs(t)) {
      plain_begin_ = text;
      plain_end_ = text + text_length;
      return FindPlainMatch(t, plain_, match_length);
    }
  }
  return FindTextMatch(text, text_length, pattern_, pattern_length_, wildcards_, case_sensitive_, accent_sensitive_,
                       whole_words_, 0, match_length, charset_);
}

std::uint32_t ReplaceTextInContext(const char* text, std::uint32_t length, AlterContext* context,
                                   plat::STATUS* status) {
  if (status) *status = plat::NOERROR;
  if (!context || !context->session) return 0;
  LSXLsiSession* session = context->session;
  char* result = session->work_buffer1;
  constexpr std::uint32_t room = kMessageBufferSize - 1;
  std::uint32_t used = 0;
  const std::string_view all(text ? text : "", text ? std::min<std::uint32_t>(length, 0xFFFF) : 0);
  const char* search = context->text2 ? context->text2 : "";
  const std::uint32_t search_length =
      std::min<std::uint32_t>(context->text2_length ? context->text2_length : std::strlen(search), 0xFFFF);
  const char* replacement = context->text1 ? context->text1 : "";
  const std::uint32_t replacement_given = context->text1_length ? context->text1_length : std::strlen(replacement);
  const NuvexRTChunk* chunk = context->chunk;
  const cs::TranslationTable* charset = nullptr;

  auto put = [&](std::string_view piece) {
    if (piece.size() > room - used) {
      std::memcpy(result + used, piece.data(), room - used);
      used = room;
      if (status) *status = plat::PC_OUTPUT_LIMIT;
      return false;
    }
    std::memcpy(result + used, piece.data(), piece.size());
    used += static_cast<std::uint32_t>(piece.size());
    return true;
  };

  std::string_view rest = all;
  bool ok = true;
  TextMatcher matcher(search, static_cast<std::uint16_t>(search_length), static_cast<int>(context->wildcards),
                      chunk ? chunk->CaseSensitive : 0, chunk ? chunk->AccentSensitive : 1,
                      chunk ? chunk->SearchWordBoundaries : 0, charset);
  while (ok && !rest.empty() && search_length) {
    std::uint16_t found_length = 0;
    const int at = matcher.Find(rest.data(), static_cast<std::uint16_t>(rest.size()), &found_length);
    if (at < 0) break;
    const std::string_view match = rest.substr(static_cast<std::size_t>(at), found_length);
    if (match.size() >= kMessageBufferSize) {
      if (status) *status = plat::PC_OUTPUT_LIMIT;
      ok = false;
      break;
    }
    std::memcpy(session->message_buffer, match.data(), match.size());
    session->message_buffer[match.size()] = 0;
    ok = put(rest.substr(0, static_cast<std::size_t>(at)));
    // The user replacement takes as many bytes of the replacement as the match had.
    std::uint32_t n = context->op == ALTER_USER_REPLACE_TEXT ? found_length : replacement_given;
    n = std::min(n, static_cast<std::uint32_t>(std::strlen(replacement)));
    if (ok) ok = put(std::string_view(replacement, n));
    rest.remove_prefix(static_cast<std::size_t>(at) + std::max<std::size_t>(found_length, 1));
  }
  if (ok) put(rest);
  result[used] = 0;
  return used;
}

namespace {

std::uint32_t PlainCopy(std::string_view text, char* buffer, std::uint32_t size) {
  const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(text.size(), size - 1));
  std::memcpy(buffer, text.data(), n);
  buffer[n] = 0;
  return n;
}

std::string_view GivenText(const char* text, std::int32_t length) {
  if (!text) return {};
  if (length < 0) return std::string_view(text);
  return std::string_view(text, static_cast<std::size_t>(length));
}

}  // namespace

std::uint32_t TranslateFromLMBCS(LSXLsiSession* /*session*/, const char* text, std::int32_t length, char* buffer,
                                 std::uint32_t buffer_size, std::uint16_t target) {
  if (!buffer || buffer_size == 0) return 0;
  std::string_view in = GivenText(text, length);
  cs::TranslationTablePtr table = cs::OpenTranslationTable(target);
  const std::size_t measured = cs::MeasureLmbcsText(in);
  if (!table || measured < in.size()) return PlainCopy(in, buffer, buffer_size);
  in = in.substr(0, std::min<std::size_t>(in.size(), buffer_size - 1));
  while (!in.empty() && in.back() == 0) in.remove_suffix(1);
  std::size_t written = 0;
  cs::Translate(cs::kLmbcsToTable, table.get(), in, buffer, buffer_size - 1, &written);
  buffer[written] = 0;
  return static_cast<std::uint32_t>(written);
}

namespace {

// The table of a character set for one translation. UTF-8's table holds no converter state, so each
// thread keeps one for all its translations (an HTML import translates every text run from UTF-8);
// other sets are loaded per call. Null when the set cannot be loaded.
struct SourceTable {
  explicit SourceTable(std::uint16_t source) {
    if (source != cs::kCharsetUtf8) {
      owned = cs::OpenTranslationTable(source);
      table = owned.get();
      return;
    }
    thread_local cs::TranslationTablePtr utf8 = cs::OpenTranslationTable(cs::kCharsetUtf8);
    table = utf8.get();
  }
  cs::TranslationTablePtr owned;
  const cs::TranslationTable* table = nullptr;
};

}  // namespace

std::uint32_t TranslateToLMBCS(const void* /*unused*/, const char* text, std::int32_t length, char* buffer,
                               std::uint32_t buffer_size, std::uint16_t source) {
  if (!buffer || buffer_size == 0) return 0;
  std::string_view in = GivenText(text, length);
  // Bytes 0x20 to 0x7F are the same characters in UTF-8 and LMBCS: a UTF-8 text of nothing else (most
  // text runs) is its own translation, cut at the buffer as the translation would be.
  if (source == cs::kCharsetUtf8 && !in.empty() && AllPlainLmbcs(in))
    return PlainCopy(in, buffer, buffer_size);
  const SourceTable source_table(source);
  const cs::TranslationTable* table = source_table.table;
  const std::size_t measured = table ? cs::MeasureTextIn(table, in) : 0;
  if (!table || measured == 0) return PlainCopy(in, buffer, buffer_size);
  in = in.substr(0, std::min<std::size_t>(measured, buffer_size - 1));
  std::size_t written = 0;
  cs::Translate(cs::kTableToLmbcs, table, in, buffer, buffer_size - 1, &written);
  buffer[written] = 0;
  return static_cast<std::uint32_t>(written);
}
