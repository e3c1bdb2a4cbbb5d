// Paragraph and border property texts (see paraprops.h).
#include "htmlimport/paraprops.h"
#include "htmlimport/walk.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "htmlimport/attributes.h"
#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/numbertext.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "session/utilities.h"

namespace {

// The 128-byte limit cuts a longer text as snprintf would. A format with one conversion takes `a`
// and leaves `b` unread, which is why some callers pass 0 for it.
void Append(std::string* text, const char* format, double a, double b) { AppendFixedFormat(text, 128, format, {a, b}); }

// A CSS property of the node alone, with the rule lists. `letters` are the node's ChainStyleLetters (or
// kAllStyleLetters): a property whose first letter is not among them is found nowhere on the chain.
void Own(htmlimport_info* import, cleaner_node_info* node, const char* property, StyleValue* out, int inherit = 0,
         std::uint32_t letters = kAllStyleLetters) {
  // The reset comes before the letter test, so a property filtered out leaves `out` empty, which
  // callers read as "not declared".
  out->Reset();
  if ((letters & StyleLetterBit(property)) == 0) return;
  out->text = StyleAttrElem(node, property, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, inherit,
                            &out->allocated, import->style_rules);
}

// Spacing words of a value: 1.5em is double, 0.5em one and a half, other lengths by their inches. A
// margin of 1em is double too: that is what the renderer writes for double spacing above or below, and
// by its inches (0.15in) it would come back as one and a half, so a page read and imported again would
// lose spacing each time. Line heights are read as the renderer writes them: 2em is double and 1.5em one
// and a half (by their inches or as margins they would trade places on every round).
void SpacingOf(htmlimport_info* import, const char* value, const char* word, float double_from, float half_from,
               bool margin, std::string* text) {
  // These are comparisons of the whole text: "1.0em" does not match "1em" and is judged by its
  // inches below.
  if ((margin && (plat::EqualsNoCase(value, "1.5em") || plat::EqualsNoCase(value, "1em"))) ||
      (!margin && plat::EqualsNoCase(value, "2em"))) {
    *text += std::string(" ") + word + "=DOUBLE";
  } else if (plat::EqualsNoCase(value, "0.5em") || (!margin && plat::EqualsNoCase(value, "1.5em"))) {
    *text += std::string(" ") + word + "='1.5'";
  } else {
    // With the limits used for margins, 12pt (0.167in) gives '1.5' and 18pt (0.25in) gives DOUBLE.
    // A margin of exactly the lower limit adds nothing, while a line height that equals it (18pt
    // against 0.25in) already counts as one and a half. Shorter lengths write no word.
    const float inches = CssLengthToInches(import, value, 0);
    if (inches >= double_from) *text += std::string(" ") + word + "=DOUBLE";
    else if (margin ? inches > half_from : inches >= half_from) *text += std::string(" ") + word + "='1.5'";
  }
}

// Tests the element itself, not its ancestors, so the caller passes the parent to ask whether a
// paragraph stands directly in a cell.
bool InCell(const cleaner_node_info* n) { return IsElement(n, "td") || IsElement(n, "th"); }

}  // namespace

// Cuts at the first quote of either kind, because the values end up between single quotes in a
// property text and a quote inside would end them early: `a'b` becomes `a`. The result is a view
// into `value`, which must outlive it; null gives an empty view.
std::string_view QuoteSafe(const char* value) {
  if (!value) return {};
  const std::string_view v(value);
  return v.substr(0, v.find_first_of("'\""));
}

