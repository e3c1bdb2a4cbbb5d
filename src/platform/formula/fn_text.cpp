// Text @functions: conversion, parts of strings, searching, case, replacing, words, patterns and URLs.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <unicode/utf8.h>

#include "platform/core/text.h"
#include "platform/formula/fn_util.h"
#include "platform/formula/parser.h"
#include "platform/formula/text_format.h"
#include "platform/time/time.h"

namespace plat::formula {

bool TextToNumberValue(std::string_view s, double* d) {
  std::string t(TrimView(s));
  if (t.empty()) return false;
  // Thousands separators are allowed ("1,234.5").
  t.erase(std::remove(t.begin(), t.end(), ','), t.end());
  char* end = nullptr;
  *d = std::strtod(t.c_str(), &end);
  if (end == t.c_str()) return false;
  while (*end == ' ') ++end;
  return *end == '\0';
}

namespace {

// Runs f(element) -> std::string over each element of a text argument.
template <typename F>
void MapText(const Value& in, Value& out, F&& f) {
  if (!NeedText(in, out)) return;
  // A single text (the usual case) maps straight into `out`, without a list built beside it.
  if (in.IsSingleText()) {
    std::string mapped = f(in.text[0]);
    out.TakeText(std::move(mapped));
    return;
  }
  Value r;
  r.Reset(ValueType::Text);
  for (const auto& s : in.text) r.text.push_back(f(s));
  out = std::move(r);
}

// ---- @Text and conversions -----------------------------------------------------------------

// @Text(value; [format]): numbers and times under the format (the elements of a format list are read
// as one format); text is returned as it is.
void FnText(Evaluator&, const Node&, Value* a, int argc, Value& out) {
  if (argc < 2 || a[0].IsText()) {
    ValueToTextList(a[0], &out);
    return;
  }
  if (!NeedText(a[1], out)) return;
  std::string format;
  for (const auto& s : a[1].text) format += s;
  Value r;
  r.Reset(ValueType::Text);
  for (double d : a[0].num) r.text.push_back(FormatNumber(d, format));
  for (const auto& t : a[0].time) r.text.push_back(FormatTime(t, format));
  r.Normalize();
  out = std::move(r);
}


// Converts each element of a text argument with read(text, &element); a value already of the target
// type passes through. When an element cannot be read, `fail` decides the whole result.
template <typename Read, typename Fail>
void ConvertText(const Value& in, ValueType target, Value& out, Read&& read, Fail&& fail) {
  if (in.type == target) {
    out = in;
    return;
  }
  if (!NeedText(in, out)) return;
  Value r;
  r.Reset(target);
  for (const auto& s : in.text)
    if (!read(s, r)) return fail(out);
  out = std::move(r);
}

void FnTextToNumber(Evaluator&, const Node&, Value* a, int, Value& out) {
  ConvertText(
      a[0], ValueType::Number, out,
      [](const std::string& s, Value& r) {
        double d;
        if (!TextToNumberValue(s, &d)) return false;
        r.num.push_back(d);
        return true;
      },
      [](Value& o) { o.SetError("The value cannot be converted to a Number."); });
}

void FnTextToTime(Evaluator&, const Node&, Value* a, int, Value& out) {
  ConvertText(
      a[0], ValueType::Time, out,
      [](const std::string& s, Value& r) {
        TimeEntry t;
        if (!ParseTimeText(s, &t)) return false;
        r.time.push_back(t);
        return true;
      },
      // Text that is no time gives the empty text, as a field without a value would.
      [](Value& o) { o.SetText(""); });
}

// ---- Parts of strings ----------------------------------------------------------------------

// @Left, @Right, @LeftBack and @RightBack: with a count, @Left/@Right keep that many characters from
// their end and @LeftBack/@RightBack drop that many from the other end; with a substring, the text
// before (keep_left) or after its first occurrence, or its last one for the Back forms. A substring
// that does not occur gives "".
void Side(const Value* a, Value& out, bool back, bool keep_left) {
  const Value& arg = a[1];
  if (arg.IsNumber()) {
    const double n = arg.num[0];
    MapText(a[0], out, [&](const std::string& s) {
      const std::size_t len = CharCount(s);
      // A count that is not a number (NaN) keeps nothing, as 0 does.
      const std::size_t k = !(n > 0) ? 0 : (n >= static_cast<double>(len) ? len : static_cast<std::size_t>(n));
      const std::size_t kept = back ? len - k : k;
      return CharSlice(s, keep_left ? 0 : len - kept, kept);
    });
  } else if (NeedText(arg, out)) {
    const std::string& sub = arg.text[0];
    MapText(a[0], out, [&](const std::string& s) {
      const std::size_t p = back ? s.rfind(sub) : s.find(sub);
      if (p == std::string::npos) return std::string();
      return keep_left ? s.substr(0, p) : s.substr(p + sub.size());
    });
  }
}

void FnLeft(Evaluator&, const Node&, Value* a, int, Value& out) { Side(a, out, false, true); }
void FnRight(Evaluator&, const Node&, Value* a, int, Value& out) { Side(a, out, false, false); }
void FnLeftBack(Evaluator&, const Node&, Value* a, int, Value& out) { Side(a, out, true, true); }
void FnRightBack(Evaluator&, const Node&, Value* a, int, Value& out) { Side(a, out, true, false); }

// @Middle(string; offset | startString; count | endString) and @MiddleBack, which counts the offset
// from the end and looks for the last occurrence of the start string. A positive count takes the
// characters after the start, a negative one the characters before it (before the start string
// itself, or up to and with the offset character), an end string the text up to its next occurrence.
void Middle(const Value* a, Value& out, bool back) {
  if (!a[2].IsNumber() && !NeedText(a[2], out)) return;
  if (!a[1].IsNumber() && !NeedText(a[1], out)) return;
  const Value& len = a[2];
  MapText(a[0], out, [&](const std::string& s) {
    const long count = static_cast<long>(CharCount(s));
    long after, before;  // where the characters after and before the start begin and end
    if (a[1].IsNumber()) {
      const long offset = CountArg(a[1].num[0]);
      after = before = back ? count - offset : offset;
    } else {
      const std::string& sub = a[1].text[0];
      const std::size_t p = back ? s.rfind(sub) : s.find(sub);
      if (p == std::string::npos) return std::string();
      before = static_cast<long>(CharCount(std::string_view(s).substr(0, p)));
      after = before + static_cast<long>(CharCount(sub));
    }
    after = std::clamp(after, 0L, count);
    before = std::clamp(before, 0L, count);
    if (len.IsNumber()) {
      const long n = CountArg(len.num[0]);
      if (n >= 0) return CharSlice(s, static_cast<std::size_t>(after), static_cast<std::size_t>(n));
      const long from = std::max(0L, before + n);
      return CharSlice(s, static_cast<std::size_t>(from), static_cast<std::size_t>(before - from));
    }
    const std::size_t byte = CharOffset(s, static_cast<std::size_t>(after));
    const std::size_t p = s.find(len.text[0], byte);
    return p == std::string::npos ? s.substr(byte) : s.substr(byte, p - byte);
  });
}

void FnMiddle(Evaluator&, const Node&, Value* a, int, Value& out) { Middle(a, out, false); }
void FnMiddleBack(Evaluator&, const Node&, Value* a, int, Value& out) { Middle(a, out, true); }

// ---- Searching ------------------------------------------------------------------------------

template <typename Test>
void AnyPair(Evaluator& ev, const Value* a, Value& out, Test&& test) {
  if (!NeedText(a[0], out) || !NeedText(a[1], out)) return;
  if (!ev.ChargeSteps(TextPairSteps(a[0], a[1]), out)) return;
  for (const auto& s : a[0].text)
    for (const auto& t : a[1].text)
      if (test(s, t)) {
        out.SetNumber(1);
        return;
      }
  out.SetNumber(0);
}

void FnContains(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  AnyPair(ev, a, out, [](const std::string& s, const std::string& t) { return s.find(t) != std::string::npos; });
}
void FnBegins(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  AnyPair(ev, a, out, [](const std::string& s, const std::string& t) { return s.starts_with(t); });
}
void FnEnds(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  AnyPair(ev, a, out, [](const std::string& s, const std::string& t) { return s.ends_with(t); });
}

void FnLength(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out)) return;
  Value r;
  r.Reset(ValueType::Number);
  for (const auto& s : a[0].text) r.num.push_back(static_cast<double>(CharCount(s)));
  out = std::move(r);
}

