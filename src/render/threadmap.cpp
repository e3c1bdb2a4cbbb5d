// The thread map (see threadmap.h): the entry window around the rendered document in the collection's
// thread list, written as indented links after the page's content, inside its body.
#include "render/optionbits.h"
#include "render/threadmap.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "api/webguard.h"
#include "collection/colli.h"
#include "collection/threadlist.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/os/files.h"
#include "platform/os/path.h"
#include "render/fontwriter.h"
#include "render/linktarget.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "session/base64.h"
#include "session/entities.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {


// The table-of-contents icon: a 30 by 30 pixel PNG picture, saved as "tocicon.gif".
constexpr char kTocIconBase64[] =
    "iVBORw0KGgoAAAANSUhEUgAAAB4AAAAeCAYAAAA7MK6iAAAAP0lEQVR42mNgGPFAw6biPy0wURZTG4xaPGoxVottbGzIwqNBPWrxaOIatXg0"
    "cY3G8WjiGk1cQ8TiAWnQD3sAAEoLo6Zrcxi0AAAAAElFTkSuQmCC";
constexpr char kTocIconName[] = "tocicon.gif";

// The value of a rendering option; false when the key is absent (an empty value is "").
bool Option(const RenderContext* c, const char* key, std::string* out) {
  if (OptionKeyAbsent(c, key)) return false;
  char value[kMessageBufferSize];  // terminated by the reader when the key is present
  if (!GetTokenizedPropertyValueN(c->key_index.keys, c->key_index.key_lengths, c->key_index.count, key, value))
    return false;
  *out = value;
  return true;
}

// An option text (prefix, extension) inside a double-quoted attribute value.
void AppendAttributeText(std::string* out, std::string_view text) {
  for (char ch : text) {
    switch (ch) {
      case '&': *out += "&amp;"; break;
      case '<': *out += "&lt;"; break;
      case '>': *out += "&gt;"; break;
      case '"': *out += "&quot;"; break;
      case '\'': *out += "&#39;"; break;
      default:
        if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) *out += ch;
    }
  }
}

bool KnownEntityName(std::string_view name) {
  for (const htmlentity_info* row = HtmlEntityTable; row->name; ++row)
    if (name == row->name) return true;
  return false;
}

// The length of the character reference at the start of `text` ("&name;", "&#123;", "&#x1F;") when it
// is one a page may hold, else 0.
std::size_t ReferenceLength(std::string_view text) {
  const std::size_t semi = text.find(';');
  if (text.size() < 3 || text[0] != '&' || semi == std::string_view::npos || semi > 12) return 0;
  const std::string_view body = text.substr(1, semi - 1);
  if (body.empty()) return 0;
  if (body[0] == '#') {
    const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
    const std::string_view digits = body.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return 0;
    std::uint32_t code = 0;
    for (char ch : digits) {
      int d;
      if (ch >= '0' && ch <= '9') d = ch - '0';
      else if (hex && ch >= 'a' && ch <= 'f') d = ch - 'a' + 10;
      else if (hex && ch >= 'A' && ch <= 'F') d = ch - 'A' + 10;
      else return 0;
      code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
      if (code > 0x10FFFF) return 0;
    }
    if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || IsForbiddenInMarkup(code)) return 0;
    return semi + 1;
  }
  return KnownEntityName(body) ? semi + 1 : 0;
}

// A title as the collection holds it: already translated for output and, unless the export named a plain
// character set, escaped. Its character references stay; any other '&', '<', '>' and '"' is escaped, so
// that a title can never open an element or end the link; control characters are left out.
void AppendTitle(std::string* out, std::string_view title) {
  for (std::size_t i = 0; i < title.size();) {
    const char ch = title[i];
    if (ch == '&') {
      if (const std::size_t n = ReferenceLength(title.substr(i))) {
        out->append(title.substr(i, n));
        i += n;
        continue;
      }
      *out += "&amp;";
    } else if (ch == '<') {
      *out += "&lt;";
    } else if (ch == '>') {
      *out += "&gt;";
    } else if (ch == '"') {
      *out += "&quot;";
    } else if (static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7F) {
      *out += ch;
    }
    ++i;
  }
}

