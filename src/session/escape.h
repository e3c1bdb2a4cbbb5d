// Text escaping for JSON strings and XML text or attribute values, in place, within a caller's
// capacity, to a stream, or appended to the named output buffer "ActOnText".
//
// JSON: LF -> \n, CR -> \r, '"' -> \", '/' -> \/, '\' -> \\, BS -> \b, TAB -> \t, FF -> \f, every other
// byte below 0x20 -> \u00XX; anything else is copied, so the result is always a valid JSON string body.
// XML: '"' -> &quot;, '&' -> &amp;, '\'' -> &apos;, '<' -> &lt;, '>' -> &gt;; C0 controls other than tab,
// LF and CR (not allowed in XML 1.0) become '?'; anything else is copied.
//
// The routines work on bytes of text that is already in the output character set (callers translate
// first). Where the result is cut (the in-place and in-buffer forms), the cut never falls inside an escape
// or inside a UTF-8 sequence.
#pragma once
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>

class LSXLsiSession;

// Longest result of EscapeJSONInPlace (the base64 writers' line areas hold 160 bytes).
inline constexpr std::uint32_t kEscapeInPlaceLimit = 159;

// Escapes the NUL-terminated text held in `area` for JSON, back into `area`, keeping at most 159
// characters of result (and never more than the area holds with its NUL). True when the whole text fit.
bool EscapeJSONInPlace(std::span<char> area);

// Escapes the NUL-terminated text held in `area` back into it for JSON or XML, keeping the result and
// its NUL within `capacity` bytes (and within the area). Escaping goes on while the result length plus 2
// (JSON) or plus 6 (XML) is below the capacity; the rest of the input is dropped. A capacity of 0 leaves
// the text unchanged. True when the whole text fit.
bool EscapeJSONInBuffer(std::span<char> area, std::uint32_t capacity);
bool EscapeXMLInBuffer(std::span<char> area, std::uint32_t capacity);

// Whole-text forms: write the escaped text to the stream, or append it to "ActOnText" of the session
// (nothing without a stream or session, for an empty text, or, for the named-buffer forms, when `tag`
// is null or empty).
void WriteJSONEscaped(std::string_view text, std::FILE* stream);
void CacheJSONEscaped(LSXLsiSession* session, std::string_view text, const char* tag);
void WriteXMLEscaped(std::string_view text, std::FILE* stream);
void CacheXMLEscaped(LSXLsiSession* session, std::string_view text, const char* tag);
// The escaped text as a string.
std::string JSONEscaped(std::string_view text);
std::string XMLEscaped(std::string_view text);

// Replaces, in UTF-8 text, each character XML cannot hold at all (a surrogate code point, U+FFFE, U+FFFF)
// with '?', as the byte escapes above do for the C0 controls. Bytes that are not such a sequence are kept.
void ReplaceXMLForbiddenUTF8(std::string& text);

// The escape of one byte (empty when the byte is copied unchanged); for the writers that escape as they go.
std::string_view JSONEscapeOf(unsigned char c, std::span<char, 6> scratch);
std::string_view XMLEscapeOf(unsigned char c);