// ---- Case and spacing -----------------------------------------------------------------------

void FnUpperCase(Evaluator&, const Node&, Value* a, int, Value& out) { MapText(a[0], out, UpperText); }
void FnLowerCase(Evaluator&, const Node&, Value* a, int, Value& out) { MapText(a[0], out, LowerText); }
void FnProperCase(Evaluator&, const Node&, Value* a, int, Value& out) { MapText(a[0], out, ProperText); }

// @Trim: leading, trailing and repeated blanks go; in a list, elements left empty go too.
void FnTrim(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out)) return;
  Value r;
  r.Reset(ValueType::Text);
  for (const auto& s : a[0].text) {
    std::string t;
    bool space = false;
    for (char c : s) {
      if (c == ' ' || c == '\t') {
        space = !t.empty();
      } else {
        if (space) t.push_back(' ');
        space = false;
        t.push_back(c);
      }
    }
    if (!t.empty() || a[0].text.size() == 1) r.text.push_back(std::move(t));
  }
  r.Normalize();
  out = std::move(r);
}

// ---- Replacing ------------------------------------------------------------------------------

// @ReplaceSubstring(source; from; to): every occurrence of each "from" becomes the matching "to"
// (the last "to" repeats when the list is shorter). The "from" elements apply one after another,
// each to the text the ones before it left.
void FnReplaceSubstring(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out) || !NeedText(a[1], out) || !NeedText(a[2], out)) return;
  if (!ev.ChargeSteps(TextPairSteps(a[0], a[1]), out)) return;
  const Value& from = a[1];
  const Value& to = a[2];
  Value r;
  r.Reset(ValueType::Text);
  std::size_t size = 0;  // footprint of the elements done so far
  for (const auto& src : a[0].text) {
    std::string s = src;
    for (std::size_t k = 0; k < from.text.size(); ++k) {
      const std::string& f = from.text[k];
      if (f.empty()) continue;
      const std::string& t = to.text[std::min(k, to.text.size() - 1)];
      std::string next;
      std::size_t i = 0;
      for (std::size_t p = s.find(f); p != std::string::npos; p = s.find(f, i)) {
        next.append(s, i, p - i);
        next += t;
        i = p + f.size();
        if (size + next.size() > kMaxValueBytes) {
          out.SetError(kMsgTooLarge);
          return;
        }
      }
      next.append(s, i, std::string::npos);
      s = std::move(next);
    }
    size += kTextEntryCost + s.size();
    if (size > kMaxValueBytes) {
      out.SetError(kMsgTooLarge);
      return;
    }
    r.text.push_back(std::move(s));
  }
  out = std::move(r);
}

