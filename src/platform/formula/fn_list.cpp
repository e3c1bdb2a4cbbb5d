// List @functions: counting, subsets, membership, uniqueness and sorting.
#include <algorithm>
#include <numeric>
#include <unordered_set>

#include "platform/charset/compare.h"
#include "platform/core/text.h"
#include "platform/formula/fn_util.h"
#include "platform/time/time.h"

namespace plat::formula {

namespace {

bool ElementEquals(const Value& a, std::size_t i, const Value& b, std::size_t j) {
  switch (a.type) {
    case ValueType::Text: return a.text[i] == b.text[j];
    case ValueType::Number: return a.num[i] == b.num[j];
    case ValueType::Time: return a.time[i] == b.time[j];
    default: return false;
  }
}

void CopyElement(const Value& from, std::size_t i, Value& to) {
  switch (from.type) {
    case ValueType::Text: to.text.push_back(from.text[i]); break;
    case ValueType::Number: to.num.push_back(from.num[i]); break;
    case ValueType::Time: to.time.push_back(from.time[i]); break;
    default: break;
  }
}

bool IsNullText(const Value& v) { return v.IsText() && v.text.size() == 1 && v.text[0].empty(); }

// @Elements: the number of elements; 0 for the empty text.
void FnElements(Evaluator&, const Node&, Value* a, int, Value& out) {
  out.SetNumber(IsNullText(a[0]) ? 0 : static_cast<double>(a[0].size()));
}

// @Count: like @Elements, but the empty text counts as one element.
void FnCount(Evaluator&, const Node&, Value* a, int, Value& out) { out.SetNumber(static_cast<double>(a[0].size())); }

// @Subset(list; n): the first n elements, or with a negative n the last ones; 0 is an error.
void FnSubset(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (!NeedNumber(a[1], out)) return;
  long n = CountArg(a[1].num[0]);
  if (n == 0) {
    out.SetError("The second argument to @Subset must not be zero");
    return;
  }
  const Value& list = a[0];
  std::size_t size = list.size();
  std::size_t k = std::min(size, static_cast<std::size_t>(n < 0 ? -n : n));
  std::size_t from = n > 0 ? 0 : size - k;
  Value r;
  r.Reset(list.type);
  for (std::size_t i = from; i < from + k; ++i) CopyElement(list, i, r);
  out = std::move(r);
}

// @Member(value; list): the position of the value in the list, 0 when absent.
void FnMember(Evaluator&, const Node&, Value* a, int, Value& out) {
  if (a[0].type == a[1].type)
    for (std::size_t j = 0; j < a[1].size(); ++j)
      if (ElementEquals(a[0], 0, a[1], j)) {
        out.SetNumber(static_cast<double>(j + 1));
        return;
      }
  out.SetNumber(0);
}

// The elements of a list by hash, so that membership tests over long lists stay linear. Equal elements
// (ElementEquals) hash alike: -0 and +0 alike; NaN equals nothing and is never found.
class ElementSet {
 public:
  explicit ElementSet(const Value& list) : list_(list), set_(list.size(), Hash{this}, Equal{this}) {}
  ElementSet(const ElementSet&) = delete;
  ElementSet& operator=(const ElementSet&) = delete;
  // Adds element i; false when an equal element is in the set already.
  bool Insert(std::size_t i) { return set_.insert(i).second; }
  // Whether element i of `other` (of the list's type) equals an element of the set.
  bool Contains(const Value& other, std::size_t i) {
    probe_ = &other;
    probe_index_ = i;
    return set_.count(kProbe) != 0;
  }

