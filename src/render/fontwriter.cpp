// Fonts, borders and element attributes (see fontwriter.h). Every document value that reaches markup
// here (face names, language names, attribute texts) is escaped for the place it goes.
#include "render/optionbits.h"
#include "render/fontwriter.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "render/cssrules.h"
#include "session/formattext.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "render/textrun.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "session/entities.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"

namespace {

// A string kept per thread for the texts a font opening is built in, so that a run's opening costs no
// allocation. A rendering started while one is in use (from an output event, say) gets a string of its own.
class ScratchText {
 public:
  ScratchText() {
    Slot& slot = Slots()[Index()];
    if (!slot.busy) {
      slot.busy = true;
      slot_ = &slot;
      slot.text.clear();
    }
  }
  ~ScratchText() {
    if (slot_) slot_->busy = false;
  }
  ScratchText(const ScratchText&) = delete;
  ScratchText& operator=(const ScratchText&) = delete;
  std::string& text() { return slot_ ? slot_->text : own_; }

 private:
  struct Slot {
    std::string text;
    bool busy = false;
  };
  static Slot* Slots() {
    thread_local Slot slots[2];
    return slots;
  }
  // The first free slot: the page's opening and the run's opening nest one inside the other.
  static std::size_t Index() {
    Slot* slots = Slots();
    return slots[0].busy ? 1 : 0;
  }
  Slot* slot_ = nullptr;
  std::string own_;
};

using plat::LoadU16;

constexpr std::uint16_t kSigButton = 0xFFAB;
constexpr std::uint16_t kSigEmbeddedControl = 0xFFF7;

bool Pending(const RenderContext* c, const char* tag) { return IsCloseTagPending(c, 0, tag, 0) != 0; }

// The work buffer takes the built text (cut at its capacity).
void ToWorkBuffer(RenderContext* c, const std::string& text) {
  if (!c->session) return;
  char* w = c->session->work_buffer1;
  const std::size_t n = std::min(text.size(), sizeof c->session->work_buffer1 - 1);
  std::memcpy(w, text.data(), n);
  w[n] = '\0';
}

bool IsSuperscript(const FONTID& f) { return (f.attrib & 0x90) == 0x10; }
bool IsSubscript(const FONTID& f) { return (f.attrib & 0xA0) == 0x20; }

const FONTID& Base(RenderContext* c) {
  if (!c->base_font_set) {
    c->base_font = FONTID{1, 0, 0, 10};
    c->base_font_set = 1;
  }
  return c->base_font;
}

std::uint8_t DefaultAttributes(const RenderContext* c) {
  return c->item ? c->item->default_font_attributes : 0;
}

// The colour text of B3: the text colour's own value when it is given with its RGB flag and either the
// index is 0 or the colour is not black; otherwise the index in the palette's text form.
void AppendDecimal(std::string& out, long value) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  out.append(digits, static_cast<std::size_t>(end - digits));
}

// "#rrggbb" or "rgb(r,g,b)" of three components.
void AppendRgb(std::string& out, unsigned red, unsigned green, unsigned blue, bool hex) {
  if (hex) {
    static constexpr char kHex[] = "0123456789abcdef";
    const char text[7] = {'#', kHex[(red >> 4) & 15], kHex[red & 15], kHex[(green >> 4) & 15], kHex[green & 15],
                          kHex[(blue >> 4) & 15], kHex[blue & 15]};
    out.append(text, sizeof text);
    return;
  }
  out += "rgb(";
  AppendDecimal(out, red);
  out += ',';
  AppendDecimal(out, green);
  out += ',';
  AppendDecimal(out, blue);
  out += ')';
}

// The palette's colour names, formatted once per process: the text of an index depends on nothing else.
struct PaletteNames {
  static constexpr std::size_t kCount = 256;
  char text[2][kCount][24];
  PaletteNames() {
    for (std::size_t i = 0; i < kCount; ++i) {
      FormatColorName(static_cast<std::uint16_t>(i), text[0][i], sizeof text[0][i], COLOR_TEXT_RGB);
      FormatColorName(static_cast<std::uint16_t>(i), text[1][i], sizeof text[1][i], COLOR_TEXT_HEX);
    }
  }
};

void AppendColourName(std::string& out, std::uint16_t index, bool hex) {
  static const PaletteNames names;
  if (index < PaletteNames::kCount) {
    out += names.text[hex ? 1 : 0][index];
    return;
  }
  char name[64] = {};
  FormatColorName(index, name, sizeof name, hex ? COLOR_TEXT_HEX : COLOR_TEXT_RGB);
  out += name;
}

void AppendColourText(std::string& out, const FONTID& f, const COLOR_VALUE* text_colour, bool hex) {
  if (text_colour && (text_colour->flags & COLOR_FLAG_RGB) &&
      (f.color == 0 || text_colour->red || text_colour->green || text_colour->blue)) {
    AppendRgb(out, text_colour->red, text_colour->green, text_colour->blue, hex);
    return;
  }
  AppendColourName(out, f.color, hex);
}

std::string ColourText(const FONTID& f, const COLOR_VALUE* text_colour, bool hex) {
  std::string text;
  AppendColourText(text, f, text_colour, hex);
  return text;
}

// The face text of a face id: its name in the item's font table, a symbol face replaced by SymbolFont
// with "ReplaceWingdings=" (setting the symbol-font selector), then the InitialFonts replacements.
// The item's name of a face id without its leading blanks (the first entry of the id), read in place.
std::string_view FaceName(const RenderContext* c, std::uint8_t face) {
  if (!c->item || !c->item->state) return {};
  const rtitem_state_info& state = *c->item->state;
  for (int i = 0; i < state.face_count && i < kFaceTableSize; ++i) {
    if (state.faces[i].face_id != face) continue;
    const char* name = state.faces[i].name;
    std::size_t at = 0;
    while (at < kFaceNameSize && name[at] == ' ') ++at;
    return std::string_view(name + at, ::strnlen(name + at, std::min<std::size_t>(kFaceNameSize - at, kFaceNameSize - 1)));
  }
  return {};
}

