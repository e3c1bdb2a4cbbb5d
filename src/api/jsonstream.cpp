// The streaming JSON parse: the strict reader's check of the whole text, then a recursive-descent builder
// that makes the cJSON nodes through cJSON's own constructors and hands each document object to the
// callback as soon as it is complete. The check bounds the nesting (so the recursion) and guarantees the
// syntax; the builder still refuses anything unexpected rather than trust it.
#include "api/jsonstream.h"

#include <cJSON.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "api/jsoncursor.h"
#include "api/jsonimport.h"
#include "api/jsonreader.h"

namespace {

class Builder : JsonCursor {
 public:
  Builder(std::string_view text, JsonDocumentCallback callback, void* context)
      : JsonCursor(text), callback_(callback), context_(context) {}

  cJSON* Run() {
    cJSON* root = Value(callback_ != nullptr, 0);
    if (!root) return nullptr;
    Blanks();
    if (!AtEnd()) {
      cJSON_Delete(root);
      return nullptr;
    }
    return root;
  }

 private:
  // One value. `stream`: an object here is a document (the top-level value, or an element of an array
  // that is not inside an object).
  cJSON* Value(bool stream, std::size_t depth) {
    Blanks();
    switch (Peek()) {
      case '{': {
        if (depth >= kJsonMaxDepth) return nullptr;
        cJSON* object = Object(depth + 1);
        if (object && stream && object->child) {
          callback_(context_, object);
          while (object->child) cJSON_Delete(cJSON_DetachItemViaPointer(object, object->child));
          handed_over_ = true;
        }
        return object;
      }
      case '[': {
        if (depth >= kJsonMaxDepth) return nullptr;
        cJSON* array = Array(stream, depth + 1);
        handed_over_ = false;  // its last element may have been; the array itself stays
        return array;
      }
      case '"': {
        if (!String()) return nullptr;
        cJSON* node = cJSON_CreateString(decoded_.c_str());
        if (node && decoded_.find('\0') != std::string::npos) {
          // As the strict reader keeps it: all the bytes, their count in the number slot.
          auto* whole = static_cast<char*>(std::malloc(decoded_.size() + 1));
          if (!whole) {
            cJSON_Delete(node);
            return nullptr;
          }
          std::memcpy(whole, decoded_.data(), decoded_.size() + 1);
          cJSON_free(node->valuestring);
          node->valuestring = whole;
          node->valueint = static_cast<int>(std::min<std::size_t>(decoded_.size(), INT32_MAX));
        }
        return node;
      }
      case 't': {
        if (!Literal("true")) return nullptr;
        cJSON* node = cJSON_CreateTrue();
        if (node) node->valueint = 1;  // as cJSON's own parse leaves it
        return node;
      }
      case 'f':
        return Literal("false") ? cJSON_CreateFalse() : nullptr;
      case 'n':
        return Literal("null") ? cJSON_CreateNull() : nullptr;
      default:
        return Number();
    }
  }

  cJSON* Object(std::size_t depth) {
    ++pos_;  // '{'
    cJSON* object = cJSON_CreateObject();
    if (!object) return nullptr;
    Blanks();
    if (Peek() == '}') {
      ++pos_;
      return object;
    }
    for (;;) {
      Blanks();
      if (Peek() != '"' || !String()) break;
      const std::string name = decoded_;
      Blanks();
      if (Peek() != ':') break;
      ++pos_;
      cJSON* member = Value(false, depth);
      if (!member) break;
      if (!cJSON_AddItemToObject(object, name.c_str(), member)) {
        cJSON_Delete(member);
        break;
      }
      Blanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == '}') {
        ++pos_;
        return object;
      }
      break;
    }
    cJSON_Delete(object);
    return nullptr;
  }

  cJSON* Array(bool stream, std::size_t depth) {
    ++pos_;  // '['
    cJSON* array = cJSON_CreateArray();
    if (!array) return nullptr;
    Blanks();
    if (Peek() == ']') {
      ++pos_;
      return array;
    }
    for (;;) {
      handed_over_ = false;
      cJSON* element = Value(stream, depth);
      if (!element) break;
      if (handed_over_) {
        // A document already imported leaves nothing behind, so that an array of any length holds no
        // more than the document being read.
        cJSON_Delete(element);
      } else if (!cJSON_AddItemToArray(array, element)) {
        cJSON_Delete(element);
        break;
      }
      Blanks();
      if (Peek() == ',') {
        ++pos_;
        continue;
      }
      if (Peek() == ']') {
        ++pos_;
        return array;
      }
      break;
    }
    cJSON_Delete(array);
    return nullptr;
  }

