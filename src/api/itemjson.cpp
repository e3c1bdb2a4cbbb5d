// Items from JSON members: SetItemFromJSON writes one member as one item from scratch (typed objects,
// type words, flags, "@evaluate" formulas, null deletes); UpdateItemFromJSON changes an item only where
// the JSON value differs; EvaluateFormulaToValue and EvaluateFormulaToBuffer run request formulas in
// the formula engine's read-only mode. Values are built in the session's scratch buffer: a value that
// does not fit is refused whole (ERR_NSF_VALUE_TOO_LONG) and the item is left as it was.
#include "api/itemjson.h"

#include <cJSON.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "api/jsonreader.h"
#include "api/nuvexdb.h"
#include "api/webguard.h"
#include "platform/charset/lmbcs.h"
#include "platform/charset/translate.h"
#include "platform/core/bytes.h"
#include "platform/core/memory.h"
#include "platform/core/status.h"
#include "platform/core/text.h"
#include "platform/formula/formula.h"
#include "platform/formula/nsf_note.h"
#include "platform/nsf/item.h"
#include "platform/nsf/values.h"
#include "platform/time/time.h"
#include "session/datetime.h"
#include "session/formulatext.h"
#include "richtext/item/htmlinto.h"
#include "richtext/item/rtitem.h"
#include "session/lsxsessi.h"

namespace nsf = plat::nsf;
namespace cs = plat::charset;

namespace {

thread_local std::string t_formula_error;  // see LastFormulaErrorText

constexpr std::uint16_t kBadArgument = 257;
constexpr std::uint16_t kNoItem = 1028;
constexpr std::uint16_t kResultTooLong = 1150;
// Longest value built here: values must stay shorter than the session's scratch buffer.
constexpr std::uint32_t kValueLimit = kScratchSize - 1;
// The existing text an update compares with is read up to one byte past the longest value, so that
// any difference shows.
constexpr std::size_t kCompareLimit = kValueLimit + 1;
// "No type yet": a new item without a type word.
constexpr std::uint16_t kNoType = 0;

std::string_view NameOf(const char* text) { return text ? std::string_view(text) : std::string_view(); }

// The whole item name of a member name (UTF-8): one leading "@" dropped, in the note's character set as
// every other writer stores names.
std::string WholeItemName(std::string_view name) {
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  if (std::none_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    return std::string(name);
  return plat::charset::Utf8ToLmbcs(name);
}

// Item name of a member name (UTF-8): one leading "@" dropped, in the note's character set as every
// other writer stores names, cut at 62 bytes (never inside a character), into `out`. The writers
// refuse a name that would be cut (JsonItemNameTooLong) before they use it.
std::string_view ItemNameOf(std::string_view name, std::span<char, kJsonItemNameLimit + 1> out) {
  if (!name.empty() && name.front() == '@') name.remove_prefix(1);
  std::string converted;
  if (std::any_of(name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    converted = plat::charset::Utf8ToLmbcs(name);
    name = converted;
  }
  if (name.size() > kJsonItemNameLimit) name = name.substr(0, plat::charset::MeasureLmbcsText(name, kJsonItemNameLimit));
  std::memcpy(out.data(), name.data(), name.size());
  out[name.size()] = '\0';
  return std::string_view(out.data(), name.size());
}

// The formula text of an object whose "@evaluate" member (matched exactly) is a string, else null.
const char* FormulaOf(const cJSON* object) {
  const cJSON* f = cJSON_GetObjectItemCaseSensitive(object, "@evaluate");
  return cJSON_IsString(f) ? f->valuestring : nullptr;
}

// A number as text in printf's "%g" style, whatever the locale, but with as many digits as it takes to read
// back as the same number: "%g"'s six digits would store 1234567 as "1.23457e+06" and lose the rest.
std::string_view GeneralNumber(double d, std::span<char, 32> buf) {
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), d, std::chars_format::general);
  return std::string_view(buf.data(), r.ec == std::errc() ? static_cast<std::size_t>(r.ptr - buf.data()) : 0);
}

// A number as text for a text-list entry of an update: whole numbers as integers ("%ld"), others as
// GeneralNumber writes them.
std::string_view UpdateNumber(double d, std::span<char, 32> buf) {
  if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18) {
    const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), static_cast<long long>(d));
    return std::string_view(buf.data(), static_cast<std::size_t>(r.ptr - buf.data()));
  }
  return GeneralNumber(d, buf);
}

// The value under construction in the session's scratch buffer. Every write checks the room; once a
// write did not fit the value is refused whole.
class ScratchValue {
 public:
  explicit ScratchValue(LSXLsiSession* session) : data_(reinterpret_cast<std::uint8_t*>(session->scratch)) {}

  bool Put(std::string_view bytes) {
    if (bytes.size() > kValueLimit - used_) return Fail();
    if (!bytes.empty()) std::memcpy(data_ + used_, bytes.data(), bytes.size());
    used_ += static_cast<std::uint32_t>(bytes.size());
    return true;
  }
  bool PutU16(std::uint16_t v) {
    char b[2];
    plat::StoreU16(reinterpret_cast<std::uint8_t*>(b), v);
    return Put(std::string_view(b, 2));
  }
  bool PutDouble(double d) {
    char b[8];
    std::memcpy(b, &d, 8);
    return Put(std::string_view(b, 8));
  }
  bool PutTime(const plat::TIMEDATE& t) {
    char b[8];
    plat::StoreU32(reinterpret_cast<std::uint8_t*>(b), t.Innards[0]);
    plat::StoreU32(reinterpret_cast<std::uint8_t*>(b + 4), t.Innards[1]);
    return Put(std::string_view(b, 8));
  }
  // UTF-8 text translated into LMBCS. Refused, not cut, when the translation does not fit.
  bool PutUtf8AsLmbcs(std::string_view utf8) {
    if (utf8.empty()) return true;
    if (!utf8_) utf8_ = cs::OpenTranslationTable(cs::kCharsetUtf8);
    std::size_t written = 0;
    const plat::STATUS st = cs::Translate(cs::kTableToLmbcs, utf8_.get(), utf8, reinterpret_cast<char*>(data_ + used_),
                                          kValueLimit - used_, &written);
    if (st != plat::NOERROR) return Fail();
    used_ += static_cast<std::uint32_t>(written);
    return true;
  }
  // Makes room for a 16-bit word written later; its offset.
  std::uint32_t Reserve16() {
    const std::uint32_t at = used_;
    return PutU16(0) ? at : 0;
  }
  void Patch16(std::uint32_t at, std::uint16_t v) { plat::StoreU16(data_ + at, v); }
  // Takes out `n` bytes at `at`, moving what follows down.
  void Remove(std::uint32_t at, std::uint32_t n) {
    std::memmove(data_ + at, data_ + at + n, used_ - at - n);
    used_ -= n;
  }

