// Column values and their sort keys (the platform's collation for text).
#include "platform/view/collate.h"

#include <cstring>

#include "platform/charset/compare.h"

namespace plat::view {

namespace {

constexpr char kTagEmpty = 0x01;
constexpr char kTagNumber = 0x10;
constexpr char kTagTime = 0x20;
constexpr char kTagText = 0x30;

void AppendBigEndian64(std::uint64_t v, std::string* key) {
  for (int i = 7; i >= 0; --i) key->push_back(static_cast<char>(v >> (8 * i)));
}

// Maps a double onto unsigned integers in the same order (negative numbers below positive ones).
std::uint64_t OrderedBits(double d) {
  if (d == 0) d = 0;  // -0 and +0 collate alike
  std::uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return (bits & 0x8000000000000000ull) ? ~bits : (bits | 0x8000000000000000ull);
}

// A time as hundredths since the start of its Julian day 0; a missing date counts as day 0 and a missing
// time of day as midnight, so that a date alone sorts before the times of that day.
std::uint64_t TimeOrder(const TIMEDATE& t) {
  const std::uint64_t day = t.Innards[1] == TIME_ANYDAY ? 0 : (t.Innards[1] & 0x00FFFFFFu);
  const std::uint64_t time = t.Innards[0] == TIME_ANYTIME ? 0 : t.Innards[0];
  return day * 8640000ull + time;
}

}  // namespace

std::size_t ColumnValue::count() const {
  switch (kind) {
    case Kind::Text: return texts.size();
    case Kind::Number: return numbers.size();
    case Kind::Time: return times.size();
    default: return 0;
  }
}

ColumnValue ColumnValue::Element(std::size_t i) const {
  if (i >= count()) return {};
  switch (kind) {
    case Kind::Text: return Text(texts[i]);
    case Kind::Number: return Number(numbers[i]);
    case Kind::Time: return Time(times[i]);
    default: return {};
  }
}

namespace {

// A list value of one kind; an empty list is the empty value.
template <typename T>
ColumnValue ListValue(ColumnValue::Kind kind, std::vector<T> ColumnValue::*member, std::vector<T> list) {
  ColumnValue v;
  if (list.empty()) return v;
  v.kind = kind;
  v.*member = std::move(list);
  return v;
}

}  // namespace

ColumnValue ColumnValue::Text(std::string_view text) { return TextList({std::string(text)}); }
ColumnValue ColumnValue::TextList(std::vector<std::string> list) {
  return ListValue(Kind::Text, &ColumnValue::texts, std::move(list));
}
ColumnValue ColumnValue::Number(double n) { return NumberList({n}); }
ColumnValue ColumnValue::NumberList(std::vector<double> list) {
  return ListValue(Kind::Number, &ColumnValue::numbers, std::move(list));
}
ColumnValue ColumnValue::Time(TIMEDATE t) { return TimeList({t}); }
ColumnValue ColumnValue::TimeList(std::vector<TIMEDATE> list) {
  return ListValue(Kind::Time, &ColumnValue::times, std::move(list));
}

STATUS TextCollator::Create(std::unique_ptr<TextCollator>* out) {
  if (!out) return ERR_BAD_PARAM;
  std::unique_ptr<TextCollator> tc(new TextCollator());
  tc->version_ = std::string(charset::kCollationVersion) + "-insensitive";
  *out = std::move(tc);
  return NOERROR;
}

void TextCollator::AppendKey(std::string_view utf8, std::string* key) {
  static constexpr charset::CollateOptions kInsensitive{false, false, false};
  charset::AppendCollationKey(utf8, kInsensitive, key);
}

void AppendElementKey(const ColumnValue& value, std::size_t element, bool descending, TextCollator& collator,
                      std::string* key) {
  const std::size_t start = key->size();
  if (element >= value.count()) {
    key->push_back(kTagEmpty);
  } else {
    switch (value.kind) {
      case ColumnValue::Kind::Number:
        key->push_back(kTagNumber);
        AppendBigEndian64(OrderedBits(value.numbers[element]), key);
        break;
      case ColumnValue::Kind::Time:
        key->push_back(kTagTime);
        AppendBigEndian64(TimeOrder(value.times[element]), key);
        break;
      case ColumnValue::Kind::Text:
        key->push_back(kTagText);
        collator.AppendKey(value.texts[element], key);
        break;
      default:
        key->push_back(kTagEmpty);
        break;
    }
  }
  if (descending)
    for (std::size_t i = start; i < key->size(); ++i) (*key)[i] = static_cast<char>(~(*key)[i]);
}

}  // namespace plat::view