bool IsSymbolFace(const char* face) {
  return plat::StartsWithNoCase(face, "Wingding") || plat::EqualsNoCase(face, "Webdings") ||
         plat::EqualsNoCase(face, "Symbol");
}

std::string Extension(const RenderContext* c) {
  const std::size_t n = ::strnlen(c->Extension, sizeof c->Extension);
  return n ? std::string(c->Extension, n) : std::string(".html");
}

// Writes the icon once per context into "icons" under the base path (an image directory, when one is
// set, is made first). A file that cannot be written is passed over: the link still names it.
void SaveTocIcon(RenderContext* c) {
  if (WebRefusesFilePath(c->session)) return;
  if (c->ImageDirectory && c->ImageDirectory[0] && !c->image_directory_made)
    c->image_directory_made = CreateDirectoryPath(c->ImageDirectory) ? 1 : 0;
  std::string icons(c->BasePathname, ::strnlen(c->BasePathname, sizeof c->BasePathname));
  if (icons.empty()) return;
  if (icons.back() != '\\' && icons.back() != '/') icons += '\\';
  icons += "icons";
  if (!c->icons_directory_made) c->icons_directory_made = CreateDirectoryPath(icons.c_str()) ? 1 : 0;
  std::string host;
  if (plat::os::HostPath(icons + "\\" + kTocIconName, &host) != plat::NOERROR) return;
  std::vector<std::uint8_t> png(sizeof kTocIconBase64);
  png.resize(DecodeBase64(kTocIconBase64, png));
  if (plat::os::WriteWholeFile(host, png) != plat::NOERROR)
    plat::LogEvent(0, "Quorvel: unable to write the table-of-contents icon '%s'", host.c_str());
}

}  // namespace

int ThreadMapEntryLimit(const char* value) {
  if (!value) return 15;
  if (plat::EqualsNoCase(value, "Full")) return 100;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || n == 0) return 15;
  if (n < 3) return 3;
  if (n > 30) return 30;
  return static_cast<int>(n);
}

bool ThreadMapWanted(const RenderContext* c) {
  if (!c || c->OutputFormat == 0 || !c->collection) return false;
  std::string value;
  return Option(c, "Threadmap=", &value) && !plat::EqualsNoCase(value, "No");
}

