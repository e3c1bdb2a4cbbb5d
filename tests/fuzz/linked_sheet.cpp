// Fuzz target: random sheet text as a zip package entry holds it, cut into pieces and cleaned for the
// style sheet parser, and the same text as a file's lines; then the rules are matched against a small
// document. The collected text never passes its buffer; nothing may crash or leak.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "htmlimport/cascade.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_memory.h"
#include "htmlimport/cleaner_settings.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/linkedsheet.h"
#include "render/cssrules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > 200000) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  htmlimport_info import{};
  if (ParseHtmlString("<html><body><p class=a id=b>x<span>y</span></p></body></html>", 0, "", 0, &import, nullptr) != 0)
    std::abort();
  FeedPackageSheet(&import, text);
  SheetCleaner lines(&import, false);
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    if (!lines.Feed(text.substr(at, std::min<std::size_t>(end - at, 2047)))) break;
    at = end;
  }
  lines.Finish();
  for (cleaner_node_info* n = import.root; n; n = NextNodeInTree(n, import.root)) {
    int allocated = 0;
    const char* v = GetStyleValue(n, "color", &allocated, import.style_rules);
    if (v && allocated) CleanerFree(const_cast<char*>(v));
  }
  CssRuleList::Delete(import.style_rules);
  ReleaseImportTree(&import);
  DeInitCleaner();
  return 0;
}
