// Formula values: text, number and time (with ranges), each as a single value or a list, and errors
// carried as values. Also the result block form that the evaluation hands back and that note items
// use: a 16-bit data type word followed by the value.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/core/status.h"
#include "platform/formula/small_vec.h"
#include "platform/time/timedate.h"

namespace plat {

namespace formula {

// Data type words (the same values as the note store's item types) of result blocks and item values.
inline constexpr std::uint16_t TYPE_ERROR = 0x0100;
inline constexpr std::uint16_t TYPE_NUMBER = 0x0300;        // 768
inline constexpr std::uint16_t TYPE_NUMBER_RANGE = 0x0301;  // 769
inline constexpr std::uint16_t TYPE_TIME = 0x0400;          // 1024
inline constexpr std::uint16_t TYPE_TIME_RANGE = 0x0401;    // 1025
inline constexpr std::uint16_t TYPE_TEXT = 0x0500;          // 1280
inline constexpr std::uint16_t TYPE_TEXT_LIST = 0x0501;     // 1281
inline constexpr std::uint16_t TYPE_FORMULA = 0x0600;       // 1536: a compiled formula as an item value

enum class ValueType : std::uint8_t { Text, Number, Time, Error };

// One time element: a single time, or a range lo..hi.
struct TimeEntry {
  TIMEDATE lo;
  TIMEDATE hi;
  bool range = false;
  friend bool operator==(const TimeEntry&, const TimeEntry&) = default;
};

// Largest text or list a formula may build (guards against formulas that double a value in a loop),
// counted by Value::Footprint.
inline constexpr std::size_t kMaxValueBytes = 16u * 1024u * 1024u;

// What one list entry counts against the value limit and the evaluation's byte budget: at least its
// stored size, and no less than what it takes in memory, so that long lists of empty texts or of
// numbers are limited as surely as long texts.
inline constexpr std::size_t kTextEntryCost = sizeof(std::string);
inline constexpr std::size_t kNumberEntryCost = sizeof(double);
inline constexpr std::size_t kTimeEntryCost = sizeof(TimeEntry);

class Value {
 public:
  ValueType type = ValueType::Text;
  formula::SmallVec<std::string> text;  // text elements; for an error, its message in text[0]
  formula::SmallVec<double> num;
  formula::SmallVec<TimeEntry> time;

  Value() = default;
  // Copies and moves of a single number or text (most values a formula builds) take a short path that
  // touches one element; anything else copies or moves every vector.
  Value(const Value& o) : type(o.type), text(o.text), num(o.num), time(o.time) {}
  Value(Value&& o) noexcept : type(o.type), text(std::move(o.text)), num(std::move(o.num)), time(std::move(o.time)) {}
  [[gnu::always_inline]] Value& operator=(const Value& o) {
    if (o.IsSingleNumber()) {
      SetNumber(o.num[0]);
      return *this;
    }
    return AssignSlow(o);
  }
  // A moved-from value has no elements, as after a move of its vectors.
  [[gnu::always_inline]] Value& operator=(Value&& o) noexcept {
    if (o.IsSingleNumber() && this != &o) {
      SetNumber(o.num[0]);
      o.num.clear();
      return *this;
    }
    return MoveSlow(std::move(o));
  }

  static Value Text(std::string_view s);
  static Value Number(double d);
  static Value Time(const TIMEDATE& t);
  static Value Error(std::string_view message);
  static Value TextList(std::initializer_list<std::string_view> items);
  static Value NumberList(std::initializer_list<double> items);

  // Number of elements (1 for a single value, 1 for an error).
  std::size_t size() const {
    switch (type) {
      case ValueType::Text: return text.size();
      case ValueType::Number: return num.size();
      case ValueType::Time: return time.size();
      case ValueType::Error: return 1;
    }
    return 0;
  }
  bool IsText() const { return type == ValueType::Text; }
  bool IsNumber() const { return type == ValueType::Number; }
  bool IsTime() const { return type == ValueType::Time; }
  bool IsError() const { return type == ValueType::Error; }

  // Resets to an empty value of the type (no elements).
  void Reset(ValueType t) {
    type = t;
    text.clear();
    num.clear();
    time.clear();
  }
  void SetText(std::string_view s);
  // Becomes the single text s, taking its buffer.
  void TakeText(std::string&& s) { SetOneText(std::move(s)); }
  void SetNumber(double d) {
    type = ValueType::Number;
    text.clear();
    time.clear();
    num.AssignOne(d);
  }
  // A single number or text held inline, and nothing in the other vectors.
  bool IsSingleNumber() const {
    return type == ValueType::Number && num.IsOneInline() && text.empty() && time.empty();
  }
  bool IsSingleText() const {
    return type == ValueType::Text && text.IsOneInline() && num.empty() && time.empty();
  }
  void SetError(std::string_view message);
  // A value without elements becomes the empty text (a formula never yields an empty list).
  void Normalize();
  // Byte size of the texts.
  std::size_t TextBytes() const;
  // Bytes the value counts against the limits: each text entry kTextEntryCost plus its bytes, each
  // number kNumberEntryCost, each time entry kTimeEntryCost.
  std::size_t Footprint() const {
    switch (type) {
      case ValueType::Number: return num.size() * kNumberEntryCost;
      case ValueType::Text: {
        std::size_t n = text.size() * kTextEntryCost;
        for (const auto& s : text) n += s.size();
        return n;
      }
      case ValueType::Time: return time.size() * kTimeEntryCost;
      case ValueType::Error: break;
    }
    return kTextEntryCost + (text.empty() ? 0 : text[0].size());
  }
  const std::string& ErrorText() const { return text[0]; }

 private:
  template <typename S>
  void SetOneText(S&& s) {
    type = ValueType::Text;
    num.clear();
    time.clear();
    text.AssignOne(std::forward<S>(s));
  }
  Value& AssignSlow(const Value& o);
  Value& MoveSlow(Value&& o) noexcept;
};

bool operator==(const Value& a, const Value& b);

// Number as the formula language writes it: up to 15 significant digits, no trailing zeros,
// exponent form "1.5E+20" for very large or small values.
std::string NumberToText(double d);
// A time element as text (single or "a - b").
std::string TimeEntryToText(const TimeEntry& t);
// Any value as one text per element (used by @Text and the tools).
void ValueToTextList(const Value& v, Value* out);

// Encodes a value as a result block (type word + value). Errors encode as TYPE_ERROR + message.
// ERR_FORMULA_RESULT_TOO_LARGE when a list holds more entries than a 16-bit count allows.
STATUS EncodeValue(const Value& v, std::vector<std::uint8_t>* out);
// Decodes an item value or result block given its type word and the bytes after it.
// ERR_FORMULA_CORRUPT for a damaged or unknown block.
STATUS DecodeValue(std::uint16_t type, std::span<const std::uint8_t> data, Value* out);

}  // namespace formula
}  // namespace plat