std::string ThreadMapText(const RenderContext* c, const thread_list_entry* head, const std::uint8_t* document,
                          int limit) {
  const bool xml_entities = (c->OptionFlags3 & kOF3UseXMLEntities) != 0;
  std::string out;
  // Opening: a rule and a span in the item's default font.
  NuvexRTItem* item = c->item;
  const unsigned points = item ? item->default_font_size : 10;
  char face[32] = {};
  if (item) item->FindFaceByID(item->default_font_face, face);
  face[sizeof face - 1] = '\0';
  char opening[128];
  std::snprintf(opening, sizeof opening,
                "<div><br /><hr style='width:100%%' /><span style='font-size: %ld%%; font-family: ",
                static_cast<long>(points) * 10);
  out += opening;
  // The face as a CSS family list (quoted where it is not a plain name) ahead of the generic family; a
  // font table without the face leaves the generic family alone, so that the declaration still holds.
  const std::string family = (c->OptionFlags6 & kOF6ReplaceWingdings) && IsSymbolFace(face)
                                 ? CssFontFamilyText({c->SymbolFont, ::strnlen(c->SymbolFont, sizeof c->SymbolFont)})
                                 : CssFontFamilyText(face);
  // The family stands inside a single-quoted attribute: its quotes become references.
  for (char ch : family) {
    if (ch == '\'') out += "&#39;";
    else out += ch;
  }
  out += family.empty() ? "sans-serif;'>" : ", sans-serif;'>";

  // The rendered document and the first entry of its thread.
  const thread_list_entry* first = nullptr;
  const thread_list_entry* found = nullptr;
  for (const thread_list_entry* e = head; e; e = e->next) {
    if (!first || e->level <= first->level) first = e;
    if ((e->flags & kThreadEntryDocument) && document && std::memcmp(e->unid, document, sizeof e->unid) == 0) {
      found = e;
      break;
    }
  }
  if (!found) return out + "</span></div>";

  // The window: from the thread's first entry, or half the limit further on when the document lies
  // deeper than that.
  int before = 0;
  for (const thread_list_entry* e = first; e && e != found; e = e->next) ++before;
  const thread_list_entry* start = first;
  if (before + 1 > limit / 2)
    for (int i = 0; i < limit / 2 && start != found && start->next; ++i) start = start->next;

  // A prefix ends in its separator: the entries put the UNID after it, the contents page is the prefix
  // without it. In a collection export the entries name the files the export writes (output name, '_',
  // UNID; or the UNID alone in its subdirectory) and the contents page carries the output's name.
  const std::string raw = c->CollectionPrefix ? c->CollectionPrefix : "";
  const std::string prefix = c->collection ? CollectionDocumentPrefix(c) : raw;
  std::string contents = c->collection || raw.empty() ? raw : raw.substr(0, raw.size() - 1);
  if (c->collection && !contents.empty() && CollectionUsesSubdirectory(c)) contents.insert(0, "../");
  const std::string extension = Extension(c);
  if (c->IncludeTOC) {
    const char* image = c->MimeMode ? "cid:_a_tocicon" : "icons/tocicon.gif";
    out += "<a href=\"";
    if (!contents.empty()) AppendAttributeText(&out, contents);
    else out += "toc";
    AppendAttributeText(&out, extension);
    out += "\"><img src=\"";
    out += image;
    out += "\" height=\"16\" width=\"16\" alt=\"Table of Contents\" style=\"border:none;\" />Table of Contents</a>"
           "<br /><br />";
  }
  const char* indent = xml_entities ? "&#160;&#160;&#160;" : "&nbsp;&nbsp;&nbsp;";
  const char* marker = xml_entities ? "&#160;&lt;&lt;&lt;" : "&nbsp;&lt;&lt;&lt;";
  int written = 0;
  for (const thread_list_entry* e = start; e && written < limit; e = e->next) {
    if (e != start && e->level <= first->level) break;
    for (std::uint16_t i = 0; i < e->level; ++i) out += indent;
    char id[40];
    std::snprintf(id, sizeof id, "%08lX%08lX%08lX%08lX", static_cast<unsigned long>(e->unid[1]),
                  static_cast<unsigned long>(e->unid[0]), static_cast<unsigned long>(e->unid[3]),
                  static_cast<unsigned long>(e->unid[2]));
    out += "<a href=\"";
    AppendAttributeText(&out, prefix);
    out += id;
    AppendAttributeText(&out, extension);
    out += "\">";
    const std::size_t title_length = ::strnlen(e->title, sizeof e->title);
    if ((e->flags & kThreadEntryDocument) && title_length) AppendTitle(&out, std::string_view(e->title, title_length));
    else out += "No Title";
    if (e == found) out += marker;
    out += "</a><br />";
    ++written;
  }
  return out + "</span><hr style='width:100%' /><br /></div>";
}

std::uint16_t WriteThreadMapAtPageEnd(RenderContext* c) {
  if (!ThreadMapWanted(c)) return 0;
  std::string value;
  Option(c, "Threadmap=", &value);
  const int limit = ThreadMapEntryLimit(value.c_str());
  // The map goes inside the body: the content's own open elements close first.
  if (IsCloseTagPending(c, 0, "</body>", 0)) PopCloseTags(c, 0, "</body>", 1, 1, 1, 0, 0);
  else
    while (c->close_tags[0]) PopCloseTags(c, 0, nullptr, 1, 0, 0, 0, 0);
  if (c->IncludeTOC && !c->MimeMode && !(c->OptionFlags5 & kOF5Epub)) SaveTocIcon(c);
  const std::uint8_t* document = c->originator_given ? c->originator_id : nullptr;
  return WriteMarkup(c, ThreadMapText(c, c->collection->ThreadList(), document, limit));
}
