// Shared pieces of the construct renderers (see constructs.h).
#include "render/optionbits.h"
#include "render/constructs.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/core/ini.h"
#include "platform/core/text.h"
#include "richtext/item/rtitem.h"
#include "session/formattext.h"

namespace construct {

namespace {
std::string VFormat(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n <= 0) return {};
  std::vector<char> text(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(text.data(), text.size(), format, args);
  return std::string(text.data(), static_cast<std::size_t>(n));
}
}  // namespace

std::uint16_t PutF(RenderContext* c, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = VFormat(format, args);
  va_end(args);
  return WriteMarkup(c, text);
}

void CursorToEnd(RenderContext* c) {
  // Most calls find the cursor on the terminator already: no measuring then.
  if (!c || !c->output_buffer || !c->output_cursor) return;
  const std::size_t room = static_cast<std::size_t>(c->output_buffer + c->buffer_size - c->output_cursor);
  if (room <= 1 || *c->output_cursor == '\0') return;
  c->output_cursor += ::strnlen(c->output_cursor, room ? room - 1 : 0);
}

std::string ItemDatabaseUrlPath(const RenderContext* c) {
  std::string path = c->item && c->item->FilePath ? c->item->FilePath : "";
  const std::string data = plat::IniDataDirectory();
  std::size_t from = 0;
  if (!data.empty() && plat::StartsWithNoCase(path, data)) {
    from = data.size();
    if (from < path.size() && (path[from] == '\\' || path[from] == '/')) ++from;
  }
  std::string rest;
  // The file's name is UTF-8: its bytes beyond ASCII go into the URL as %XX, so that the page refers to
  // it whatever character set the page itself is written in.
  for (const char ch : std::string_view(path).substr(from)) {
    const auto byte = static_cast<unsigned char>(ch);
    if (byte >= 0x80) plat::AppendPercentEscape(rest, byte);
    else rest += ch == '\\' ? '/' : ch;
  }
  return rest;
}

const char* EmptyEnd(const RenderContext* c) {
  return c && c->EmptyTagSuffix && c->EmptyTagSuffix[0] ? " />" : ">";
}

void CloseOpenSection(RenderContext* c, std::uint16_t depth) {
  if (!c || depth >= 50 || !c->open_sections[depth]) return;
  c->open_sections[depth] = nullptr;
  c->mail_header = 0;
  // The section's own closer, pushed with the depth its bar was rendered at; gone when something
  // closed it already.
  if (GetCloseTagLevel(c, 0, kSectionCloser, 0) != depth) return;
  CursorToEnd(c);
  if (!c->hotspot_attachment) {
    for (bool popped = true; popped;) {
      popped = false;
      for (const char* tag : {"</div>", "</p>", "</ol>", "</ul>"}) {
        if (IsCloseTagPendingBefore(c, 0, tag, "</td>", "</th>", kSectionCloser)) {
          popped = PopCloseTags(c, 0, tag, 1, 1, 0, 0, 0) != 0;
          // A list closed with the section is one open list less.
          const bool list = std::strcmp(tag, "</ol>") == 0 || std::strcmp(tag, "</ul>") == 0;
          if (popped && list && c->lists.depth > 0) --c->lists.depth;
          break;
        }
      }
    }
  }
  PopCloseTags(c, 0, kSectionCloser, 1, 1, 0, 0, 0);
}

void HotspotEndClosings(RenderContext* c) {
  if (!c) return;
  const bool css = (c->OptionFlags2 & kOF2SectionsInCSS) != 0;
  const bool varn = (c->OptionFlags5 & kOF5VarnLinksSections) != 0;
  if ((css || varn) && !c->hotspot_attachment && !c->link_anchor) {
    while (c->hotspot_depth != 0 && GetCloseTagLevel(c, 0, "</div>", 0) == c->hotspot_depth &&
           PopCloseTags(c, 0, "</div>", 1, 1, 0, 0, 0)) {
    }
  }
  if (varn && c->hotspot_depth) CloseOpenSection(c, c->hotspot_depth < 50 ? c->hotspot_depth : 49);
}

}  // namespace construct
