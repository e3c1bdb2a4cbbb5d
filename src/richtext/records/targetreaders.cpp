// Target property readers (see targetreaders.h).
#include "richtext/records/targetreaders.h"

#include <strings.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <utility>

#include "platform/core/bytes.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// Border record offsets.
constexpr std::size_t kStyle = 8;
// The array is indexed by side, and kThicknessKeys in ParseBorderProperties lists its keys in the
// same order, so the two must change together.
constexpr std::size_t kThickness[4] = {10, 12, 14, 16};  // top, left, bottom, right
constexpr std::size_t kFlags = 22;
constexpr std::size_t kShadowWidth = 24;
constexpr std::size_t kPaddingTop = 26, kPaddingLeft = 28, kPaddingBottom = 30, kPaddingRight = 32;
constexpr std::size_t kOuterTop = 34, kOuterLeft = 36, kOuterBottom = 38, kOuterRight = 40;
constexpr std::size_t kColour = 42;
constexpr std::uint16_t kDropShadow = 0x01;
constexpr std::uint16_t kDefaultShadow = 12;

// Brings a number into the range of a 16-bit field, dropping the fraction. The test is written as
// a negation so that NaN, for which each comparison is false, gives 0 as a negative number does;
// 12.9 gives 12 and 70000 gives 65535.
std::uint16_t Clamp16(double value) {
  if (!(value > 0)) return 0;
  if (value >= 65535.0) return 65535;
  return static_cast<std::uint16_t>(value);
}

// Reads the key's value into the session's first work buffer; null when the key is absent.
const char* Value(LSXLsiSession* session, const char* properties, const char* key) {
  // The result points into this one shared buffer, so the next call overwrites it. A reader must
  // finish with one value before it asks for another key.
  char* buffer = session->work_buffer1;
  buffer[0] = '\0';
  if (!GetPropertyValueN(properties, key, session->work_buffer1)) return nullptr;
  return buffer;
}

// The keys of one property text, read once, for a reader that asks it for many keys, most of them absent.
// GetPropertyValueN accepts a key where it starts the text or follows a character that is neither a
// letter, a digit nor a quote character, at its first match there without ASCII case. For a key of ASCII
// letters followed by '=', such a place matches exactly when the run of letters starting there is the
// key's letters and '=' follows it: those places are noted, in text order. A key of another form, or a
// text with more such places than are noted, is looked for in the text itself.
class TextKeys {
 public:
  // Walks the text once and notes the start and length of each run of letters that '=' follows. In
  // "Color=red BorderColor=blue" it notes place 0 with 5 letters and place 10 with 11; "red" and
  // "blue" are passed over because no '=' comes after them.
  explicit TextKeys(const char* text) : text_(text) {
    if (!text_) return;
    for (const char* p = text_; *p;) {
      if (!IsLetter(*p)) {
        ++p;
        continue;
      }
      const char* run = p;
      while (IsLetter(*p)) ++p;
      // The start of the text is tested first, since run[-1] would otherwise read before it. The
      // character before any other run cannot be a letter, so only digits and quote characters are
      // left to rule out.
      const bool key_place = run == text_ || !(IsDigit(run[-1]) || IsPropertyQuote(run[-1]));
      if (!key_place || *p != '=') continue;
      // One place too many, or one whose offset or length does not fit a Place, makes the list
      // incomplete. An absent key could then no longer be told from one that was not noted, so the
      // flag sends each later lookup to the full text.
      if (count_ == kMaxPlaces || p - run > UINT16_MAX || run - text_ > INT32_MAX) {
        every_place_ = false;
        return;
      }
      places_[count_++] = {static_cast<std::uint32_t>(run - text_), static_cast<std::uint16_t>(p - run)};
    }
  }

