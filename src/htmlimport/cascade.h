// Style lookups of the HTML import: declaration texts parsed into cached declaration lists, one property
// looked up in a list (with the border, margin, padding and background shorthands), in the style rules
// that match an element, per element (inline style, then rules), and the cascade with inheritance, HTML
// attribute fallback and element-name tests. A text comes back with an allocated flag: 1 means a copy
// made with CleanerAlloc that the caller releases with CleanerFree, 0 a borrowed text.
#pragma once
#include <cstdint>
#include <string>

struct CssDeclaration;
class CssRuleList;
struct cleaner_node_info;

// Parses a declaration text into a list in ascending byte order of the names; the first declaration of
// a name wins. Null for a text without declarations.
CssDeclaration* ParseCssDeclarations(const char* text);

const char* FindStyleProperty(const CssDeclaration* list, const char* name, int* allocated);
const char* GetRuleStyleValue(const cleaner_node_info* node, const char* name, int* allocated,
                              const CssRuleList* rules);
const char* GetStyleValue(cleaner_node_info* element, const char* name, int* allocated, const CssRuleList* rules);
// True when GetStyleValue gives the element no value for any name (no inline style, no matching rule):
// a caller that asks many properties of many plain elements can pass over the lookups.
bool HasNoStyleValues(cleaner_node_info* element, const CssRuleList* rules);
// Every value a lookup finds comes from a declaration whose name begins with the asked name's first letter
// (or has an empty name). ChainStyleLetters gives, one bit per letter (StyleLetterBit), the first letters of
// the declarations that the inline styles and matching rules of the list hold on the node and its
// ancestors: where a property's bit is clear, GetStyleValue finds that property on none of them. 0: no
// style attribute and no matching rule with declarations anywhere on the chain.
constexpr std::uint32_t kAllStyleLetters = (1u << 27) - 1;
// a-z without regard to case; bit 26 for any other first character (inline: asked for every lookup).
inline std::uint32_t StyleLetterBit(const char* property) {
  const char c = property ? static_cast<char>(property[0] | 0x20) : '\0';
  return c >= 'a' && c <= 'z' ? 1u << (c - 'a') : 1u << 26;
}
std::uint32_t ChainStyleLetters(cleaner_node_info* node, const CssRuleList* rules);
// What ChainNames reports: element names and attributes found on a node or any of its ancestors, grouped
// by the text formatting that tests them. A walk up the chain that only looks for names of a group can
// pass over a chain without that group's bit.
enum ChainNameBits : std::uint32_t {
  kChainHeading = 1u << 0,     // h1 to h6
  kChainFont = 1u << 1,        // font
  kChainDecoration = 1u << 2,  // u, a, s, strike
  kChainBold = 1u << 3,        // b, strong
  kChainItalic = 1u << 4,      // i, em, var, dfn
  kChainSubSup = 1u << 5,      // sub, sup
  kChainMonospace = 1u << 6,   // tt, samp, code, kbd
  kChainColourAttr = 1u << 7,  // an element with a color attribute
  kChainDirAttr = 1u << 8,     // an element with a dir attribute
};
// The ChainNameBits of the node and its ancestors (names compared without regard to case, whatever the
// node's kind). Kept on each node of the path until the tree changes, so that the node below stops at
// its parent.
std::uint32_t ChainNames(cleaner_node_info* node);
// how-found: 0 nothing, 1 a style, 2 the attribute, 3-6 the element name equals names[0..3].
const char* StyleAttrElem(cleaner_node_info* element, const char* property, const char* attribute,
                          const char* name1, const char* name2, const char* name3, const char* name4,
                          std::uint16_t* how_found, int inherit, int* allocated, const CssRuleList* rules);
int GetStyleInt(cleaner_node_info* element, const char* name, const CssRuleList* rules, int default_value);
// Appends "name='value' " for each name (list ended by null) that has a value.
void AppendStyleProperties(cleaner_node_info* element, const char* const* names, const CssRuleList* rules,
                           std::string* output);
int IsSectionContentDiv(const cleaner_node_info* element);
const char* GetSectionStyleValue(cleaner_node_info* element, const char* name, int* allocated);
