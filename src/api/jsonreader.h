// The strict JSON reader of the JSON-RPC engine: an RFC 8259 syntax check in front of cJSON, which is
// lenient in places (it takes leading zeros, some invalid escapes and text after a number), then the cJSON
// parse, and the numbers' texts kept as sent so that ids come back unchanged.
#pragma once
#include <cstddef>
#include <string_view>

struct cJSON;

// Deepest nesting of arrays and objects the reader accepts.
inline constexpr std::size_t kJsonMaxDepth = 512;
// Longest number text cJSON reads as written (it reads numbers through a 64-byte area); longer numbers are
// handed to it in a shorter form of the same value.
inline constexpr std::size_t kJsonMaxNumberText = 63;

// True when `text` is one JSON text: a value between optional blanks (space, tab, LF, CR), strings in valid
// UTF-8 without raw control characters, escapes from the RFC's list, \u surrogates in pairs, numbers in
// the RFC's grammar, nesting at most 512 deep. `error_offset` (may be null) gets
// the byte offset where the text stops being valid.
bool IsStrictJson(std::string_view text, std::size_t* error_offset = nullptr);

// Parses `text` when it passes the check: a new cJSON tree (freed with cJSON_Delete) whose number nodes
// carry their text as sent in the string slot; null when the text is refused.
// A string value that holds "\u0000" keeps all its bytes: its node's number slot (valueint) holds their count.
cJSON* ParseStrictJson(std::string_view text, std::size_t* error_offset = nullptr);

// True when `text` is one JSON text (as IsStrictJson) and a member name in it holds "\u0000": cJSON keeps
// a name only up to its first NUL, so such a member would be read under another name.
bool JsonNameHoldsNul(std::string_view text);

// The bytes of a string node of a tree ParseStrictJson made, NUL characters included; empty for others.
std::string_view JsonStringBytes(const cJSON* node);
