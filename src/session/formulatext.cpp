// Formula results as text: EvaluateFormulaToText writes an evaluation's result by value type into a
// caller's bounded text (and optionally an item); AppendUniqueNumber maintains number-list items.
#include "session/formulatext.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/translate.h"
#include "platform/core/bytes.h"
#include "platform/core/memory.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/item.h"
#include "platform/time/time.h"
#include "session/datetime.h"
#include "session/lsxsessi.h"
#include "session/pool.h"
#include "session/textlists.h"

namespace nsf = plat::nsf;
namespace fm = plat::formula;

namespace {

// Platform time texts are cut at these lengths, as the conversions they stand for allow.
constexpr std::size_t kTimeTextMax = 80;
constexpr std::size_t kTimePairTextMax = 163;

// Copied bytewise, because values in a result or item need not be aligned for a double.
double LoadDouble(const std::uint8_t* p) {
  double d;
  std::memcpy(&d, p, sizeof d);
  return d;
}
// The first four bytes go to Innards[0] and the next four to Innards[1].
plat::TIMEDATE LoadTime(const std::uint8_t* p) {
  plat::TIMEDATE t;
  t.Innards[0] = plat::LoadU32(p);
  t.Innards[1] = plat::LoadU32(p + 4);
  return t;
}

// Writes pieces after `start` in a NUL-terminated caller text of `size` bytes; a piece goes in only
// whole, with room for the NUL.
class Room {
 public:
  Room(char* out, std::uint32_t size, std::uint32_t start) : out_(out), size_(size), used_(start) {}
  bool Put(std::string_view piece) {
    // The sum is taken in 64 bits so that it cannot wrap. With size 10 and 4 used, a piece of 5
    // fits (4 + 5 + 1 = 10) and one of 6 is refused, leaving the text unchanged.
    if (std::uint64_t{used_} + piece.size() + 1 > size_) return false;
    std::memcpy(out_ + used_, piece.data(), piece.size());
    used_ += static_cast<std::uint32_t>(piece.size());
    out_[used_] = '\0';
    return true;
  }
  std::uint32_t used() const { return used_; }

 private:
  char* out_;
  std::uint32_t size_;
  std::uint32_t used_;
};

// "%g" of a number (to_chars in general form with precision 6 is specified as printf's "%.6g"), after
// `prefix`, into `buf`; answers the text.
std::string_view NumberText(double d, std::span<char, 48> buf, std::string_view prefix = {}) {
  // The prefix shares the 48 bytes with the number, so it must stay short; the caller below passes
  // at most one comma.
  std::memcpy(buf.data(), prefix.data(), prefix.size());
  // Six significant digits: 1234567 becomes 1.23457e+06 and 0.5 stays 0.5.
  const auto r = std::to_chars(buf.data() + prefix.size(), buf.data() + buf.size(), d, std::chars_format::general, 6);
  // The answer is a view into `buf`, so it must be used before the buffer takes the next number.
  return std::string_view(buf.data(), r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - buf.data()) : 0);
}

// A time by the date style, else the platform's text form.
std::string TimeText(const plat::TIMEDATE& t, std::uint16_t style) {
  char buf[kTimeTextMax + 1] = {};
  std::uint16_t length = 0;
  // A false answer means the style gave no text, and the platform's form is tried instead. If that
  // fails too, the time becomes an empty text.
  if (FormatIsoDateTime(&t, buf, &length, style)) return std::string(buf, length);
  std::size_t n = 0;
  if (plat::TimeToText(t, std::span<char>(buf, sizeof buf), &n) != plat::NOERROR) return {};
  return std::string(buf, n);
}

std::uint16_t CharsetOf(const void* table) {
  return table ? plat::charset::TranslationTableCharset(static_cast<const plat::charset::TranslationTable*>(table))
               : 0;
}

// Owns a computation started here, and the result block.
struct Evaluation {
  plat::HCOMPUTE compute = 0;
  bool started = false;
  plat::MEMHANDLE result = 0;
  const std::uint8_t* block = nullptr;
  // Runs on every return. The block is unlocked before it is freed, and a computation passed in by
  // the caller is left running because `started` stays false for it.
  ~Evaluation() {
    if (block) plat::MemUnlock(result);
    if (result) plat::MemFree(result);
    if (started) plat::ComputeStop(compute);
  }
};

}  // namespace