// The family byte of a face's entry in the item's font table (0 when it has none).
std::uint8_t FaceFamily(const RenderContext* c, std::uint8_t face) {
  if (!c->item || !c->item->state) return 0;
  const rtitem_state_info& state = *c->item->state;
  for (int i = 0; i < state.face_count && i < kFaceTableSize; ++i)
    if (state.faces[i].face_id == face) return state.faces[i].family;
  return 0;
}

// Only names beginning with these letters can be symbol faces ("Wingding...", "Webdings", "Symbol").
bool MayBeSymbolFace(std::string_view name) {
  return !name.empty() && (name[0] == 'W' || name[0] == 'w' || name[0] == 'S' || name[0] == 's');
}

// ASCII letters compared without case (as plat::EqualsNoCase does), inline for the per-run face lookup:
// a name against a zero-ended one in a fixed array, compared in place (a name of another length is told
// by the array's byte after `a`'s length, without measuring the array).
template <std::size_t N>
bool SameNameNoCase(std::string_view a, const char (&b)[N]) {
  if (a.size() > N) return false;
  if (a.size() < N && b[a.size()] != '\0') return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (y == '\0') return false;
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return a.size() == N || b[a.size()] == '\0';
}

// The face text read in place: it stays valid while the item's font table and the context's font
// options stay as they are.
std::string_view FaceTextView(RenderContext* c, std::uint8_t face, bool stop_at_first) {
  std::string_view text = FaceName(c, face);
  if ((c->OptionFlags6 & kOF6ReplaceWingdings) && MayBeSymbolFace(text)) {
    const int table = SymbolFontTableForFace(std::string(text).c_str());
    if (table) {
      c->symbol_font = static_cast<std::uint16_t>(table);
      text = std::string_view(c->SymbolFont, ::strnlen(c->SymbolFont, sizeof c->SymbolFont));
    }
  }
  for (std::size_t i = 0; i < std::size(c->InitialFonts) && c->InitialFonts[i][0]; ++i) {
    if (SameNameNoCase(text, c->InitialFonts[i])) {
      text = std::string_view(c->SubstituteFonts[i], ::strnlen(c->SubstituteFonts[i], sizeof c->SubstituteFonts[i]));
      if (stop_at_first) break;
    }
  }
  return text;
}

std::string FaceText(RenderContext* c, std::uint8_t face, bool stop_at_first) {
  return std::string(FaceTextView(c, face, stop_at_first));
}

// Calls `ascii` for each ASCII character of a stored (LMBCS) name and `other` with the code point of
// every other character (a control or a character outside ASCII).
template <class Ascii, class Other>
void ForEachCharacter(std::string_view text, Ascii ascii, Other other) {
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b >= 0x20 && b < 0x7F) {
      ascii(static_cast<char>(b));
      ++i;
      continue;
    }
    const plat::charset::LmbcsChar ch = plat::charset::DecodeLmbcsChar(text.substr(i));
    other(ch.code);
    i += ch.length ? ch.length : 1;
  }
}

// A stored name as an attribute value in `quote`s: markup characters as entities, characters outside
// ASCII as numeric references, controls and code points XML forbids left out.
std::string AttributeEscaped(std::string_view text, char quote) {
  std::string out;
  ForEachCharacter(
      text,
      [&](char ch) {
        switch (ch) {
          case '&': out += "&amp;"; break;
          case '<': out += "&lt;"; break;
          case '>': out += "&gt;"; break;
          case '"': out += "&quot;"; break;
          case '\'': out += quote == '\'' ? "&#39;" : "'"; break;
          default: out += ch;
        }
      },
      [&](char32_t code) {
        if (!IsForbiddenInMarkup(code)) out += FormatText("&#%u;", static_cast<unsigned>(code));
      });
  return out;
}

// The attribute tags of B8 (bold, italic, and with `all` underline and strikethrough; superscript and
// subscript), each pushed unless its closer is pending already.
void AttributeTags(RenderContext* c, const FONTID& f, bool all, std::string& out) {
  const bool strong = (c->OptionFlags1 & kOF1WAICompliant) || (c->OptionFlags4 & kOF4HybridFontTags);
  const auto tag = [&](bool on, const char* open, const char* close, std::initializer_list<const char*> pending) {
    if (!on) return;
    for (const char* p : pending)
      if (Pending(c, p)) return;
    out += open;
    PushCloseTag(c, 0, close);
  };
  tag(f.attrib & ATTRIB_BOLD, strong ? "<strong>" : "<b>", strong ? "</strong>" : "</b>", {"</b>", "</strong>"});
  tag(f.attrib & ATTRIB_ITALIC, strong ? "<em>" : "<i>", strong ? "</em>" : "</i>", {"</i>", "</em>"});
  if (all) {
    tag(f.attrib & ATTRIB_UNDERLINE, "<u>", "</u>", {"</u>"});
    tag(f.attrib & ATTRIB_STRIKE, "<strike>", "</strike>", {"</strike>", "</s>"});
  }
  tag(IsSuperscript(f), "<sup>", "</sup>", {"</sup>"});
  tag(IsSubscript(f), "<sub>", "</sub>", {"</sub>"});
}

