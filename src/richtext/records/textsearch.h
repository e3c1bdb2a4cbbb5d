// Text search in rich text: FindTextMatch (wildcards, case, accents, whole words), replacing every match
// in a plain text (ReplaceTextInContext), and text runs rewritten by the font, highlight, replace and
// test operations (ApplyFontToTextRuns); plus the LMBCS translations to and from another character set.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/core/status.h"

class LSXLsiSession;
struct AlterContext;
namespace plat::charset {
struct TranslationTable;
}

// Byte position of the first match of `pattern` in `text`, or -1; *match_length (may be null) gets the
// byte length of the matched text. `charset` measures characters (null: LMBCS). With wildcards the first
// "*" splits the pattern into a head ("?" matches any one character) and a tail matched byte-wise without
// case. Characters compare through the platform collation: mode 2 when case-sensitive, +1 when
// accent-sensitive. With whole words a match must neither follow nor precede a letter or digit.
int FindTextMatch(const char* text, std::uint16_t text_length, const char* pattern, std::uint16_t pattern_length,
                  int wildcards, int case_sensitive, int accent_sensitive, int whole_words, int unused,
                  std::uint16_t* match_length, const plat::charset::TranslationTable* charset);

// A pattern of one-byte characters as the plain search reads it (see TextMatcher).
struct PlainPattern {
  std::string_view head;  // before the first "*" (all of it without wildcards)
  std::string_view tail;  // after it
  std::size_t size = 0;
  bool has_tail = false;
  bool any_first = false;  // any character can start a match
  bool wildcards = false;
  bool case_sensitive = false;
  bool whole_words = false;
  char first_a = 0, first_b = 0;  // the characters that can start one
};

// One pattern searched for in many texts with the same switches: Find answers exactly as FindTextMatch
// with the same arguments, but examines the pattern once, and a text that lies inside the last one it
// found to hold only one-byte characters (the rest of a text after a match) is not examined again: the
// texts must stay unchanged while one matcher searches them.
class TextMatcher {
 public:
  TextMatcher(const char* pattern, std::uint16_t pattern_length, int wildcards, int case_sensitive,
              int accent_sensitive, int whole_words, const plat::charset::TranslationTable* charset);
  int Find(const char* text, std::uint16_t text_length, std::uint16_t* match_length);

 private:
  const char* pattern_;
  std::uint16_t pattern_length_;
  int wildcards_, case_sensitive_, accent_sensitive_, whole_words_;
  const plat::charset::TranslationTable* charset_;
  bool plain_pattern_ = false;
  PlainPattern plain_;
  const char* plain_begin_ = nullptr;
  const char* plain_end_ = nullptr;
};

// Replaces every match of the context's search text (second text argument) in `text` with the
// replacement (first text argument; the match length for the user replacement 2399). The result goes
// into the session's first work buffer, zero-terminated, and the last match into its message buffer; the
// result length is returned. A result or a match that would not fit those 4,096-byte buffers stops the
// replacement: what fits is kept and `status` (may be null) gets PC_OUTPUT_LIMIT.
std::uint32_t ReplaceTextInContext(const char* text, std::uint32_t length, AlterContext* context,
                                   plat::STATUS* status = nullptr);

// LMBCS into the character set `target` (translation mode 144), or a plain copy when the set cannot be
// loaded or the text not measured. `length` -1 takes the text's zero-terminated length. The buffer is
// always terminated; the length written is returned.
std::uint32_t TranslateFromLMBCS(LSXLsiSession* session, const char* text, std::int32_t length, char* buffer,
                                 std::uint32_t buffer_size, std::uint16_t target);
// The character set `source` into LMBCS (mode 8), or a plain copy as above.
std::uint32_t TranslateToLMBCS(const void* unused, const char* text, std::int32_t length, char* buffer,
                               std::uint32_t buffer_size, std::uint16_t source);

// Rewrites the text run group at the context's current record for the running operation (font change,
// highlight, text highlight, replacement, font test, font text, span removal), or copies it through.
// 0, 257 (no text record in the group), or the last writer status.
plat::STATUS ApplyFontToTextRuns(AlterContext* context);