// @Replace(source; from; to): whole elements equal to a "from" element become the matching "to"
// element, or "" when "to" has no element at that position.
void FnReplace(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  if (a[0].type != a[1].type && !(a[0].IsText() && a[1].IsText())) {
    out = a[0];
    return;
  }
  if (!ev.ChargeSteps(PairSteps(a[0], a[1]), out)) return;
  Value r;
  r.Reset(a[0].type);
  for (std::size_t i = 0; i < a[0].size(); ++i) {
    std::size_t hit = a[1].size();
    for (std::size_t k = 0; k < a[1].size(); ++k) {
      bool eq = a[0].IsText()     ? a[0].text[i] == a[1].text[k]
                : a[0].IsNumber() ? a[0].num[i] == a[1].num[k]
                                  : a[0].time[i] == a[1].time[k];
      if (eq) {
        hit = k;
        break;
      }
    }
    if (hit == a[1].size()) {
      if (a[0].IsText()) r.text.push_back(a[0].text[i]);
      else if (a[0].IsNumber()) r.num.push_back(a[0].num[i]);
      else r.time.push_back(a[0].time[i]);
      continue;
    }
    const Value& to = a[2];
    if (hit < to.size()) {
      if (to.type != r.type) {
        out.SetError(kMsgWrongType);
        return;
      }
      if (to.IsText()) r.text.push_back(to.text[hit]);
      else if (to.IsNumber()) r.num.push_back(to.num[hit]);
      else r.time.push_back(to.time[hit]);
    } else if (r.IsText()) {
      r.text.push_back("");
    }
  }
  r.Normalize();
  out = std::move(r);
}

