// The strict JSON reader: an iterative RFC 8259 syntax check (no recursion, so nesting depth costs no
// stack), then cJSON with a required end of text, then the number texts attached to the number nodes.
#include "api/jsonreader.h"

#include <cJSON.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "api/jsoncursor.h"
#include "platform/charset/utf8.h"

namespace {

// The node after `node` in document order below `root` (null after the last one); `siblings` holds where
// to go on once a container's children are done.
cJSON* NextInDocumentOrder(cJSON* root, cJSON* node, std::vector<cJSON*>& siblings) {
  cJSON* sibling = node == root ? nullptr : node->next;
  if (node->child) {
    if (sibling) siblings.push_back(sibling);
    return node->child;
  }
  if (sibling) return sibling;
  if (siblings.empty()) return nullptr;
  cJSON* back = siblings.back();
  siblings.pop_back();
  return back;
}

using Spans = std::vector<std::pair<std::size_t, std::size_t>>;

class Checker : JsonCursor {
 public:
  // `numbers` (may be null) gets offset and length of every number; `nul_strings` (may be null) the
  // ordinal among the string values and the decoded length of every string value that holds "\u0000".
  explicit Checker(std::string_view text, Spans* numbers, Spans* nul_strings = nullptr)
      : JsonCursor(text), numbers_(numbers), nul_strings_(nul_strings) {}

  bool Run(std::size_t* error_offset) {
    const bool ok = Document();
    if (!ok && error_offset) *error_offset = pos_;
    return ok;
  }

  // After a run: a member name held "\u0000".
  bool nul_name() const { return nul_name_; }

 private:
  static bool Digit(unsigned char c) { return c >= '0' && c <= '9'; }

  bool Number() {
    const std::size_t start = pos_;
    if (Peek() == '-') ++pos_;
    if (Peek() == '0') {
      ++pos_;
    } else if (Digit(Peek())) {
      while (Digit(Peek())) ++pos_;
    } else {
      return false;
    }
    if (Peek() == '.') {
      ++pos_;
      if (!Digit(Peek())) return false;
      while (Digit(Peek())) ++pos_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!Digit(Peek())) return false;
      while (Digit(Peek())) ++pos_;
    }
    if (numbers_) numbers_->emplace_back(start, pos_ - start);
    return true;
  }

  // One UTF-8 sequence of two to four bytes starting at pos_ (RFC 3629: no overlong forms, no surrogates,
  // nothing above U+10FFFF).
  bool Utf8() {
    const std::size_t n = plat::charset::Utf8SequenceLength(text_.substr(pos_));
    pos_ += n;
    return n != 0;
  }

  // `value`: a string value (not a member name), counted for nul_strings_.
  bool String(bool value = false) {
    ++pos_;  // the opening quote
    std::size_t decoded = 0;  // bytes of the decoded text
    bool nul = false;
    while (!AtEnd()) {
      const unsigned char c = Peek();
      if (c == '"') {
        ++pos_;
        if (value && nul_strings_ && nul) nul_strings_->emplace_back(value_strings_, decoded);
        if (!value && nul) nul_name_ = true;
        if (value) ++value_strings_;
        return true;
      }
      if (c < 0x20) return false;
      if (c >= 0x80) {
        const std::size_t start = pos_;
        if (!Utf8()) return false;
        decoded += pos_ - start;
        continue;
      }
      if (c != '\\') {
        ++pos_;
        ++decoded;
        continue;
      }
      ++pos_;
      const unsigned char e = Peek();
      if (e == '"' || e == '\\' || e == '/' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        ++pos_;
        ++decoded;
        continue;
      }
      if (e != 'u') return false;
      ++pos_;
      const long unit = Unit();
      if (unit < 0) return false;
      if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a low surrogate without its high one
      if (unit >= 0xD800 && unit <= 0xDBFF) {
        if (!Literal("\\u")) return false;
        const long second = Unit();
        if (second < 0xDC00 || second > 0xDFFF) return false;
        decoded += 4;
        continue;
      }
      nul = nul || unit == 0;
      decoded += unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
    }
    return false;
  }

  // The document: one value, then blanks to the end. Containers are walked with an explicit stack.
  bool Document() {
    std::vector<char> stack;  // '[' or '{' per open container
    Blanks();
    for (;;) {
      // A value.
      const unsigned char c = Peek();
      bool opened = false;
      if (c == '{' || c == '[') {
        if (stack.size() >= kJsonMaxDepth) return false;
        stack.push_back(static_cast<char>(c));
        ++pos_;
        Blanks();
        if (Peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
          stack.pop_back();
        } else {
          opened = true;
        }
      } else if (c == '"') {
        if (!String(true)) return false;
      } else if (c == 't') {
        if (!Literal("true")) return false;
      } else if (c == 'f') {
        if (!Literal("false")) return false;
      } else if (c == 'n') {
        if (!Literal("null")) return false;
      } else if (c == '-' || Digit(c)) {
        if (!Number()) return false;
      } else {
        return false;
      }
      if (opened && stack.back() == '{') {
        if (!MemberName()) return false;
        continue;
      }
      if (opened) {
        Blanks();
        continue;
      }
      // After a complete value: close containers, or go on to the next element or member.
      for (;;) {
        Blanks();
        if (stack.empty()) return AtEnd();
        const char open = stack.back();
        const unsigned char next = Peek();
        if (next == ',') {
          ++pos_;
          Blanks();
          if (open == '{' && !MemberName()) return false;
          break;
        }
        if (next != (open == '{' ? '}' : ']')) return false;
        ++pos_;
        stack.pop_back();
      }
    }
  }

