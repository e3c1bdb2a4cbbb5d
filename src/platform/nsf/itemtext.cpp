// Reading items as text, numbers and times: the text forms of every value type.
#include <cstdio>
#include <cstring>

#include "platform/cd/header.h"
#include "platform/nsf/item.h"
#include "platform/nsf/store.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"

namespace plat::nsf {

using namespace detail;

namespace {

constexpr std::uint16_t kSigText = 0xFF85;      // text run: 8-byte fixed part, then the text
constexpr std::uint16_t kSigParagraph = 129;    // start of a paragraph

// Sets `*status` on every path: the result is null exactly when the status is an error, so callers
// test the pointer and return the status.
const Item* FirstItem(NOTEHANDLE note, std::string_view name, STATUS* status) {
  auto* n = GetNote(note);
  if (!n) {
    *status = ERR_INVALID_HANDLE;
    return nullptr;
  }
  const Item* item = n->Find(name);
  *status = item ? NOERROR : ERR_ITEM_NOT_FOUND;
  return item;
}

void CutTo(std::string* text, std::size_t max_length) {
  if (text->size() > max_length) text->resize(max_length);
}

// The plain text of rich text: the text runs, with a line break between paragraphs.
void CompositeText(std::span<const std::uint8_t> data, std::string* out) {
  // The break is written before each paragraph but the first, so the text does not open with one:
  // paragraph, "a", paragraph, "b" gives "a\nb".
  bool any_paragraph = false;
  while (!data.empty()) {
    cd::RecordHeader h;
    // A header that cannot be read ends the walk; the text gathered so far is kept and no error is
    // reported.
    if (cd::ReadRecordHeaderChecked(data, &h) != NOERROR) break;
    if (h.signature == kSigParagraph) {
      if (any_paragraph) out->push_back('\n');
      any_paragraph = true;
    } else if (h.signature == kSigText && h.length >= 8) {
      std::string_view run(reinterpret_cast<const char*>(data.data()) + 8, h.length - 8);
      // A run ends at its first zero byte, if it has one.
      if (auto nul = run.find('\0'); nul != std::string_view::npos) run = run.substr(0, nul);
      out->append(run);
    }
    // The step to the next record is its stored span, which is worked out from the length and need
    // not equal it. A span that reaches the end of the data ends the walk before `subspan` could
    // be asked for an offset past it.
    std::size_t span = cd::StoredSpan(h.length);
    if (span >= data.size()) break;
    data = data.subspan(span);
  }
}

}  // namespace

// Fifteen significant digits hide binary rounding, so 0.1 + 0.2 gives "0.3", and whole numbers get
// no decimal point. From 1E+15 on the exponent form is used.
std::string NumberToText(double number) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", number);
  for (char* p = buf; *p; ++p)
    if (*p == 'e') *p = 'E';
  return buf;
}

STATUS ValueToText(std::span<const std::uint8_t> value, std::string_view separator, std::string* text,
                   std::size_t max_length) {
  if (!text) return ERR_BAD_PARAM;
  // Cleared before the checks, so a refused value leaves an empty text and not the caller's old
  // one.
  text->clear();
  if (value.size() < 2) return ERR_NSF_BAD_VALUE;
  std::uint16_t type = LoadLE16(value, 0);
  auto data = value.subspan(2);
  // The cases below read at offsets taken from counts inside the data without testing the length
  // themselves, so this layout check has to come first.
  if (STATUS s = ValueCheck(type, data)) return s;
  switch (type) {
    case TYPE_TEXT:
    case TYPE_TEXT_LIST: {
      TextListView list;
      list.Read(type, data);
      // A flag is used because an empty text would not show that an entry came before: "" and "b"
      // joined by ";" must give ";b".
      bool first = true;
      list.ForEach([&](std::string_view entry) {
        if (!first) text->append(separator);
        first = false;
        text->append(entry);
      });
      break;
    }
    case TYPE_NUMBER:
      *text = NumberToText(LoadRaw<double>(data, 0));
      break;
    case TYPE_TIME:
      *text = TimeToText(LoadRaw<TIMEDATE>(data, 0));
      break;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE: {
      bool number = type == TYPE_NUMBER_RANGE;
      // Two 16-bit counts come first, then the 8-byte single entries, then the 16-byte ranges.
      // With 2 entries and 1 range, the entries are at 4 and 12 and the range has its ends at 20
      // and 28; `at` runs on from one loop into the next.
      std::size_t lists = LoadLE16(data, 0), ranges = LoadLE16(data, 2), at = 4;
      std::size_t parts = 0;
      auto add = [&](const std::string& part) {
        // `parts` counts over both loops, so a separator also stands between the last single entry
        // and the first range.
        if (parts++) text->append(separator);
        text->append(part);
      };
      for (std::size_t i = 0; i < lists; ++i, at += 8)
        add(number ? NumberToText(LoadRaw<double>(data, at)) : TimeToText(LoadRaw<TIMEDATE>(data, at)));
      for (std::size_t i = 0; i < ranges; ++i, at += 16) {
        if (number)
          add(NumberToText(LoadRaw<double>(data, at)) + " - " + NumberToText(LoadRaw<double>(data, at + 8)));
        else
          add(TimeRangeToText(LoadRaw<TIMEDATE>(data, at), LoadRaw<TIMEDATE>(data, at + 8)));
      }
      break;
    }
    case TYPE_NOTEREF_LIST: {
      std::size_t count = LoadLE16(data, 0);
      // The ids follow the 16-bit count directly, so the first is at byte 2 and the second at byte
      // 18.
      for (std::size_t i = 0; i < count; ++i) {
        if (i) text->append(separator);
        text->append(UnidToText(LoadRaw<UNIVERSALNOTEID>(data, 2 + i * sizeof(UNIVERSALNOTEID))));
      }
      break;
    }
    case TYPE_COMPOSITE:
      CompositeText(data, text);
      break;
    default:
      break;  // objects, formulas and the other binary types have no text form
  }
  // The cut is made on the joined text, so it can fall inside an entry or a separator.
  CutTo(text, max_length);
  return NOERROR;
}

