// Fuzz target: random style text parsed into an import's rule list (and as one declaration text), then
// the style lookups, the cascade and the length sums for a set of properties on every element of a
// small document. Every returned text must be a readable C string; copies are released.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/csslength.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/treeimport.h"
#include "render/cssrules.h"

namespace {

// Inline styles use shorthands (border, margin, background) while the lookups ask mostly for
// longhands such as border-width, so a value may have to be taken out of a shorthand.
constexpr const char* kDocument =
    "<html><body><div id=main class=\"note big\" style=\"color: red; border: 1px solid #f00\">"
    "<p id=p1 class=x align=left>a<span style=\"margin: 1px 2px\">b</span></p>"
    "<table style=\"background: url(a.gif) no-repeat\"><tr><td class=c>c</td></tr></table>"
    "<ul><li style=\"margin-left: 10px\">d</li></ul><h1:before>e</h1></div></body></html>";

// Besides real longhands, the list holds unknown and malformed names (border-foo, "-", "border--")
// that stress any splitting of a name at its hyphens.
constexpr const char* kProperties[] = {
    "color", "margin-left", "margin-top", "padding-right", "border-width", "border-style", "border-color",
    "border-left-width", "border-left-style", "border-left-color", "border-top", "border-foo", "background-color",
    "background-image", "background-repeat", "background-position", "font-size", "x", "-", "--", "border--"};

// Takes a lookup's result together with its ownership flag: only a nonzero flag makes the text the
// caller's to free, and null means nothing was found.
void Release(const char* value, int allocated) {
  if (!value) return;
  // strlen reads up to the terminator, so an unterminated text shows up here; the 1 MiB bound is
  // far above the 70000-byte input cap.
  if (std::strlen(value) > (1u << 20)) std::abort();
  if (allocated) CleanerFree(const_cast<char*>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 70000) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  htmlimport_info import{};
  if (ParseHtmlString(kDocument, 0, "", 0, &import, nullptr) != 0) std::abort();
  SetImportUnitFactors(&import);
  // The sheet parser takes a 16-bit length, so 66000 input bytes are clamped to 65535 instead of
  // wrapping to 464.
  const auto length = static_cast<std::uint16_t>(std::min<std::size_t>(size, 0xFFFF));
  // No input may be refused: even an empty one must return 0 and leave a rule list.
  if (ParseStyleSheet(&import, nullptr, text.data(), length) != 0 || !import.style_rules) std::abort();
  // The same text as one declaration list.
  CssDeclaration* list = ParseCssDeclarations(text.c_str());
  for (const char* name : kProperties) {
    int allocated = 0;
    const char* v = FindStyleProperty(list, name, &allocated);
    Release(v, allocated);
  }
  FreeCssDeclarations(list);
  for (cleaner_node_info* n = import.root; n; n = NextNodeInTree(n, import.root)) {
    for (const char* name : kProperties) {
      std::uint16_t how = 0;
      int allocated = 0;
      const char* v = StyleAttrElem(n, name, "align", "b", "strong", "td", "p", &how, 1, &allocated, import.style_rules);
      // The source code stays within 0 to 6, and 0 must go exactly with a null value.
      if (how > 6 || (how == 0) != (v == nullptr)) std::abort();
      Release(v, allocated);
      // Cleared before each lookup so that a stale 1 cannot make Release free a text it does not
      // own.
      allocated = 0;
      v = GetStyleValue(n, name, &allocated, import.style_rules);
      Release(v, allocated);
      allocated = 0;
      v = GetRuleStyleValue(n, name, &allocated, import.style_rules);
      // The conversions read v, so they come before its release.
      if (v) CssLengthToInches(&import, v, 0.0f), CssLengthToPixels(&import, v, 1);
      Release(v, allocated);
    }
    SumCssLength(&import, n, "margin-left", 2, 0);
  }
  CssRuleList::Delete(import.style_rules);
  ReleaseImportTree(&import);
  DeInitCleaner();
  return 0;
}