void FontTagForm(RenderContext* c, const FONTID& f, const COLOR_VALUE* text_colour, int force_size, int rtl,
                 std::string& out) {
  const FONTID base = Base(c);
  const std::uint32_t o3 = c->OptionFlags3;
  const bool colour = !(o3 & kOF3SuppressColour) && (c->ForceFontColor || f.color != base.color || text_colour);
  const bool face = !(o3 & kOF3SuppressFace) && (c->ForceFontFace || f.face != base.face);
  const bool size = !(o3 & kOF3SuppressSize) && (c->ForceFontSize || force_size ||
                                                 HtmlFontSize(c, f.size) != HtmlFontSize(c, base.size));
  if (colour || face || size) {
    const bool basefont =
        (c->OptionFlags1 & kOF1StandardFontTags) && !(c->OptionFlags1 & kOF1Generation) && c->base_font_switch;
    out += basefont ? "<basefont" : "<font";
    if (!(o3 & kOF3SuppressColour) && (c->ForceFontColor || f.color != base.color)) {
      out += " color='";
      AppendColourText(out, f, text_colour, true);
      out += '\'';
    }
    if (size) {
      out += " size='";
      AppendDecimal(out, HtmlFontSize(c, f.size));
      out += '\'';
    }
    if (face) {
      const std::string name = FaceText(c, f.face, false);
      if (!name.empty()) out += " face='" + SingleQuotedAttributeText(name) + "'";
    }
    if (rtl) {
      out += " dir='rtl'";
      c->ForceDirection = 1;
    } else if (c->ForceDirection) {
      out += " dir='ltr'";
    }
    if (basefont) {
      out += c->OutputFormat == 4 ? " />" : ">";
    } else {
      out += ">";
      PushCloseTag(c, 0, "</font>");
    }
  }
  if (f.attrib != DefaultAttributes(c) && !(o3 & kOF3SuppressAttributes)) AttributeTags(c, f, true, out);
}

// "font-size:<n>pt; ".
void AppendPointSize(std::string& out, int size) {
  out += "font-size:";
  AppendDecimal(out, size);
  out += "pt; ";
}

void AppendSizeText(std::string& out, const RenderContext* c, int size) {
  if ((c->OptionFlags5 & kOF5RelativeSize) && (c->OptionFlags5 & kOF5RelativePercent)) {
    out += "font-size:";
    AppendDecimal(out, static_cast<long>(size) * 10);
    out += "%; ";
  } else if (c->OptionFlags5 & kOF5RelativeSize) {
    out += FormatText("font-size:%3.1fem; ", size / 10.0);
  } else {
    AppendPointSize(out, size);
  }
}

void Improved(RenderContext* c) {
  if (c->OptionFlags4 & kOF4LogImprovements) ++c->improvement_count;
}

// True when a face name may stand bare after "font-family:": one or more CSS identifiers (ASCII letters,
// digits, '-' and '_', none starting with a digit or with '-' and a digit) separated by single blanks, and
// not one of the keywords that mean something else there. Any other name must be a CSS string: a bare
// "3 of 9 Barcode" makes the browser drop the whole declaration.
bool IsBareFamilyName(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ') return false;
  const auto letter = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; };
  const auto digit = [](char ch) { return ch >= '0' && ch <= '9'; };
  std::size_t words = 0;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t blank = std::min(name.find(' ', at), name.size());
    const std::string_view word = name.substr(at, blank - at);
    if (word.empty()) return false;  // two blanks in a row
    const std::string_view rest = word.front() == '-' ? word.substr(1) : word;
    if (rest.empty() || !(letter(rest.front()) || rest.front() == '-')) return false;
    for (char ch : word)
      if (!letter(ch) && !digit(ch) && ch != '-') return false;
    ++words;
    at = blank + 1;
  }
  if (words == 1) {
    for (const char* keyword : {"inherit", "initial", "unset", "default", "revert", "revert-layer"})
      if (name.size() == std::strlen(keyword) &&
          std::equal(name.begin(), name.end(), keyword,
                     [](char a, char b) { return (a >= 'A' && a <= 'Z' ? a + 32 : a) == b; }))
        return false;
  }
  return true;
}

// A face name as a CSS string in single quotes; quotes, backslashes, markup characters and every
// character outside ASCII as CSS escapes, so that the value can neither end the string nor the attribute
// around it.
std::string QuotedFamilyName(std::string_view face) {
  std::string out = "'";
  ForEachCharacter(
      face,
      [&](char ch) {
        if (ch == '\'' || ch == '\\' || ch == '"' || ch == '<' || ch == '>' || ch == '&' || ch == ';' || ch == ',')
          out += FormatText("\\%x ", static_cast<unsigned char>(ch));
        else
          out += ch;
      },
      [&](char32_t code) {
        if (code && !IsForbiddenInMarkup(code)) out += FormatText("\\%x ", static_cast<unsigned>(code));
      });
  return out + "'";
}

// CssFontFamilyText appended to `out`; a single plain name is appended as it stands without a copy.
void AppendCssFontFamily(std::string& out, std::string_view face) {
  if (face.find(',') == std::string_view::npos && IsBareFamilyName(face)) out.append(face);
  else out += CssFontFamilyText(face);
}

