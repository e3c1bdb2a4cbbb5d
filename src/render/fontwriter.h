// Fonts, borders and element attributes: the one writer of font markup (a span with a style attribute,
// or classic font tags) for a text run, the CSS text of a border record, the id/name/class/style/title
// attributes of an HTML attribute record with its remaining attribute text, the HTML font size of a
// point size and the test whether a link target name may be written.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "richtext/records/colors.h"
#include "richtext/records/fonts.h"

struct RenderContext;
struct cdrecord_info;

// Builds the font opening of a run in the session's first work buffer, pushes its closing tags, writes
// the opening at the output cursor unless `no_append` is set and remembers the font as the last one
// written. With `no_span` (span form) the work buffer holds only the CSS declarations. Returns 0.
std::uint16_t ProcessXMLFont(const FONTID* font, const COLOR_VALUE* text_colour, const COLOR_VALUE* background,
                             RenderContext* context, int no_append, int force_size, int rtl, int no_decoration,
                             int no_span);

// HTML font size 1 to 7 of a point size, by the context's FontSizes (8, 10, 12, 14, 18, 24 by default).
int HtmlFontSize(const RenderContext* context, std::uint8_t size);

// The CSS text of a border record (0xFFFC) in the session's first work buffer, beginning with a blank;
// only the blank without a record. Returns 0.
std::uint16_t ProcessXMLBorder(const cdrecord_info* record, RenderContext* context);

// The attributes of an HTML attribute record (0xFF7A, 0xFF7B) at the output cursor. `other_copy`, when
// given, is the caller's copy of the record's other text (the pseudo-attributes are removed from it);
// with `style_out` the style text goes there (escaped) instead of into a style attribute. Returns 0, or
// 263 when the output cannot take it.
std::uint16_t ProcessXMLAttributes(const cdrecord_info* record, RenderContext* context, std::string* other_copy,
                                   std::string* style_out);

// 1 when a link target may be written: plain frame names (not in EPUB renderings) and "_blank", "_top",
// "_self", "_parent" in any letter case; else 0.
int IsKnownLinkTarget(const RenderContext* context, const char* target, std::uint16_t length);

// The texts of an HTML attribute record, each bounded by the record's length (a short record reads as
// zero-filled: the texts it does not hold are empty).
struct HtmlAttributeTexts {
  std::string_view id, class_name, style, title, other, name;
};
HtmlAttributeTexts ReadHtmlAttributeTexts(const cdrecord_info* record);

// True when `text` reads as attributes: names, '=' and quoted or bare values, quotes closed, no '<' or
// '>' outside quotes.
bool ReadsAsAttributes(std::string_view text);

// A stored (LMBCS) face name or font list ("Courier New,monospace") for "font-family:", each name of the
// list bare when it is CSS identifiers separated by blanks, else a CSS string with CSS escapes; and a
// stored text as an attribute value in single or double
// quotes (markup characters as entities, characters outside ASCII as numeric references). Both are
// ASCII, so they hold in every output character set.
std::string CssFontFamilyText(std::string_view face);
std::string SingleQuotedAttributeText(std::string_view text);

// The face text of a font id as a run's font writes it: the name in the item's font table, a Wingdings,
// Webdings or Symbol face replaced by `SymbolFont` under "ReplaceWingdings=" (setting the symbol-font
// selector), then the first matching InitialFonts to SubstituteFonts replacement.
std::string RunFaceText(RenderContext* context, std::uint8_t face);
// The generic CSS family that the family byte of a face's font-table entry names (roman "serif", swiss
// "sans-serif", modern "monospace", script "cursive", decorative "fantasy"), "" when it names none. It
// follows the face's name in "font-family:", so that a face the reader lacks falls back to its kind.
std::string_view GenericFamily(const RenderContext* context, std::uint8_t face);