// Replaces `text` and then appends one group of properties after another. With no import or no
// node the text is still set, to "-LIST_TYPE" alone.
void BuildParagraphProperties(htmlimport_info* import, cleaner_node_info* node, std::string* text) {
  text->assign("-LIST_TYPE");
  if (!import || !node) return;
  // Every lookup below reads the node or its ancestors; above debug level 3 each runs, as it traces.
  const std::uint32_t letters =
      LookupDebugLevel() > 3 ? kAllStyleLetters : ChainStyleLetters(node, import->style_rules);
  {
    StyleValue below;
    Own(import, node, "margin-bottom", &below, 0, letters);
    if (below) SpacingOf(import, below.text, "Below", 0.25f, 0.1f, true, text);
  }
  {
    StyleValue top;
    Own(import, node, "margin-top", &top, 0, letters);
    if (top) {
      SpacingOf(import, top.text, "Above", 0.25f, 0.1f, true, text);
    } else if (IsElement(node, "p") && node->parent && !InCell(node->parent)) {
      // A `p` that declares no top margin gets double spacing above, as browsers set paragraphs
      // apart. Exempt are direct children of a table cell and paragraphs whose whole class text is
      // MsoNormal; a class list that merely contains that word does not match.
      const char* cls = GetAttributeValue(node, "class");
      if (!cls || !*cls || !plat::EqualsNoCase(cls, "MsoNormal")) *text += " Above='double'";
    }
  }
  {
    StyleValue lh;
    Own(import, node, "line-height", &lh, 0, letters);
    if (lh && !plat::EqualsNoCase(lh.text, "normal")) SpacingOf(import, lh.text, "InterLine", 0.5f, 0.25f, false, text);
  }
  {
    const char* align = GetAttributeValue(node, "align");
    StyleValue css;
    // The `align` attribute wins, so the style is looked up just when it is absent. `css` owns
    // what `align` may point to and has to stay in scope until the value is copied into the text.
    if (!align && (letters & StyleLetterBit("text-align"))) {
      css.text = GetStyleValue(node, "text-align", &css.allocated, import->style_rules);
      align = css.text;
    }
    if (align) *text += " Justify='" + std::string(QuoteSafe(align)) + "'";
    else if (node->element && plat::EqualsNoCase(node->element, "center")) *text += " Justify='center'";
    else *text += " Justify='left'";
  }
  *text += import->right_to_left ? " +RTL" : " -RTL";
  // SumCssLength reads the node and its ancestors: 0 where none can hold the property.
  const auto sum = [&](const char* property, int mode) {
    return (letters & StyleLetterBit(property)) != 0 ? SumCssLength(import, node, property, mode, 0) : 0.0f;
  };
  // `a` starts from a page margin of one inch, while `b` takes that inch only outside tables.
  // Without any left margin or padding this gives 1.00in for both at table level 0, and 1.00in and
  // 0.00in inside a table.
  float a = sum("margin-left", 2) + 1.0f;
  float b = sum("margin-left", 0) + (import->table_level == 0 ? 1.0f : 0.0f);
  // `a` is still exactly 1 when the margins summed to zero, so a quote with a left margin of its
  // own does not get the extra quarter inch.
  if (IsElement(node, "blockquote") && a == 1.0f) {
    a += 0.25f;
    b += 0.25f;
  }
  const float p = sum("padding-left", 2);
  const float q = sum("padding-left", 0);
  // Padding is added at the point of writing and kept out of `a`, since the right margin below is
  // measured from `a` without it.
  Append(text, " LeftMargin='%3.2fin' LeftMarginOffset='%3.2fin'", a + p, b + q);
  {
    StyleValue indent;
    Own(import, node, "text-indent", &indent, 1, letters);
    // A percentage has a property of its own; the two first-line properties in inches are then not
    // written.
    if (indent && std::strchr(indent.text, '%')) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, " FirstLeftMarginPercent='%ld%%'",
                    static_cast<long>(a) + static_cast<long>(LeadingNumber(indent.text)));
      *text += buffer;
    } else if (indent) {
      float i = CssLengthToInches(import, indent.text, 0);
      // `a` and `b` already hold the base inch outside tables, so an indent of an inch or more
      // gives one up: 1.5in counts as 0.5in, and with `a` at 1 and no padding the first line
      // starts at 1.50in.
      if (import->table_level == 0 && i >= 1.0f) i -= 1.0f;
      Append(text, " LeftMarginFirst='%3.2fin' FirstLeftMarginOffset='%3.2fin'", a + p + i, b + q + i);
    } else {
      Append(text, " LeftMarginFirst='%3.2fin' FirstLeftMarginOffset='%3.2fin'", a + p, b + q);
    }
  }
  StyleValue width;
  Own(import, node, "width", &width, 0, letters);
  const float w = width ? CssLengthToInches(import, width.text, 0) : 0;
  StyleValue right;
  Own(import, node, "margin-right", &right, 1, letters);
  // The percentage is turned into the position of the right edge: a margin of 20% gives '80'. Zero
  // or a negative number writes no right margin property.
  if (right && std::strchr(right.text, '%')) {
    const long n = static_cast<long>(LeadingNumber(right.text));
    if (n > 0) {
      char buffer[64];
      std::snprintf(buffer, sizeof buffer, " RightMarginPercent='%ld'", 100 - n);
      *text += buffer;
    }
  } else if (right) {
    const float r = CssLengthToInches(import, right.text, 0);
    if (a + 0.01f < r) Append(text, " RightMarginOffset='%3.2fin'", r + 1, 0);
  } else if (w > 0) {
    // The right edge is the left margin plus the width: 1in and 4in give 5.00in. A width counts
    // just when no right margin was found.
    Append(text, " RightMarginOffset='%3.2fin'", a + w, 0);
  } else {
    *text += " RightMarginPercent='100%'";
  }
}