  // Value above, for this text.
  const char* Value(LSXLsiSession* session, const char* key) const {
    if (!text_) return nullptr;
    std::size_t letters = 0;
    while (IsLetter(key[letters])) ++letters;
    // The list can answer only for keys that are letters and a closing '='. The flag is tested as
    // well because a partial list cannot prove that a key is absent.
    if (!every_place_ || letters == 0 || key[letters] != '=' || key[letters + 1] != '\0')
      return ::Value(session, text_, key);
    for (std::size_t i = 0; i < count_; ++i) {
      const Place& place = places_[i];
      // Comparing the lengths first keeps "Color=" from matching the end of "BorderColor=", whose
      // run has 11 letters against 5. The places are in text order, so the first hit is the
      // earliest one.
      if (place.letters != letters || !SameLetters(text_ + place.at, key, letters)) continue;
      // The key starts the text from here on: the search finds it at once and reads its value as before.
      return ::Value(session, text_ + place.at, key);
    }
    return nullptr;
  }

 private:
  static bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  // Setting bit 0x20 folds 'A' (0x41) onto 'a' (0x61). This holds for letters only, which is why
  // both callers' sides must have passed IsLetter; other characters, such as '@' and '`', would
  // compare equal.
  static bool SameLetters(const char* a, const char* b, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if ((a[i] | 0x20) != (b[i] | 0x20)) return false;  // both are ASCII letters
    return true;
  }
  struct Place {
    std::uint32_t at;
    std::uint16_t letters;
  };
  static constexpr std::size_t kMaxPlaces = 48;
  // Borrowed, not copied: the property text must outlive this object, because each lookup reads it
  // again.
  const char* text_;
  std::array<Place, kMaxPlaces> places_;  // the first count_ are set
  std::size_t count_ = 0;
  bool every_place_ = true;
};

// Reads the leading number and ignores whatever follows it, so "12px" gives 12; a text without a
// number gives 0.
std::uint16_t Decimal(const char* text) { return Clamp16(std::strtod(text, nullptr)); }

// ParseColor with the session's colour pair receiving the result; 0 on success.
plat::STATUS ReadColour(LSXLsiSession* session, const char* text, std::uint16_t* index, PackedRGB* rgb,
                        std::uint16_t* flags) {
  const plat::STATUS status = ParseColor(text, index, rgb, flags);
  // A failed parse leaves the session's colour pair as it was, and a session without globals just
  // gets no copy.
  if (status == 0 && session->globals) {
    session->globals->colour_index = *index;
    session->globals->colour_rgb = *rgb;
  }
  return status;
}

// Changes only the fields whose keys are present, so an existing rule keeps the rest. The caller
// has checked that the record holds kHRuleRecordSize bytes.
void ApplyHRule(LSXLsiSession* session, std::uint8_t* r, const char* properties, int new_record) {
  constexpr std::uint32_t kUseColour = 0x01, kUseGradient = 0x02, kFit = 0x04, kNoShadow = 0x08;
  if (new_record) {
    plat::StoreU16(r, 0xFFC9);
    plat::StoreU16(r + 2, static_cast<std::uint16_t>(kHRuleRecordSize));
    plat::StoreU32(r + 4, kFit);
    plat::StoreU16(r + 8, 100);
    plat::StoreU16(r + 10, 7);
  }
  // Reloads the flags from the record each time, so the keys can be handled one after another
  // without a shared local copy going stale.
  auto set = [&](std::uint32_t bit, bool on) {
    const std::uint32_t flags = plat::LoadU32(r + 4);
    plat::StoreU32(r + 4, on ? flags | bit : flags & ~bit);
  };
  for (const auto& [key, bit] : {std::pair{"FitToWindow=", kFit}, {"No3DShadow=", kNoShadow}}) {
    // A value other than Yes or No leaves the bit as it stands: the default in a new record, the
    // earlier setting in an existing one.
    if (const char* v = Value(session, properties, key)) {
      if (strcasecmp(v, "Yes") == 0) set(bit, true);
      else if (strcasecmp(v, "No") == 0) set(bit, false);
    }
  }
  for (const auto& [key, bit, at] : {std::tuple{"Color=", kUseColour, std::size_t{12}},
                                     std::tuple{"GradientColor=", kUseGradient, std::size_t{14}}}) {
    const char* v = Value(session, properties, key);
    if (!v) continue;
    // "none" both clears the use bit and puts 0xFFFF in the index field, so no earlier colour
    // index stays behind.
    if (strcasecmp(v, "none") == 0) {
      plat::StoreU16(r + at, 0xFFFF);
      set(bit, false);
      continue;
    }
    std::uint16_t index = 0, flags = 0;
    PackedRGB rgb = 0;
    // A colour that cannot be parsed changes neither the index nor the use bit. GradientColor= is
    // the last key, so returning there skips nothing.
    if (ReadColour(session, v, &index, &rgb, &flags) != 0) {
      if (bit == kUseGradient) return;
      continue;
    }
    plat::StoreU16(r + at, index);
    set(bit, true);
  }
}