// ---- Words, lists of words ------------------------------------------------------------------

bool IsSep(char c, std::string_view seps) { return seps.find(c) != std::string_view::npos; }

// @Word(string; separator; n): the n-th word (negative: from the end); "" when there is none.
void FnWord(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[1], out) || !NeedNumber(a[2], out)) return;
  const std::string& sep = a[1].text[0];
  long n = CountArg(a[2].num[0]);
  if (n == 0) n = 1;  // word 0 is the first word
  MapText(a[0], out, [&](const std::string& s) {
    // Words are found by position, without collecting them all (a text of separators has millions).
    if (sep.empty()) return (n == 1 || n == -1) ? s : std::string();
    long count = 1;
    for (std::size_t p = s.find(sep); p != std::string::npos; p = s.find(sep, p + sep.size())) ++count;
    const long want = n > 0 ? n : count + n + 1;  // 1-based from the start
    if (want < 1 || want > count) return std::string();
    std::size_t start = 0;
    for (long k = 1; k < want; ++k) start = s.find(sep, start) + sep.size();
    const std::size_t end = s.find(sep, start);
    return s.substr(start, end == std::string::npos ? std::string::npos : end - start);
  });
}

// The date (without a time) of a time value, as the value shows it.
bool DateOf(const TIMEDATE& t, TIMEDATE* date) {
  TimeFields f;
  if (TimeToLocalFields(t, &f) != NOERROR || !f.has_date) return false;
  f.hour = -1;
  return FieldsToTime(f, date) == NOERROR;
}

// @Explode of times: a range becomes the dates of each of its days, a single time its text.
void ExplodeDays(const Value& times, Value& out) {
  Value r;
  r.Reset(ValueType::Text);
  std::size_t bytes = 0;
  for (const auto& t : times.time) {
    TIMEDATE first, last;
    if (!t.range || !DateOf(t.lo, &first) || !DateOf(t.hi, &last)) {
      r.text.push_back(TimeEntryToText(t));
      bytes += kTextEntryCost + r.text.back().size();
      continue;
    }
    for (TIMEDATE day = first; day.Innards[1] <= last.Innards[1]; ++day.Innards[1]) {
      r.text.push_back(TimeToText(day));
      bytes += kTextEntryCost + r.text.back().size();
      if (bytes > kMaxValueBytes) {
        out.SetError(kMsgTooLarge);
        return;
      }
    }
  }
  r.Normalize();
  out = std::move(r);
}

// @Explode(string; [separators]; [includeEmpties]; [newlineAsSeparator])
void FnExplode(Evaluator&, const Node&, Value* a, int argc, Value& out) {
  std::string seps = " ,;";
  bool empties = false, newline = true;
  if (argc > 1) {
    if (!NeedText(a[1], out)) return;
    seps = a[1].text[0];
  }
  if (argc > 2) {
    if (!NeedNumber(a[2], out)) return;
    empties = a[2].num[0] != 0;
  }
  if (argc > 3) {
    if (!NeedNumber(a[3], out)) return;
    newline = a[3].num[0] != 0;
  }
  if (newline) seps += "\r\n";
  Value r;
  r.Reset(ValueType::Text);
  if (a[0].IsTime()) {
    ExplodeDays(a[0], out);
    return;
  }
  if (a[0].IsNumber()) {
    ValueToTextList(a[0], &out);
    return;
  }
  if (!NeedText(a[0], out)) return;
  // Checked as it grows: a text of separators explodes into millions of empty texts.
  std::size_t size = 0;
  auto add = [&](std::string& word) {
    size += kTextEntryCost + word.size();
    if (size > kMaxValueBytes) return false;
    r.text.push_back(std::move(word));
    word.clear();
    return true;
  };
  for (const auto& s : a[0].text) {
    std::string cur;
    for (std::size_t i = 0; i < s.size(); ++i) {
      char c = s[i];
      if (IsSep(c, seps)) {
        if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
        if ((!cur.empty() || empties) && !add(cur)) {
          out.SetError(kMsgTooLarge);
          return;
        }
        cur.clear();
      } else {
        cur.push_back(c);
      }
    }
    if ((!cur.empty() || empties) && !add(cur)) {
      out.SetError(kMsgTooLarge);
      return;
    }
  }
  r.Normalize();
  out = std::move(r);
}

