// Positioned elements and layers (see layers.h).
#include "htmlimport/layers.h"

#include <cstring>

#include "htmlimport/blocks.h"
#include "htmlimport/cascade.h"
#include "htmlimport/attributes.h"
#include "htmlimport/fonts.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/paraprops.h"
#include "platform/core/text.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/ops/layerbuilder.h"
#include "richtext/records/pabdef.h"

namespace {

// A value quoted with ', else ", else | (the first the value does not hold).
void AppendQuoted(std::string* out, const char* key, const char* value) {
  // The text it's is put in double quotes, while a value holding both kinds of quote is put
  // between bars.
  const char quote = !std::strchr(value, '\'') ? '\'' : !std::strchr(value, '"') ? '"' : '|';
  *out += key;
  *out += quote;
  for (const char* p = value; *p; ++p)
    if (*p != quote) *out += *p;  // a value holding all three loses the "|"s rather than end early
  *out += quote;
  *out += ' ';
}

}  // namespace

// With rules switched off, a style sheet alone cannot make an element count as positioned.
int IsPositionedElement(htmlimport_info* import, cleaner_node_info* element, int use_rules) {
  if (!import || !element) return 0;
  const CssRuleList* rules = use_rules ? import->style_rules : nullptr;
  // 999 is the default handed to GetStyleInt, so it stands for "no z-index"; an element that
  // really has 999 must qualify by one of the properties below.
  if (GetStyleInt(element, "z-index", rules, 999) != 999) return 1;
  // Being present is enough, whatever the value: "left: 0" counts.
  for (const char* name : {"position", "left", "top", "bottom", "right"}) {
    StyleValue v;
    v.text = GetStyleValue(element, name, &v.allocated, rules);
    if (v) return 1;
  }
  return 0;
}

bool IsLayerDiv(htmlimport_info* import, cleaner_node_info* div) {
  // Placement must come from the inline style, whereas visibility below also follows the style
  // rules. A div hidden by a sheet is thus no layer.
  if (!IsPositionedElement(import, div, 0)) return false;
  StyleValue v;
  v.text = GetStyleValue(div, "visibility", &v.allocated, import->style_rules);
  return !(v && plat::StartsWithNoCase(v.text, "hid"));
}

std::string LayerPropertyText(htmlimport_info* import, cleaner_node_info* div) {
  static const char* const kNames[] = {"position", "left", "top", "right", "bottom", "width", "height",
                                       "background-color", nullptr};
  std::string text;
  // Placement and size come first, and class and id last, so that the cut below loses the least
  // important pairs first.
  AppendStyleProperties(div, kNames, import->style_rules, &text);
  if (const char* cls = GetAttributeValue(div, "class")) AppendQuoted(&text, "LayerHTMLClass=", cls);
  if (const char* id = GetAttributeValue(div, "id")) AppendQuoted(&text, "LayerHTMLID=", id);
  // The builder takes a text of the fixed size: a longer one is cut at its last complete pair.
  if (text.size() >= kLayerPropertyTextSize) {
    // The text is cut to 2,047 characters and then back to the last "' ", the end of a pair in
    // single quotes. If there is none, the result is empty.
    text.resize(kLayerPropertyTextSize - 1);
    const std::size_t blank = text.rfind("' ");
    text.resize(blank == std::string::npos ? 0 : blank + 2);
  }
  return text;
}

std::uint16_t ConvertHtmlLayer(AlterContext* c, htmlimport_info* import, cleaner_node_info* div) {
  if (!c || !import || !div) return 0;
  const int z = GetStyleInt(div, "z-index", import->style_rules, 0);
  const std::string properties = LayerPropertyText(import, div);
  std::string paragraph;
  BuildParagraphProperties(import, div, &paragraph);
  _CDPABDEFEXT pab{};
  std::memcpy(&pab, c->pab_template, sizeof pab);
  // A length of zero means that the template was never filled, so a default definition is the
  // starting point.
  if (!pab.length) pab = DefaultPabDefinition(1);
  ApplyParagraphProperties(c, paragraph, &pab);
  // The changed definition is stored back before BuildLayer runs, since that call receives the
  // context and no paragraph definition. It also stays there for whatever reads the template next.
  std::memcpy(c->pab_template, &pab, sizeof pab);
  return BuildLayer(static_cast<std::uint16_t>(z), c, properties.c_str(), nullptr);
}