  std::uint32_t used() const { return used_; }
  bool failed() const { return failed_; }
  std::span<const std::uint8_t> bytes() const { return {data_, used_}; }

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  std::uint8_t* data_;
  std::uint32_t used_ = 0;
  bool failed_ = false;
  cs::TranslationTablePtr utf8_;
};

// The text form of a JSON value (false, true, a number as GeneralNumber writes it, a string in LMBCS;
// others empty).
bool PutText(ScratchValue& v, const cJSON* value) {
  if (cJSON_IsFalse(value)) return v.Put("false");
  if (cJSON_IsTrue(value)) return v.Put("true");
  if (cJSON_IsNumber(value)) {
    char buf[32];
    return v.Put(GeneralNumber(value->valuedouble, buf));
  }
  if (cJSON_IsString(value) && value->valuestring) return v.PutUtf8AsLmbcs(value->valuestring);
  return true;
}

double NumberOf(const cJSON* value) {
  if (cJSON_IsTrue(value)) return 1;
  if (cJSON_IsNumber(value)) return value->valuedouble;
  if (cJSON_IsString(value) && value->valuestring) return std::atof(value->valuestring);
  return 0;
}

// A text list of `count` entries; `entry` writes entry i at the end of the value (false: refused) and
// answers whether it added an entry.
template <class Entries>
bool PutTextList(ScratchValue& v, std::uint32_t count, Entries&& entry) {
  if (count > 0xFFFF) return false;
  const std::uint32_t header = v.Reserve16();
  for (std::uint32_t i = 0; i < count; ++i) v.Reserve16();
  if (v.failed()) return false;
  std::uint32_t written = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t start = v.used();
    bool added = false;
    if (!entry(i, &added)) return false;
    if (added) v.Patch16(header + 2 + 2 * written++, static_cast<std::uint16_t>(v.used() - start));
  }
  v.Patch16(header, static_cast<std::uint16_t>(written));
  if (written == count) return true;
  // Entries that added nothing leave unused length words: move the texts down over them.
  v.Remove(header + 2 + 2 * written, 2 * (count - written));
  return true;
}

std::vector<const cJSON*> Elements(const cJSON* array) {
  std::vector<const cJSON*> out;
  for (const cJSON* e = array ? array->child : nullptr; e; e = e->next) out.push_back(e);
  return out;
}

// The entries of a list value: an array's elements, or a single value as the one entry.
std::vector<const cJSON*> Entries(const cJSON* value) {
  return cJSON_IsArray(value) ? Elements(value) : std::vector<const cJSON*>{value};
}

// ---- SetItemFromJSON ----

// The type word of a typed object: sets the item type and its flags; an unknown word changes nothing.
void ApplyTypeWord(std::string_view word, std::uint16_t* type, std::uint16_t* flags, bool* date_only) {
  using plat::EqualsNoCase;
  using plat::StartsWithNoCase;
  if (EqualsNoCase(word, "html") || EqualsNoCase(word, "richtext")) {
    *type = nsf::TYPE_COMPOSITE;
  } else if (EqualsNoCase(word, "number") || StartsWithNoCase(word, "bool")) {
    *type = nsf::TYPE_NUMBER;
  } else if (EqualsNoCase(word, "date")) {
    *type = nsf::TYPE_TIME;
    *date_only = true;
  } else if (StartsWithNoCase(word, "time") || StartsWithNoCase(word, "date")) {
    *type = nsf::TYPE_TIME;
  } else if (EqualsNoCase(word, "text") || EqualsNoCase(word, "string")) {
    *type = nsf::TYPE_TEXT;
  } else if (StartsWithNoCase(word, "reader")) {
    *type = nsf::TYPE_TEXT_LIST;
    *flags |= nsf::ITEM_READERS;
  } else if (StartsWithNoCase(word, "author")) {
    *type = nsf::TYPE_TEXT_LIST;
    *flags |= nsf::ITEM_AUTHORS;
  } else if (EqualsNoCase(word, "names")) {
    *type = nsf::TYPE_TEXT_LIST;
    *flags |= nsf::ITEM_NAMES;
  }
}

void ApplyFlagMembers(const cJSON* object, std::uint16_t* flags) {
  static constexpr struct {
    const char* member;
    std::uint16_t flag;
  } kFlags[] = {{"summary", nsf::ITEM_SUMMARY},
                {"readers", nsf::ITEM_READERS},
                {"names", nsf::ITEM_NAMES},
                {"authors", nsf::ITEM_AUTHORS}};
  for (const auto& f : kFlags) {
    const cJSON* m = cJSON_GetObjectItem(object, f.member);
    if (cJSON_IsTrue(m)) *flags |= f.flag;
    else if (cJSON_IsFalse(m)) *flags &= static_cast<std::uint16_t>(~f.flag);
  }
}

// The type a new item takes from the JSON kind of its value (kNoType for an empty array).
std::uint16_t TypeOfValue(const cJSON* value) {
  if (cJSON_IsNumber(value)) return nsf::TYPE_NUMBER;
  if (cJSON_IsArray(value)) {
    if (!value->child) return kNoType;
    return cJSON_IsNumber(value->child) ? nsf::TYPE_NUMBER_RANGE : nsf::TYPE_TEXT_LIST;
  }
  return nsf::TYPE_TEXT;
}