  // A member name and its colon, with the blanks around them; the value follows.
  bool MemberName() {
    Blanks();
    if (Peek() != '"' || !String()) return false;
    Blanks();
    if (Peek() != ':') return false;
    ++pos_;
    Blanks();
    return true;
  }

  Spans* numbers_;
  Spans* nul_strings_;
  std::size_t value_strings_ = 0;
  bool nul_name_ = false;
};

// Gives the string values that hold NUL characters, in document order, their whole length: cJSON decodes
// "\u0000" into the string's buffer like any other character, and only its terminator stops short.
void AttachStringLengths(cJSON* root, const Spans& nul_strings) {
  if (nul_strings.empty()) return;
  std::size_t ordinal = 0, next = 0;
  std::vector<cJSON*> siblings;
  for (cJSON* node = root; node && next < nul_strings.size();) {
    if (cJSON_IsString(node)) {
      if (nul_strings[next].first == ordinal && node->valuestring) {
        node->valueint = static_cast<int>(std::min<std::size_t>(nul_strings[next].second, INT32_MAX));
        ++next;
      }
      ++ordinal;
    }
    node = NextInDocumentOrder(root, node, siblings);
  }
}

// Gives every number node, in document order, the text it was written with.
bool AttachNumberTexts(cJSON* root, std::string_view text,
                       const std::vector<std::pair<std::size_t, std::size_t>>& numbers) {
  std::size_t next = 0;
  std::vector<cJSON*> siblings;  // where to go on after a container's children
  for (cJSON* node = root; node;) {
    if (cJSON_IsNumber(node)) {
      if (next >= numbers.size()) return false;
      const auto [at, length] = numbers[next++];
      auto* copy = static_cast<char*>(std::malloc(length + 1));
      if (!copy) return false;
      std::memcpy(copy, text.data() + at, length);
      copy[length] = '\0';
      node->valuestring = copy;
    }
    node = NextInDocumentOrder(root, node, siblings);
  }
  return next == numbers.size();
}

// The same double as `number` in at most 24 characters (an overflow as a number cJSON reads as infinite).
std::string ShortNumberText(const std::string& number) {
  const double value = std::strtod(number.c_str(), nullptr);
  if (std::isinf(value)) return value < 0 ? "-1e999" : "1e999";
  char text[32];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

}  // namespace

bool IsStrictJson(std::string_view text, std::size_t* error_offset) {
  return Checker(text, nullptr).Run(error_offset);
}

cJSON* ParseStrictJson(std::string_view text, std::size_t* error_offset) {
  Spans numbers, nul_strings;
  if (!Checker(text, &numbers, &nul_strings).Run(error_offset)) return nullptr;
  // The check refused every NUL byte, so the copy's terminator marks the end of the text. cJSON reads a
  // number through a 64-byte area: a longer number goes to it as the shortest text of the same double.
  std::string copy;
  copy.reserve(text.size());
  std::size_t done = 0;
  for (const auto& [at, length] : numbers) {
    if (length <= kJsonMaxNumberText) continue;
    copy.append(text.substr(done, at - done));
    copy += ShortNumberText(std::string(text.substr(at, length)));
    done = at + length;
  }
  copy.append(text.substr(done));
  const char* end = nullptr;
  cJSON* tree = cJSON_ParseWithOpts(copy.c_str(), &end, 1);
  if (!tree) {
    if (error_offset) *error_offset = end ? static_cast<std::size_t>(end - copy.c_str()) : 0;
    return nullptr;
  }
  if (!AttachNumberTexts(tree, text, numbers)) {
    cJSON_Delete(tree);
    if (error_offset) *error_offset = 0;
    return nullptr;
  }
  AttachStringLengths(tree, nul_strings);
  return tree;
}

bool JsonNameHoldsNul(std::string_view text) {
  Checker checker(text, nullptr);
  return checker.Run(nullptr) && checker.nul_name();
}

std::string_view JsonStringBytes(const cJSON* node) {
  if (!cJSON_IsString(node) || !node->valuestring) return {};
  if (node->valueint > 0) return std::string_view(node->valuestring, static_cast<std::size_t>(node->valueint));
  return node->valuestring;
}