 private:
  static constexpr std::size_t kProbe = static_cast<std::size_t>(-1);
  struct Hash {
    const ElementSet* self;
    std::size_t operator()(std::size_t i) const {
      const Value& v = i == kProbe ? *self->probe_ : self->list_;
      const std::size_t k = i == kProbe ? self->probe_index_ : i;
      switch (v.type) {
        case ValueType::Text: return std::hash<std::string_view>()(v.text[k]);
        case ValueType::Number: return std::hash<double>()(v.num[k] == 0 ? 0.0 : v.num[k]);
        case ValueType::Time: {
          const TimeEntry& t = v.time[k];
          return std::hash<std::uint64_t>()((std::uint64_t{t.lo.Innards[1]} << 32 | t.lo.Innards[0]) ^
                                            (std::uint64_t{t.hi.Innards[1]} << 32 | t.hi.Innards[0]) * 31 ^ t.range);
        }
        default: return 0;
      }
    }
  };
  struct Equal {
    const ElementSet* self;
    bool operator()(std::size_t x, std::size_t y) const {
      const Value& a = x == kProbe ? *self->probe_ : self->list_;
      const Value& b = y == kProbe ? *self->probe_ : self->list_;
      return ElementEquals(a, x == kProbe ? self->probe_index_ : x, b, y == kProbe ? self->probe_index_ : y);
    }
  };
  const Value& list_;
  const Value* probe_ = nullptr;
  std::size_t probe_index_ = 0;
  std::unordered_set<std::size_t, Hash, Equal> set_;
};

std::size_t CountIn(const Value& a, const Value& b) {
  if (a.type != b.type) return 0;
  ElementSet in_b(b);
  for (std::size_t j = 0; j < b.size(); ++j) in_b.Insert(j);
  std::size_t found = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (in_b.Contains(a, i)) ++found;
  return found;
}

// @IsMember: every element of the first is in the second. @IsNotMember: none is.
void FnIsMember(Evaluator&, const Node&, Value* a, int, Value& out) {
  out.SetNumber(CountIn(a[0], a[1]) == a[0].size() ? 1 : 0);
}
void FnIsNotMember(Evaluator&, const Node&, Value* a, int, Value& out) {
  out.SetNumber(CountIn(a[0], a[1]) == 0 ? 1 : 0);
}

// @Unique(list): the list without repeated elements (first occurrence kept, exact case).
void FnUnique(Evaluator&, const Node&, Value* a, int, Value& out) {
  const Value& list = a[0];
  Value r;
  r.Reset(list.type);
  ElementSet seen(list);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (seen.Insert(i)) CopyElement(list, i, r);
  out = std::move(r);
}

// Sorting order of two time elements. A date without a time equals every time of that day.
int CompareTimeEntries(const TimeEntry& x, const TimeEntry& y) {
  const TIMEDATE& a = x.lo;
  const TIMEDATE& b = y.lo;
  const bool dated = a.Innards[1] != TIME_ANYDAY && b.Innards[1] != TIME_ANYDAY;
  if (dated && (a.Innards[0] == TIME_ANYTIME || b.Innards[0] == TIME_ANYTIME)) {
    const std::uint32_t da = a.Innards[1] & TIMEDATE_JDN_MASK, db = b.Innards[1] & TIMEDATE_JDN_MASK;
    return da < db ? -1 : (da > db ? 1 : 0);
  }
  return TimeCompare(a, b);
}

// Stable merge sort of `order` where after(x, y) says x belongs after y. It stops as soon as `failed`
// reports an error, and it never relies on the order being consistent (a custom formula need not be).
template <typename After, typename Failed>
void MergeSort(std::vector<std::size_t>& order, After&& after, Failed&& failed) {
  std::vector<std::size_t> tmp(order.size());
  for (std::size_t width = 1; width < order.size(); width *= 2) {
    for (std::size_t lo = 0; lo < order.size(); lo += 2 * width) {
      const std::size_t mid = std::min(lo + width, order.size());
      const std::size_t hi = std::min(lo + 2 * width, order.size());
      std::size_t l = lo, r = mid, k = lo;
      while (l < mid && r < hi) {
        tmp[k++] = after(order[l], order[r]) ? order[r++] : order[l++];
        if (failed()) return;
      }
      while (l < mid) tmp[k++] = order[l++];
      while (r < hi) tmp[k++] = order[r++];
    }
    order.swap(tmp);
  }
}

// @Sort(list; [order keywords]; custom formula): ascending, case, accent and pitch sensitive unless
// the keywords (the last of two opposites wins) say otherwise. [CUSTOMSORT] orders by the formula,
// which sees two elements as $A and $B and is true when $A belongs after $B.
void FnSort(Evaluator& ev, const Node& call, Value*, int argc, Value& out) {
  Value list;
  ev.Eval(call.kids[0], list);
  if (list.IsError()) {
    out = list;
    return;
  }
  bool descending = false, custom = false;
  charset::CollateOptions collate;
  if (argc > 1) {
    Value kw;
    ev.Eval(call.kids[1], kw);
    if (kw.IsError()) {
      out = kw;
      return;
    }
    Value words;
    ValueToTextList(kw, &words);
    for (const auto& k : words.text) {
      if (EqualsNoCase(k, "DESCENDING")) descending = true;
      else if (EqualsNoCase(k, "ASCENDING")) descending = false;
      else if (EqualsNoCase(k, "CASEINSENSITIVE")) collate.case_sensitive = false;
      else if (EqualsNoCase(k, "CASESENSITIVE")) collate.case_sensitive = true;
      else if (EqualsNoCase(k, "ACCENTINSENSITIVE")) collate.accent_sensitive = false;
      else if (EqualsNoCase(k, "ACCENTSENSITIVE")) collate.accent_sensitive = true;
      else if (EqualsNoCase(k, "PITCHINSENSITIVE")) collate.pitch_sensitive = false;
      else if (EqualsNoCase(k, "PITCHSENSITIVE")) collate.pitch_sensitive = true;
      else if (EqualsNoCase(k, "CUSTOMSORT")) custom = true;
    }
  }
  if (custom && argc < 3) {
    out.SetError(kMsgBadArgument);
    return;
  }
  std::vector<std::size_t> order(list.size());
  std::iota(order.begin(), order.end(), 0);
  Value error;
  auto failed = [&] { return error.IsError(); };
  if (custom) {
    const int a_name = ev.program().FindName("$A"), b_name = ev.program().FindName("$B");
    Value x, y, result;
    auto greater = [&](std::size_t i, std::size_t j) {
      x.Reset(list.type);
      y.Reset(list.type);
      CopyElement(list, i, x);
      CopyElement(list, j, y);
      if (a_name >= 0) ev.SetTemp(static_cast<std::uint16_t>(a_name), x);
      if (b_name >= 0) ev.SetTemp(static_cast<std::uint16_t>(b_name), y);
      ev.Eval(call.kids[2], result);
      if (result.IsError()) error = result;
      else if (!result.IsNumber()) error.SetError(kMsgNumberExpected);
      return !error.IsError() && result.num[0] > 0;
    };
    MergeSort(order, [&](std::size_t i, std::size_t j) { return descending ? greater(j, i) : greater(i, j); }, failed);
  } else {
    auto compare = [&](std::size_t i, std::size_t j) {
      switch (list.type) {
        case ValueType::Text: return charset::CollateUtf8(list.text[i], list.text[j], collate);
        case ValueType::Number: return list.num[i] < list.num[j] ? -1 : (list.num[i] > list.num[j] ? 1 : 0);
        case ValueType::Time: return CompareTimeEntries(list.time[i], list.time[j]);
        default: return 0;
      }
    };
    MergeSort(order, [&](std::size_t i, std::size_t j) { return descending ? compare(i, j) < 0 : compare(i, j) > 0; },
              failed);
  }
  if (error.IsError()) {
    out = error;
    return;
  }
  Value sorted;
  sorted.Reset(list.type);
  for (std::size_t i : order) CopyElement(list, i, sorted);
  sorted.Normalize();
  out = std::move(sorted);
}

const FunctionDef kDefs[] = {
    QV_FN("Elements", 1, 1, 0, FnElements),
    QV_FN("Count", 1, 1, 0, FnCount),
    QV_FN("Subset", 2, 2, 0, FnSubset),
    QV_FN("Member", 2, 2, 0, FnMember),
    QV_FN("IsMember", 2, 2, 0, FnIsMember),
    QV_FN("IsNotMember", 2, 2, 0, FnIsNotMember),
    QV_FN("Unique", 1, 1, 0, FnUnique),
    QV_FN("Sort", 1, 3, kFnLazy, FnSort),
};

}  // namespace

FunctionGroup ListFunctions() { return {kDefs, sizeof kDefs / sizeof kDefs[0]}; }

}  // namespace plat::formula