// The list type of a single type's family, and back.
std::uint16_t ListOf(std::uint16_t type) {
  switch (type) {
    case nsf::TYPE_TEXT: return nsf::TYPE_TEXT_LIST;
    case nsf::TYPE_NUMBER: return nsf::TYPE_NUMBER_RANGE;
    case nsf::TYPE_TIME: return nsf::TYPE_TIME_RANGE;
    default: return type;
  }
}
std::uint16_t SingleOf(std::uint16_t type) {
  switch (type) {
    case nsf::TYPE_TEXT_LIST: return nsf::TYPE_TEXT;
    case nsf::TYPE_NUMBER_RANGE: return nsf::TYPE_NUMBER;
    case nsf::TYPE_TIME_RANGE: return nsf::TYPE_TIME;
    default: return type;
  }
}

// Single and list types follow the value's shape; a single value for an item that holds a text or
// number list stays a list (of one entry), as JSON answers write one-entry lists as single values.
std::uint16_t FitShape(std::uint16_t type, const cJSON* value, std::uint16_t held_type) {
  if (cJSON_IsArray(value) && value->child) return ListOf(type);
  const bool held_list = (held_type == nsf::TYPE_TEXT_LIST || held_type == nsf::TYPE_NUMBER_RANGE) &&
                         SingleOf(held_type) == SingleOf(type);
  return held_list && !cJSON_IsArray(value) ? held_type : SingleOf(type);
}

// Builds the value of `type` from `value` in the scratch buffer: 0, 257 for a value the type cannot
// take, ERR_NSF_VALUE_TOO_LONG when it does not fit, ERR_NOT_SUPPORTED for types not written here.
plat::STATUS BuildValue(ScratchValue& v, std::uint16_t type, const cJSON* value, bool date_only) {
  switch (type) {
    case nsf::TYPE_NUMBER:
      v.PutDouble(NumberOf(value));
      break;
    case nsf::TYPE_NUMBER_RANGE: {
      const std::vector<const cJSON*> elements = Entries(value);
      if (elements.size() > 0xFFFF) return plat::ERR_NSF_VALUE_TOO_LONG;
      v.PutU16(static_cast<std::uint16_t>(elements.size()));
      v.PutU16(0);
      for (const cJSON* e : elements) v.PutDouble(NumberOf(e));
      break;
    }
    case nsf::TYPE_TIME: {
      plat::TIMEDATE t{};
      if (!cJSON_IsString(value) || !value->valuestring || !ParseDateTimeText(&t, value->valuestring, date_only ? 1 : 0))
        return kBadArgument;
      v.PutTime(t);
      break;
    }
    case nsf::TYPE_TIME_RANGE:
      return kBadArgument;  // lists of dates are not written
    case nsf::TYPE_TEXT:
      PutText(v, value);
      break;
    case nsf::TYPE_TEXT_LIST: {
      const std::vector<const cJSON*> elements = Entries(value);
      if (elements.size() > 0xFFFF) return plat::ERR_NSF_VALUE_TOO_LONG;
      PutTextList(v, static_cast<std::uint32_t>(elements.size()), [&](std::uint32_t i, bool* added) {
        *added = true;
        return PutText(v, elements[i]);
      });
      break;
    }
    default:
      return plat::ERR_NOT_SUPPORTED;
  }
  return v.failed() ? plat::ERR_NSF_VALUE_TOO_LONG : plat::NOERROR;
}

// Formula text of `formula` as the 16-bit length the evaluators take; false when it is longer.
bool FormulaLength(const char* formula, std::uint16_t* length) {
  const std::size_t n = std::strlen(formula);
  if (n > 0xFFFF) return false;
  *length = static_cast<std::uint16_t>(n);
  return true;
}

// ---- UpdateItemFromJSON ----

std::string ExistingText(nsf::NOTEHANDLE note, std::string_view name, std::size_t limit) {
  std::string text;
  if (nsf::ItemConvertToText(note, name, ",", &text, limit) != plat::NOERROR) text.clear();
  return text;
}

// Every item of a name as stored (flags, type, value without its type word), in order: what a failed
// rich-text import puts back, so that a refused member leaves the note as it was.
struct KeptItem {
  std::uint16_t flags = 0;
  std::uint16_t type = 0;
  std::vector<std::uint8_t> value;
  bool operator==(const KeptItem&) const = default;
};

std::vector<KeptItem> KeepItems(nsf::NOTEHANDLE note, std::string_view name) {
  std::vector<KeptItem> kept;
  nsf::ItemScan(note, [&](const nsf::ItemView& item) {
    if (plat::EqualsNoCase(item.name, name) && item.value.size() >= 2)
      kept.push_back({item.flags, item.type, std::vector<std::uint8_t>(item.value.begin() + 2, item.value.end())});
    return plat::NOERROR;
  });
  return kept;
}

void RestoreItems(nsf::NOTEHANDLE note, std::string_view name, const std::vector<KeptItem>& kept) {
  while (nsf::ItemIsPresent(note, name)) {
    if (nsf::ItemDelete(note, name) != plat::NOERROR) break;
  }
  for (const KeptItem& item : kept) nsf::ItemAppend(note, item.flags, name, item.type, item.value);
}

void SetChanged(std::int32_t* changed) {
  if (changed) *changed = 1;
}

// Replaces the rich-text item `name` by `html`: a temporary item bound to the note takes a blank field
// and the HTML import. Pictures that the HTML names by this field's own addresses are copied from the
// field as it was stored, so that rich text read as HTML and written back keeps them. A failed import
// puts back the items of the name as they were; so does one that wrote exactly the records held, which
// is no change.
plat::STATUS WriteRichTextFromHtml(LSXLsiSession* session, nsf::NOTEHANDLE note, std::string_view name,
                                   const char* html, std::int32_t* changed) {
  const std::string field(name);
  const std::vector<KeptItem> kept = KeepItems(note, name);
  const StoredFieldRecords former(session, note, field.c_str(), html);
  auto item = std::make_unique<NuvexRTItem>(session);
  plat::STATUS st = item->CreateBackend(note, field.c_str(), 1);
  if (st == plat::NOERROR) st = ImportHtmlIntoItem(item.get(), html, former.body());
  item.reset();
  if (st != plat::NOERROR || KeepItems(note, name) == kept)
    RestoreItems(note, name, kept);  // the blank field or a part-written import goes
  else
    SetChanged(changed);
  return st;
}