// Span openings already built on this thread, so that a repeated font costs a lookup and a copy. An
// opening is kept only when everything it is built from is in its key: the run's and the page's fonts,
// the text colour, the flags and options the opening reads, the stored face name it names (checked
// again on every use, since an item's font table may change) and the context's face replacement names
// (a copy of them is kept beside the entries; entries made with other names are dropped). A kept opening
// brings back the symbol-font selector its face set. Openings with other side effects than their
// "</span>" closer and that selector (buttons, right-to-left runs, text effects) and those with a
// language or background part are always built.
class SpanOpenings {
 public:
  struct Key {
    FONTID font, base;
    std::uint16_t colour_flags = 0;
    std::uint8_t red = 0, green = 0, blue = 0, has_colour = 0;
    std::uint32_t bits = 0, options3 = 0, options4 = 0, options5 = 0, options6 = 0;
    const char* curly_open = nullptr;
    const char* curly_close = nullptr;
    std::uint8_t family = 0;  // the family byte of the run's face
    bool operator==(const Key&) const = default;
  };

  static Key KeyOf(const RenderContext* c, const FONTID& f, const FONTID& base, const COLOR_VALUE* text_colour,
                   int force_size, int no_decoration) {
    Key key;
    key.font = f;
    key.base = base;
    if (text_colour) {
      key.colour_flags = text_colour->flags;
      key.red = text_colour->red;
      key.green = text_colour->green;
      key.blue = text_colour->blue;
      key.has_colour = 1;
    }
    key.bits = (force_size ? 0x1u : 0) | (no_decoration ? 0x2u : 0) | (c->ForceFontSize ? 0x4u : 0) |
               (c->ForceFontColor ? 0x8u : 0) | (c->ForceFontFace ? 0x10u : 0) | (c->ForceDirection ? 0x20u : 0) |
               (c->link_anchor ? 0x40u : 0) | (static_cast<std::uint32_t>(c->Css3Flags & 0x3) << 8);
    key.options3 = c->OptionFlags3 & (kOF3SuppressFace | kOF3SuppressSize | kOF3SuppressAttributes | kOF3SuppressColour);
    key.options4 = c->OptionFlags4 & kOF4HybridFontTags;
    key.options6 = c->OptionFlags6 & kOF6ReplaceWingdings;
    key.options5 = c->OptionFlags5 & (kOF5RelativeSize | kOF5RelativePercent);
    key.curly_open = c->CurlyOpen;
    key.curly_close = c->CurlyClose;
    key.family = FaceFamily(c, f.face);
    return key;
  }

  // An opening's text and the symbol-font selector its face set (0 for none).
  struct Opening {
    std::string text;
    std::uint16_t symbol_font = 0;
  };

  // The kept opening for `key`, or null. `face` is the stored name of the run's face.
  static const Opening* Find(RenderContext* c, const Key& key, std::string_view face) {
    Cache& cache = Get();
    for (Entry& e : cache.entries) {
      if (!e.used || !(e.key == key)) continue;
      if (e.uses_face) {
        if (std::string_view(e.face, e.face_length) != face) return nullptr;
        if (!cache.SameNames(c)) return nullptr;
        // The names match the kept copy of this generation: no need to compare them again until the
        // kept copy or the context's options change.
        c->span_names_generation = cache.generation;
      }
      return &e.opening;
    }
    return nullptr;
  }

  static void Keep(const RenderContext* c, const Key& key, std::string_view face, bool uses_face,
                   const std::string& text, std::uint16_t symbol_font) {
    Cache& cache = Get();
    if (uses_face && !cache.SameNames(c)) {
      for (Entry& e : cache.entries) e.used = false;
      std::memcpy(cache.names, c->InitialFonts, sizeof cache.names);
      cache.names_set = true;
      cache.generation = NextGeneration();
    }
    if (uses_face && face.size() > sizeof(Entry::face)) return;
    Entry& e = cache.entries[cache.next];
    cache.next = (cache.next + 1) % kEntries;
    e.used = true;
    e.key = key;
    e.uses_face = uses_face;
    e.face_length = uses_face ? face.size() : 0;
    if (uses_face && !face.empty()) std::memcpy(e.face, face.data(), face.size());  // an empty view may have no address
    e.opening.text = text;
    e.opening.symbol_font = symbol_font;
  }

 private:
  static constexpr std::size_t kEntries = 16;
  // The context's face replacement names, kept as one block.
  static constexpr std::size_t kNamesBytes =
      sizeof(RenderContext::InitialFonts) + sizeof(RenderContext::SubstituteFonts) + sizeof(RenderContext::SymbolFont);
  static_assert(offsetof(RenderContext, SubstituteFonts) ==
                    offsetof(RenderContext, InitialFonts) + sizeof(RenderContext::InitialFonts) &&
                offsetof(RenderContext, SymbolFont) ==
                    offsetof(RenderContext, SubstituteFonts) + sizeof(RenderContext::SubstituteFonts));
  struct Entry {
    Key key;
    bool used = false;
    bool uses_face = false;
    std::size_t face_length = 0;
    char face[kFaceNameSize] = {};
    Opening opening;
  };
  struct Cache {
    Entry entries[kEntries];
    std::size_t next = 0;
    char names[kNamesBytes] = {};
    bool names_set = false;
    // Each copy of names taken on any thread has its own number, never 0; a context that holds the
    // number of this copy was found to have the same names (the option parser and the reset of a
    // rendering set its number back to 0, so its names cannot have changed since).
    std::uint32_t generation = 0;
    bool SameNames(const RenderContext* c) const {
      if (!names_set) return false;
      if (generation != 0 && c->span_names_generation == generation) return true;
      return std::memcmp(names, c->InitialFonts, sizeof names) == 0;
    }
  };
  static std::uint32_t NextGeneration() {
    static std::atomic<std::uint32_t> counter{0};
    std::uint32_t n = counter.fetch_add(1, std::memory_order_relaxed) + 1;
    if (n == 0) n = counter.fetch_add(1, std::memory_order_relaxed) + 1;  // 0 stands for "not checked"
    return n;
  }
  static Cache& Get() {
    thread_local Cache cache;
    return cache;
  }
};

