// The readers of the rendering option parser over a context's key index, and the small value tests the
// parser's steps share (whole-word, prefix and substring comparisons without regard to case, leading
// decimal numbers, cut copies into fixed fields). Internal to the option parser's files.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/core/text.h"
#include "render/rendercontext.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace renderopt {

inline constexpr char kFileTag[] = "rtrend5";

inline bool Is(const char* value, const char* word) { return plat::EqualsNoCase(value, word); }
inline bool Begins(const char* value, const char* prefix) { return plat::StartsWithNoCase(value, prefix); }
inline bool Contains(const char* value, const char* needle) { return FindNoCase(value, needle) != nullptr; }

// Leading decimal digits of a value; 0 when it does not start with one.
inline std::uint32_t Number(const char* value) {
  std::uint64_t n = 0;
  for (const char* p = value; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<std::uint64_t>(*p - '0');
    if (n > 0xFFFFFFFFull) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(n);
}

inline void CopyCut(char* field, std::size_t field_size, const char* value, std::size_t cut) {
  std::size_t n = std::min({std::strlen(value), cut, field_size - 1});
  std::memcpy(field, value, n);
  field[n] = '\0';
}

// The readers over the context's key index.
class Reader {
 public:
  Reader(LSXLsiSession* session, RenderContext* context) : s_(session), c_(context) {}

  const char* const* keys() const { return c_->key_index.keys; }
  const std::uint16_t* lengths() const { return c_->key_index.key_lengths; }
  std::uint16_t count() const { return c_->key_index.count; }

  // The value in the session's message buffer, or null when the key is absent.
  const char* Text(const char* key) {
    s_->message_buffer[0] = '\0';
    if (Absent(key)) return nullptr;
    return GetTokenizedPropertyValue(keys(), lengths(), count(), key, s_->message_buffer) ? s_->message_buffer
                                                                                        : nullptr;
  }
  bool Has(const char* key) { return Text(key) != nullptr; }
  std::uint32_t YesNo(const char* key, std::uint32_t def) {
    if (Absent(key)) return def ? 1 : 0;
    return static_cast<std::uint32_t>(
        GetTokenizedPropertyYesNo(keys(), lengths(), count(), key, small_, def ? 1 : 0));
  }
  void Flag(const char* key, std::uint32_t& flags, std::uint32_t bit) {
    if (Absent(key)) return;
    flags = SetFlagFromTokenizedPropertyYesNo(keys(), lengths(), count(), key, small_, bit, flags);
  }
  void Word(const char* key, std::uint32_t& flags, std::uint32_t bit, const char* true_word, const char* false_word) {
    if (Absent(key)) return;
    flags = SetFlagFromTokenizedPropertyWords(keys(), lengths(), count(), key, words_, bit, flags, true_word,
                                              false_word);
  }
  // Replaces a pooled text field with the key's value (none when absent or empty).
  void Pooled(const char* key, char*& field) {
    Free(field);
    if (Absent(key)) return;
    field = PoolDuplicateTokenizedPropertyValue(s_, __LINE__, kFileTag, keys(), lengths(), count(), key);
  }
  // Replaces a pooled text field with a copy of the text; false when the copy cannot be made (the field
  // is then empty).
  bool Store(char*& field, const char* text) {
    Free(field);
    field = PoolDuplicateText(s_, __LINE__, kFileTag, text);
    return field != nullptr;
  }
  void Free(char*& field) {
    if (field) PoolFree(s_, __LINE__, kFileTag, field);
    field = nullptr;
  }
  LSXLsiSession* session() const { return s_; }

 private:
  // Most keys the parser asks for are absent: the context's set of first letters answers them.
  bool Absent(const char* key) const { return OptionKeyAbsent(c_, key); }

  LSXLsiSession* s_;
  RenderContext* c_;
  char small_[16] = {};
  char words_[64] = {};
};

// Rows after the page and font options: where images, attachments and links go. False when a pooled copy
// that the rest depends on cannot be made (the parse then ends).
bool ReadLocationOptions(Reader& r, RenderContext* c, int to_file, const char* file_name);

}  // namespace renderopt