// @Implode(list; [separator]): default separator a blank.
void FnImplode(Evaluator&, const Node&, Value* a, int argc, Value& out) {
  std::string sep = " ";
  if (argc > 1) {
    if (!NeedText(a[1], out)) return;
    sep = a[1].text[0];
  }
  Value text;
  ValueToTextList(a[0], &text);
  std::string s;
  for (std::size_t i = 0; i < text.text.size(); ++i) {
    if (i) s += sep;
    s += text.text[i];
    if (s.size() > kMaxValueBytes) {
      out.SetError(kMsgTooLarge);
      return;
    }
  }
  out.SetText(s);
}

void FnNewLine(Evaluator&, const Node&, Value*, int, Value& out) { out.SetText("\n"); }

void FnChar(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (!NeedNumber(a[0], out)) return;
  Value r;
  r.Reset(ValueType::Text);
  for (double d : a[0].num) {
    auto c = static_cast<UChar32>(CountArg(d));
    if (c < 0 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    char buf[4];
    int32_t len = 0;
    UBool err = false;
    U8_APPEND(reinterpret_cast<uint8_t*>(buf), len, 4, c, err);
    r.text.push_back(std::string(buf, err ? 0 : len));
  }
  out = std::move(r);
}

// ---- Patterns -------------------------------------------------------------------------------

// @Matches patterns: C a character (any case), ? any character, * any text, {ABC} and {A-F} sets
// (exact case; {!...} the complement), +X any number of X, \X the character X; ! negates a whole
// pattern, | and & join patterns (| binds loosest).
class PatternMatcher {
 public:
  static bool Match(std::string_view text, std::string_view pattern) {
    // Top level: split at unescaped '|' outside braces, then at '&'.
    auto ors = Split(pattern, '|');
    for (auto alt : ors) {
      bool all = true;
      for (auto conj : Split(alt, '&')) {
        bool negate = false;
        while (!conj.empty() && conj[0] == '!') {
          negate = !negate;
          conj.remove_prefix(1);
        }
        if (Seq(text, conj) == negate) {
          all = false;
          break;
        }
      }
      if (all) return true;
    }
    return false;
  }

 private:
  static std::vector<std::string_view> Split(std::string_view p, char sep) {
    std::vector<std::string_view> parts;
    int brace = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
      if (p[i] == '\\' && brace == 0) {
        ++i;
        continue;
      }
      if (p[i] == '{') ++brace;
      else if (p[i] == '}' && brace > 0) --brace;
      else if (p[i] == sep && brace == 0) {
        parts.push_back(p.substr(start, i - start));
        start = i + 1;
      }
    }
    parts.push_back(p.substr(start));
    return parts;
  }

  // Length of the single-character element at p[0] (0: malformed).
  static std::size_t ElementLength(std::string_view p) {
    if (p.empty()) return 0;
    if (p[0] == '\\') return p.size() >= 2 ? 2 : 1;
    if (p[0] == '{') {
      std::size_t close = p.find('}', 1);
      return close == std::string_view::npos ? p.size() : close + 1;
    }
    return 1;
  }

  static bool ElementMatches(std::string_view el, char c) {
    if (el[0] == '?') return true;
    if (el[0] == '\\') return el.size() > 1 ? AsciiLower(el[1]) == AsciiLower(c) : c == '\\';
    if (el[0] == '{') {
      std::string_view set = el.substr(1, el.size() >= 2 && el.back() == '}' ? el.size() - 2 : el.size() - 1);
      bool negate = !set.empty() && set[0] == '!';
      if (negate) set.remove_prefix(1);
      bool in = false;
      for (std::size_t i = 0; i < set.size(); ++i) {
        if (i + 2 < set.size() && set[i + 1] == '-') {
          if (c >= set[i] && c <= set[i + 2]) in = true;
          i += 2;
        } else if (set[i] == c) {
          in = true;
        }
      }
      return in != negate;
    }
    return AsciiLower(el[0]) == AsciiLower(c);
  }

  // One step of a sequence pattern: a single-character element, '*' (any text), '+X' (any number of X),
  // or a '+' that ends the pattern (only the end of the text follows).
  struct Step {
    enum Kind { Element, Star, Repeat, End } kind;
    std::string_view element;
  };

  static std::vector<Step> Steps(std::string_view p) {
    std::vector<Step> steps;
    while (!p.empty()) {
      if (p[0] == '*') {
        steps.push_back({Step::Star, {}});
        p.remove_prefix(1);
      } else if (p[0] == '+') {
        p.remove_prefix(1);
        const std::size_t el = ElementLength(p);
        if (el == 0) {
          steps.push_back({Step::End, {}});
          break;
        }
        steps.push_back({Step::Repeat, p.substr(0, el)});
        p.remove_prefix(el);
      } else {
        const std::size_t el = ElementLength(p);
        steps.push_back({Step::Element, p.substr(0, el)});
        p.remove_prefix(el);
      }
    }
    return steps;
  }

  // Whether the sequence pattern matches the whole text. Works from the last step back, keeping for
  // every text position whether the steps after the current one match from there, so the time is
  // bounded by steps x text length whatever the pattern (a backtracking search is exponential in the
  // number of '*' and '+').
  static bool Seq(std::string_view t, std::string_view p) {
    const std::vector<Step> steps = Steps(p);
    const std::size_t n = t.size();
    std::vector<char> next(n + 1, 0), cur(n + 1, 0);
    next[n] = 1;  // no steps left: only the end of the text matches
    for (auto it = steps.rbegin(); it != steps.rend(); ++it) {
      switch (it->kind) {
        case Step::Element:
          cur[n] = 0;
          for (std::size_t i = 0; i < n; ++i) cur[i] = next[i + 1] && ElementMatches(it->element, t[i]);
          break;
        case Step::Star:
          cur[n] = next[n];
          for (std::size_t i = n; i-- > 0;) cur[i] = next[i] || cur[i + 1];
          break;
        case Step::Repeat:
          cur[n] = next[n];
          for (std::size_t i = n; i-- > 0;) cur[i] = next[i] || (cur[i + 1] && ElementMatches(it->element, t[i]));
          break;
        case Step::End:
          std::fill(cur.begin(), cur.end(), 0);
          cur[n] = 1;
          break;
      }
      std::swap(cur, next);
    }
    return next[0] != 0;
  }
};