// One item of an update, named `name`, from `value`.
plat::STATUS UpdateOneItem(LSXLsiSession* session, nsf::NOTEHANDLE note, std::string_view name, const cJSON* value,
                           bool rich_word, int allow_new, std::int32_t* changed) {
  nsf::ItemRef ref;
  const bool exists = nsf::ItemFind(note, name, &ref) == plat::NOERROR;
  if (!exists && !allow_new) return kNoItem;
  const bool rich = rich_word || (exists && (ref.type == nsf::TYPE_COMPOSITE || ref.type == nsf::TYPE_MIME_PART));

  if (cJSON_IsBool(value)) {
    const bool on = cJSON_IsTrue(value);
    if (exists) {
      const std::string text = ExistingText(note, name, 4095);
      using plat::EqualsNoCase;
      const bool same = on ? (EqualsNoCase(text, "true") || text == "1" || text == "-1")
                           : (EqualsNoCase(text, "false") || text == "0");
      if (same) return plat::NOERROR;
    }
    // Booleans are stored as the texts "true" and "false", the form other readers of these items expect.
    const plat::STATUS st = nsf::ItemSetText(note, name, on ? "true" : "false");
    if (st == plat::NOERROR) SetChanged(changed);
    return st;
  }
  if (cJSON_IsNumber(value)) {
    if (exists) {
      const double held = ref.type == nsf::TYPE_NUMBER ? nsf::ItemGetNumber(note, name)
                                                       : std::atof(ExistingText(note, name, 100).c_str());
      if (held == value->valuedouble) return plat::NOERROR;
    }
    const plat::STATUS st = nsf::ItemSetNumber(note, name, value->valuedouble);
    if (st == plat::NOERROR) SetChanged(changed);
    return st;
  }
  if (cJSON_IsString(value)) {
    if (!session) return kBadArgument;
    if (rich) return WriteRichTextFromHtml(session, note, name, value->valuestring, changed);
    ScratchValue v(session);
    if (!PutText(v, value)) return plat::ERR_NSF_VALUE_TOO_LONG;
    const std::string_view text(session->scratch, v.used());
    if (exists && ExistingText(note, name, kCompareLimit) == text) return plat::NOERROR;
    const plat::STATUS st = nsf::ItemSetText(note, name, text);
    if (st == plat::NOERROR) SetChanged(changed);
    return st;
  }
  if (cJSON_IsArray(value)) {
    if (!value->child) {
      if (session) {
        std::snprintf(session->message_buffer, sizeof session->message_buffer,
                      "DBG UpdateItemFromJSON item '%.*s' is ARRAY with no child_ren", static_cast<int>(name.size()),
                      name.data());
      }
      return plat::NOERROR;
    }
    if (!session) return kBadArgument;
    const std::vector<const cJSON*> elements = Elements(value);
    // An object or a nested list has no entry form: the list would be stored without it and read as the
    // caller's whole list. Refused, the item stays as it is. A null entry adds nothing.
    for (const cJSON* e : elements)
      if (cJSON_IsObject(e) || cJSON_IsArray(e)) return kBadArgument;
    ScratchValue v(session);
    std::uint32_t entries = 0;
    const bool fits = PutTextList(v, static_cast<std::uint32_t>(elements.size()), [&](std::uint32_t i, bool* added) {
      const cJSON* e = elements[i];
      *added = cJSON_IsBool(e) || cJSON_IsNumber(e) || cJSON_IsString(e);  // null adds nothing
      if (!*added) return true;
      ++entries;
      if (cJSON_IsNumber(e)) {
        char buf[32];
        return v.Put(UpdateNumber(e->valuedouble, buf));
      }
      return PutText(v, e);
    });
    if (!fits) return plat::ERR_NSF_VALUE_TOO_LONG;
    if (nsf::ItemNameCheck(name) != plat::NOERROR) return plat::ERR_NSF_ITEM_NAME;
    // A list the note already holds as its one item of that name changes nothing, and neither does a
    // list of nothing but skipped elements for an item the note lacks.
    if (!exists && entries == 0) return plat::NOERROR;
    std::span<const std::uint8_t> held;
    if (exists && entries > 0 && ref.type == nsf::TYPE_TEXT_LIST &&
        nsf::ItemValue(note, ref.id, &held) == plat::NOERROR && held.size() >= 2 &&
        std::ranges::equal(held.subspan(2), v.bytes()) && nsf::ItemFindNext(note, ref.id, name, &ref) != plat::NOERROR)
      return plat::NOERROR;
    // The list replaces the item; a list of nothing but skipped elements leaves no item.
    nsf::ItemDelete(note, name);
    SetChanged(changed);
    if (entries == 0) return plat::NOERROR;
    return nsf::ItemAppend(note, nsf::ITEM_SUMMARY, name, nsf::TYPE_TEXT_LIST, v.bytes());
  }
  return plat::NOERROR;  // null and objects change nothing
}

// Owns a computation of a request formula and its result block.
struct RequestFormula {
  plat::HCOMPUTE compute = 0;
  bool started = false;
  plat::MEMHANDLE result = 0;
  const std::uint8_t* block = nullptr;
  ~RequestFormula() {
    if (block) plat::MemUnlock(result);
    if (result) plat::MemFree(result);
    if (started) plat::ComputeStop(compute);
  }
  // Compiles the text and starts its computation at the request level: a request's formula may neither
  // read nor change settings, and writes items whose names begin with "$" only where the configuration
  // of the request's database allows system items (outside a web run nothing configures them).
  // The text comes from a JSON request (UTF-8); the compiler reads the stored character set, so a
  // literal such as "café" becomes the text the note would store.
  plat::STATUS Start(const LSXLsiSession* session, std::string_view text) {
    std::vector<std::uint8_t> code;
    plat::STATUS st = plat::FormulaCompileBytes(cs::Utf8ToLmbcs(text), &code, nullptr);
    if (st == plat::NOERROR) st = plat::ComputeStart(code, &compute);
    if (st != plat::NOERROR) return st;
    started = true;
    return plat::ComputeSetRequestLevel(compute, !WebRunActive(session) || WebSystemFieldsAllowed(session));
  }
};

