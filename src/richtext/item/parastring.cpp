// Paragraph option string parser.
#include "richtext/item/parastring.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "platform/core/text.h"
#include "richtext/item/rtitem.h"
#include "session/propstr.h"

namespace {

// One option word and the bits it stands for. The field number picks the target word, and the
// character before the word in the text picks what happens to the bits. Rows for fields 1 and 2
// must fit in 16 bits, because ParseOne narrows them; only field 3 is kept at full width.
struct FlagWord {
  const char* word;
  int field;  // 1 flags, 2 flags2, 3 flags3
  std::uint32_t bits;
  std::uint32_t pair;  // flags2 bits of the other form of a margin word, else 0
};

// A row may cover several bits: TABLE_FLAGS is 0x0006, the bits of KEEP_WITH_NEXT (0x0002) and
// KEEP_TOGETHER (0x0004) together. The margin words come in couples whose pair values mirror each
// other, so a change to one row needs the same change in its partner.
constexpr FlagWord kFlagWords[] = {
    {"PAGINATE_BEFORE", 1, 0x0001, 0}, {"KEEP_WITH_NEXT", 1, 0x0002, 0}, {"KEEP_TOGETHER", 1, 0x0004, 0},
    {"PROPAGATE", 1, 0x0008, 0},       {"LM_PERCENT", 2, 0x0008, 0x0004}, {"LM_OFFSET", 2, 0x0004, 0x0008},
    {"LMF_PERCENT", 2, 0x0020, 0x0010}, {"LMF_OFFSET", 2, 0x0010, 0x0020}, {"RM_PERCENT", 2, 0x0080, 0x0040},
    {"RM_OFFSET", 2, 0x0040, 0x0080},  {"HIDE_READ", 1, 0x0010, 0},      {"HIDE_PREVIEW_READ", 1, 0x2000, 0},
    {"HIDE_EDIT", 1, 0x0020, 0},       {"HIDE_PREVIEW_EDIT", 1, 0x4000, 0}, {"HIDE_PRINT", 1, 0x0040, 0},
    {"HIDE_MOBILE", 3, 0x0002, 0},     {"HIDE_EMBEDDED", 3, 0x0001, 0},  {"HIDE_IF", 1, 0x0800, 0},
    {"DISPLAY_RIGHT", 1, 0x0080, 0},   {"LAYER_USES_RM", 3, 0x0004, 0},  {"HIDE_COPY", 1, 0x0200, 0},
    {"HIDE_NOTES", 1, 0x8000, 0},      {"TABLE_FLAGS", 1, 0x0006, 0},    {"HIDE_WEB", 2, 0x0001, 0},
    {"RTL", 2, 0x4000, 0},
};

struct ListWord {
  const char* word;
  std::uint32_t bits;
};

// Row order matters. ParseOne walks this table and not the text, and an unsigned word replaces
// what earlier rows gathered.
constexpr ListWord kListWords[] = {
    {"LIST_TYPE", LIST_ANY},          {"BULLET", LIST_BULLET},          {"NUMBERED_LIST", LIST_NUMBERED},
    {"CHECKED_LIST", LIST_CHECKED},   {"CIRCLE_LIST", LIST_CIRCLE},     {"SQUARE_LIST", LIST_SQUARE},
    {"UNCHECKED_LIST", LIST_UNCHECKED}, {"LOWER_ALPHA_LIST", LIST_LOWER_ALPHA},
    {"LOWER_ROMAN_LIST", LIST_LOWER_ROMAN}, {"UPPER_ALPHA_LIST", LIST_UPPER_ALPHA},
    {"UPPER_ROMAN_LIST", LIST_UPPER_ROMAN},
};

// A value read from the text: present or not, and its characters.
struct Value {
  bool present = false;
  // One more than the cap, which leaves room for the terminator.
  char text[kPropertyValueCap + 1] = {};
};

// ParseOne reuses a single Value for all its keys, so each reading has to be consumed before the
// next Read.
bool Read(const char* text, const char* key, Value* v) {
  v->present = GetPropertyValue(text, key, v->text) != 0;
  return v->present;
}

// Cuts toward zero a decimal reading; the tiny bias keeps binary rounding from turning, say,
// 2.35 inches (3384 twips) into 3383.
// A reading that is no number gives 0; one past the 32-bit range is held at its end.
std::int32_t CutTowardZero(double x) {
  // NaN has to go first: clamp would let it through, and converting it to an integer is undefined.
  if (std::isnan(x)) return 0;
  const double bias = x < 0 ? -1e-7 : 1e-7;
  // The clamp comes before the cast because converting an out-of-range double is undefined. A
  // reading of 1e12 ends as 2147483647.
  return static_cast<std::int32_t>(std::clamp(std::trunc(x + bias), -2147483648.0, 2147483647.0));
}

// Text other than the two known words gives 1, so a misspelled value is not rejected but takes
// that code.
std::uint16_t SpacingCode(const char* v) {
  if (plat::EqualsNoCase(v, "DOUBLE")) return 2;
  if (plat::EqualsNoCase(v, "SINGLE")) return 0;
  return 1;
}

// FULL and JUSTIFY are two spellings of code 2. Unknown words fall to 0, which is also where LEFT
// ends up.
std::uint16_t JustifyCode(const char* v) {
  if (plat::EqualsNoCase(v, "RIGHT")) return 1;
  if (plat::EqualsNoCase(v, "FULL") || plat::EqualsNoCase(v, "JUSTIFY")) return 2;
  if (plat::EqualsNoCase(v, "CENTER")) return 3;
  if (plat::EqualsNoCase(v, "NONE")) return 4;
  return 0;
}

bool IsTabSeparator(char c) { return c == ',' || c == ';' || c == '"' || c == ' '; }

// "L1,R2.5,C4": optional type letter, then a position in inches; at most 20 tabs.
void ParseTabList(const char* value, _CDPABDEFEXT* d) {
  // An empty list is a valid value: it drops the stops by setting the count to 0, and ParseOne
  // still marks the tabs as given.
  if (*value == '\0') {
    d->tabs[0] = 0;
    d->tab_count = 0;
    return;
  }
  d->tab_types = 0;
  int slot = 0;
  const char* p = value;
  while (slot < PABDEF_MAX_TABS) {
    std::uint32_t type = 0;
    bool letter = true;
    switch (*p) {
      case 'L': case 'l': type = 0; break;
      case 'R': case 'r': type = 1; break;
      case 'C': case 'c': type = 3; break;
      case 'D': case 'd': type = 2; break;
      default:
        letter = false;
        // Any other character ends the list, and the tabs read so far are kept. A minus sign ends
        // it too, as does a separator at the very start, since separators are skipped only between
        // tabs.
        if (!((*p >= '0' && *p <= '9') || *p == '.')) goto done;
    }
    if (letter) ++p;
    // The conversion reads the leading number and stops at the separator. "L1,R2.5,C4" gives 1440,
    // 3600 and 5760 twips.
    d->tabs[slot] = static_cast<std::int16_t>(InchesTextToTwips(p));
    if (type != 0) d->tab_types |= type << (2 * slot);
    ++slot;
    while (*p != '\0' && !IsTabSeparator(*p)) ++p;
    if (*p == '\0') break;
    while (IsTabSeparator(*p)) ++p;
    if (*p == '\0') break;
  }
done:
  // Reached however the loop ends, so the count matches the slots filled.
  d->tab_count = static_cast<std::uint16_t>(slot);
}

// The words of the add and remove fields, gathered while both texts are read.
struct Words {
  std::uint16_t flags_add, flags_remove, flags2_add, flags2_remove;
  std::uint32_t flags3_add, flags3_remove;
};

// Reads one text into one definition. A field is written only if its key is found, and the
// matching mask entry is set with it, so the mask tells which fields came from the text. Signed
// words do not change the definition; they gather in w, which both texts share.
void ParseOne(const char* text, bool first, _CDPABDEFEXT* d, pabmask_info* m, std::uint32_t* list_set,
              std::uint32_t* list_remove, Words* w, const ParagraphStringOutput& out) {
  auto& mask = *m;
  // The margin keys and the unsigned words below OR their bits in, so both words have to start
  // empty.
  d->flags = 0;
  d->flags2 = 0;
  Value v;

  // There is one set of shift outputs for the two texts, so only the first may fill it. The same
  // keys in the second text are ignored.
  if (first) {
    if (Read(text, "ShiftLeftOffset=", &v)) {
      *out.shift_left = InchesTextToTwips(v.text);
      mask[PABMASK_SHIFT_LEFT] = 1;
    }
    // Percentages lose their fraction toward zero: "12.9" gives 12 and "-12.9" gives -12.
    if (Read(text, "ShiftLeftPercent=", &v)) {
      *out.shift_left_percent = CutTowardZero(std::atof(v.text));
      mask[PABMASK_SHIFT_LEFT_PERCENT] = 1;
    }
    if (Read(text, "ShiftRightOffset=", &v)) {
      *out.shift_right = InchesTextToTwips(v.text);
      mask[PABMASK_SHIFT_RIGHT] = 1;
    }
    if (Read(text, "ShiftRightPercent=", &v)) {
      *out.shift_right_percent = CutTowardZero(std::atof(v.text));
      mask[PABMASK_SHIFT_RIGHT_PERCENT] = 1;
    }
  }

  // Margins are unsigned 16-bit twips: a length below zero is no margin, one past the field its largest.
  auto twips = [&v]() { return static_cast<std::uint16_t>(std::clamp(InchesTextToTwips(v.text), 0, 0xFFFF)); };
  auto whole = [&v]() { return static_cast<std::uint16_t>(std::atoi(v.text)); };
  // A margin form key: sets its own flags2 bit, clears the other form's bits, and records both as
  // words to add and remove.
  auto margin_form = [&](int part, std::uint16_t set, std::uint16_t clear) {
    // Clearing the rival bits as well as setting its own lets a later key override an earlier one
    // within the definition.
    d->flags2 = static_cast<std::uint16_t>((d->flags2 | set) & ~clear);
    w->flags2_add |= set;
    w->flags2_remove |= clear;
    mask[part] = 1;
    mask[PABMASK_SET_FLAGS] = 1;
    mask[PABMASK_CLEAR_FLAGS] = 1;
  };

  // The '=' is part of the key, which keeps LEFTMARGIN= from being a prefix of LEFTMARGINFIRST= or
  // LEFTMARGINOFFSET=. "LEFTMARGIN=1.5" stores 2160.
  if (Read(text, "LEFTMARGIN=", &v)) {
    d->left_margin = twips();
    mask[PABMASK_LEFT_MARGIN] = 1;
  }
  if (Read(text, "RIGHTMARGIN=", &v)) {
    d->right_margin = twips();
    mask[PABMASK_RIGHT_MARGIN] = 1;
  }
  if (Read(text, "LEFTMARGINFIRST=", &v)) {
    d->first_line_left_margin = twips();
    mask[PABMASK_FIRST_LINE_MARGIN] = 1;
  }
  if (Read(text, "LEFTMARGINOFFSET=", &v)) {
    d->left_margin_offset = twips();
    margin_form(PABMASK_LEFT_OFFSET, PABFLAG2_LM_OFFSET, PABFLAG2_LM_PERCENT);
  }
  // Read after the offset, so if a text has both, the definition's flags2 ends with the percent
  // form.
  if (Read(text, "LEFTMARGINPERCENT=", &v)) {
    d->left_margin_percent = whole();
    margin_form(PABMASK_LEFT_OFFSET, PABFLAG2_LM_PERCENT, PABFLAG2_LM_OFFSET);
  }
  // Two spellings are accepted, and the second is tried only if the first is absent, so v still
  // holds the value that matched. Here the offset wins over the percent, the reverse of the left
  // and right margins.
  const bool first_offset = Read(text, "FirstLeftMarginOffset=", &v) || Read(text, "FirstLineLeftMarginOffset=", &v);
  if (first_offset) {
    d->first_line_offset = twips();
    margin_form(PABMASK_FIRST_LINE_OFFSET, PABFLAG2_FLM_OFFSET, PABFLAG2_FLM_PERCENT);
  } else if (Read(text, "FirstLeftMarginPercent=", &v) || Read(text, "FirstLineLeftMarginPercent=", &v)) {
    d->first_line_percent = whole();
    margin_form(PABMASK_FIRST_LINE_OFFSET, PABFLAG2_FLM_PERCENT, PABFLAG2_FLM_OFFSET);
  }
  if (Read(text, "RightMarginOffset=", &v)) {
    d->right_margin_offset = twips();
    margin_form(PABMASK_RIGHT_OFFSET, PABFLAG2_RM_OFFSET, PABFLAG2_RM_PERCENT | PABFLAG2_RM_FOLLOWS_PERCENT);
  }
  if (Read(text, "RightMarginPercent=", &v)) {
    const std::uint16_t pct = whole();
    // A zero, which is also what atoi makes of text that is no number, is taken as 100 percent.
    d->right_margin_percent = pct != 0 ? pct : 100;
    margin_form(PABMASK_RIGHT_OFFSET, PABFLAG2_RM_PERCENT, PABFLAG2_RM_OFFSET | PABFLAG2_RM_FOLLOWS_PERCENT);
  }
  if (Read(text, "Above=", &v)) {
    d->spacing_before = SpacingCode(v.text);
    mask[PABMASK_SPACING_BEFORE] = 1;
  }
  if (Read(text, "Below=", &v)) {
    d->spacing_after = SpacingCode(v.text);
    mask[PABMASK_SPACING_AFTER] = 1;
  }
  if (Read(text, "InterLine=", &v)) {
    d->line_spacing = SpacingCode(v.text);
    mask[PABMASK_LINE_SPACING] = 1;
  }
  // The interval is kept in tabs[0] with a count of 0, which sets it apart from a list. Tabs= is
  // read afterwards, so a list with stops overwrites the interval.
  if (Read(text, "TabInterval=", &v)) {
    d->tabs[0] = static_cast<std::int16_t>(InchesTextToTwips(v.text));
    d->tab_count = 0;
    mask[PABMASK_TAB_INTERVAL] = 1;
  }
  if (Read(text, "Tabs=", &v)) {
    ParseTabList(v.text, d);
    mask[PABMASK_TABS] = 1;
  }
  if (Read(text, "Justify=", &v)) {
    d->justification = JustifyCode(v.text);
    mask[PABMASK_JUSTIFICATION] = 1;
  }

  for (const FlagWord& fw : kFlagWords) {
    const char* at = FindWholeWordNoCase(text, fw.word);
    if (at == nullptr) continue;
    // At the start of the text there is no character before the word, and reading one would step
    // outside the string.
    const char prefix = at == text ? '\0' : at[-1];
    const auto b16 = static_cast<std::uint16_t>(fw.bits);
    // A minus only records the bits to remove. The jump skips the pair step, since removing one
    // margin form does not choose the other.
    if (prefix == '-') {
      if (fw.field == 1) w->flags_remove |= b16;
      if (fw.field == 2) w->flags2_remove |= b16;
      if (fw.field == 3) w->flags3_remove |= fw.bits;
      mask[PABMASK_CLEAR_FLAGS] = 1;
      continue;
    }
    if (prefix == '+') {
      if (fw.field == 1) w->flags_add |= b16;
      if (fw.field == 2) w->flags2_add |= b16;
      if (fw.field == 3) w->flags3_add |= fw.bits;
      mask[PABMASK_SET_FLAGS] = 1;
    } else {
      if (fw.field == 1) d->flags |= b16;
      if (fw.field == 2) d->flags2 |= b16;
      if (fw.field == 3) d->flags3 |= fw.bits;
      mask[PABMASK_FLAGS] = 1;
    }
    // Choosing one margin form drops the other. "+LM_PERCENT" adds 0x0008 to flags2_add and 0x0004
    // to flags2_remove; without the plus, 0x0008 goes to the definition, and 0x0004 is still
    // removed.
    if (fw.pair != 0) {
      w->flags2_remove |= static_cast<std::uint16_t>(fw.pair);
      mask[PABMASK_CLEAR_FLAGS] = 1;
    }
  }

  // Both words start at 0 and are stored at the end even if no list word was found, so the outputs
  // for a parsed text are always overwritten.
  std::uint32_t set_word = 0;
  std::uint32_t remove_word = 0;
  for (const ListWord& lw : kListWords) {
    const char* at = FindWholeWordNoCase(text, lw.word);
    if (at == nullptr) continue;
    const char prefix = at == text ? '\0' : at[-1];
    if (prefix == '-') {
      remove_word |= lw.bits;
      mask[PABMASK_LIST_REMOVE] = 1;
    } else {
      // A plus joins the word to those gathered, while a plain word starts over. "BULLET
      // +CHECKED_LIST" gives both, but "+BULLET CHECKED_LIST" gives only the checked list, because
      // its row comes later.
      set_word = prefix == '+' ? (set_word | lw.bits) : lw.bits;
      mask[PABMASK_LIST_SET] = 1;
    }
  }

  // Comes after the flag words so that it overrides the unsigned ones. It empties flags alone, and
  // sets the mask so that the zero counts as a given value. The bits in w stay.
  if (FindNoCase(text, "NO_FLAGS") != nullptr) {
    d->flags = 0;
    mask[PABMASK_FLAGS] = 1;
  }
  *list_set = set_word;
  *list_remove = remove_word;
}

}  // namespace

