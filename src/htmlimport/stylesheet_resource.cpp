// Style sheets from file resources (see stylesheet_resource.h).
#include "htmlimport/stylesheet_resource.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "render/cssrules.h"
#include "richtext/item/rtitem.h"
#include "richtext/records/fileresource.h"

// Loads a style sheet through a temporary rich text item and hands the bytes to ParseStyleSheet in
// order, each piece a view into the same text. Reading and parsing are separate steps joined by a
// local string, so the item is gone before parsing starts.
void ParseStyleSheetText(htmlimport_info* import, RenderContext* render, std::string_view text) {
  while (!text.empty()) {
    std::size_t n = text.size();
    if (n > 0xFFFF) {
      // The search covers indexes 0 to 65,534, so brace + 1 still fits 16 bits and is at least 1,
      // which keeps the loop advancing. With 70,000 bytes and the last brace at 65,000, the pieces
      // are 65,001 and 4,999 bytes.
      const std::size_t brace = text.substr(0, 0xFFFF).rfind('}');
      n = brace == std::string_view::npos ? 0xFFFF : brace + 1;
    }
    ParseStyleSheet(import, render, text.data(), static_cast<std::uint16_t>(n));
    text.remove_prefix(n);
  }
}

std::uint16_t ReadStyleSheetResource(LSXLsiSession* session, const char* server, const char* path, const char* name,
                                     std::string* bytes) {
  if (!bytes) return 0;
  bytes->clear();
  if (!name || !*name) return 0;
  // A temporary item connected to the resource; never handed to the session's list of live items.
  auto resource = std::make_unique<NuvexRTItem>(session);
  std::uint16_t status = resource->ConnectFileResource(server ? server : "", path ? path : "", name, nullptr);
  // A zero status without a connection also returns here, as 0 with no bytes.
  if (status != 0 || !resource->IsConnected) return status;
  char* data = nullptr;
  std::uint32_t length = 0;
  status = ReadFileResource(resource->note_handle, "$FileData", &data, &length, 0, 1, 0, 0);
  if (data && length) bytes->assign(data, length);
  // Freed on failure too, since a partial read may have left a buffer.
  std::free(data);
  return status;
}

std::uint16_t ParseStyleSheetResource(LSXLsiSession* session, const char* server, const char* path,
                                      const char* name, htmlimport_info* import, RenderContext* render) {
  std::string text;
  const std::uint16_t status = ReadStyleSheetResource(session, server, path, name, &text);
  // Tests the text, not the status, so a partial read is still parsed.
  if (!text.empty()) ParseStyleSheetText(import, render, text);
  return status;
}
