// The field builder: type and edit-type flags, number and date/time formats, native-control sizes,
// formulas, keyword choices, switches and delimiters, written into the chunk's field work buffers.
#include "richtext/ops/fieldbuilder.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/bytes.h"
#include "platform/formula/formula.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/ops/buildrecord.h"
#include "richtext/ops/fieldrecord.h"
#include "richtext/records/htmlattributes.h"

using fieldrec::Bytes;
using fieldrec::FieldParts;
using rtbuild::EqualsNoCase;
using rtbuild::StartsNoCase;

namespace {

// Each list type is its single type plus one, as in 768 and 769. BuildField picks between the two
// by "Multiple=", except for radio fields, which stay single, and check fields, which stay lists.
constexpr std::uint16_t kTypeRichText = 1, kTypeNumber = 768, kTypeNumberRange = 769, kTypeTime = 1024,
                        kTypeTimeRange = 1025, kTypeText = 1280, kTypeTextList = 1281, kTypeFormula = 1536;
// The low twelve bits are a set of input delimiters and the top four bits name one display
// delimiter. By the table in BuildField, 0x3006 is comma (0x02) and semicolon (0x04) on input,
// semicolon (0x3000) on display.
constexpr std::uint16_t kListDelimiters = 0x3006;

// A zeroed record of `size` bytes with its signature and length.
Bytes Fixed(std::uint16_t signature, std::size_t size) {
  Bytes r(size, 0);
  plat::StoreU16(r.data(), signature);
  // The length is right only while the record keeps this size. Code that appends bytes must store
  // the length again, as BuildField does for the extension record.
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(size));
  return r;
}

// The value of a key, and whether the key is there.
struct Props {
  const char* p;
  bool Get(const char* key, std::string* v) const { return rtbuild::Value(p, key, v); }
  // "Yes" (any case) true, another value false, absent: nothing.
  template <typename T, typename F>
  void Switch(const char* key, T* word, F bits) const {
    // An absent key leaves the bits as the field type set them, so a type's defaults survive
    // unless the property string names the switch.
    std::string v;
    if (!Get(key, &v)) return;
    if (EqualsNoCase(v, "yes")) *word = static_cast<T>(*word | bits);
    else *word = static_cast<T>(*word & ~static_cast<T>(bits));
  }
  // "Yes" sets, "No" clears, another value leaves the bits.
  template <typename T, typename F>
  bool YesNoBits(const char* key, T* word, F bits) const {
    std::string v;
    if (!Get(key, &v)) return false;
    if (EqualsNoCase(v, "yes")) *word = static_cast<T>(*word | bits);
    else if (EqualsNoCase(v, "no")) *word = static_cast<T>(*word & ~static_cast<T>(bits));
    // True only for "Yes", so a caller can tell a bit that was turned on from one cleared or left
    // alone.
    return EqualsNoCase(v, "yes");
  }
};

struct Mapping {
  const char* text;
  std::uint8_t value;
};
// The value of the first entry equal to `v` (exact or any case); false when none is.
bool Map(std::string_view v, std::initializer_list<Mapping> table, bool any_case, std::uint8_t* out) {
  for (const Mapping& m : table) {
    // Without a match `out` keeps its value, so an unknown word leaves the default or whatever an
    // earlier step stored.
    if (any_case ? EqualsNoCase(v, m.text) : v == m.text) {
      *out = m.value;
      return true;
    }
  }
  return false;
}

bool EndsNoCase(std::string_view text, std::string_view suffix) {
  // The size test comes first because the subtraction would wrap for a text shorter than the
  // suffix.
  return text.size() >= suffix.size() && EqualsNoCase(text.substr(text.size() - suffix.size()), suffix);
}

std::string_view TextOf(const char* text, std::uint16_t length) {
  if (!text) return {};
  // With a length, the text ends at that length or at an earlier terminator. With length 0 it runs
  // to the terminator, which matters for the choices only, since formulas of length 0 are skipped
  // before they get here.
  return length ? std::string_view(text, ::strnlen(text, length)) : std::string_view(text);
}

plat::STATUS Compile(std::string_view text, Bytes* compiled) { return plat::FormulaCompileBytes(text, compiled, nullptr); }