  cJSON* Number() {
    const std::size_t start = pos_;
    auto digits = [this] {
      const std::size_t from = pos_;
      while (!AtEnd() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
      return pos_ > from;
    };
    if (Peek() == '-') ++pos_;
    if (!digits()) return nullptr;
    if (Peek() == '.') {
      ++pos_;
      if (!digits()) return nullptr;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++pos_;
      if (Peek() == '+' || Peek() == '-') ++pos_;
      if (!digits()) return nullptr;
    }
    // The node keeps the text as sent (as the strict reader's trees do), and the value is read from it.
    const std::size_t length = pos_ - start;
    auto* copy = static_cast<char*>(cJSON_malloc(length + 1));
    if (!copy) return nullptr;
    std::memcpy(copy, text_.data() + start, length);
    copy[length] = '\0';
    cJSON* number = cJSON_CreateNumber(std::strtod(copy, nullptr));
    if (!number) {
      cJSON_free(copy);
      return nullptr;
    }
    number->valuestring = copy;
    return number;
  }

  void PutUtf8(unsigned long cp) {
    if (cp < 0x80) {
      decoded_ += static_cast<char>(cp);
    } else if (cp < 0x800) {
      decoded_ += static_cast<char>(0xC0 | (cp >> 6));
      decoded_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      decoded_ += static_cast<char>(0xE0 | (cp >> 12));
      decoded_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      decoded_ += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      decoded_ += static_cast<char>(0xF0 | (cp >> 18));
      decoded_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      decoded_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      decoded_ += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }

  // A string at pos_ decoded into decoded_ (a \u0000 ends the C text there, as in cJSON's own trees).
  bool String() {
    decoded_.clear();
    ++pos_;  // the opening quote
    while (!AtEnd()) {
      const char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        // Copy the plain run up to the next quote or escape in one piece.
        std::size_t end = pos_ + 1;
        while (end < text_.size() && text_[end] != '"' && text_[end] != '\\' &&
               static_cast<unsigned char>(text_[end]) >= 0x20) {
          ++end;
        }
        decoded_.append(text_.substr(pos_, end - pos_));
        pos_ = end;
        continue;
      }
      ++pos_;
      const char e = Peek();
      ++pos_;
      switch (e) {
        case '"': decoded_ += '"'; break;
        case '\\': decoded_ += '\\'; break;
        case '/': decoded_ += '/'; break;
        case 'b': decoded_ += '\b'; break;
        case 'f': decoded_ += '\f'; break;
        case 'n': decoded_ += '\n'; break;
        case 'r': decoded_ += '\r'; break;
        case 't': decoded_ += '\t'; break;
        case 'u': {
          long unit = Unit();
          if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF)) return false;
          unsigned long cp = static_cast<unsigned long>(unit);
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (!Literal("\\u")) return false;
            const long low = Unit();
            if (low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((static_cast<unsigned long>(unit) - 0xD800) << 10) + (static_cast<unsigned long>(low) - 0xDC00);
          }
          PutUtf8(cp);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }

  JsonDocumentCallback callback_;
  void* context_;
  std::string decoded_;
  bool handed_over_ = false;  // the last value was a document handed to the callback
};

void ImportDocument(void* context, cJSON* document) {
  ImportJSONDocumentCallback(static_cast<jsonimport_info*>(context), document);
}

}  // namespace

cJSON* ParseJSONStream(std::string_view text, JsonDocumentCallback callback, void* context,
                       std::size_t* error_offset) {
  if (!IsStrictJson(text, error_offset)) return nullptr;
  Builder builder(text, callback, context);
  cJSON* tree = builder.Run();
  if (!tree && error_offset) *error_offset = 0;
  return tree;
}

cJSON* ParseJSONWithCallback(std::string_view text, std::size_t* error_offset, jsonimport_info* info) {
  return ParseJSONStream(text, info ? ImportDocument : nullptr, info, error_offset);
}
