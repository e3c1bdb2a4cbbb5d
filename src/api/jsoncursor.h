// A read position in a JSON text and the lexical steps the strict reader's check and the streaming parse
// share: blanks, literal words and the four hexadecimal digits of a \u escape.
#pragma once
#include <cstddef>
#include <string_view>

class JsonCursor {
 protected:
  explicit JsonCursor(std::string_view text) : text_(text) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  unsigned char Peek() const { return AtEnd() ? 0 : static_cast<unsigned char>(text_[pos_]); }

  // Space, tab, line feed and carriage return.
  void Blanks() {
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return;
      ++pos_;
    }
  }

  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  static int Hex(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Four hexadecimal digits after "\u"; -1 when they are not there.
  long Unit() {
    if (pos_ + 4 > text_.size()) return -1;
    long value = 0;
    for (int i = 0; i < 4; ++i) {
      const int h = Hex(static_cast<unsigned char>(text_[pos_ + i]));
      if (h < 0) return -1;
      value = value * 16 + h;
    }
    pos_ += 4;
    return value;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};
