// Column values of view entries and their sort keys. A sort key is a byte string whose plain byte order
// (memcmp) is the view's order: text by the platform's collation (platform/charset/compare.h) with case,
// accents and width not counting, so that a view orders texts as @Sort does with [CASEINSENSITIVE],
// [ACCENTINSENSITIVE] and [PITCHINSENSITIVE]; numbers and times by value; an empty value before any
// other. Values of different kinds in one column sort empty < number < time < text.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/status.h"
#include "platform/time/timedate.h"

namespace plat::view {

// The value of one column for one document: empty, or a list of one kind (a single value is a list of
// one). Texts are held as UTF-8.
struct ColumnValue {
  enum class Kind : std::uint8_t { Empty = 0, Text = 1, Number = 2, Time = 3 };
  Kind kind = Kind::Empty;
  std::vector<std::string> texts;
  std::vector<double> numbers;
  std::vector<TIMEDATE> times;

  std::size_t count() const;  // elements; 0 for an empty value
  ColumnValue Element(std::size_t i) const;  // element i as a single value (empty when out of range)

  static ColumnValue Text(std::string_view text);
  static ColumnValue TextList(std::vector<std::string> texts);
  static ColumnValue Number(double n);
  static ColumnValue NumberList(std::vector<double> numbers);
  static ColumnValue Time(TIMEDATE t);
  static ColumnValue TimeList(std::vector<TIMEDATE> times);
  friend bool operator==(const ColumnValue&, const ColumnValue&) = default;
};

// Makes collation keys of texts.
class TextCollator {
 public:
  TextCollator(const TextCollator&) = delete;
  TextCollator& operator=(const TextCollator&) = delete;
  static STATUS Create(std::unique_ptr<TextCollator>* out);
  // Appends the key of a UTF-8 text (no key is the start of another).
  void AppendKey(std::string_view utf8, std::string* key);
  // Identifies the collation's rules, so that stored keys can be checked before reuse.
  const std::string& version() const { return version_; }

 private:
  TextCollator() = default;
  std::string version_;
};

// Appends the key segment of element `element` of a value (element 0 of an empty value is the empty
// key). Segments are prefix-free, so segments of several columns can be concatenated. With `descending`
// the segment's bytes are inverted, which reverses its order.
void AppendElementKey(const ColumnValue& value, std::size_t element, bool descending, TextCollator& collator,
                      std::string* key);

}  // namespace plat::view