bool KnownTypeWord(std::string_view word) {
  std::uint16_t type = kNoType;
  std::uint16_t flags = 0;
  bool date_only = false;
  ApplyTypeWord(word, &type, &flags, &date_only);
  return type != kNoType;
}

// The whole text is one finite number, as strtod reads it after optional blanks.
bool IsNumberText(const char* text) {
  if (!text) return false;
  char* end = nullptr;
  const double d = std::strtod(text, &end);
  if (end == text) return false;
  while (*end == ' ' || *end == '\t') ++end;
  return *end == '\0' && std::isfinite(d);
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// `n` digits at `at` as a number, or -1.
int DigitsAt(std::string_view t, std::size_t at, std::size_t n) {
  if (at + n > t.size()) return -1;
  int v = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (t[i] < '0' || t[i] > '9') return -1;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

// An ISO 8601 date or date and time whose every field is in range: YYYY-MM-DD, then optionally 'T' or a
// blank, HH:MM, :SS, a fraction, and 'Z' or an offset +HH[:MM] / -HH[:MM]. The date parser fills in
// or clamps what it cannot read, so a text is checked here before it is stored as a time.
bool IsValidIsoTime(std::string_view t) {
  const int year = DigitsAt(t, 0, 4), month = DigitsAt(t, 5, 2), day = DigitsAt(t, 8, 2);
  if (year < 1 || t.size() < 10 || t[4] != '-' || t[7] != '-' || !InRange(month, 1, 12) || day < 1) return false;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return false;
  if (t.size() == 10) return true;
  if ((t[10] != 'T' && t[10] != ' ') || t.size() < 16 || t[13] != ':') return false;
  if (!InRange(DigitsAt(t, 11, 2), 0, 23) || !InRange(DigitsAt(t, 14, 2), 0, 59)) return false;
  std::size_t at = 16;
  if (at < t.size() && t[at] == ':') {
    if (!InRange(DigitsAt(t, at + 1, 2), 0, 59)) return false;
    at += 3;
    if (at < t.size() && (t[at] == '.' || t[at] == ',')) {
      const std::size_t first = ++at;
      while (at < t.size() && t[at] >= '0' && t[at] <= '9') ++at;
      if (at == first) return false;
    }
  }
  if (at == t.size()) return true;
  if (t[at] == 'Z') return at + 1 == t.size();
  if (t[at] != '+' && t[at] != '-') return false;
  if (!InRange(DigitsAt(t, at + 1, 2), 0, 14)) return false;
  at += 3;
  if (at == t.size()) return true;
  if (t[at] == ':') ++at;
  return InRange(DigitsAt(t, at, 2), 0, 59) && at + 2 == t.size();
}

// A time text the date parser takes: its own words and the mail form ("Mon, 14 Dec ...") go to it as
// they are; everything else must be a valid ISO 8601 time.
bool IsTimeText(const char* text, bool date_only) {
  if (!text) return false;
  const std::string_view t(text);
  const bool own_form = plat::EqualsNoCase(t, "now") || plat::EqualsNoCase(t, "today") || (t.size() > 3 && t[3] == ',') ||
                        IsOwnTimeForm(t);
  if (!own_form && !IsValidIsoTime(t)) return false;
  plat::TIMEDATE parsed{};
  return ParseDateTimeText(&parsed, t, date_only ? 1 : 0) != 0;
}

// A string of the value holds "\u0000": the reader keeps all its bytes, but the writers take a text up
// to its first NUL, so the rest would be lost without a word.
bool HasNulText(const cJSON* value) {
  if (cJSON_IsString(value)) return value->valuestring && JsonStringBytes(value).size() != std::strlen(value->valuestring);
  for (const cJSON* e = value ? value->child : nullptr; e; e = e->next)
    if (HasNulText(e)) return true;
  return false;
}

// The first number node of the value, in document order, that is not finite (null when none).
const cJSON* NonFiniteNumber(const cJSON* value) {
  if (cJSON_IsNumber(value)) return std::isfinite(value->valuedouble) ? nullptr : value;
  for (const cJSON* e = value ? value->child : nullptr; e; e = e->next)
    if (const cJSON* found = NonFiniteNumber(e)) return found;
  return nullptr;
}

bool HasNonFiniteNumber(const cJSON* value) { return NonFiniteNumber(value) != nullptr; }

// The refusal of a number too large for a double, naming it as it was sent (the strict reader keeps a
// number's text; without one, by its sign). A very long text is named by its first 40 characters.
std::string NonFiniteRefusal(const cJSON* number) {
  constexpr std::size_t kShown = 40;
  std::string text = number->valuestring && *number->valuestring ? number->valuestring
                     : number->valuedouble < 0                   ? "-1e999"
                                                                 : "1e999";
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return "numbers must be finite (" + text + " is too large)";
}

// True when the elements of a list value are not all of one JSON kind.
bool MixedKinds(const cJSON* value) {
  if (!cJSON_IsArray(value) || !value->child) return false;
  for (const cJSON* e = value->child->next; e; e = e->next)
    if ((e->type & 0xFF) != (value->child->type & 0xFF)) return true;
  return false;
}

// True when a typed object's content cannot be what its type word names: an entry of a number word that is
// neither a number, a boolean nor a number text, or an entry of a time word that is no time text.
bool ContentDefiesTypeWord(const cJSON* type_word, const cJSON* content) {
  if (!cJSON_IsString(type_word) || !type_word->valuestring) return false;
  if (cJSON_IsNull(content) || cJSON_IsObject(content)) return false;  // these write nothing
  std::uint16_t type = kNoType;
  std::uint16_t flags = 0;
  bool date_only = false;
  ApplyTypeWord(type_word->valuestring, &type, &flags, &date_only);
  for (const cJSON* e : Entries(content)) {
    if (type == nsf::TYPE_NUMBER && !cJSON_IsNumber(e) && !cJSON_IsBool(e) &&
        !IsNumberText(cJSON_IsString(e) ? e->valuestring : nullptr))
      return true;
    if (type == nsf::TYPE_TIME && (!cJSON_IsString(e) || !IsTimeText(e->valuestring, date_only))) return true;
  }
  return false;
}

// The item holds exactly this value with these flags: writing it would change nothing but the note's
// item order and modification time.
bool SameItem(nsf::NOTEHANDLE note, const nsf::ItemRef& ref, std::uint16_t flags, std::uint16_t type,
              std::span<const std::uint8_t> bytes) {
  std::span<const std::uint8_t> held;
  if (ref.flags != flags || ref.type != type || nsf::ItemValue(note, ref.id, &held) != plat::NOERROR) return false;
  if (held.size() < 2) return false;
  held = held.subspan(2);  // the type word
  return held.size() == bytes.size() && std::equal(held.begin(), held.end(), bytes.begin());
}

}  // namespace

std::string JsonValueRefusal(const cJSON* member, std::uint16_t held_type) {
  if (!member) return {};
  if (const cJSON* number = NonFiniteNumber(member)) return NonFiniteRefusal(number);
  if (HasNulText(member)) return "texts must not hold NUL characters (\\u0000)";
  const cJSON* value = member;
  std::uint16_t type = held_type == nsf::TYPE_MIME_PART ? nsf::TYPE_COMPOSITE : held_type;
  bool date_only = false;
  if (cJSON_IsObject(member)) {
    const cJSON* type_word = cJSON_GetObjectItem(member, "type");
    value = cJSON_GetObjectItem(member, "content");
    if (!value || FormulaOf(member) || (cJSON_IsObject(value) && FormulaOf(value))) return {};
    if (cJSON_IsString(type_word) && type_word->valuestring) {
      std::uint16_t flags = 0;
      ApplyTypeWord(type_word->valuestring, &type, &flags, &date_only);
    }
  }
  if (cJSON_IsNull(value)) return {};
  if (type == kNoType) type = TypeOfValue(value);
  const std::vector<const cJSON*> entries = Entries(value);
  switch (type) {
    case nsf::TYPE_NUMBER:
    case nsf::TYPE_NUMBER_RANGE:
      // Numbers, booleans (the "bool" type words) or texts that are whole numbers.
      // Numbers, booleans (the "bool" type words) or texts that are whole numbers; anything else would be
      // stored as 0.
      for (const cJSON* e : entries)
        if (!cJSON_IsNumber(e) && !cJSON_IsBool(e) && !IsNumberText(cJSON_IsString(e) ? e->valuestring : nullptr))
          return MixedKinds(value) ? "a list mixes types" : "not a number";
      return {};
    case nsf::TYPE_TIME:
    case nsf::TYPE_TIME_RANGE:
      for (const cJSON* e : entries)
        if (!cJSON_IsString(e) || !IsTimeText(e->valuestring, date_only)) return "not an ISO 8601 time";
      if (cJSON_IsArray(value) && value->child) return "lists of times are not written";
      return {};
    case nsf::TYPE_TEXT:
    case nsf::TYPE_TEXT_LIST:
      // Texts, names, readers and authors: strings, numbers and booleans are entries in their text form and
      // null is an empty entry; an object or a nested list has no text form and would be lost.
      for (const cJSON* e : entries)
        if (cJSON_IsObject(e) || cJSON_IsArray(e)) return "a list holds an object or a nested list";
      return {};
    default:
      return {};
  }
}

bool JsonValueFormUnknown(const cJSON* member) {
  if (!cJSON_IsObject(member)) return false;
  const cJSON* type_word = cJSON_GetObjectItem(member, "type");
  const cJSON* content = cJSON_GetObjectItem(member, "content");
  if (!type_word && !content) return !FormulaOf(member);
  // A type word the reader does not know would store the content as text under a type nobody asked for.
  // An empty word names no type (the document reader writes one for a text whose flags it shows): the
  // content is stored by its own kind.
  const bool word = cJSON_IsString(type_word) && type_word->valuestring;
  if (type_word && !(word && (!*type_word->valuestring || KnownTypeWord(type_word->valuestring)))) return true;
  if (cJSON_IsString(type_word) && type_word->valuestring &&
      (plat::EqualsNoCase(type_word->valuestring, "html") || plat::EqualsNoCase(type_word->valuestring, "richtext")))
    return false;  // rich text: its content is the HTML import's business
  if (!content) return true;  // a type word with nothing to store
  if (cJSON_IsObject(content)) return !(content->child && FormulaOf(content));
  return false;
}

// The value a member gives: its "content" when it is a typed object, else itself.
const cJSON* ContentOf(const cJSON* member) {
  const cJSON* content = cJSON_IsObject(member) ? cJSON_GetObjectItem(member, "content") : nullptr;
  return content ? content : member;
}

// True when the member has no type word (or an empty one): its value takes the held item's type.
bool Untyped(const cJSON* member) {
  const cJSON* word = cJSON_IsObject(member) ? cJSON_GetObjectItem(member, "type") : nullptr;
  return !word || (cJSON_IsString(word) && word->valuestring && !*word->valuestring);
}

// A time text without a time of day: "2026-12-24", "20261224" or "12/24/2026".
bool IsDateAloneText(std::string_view text) {
  return text.find(':') == std::string_view::npos && text.find('T') == std::string_view::npos &&
         text.find(' ') == std::string_view::npos;
}

// True when the held time list (no ranges) is what the member gives, entry by entry in the text form the
// document reader writes: a list read and written back unchanged. Lists of times are not written, but
// one that would not change is no reason to refuse the document.
bool UnchangedTimeList(nsf::NOTEHANDLE note, const nsf::ItemRef& ref, const cJSON* member) {
  std::span<const std::uint8_t> held;
  if (nsf::ItemValue(note, ref.id, &held) != plat::NOERROR || held.size() < 6) return false;
  const std::span<const std::uint8_t> data = held.subspan(2);
  const std::size_t count = nsf::LoadLE16(data, 0);
  if (nsf::LoadLE16(data, 2) != 0 || data.size() != 4 + 8 * count) return false;
  const std::vector<const cJSON*> entries = Entries(ContentOf(member));
  if (entries.size() != count) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const cJSON* e = entries[i];
    if (!cJSON_IsString(e) || !e->valuestring) return false;
    const std::string text = plat::TimeToText(nsf::LoadRaw<plat::TIMEDATE>(data, 4 + 8 * i));
    if (text.empty() || text.substr(0, 80) != e->valuestring) return false;
  }
  return true;
}