void SpanForm(RenderContext* c, const FONTID& f, const COLOR_VALUE* text_colour, const COLOR_VALUE* background,
              int force_size, int rtl, int no_decoration, int no_span, std::string& out) {
  const FONTID base = Base(c);
  const FONTID last = c->last_font;
  const std::uint32_t o3 = c->OptionFlags3;
  const bool keep_face = (o3 & kOF3SuppressFace) != 0;
  const bool keep_colour = (o3 & kOF3SuppressColour) != 0;
  const bool keep_size = (o3 & kOF3SuppressSize) != 0;
  if (!no_span && Pending(c, "</span>") &&
      ((!keep_face && f.face != last.face) || (!keep_colour && (f.color != last.color || text_colour)) ||
       (!keep_size && f.size != last.size)))
    PopCloseTags(c, 0, "</span>", 1, 0, 0, 0, 0);  // found pending just now
  if (const auto* rule = static_cast<const CssRule*>(c->named_style_rule); rule && rule->FontId) {
    const std::uint32_t id = rule->FontId;
    c->last_font = FONTID{static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8),
                          static_cast<std::uint8_t>(id >> 16), static_cast<std::uint8_t>(id >> 24)};
    return;
  }
  const bool forced = c->ForceFontFace || c->ForceFontSize || c->ForceFontColor || force_size;
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  // A right-to-left run, and every run after one, carries its direction even in the base font.
  const bool same_as_base = f == base && !text_colour && !rtl && !c->ForceDirection;
  const bool same_as_open = IsCloseTagPending(c, 0, "</span>", 1) && f == last && !text_colour && !rtl &&
                            !c->ForceDirection;
  // Closers of attribute tags that the last font had and this one has not go before the new opening.
  std::string closers;
  ScratchText opening_text;
  std::string& opening = opening_text.text();
  if (!(same_as_base && !forced) && !same_as_open) {
    const auto* button = static_cast<const cdrecord_info*>(c->current_button);
    const bool is_button = background && button && button->signature == kSigButton;
    const bool has_lang = c->language_span_open && c->language_name[0];
    // A kept opening needs none of the work below.
    const bool keep = !is_button && !has_lang && !no_span && !background && !rtl &&
                      !((c->Css3Flags & 0x2) && (f.attrib & ATTRIB_EFFECT));
    const bool uses_face = (c->ForceFontFace || f.face != base.face) && !keep_face;
    const std::string_view stored_face = keep && uses_face ? FaceName(c, f.face) : std::string_view();
    SpanOpenings::Key key;
    const SpanOpenings::Opening* kept = nullptr;
    if (keep) {
      key = SpanOpenings::KeyOf(c, f, base, text_colour, force_size, no_decoration);
      kept = SpanOpenings::Find(c, key, stored_face);
    }
    if (kept) {
      if (kept->symbol_font) c->symbol_font = kept->symbol_font;
      opening = kept->text;
      if (!opening.empty()) PushCloseTag(c, 0, "</span>");
    } else {
      const std::string lang = has_lang ? "lang=\"" + AttributeEscaped(c->language_name, '"') + "\" " : std::string();
      if (is_button) {
        opening = (c->OptionFlags6 & kOF6TextButtons) ? "<div class='buttonbg' bgcolor='#e4e4e4'><span "
                                                      : "<button disabled=\"disabled\" type=\"button\" ";
        opening += lang;
        opening += FormatText("style=\"%sbackground-color:#e4e4e4;", c->CurlyOpen ? c->CurlyOpen : "");
        const std::uint16_t flags = button->data && button->record_length >= 6 ? LoadU16(button->data + 4) : 0;
        if (flags & 0x1000) opening += "border-radius: 6px;";
        else if (flags & 0x2000) opening += "border-radius: 0px;";
      } else if (!no_span) {
        opening.reserve(160);
        opening += "<span ";
        opening += lang;
        if (epub && rtl) opening += "dir=\"rtl\" ";
        else if (epub && c->ForceDirection) opening += "dir=\"ltr\" ";
        opening += "style=\"";
        if (c->CurlyOpen) opening += c->CurlyOpen;
      }
      const bool sup_sub = IsSuperscript(f) || IsSubscript(f);
      if (c->ForceFontSize || force_size || f.size != base.size) {
        if (sup_sub && !(c->OptionFlags5 & kOF5RelativeSize)) AppendPointSize(opening, f.size * 8 / 10);
        else AppendSizeText(opening, c, f.size);
      } else if (sup_sub) {
        AppendPointSize(opening, base.size * 8 / 10);
      }
      const bool rgba = (c->Css3Flags & 0x1) != 0;
      if (text_colour && (text_colour->flags & 0xE000)) {
        opening += "background:";
        if (text_colour->flags & 0x8000) opening += rgba ? "rgba(255,255,194,0.7);" : "#ffffc2;";
        else if (text_colour->flags & 0x4000) opening += rgba ? "rgba(255,224,230,0.7);" : "#ffe0e6;";
        else opening += rgba ? "rgba(224,255,255,0.7);" : "#e0ffff;";
      }
      if (c->ForceFontColor || f.color != base.color) {
        opening += "color:";
        AppendColourText(opening, f, text_colour, false);
        opening += "; ";
      }
      if (background) {
        opening += "background-color: ";
        AppendRgb(opening, background->red, background->green, background->blue, false);
        opening += ';';
      }
      if (!(c->OptionFlags4 & kOF4HybridFontTags)) {
        const bool underline = f.attrib & ATTRIB_UNDERLINE;
        const bool strike = f.attrib & ATTRIB_STRIKE;
        if (f.attrib != base.attrib) {
          if (!no_decoration) {
            if (underline && strike) opening += "text-decoration:underline line-through; ";
            else if (underline) opening += "text-decoration:underline; ";
            else if (strike) opening += "text-decoration:line-through; ";
            else if (c->link_anchor) opening += "text-decoration:none; ";
          }
          if ((c->Css3Flags & 0x2) && (f.attrib & ATTRIB_EFFECT)) {
            const char* shade = rgba ? "rgba(0,0,0,.2)" : "#888888";
            const std::uint8_t effect = f.attrib & 0xB0;
            if (effect == 0x90) opening += FormatText("text-shadow:1px 0px 1px %s;", shade);
            else if (effect == 0xA0) opening += FormatText("text-shadow: -1px -1px 1px %s;", shade);
            else opening += FormatText("text-shadow:2px 2px 1px %s;", shade);
            Improved(c);
          }
        } else if (c->link_anchor && !underline) {
          opening += "text-decoration:none;";
        }
      }
      if ((c->ForceFontFace || f.face != base.face) && !keep_face) {
        const std::string_view name = FaceTextView(c, f.face, true);
        if (!name.empty()) {
          opening += "font-family: ";
          AppendCssFontFamily(opening, name);
          if (const std::string_view generic = GenericFamily(c, f.face); !generic.empty()) {
            opening += ", ";
            opening += generic;
          }
          opening += ';';
        }
      }
      // A book's pages state direction by the dir attribute (written above): their style sheets may not
      // set it, and a later run needs no statement of its own.
      if (epub) {
      } else if (rtl) {
        opening += "direction:rtl;";
        c->ForceDirection = 1;
      } else if (c->ForceDirection) {
        opening += "direction:ltr;";
      }
      if (opening.size() <= 14) {
        opening.clear();  // an opening with nothing in it
      } else if (!no_span || is_button) {
        opening += c->CurlyClose ? c->CurlyClose : "";
        opening += "\"";
        if (epub && opening.ends_with(" style=\"\"")) opening.resize(opening.size() - 9);  // only its dir
        const auto* record = static_cast<const cdrecord_info*>(c->record_);
        if (is_button) {
          opening += ">";
          if (c->OptionFlags6 & kOF6TextButtons) {
            PushCloseTag(c, 0, "</div>");
            PushCloseTag(c, 0, "</span>");
          } else {
            PushCloseTag(c, 0, "</button>");
          }
        } else if (background && record && record->signature == kSigEmbeddedControl) {
          opening += " />";
        } else {
          opening += ">";
          PushCloseTag(c, 0, "</span>");
        }
      }
      if (keep) SpanOpenings::Keep(c, key, stored_face, uses_face, opening, c->symbol_font);
    }
  }
  if (!no_span) {
    const auto close_if = [&](bool had, const char* tag, const char* alt) {
      if (!had) return;
      if (Pending(c, tag)) PopCloseTags(c, 0, tag, 1, 0, &closers, 0, 0, 0);
      else if (alt && Pending(c, alt)) PopCloseTags(c, 0, alt, 1, 1, &closers, 0, 0, 0);
    };
    close_if((last.attrib & ATTRIB_BOLD) && !(f.attrib & ATTRIB_BOLD), "</b>", "</strong>");
    close_if((last.attrib & ATTRIB_ITALIC) && !(f.attrib & ATTRIB_ITALIC), "</i>", "</em>");
    close_if(IsSuperscript(last) && !IsSuperscript(f), "</sup>", nullptr);
    close_if(IsSubscript(last) && !IsSubscript(f), "</sub>", nullptr);
  }
  out += closers;
  out += opening;
  const auto* record = static_cast<const cdrecord_info*>(c->record_);
  if ((c->OptionFlags4 & kOF4AddFontColor) && !no_span && record &&
      (record->signature == SIG_CD_TEXT || record->signature == SIG_CD_TEXT_ALT) &&
      (c->ForceFontColor || f.color != base.color)) {
    out += "<font color='" + ColourText(f, text_colour, true) + "'>";
    PushCloseTag(c, 0, "</font>");
  }
  if (!no_span && f.attrib != base.attrib) AttributeTags(c, f, false, out);
}

}  // namespace

