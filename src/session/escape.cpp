// JSON and XML escaping of texts: in place, within a capacity, to a stream and into "ActOnText".
#include "session/escape.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "session/cachedstuff.h"
#include "session/lsxsessi.h"

namespace {

// Two drivers share one pair of per-byte escape functions, in which an empty answer means the byte
// is copied as it is. The bounded driver builds its result in a separate string under a length
// limit, then copies it back over the caller's area with a NUL. The unbounded driver gathers
// output in a small local buffer and hands it to a sink: a stream, the session's buffer or a
// string. The public functions choose the escape, the sink and the limits.
constexpr char kHex[] = "0123456789ABCDEF";

// UTF-8 continuation bytes have the bit form 10xxxxxx, so the top two bits alone decide.
bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Length of the NUL-terminated text inside the area (the whole area when it holds no NUL).
std::size_t TextLength(std::span<const char> area) {
  // The search is bounded by the area, so a text without a NUL is never read past its end.
  const void* nul = std::memchr(area.data(), '\0', area.size());
  return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - area.data()) : area.size();
}

// Removes a trailing UTF-8 sequence from `out` when the input was cut at `input[stop]`, a continuation
// byte: the sequence's bytes were copied one to one, so they stand at the end of the result.
void DropCutSequence(std::string_view input, std::size_t stop, std::string& out) {
  // A next unread byte that starts a character means the cut fell on a boundary. With C3 A9 cut
  // after C3, input[stop] is A9, so the lone C3 has to go. Escapes are plain ASCII and stop the
  // loop below.
  if (stop >= input.size() || !IsContinuation(static_cast<unsigned char>(input[stop]))) return;
  while (!out.empty() && IsContinuation(static_cast<unsigned char>(out.back()))) out.pop_back();
  // Only a lead byte is taken here; an ASCII character in front of stray continuation bytes stays.
  if (!out.empty() && static_cast<unsigned char>(out.back()) >= 0xC0) out.pop_back();
}

template <class EscapeOf>
bool EscapeBounded(std::string_view input, std::size_t limit, std::size_t margin, std::size_t room,
                   EscapeOf escape_of, std::string& out) {
  // `limit`: longest result; `margin`: escaping goes on only while length + margin < room.
  std::size_t i = 0;
  for (; i < input.size(); ++i) {
    // The margin stops the loop early. With room 20 and margin 6, escaping ends once 14 bytes
    // stand; from 13, a six-byte escape still gives 19 and leaves a byte for the NUL.
    if (out.size() >= limit || out.size() + margin >= room) break;
    // The escape may be a view into this array, so it must be appended before the iteration ends.
    char scratch[6];
    const std::string_view esc = escape_of(static_cast<unsigned char>(input[i]), std::span<char, 6>(scratch));
    const std::size_t need = esc.empty() ? 1 : esc.size();
    if (out.size() + need > limit) break;
    if (esc.empty()) {
      out.push_back(input[i]);
    } else {
      out.append(esc);
    }
  }
  if (i == input.size()) return true;
  DropCutSequence(input, i, out);
  return false;
}

std::string_view JSONEscape(unsigned char c, std::span<char, 6> s) { return JSONEscapeOf(c, s); }
std::string_view XMLEscape(unsigned char c, std::span<char, 6>) { return XMLEscapeOf(c); }

// The caller must pass a limit of at most area.size() - 1, because the NUL is written right after
// a result of up to that length.
template <class EscapeOf>
bool EscapeInArea(std::span<char> area, std::size_t limit, std::size_t margin, std::size_t room,
                  EscapeOf escape_of) {
  if (area.empty()) return true;
  const std::string input(area.data(), TextLength(area));
  if (input.empty()) return true;
  std::string out;
  // This is only a first guess at the size; the string grows when many bytes turn into six.
  out.reserve(std::min<std::size_t>(limit, input.size() * 2));
  const bool whole = EscapeBounded(input, limit, margin, room, escape_of, out);
  std::memcpy(area.data(), out.data(), out.size());
  area[out.size()] = '\0';
  return whole;
}

// Escapes the whole text in pieces, handing each piece to `emit` once more than 500 bytes wait.
template <class EscapeOf, class Emit>
void EscapeWhole(std::string_view text, EscapeOf escape_of, Emit emit) {
  // At most 500 bytes wait before each step and an escape adds at most 6, so 506 is the highest
  // fill. An escape is never split between two pieces, but a UTF-8 sequence can be.
  char piece[512];
  std::size_t used = 0;
  for (const char ch : text) {
    char scratch[6];
    const std::string_view esc = escape_of(static_cast<unsigned char>(ch), std::span<char, 6>(scratch));
    if (esc.empty()) {
      piece[used++] = ch;
    } else {
      std::memcpy(piece + used, esc.data(), esc.size());
      used += esc.size();
    }
    if (used > 500) {
      emit(std::string_view(piece, used));
      used = 0;
    }
  }
  if (used) emit(std::string_view(piece, used));
}