// Byte 0 holds the signature and byte 1 the length: 8 for a single colour, 14 with the gradient
// value. The caller asks for 14 bytes in either case, because GradientColor= may lengthen a record
// of 8.
void ApplyColourRecord(LSXLsiSession* session, std::uint8_t* r, const char* properties, int new_record) {
  constexpr std::uint16_t kSystem = 0x08, kGradient = 0x10;
  auto put_rgb = [&](std::size_t at, PackedRGB rgb) {
    r[at] = RedOf(rgb);
    r[at + 1] = GreenOf(rgb);
    r[at + 2] = BlueOf(rgb);
  };
  // A new record starts as black with the RGB flag, which is what remains when Color= is absent or
  // cannot be parsed.
  if (new_record) {
    r[0] = 210;
    r[1] = 8;
    plat::StoreU16(r + 2, COLOR_FLAG_RGB);
    put_rgb(4, 0);
  }
  if (const char* v = Value(session, properties, "Color=")) {
    if (strcasecmp(v, "none") == 0) {
      plat::StoreU16(r + 2, plat::LoadU16(r + 2) | COLOR_FLAG_RGB | COLOR_FLAG_NONE);
      put_rgb(4, 0);
    } else if (strcasecmp(v, "system") == 0) {
      plat::StoreU16(r + 2, plat::LoadU16(r + 2) | COLOR_FLAG_RGB | kSystem);
      put_rgb(4, PackRGB(240, 240, 240));
    } else {
      std::uint16_t index = 0, flags = COLOR_FLAG_RGB;
      PackedRGB rgb = 0;
      if (ReadColour(session, v, &index, &rgb, &flags) == 0) {
        plat::StoreU16(r + 2, flags);
        put_rgb(4, rgb);
      }
    }
  }
  if (const char* v = Value(session, properties, "GradientColor=")) {
    if (strcasecmp(v, "none") == 0) {
      r[1] = 8;
      return;
    }
    std::uint16_t index = 0, flags = COLOR_FLAG_RGB;
    PackedRGB rgb = 0;
    // Returning before anything is written keeps the length and the gradient bytes consistent when
    // the second colour is not readable.
    if (ReadColour(session, v, &index, &rgb, &flags) != 0) return;
    // The length must grow along with the gradient bytes, or whoever goes by the length byte would
    // stop at byte 8, just before the second colour.
    r[1] = static_cast<std::uint8_t>(kColourRecordSize);
    plat::StoreU16(r + 8, flags);
    put_rgb(10, rgb);
    plat::StoreU16(r + 2, plat::LoadU16(r + 2) | kGradient);
  }
}

// A length in inches as twips, cut to 16 bits as the record keeps it (0 for a value that is no number).
std::uint16_t Twips16(const char* text) {
  // 1440 twips make an inch, so "0.5" gives 720 and "2.5" gives 3600.
  const double twips = std::strtod(text, nullptr) * 1440.0;
  // Converting a double that is not finite or does not fit the integer type is undefined, so such
  // values are turned away before the cast. Going through 64 bits then makes the cut to 16 bits
  // well defined: 46 inches are 66240 twips and are kept as 704.
  if (!std::isfinite(twips) || std::fabs(twips) > 1e15) return 0;
  return static_cast<std::uint16_t>(static_cast<std::int64_t>(twips));
}

bool StartsNoCase(const char* text, const char* prefix) { return strncasecmp(text, prefix, std::strlen(prefix)) == 0; }