std::string SingleQuotedAttributeText(std::string_view text) { return AttributeEscaped(text, '\''); }

std::string CssFontFamilyText(std::string_view face) {
  // The substitute and symbol fonts of the options are CSS font lists ("Courier New,monospace"): each
  // name of the list is written on its own, so that the browser reads a list and not one unknown name.
  std::string out;
  while (true) {
    const std::size_t comma = face.find(',');
    std::string_view name = face.substr(0, comma);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (!name.empty()) {
      if (!out.empty()) out += ", ";
      if (IsBareFamilyName(name)) out.append(name);
      else out += QuotedFamilyName(name);
    }
    if (comma == std::string_view::npos) break;
    face.remove_prefix(comma + 1);
  }
  return out;
}

int HtmlFontSize(const RenderContext* c, std::uint8_t size) {
  static constexpr std::uint16_t kDefaults[6] = {8, 10, 12, 14, 18, 24};
  for (int i = 0; i < 6; ++i) {
    const std::uint16_t limit = c && c->FontSizes[i] ? c->FontSizes[i] : kDefaults[i];
    if (size <= limit) return i + 1;
  }
  return 7;
}

std::string_view GenericFamily(const RenderContext* c, std::uint8_t face) {
  if (!c) return {};
  switch (FaceFamily(c, face) & 0xF0) {
    case 0x10: return "serif";
    case 0x20: return "sans-serif";
    case 0x30: return "monospace";
    case 0x40: return "cursive";
    case 0x50: return "fantasy";
    default: return {};
  }
}

