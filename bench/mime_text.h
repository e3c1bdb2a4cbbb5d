// Texts the MIME benchmarks build their messages from: HTML paragraphs of words (some with accented
// UTF-8 letters and markup), and base64 in lines of 76 characters.
#pragma once
#include <cstdint>
#include <random>
#include <span>
#include <string>

#include "session/base64.h"

// Appends paragraphs of twelve words to `html` until it holds at least `bytes` bytes.
inline void AppendWordParagraphs(std::string* html, std::size_t bytes) {
  static const char* const kWords[] = {"the", "quarterly", "caf\xC3\xA9", "report", "na\xC3\xAFve", "and",
                                       "<b>bold</b>", "r\xC3\xA9sum\xC3\xA9", "figures", "&amp;"};
  std::mt19937 rng(7);
  while (html->size() < bytes) {
    *html += "<p>";
    for (int i = 0; i < 12; ++i) {
      *html += kWords[rng() % 10];
      *html += ' ';
    }
    *html += "</p>\r\n";
  }
}

inline std::string Base64Lines(const std::string& raw) {
  std::string out(Base64EncodedLength(static_cast<std::uint32_t>(raw.size()), 0, 1) + 1, '\0');
  std::uint32_t count = 0;
  EncodeBufferBase64(nullptr, out, std::span(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()), nullptr,
                     0, 1, &count);
  out.resize(count);
  return out;
}