// Gathers all changes in a local copy of the flag word at offset 12 and stores it once at the end.
// The caller's minimum of 14 bytes covers exactly that word.
void TableBegin(LSXLsiSession* session, std::uint8_t* r, const char* properties) {
  std::uint16_t flags = plat::LoadU16(r + 12);
  if (const char* v = Value(session, properties, "TableWidth=")) {
    if (StartsNoCase(v, "FIT")) flags |= 0x0001;
  }
  // RowDisplay= decides when it is present: BASIC clears 0x0040 and any other value sets it.
  // TabSide= counts only without RowDisplay=, and then its mere presence sets the bit.
  if (const char* v = Value(session, properties, "RowDisplay=")) {
    flags = strcasecmp(v, "BASIC") == 0 ? flags & ~0x0040 : flags | 0x0040;
  } else if (Value(session, properties, "TabSide=")) {
    flags |= 0x0040;
  }
  if (const char* v = Value(session, properties, "CellBorderStyle=")) {
    // The two style bits are cleared first, so a style that is not one of the four words below
    // ends with neither set.
    flags &= ~0x000C;
    if (StartsNoCase(v, "Groove") || StartsNoCase(v, "Emboss")) flags |= 0x0004;
    else if (StartsNoCase(v, "Ridge") || StartsNoCase(v, "Extrude")) flags |= 0x0008;
  }
  if (const char* v = Value(session, properties, "TableColorStyle=")) {
    // The bits of SOLID are those of all the other words together. The mask for NONE, 0x907F, is
    // the complement of 0x6F80 and so removes them all; a new word with a new bit needs both
    // values changed.
    static constexpr std::pair<const char*, std::uint16_t> kStyles[] = {
        {"SOLID", 0x6F80},    {"ALTERNATING_ROWS", 0x0800}, {"ALTERNATING_COLUMNS", 0x0400}, {"LEFT_TOP", 0x0080},
        {"LEFT", 0x0200},     {"RIGHT_TOP", 0x2000},        {"RIGHT", 0x4000},               {"TOP", 0x0100}};
    if (strcasecmp(v, "NONE") == 0) flags &= 0x907F;
    for (const auto& [word, bits] : kStyles)
      if (strcasecmp(v, word) == 0) flags |= bits;
  }
  plat::StoreU16(r + 12, flags);
}