std::string RunFaceText(RenderContext* c, std::uint8_t face) { return c ? FaceText(c, face, true) : std::string(); }

std::uint16_t ProcessXMLFont(const FONTID* font, const COLOR_VALUE* text_colour, const COLOR_VALUE* background,
                             RenderContext* c, int no_append, int force_size, int rtl, int no_decoration,
                             int no_span) {
  if (!c) return 0;
  if (c->session) c->session->work_buffer1[0] = '\0';
  c->symbol_font = 0;
  const FONTID f = font ? *font : Base(c);
  ScratchText out_text;
  std::string& out = out_text.text();
  const auto* record = static_cast<const cdrecord_info*>(c->record_);
  const bool button = record && record->signature == kSigButton;
  if ((c->OptionFlags3 & 0xF000) == 0xF000 && !button) {
    // Fonts suppressed altogether.
  } else if (c->OptionFlags1 & kOF1StandardFontTags || c->OptionFlags4 & kOF4HybridFontTags) {
    FontTagForm(c, f, text_colour, force_size, rtl, out);
  } else {
    const bool named = c->named_style_rule && static_cast<const CssRule*>(c->named_style_rule)->FontId;
    SpanForm(c, f, text_colour, background, force_size, rtl, no_decoration, no_span, out);
    if (named) return 0;
  }
  ToWorkBuffer(c, out);
  if (!no_append && !out.empty()) WriteMarkup(c, out);
  c->last_font = f;
  return 0;
}

std::uint16_t ProcessXMLBorder(const cdrecord_info* record, RenderContext* c) {
  if (!c) return 0;
  std::string out = " ";
  if (record && record->data) {
    std::uint8_t data[48] = {};
    std::memcpy(data, record->data, std::min<std::size_t>(record->record_length, sizeof data));
    const auto u16 = [&data](int at) { return LoadU16(data + at); };
    const std::uint16_t style = u16(8);
    const unsigned top = u16(10), left = u16(12), bottom = u16(14), right = u16(16);
    const bool shadow = (u16(22) & 0x0001) != 0;
    const unsigned shadow_width = u16(24);
    const bool box = (c->Css3Flags & 0x4) != 0;
    const bool rgba = (c->Css3Flags & 0x1) != 0;
    const bool equal = top == left && left == bottom && bottom == right;
    static constexpr const char* kStyles[] = {"none", "solid", "double", "inset", "outset",
                                              "ridge", "groove", "dotted", "dashed"};
    out += "border-style:";
    if (shadow && style <= 1) {
      out += "inset";
    } else if (style == 0) {
      out += "none";
    } else {
      const char* name = style <= 8 ? kStyles[style] : "solid";
      if (equal) out += name;
      else
        out += FormatText("%s %s %s %s", top ? name : "none", right ? name : "none", bottom ? name : "none",
                      left ? name : "none");
    }
    out += ";";
    if (shadow && box) {
      out += FormatText("box-shadow: %dpx %dpx %dpx #888888;", shadow_width / 2, shadow_width / 2, shadow_width / 3);
      Improved(c);
    }
    const std::uint16_t colour_flags = u16(42);
    const bool black = data[44] == 0 && data[45] == 0 && data[46] == 0;
    if (!shadow || !black) {
      if (colour_flags & COLOR_FLAG_RGB) out += FormatText("border-color:rgb(%d,%d,%d);", data[44], data[45], data[46]);
      else if (shadow && !box)
        out += rgba ? "border-color:rgba(211,211,211,0.5);" : "border-color:rgb(211,211,211);";
    } else if (!box) {
      out += rgba ? "border-color:rgba(211,211,211,0.5);" : "border-color:rgb(211,211,211);";
    }
    if (equal) {
      if (box) out += FormatText("border-width: %upx %upx %upx %upx;", top, right, bottom, left);
      else if (shadow && top <= 11) out += FormatText("border-width: %upx %upx %upx %upx;", top, 6u, 6u, top);
      else out += FormatText("border-width:%upx;", top);
    } else if (!shadow) {
      out += FormatText("border-width: %upx %upx %upx %upx;", top, right, bottom, left);
    } else if (!box) {
      out += "border-width:0px 6px 6px 0px;";
    }
    const auto box_sides = [&out](const char* one, const char* four, unsigned t, unsigned l, unsigned b, unsigned r) {
      if (t == l && l == b && b == r) {
        if (t) out += FormatText(one, t);
      } else if (t + l + b + r) {
        out += FormatText(four, t, r, b, l);
      }
    };
    box_sides("margin:%upx;", "margin: %upx %upx %upx %upx;", u16(34), u16(36), u16(38), u16(40));
    box_sides("padding:%upx;", "padding: %upx %upx %upx %upx;", u16(26), u16(28), u16(30), u16(32));
  }
  ToWorkBuffer(c, out);
  return 0;
}

HtmlAttributeTexts ReadHtmlAttributeTexts(const cdrecord_info* r) {
  HtmlAttributeTexts t;
  if (!r || !r->data) return t;
  const std::uint32_t length = r->record_length;
  const auto u16 = [&](std::uint32_t at) -> std::uint32_t { return length >= at + 2 ? LoadU16(r->data + at) : 0; };
  const std::uint32_t lengths[6] = {u16(4), u16(6), u16(8), u16(10), u16(12), u16(14)};
  std::string_view* fields[6] = {&t.id, &t.class_name, &t.style, &t.title, &t.other, &t.name};
  std::uint32_t at = 26;
  for (int i = 0; i < 6; ++i) {
    const std::uint32_t start = std::min(at, length);
    const std::uint32_t n = std::min(lengths[i], length - start);
    *fields[i] = std::string_view(reinterpret_cast<const char*>(r->data) + start, n);
    at += lengths[i];
  }
  return t;
}