// There are 1440 twips to an inch, so "1.5" gives 2160. Null and text without a leading number
// both give 0.
std::int32_t InchesTextToTwips(const char* text) {
  if (text == nullptr) return 0;
  return CutTowardZero(std::atof(text) * 1440.0);
}

// A null first text is refused before any output is touched, while an empty one is merely skipped.
// The second may be null or empty.
plat::STATUS ParseParagraphStrings(const char* first, const char* second, const ParagraphStringOutput& out) {
  if (first == nullptr) return plat::ERR_NOT_FOUND;
  // Both masks are reset even if a text is skipped, so a skipped text leaves an empty mask. Its
  // definition and list words keep the caller's values.
  out.masks[0] = pabmask_info{};
  out.masks[1] = pabmask_info{};
  // Starts from the caller's own values, so new bits are added to those already there. The
  // initializer is positional and must follow the member order of Words.
  Words w{*out.flags_add, *out.flags_remove, *out.flags2_add, *out.flags2_remove, *out.flags3_add,
          *out.flags3_remove};
  const char* texts[2] = {first, second};
  for (int i = 0; i < 2; ++i) {
    if (texts[i] == nullptr || *texts[i] == '\0') continue;
    ParseOne(texts[i], i == 0, &out.definitions[i], &out.masks[i], &out.list_set[i], &out.list_remove[i], &w, out);
  }
  *out.flags_add = w.flags_add;
  *out.flags_remove = w.flags_remove;
  *out.flags2_add = w.flags2_add;
  *out.flags2_remove = w.flags2_remove;
  *out.flags3_add = w.flags3_add;
  *out.flags3_remove = w.flags3_remove;
  return plat::NOERROR;
}

plat::STATUS NuvexRTItem::ParseParagraphString(const char* first, const char* second, _CDPABDEFEXT definitions[2],
                                               std::uint16_t* flags_add, std::uint16_t* flags_remove,
                                               std::uint16_t* flags2_add, std::uint16_t* flags2_remove,
                                               std::uint32_t* flags3_add, std::uint32_t* flags3_remove,
                                               std::uint32_t list_set[2], std::uint32_t list_remove[2],
                                               std::int32_t* shift_left, std::int32_t* shift_right,
                                               std::int32_t* shift_left_percent, std::int32_t* shift_right_percent,
                                               pabmask_info masks[2]) {
  // The pointers are matched by position, and many share a type, so a swapped pair would compile
  // unnoticed. The six add and remove pointers are read on each successful call and must not be
  // null; a shift pointer is used only when its key is found.
  const ParagraphStringOutput out{definitions, flags_add,   flags_remove, flags2_add, flags2_remove,
                                  flags3_add,  flags3_remove, list_set,   list_remove, shift_left,
                                  shift_right, shift_left_percent, shift_right_percent, masks};
  return ParseParagraphStrings(first, second, out);
}