namespace {

// Whole pixels of a length (inches x 1440 / pixel multiplier, cut toward zero).
long Pixels(const htmlimport_info* import, const char* value) {
  if (!value || !*value) return 0;
  // 15 twips per pixel is the fallback, which makes 96 pixels to the inch (1440 / 15).
  const float multiplier = import->pixel_multiplier > 0 ? import->pixel_multiplier : 15.0f;
  // The small addition keeps a whole pixel count from being cut to the one below: a 1px length
  // converted to inches and back may come out slightly under 1, and truncation would make it 0.
  const double pixels = std::trunc(CssLengthToInches(import, value, 0) * 1440.0 / multiplier + 1e-4);
  // The cap comes before the cast, as converting a double too large for `long` is undefined.
  return pixels > 1e6 ? 1000000 : static_cast<long>(pixels);
}

// Writes the value as it stands, without escaping; callers pass digits, fixed words or text
// already cut by QuoteSafe.
void Key(std::string* text, const char* key, std::string_view value) {
  *text += ' ';
  *text += key;
  *text += "='";
  *text += value;
  *text += '\'';
}

// Zero and negative lengths write nothing, so a missing value, which Pixels turns into 0, leaves
// no key behind.
void KeyPixels(std::string* text, const char* key, long pixels) {
  if (pixels > 0) Key(text, key, std::to_string(pixels));
}

// "hidden" is written as "none", so the later search of the text for NONE catches both. The view
// points into `value` or to a literal.
std::string_view StyleText(const char* value) {
  const std::string_view v = QuoteSafe(value);
  return plat::EqualsNoCase(v, "hidden") ? std::string_view("none") : v;
}

}  // namespace