// The keyword list: comma-separated, ending at the first empty entry.
std::vector<std::string> ChoiceList(std::string_view text) {
  std::vector<std::string> items;
  while (true) {
    const std::size_t comma = text.find(',');
    // Without a comma this takes the whole rest. "a,b,,c" gives a and b, because the empty third
    // entry ends the list, and "a,b," also gives a and b.
    const std::string_view item = text.substr(0, comma);
    if (item.empty()) break;
    items.emplace_back(item);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return items;
}

// Keeps the low 16 bits and checks no bounds. A value that may be larger has to be capped by the
// caller: 70000 would be stored as 4464.
void Put16(Bytes& r, std::size_t at, std::uint32_t v) { plat::StoreU16(r.data() + at, static_cast<std::uint16_t>(v)); }
void Put32(Bytes& r, std::size_t at, std::uint32_t v) { plat::StoreU32(r.data() + at, v); }

}  // namespace

// Builds the records in local byte strings and copies them to the slots at the end. The order of
// the steps matters: the type assigns the flag words, the edit type then adjusts them, and the
// property switches have the last word.
std::uint16_t BuildField(int, NuvexRTItem*, const char* name, const char* type, const char* edit_type,
                         const char* default_formula, std::uint16_t default_length,
                         const char* translation_formula, std::uint16_t translation_length,
                         const char* validation_formula, std::uint16_t validation_length, const char*,
                         const char* choices, std::uint16_t choices_length, const char* description,
                         const char* properties, std::uint32_t, NuvexRTChunk* chunk) {
  if (!chunk || !chunk->state) return plat::ERR_BAD_ARGUMENT_SYS;
  for (int i = 0; i < kFieldRecordBuffers; ++i)
    if (!chunk->state->field_records[i]) return plat::ERR_BAD_ARGUMENT_SYS;
  // Writing an empty record zeroes the definition slot, so a return on a formula error further
  // down leaves no definition of an earlier field for ReadSlot to find.
  if (const plat::STATUS s = fieldrec::WriteSlot(chunk->state, fieldrec::kField, {}); s != plat::NOERROR) return s;
  // An empty property string is treated like a missing one.
  const Props props{properties && *properties ? properties : nullptr};
  const char* p = props.p;
  std::string v;

  // The group's records and the words that end up in them.
  const bool multi = props.Get("Multiple=", &v) && EqualsNoCase(v, "yes");
  FieldParts field;
  field.name = name ? name : "";
  std::uint16_t flags = 0, data_type = 0, delimiters = 0;
  std::uint32_t flags1 = 0, flags2 = 0;
  // Starts at 20 bytes and grows only when "ComputedHTML=" supplies a formula.
  Bytes ext = Fixed(fieldrec::kSigExtField, 20);
  Bytes ext2 = Fixed(fieldrec::kSigExtField2, 80);
  // Default that "ISOCountry=" replaces, though only for number fields.
  Put32(ext2, 35, 840);
  const bool native = props.Get("OSStyle=", &v) && EqualsNoCase(v, "native");
  // Stays empty for a field without native style. Storing the empty record at the end then clears
  // the slot.
  Bytes control;
  // Collected for native and other fields alike, but written only into a native control record.
  std::uint32_t style = 0x80000000u;
  std::uint16_t control_flags = 0;
  if (native) control = Fixed(fieldrec::kSigNativeControl, 36);
  Bytes id_name;
  if (rtbuild::Contains(p, "FieldHTML")) ReadHTMLAttributeProperties(chunk->session, fieldrec::kSigIdName, "Field", p, &id_name);

  if (native) {
    flags2 |= 0x80;
    std::uint32_t width = 0, percent = 0;
    bool by_percent = false;
    if (props.Get("Width=", &v)) {
      const std::string unit = rtbuild::ValueOr(p, "Unit=");
      // Parsing stops at the first character that is not part of the number, so "50%" gives 50.
      const double number = std::strtod(v.c_str(), nullptr);
      // A written "in" wins over "Unit=". Otherwise a bare number above 14 counts as percent
      // unless the unit is INCH: "20" means 20 percent, "20" with INCH means 20 inches, and "14"
      // without a unit means 14 inches.
      if (v.size() >= 3 && EndsNoCase(v, "in")) {
        width = rtbuild::InchesToTwips(v);
      } else if (EndsNoCase(v, "%") || EqualsNoCase(unit, "PERCENT") || (number > 14 && !EqualsNoCase(unit, "INCH"))) {
        by_percent = true;
        // Capped before the cast so the value fits its 16-bit place; zero, negative and unparsable
        // numbers become 0.
        percent = number > 0 ? static_cast<std::uint32_t>(std::min(number, 65535.0)) : 0;
      } else {
        width = rtbuild::InchesToTwips(v);
      }
    }
    if (by_percent) {
      control_flags |= 0x20;
      // Percentages below 2 count as not given and become the full 100.
      if (percent < 2) percent = 100;
    }
    // A twip is 1/1440 inch, so the fallback is one inch. A percent width gets it too, since
    // `width` is still 0 then, and the record carries both values.
    if (width < 2) width = 1440;
    Put16(control, 10, std::min<std::uint32_t>(width, 0xFFFF));
    Put16(control, 22, percent);
    props.Switch("DynamicSize=", &flags2, 0x200u);
    std::uint32_t height = props.Get("Height=", &v) ? rtbuild::InchesToTwips(v) : 0;
    // Falls back to 288 twips, a fifth of an inch, when the height is absent or too small.
    if (height < 2) height = 288;
    Put16(control, 12, std::min<std::uint32_t>(height, 0xFFFF));
    if (props.Get("MaxChars=", &v)) Put16(control, 18, static_cast<std::uint32_t>(rtbuild::Decimal(v)));
    if (props.Get("MaxLines=", &v)) Put16(control, 20, static_cast<std::uint32_t>(rtbuild::Decimal(v)));
  }

  // The data type and the flags the type text gives.
  const std::string_view t = type ? type : "";
  // These choose the later blocks: `number` and `time` open their format sections, and `text_kind`
  // settles the data type once the type chain is done.
  bool text_kind = false, number = false, time = false;
  // A single value leaves the delimiter word at 0; only the list form gets the default pair.
  auto list_or_single = [&](std::uint16_t single, std::uint16_t list) {
    data_type = multi ? list : single;
    if (multi && delimiters == 0) delimiters = kListDelimiters;
  };
  if (EqualsNoCase(t, "Number")) {
    number = true;
    list_or_single(kTypeNumber, kTypeNumberRange);
  } else if (EqualsNoCase(t, "Date/Time") || EqualsNoCase(t, "Date") || EqualsNoCase(t, "Time")) {
    time = true;
    list_or_single(kTypeTime, kTypeTimeRange);
    // Exactly one style bit describes a time control: 4 for a range, otherwise 1 for the calendar
    // style or 2 for the rest.
    if (data_type == kTypeTimeRange) style |= 4;
    else style |= (props.Get("TimeStyle=", &v) && EqualsNoCase(v, "Calendar")) ? 1 : 2;
  } else if (StartsNoCase(t, "Rich")) {
    data_type = kTypeRichText;
    flags = 0x0080;
  } else if (EqualsNoCase(t, "Formula")) {
    data_type = kTypeFormula;
  } else if (StartsNoCase(t, "Radio")) {
    // Ignores "Multiple=", since a radio field holds one value.
    data_type = kTypeText;
    flags = 0x8280;
  } else if (StartsNoCase(t, "Check")) {
    // A list even without "Multiple=", so it needs its delimiters here.
    data_type = kTypeTextList;
    delimiters = kListDelimiters;
    flags = 0x4280;
  } else if (!t.empty()) {
    // Any other non-empty type is handled as text. A word that none of the branches below knows
    // still gets a text data type, with the flag word left at 0.
    text_kind = true;
    if (EqualsNoCase(t, "Text")) {
      flags = 0x0080;
      style = rtbuild::YesNo(p, "MultiLine=") ? style | 1u : style & ~1u;
      style = rtbuild::YesNo(p, "VertScroll=") ? style | 2u : style & ~2u;
    } else if (EqualsNoCase(t, "Names")) {
      // The flag word is still 0 here, so the masks remove nothing: Names ends with 0x0084, Author
      // with 0x0085 and Reader with 0x0094.
      flags = (flags | 0x0084) & 0x3DEE;
      flags2 &= ~0x20u;
    } else if (StartsNoCase(t, "Author")) {
      flags = (flags | 0x0085) & 0x3DEF;
      flags1 |= 0x80040000u;
      flags2 &= ~0x20u;
    } else if (StartsNoCase(t, "Reader")) {
      flags = (flags | 0x0094) & 0x3DFE;
      flags1 |= 0x80040000u;
      flags2 &= ~0x20u;
    } else if (EqualsNoCase(t, "Listbox")) {
      // Bit 0x0200 marks a field with choices; the choices step further down tests it. Radio,
      // Check, Combo, Dialog and Keyword types carry it as well.
      flags = 0x0280;
      flags1 = (flags1 | 0x80040000u) & ~0x40000000u;
      flags2 &= ~0x20u;
      style |= 2;
    } else if (StartsNoCase(t, "Combo")) {
      flags = 0xC280;
      flags1 = (flags1 | 0x40040000u) & 0x7FFEFFFFu;
      flags2 &= ~0x20u;
      style |= 1;
    } else if (EqualsNoCase(t, "Password")) {
      flags = 0x2080;
      flags1 |= 0x80040000u;
      flags2 |= 0x20u;
      style |= 4;
    } else if (StartsNoCase(t, "Dialog") || StartsNoCase(t, "Keyword")) {
      flags = 0x0280;
      flags1 = 0;
    }
  }
  if (text_kind) {
    // Runs after the chain so that "Multiple=" applies to the text kinds alike.
    data_type = multi ? kTypeTextList : kTypeText;
    delimiters = multi ? kListDelimiters : 0;
  }

  // Number formats.
  std::uint8_t* const number_format = field.fixed.data() + 10;
  if (number) {
    if (props.Get("NumberFormat=", &v)) {
      Map(v, {{"Currency", 3}, {"Fixed", 1}, {"Scientific", 2}, {"General", 0}}, true, &number_format[1]);
      props.YesNoBits("NumberPercent=", &number_format[2], 0x04);
      props.YesNoBits("ParensWhenNegative=", &number_format[2], 0x02);
      props.YesNoBits("ThousandsPunctuated=", &number_format[2], 0x01);
      props.YesNoBits("VaryingDecimal=", &number_format[2], 0x08);
      // Byte 28 is set when at least one of the three currency settings is "Yes"; "No" alone
      // leaves it 0.
      if (props.YesNoBits("CurrencySymFollows=", &ext2[30], 0x01)) ext2[28] = 1;
      if (props.YesNoBits("CurrencySpaceAfter=", &ext2[30], 0x02)) ext2[28] = 1;
      if (props.YesNoBits("CurrencyISOSym=", &ext2[30], 0x04)) ext2[28] = 1;
    }
    if (props.Get("ISOCountry=", &v)) Put32(ext2, 35, static_cast<std::uint32_t>(rtbuild::Decimal(v)));
    if (props.Get("NumberDigits=", &v)) number_format[0] = static_cast<std::uint8_t>(rtbuild::Decimal(v));
    if (props.Get("NumberAttribs=", &v)) {
      // Starts over, so the bits that the Yes/No properties above put into this byte do not
      // survive "NumberAttribs=".
      number_format[2] = 0;
      for (const Mapping& m : {Mapping{"Punctuated", 0x01}, {"Paren", 0x02}, {"Percent", 0x04}, {"Vary", 0x08}}) {
        if (rtbuild::Contains(v.c_str(), m.text)) {
          number_format[2] = m.value;
          break;
        }
      }
    }
  }

  // Date and time formats: the definition's four bytes, then the second extension's display settings.
  if (time) {
    std::uint8_t* const time_format = field.fixed.data() + 14;
    // Matched with exact case because YYMMDD (0) and yyMMDD (1) differ in nothing else.
    if (props.Get("DateFormat=", &v))
      Map(v, {{"YYMMDD", 0}, {"yyMMDD", 1}, {"MMDD", 2}, {"YYMM", 3}, {"YYYYMMDD", 4}, {"yyyyMMDD", 5}, {"YYYYMM", 6}},
          false, &time_format[0]);
    // HHMMSS matches in any case, the shorter forms in exact case only. A word that fits none
    // leaves 0, which equals HHMMSS.
    if (props.Get("TimeFormat=", &v) && !Map(v, {{"HHMMSS", 0}}, true, &time_format[1]))
      Map(v, {{"HHMM", 1}, {"HH", 2}}, false, &time_format[1]);
    if (props.Get("TimeZone=", &v) && !Map(v, {{"NEVER", 0}}, true, &time_format[2]))
      Map(v, {{"SOMETIMES", 1}, {"ALWAYS", 2}}, false, &time_format[2]);
    if (props.Get("TimeDateDisplay=", &v) && !Map(v, {{"DATE", 0}}, true, &time_format[3]))
      Map(v, {{"Date&Time", 2}, {"TIME", 1}, {"CDATE&TIME", 3}}, false, &time_format[3]);

    // Leaves the value in `v` for the caller and sets byte 47 as soon as one display property is
    // present, even if its value is not recognised.
    auto option = [&](const char* key) {
      if (!props.Get(key, &v)) return false;
      ext2[47] = 1;
      return true;
    };
    // "Yes" sets the option's own bit together with 0x8000, while "No" clears the own bit only.
    // Year "Yes" with month "No" therefore gives 0x8001, and "No" for both gives 0.
    std::uint16_t input = plat::LoadU16(ext2.data() + 48);
    if (option("Input4DigitYear=")) {
      if (EqualsNoCase(v, "yes")) input |= 0x8001;
      else if (EqualsNoCase(v, "no")) input &= ~0x0001;
    }
    if (option("InputAlphaMonth=")) {
      if (EqualsNoCase(v, "yes")) input |= 0x8002;
      else if (EqualsNoCase(v, "no")) input &= ~0x0002;
    }
    Put16(ext2, 48, input);
    if (option("DTYearFormat="))
      Map(v, {{"YY", 1}, {"YYYY", 2}, {"GE", 3}, {"GEE", 4}, {"GGE", 5}, {"GGEE", 6}, {"GGGE", 7}, {"GGGEE", 8}},
          true, &ext2[57]);
    if (option("DTMonthFormat=")) Map(v, {{"M", 1}, {"MM", 2}, {"MMM", 3}, {"MMMM", 4}}, true, &ext2[58]);
    if (option("DTDayOfWeekFormat=")) Map(v, {{"WWW", 1}, {"WWWW", 2}, {"WWWP", 3}, {"WWWWP", 4}}, true, &ext2[56]);
    if (option("DTDayFormat=")) Map(v, {{"D", 1}, {"DD", 2}}, true, &ext2[59]);
    if (option("DTDateDisplay="))
      Map(v, {{"ALL", 1}, {"YM", 2}, {"WMD", 3}, {"W", 4}, {"M", 5}, {"MD", 6}, {"MDY", 7}, {"D", 8}, {"Y", 9}}, true,
          &ext2[64]);
    // The first call marks byte 47; the second reads the same property again to set or clear the
    // bit.
    if (option("DTDateToday=")) props.YesNoBits("DTDateToday=", &ext2[65], 0x01);
    if (option("Output4DigitYear=")) {
      // Bits 0x02 and 0x04 exclude each other, so setting one clears the other. The remaining bits
      // of the byte belong to "DTDateToday=" and "DTHideCurrentYear=" and must be kept.
      if (EqualsNoCase(v, "Always")) ext2[65] = static_cast<std::uint8_t>((ext2[65] | 0x02) & ~0x04);
      else if (EqualsNoCase(v, "OtherCentury")) ext2[65] = static_cast<std::uint8_t>((ext2[65] | 0x04) & ~0x02);
      else if (EqualsNoCase(v, "No")) ext2[65] = static_cast<std::uint8_t>(ext2[65] & ~0x02);
    }
    if (option("DTHideCurrentYear=")) props.YesNoBits("DTHideCurrentYear=", &ext2[65], 0x08);
    if (option("DTTimeDisplay=")) Map(v, {{"ALL", 4}, {"HM", 2}, {"HMS", 3}, {"H", 1}}, true, &ext2[66]);
  }

  // The edit type.
  const std::string_view kind = edit_type ? edit_type : "";
  // Bits 0x0002, 0x0008 and 0x0100 tell the edit types apart. Starting from 0x0080, an editable
  // field ends as 0x008A, "Computed when" as 0x0080, "Computed for" as 0x0180 and "Computed" as
  // 0x0188. A missing or unknown edit type counts as editable.
  if (StartsNoCase(kind, "Edit")) flags |= 0x008A;
  else if (StartsNoCase(kind, "Computed when")) flags &= 0xFEF5;
  else if (StartsNoCase(kind, "Computed for")) flags = (flags | 0x0100) & 0xFFF5;
  else if (EqualsNoCase(kind, "Computed")) flags = (flags | 0x0108) & ~0x0002;
  else flags |= 0x008A;

  // The formulas, each compiled into its area.
  struct Formula {
    const char* text;
    std::uint16_t length;
    Bytes* area;
  };
  for (const Formula& f : {Formula{default_formula, default_length, &field.default_value},
                           Formula{translation_formula, translation_length, &field.translation},
                           Formula{validation_formula, validation_length, &field.validation}}) {
    // A length of 0 means no formula even when a text pointer is given; the area stays empty.
    if (!f.text || f.length == 0) continue;
    if (const plat::STATUS s = Compile(TextOf(f.text, f.length), f.area); s != plat::NOERROR) return s;
  }
  field.description = description ? description : "";

  // Keyword choices: a list or a formula.
  const std::string_view choice_text = TextOf(choices, choices_length);
  // Choices passed for a type without bit 0x0200 are ignored.
  if ((flags & 0x0200) && !choice_text.empty()) {
    const bool has_style = props.Get("ChoiceStyle=", &v);
    std::size_t count = 0;
    bool stored = true;
    if (has_style && EqualsNoCase(v, "FORMULA")) {
      Bytes compiled;
      if (const plat::STATUS s = Compile(choice_text, &compiled); s != plat::NOERROR) return s;
      // The leading word, which holds the entry count in the list form, is 0 for a formula, and
      // the compiled bytes follow it.
      field.text_values.assign(2, 0);
      field.text_values.insert(field.text_values.end(), compiled.begin(), compiled.end());
    } else if (!has_style || EqualsNoCase(v, "LIST")) {
      const std::vector<std::string> items = ChoiceList(choice_text);
      count = items.size();
      Bytes& tv = field.text_values;
      // Layout: the count, one length word per entry, then the texts without separators.
      // "Red,Blue" gives the words 2, 3 and 4 followed by "RedBlue", 13 bytes in all.
      tv.assign(2 + 2 * count, 0);
      plat::StoreU16(tv.data(), static_cast<std::uint16_t>(count));
      for (std::size_t i = 0; i < count; ++i) {
        // The address is taken anew on each pass because the insert below may move the buffer.
        plat::StoreU16(tv.data() + 2 + 2 * i, static_cast<std::uint16_t>(items[i].size()));
        tv.insert(tv.end(), items[i].begin(), items[i].end());
      }
    } else {
      // An unknown "ChoiceStyle=" stores no choices and leaves the column and border bits alone.
      stored = false;
    }
    if (stored) {
      long columns = 0;
      if (props.Get("NumberKeywordColumns=", &v)) columns = std::clamp(rtbuild::Decimal(v), 1L, 8L);
      else columns = count > 8 ? 5 : static_cast<long>(std::max<std::size_t>(count, 1));
      // Bits 25 to 27 hold the columns minus one, which is why the range is 1 to 8. Five columns
      // are stored as 4 << 25, or 0x08000000.
      flags1 = (flags1 & ~(7u << 25)) | (static_cast<std::uint32_t>(columns - 1) << 25);
      flags1 &= ~(3u << 28);
      if (props.Get("KeywordBorder=", &v)) {
        if (EqualsNoCase(v, "Single")) flags1 |= 0x10000000u;
        else if (EqualsNoCase(v, "None")) flags1 |= 0x20000000u;
      }
    }
  }

  // Switches.
  props.Switch("HideDelimiters=", &flags2, 0x04u);
  props.Switch("RefreshFields=", &flags1, 0x20000u);
  props.Switch("RefreshChoices=", &flags2, 0x01u);
  props.Switch("DisplayEntryHelper=", &flags1, 0x40000u);
  props.Switch("LookupNamesByChar=", &flags1, 0x10000u);
  // Covers both top bits at once: a Combo field's 0xC280 becomes 0x0280 when the value is not
  // "Yes", the same flags a Listbox starts with.
  props.Switch("ChoicesNotInList=", &flags, 0xC000u);
  props.Switch("UseApplet=", &flags2, 0x40u);
  props.Switch("DefaultField=", &flags1, 0x100000u);
  props.Switch("RestrictToEditor=", &flags, 0x0400u);
  props.Switch("SignField=", &flags, 0x1000u);
  props.Switch("EncryptField=", &flags, 0x2000u);
  if (props.Get("TabOrder=", &v)) field.SetU16(26, static_cast<std::uint16_t>(rtbuild::Decimal(v)));

  // Delimiters of a field that holds several values.
  const bool several = data_type == kTypeTextList || data_type == kTypeNumberRange || data_type == kTypeTimeRange;
  const bool input_given = props.Get("InputDelimiters=", &v);
  // Copied because the next lookup reuses `v`.
  const std::string input_words = input_given ? v : "";
  const bool display_given = props.Get("DisplayDelimiter=", &v);
  const std::string display_words = display_given ? v : "";
  // Either property discards the whole default, both halves. With "InputDelimiters=COMMA" alone
  // the word ends as 0x0002, without a display delimiter.
  if (input_given || display_given) delimiters = 0;
  // The display value also contains the input bit of the same delimiter, so what is shown can be
  // read back. Input COMMA with display SEMICOLON gives 0x0002 | 0x3004 = 0x3006.
  struct Word {
    const char* text;
    std::uint16_t input, display;
  };
  static constexpr Word kWords[] = {{"SPACE", 0x01, 0x1001},     {"COMMA", 0x02, 0x2002},
                                    {"SEMICOLON", 0x04, 0x3004}, {"NEWLINE", 0x08, 0x4008},
                                    {"BLANKLINE", 0x10, 0x5010}};
  if (several && input_given) {
    delimiters &= 0xF000;
    for (const Word& w : kWords)
      if (rtbuild::Contains(input_words.c_str(), w.text)) delimiters |= w.input;
    // No known word found: fall back to comma and semicolon.
    if ((delimiters & 0x0FFF) == 0) delimiters = 0x0006;
  }
  if (several && display_given) {
    delimiters &= 0x0FFF;
    for (const Word& w : kWords)
      if (rtbuild::Contains(display_words.c_str(), w.text)) delimiters |= w.display;
    if ((delimiters & 0xF000) == 0) delimiters |= 0x3004;
  }

  // The formula that gives the field's HTML.
  if (props.Get("ComputedHTML=", &v)) {
    Bytes compiled;
    if (!v.empty())
      if (const plat::STATUS s = Compile(v, &compiled); s != plat::NOERROR) return s;
    // An empty property value is never compiled and ends here, clearing the bit.
    if (compiled.empty()) {
      flags2 &= ~0x02u;
    } else {
      flags2 |= 0x02;
      const std::size_t at = ext.size();
      // A four-byte size goes in front of the compiled bytes, so a formula of 10 bytes makes the
      // record 20 + 4 + 10 = 34 bytes long.
      ext.resize(at + 4);
      Put32(ext, at, static_cast<std::uint32_t>(compiled.size()));
      ext.insert(ext.end(), compiled.begin(), compiled.end());
    }
  }

  // Fill in the words and store the group.
  field.SetU16(4, flags);
  field.SetU16(6, data_type);
  field.SetU16(8, delimiters);
  Put32(ext, 4, flags1);
  Put32(ext, 8, flags2);
  // The record's length word has 16 bits, so a longer record is refused rather than stored with a
  // truncated length.
  if (ext.size() > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
  Put16(ext, 2, static_cast<std::uint32_t>(ext.size()));
  if (native) {
    Put32(control, 4, style);
    Put16(control, 8, control_flags);
  }
  const Bytes definition = field.Assemble();
  // Tests the real size, because Assemble caps the length it writes into the header at 0xFFFF.
  if (definition.size() > 0xFFFF) return plat::ERR_BAD_ARGUMENT_SYS;
  chunkstate_info* st = chunk->state;
  // Empty records are written too, which clears a native control or HTML identity left by the
  // field built before.
  for (const auto& [slot, record] : {std::pair<int, const Bytes*>{fieldrec::kField, &definition},
                                     {fieldrec::kExt, &ext},
                                     {fieldrec::kExt2, &ext2},
                                     {fieldrec::kNative, &control},
                                     {fieldrec::kIdName, &id_name}}) {
    if (const plat::STATUS s = fieldrec::WriteSlot(st, slot, *record); s != plat::NOERROR) return s;
  }
  return plat::NOERROR;
}