namespace {

// True when `member` is what JSON answers write for the held list without entries: an empty text, alone
// or as the content of a typed object whose type word names the list's kind and whose flag members leave
// its flags as they are. Written back it is no change; as a value it would be a list of one empty entry,
// or be refused as no number or time.
bool EmptyListWrittenBack(nsf::NOTEHANDLE note, const nsf::ItemRef& ref, const cJSON* member) {
  if (ref.type != nsf::TYPE_TEXT_LIST && ref.type != nsf::TYPE_NUMBER_RANGE && ref.type != nsf::TYPE_TIME_RANGE)
    return false;
  const cJSON* value = ContentOf(member);
  if (!cJSON_IsString(value) || !value->valuestring || *value->valuestring) return false;
  std::span<const std::uint8_t> held;
  if (nsf::ItemValue(note, ref.id, &held) != plat::NOERROR || held.size() < 4) return false;
  const std::span<const std::uint8_t> data = held.subspan(2);
  if (nsf::LoadLE16(data, 0) != 0) return false;
  if (ref.type != nsf::TYPE_TEXT_LIST && (data.size() < 4 || nsf::LoadLE16(data, 2) != 0)) return false;
  if (!cJSON_IsObject(member)) return true;
  if (FormulaOf(member)) return false;
  std::uint16_t flags = ref.flags;
  if (const cJSON* word = cJSON_GetObjectItem(member, "type")) {
    if (!cJSON_IsString(word) || !word->valuestring) return false;
    if (*word->valuestring) {
      std::uint16_t type = kNoType;
      bool date_only = false;
      ApplyTypeWord(word->valuestring, &type, &flags, &date_only);
      if (SingleOf(type) != SingleOf(ref.type)) return false;
    }
  }
  ApplyFlagMembers(member, &flags);
  return flags == ref.flags;
}

}  // namespace