void FnMatches(Evaluator& ev, const Node&, Value* a, int, Value& out) {
  AnyPair(ev, a, out, [](const std::string& s, const std::string& p) { return PatternMatcher::Match(s, p); });
}

// @Like(string; pattern; [escape]): % any text, _ any one character, exact case. The escape
// character makes the next pattern character literal. Matched in one pass that returns to the last
// '%' on a mismatch, so time stays bounded by text length x pattern length whatever the pattern.
bool LikeMatch(std::string_view t, std::string_view p, char esc) {
  auto escaped = [&](std::size_t pi) { return p[pi] == esc && pi + 1 < p.size(); };
  constexpr std::size_t kNone = std::string_view::npos;
  std::size_t ti = 0, pi = 0, star_p = kNone, star_t = 0;
  while (ti < t.size()) {
    if (pi < p.size()) {
      if (escaped(pi)) {
        if (t[ti] == p[pi + 1]) {
          ++ti;
          pi += 2;
          continue;
        }
      } else if (p[pi] == '%') {
        star_p = ++pi;
        star_t = ti;
        continue;
      } else if (p[pi] == '_' || p[pi] == t[ti]) {
        ++ti;
        ++pi;
        continue;
      }
    }
    if (star_p == kNone) return false;
    pi = star_p;
    ti = ++star_t;
  }
  while (pi < p.size() && !escaped(pi) && p[pi] == '%') ++pi;
  return pi == p.size();
}