STATUS ItemConvertToText(NOTEHANDLE note, std::string_view name, std::string_view separator, std::string* text,
                         std::size_t max_length) {
  if (!text) return ERR_BAD_PARAM;
  text->clear();
  STATUS s;
  const Item* item = FirstItem(note, name, &s);
  if (!item) return s;
  return ValueToText(item->value, separator, text, max_length);
}

// Only entry 0 is returned: a list without entries gives ERR_NOT_FOUND, and rich text gives its
// first line.
STATUS ItemGetText(NOTEHANDLE note, std::string_view name, std::string* text, std::size_t max_length) {
  return ItemGetTextListEntry(note, name, 0, text, max_length);
}

std::uint16_t ItemGetTextListCount(NOTEHANDLE note, std::string_view name) {
  STATUS s;
  const Item* item = FirstItem(note, name, &s);
  if (!item) return 0;
  auto data = item->data();
  switch (item->type()) {
    case TYPE_TEXT_LIST:
    case TYPE_NOTEREF_LIST:
      return data.size() >= 2 ? LoadLE16(data, 0) : 0;
    case TYPE_NUMBER_RANGE:
    case TYPE_TIME_RANGE:
      // Each range counts as one entry, so 2 single entries and 1 range give 3. This matches the
      // parts ValueToText writes, and so the indexes ItemGetTextListEntry takes.
      return data.size() >= 4 ? static_cast<std::uint16_t>(LoadLE16(data, 0) + LoadLE16(data, 2)) : 0;
    default:
      return 1;
  }
}

STATUS ItemGetTextListEntry(NOTEHANDLE note, std::string_view name, std::uint16_t index, std::string* entry,
                            std::size_t max_length) {
  if (!entry) return ERR_BAD_PARAM;
  entry->clear();
  STATUS s;
  const Item* item = FirstItem(note, name, &s);
  if (!item) return s;
  std::vector<std::string_view> entries;
  if (ValueTextEntries(item->type(), item->data(), &entries)) {
    // The item exists but has no such entry, hence ERR_NOT_FOUND and not ERR_ITEM_NOT_FOUND.
    if (index >= entries.size()) return ERR_NOT_FOUND;
    entry->assign(entries[index]);
  } else {
    // Other types: the index-th entry of their text form.
    std::string all;
    if ((s = ValueToText(item->value, std::string_view("\n", 1), &all)) != NOERROR) return s;
    std::size_t start = 0;
    // Skips one line break per index. For "3\n4.5\n7" and index 1, the break at 1 moves `start` to
    // 2, the next break is at 5, and the 3 characters between are "4.5".
    for (std::uint16_t i = 0; i < index; ++i) {
      start = all.find('\n', start);
      if (start == std::string::npos) return ERR_NOT_FOUND;
      ++start;
    }
    // For the last entry `find` gives npos; the length is then larger than what remains, and
    // `substr` stops at the end.
    entry->assign(all.substr(start, all.find('\n', start) - start));
  }
  CutTo(entry, max_length);
  return NOERROR;
}

namespace {

// The first item of the name as a single value of type `single` or the first entry of a list of type
// `list` (whose entries come before any ranges); false when it is neither.
template <typename T>
bool FirstEntry(NOTEHANDLE note, std::string_view name, std::uint16_t single, std::uint16_t list, T* out) {
  STATUS s;
  const Item* item = FirstItem(note, name, &s);
  if (!item) return false;
  auto data = item->data();
  if (item->type() == single && data.size() == sizeof(T)) {
    *out = LoadRaw<T>(data, 0);
    return true;
  }
  // Needs the two counts and one whole entry, 12 bytes for an 8-byte type. A list holding only
  // ranges has a first count of 0 and gives false.
  if (item->type() == list && data.size() >= 4 + sizeof(T) && LoadLE16(data, 0) > 0) {
    *out = LoadRaw<T>(data, 4);
    return true;
  }
  return false;
}

}  // namespace

// FirstEntry writes its result only on success, so the default stands for a missing item, an
// invalid handle or another type. Text that looks like a number is not parsed.
double ItemGetNumber(NOTEHANDLE note, std::string_view name, double default_value) {
  double number = default_value;
  FirstEntry(note, name, TYPE_NUMBER, TYPE_NUMBER_RANGE, &number);
  return number;
}

// A null `time` gives false without a lookup, and on false `*time` keeps its old value.
bool ItemGetTime(NOTEHANDLE note, std::string_view name, TIMEDATE* time) {
  return time && FirstEntry(note, name, TYPE_TIME, TYPE_TIME_RANGE, time);
}

}  // namespace plat::nsf