// Rebuilds `text` from scratch: outer margins for images, then shadow, side widths, colour, style
// and padding. A non-zero `omit_zero` leaves out sides whose width begins with '0'.
void CalcBorderSetFromHTML(htmlimport_info* import, cleaner_node_info* node, std::string* text, int omit_zero) {
  text->clear();
  if (!import || !node) return;
  const int debug = LookupDebugLevel();
  if (debug > 2) plat::LogEvent(0, "CalcBorderSetFromHTML: Step 1");
  const CssRuleList* rules = import->style_rules;
  std::string border = "0";
  // This is the width for sides without a style width: "0" without the attribute, "1" for a bare
  // `border`, otherwise its value up to a quote and at most 15 characters.
  if (const cleaner_attr_info* a = FindAttribute(node, "border"))
    border = a->value ? std::string(QuoteSafe(a->value).substr(0, 15)) : "1";
  const bool image = IsElement(node, "img");
  // Images ask for no inheritance, so that a border declared on an enclosing element is not taken
  // for the picture's own.
  const int inherit = image ? 0 : 1;
  // Each lookup below reads the node or its ancestors: a property whose first letter no declaration on
  // that chain begins with is found on none of them (most nodes have no border property anywhere above
  // them), so only lookups that may find something are made. Above debug level 3 every lookup runs, as
  // the lookups then trace their steps.
  const std::uint32_t letters = debug > 3 ? kAllStyleLetters : ChainStyleLetters(node, rules);
  const auto may_have = [letters](const char* property) { return (letters & StyleLetterBit(property)) != 0; };
  const auto lookup = [&](const char* property, const char* attribute, int inh, std::uint16_t* how, StyleValue* out) {
    out->Reset();
    // The letters describe style declarations, so a lookup that also names an attribute has to run
    // whatever they say.
    if (!attribute && !may_have(property)) return false;
    out->text = StyleAttrElem(node, property, attribute, nullptr, nullptr, nullptr, nullptr, how, inh, &out->allocated, rules);
    return out->text != nullptr;
  };
  if (image) {
    for (const auto& pair : {std::pair{"margin-left", "hspace"}, std::pair{"margin-top", "vspace"}}) {
      const bool horizontal = pair.second[0] == 'h';
      StyleValue v;
      std::uint16_t how = 0;
      lookup(pair.first, pair.second, 0, &how, &v);
      const long px = Pixels(import, v.text);
      KeyPixels(text, horizontal ? "OuterLeft" : "OuterTop", px);
      // At 2 the one value serves both sides, as HTML's hspace and vspace do: 5 pixels give
      // OuterLeft='5' and OuterRight='5'. Otherwise the opposite side is read from its own margin
      // property.
      if (how == 2) {
        KeyPixels(text, horizontal ? "OuterRight" : "OuterBottom", px);
      } else {
        StyleValue other;
        lookup(horizontal ? "margin-right" : "margin-bottom", nullptr, 0, nullptr, &other);
        KeyPixels(text, horizontal ? "OuterRight" : "OuterBottom", Pixels(import, other.text));
      }
    }
  }
  {
    StyleValue shadow;
    if (may_have("box-shadow")) shadow.text = GetStyleValue(node, "box-shadow", &shadow.allocated, rules);
    if (shadow) *text += " BorderEffects='DROP_SHADOW'";
  }
  bool style_written = false;
  bool drop_shadow = false;
  struct Side {
    const char* width;
    const char* style;
    const char* key;
  };
  // Bottom has to stay first: the shadow test runs on that entry and must leave the loop before
  // any thickness is written.
  static constexpr Side kSides[] = {{"border-bottom-width", "border-bottom-style", "BorderThicknessBottom"},
                                    {"border-top-width", "border-top-style", "BorderThicknessTop"},
                                    {"border-left-width", "border-left-style", "BorderThicknessLeft"},
                                    {"border-right-width", "border-right-style", "BorderThicknessRight"}};
  for (const Side& side : kSides) {
    StyleValue w;
    if (lookup(side.width, nullptr, inherit, nullptr, &w)) {
      if (side.key == kSides[0].key) {
        StyleValue r;
        lookup("border-right-width", nullptr, inherit, nullptr, &r);
        // Bottom and right widths that both read 12 stand for a drop shadow, not a border. Leaving
        // the loop here skips the thicknesses, and the flag later skips the colour and sets the
        // style to none.
        if (r && LeadingNumber(w.text) == 12 && LeadingNumber(r.text) == 12) {
          *text += " BorderEffects='DROP_SHADOW'";
          drop_shadow = true;
          break;
        }
      }
      // Skipping the side also skips its style, so BorderStyle comes from the first side whose
      // width is written.
      if (omit_zero && w.text[0] == '0') continue;
      Key(text, side.key, *w.text ? QuoteSafe(w.text) : std::string_view("1"));
      if (!style_written) {
        StyleValue s;
        if (lookup(side.style, nullptr, inherit, nullptr, &s)) Key(text, "BorderStyle", StyleText(s.text));
        else *text += " BorderStyle='SOLID'";
        style_written = true;
      }
    } else if (!(omit_zero && border[0] == '0')) {
      // No style width was found for this side, so the attribute's width is used. BorderStyle is
      // left open here and settled after the loop.
      Key(text, side.key, border);
    }
  }
  if (!drop_shadow) {
    StyleValue colour;
    // The first property found ends the search, even if nothing of its value is left once it is
    // cut at a quote; no colour is written then.
    if (lookup("border-color", nullptr, inherit, nullptr, &colour) ||
        lookup("border-top-color", nullptr, 1, nullptr, &colour) || lookup("border-left-color", nullptr, 1, nullptr, &colour))
      if (!QuoteSafe(colour.text).empty()) Key(text, "BorderColor", QuoteSafe(colour.text));
    if (debug > 2) plat::LogEvent(0, "CalcBorderSetFromHTML: Step 6");
  }
  // Padding is worked out further down, so it is reached just when no side with a style width has
  // settled the style.
  if (style_written) return;
  if (drop_shadow) {
    *text += " BorderStyle='none'";
    return;
  }
  {
    // Without a declared style, a thickness taken from the attribute still needs one: border="1"
    // ends up SOLID. With no thickness either, no style is written and the next test returns.
    StyleValue s;
    if (lookup("border-style", nullptr, inherit, nullptr, &s) || lookup("border-top-style", nullptr, inherit, nullptr, &s) ||
        lookup("border-left-style", nullptr, inherit, nullptr, &s))
      Key(text, "BorderStyle", StyleText(s.text));
    else if (text->find("BorderThickness") != std::string::npos)
      *text += " BorderStyle='SOLID'";
  }
  if (text->find("BorderStyle") == std::string::npos || ContainsNoCase(*text, "NONE")) return;
  struct Pad {
    const char* padding;
    const char* margin;
    const char* key;
  };
  static constexpr Pad kPads[] = {{"padding-left", "margin-left", "PaddingLeft"},
                                  {"padding-right", "margin-right", "PaddingRight"},
                                  {"padding-top", "margin-top", "PaddingTop"},
                                  {"padding-bottom", "margin-bottom", "PaddingBottom"}};
  for (const Pad& pad : kPads) {
    StyleValue found;
    // Looks for the nearest padding on this side, climbing through plain block containers; any
    // other ancestor, such as a table cell, ends the climb.
    for (cleaner_node_info* e = node; e; e = e->parent) {
      if (e != node && !(IsElement(e, "div") || IsElement(e, "p") || IsElement(e, "center") || IsElement(e, "blockquote")))
        break;
      if (may_have(pad.padding))
        found.text = StyleAttrElem(e, pad.padding, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, &found.allocated, rules);
      if (found) break;
      // An enclosing block with a margin on this side but no padding ends the search, so padding
      // from beyond that margin is not counted. The node's own margin does not stop it.
      if (e != node && may_have(pad.margin)) {
        StyleValue margin;
        margin.text = GetStyleValue(e, pad.margin, &margin.allocated, rules);
        if (margin) break;
      }
    }
    if (found) KeyPixels(text, pad.key, Pixels(import, found.text));
  }
  if (debug > 2) plat::LogEvent(0, "CalcBorderSetFromHTML: Step 7");
}