std::string JsonItemName(std::string_view member_name) {
  char area[kJsonItemNameLimit + 1];
  return std::string(ItemNameOf(member_name, area));
}

bool JsonItemNameTooLong(std::string_view member_name) { return WholeItemName(member_name).size() > kJsonItemNameLimit; }

std::uint16_t SetItemFromJSON(NuvexDatabase* database, const cJSON* member, const char* item_name,
                              std::int32_t* changed) {
  if (!database || !database->session || !database->document || !database->document->note_handle || !member)
    return kBadArgument;
  LSXLsiSession* session = database->session;
  const nsf::NOTEHANDLE note = database->document->note_handle;
  const char* given = item_name ? item_name : member->string;
  if (!given) return plat::NOERROR;
  // A longer name is refused, unless the note already holds an item of that whole name (written by
  // another writer): a document read as JSON and written back keeps such an item under its own name.
  std::string whole;
  if (JsonItemNameTooLong(given)) {
    whole = WholeItemName(given);
    if (!nsf::ItemIsPresent(note, whole)) return plat::ERR_NSF_ITEM_NAME;
  }
  char name_area[kJsonItemNameLimit + 1];
  const std::string_view name = whole.empty() ? ItemNameOf(given, name_area) : std::string_view(whole);
  // The Form item is the callers' business.
  if (plat::EqualsNoCase(name, "form") || plat::EqualsNoCase(name, "@form")) return plat::NOERROR;

  nsf::ItemRef ref;
  const bool exists = nsf::ItemFind(note, name, &ref) == plat::NOERROR;
  std::uint16_t type = exists ? (ref.type == nsf::TYPE_MIME_PART ? nsf::TYPE_COMPOSITE : ref.type) : kNoType;
  std::uint16_t flags = exists ? ref.flags : nsf::ITEM_SUMMARY;
  if (exists && ref.type == nsf::TYPE_TIME_RANGE && !cJSON_IsNull(member) && Untyped(member) &&
      UnchangedTimeList(note, ref, member))
    return plat::NOERROR;
  if (exists && EmptyListWrittenBack(note, ref, member)) return plat::NOERROR;
  // Stored, such a value would be another one (0, a clamped date, "inf"): refused with its reason.
  if (!JsonValueRefusal(member, exists ? ref.type : kNoType).empty()) return kBadArgument;

  const cJSON* type_word = nullptr;
  const cJSON* content = nullptr;
  const char* formula = nullptr;
  if (JsonValueFormUnknown(member)) return kBadArgument;  // stored, it would be an empty text
  if (cJSON_IsObject(member)) {
    type_word = cJSON_GetObjectItem(member, "type");
    content = cJSON_GetObjectItem(member, "content");
    if (!type_word && !content) formula = FormulaOf(member);
    else if (cJSON_IsObject(content) && content->child) formula = FormulaOf(content);
  } else if (cJSON_IsNull(member)) {
    nsf::ItemDelete(note, name);
    SetChanged(changed);
    return plat::NOERROR;
  }

  bool date_only = false;
  if (cJSON_IsString(type_word) && type_word->valuestring) ApplyTypeWord(type_word->valuestring, &type, &flags, &date_only);
  if (cJSON_IsObject(member)) ApplyFlagMembers(member, &flags);
  if (type != nsf::TYPE_TEXT && type != nsf::TYPE_TEXT_LIST)
    flags &= static_cast<std::uint16_t>(~(nsf::ITEM_READERS | nsf::ITEM_AUTHORS | nsf::ITEM_NAMES));
  if (type == nsf::TYPE_COMPOSITE) flags &= static_cast<std::uint16_t>(~nsf::ITEM_SUMMARY);

  const cJSON* value = content ? content : member;
  // A date without a time of day for a held time item stays a date, as the reader wrote it.
  if (exists && (ref.type == nsf::TYPE_TIME || ref.type == nsf::TYPE_TIME_RANGE) && Untyped(member) &&
      cJSON_IsString(value) && value->valuestring && IsDateAloneText(value->valuestring))
    date_only = true;
  if (formula && type == kNoType) type = nsf::TYPE_TEXT;
  if (type == kNoType) type = TypeOfValue(value);
  if (type == kNoType) return plat::NOERROR;  // an empty array for a new item: nothing to write
  type = FitShape(type, value, exists ? ref.type : kNoType);

  std::uint32_t length = 0;
  if (formula) {
    std::uint16_t formula_length = 0;
    if (!FormulaLength(formula, &formula_length)) return plat::ERR_FORMULA_TOO_LARGE;
    std::uint16_t result_type = 0;
    const plat::STATUS st = EvaluateFormulaToValue(session, note, formula, formula_length, &result_type);
    t_formula_error.clear();
    if (st != plat::NOERROR) return st;
    // An error value (a failed @function, a refused ENVIRONMENT) is a failed evaluation: stored as an
    // item it would block every later write of that item without a type word. Its message says why.
    if (result_type == plat::formula::TYPE_ERROR) {
      t_formula_error.assign(session->scratch, session->scratch_length);
      return plat::ERR_FORMULA_ERROR_VALUE;
    }
    type = result_type;
    length = session->scratch_length;
  } else if (type == nsf::TYPE_COMPOSITE) {
    const char* html = cJSON_IsString(value) ? value->valuestring : nullptr;
    if (!html) return kBadArgument;
    return WriteRichTextFromHtml(session, note, name, html, changed);
  } else {
    ScratchValue v(session);
    const plat::STATUS st = BuildValue(v, type, value, date_only);
    if (st == plat::ERR_NOT_SUPPORTED) return plat::NOERROR;  // an existing item of a type not written here
    if (st != plat::NOERROR) return st;
    length = v.used();
  }

  // Checked before the old item goes, so that a refused value leaves it in place.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(session->scratch), length);
  if (const plat::STATUS st = nsf::ItemNameCheck(name)) return st;
  if (const plat::STATUS st = nsf::ValueCheck(type, bytes)) return st;
  if (exists && SameItem(note, ref, flags, type, bytes)) return plat::NOERROR;  // a value written back unchanged
  if (exists) nsf::ItemDelete(note, name);
  SetChanged(changed);
  return nsf::ItemAppend(note, flags, name, type, bytes);
}