// Works on local copies of the flags at offset 4 and the display code at offset 18, and stores
// both at the end. Later keys therefore see what earlier ones decided: TabSide= depends on the
// outcome of RowDisplay=. The caller guarantees 44 bytes and at most 0xFFFF.
void PreTable(LSXLsiSession* session, std::uint8_t* r, std::size_t capacity, const char* properties, int new_record) {
  const bool existing = !new_record;
  std::uint32_t flags = plat::LoadU32(r + 4);
  std::uint8_t display = r[18];
  auto clear_programmable_tabbed = [&] {
    if (existing) flags &= ~0x80u;
  };
  if (const char* v = Value(session, properties, "RowDisplay=")) {
    if (strcasecmp(v, "BASIC") == 0) {
      display = 0, clear_programmable_tabbed();
    } else if (strcasecmp(v, "TABBED") == 0) {
      display = 4, clear_programmable_tabbed();
    } else if (strcasecmp(v, "TABBED_PROGRAMMABLE") == 0) {
      // 0x88 sets 0x80 along with 0x08. Bit 0x80 marks the tabbed form, as PROGRAMMABLE shares
      // display code 5 and sets only 0x08; the TabSide= code below relies on that difference.
      display = 5, flags |= 0x88;
    } else if (strcasecmp(v, "PROGRAMMABLE") == 0) {
      display = 5, flags |= 0x08, clear_programmable_tabbed();
    } else if (strcasecmp(v, "ANIMATED") == 0) {
      clear_programmable_tabbed();
      // This read replaces the RowDisplay= value in the shared buffer, so v must not be used after
      // it. A Transition= word that is not known keeps the display code the record had.
      const char* t = Value(session, properties, "Transition=");
      if (!t || strcasecmp(t, "ADVANCE_ON_CLICK") == 0) display = 1;
      else if (strcasecmp(t, "CONTINUALLY") == 0) display = 2;
      else if (strcasecmp(t, "ONCE") == 0) display = 3;
      else if (strcasecmp(t, "ONCE_ON_CLICK") == 0) display = 6;
    } else if (strcasecmp(v, "CAPTIONS") == 0) {
      display = 8, clear_programmable_tabbed();
    }
  } else if (Value(session, properties, "TabSide=") && !(flags & 0x80)) {
    display = 4;
  }
  if (display == 4 || (flags & 0x80)) {
    if (const char* v = Value(session, properties, "TabSide=")) {
      static constexpr std::pair<const char*, std::uint32_t> kSides[] = {
          {"Left", 0x100}, {"Bottom", 0x200}, {"Right", 0x400}, {"Top", 0}};
      for (const auto& [word, bit] : kSides) {
        if (strcasecmp(v, word) != 0) continue;
        // The side is a field of three bits and Top is 0, so in an existing record Top takes
        // effect only through this clearing. An unknown word never gets here and keeps the old
        // side.
        if (existing) flags &= ~0x700u;
        flags |= bit;
      }
    }
  }
  if (const char* v = Value(session, properties, "BorderEffects=")) {
    flags = strcasecmp(v, "DROP_SHADOW") == 0 ? flags | 0x04 : flags & ~0x04u;
  }
  bool border_colour = false;
  if (const char* v = Value(session, properties, "CellBorderColor=")) {
    std::uint16_t index = 0, colour_flags = 0;
    PackedRGB rgb = 0;
    if (ReadColour(session, v, &index, &rgb, &colour_flags) == 0) {
      border_colour = true;
      // Bit 0x20 stands for a border colour other than black, so it is cleared again when the new
      // colour is black.
      flags = rgb != 0 ? flags | 0x20 : flags & ~0x20u;
      plat::StoreU16(r + 32, plat::LoadU16(r + 32) | COLOR_FLAG_RGB);
      r[34] = RedOf(rgb), r[35] = GreenOf(rgb), r[36] = BlueOf(rgb);
    }
  }
  // A new record gets the RGB flag even when the colour is absent or unreadable. An existing one
  // is left alone.
  if (!border_colour && new_record) plat::StoreU16(r + 32, COLOR_FLAG_RGB);
  if (const char* v = Value(session, properties, "TableColorStyle=")) {
    // These greys are only starting values: TableColor= and TableBodyColor= are read afterwards
    // and overwrite them, so this block has to come first.
    if (new_record && strcasecmp(v, "NONE") != 0) {
      plat::StoreU32(r + 28, PackRGB(0xC0, 0xC0, 0xC0));
      plat::StoreU32(r + 24, PackRGB(0x80, 0x80, 0x80));
    }
  }
  if (const char* v = Value(session, properties, "TableColor=")) plat::StoreU32(r + 28, ParseCSSColor(v, nullptr));
  if (const char* v = Value(session, properties, "TableBodyColor=")) plat::StoreU32(r + 24, ParseCSSColor(v, nullptr));
  if (const char* v = Value(session, properties, "MinRowHeight=")) {
    plat::StoreU16(r + 20, Twips16(v));
  }
  if (const char* v = Value(session, properties, "TableName=")) {
    // The name goes as far as the record's capacity, with its pad byte.
    std::size_t length = std::strlen(v);
    const std::size_t room = capacity - 44;
    // The name is stored with an even length, so room is needed for the pad byte too. With a
    // capacity of 51 there are 7 bytes of room: a name of 7 would need 8 and is cut to 6, while a
    // name of 5 is kept and padded to 6.
    if (length + (length & 1) > room) length = room & ~std::size_t{1};
    std::memcpy(r + 44, v, length);
    if (length & 1) r[44 + length++] = 0;
    // The stored name length includes the pad byte, and the record length is rewritten to match.
    // Both fit 16 bits because the caller limits the capacity to 0xFFFF.
    plat::StoreU16(r + 38, static_cast<std::uint16_t>(length));
    plat::StoreU16(r + 2, static_cast<std::uint16_t>(44 + length));
  }
  if (const char* v = Value(session, properties, "TableWidth=")) {
    if (StartsNoCase(v, "FIT")) {
      // Any value that starts with FIT sets 0x01, but only the exact FIT_TO_WINDOW adds 0x40.
      // Another value clears both, and only in an existing record.
      flags |= 0x01;
      if (strcasecmp(v, "FIT_TO_WINDOW") == 0) flags |= 0x40;
    } else if (existing) {
      flags &= ~0x41u;
    }
  }
  plat::StoreU32(r + 4, flags);
  r[18] = display;
}

