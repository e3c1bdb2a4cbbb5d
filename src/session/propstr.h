// Property strings: the option texts of Key=Value pairs that nearly every operation takes, and the
// readers that find one key and turn its value into a text, a yes/no answer, a clamped number or a
// flag bit. A key is asked for with its equals sign ("Package="); it matches without regard to ASCII
// case at the start of the text or after a character that is neither a letter, a digit nor one of the
// quote characters ' " | ~. A value is quoted by one of those four characters or runs to the next
// space. The tokeniser indexes a text once so that many keys can be read without scanning it again.
// Readers take a buffer and a cap in characters; the buffer holds cap + 1 bytes and always ends in NUL.
// None of them allocates or keeps state.
#pragma once
#include <cstdint>
#include <span>

// Buffer size of the readers without an explicit cap (cap 4,095).
inline constexpr std::uint16_t kPropertyValueCap = 4095;
// Key capacity that the renderer and the collection exports give the tokeniser.
inline constexpr std::uint16_t kPropertyIndexKeys = 40;

// A tokenised property string: where each key starts inside the text and its length with the '='.
// The text must stay alive and unchanged while the index is used.
template <std::uint16_t Capacity = kPropertyIndexKeys>
struct PropertyKeyIndex {
  const char* keys[Capacity] = {};
  std::uint16_t key_lengths[Capacity] = {};
  std::uint16_t count = 0;
  static constexpr std::uint16_t capacity = Capacity;
};

bool IsPropertyQuote(char c);

// Text readers: 1 when the key is present (even with an empty value), 0 when absent or an argument is
// null or empty.
int GetPropertyValueN(const char* text, const char* key, char* buffer, std::uint16_t cap);
int GetPropertyValue(const char* text, const char* key, char* buffer);
int GetTokenizedPropertyValueN(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                               const char* key, char* buffer, std::uint16_t cap);
int GetTokenizedPropertyValue(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                              const char* key, char* buffer);
// The same into a whole buffer: the cap is one less than its size (at most 65,535), so the value and
// its NUL always fit. 0 for an empty buffer.
int GetPropertyValueN(const char* text, const char* key, std::span<char> buffer);
int GetTokenizedPropertyValueN(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                               const char* key, std::span<char> buffer);

// Typed readers. Buffers: 11 bytes for yes/no, flags and short numbers, 21 for long numbers, 4,096 for
// SetFlagFromPropertyWords and 61 for its tokenised form.
int GetPropertyYesNo(const char* text, const char* key, char* buffer, int default_value);
int GetTokenizedPropertyYesNo(const char* const* keys, const std::uint16_t* key_lengths, std::uint16_t count,
                              const char* key, char* buffer, int default_value);
std::uint16_t GetPropertyClampedShort(const char* text, const char* key, char* buffer, std::uint16_t minimum,
                                      std::uint16_t maximum, std::uint16_t default_value);
std::uint16_t GetTokenizedPropertyClampedShort(const char* const* keys, const std::uint16_t* key_lengths,
                                               std::uint16_t count, const char* key, char* buffer,
                                               std::uint16_t minimum, std::uint16_t maximum,
                                               std::uint16_t default_value);
std::uint32_t GetPropertyClampedLong(const char* text, const char* key, char* buffer, std::uint32_t minimum,
                                     std::uint32_t maximum, std::uint32_t default_value);
std::uint32_t GetTokenizedPropertyClampedLong(const char* const* keys, const std::uint16_t* key_lengths,
                                              std::uint16_t count, const char* key, char* buffer,
                                              std::uint32_t minimum, std::uint32_t maximum,
                                              std::uint32_t default_value);
std::uint32_t SetFlagFromPropertyYesNo(const char* text, const char* key, char* buffer, std::uint32_t mask,
                                       std::uint32_t flags);
std::uint32_t SetFlagFromTokenizedPropertyYesNo(const char* const* keys, const std::uint16_t* key_lengths,
                                                std::uint16_t count, const char* key, char* buffer,
                                                std::uint32_t mask, std::uint32_t flags);
std::uint32_t SetFlagFromPropertyWords(const char* text, const char* key, char* buffer, std::uint32_t mask,
                                       std::uint32_t flags, const char* true_word, const char* false_word);
std::uint32_t SetFlagFromTokenizedPropertyWords(const char* const* keys, const std::uint16_t* key_lengths,
                                                std::uint16_t count, const char* key, char* buffer,
                                                std::uint32_t mask, std::uint32_t flags, const char* true_word,
                                                const char* false_word);

// Tokeniser: records up to `maximum` keys; returns their count.
std::uint16_t TokenizePropertyString(const char* text, const char** keys, std::uint16_t* key_lengths,
                                     std::uint16_t maximum);
template <std::uint16_t N>
std::uint16_t TokenizePropertyString(const char* text, PropertyKeyIndex<N>& index) {
  index.count = TokenizePropertyString(text, index.keys, index.key_lengths, N);
  return index.count;
}

// Text functions.
const char* FindNoCase(const char* text, const char* needle);
char* FindNoCase(char* text, const char* needle);
const char* FindWholeWordNoCase(const char* text, const char* word);
int RemovePropertyFromString(char* text, const char* key);
int HasCSSProperty(const char* text, const char* name);
int IsInCommaList(const char* list, std::uint16_t list_length, const char* text, std::uint16_t text_length);
// Output holds 101 bytes; at most 100 characters are copied.
std::uint16_t GetCommaListElement(const char* list, std::uint16_t list_length, std::uint16_t index, char* output);
std::uint16_t CountCommaListElements(const char* list, std::uint16_t list_length);
// The text after the name and its ':' up to the next ';', cut to cap characters (buffer of cap + 1).
int GetCSSValueToSemicolon(const char* text, const char* name, char* buffer, std::uint16_t cap);
// Terminates the key's value in place and gives its start; the replaced character goes to `saved`.
char* FindPropertyValueInPlace(char* text, const char* key, char* saved);
// The first value of the key (or the first that begins with prefix, followed by suffix when given),
// cut to cap characters (buffer of cap + 1).
int GetPropertyValueAll(const char* text, const char* key, const char* prefix, const char* suffix, char* buffer,
                        std::uint16_t cap);