std::uint16_t UpdateItemFromJSON(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const cJSON* member,
                                 int allow_new, std::int32_t* changed) {
  if (!note || !member) return kBadArgument;
  // 1e999 would be stored as infinity (or the text "inf" in a list): refused, the item stays as it is.
  if (HasNonFiniteNumber(member)) return kBadArgument;
  if (JsonItemNameTooLong(NameOf(member->string))) return plat::ERR_NSF_ITEM_NAME;
  char name_area[kJsonItemNameLimit + 1];
  const std::string_view name = ItemNameOf(NameOf(member->string), name_area);

  if (cJSON_IsObject(member)) {
    const cJSON* type_word = cJSON_GetObjectItem(member, "type");
    const cJSON* content = cJSON_GetObjectItem(member, "content");
    if (type_word && content) {
      const bool rich = cJSON_IsString(type_word) && type_word->valuestring &&
                        (plat::EqualsNoCase(type_word->valuestring, "html") ||
                         plat::EqualsNoCase(type_word->valuestring, "richtext"));
      // The item is written by the content's own kind, but content that the type word cannot hold (a
      // "number" of "abc", a "date" that is no time) is refused rather than stored as a text.
      if (!rich && ContentDefiesTypeWord(type_word, content)) return kBadArgument;
      return UpdateOneItem(session, note, name, content, rich, allow_new, changed);
    }
    if (member->child) {
      // One item per member, "member.child"; the first failure stops the update and is answered.
      plat::STATUS st = plat::NOERROR;
      for (const cJSON* child = member->child; child && st == plat::NOERROR; child = child->next) {
        std::string full(name);
        full += '.';
        full += NameOf(child->string);
        if (JsonItemNameTooLong(full)) return plat::ERR_NSF_ITEM_NAME;
        char child_area[kJsonItemNameLimit + 1];
        st = UpdateOneItem(session, note, ItemNameOf(full, child_area), child, false, allow_new, changed);
      }
      return st;
    }
  }
  return UpdateOneItem(session, note, name, member, false, allow_new, changed);
}

std::string_view LastFormulaErrorText() { return t_formula_error; }

std::uint16_t EvaluateFormulaToValue(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* formula,
                                     std::uint16_t length, std::uint16_t* result_type) {
  if (!session || !note || !formula) return kBadArgument;
  RequestFormula run;
  plat::STATUS st = run.Start(session, std::string_view(formula, length));
  if (st != plat::NOERROR) return st;
  plat::formula::NsfNote access(note, session->user_name);
  std::uint32_t result_length = 0;
  st = plat::ComputeEvaluate(run.compute, &access, &run.result, &result_length, nullptr, nullptr);
  if (st != plat::NOERROR) return st;
  run.block = static_cast<const std::uint8_t*>(plat::MemLock(run.result));
  if (!run.block || result_length < 2) return plat::ERR_NO_MEMORY;
  if (result_type) *result_type = plat::LoadU16(run.block);
  const std::uint32_t n = result_length - 2;
  if (n >= kScratchSize) {
    session->scratch_length = 0;
    return kResultTooLong;
  }
  std::memcpy(session->scratch, run.block + 2, n);
  session->scratch_length = static_cast<std::uint16_t>(n);
  return plat::NOERROR;
}

void EvaluateFormulaToBuffer(LSXLsiSession* session, plat::nsf::NOTEHANDLE note, const char* formula,
                             std::uint16_t length, std::uint16_t* result_type, char* buffer, std::uint32_t size,
                             int date_style) {
  if (!note || !buffer || size == 0 || !formula) return;
  RequestFormula run;
  if (run.Start(session, std::string_view(formula, length)) != plat::NOERROR) return;
  // The result is written by type as the formula text services write it; a number list shows its
  // first number only.
  constexpr std::uint16_t kUnset = 0xFFFF;
  std::uint16_t type = kUnset;
  EvaluateFormulaToText(session, note, nullptr, 0, run.compute, &type, buffer, size, 0,
                        static_cast<std::uint16_t>(date_style), 0, 0, 0, nullptr);
  if (type == kUnset) return;
  if (result_type) *result_type = type;
  if (type == nsf::TYPE_NUMBER_RANGE) {
    if (char* comma = static_cast<char*>(std::memchr(buffer, ',', strnlen(buffer, size)))) *comma = '\0';
  }
}