bool ReadsAsAttributes(std::string_view text) {
  const auto name_start = [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_'; };
  const auto name_char = [&](char ch) {
    return name_start(ch) || (ch >= '0' && ch <= '9') || ch == '-' || ch == ':' || ch == '.';
  };
  const auto space = [](char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; };
  // '&' only as the start of a character reference.
  const auto reference_at = [&text](std::size_t i) {
    std::size_t j = i + 1;
    if (j < text.size() && text[j] == '#') ++j;
    const std::size_t first = j;
    while (j < text.size() && std::isalnum(static_cast<unsigned char>(text[j]))) ++j;
    return j > first && j < text.size() && text[j] == ';';
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  bool any = false;
  while (i < n) {
    while (i < n && space(text[i])) ++i;
    if (i == n) break;
    if (!name_start(text[i])) return false;
    while (i < n && name_char(text[i])) ++i;
    any = true;
    std::size_t j = i;
    while (j < n && space(text[j])) ++j;
    if (j < n && text[j] == '=') {
      i = j + 1;
      while (i < n && space(text[i])) ++i;
      if (i == n) return false;
      if (text[i] == '"' || text[i] == '\'') {
        const char quote = text[i++];
        while (i < n && text[i] != quote) {
          if (text[i] == '<' || (text[i] == '&' && !reference_at(i))) return false;
          ++i;
        }
        if (i == n) return false;
        ++i;
      } else {
        const std::size_t start = i;
        while (i < n && !space(text[i])) {
          const char ch = text[i];
          if (ch == '"' || ch == '\'' || ch == '<' || ch == '>' || ch == '=' || ch == '`' ||
              (ch == '&' && !reference_at(i)))
            return false;
          ++i;
        }
        if (i == start) return false;
      }
    } else {
      i = j;
    }
    if (i < n && !space(text[i])) return false;
  }
  return any;
}

std::uint16_t ProcessXMLAttributes(const cdrecord_info* record, RenderContext* c, std::string* other_copy,
                                   std::string* style_out) {
  if (!c || !record) return 0;
  const HtmlAttributeTexts t = ReadHtmlAttributeTexts(record);
  std::uint16_t s = 0;
  const auto attribute = [&](const char* open, std::string_view value) {
    if (s || value.empty()) return;
    s = WriteMarkup(c, open);
    if (!s) s = AppendEscapedText(c, value.data(), static_cast<std::uint32_t>(value.size()), 1, 0, 0, 0, 0);
    if (!s) s = WriteMarkup(c, "\"");
  };
  attribute(" id=\"", t.id);
  attribute(" name=\"", t.name);
  attribute(" class=\"", t.class_name);
  if (!t.style.empty()) {
    if (style_out) {
      std::vector<char> escaped(t.style.size() * 10 + 16);
      EscapeTextToBuffer(c, t.style.data(), static_cast<std::uint32_t>(t.style.size()), escaped.data(),
                         static_cast<std::uint32_t>(escaped.size()), 1, 0, 0, 0, 0, 0, 1);
      style_out->append(escaped.data());
    } else {
      attribute(" style=\"", t.style);
    }
  }
  attribute(" title=\"", t.title);
  if (s || t.other.empty()) return s;
  std::string other;
  const auto strip = [](std::string& text) {
    static constexpr const char* kPseudo[] = {"Caption=", "ZaltoDataTable=", "ZaltoTH=", "ZaltoTHEAD=",
                                              "ZaltoTBODY=", "ZaltoTFOOT=", "src="};
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    for (const char* key : kPseudo) {
      if (!buffer[0]) break;
      RemovePropertyFromString(buffer.data(), key);
    }
    text = buffer.data();
  };
  if (other_copy) {
    strip(*other_copy);
    other = *other_copy;
  } else if (c->OptionFlags3 & kOF3AutoQuoteHTMLParams) {
    // Values written without quotes get double quotes; markup characters become entities.
    bool open = false;
    for (std::size_t i = 0; i < t.other.size(); ++i) {
      const char ch = t.other[i];
      const char next = i + 1 < t.other.size() ? t.other[i + 1] : '\0';
      if (ch == '<') other += "&lt;";
      else if (ch == '>') other += "&gt;";
      else if (open && ch == ' ') {
        other += "\" ";
        open = false;
      } else if (open && (ch == '"' || ch == '\'')) other += "&quot;";
      else if (!open && ch == '=' && next != '"' && next != '\'') {
        other += "=\"";
        open = true;
      } else other += ch;
    }
    if (open) other += '"';
  } else {
    other.assign(t.other);
    strip(other);
  }
  if (other.empty()) return 0;
  if (!ReadsAsAttributes(other)) {
    plat::LogEvent(0, "Attribute text left out of the page: it does not read as attributes");
    return 0;
  }
  if (other.front() != ' ') s = WriteMarkup(c, " ");
  if (!s) s = WriteMarkup(c, other);
  return s;
}

int IsKnownLinkTarget(const RenderContext* c, const char* target, std::uint16_t length) {
  if (!c || !target || !length) return 0;
  if (target[0] != '_') return (c->OptionFlags5 & kOF5Epub) ? 0 : 1;
  const std::string_view t(target, ::strnlen(target, length));
  for (const char* known : {"_blank", "_top", "_self", "_parent"})
    if (t.size() == std::strlen(known) && plat::EqualsNoCase(t, known)) return 1;
  return 0;
}