void WriteToStream(std::FILE* stream, std::string_view piece) { std::fwrite(piece.data(), 1, piece.size(), stream); }

void AppendToActOnText(LSXLsiSession* session, std::string_view piece) {
  session->CopyToCachedStuff(static_cast<std::uint32_t>(piece.size()), kActOnTextName, piece.data(), 0);
}

}  // namespace

std::string_view JSONEscapeOf(unsigned char c, std::span<char, 6> s) {
  switch (c) {
    case '\n': return "\\n";
    case '\r': return "\\r";
    case '"': return "\\\"";
    case '/': return "\\/";
    case '\\': return "\\\\";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\f': return "\\f";
    default: break;
  }
  if (c >= 0x20) return {};
  s[0] = '\\';
  s[1] = 'u';
  s[2] = '0';
  s[3] = '0';
  s[4] = kHex[c >> 4];
  s[5] = kHex[c & 15];
  return std::string_view(s.data(), 6);
}

std::string_view XMLEscapeOf(unsigned char c) {
  switch (c) {
    case '"': return "&quot;";
    case '&': return "&amp;";
    case '\'': return "&apos;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    // These three must be answered before the test below 0x20, which would turn them into '?'.
    case '\t':
    case '\n':
    case '\r': return {};
    default: break;
  }
  return c < 0x20 ? std::string_view("?") : std::string_view();
}

void ReplaceXMLForbiddenUTF8(std::string& text) {
  // Surrogates are ED A0..BF xx; U+FFFE and U+FFFF are EF BF BE and EF BF BF.
  std::size_t at = text.find_first_of("\xED\xEF");
  if (at == std::string::npos) return;
  // `out` trails `i`, so writing in place never overtakes reading. For 41 ED A0 80 42, the '?'
  // goes to index 1, the 42 to index 2, and the text ends at length 3.
  std::size_t out = at;
  for (std::size_t i = at; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (i + 2 < text.size() && IsContinuation(static_cast<unsigned char>(text[i + 2]))) {
      const auto b1 = static_cast<unsigned char>(text[i + 1]);
      const auto b2 = static_cast<unsigned char>(text[i + 2]);
      // ED followed by 80..9F is an ordinary character and is kept; only A0 and above marks a
      // surrogate.
      if ((b == 0xED && b1 >= 0xA0 && b1 <= 0xBF) || (b == 0xEF && b1 == 0xBF && (b2 == 0xBE || b2 == 0xBF))) {
        text[out++] = '?';
        i += 3;
        continue;
      }
    }
    text[out++] = text[i++];
  }
  text.resize(out);
}

bool EscapeJSONInPlace(std::span<char> area) {
  if (area.empty()) return true;
  const std::size_t limit = std::min<std::size_t>(kEscapeInPlaceLimit, area.size() - 1);
  // With margin 0 and room limit + 1 the margin test never stops earlier than the limit does.
  return EscapeInArea(area, limit, 0, limit + 1, JSONEscape);
}

bool EscapeJSONInBuffer(std::span<char> area, std::uint32_t capacity) {
  if (capacity == 0 || area.empty()) return true;
  const std::size_t room = std::min<std::size_t>(capacity, area.size());
  // With capacity 10, copying goes on below 8 bytes, so plain text is cut at 8, while a two-byte
  // escape added at 7 reaches 9, the most that fits with the NUL.
  return EscapeInArea(area, room - 1, 2, room, JSONEscape);
}

bool EscapeXMLInBuffer(std::span<char> area, std::uint32_t capacity) {
  if (capacity == 0 || area.empty()) return true;
  const std::size_t room = std::min<std::size_t>(capacity, area.size());
  return EscapeInArea(area, room - 1, 6, room, XMLEscape);
}

void WriteJSONEscaped(std::string_view text, std::FILE* stream) {
  if (text.empty() || !stream) return;
  EscapeWhole(text, JSONEscape, [&](std::string_view p) { WriteToStream(stream, p); });
}

void WriteXMLEscaped(std::string_view text, std::FILE* stream) {
  if (text.empty() || !stream) return;
  EscapeWhole(text, XMLEscape, [&](std::string_view p) { WriteToStream(stream, p); });
}

void CacheJSONEscaped(LSXLsiSession* session, std::string_view text, const char* tag) {
  if (text.empty() || !session || !tag || !*tag) return;
  EscapeWhole(text, JSONEscape, [&](std::string_view p) { AppendToActOnText(session, p); });
}

void CacheXMLEscaped(LSXLsiSession* session, std::string_view text, const char* tag) {
  if (text.empty() || !session || !tag || !*tag) return;
  EscapeWhole(text, XMLEscape, [&](std::string_view p) { AppendToActOnText(session, p); });
}

std::string JSONEscaped(std::string_view text) {
  std::string out;
  EscapeWhole(text, JSONEscape, [&](std::string_view p) { out.append(p); });
  return out;
}

std::string XMLEscaped(std::string_view text) {
  std::string out;
  EscapeWhole(text, XMLEscape, [&](std::string_view p) { out.append(p); });
  return out;
}