plat::STATUS TabRecord(LSXLsiSession* session, AlterContext* context, std::span<std::uint8_t> record,
                       const char* properties, int new_record) {
  std::uint8_t* r = record.data();
  if (const char* v = Value(session, properties, "TabIndent="))
    plat::StoreU16(r + 14, Twips16(v));
  if (const char* v = Value(session, properties, "TabsEqual=")) plat::StoreU16(r + 12, strcasecmp(v, "YES") == 0);
  constexpr std::size_t kTabFont = 48, kTabColour = 56;
  // The font and colour fields end at byte 62, beyond the 42 bytes the caller has checked. A
  // record without them still gets its indent and equal-width settings.
  if (record.size() < kTabColour + 6 || plat::LoadU16(r + 40) <= 13) return 0;
  const char* v = Value(session, properties, "TabFont=");
  if (!v) return 0;
  // A new record needs a base font, because the specification is applied on top of what the record
  // holds.
  if (new_record) StoreFontId(r + kTabFont, FONTID{1, 0, 0, 10});
  fontspec_info local_spec[2]{};
  fontmask_info local_mask[2]{};
  fontspec_info* spec = context ? context->work_spec : local_spec;
  fontmask_info* mask = context ? context->work_mask : local_mask;
  std::span<const rtitem_face_info> faces;
  if (context && context->item) faces = context->item->FaceTable();
  // A parser failure is handed back before the changed font or colour is stored.
  if (const plat::STATUS status = ParseFontSpec(v, nullptr, faces, spec, mask)) return status;
  FONTID font = LoadFontId(r + kTabFont);
  ApplyFontSpec(&font, nullptr, nullptr, spec[0], mask[0]);
  if (font.size == 0) font.size = 10;
  StoreFontId(r + kTabFont, font);
  PackedRGB rgb = 0;
  // An rgb given in the specification comes first, then the palette entry of the font's own
  // colour. The bound keeps the index inside the palette; a colour beyond it gives black.
  if (mask[0].color && spec[0].rgb != 0) rgb = spec[0].rgb;
  else if (font.color < kPaletteSize) rgb = ColorPalette[font.color];
  plat::StoreU16(r + kTabColour, COLOR_FLAG_RGB);
  r[kTabColour + 2] = RedOf(rgb), r[kTabColour + 3] = GreenOf(rgb), r[kTabColour + 4] = BlueOf(rgb);
  return 0;
}

}  // namespace

plat::STATUS ParseTableProperties(LSXLsiSession* session, AlterContext* context, std::uint16_t signature,
                                  std::span<std::uint8_t> record, const char* properties, int new_record) {
  if (!session || !properties) return 0;
  // Each minimum size covers the last byte that the reader touches without a check of its own: the
  // flag word at 12 here, and the 16-bit value at 40 for a tab record.
  if ((signature == 163 || signature == 207) && record.size() >= 14) TableBegin(session, record.data(), properties);
  if (signature == 0xFFFB && record.size() >= 44 && record.size() <= 0xFFFF)
    PreTable(session, record.data(), record.size(), properties, new_record);
  if (signature == 0xFF5C && record.size() >= 42) return TabRecord(session, context, record, properties, new_record);
  if (signature == SIG_CD_BORDERINFO) return ParseBorderProperties(session, signature, record, properties, new_record);
  return 0;
}

plat::STATUS ApplyHRuleOrColorProperties(LSXLsiSession* session, std::uint16_t signature,
                                         std::span<std::uint8_t> record, const char* properties, int new_record) {
  if (!session || !properties) return 0;
  if (signature == 0xFFC9 && record.size() >= kHRuleRecordSize) ApplyHRule(session, record.data(), properties, new_record);
  if (signature == 210 && record.size() >= kColourRecordSize)
    ApplyColourRecord(session, record.data(), properties, new_record);
  return 0;
}