void FnLike(Evaluator& ev, const Node&, Value* a, int argc, Value& out) {
  char esc = '\0';
  if (argc > 2) {
    if (!NeedText(a[2], out)) return;
    if (!a[2].text[0].empty()) esc = a[2].text[0][0];
  }
  AnyPair(ev, a, out, [&](const std::string& s, const std::string& p) { return LikeMatch(s, p, esc ? esc : '\x01'); });
}

// ---- URLs -----------------------------------------------------------------------------------

void FnURLEncode(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out)) return;
  MapText(a[1], out, [](const std::string& s) {
    std::string r;
    for (unsigned char c : s) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
        r.push_back(static_cast<char>(c));
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        r += buf;
      }
    }
    return r;
  });
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void FnURLDecode(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (!NeedText(a[0], out)) return;
  MapText(a[1], out, [](const std::string& s) {
    std::string r;
    for (std::size_t i = 0; i < s.size(); ++i) {
      if (s[i] == '%') {
        int hi = i + 1 < s.size() ? HexDigit(s[i + 1]) : -1;
        int lo = i + 2 < s.size() ? HexDigit(s[i + 2]) : -1;
        if (hi >= 0 && lo >= 0) {
          r.push_back(static_cast<char>(hi * 16 + lo));
          i += 2;
          continue;
        }
      }
      r.push_back(s[i] == '+' ? ' ' : s[i]);
    }
    return r;
  });
}

const FunctionDef kDefs[] = {
    QV_FN("Text", 1, 2, 0, FnText),
    QV_FN("TextToNumber", 1, 1, 0, FnTextToNumber),
    QV_FN("TextToTime", 1, 1, 0, FnTextToTime),
    QV_FN("Left", 2, 2, 0, FnLeft),
    QV_FN("Right", 2, 2, 0, FnRight),
    QV_FN("Middle", 3, 3, 0, FnMiddle),
    QV_FN("LeftBack", 2, 2, 0, FnLeftBack),
    QV_FN("RightBack", 2, 2, 0, FnRightBack),
    QV_FN("MiddleBack", 3, 3, 0, FnMiddleBack),
    QV_FN("Contains", 2, 2, 0, FnContains),
    QV_FN("Begins", 2, 2, 0, FnBegins),
    QV_FN("Ends", 2, 2, 0, FnEnds),
    QV_FN("Length", 1, 1, 0, FnLength),
    QV_FN("Trim", 1, 1, 0, FnTrim),
    QV_FN("UpperCase", 1, 1, 0, FnUpperCase),
    QV_FN("LowerCase", 1, 1, 0, FnLowerCase),
    QV_FN("ProperCase", 1, 1, 0, FnProperCase),
    QV_FN("ReplaceSubstring", 3, 3, 0, FnReplaceSubstring),
    QV_FN("Replace", 3, 3, 0, FnReplace),
    QV_FN("Word", 3, 3, 0, FnWord),
    QV_FN("Explode", 1, 4, 0, FnExplode),
    QV_FN("Implode", 1, 2, 0, FnImplode),
    QV_FN("NewLine", 0, 0, 0, FnNewLine),
    QV_FN("Char", 1, 1, 0, FnChar),
    QV_FN("Matches", 2, 2, 0, FnMatches),
    QV_FN("Like", 2, 3, 0, FnLike),
    QV_FN("URLEncode", 2, 2, 0, FnURLEncode),
    QV_FN("URLDecode", 2, 2, 0, FnURLDecode),
};

}  // namespace

FunctionGroup TextFunctions() { return {kDefs, sizeof kDefs / sizeof kDefs[0]}; }

}  // namespace plat::formula