// Evaluates a given computation, or one started here from compiled code or formula source, then
// writes the result to `out` according to the type word in front of the value. Text goes through
// charset translation when the session has an output table; numbers and times are formatted one by
// one through Room.
std::uint16_t EvaluateFormulaToText(LSXLsiSession* session, nsf::NOTEHANDLE note, const void* formula,
                                    std::uint16_t formula_length, plat::HCOMPUTE compute, std::uint16_t* value_type,
                                    char* out, std::uint32_t out_size, int append, std::uint16_t date_style,
                                    int compiled, std::uint16_t newline_mode, int list_separator,
                                    const char* item_name) {
  if (!note || !out || out_size == 0) return kFormulaBadArgument;

  Evaluation ev;
  // A computation from the caller takes precedence; the formula arguments are then not looked at.
  if (compute) {
    ev.compute = compute;
  } else {
    if (!formula) return kFormulaBadArgument;
    const auto* bytes = static_cast<const std::uint8_t*>(formula);
    plat::STATUS st = plat::NOERROR;
    if (compiled) {
      st = plat::ComputeStart(std::span<const std::uint8_t>(bytes, formula_length), &ev.compute);
    } else {
      std::vector<std::uint8_t> code;
      st = plat::FormulaCompileBytes(std::string_view(static_cast<const char*>(formula), formula_length), &code,
                                     nullptr);
      if (st != plat::NOERROR) return st;
      st = plat::ComputeStart(code, &ev.compute);
    }
    if (st != plat::NOERROR) return st;
    // Set only after a successful start, so that the destructor never stops a computation that did
    // not begin.
    ev.started = true;
  }

  fm::NsfNote access(note);
  std::uint32_t result_length = 0;
  const plat::STATUS est = plat::ComputeEvaluate(ev.compute, &access, &ev.result, &result_length, nullptr, nullptr);
  if (est != plat::NOERROR) return est;
  ev.block = static_cast<const std::uint8_t*>(plat::MemLock(ev.result));
  // Two bytes are the least a result can have, as its type word is read below.
  if (!ev.block || result_length < 2) return plat::ERR_NO_MEMORY;

  // An appended text begins at the old one's NUL. If `out` holds no NUL, start equals out_size and
  // the length check below refuses the result.
  const std::uint32_t start = append ? static_cast<std::uint32_t>(strnlen(out, out_size)) : 0;
  if (start < out_size) out[start] = '\0';
  const std::uint16_t type = plat::LoadU16(ev.block);
  const std::uint8_t* v = ev.block + 2;
  const std::uint32_t n = result_length - 2;
  // The raw value size is the bound, whatever the type: a single number has 8 bytes, so it needs
  // more than 8 bytes of room after `start` even when its text is "5". `value_type` is not set on
  // this return.
  if (std::uint64_t{start} + n >= out_size) return kFormulaTooLong;
  if (value_type) *value_type = type;

  // Only text, number and number-list results are stored in the item; the other types just fill
  // `out`.
  const bool named = item_name && *item_name;
  Room room(out, out_size, start);
  LSXLsiSession* s = session;
  const void* output_table = s && s->globals ? s->globals->output_charset : nullptr;
  const void* native_table = s && s->globals ? s->globals->native_charset : nullptr;
  switch (type) {
    case fm::TYPE_TEXT: {
      if (output_table) {
        if (n > 0xFFFF) return kFormulaTooLong;
        // The room left is passed as a 16-bit length, so it is capped at 65535.
        std::uint16_t got = static_cast<std::uint16_t>(std::min<std::uint32_t>(out_size - start, 0xFFFF));
        TranslateLmbcsText(session, reinterpret_cast<const char*>(v), static_cast<std::uint16_t>(n), out + start,
                           &got, newline_mode);
      } else {
        // This cannot be refused, because the check above has already made sure that start + n is
        // below out_size.
        room.Put(std::string_view(reinterpret_cast<const char*>(v), n));
      }
      // The item gets only this evaluation's text, without what stood in front of it when
      // appending.
      if (named) nsf::ItemSetText(note, item_name, out + start);
      break;
    }
    case fm::TYPE_TEXT_LIST: {
      const std::uint16_t capacity = static_cast<std::uint16_t>(std::min<std::uint32_t>(out_size - start, 0xFFFF));
      TranslateTextListToString(v, n, out + start, list_separator ? "];[" : ";", capacity, CharsetOf(output_table),
                                CharsetOf(native_table), newline_mode);
      break;
    }
    case fm::TYPE_NUMBER: {
      // A value too short for its type gives no text, yet the call still ends with NOERROR.
      if (n < 8) break;
      const double d = LoadDouble(v);
      std::array<char, 48> buf;
      // A refused number leaves nothing behind: the text ends again where it did before the call.
      if (!room.Put(NumberText(d, buf))) return out[start] = '\0', kFormulaTooLong;
      if (named) nsf::ItemSetNumber(note, item_name, d);
      break;
    }
    case fm::TYPE_NUMBER_RANGE: {
      if (n < 4) break;
      // The stored count is trusted only as far as the bytes go: with n = 28 there is room for (28
      // - 4) / 8 = 3 entries, whatever the count says.
      const std::uint32_t count = std::min<std::uint32_t>(plat::LoadU16(v), (n - 4) / 8);
      if (named) {
        // The item holds every number of the result, whatever the out text can show.
        nsf::ItemDelete(note, item_name);
        // Duplicates are allowed so that the item matches the result, as with 1, 1 and 2. Each
        // call rewrites the list with one more number at its end.
        for (std::uint32_t i = 0; i < count; ++i) AppendUniqueNumber(session, note, item_name, LoadDouble(v + 4 + i * 8), 1);
      }
      std::array<char, 48> buf;
      for (std::uint32_t i = 0; i < count; ++i) {
        // Numbers 1, 2.5 and 3 give "1,2.5,3". When one does not fit, those already written stay
        // in `out`, unlike in the single-number case.
        if (!room.Put(NumberText(LoadDouble(v + 4 + i * 8), buf, i ? "," : ""))) return kFormulaTooLong;
      }
      break;
    }
    case fm::TYPE_TIME:
      if (n < 8) break;
      if (!room.Put(TimeText(LoadTime(v), date_style))) return out[start] = '\0', kFormulaTooLong;
      break;
    case fm::TYPE_TIME_RANGE: {
      if (n < 4) break;
      const std::uint32_t singles = std::min<std::uint32_t>(plat::LoadU16(v), (n - 4) / 8);
      // The singles were limited to the bytes present, so this subtraction cannot wrap. Each pair
      // takes 16 bytes, its start time and then its end time.
      const std::uint32_t pairs = std::min<std::uint32_t>(plat::LoadU16(v + 2), (n - 4 - singles * 8) / 16);
      bool any = false;
      for (std::uint32_t i = 0; i < singles; ++i) {
        if (!room.Put((any ? ";" : "") + TimeText(LoadTime(v + 4 + i * 8), date_style))) return kFormulaTooLong;
        any = true;
      }
      // The pairs begin right behind the singles that were counted, so the limited count has to be
      // used here too.
      const std::uint8_t* q = v + 4 + singles * 8;
      for (std::uint32_t i = 0; i < pairs; ++i) {
        std::string pair = plat::TimeRangeToText(LoadTime(q + i * 16), LoadTime(q + i * 16 + 8));
        if (pair.size() > kTimePairTextMax) pair.resize(kTimePairTextMax);
        const std::string entry = (any ? (list_separator ? "];[" : ";") : "") + pair;
        if (!room.Put(entry)) return kFormulaTooLong;
        any = true;
      }
      break;
    }
    // For another type `out` keeps just its earlier or empty text, and the caller learns the type
    // through `value_type`.
    default: break;
  }
  return plat::NOERROR;
}