// The six lengths stand at offsets 4 to 14 in the order of kKeys, and the texts follow from byte
// 26 in that same order without separators. A skipped attribute keeps the length 0 it arrived
// with, so each text can still be found by adding up the lengths before it.
int BuildHTMLAttributeRecord(LSXLsiSession* session, std::span<std::uint8_t> record, const char* prefix,
                             const char* properties) {
  if (!session || !properties || record.size() < kHTMLAttributeHeaderSize) return 0;
  static constexpr const char* kKeys[6] = {"HTMLID=", "HTMLClass=", "HTMLStyle=", "HTMLTitle=", "HTMLOther=", "HTMLName="};
  const std::string lead = prefix ? prefix : "";
  std::uint8_t* r = record.data();
  std::size_t at = kHTMLAttributeHeaderSize;
  int result = 0;
  for (int i = 0; i < 6; ++i) {
    // The value lies in the session's buffer, not in the temporary key string, so it outlives this
    // statement.
    const char* v = Value(session, properties, (lead + kKeys[i]).c_str());
    if (!v && i == 5) v = Value(session, properties, (lead + "Name=").c_str());
    if (!v) continue;
    const std::size_t length = std::strlen(v);
    // The caller pads the record by one byte: keep room for it.
    const std::size_t room = record.size() > at ? record.size() - at - 1 : 0;
    // Only this attribute is skipped, so a shorter one after it may still fit. In a record of 40
    // bytes with nothing written yet the room is 40 - 26 - 1 = 13, and a text of 14 is left out.
    if (length > room || at + length > 0xFFFF) continue;
    std::memcpy(r + at, v, length);
    plat::StoreU16(r + 4 + 2 * i, static_cast<std::uint16_t>(length));
    at += length;
    if (length) result = 1;
  }
  plat::StoreU16(r + 2, static_cast<std::uint16_t>(at));
  return result;
}

std::uint16_t ParseBorderWidth(const char* text, std::uint16_t default_width) {
  if (!text) return default_width;
  // A text of digits alone (the common value: no word, no unit) gives what the last step below gives.
  std::size_t digits = 0;
  // Stopping at 18 digits keeps the sum within a 64-bit long. A longer text does not end at that
  // point and goes on to the general steps below.
  long number = 0;
  for (; digits < 18 && text[digits] >= '0' && text[digits] <= '9'; ++digits)
    number = number * 10 + (text[digits] - '0');
  if (digits > 0 && text[digits] == '\0') {
    if (number <= 0) return default_width;
    return number > 65535 ? 65535 : static_cast<std::uint16_t>(number);
  }
  if (strcasecmp(text, "thin") == 0) return 2;
  if (strcasecmp(text, "medium") == 0) return 4;
  if (strcasecmp(text, "thick") == 0) return 6;
  struct Unit {
    const char* name;
    double factor;  // inches per unit; 0 for pixels
  } static constexpr kUnits[] = {{"in", 1.0},        {"cm", 0.3937008}, {"mm", 0.03937008},
                                 {"pt", 0.013888889}, {"px", 0},         {"em", 0.15},
                                 {"ex", 0.15}};
  const double value = std::strtod(text, nullptr);
  // The first unit found anywhere in the text wins, in table order and with case respected. Inches
  // become twips and then pixels of 15 twips: "12pt" is 12 * 0.013888889 * 96, just over 16, and
  // gives 16; "2cm" gives 75.59 and is cut to 75.
  for (const Unit& unit : kUnits) {
    if (!std::strstr(text, unit.name)) continue;
    if (unit.factor == 0) return Clamp16(std::trunc(value));
    return Clamp16(value * unit.factor * 1440.0 / 15.0);
  }
  const std::size_t n = std::strlen(text);
  // A text without a known unit must begin and end with a digit and be a whole number throughout.
  // "1.5" passes this test, but strtol stops at the point, so it gives the default.
  if (n == 0 || !std::isdigit(static_cast<unsigned char>(text[0])) ||
      !std::isdigit(static_cast<unsigned char>(text[n - 1])))
    return default_width;
  char* end = nullptr;
  const long whole = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || whole <= 0) return default_width;
  return whole > 65535 ? 65535 : static_cast<std::uint16_t>(whole);
}

