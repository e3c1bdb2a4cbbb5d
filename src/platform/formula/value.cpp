// Formula values, their text forms and their result-block encoding.
#include "platform/formula/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/core/bytes.h"
#include "platform/formula/textcodec.h"
#include "platform/time/time.h"

namespace plat::formula {

Value Value::Text(std::string_view s) {
  Value v;
  v.SetText(s);
  return v;
}

Value Value::Number(double d) {
  Value v;
  v.SetNumber(d);
  return v;
}

Value Value::Time(const TIMEDATE& t) {
  Value v;
  v.Reset(ValueType::Time);
  v.time.push_back(TimeEntry{t, t, false});
  return v;
}

Value Value::Error(std::string_view message) {
  Value v;
  v.SetError(message);
  return v;
}

Value Value::TextList(std::initializer_list<std::string_view> items) {
  Value v;
  v.Reset(ValueType::Text);
  for (auto s : items) v.text.push_back(std::string(s));
  v.Normalize();
  return v;
}

Value Value::NumberList(std::initializer_list<double> items) {
  Value v;
  v.Reset(ValueType::Number);
  for (double d : items) v.num.push_back(d);
  v.Normalize();
  return v;
}

Value& Value::AssignSlow(const Value& o) {
  if (o.IsSingleText() && this != &o) {
    SetOneText(o.text[0]);
    return *this;
  }
  type = o.type;
  text = o.text;
  num = o.num;
  time = o.time;
  return *this;
}

Value& Value::MoveSlow(Value&& o) noexcept {
  if (this == &o) return *this;
  if (o.IsSingleText()) {
    SetOneText(std::move(o.text[0]));
    o.text.clear();
    return *this;
  }
  type = o.type;
  text = std::move(o.text);
  num = std::move(o.num);
  time = std::move(o.time);
  return *this;
}

void Value::SetText(std::string_view s) {
  Reset(ValueType::Text);
  text.AppendSlot().assign(s.data(), s.size());
}

void Value::SetError(std::string_view message) {
  Reset(ValueType::Error);
  // An error always says something: one without a message of its own reads as @Error's.
  text.push_back(message.empty() ? std::string("ERROR") : std::string(message));
}

void Value::Normalize() {
  if (type != ValueType::Error && size() == 0) SetText("");
}

std::size_t Value::TextBytes() const {
  std::size_t n = 0;
  for (const auto& s : text) n += s.size();
  return n;
}

bool operator==(const Value& a, const Value& b) {
  if (a.type != b.type || a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    switch (a.type) {
      case ValueType::Text:
      case ValueType::Error:
        if (a.text[i] != b.text[i]) return false;
        break;
      case ValueType::Number:
        if (a.num[i] != b.num[i]) return false;
        break;
      case ValueType::Time:
        if (!(a.time[i] == b.time[i])) return false;
        break;
    }
  }
  return true;
}

std::string NumberToText(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d > 0 ? "Infinity" : "-Infinity";
  if (d == 0) return "0";
  // A whole number of up to 15 digits prints as its digits alone ("%.15g" gives the same), without
  // going through the general formatter.
  if (std::fabs(d) < 1e15 && d == std::trunc(d)) {
    char digits[24];
    auto r = std::to_chars(digits, digits + sizeof digits, static_cast<std::int64_t>(d));
    return std::string(digits, r.ptr);
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  std::string s(buf);
  // "1e+20" -> "1E+20", and drop the exponent's leading zeros ("1E+05" -> "1E+5").
  auto e = s.find('e');
  if (e != std::string::npos) {
    s[e] = 'E';
    std::size_t digits = e + 2;
    while (digits + 1 < s.size() && s[digits] == '0') s.erase(digits, 1);
  }
  return s;
}

std::string TimeEntryToText(const TimeEntry& t) {
  if (t.range) return TimeRangeToText(t.lo, t.hi);
  return TimeToText(t.lo);
}

void ValueToTextList(const Value& v, Value* out) {
  if (v.IsSingleNumber()) {
    out->TakeText(NumberToText(v.num[0]));
    return;
  }
  Value r;
  r.Reset(ValueType::Text);
  switch (v.type) {
    case ValueType::Text: r = v; break;
    case ValueType::Number:
      for (double d : v.num) r.text.push_back(NumberToText(d));
      break;
    case ValueType::Time:
      for (const auto& t : v.time) r.text.push_back(TimeEntryToText(t));
      break;
    case ValueType::Error: r.text.push_back(v.text[0]); break;
  }
  r.Normalize();
  *out = std::move(r);
}

namespace {

void PutTime(ByteWriter& w, const TIMEDATE& t) {
  w.U32(t.Innards[0]);
  w.U32(t.Innards[1]);
}

double GetDouble(const std::uint8_t* p) {
  std::uint64_t bits = LoadU64(p);
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}
TIMEDATE GetTime(const std::uint8_t* p) {
  TIMEDATE t;
  t.Innards[0] = LoadU32(p);
  t.Innards[1] = LoadU32(p + 4);
  return t;
}

}  // namespace

STATUS EncodeValue(const Value& v, std::vector<std::uint8_t>* out) {
  out->clear();
  ByteWriter w(out);
  switch (v.type) {
    case ValueType::Error: {
      w.U16(TYPE_ERROR);
      std::string s = InternalToStored(v.text[0]);
      w.Bytes(s);
      return NOERROR;
    }
    case ValueType::Number:
      if (v.num.size() == 1) {
        w.U16(TYPE_NUMBER);
        w.F64(v.num[0]);
        return NOERROR;
      }
      if (v.num.size() > 0xFFFF) return ERR_FORMULA_RESULT_TOO_LARGE;
      w.U16(TYPE_NUMBER_RANGE);
      w.U16(static_cast<std::uint16_t>(v.num.size()));
      w.U16(0);
      for (double d : v.num) w.F64(d);
      return NOERROR;
    case ValueType::Time: {
      if (v.time.size() == 1 && !v.time[0].range) {
        w.U16(TYPE_TIME);
        PutTime(w, v.time[0].lo);
        return NOERROR;
      }
      std::size_t singles = 0, pairs = 0;
      for (const auto& t : v.time) (t.range ? pairs : singles)++;
      if (singles > 0xFFFF || pairs > 0xFFFF) return ERR_FORMULA_RESULT_TOO_LARGE;
      w.U16(TYPE_TIME_RANGE);
      w.U16(static_cast<std::uint16_t>(singles));
      w.U16(static_cast<std::uint16_t>(pairs));
      for (const auto& t : v.time)
        if (!t.range) PutTime(w, t.lo);
      for (const auto& t : v.time)
        if (t.range) {
          PutTime(w, t.lo);
          PutTime(w, t.hi);
        }
      return NOERROR;
    }
    case ValueType::Text: {
      if (v.text.size() == 1) {
        w.U16(TYPE_TEXT);
        std::string s = InternalToStored(v.text[0]);
        w.Bytes(s);
        return NOERROR;
      }
      if (v.text.size() > 0xFFFF) return ERR_FORMULA_RESULT_TOO_LARGE;
      w.U16(TYPE_TEXT_LIST);
      w.U16(static_cast<std::uint16_t>(v.text.size()));
      std::vector<std::string> stored;
      stored.reserve(v.text.size());
      for (const auto& s : v.text) {
        stored.push_back(InternalToStored(s));
        if (stored.back().size() > 0xFFFF) return ERR_FORMULA_RESULT_TOO_LARGE;
        w.U16(static_cast<std::uint16_t>(stored.back().size()));
      }
      for (const auto& s : stored) w.Bytes(s);
      return NOERROR;
    }
  }
  return ERR_FORMULA_CORRUPT;
}

STATUS DecodeValue(std::uint16_t type, std::span<const std::uint8_t> data, Value* out) {
  const std::uint8_t* p = data.data();
  const std::size_t n = data.size();
  switch (type) {
    case TYPE_ERROR:
      out->SetError(StoredToInternal(std::string_view(reinterpret_cast<const char*>(p), n)));
      return NOERROR;
    case TYPE_TEXT:
      out->SetText(StoredToInternal(std::string_view(reinterpret_cast<const char*>(p), n)));
      return NOERROR;
    case TYPE_NUMBER:
      if (n < 8) return ERR_FORMULA_CORRUPT;
      out->SetNumber(GetDouble(p));
      return NOERROR;
    case TYPE_TIME:
      if (n < 8) return ERR_FORMULA_CORRUPT;
      *out = Value::Time(GetTime(p));
      return NOERROR;
    case TYPE_NUMBER_RANGE: {
      if (n < 4) return ERR_FORMULA_CORRUPT;
      std::size_t count = LoadU16(p), pairs = LoadU16(p + 2);
      if (4 + count * 8 + pairs * 16 > n) return ERR_FORMULA_CORRUPT;
      out->Reset(ValueType::Number);
      out->num.reserve(count);
      for (std::size_t i = 0; i < count; ++i) out->num.push_back(GetDouble(p + 4 + i * 8));
      out->Normalize();
      return NOERROR;
    }
    case TYPE_TIME_RANGE: {
      if (n < 4) return ERR_FORMULA_CORRUPT;
      std::size_t count = LoadU16(p), pairs = LoadU16(p + 2);
      if (4 + count * 8 + pairs * 16 > n) return ERR_FORMULA_CORRUPT;
      out->Reset(ValueType::Time);
      out->time.reserve(count + pairs);
      for (std::size_t i = 0; i < count; ++i) {
        TIMEDATE t = GetTime(p + 4 + i * 8);
        out->time.push_back(TimeEntry{t, t, false});
      }
      const std::uint8_t* q = p + 4 + count * 8;
      for (std::size_t i = 0; i < pairs; ++i)
        out->time.push_back(TimeEntry{GetTime(q + i * 16), GetTime(q + i * 16 + 8), true});
      out->Normalize();
      return NOERROR;
    }
    case TYPE_TEXT_LIST: {
      if (n < 2) return ERR_FORMULA_CORRUPT;
      std::size_t count = LoadU16(p);
      if (2 + count * 2 > n) return ERR_FORMULA_CORRUPT;
      std::size_t off = 2 + count * 2;
      out->Reset(ValueType::Text);
      out->text.reserve(count);
      for (std::size_t i = 0; i < count; ++i) {
        std::size_t len = LoadU16(p + 2 + i * 2);
        if (off + len > n) return ERR_FORMULA_CORRUPT;
        out->text.push_back(StoredToInternal(std::string_view(reinterpret_cast<const char*>(p + off), len)));
        off += len;
      }
      out->Normalize();
      return NOERROR;
    }
    default: return ERR_FORMULA_CORRUPT;
  }
}

}  // namespace plat::formula