// Fixes newline mode 0, the plain ";" list separator and no item.
std::uint16_t EvaluateFormulaToTextDefault(LSXLsiSession* session, nsf::NOTEHANDLE note, const void* formula,
                                           std::uint16_t formula_length, plat::HCOMPUTE compute,
                                           std::uint16_t* value_type, char* out, std::uint32_t out_size, int append,
                                           std::uint16_t date_style, int compiled) {
  return EvaluateFormulaToText(session, note, formula, formula_length, compute, value_type, out, out_size, append,
                               date_style, compiled, 0, 0, nullptr);
}

// The whole list is rebuilt: the old entries are copied to a pool block, the new number is put
// behind them, and the old item is replaced. The result is a number list even when it holds one
// number.
std::uint16_t AppendUniqueNumber(LSXLsiSession* session, nsf::NOTEHANDLE note, const char* item_name, double number,
                                 int allow_duplicates) {
  if (!note) return kNumberListNoNote;
  if (!item_name) return kNumberListNoName;
  auto* block = static_cast<std::uint8_t*>(
      PoolAllocatePointer(session, __LINE__, "formulatext", kNumberListBlock, 1));
  if (!block) return plat::ERR_NO_MEMORY;
  // Returns the block to the pool on every way out below, early returns included.
  struct Release {
    LSXLsiSession* s;
    void* p;
    ~Release() { PoolFree(s, __LINE__, "formulatext", p); }
  } release{session, block};

  // Entries already held: a number list's entries, or one number.
  std::span<const std::uint8_t> entries;
  std::uint32_t count = 0;
  double single = 0;
  nsf::ItemRef ref;
  if (nsf::ItemFind(note, item_name, &ref) == plat::NOERROR) {
    std::span<const std::uint8_t> value;
    if (nsf::ItemValue(note, ref.id, &value) != plat::NOERROR) value = {};
    // The value starts with its type word, the entry count and the pair count, two bytes each, so
    // entries begin at 6. A value of 30 bytes holds at most (30 - 6) / 8 = 3.
    if (ref.type == fm::TYPE_NUMBER_RANGE && value.size() >= 6) {
      count = std::min<std::uint32_t>(plat::LoadU16(value.data() + 2), (value.size() - 6) / 8);
      entries = value.subspan(6, count * 8);
    } else if (ref.type == fm::TYPE_NUMBER && value.size() >= 10) {
      // `entries` will point at `single`, which is why that variable is declared outside this
      // block.
      single = LoadDouble(value.data() + 2);
      count = 1;
      entries = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(&single), 8);
    } else {
      // An item of another type, or one too short to read, is dropped at once, and a new list
      // starts with `count` still 0.
      nsf::ItemDelete(note, item_name);
    }
  }
  // The comparison is exact, without tolerance. A number already there counts as success and
  // leaves the item untouched.
  if (!allow_duplicates) {
    for (std::uint32_t i = 0; i < count; ++i)
      if (LoadDouble(entries.data() + i * 8) == number) return plat::NOERROR;
  }
  // count * 8 + 12 is the length with the new number included: a 4-byte header and count + 1
  // entries. It is checked before the old item is deleted, so a full list stays as it was.
  if (count * 8 + 12 >= kNumberListBlock) return kNumberListFull;

  // Header (entries, range pairs) then the entries; pairs an old list may have held are not carried over.
  if (!entries.empty()) std::memcpy(block + 4, entries.data(), entries.size());
  // The entries come from this item's value, so they must be in the block before it is deleted.
  // With a count of 0 no item is left to delete.
  if (count) nsf::ItemDelete(note, item_name);
  ++count;
  plat::StoreU16(block, static_cast<std::uint16_t>(count));
  plat::StoreU16(block + 2, 0);
  // `count` already includes the new number, so it lands in the last slot; as third entry it
  // starts at byte 4 + 2 * 8 = 20.
  std::memcpy(block + 4 + (count - 1) * 8, &number, 8);
  const std::uint32_t length = 4 + count * 8;
  // A list that reaches the summary limit is stored without the summary flag, so an item can lose
  // that flag as it grows.
  return nsf::ItemAppend(note, length < kSummaryValueLimit ? nsf::ITEM_SUMMARY : 0, item_name,
                         fm::TYPE_NUMBER_RANGE, std::span<const std::uint8_t>(block, length));
}
