// A long HTML page for the import tests: numbered words in paragraphs, with CR LF line ends inside
// each paragraph, longer than a rich-text item holds; and the paragraphs a stored text lacks.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace itemtest {

inline constexpr int kLongPageParagraphs = 300;
inline constexpr int kLongPageWords = 40;  // per paragraph, a line end after every eighth

// A paragraph's words as the field should hold them: separated by single blanks.
inline std::string LongPageParagraph(int p) {
  std::string text;
  for (int w = 0; w < kLongPageWords; ++w) {
    char word[32];
    std::snprintf(word, sizeof word, "w%03d.%02d", p, w);
    if (w) text += ' ';
    text += word;
  }
  return text;
}

inline std::string LongPage() {
  std::string html = "<html><body>\r\n";
  for (int p = 0; p < kLongPageParagraphs; ++p) {
    std::string words = LongPageParagraph(p);
    // Every eighth blank becomes a line end.
    for (std::size_t at = 0, blanks = 0; (at = words.find(' ', at)) != std::string::npos; ++at)
      if (++blanks % 8 == 0) words.replace(at, 1, "\r\n");
    html += "<p>" + words + "</p>\r\n";
  }
  return html + "</body></html>\r\n";
}

// The numbers of the paragraphs whose words are not found, in order and blank-separated, in the text.
inline std::vector<int> MissingParagraphs(const std::string& text) {
  std::vector<int> missing;
  for (int p = 0; p < kLongPageParagraphs; ++p)
    if (text.find(LongPageParagraph(p)) == std::string::npos) missing.push_back(p);
  return missing;
}

}  // namespace itemtest