// Works through the keys in a fixed order, each writing its own fields. Absent keys leave an
// existing record's values alone; a new record first gets zero thicknesses and the default shadow
// width.
plat::STATUS ParseBorderProperties(LSXLsiSession* session, std::uint16_t signature, std::span<std::uint8_t> record,
                                   const char* properties, int new_record) {
  if (!session || signature != SIG_CD_BORDERINFO || record.size() < kBorderRecordSize || !properties) return 0;
  std::uint8_t* r = record.data();
  const TextKeys keys(properties);  // up to 19 keys are asked, most of them absent
  if (new_record) {
    plat::StoreU16(r + kShadowWidth, kDefaultShadow);
    for (std::size_t at : kThickness) plat::StoreU16(r + at, 0);
  }
  if (const char* v = keys.Value(session, "BorderStyle=")) {
    for (const BorderStyleRow& row : BorderStyleTable) {
      if (strcasecmp(v, row.word) != 0) continue;
      // Style 0 zeroes the thicknesses, but the thickness keys are read afterwards and can set
      // them again. An unknown word leaves the style unchanged.
      plat::StoreU16(r + kStyle, row.style);
      if (row.style == 0)
        for (std::size_t at : kThickness) plat::StoreU16(r + at, 0);
      break;
    }
  }
  static constexpr const char* kThicknessKeys[4] = {"BorderThicknessTop=", "BorderThicknessLeft=",
                                                    "BorderThicknessBottom=", "BorderThicknessRight="};
  for (int side = 0; side < 4; ++side) {
    const char* v = keys.Value(session, kThicknessKeys[side]);
    // The key of a single side wins, and the general one fills in only for sides without their
    // own. With "BorderThickness=1" and "BorderThicknessTop=3" the top gets 3 and the other sides
    // 1.
    if (!v) v = keys.Value(session, "BorderThickness=");
    if (v) plat::StoreU16(r + kThickness[side], ParseBorderWidth(v, 0));
  }
  static constexpr std::pair<const char*, std::size_t> kOuter[4] = {
      {"OuterBottom=", kOuterBottom}, {"OuterTop=", kOuterTop}, {"OuterLeft=", kOuterLeft}, {"OuterRight=", kOuterRight}};
  for (const auto& [key, at] : kOuter)
    if (const char* v = keys.Value(session, key)) plat::StoreU16(r + at, ParseBorderWidth(v, 0));
  if (const char* v = keys.Value(session, "BorderEffects=")) {
    if (strcasecmp(v, "DROP_SHADOW") == 0) {
      // Without BorderShadow= a new record gets the default width, while an existing one keeps the
      // width it has.
      plat::StoreU16(r + kFlags, plat::LoadU16(r + kFlags) | kDropShadow);
      if (const char* shadow = keys.Value(session, "BorderShadow="))
        plat::StoreU16(r + kShadowWidth, Decimal(shadow));
      else if (new_record)
        plat::StoreU16(r + kShadowWidth, kDefaultShadow);
    } else if (strcasecmp(v, "NONE") == 0) {
      plat::StoreU16(r + kFlags, plat::LoadU16(r + kFlags) & ~kDropShadow);
      plat::StoreU16(r + kShadowWidth, 0);
    }
  }
  if (const char* v = keys.Value(session, "BorderColor=")) {
    std::uint16_t index = 0;
    PackedRGB rgb = 0;
    std::uint16_t flags = 0;
    // Calls ParseColor directly rather than ReadColour, so a border colour does not replace the
    // colour pair kept in the session.
    if (ParseColor(v, &index, &rgb, &flags) == 0) {
      plat::StoreU16(r + kColour, plat::LoadU16(r + kColour) | COLOR_FLAG_RGB);
      r[kColour + 2] = RedOf(rgb);
      r[kColour + 3] = GreenOf(rgb);
      r[kColour + 4] = BlueOf(rgb);
    }
  }
  static constexpr std::pair<const char*, std::size_t> kPadding[4] = {
      {"PaddingLeft=", kPaddingLeft}, {"PaddingRight=", kPaddingRight}, {"PaddingTop=", kPaddingTop},
      {"PaddingBottom=", kPaddingBottom}};
  for (const auto& [key, at] : kPadding)
    if (const char* v = keys.Value(session, key)) plat::StoreU16(r + at, Decimal(v));
  return 0;
}