// Adds to `text` without clearing it and keeps a colour or style already there, so a further call
// can supply what an earlier one lacked. Returns 1 once both keys are present, else 0.
int CalcCellBorderFromHTML(htmlimport_info* import, cleaner_node_info* table, std::string* text) {
  if (!import || !table || !text) return 0;
  const CssRuleList* rules = import->style_rules;
  if (text->find("CellBorderColor=") == std::string::npos) {
    StyleValue v;
    for (const char* p : {"border-color", "border-top-color", "border-left-color", "border-bottom-color", "border-right-color"}) {
      v.Reset();
      v.text = GetStyleValue(table, p, &v.allocated, rules);
      if (v && *v.text && !plat::EqualsNoCase(v.text, "none")) break;
      // A rejected value is dropped, so that `v` is empty after the loop if no property had a
      // usable colour.
      v.Reset();
    }
    if (v) {
      std::string_view c(v.text);
      // Lowering ASCII letters keeps the length, so positions found in `lower` hold for `c` too.
      const std::string lower = plat::ToLowerAscii(c);
      if (!c.empty() && c[0] == '#') {
        // A value may list several colours and the first is kept: "#fff #000" gives "#fff". The
        // rgb form is cut after its bracket instead, because it may contain spaces. A list of
        // plain names passes through whole.
        c = c.substr(0, c.find(' '));
      } else if (lower.starts_with("rgb") && c.find(')') != std::string_view::npos) {
        c = c.substr(0, c.find(')') + 1);
      } else if (const std::size_t at = lower.find("rgb"); at != std::string::npos) {
        c = c.substr(at);
        const std::size_t close = c.find(')');
        if (close != std::string_view::npos) c = c.substr(0, close + 1);
      } else if (const std::size_t hash = c.find('#'); hash != std::string_view::npos) {
        c = c.substr(hash);
        c = c.substr(0, c.find(' '));
      }
      // The view has no terminator of its own, hence the temporary string. It lives until the end
      // of this statement, by which time `colour` has copied the result.
      const std::string colour(QuoteSafe(std::string(c).c_str()));
      if (!colour.empty() && !ContainsNoCase(colour, "none")) Key(text, "CellBorderColor", colour);
    }
  }
  if (text->find("CellBorderStyle=") == std::string::npos) {
    StyleValue s;
    for (const char* p : {"border-style", "border-top-style", "border-left-style"}) {
      s.Reset();
      s.text = GetStyleValue(table, p, &s.allocated, rules);
      if (s && *s.text) break;
      s.Reset();
    }
    if (s) {
      const char* written = nullptr;
      const auto has = [&](std::initializer_list<const char*> words) {
        for (const char* w : words)
          if (ContainsNoCase(s.text, w)) return true;
        return false;
      };
      // The order decides for mixed values: "none solid" matches here first and gives solid.
      if (has({"solid", "dashed", "dotted"})) written = "solid";
      else if (has({"groove", "emboss", "inset"})) written = "emboss";
      else if (has({"ridge", "extrude", "outset"})) written = "extrude";
      else if (has({"none", "hidden"})) written = "none";
      else {
        // Other words, such as "double", are decided by width: 3px or no declared width gives
        // solid, 0 gives none. The number is compared without its unit.
        StyleValue w;
        for (const char* p : {"border-width", "border-top-width", "border-left-width"}) {
          w.Reset();
          w.text = GetStyleValue(table, p, &w.allocated, rules);
          if (w) break;
        }
        written = w && LeadingNumber(w.text) < 1 ? "none" : "solid";
      }
      Key(text, "CellBorderStyle", written);
    }
  }
  return text->find("CellBorderColor=") != std::string::npos && text->find("CellBorderStyle=") != std::string::npos;
}
