// The platform's one text collation: the order of texts in sorted views, in @Sort and the formula
// comparison operators, and in comparisons of LMBCS texts; and the letter-or-digit test.
//
// Texts compare character by character: digits first, then letters (of any script), then the
// apostrophe, the dash and every other character; letters compare by their plain form, without regard
// to case, accent or width. A text that is the start of another sorts first. Only between texts that
// are otherwise the same do the finer differences decide, in this order and only when asked for:
// accents (plain letters before accented ones), case (lower case before upper case), pitch (normal
// width before full width). Decomposed accents (a letter followed by combining marks) compare as the
// composed letter does.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::charset {

// Which finer differences count (all of them by default).
struct CollateOptions {
  bool case_sensitive = true;
  bool accent_sensitive = true;
  bool pitch_sensitive = true;
};

// <0, 0 or >0 as UTF-8 text a sorts before, with or after b. A byte that is not valid UTF-8 stands for
// the character of its value.
int CollateUtf8(std::string_view a, std::string_view b, const CollateOptions& options = {});

// Appends a sort key of the UTF-8 text: the plain byte order (memcmp) of keys made with the same
// options is the order of CollateUtf8, and no key is the start of another (keys of several texts can be
// concatenated).
void AppendCollationKey(std::string_view utf8, const CollateOptions& options, std::string* key);

// Names the rules above; stored keys made under another name must be made again.
inline constexpr const char* kCollationVersion = "quorvel-collation-1";

enum CompareFlags : std::uint16_t {
  kCompareAccentSensitive = 1,
  kCompareCaseSensitive = 2,  // also makes width count
};

// <0, 0 or >0 as LMBCS text a sorts before, with or after b under the switches.
int CompareLmbcs(std::string_view a, std::string_view b, std::uint16_t flags);

// True when the first LMBCS character of the text is a letter or a digit (of any script).
bool IsLmbcsLetterOrDigit(std::string_view text);

}  // namespace plat::charset
