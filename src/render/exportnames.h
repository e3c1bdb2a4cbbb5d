// The names event of an exported file (a picture saved to disk, an attachment extracted beside the
// page): raised on the rendering's collection when it has one, else on its chunk, and the paths the
// caller hands back.
#pragma once
#include <cstddef>
#include <string>

struct RenderContext;

struct ExportNamesReply {
  std::string file;  // the file path handed back, or empty
  std::string url;   // the URL path handed back, or empty
};

// Raises QueryExportNames with (kind, file path, URL path) on the context's collection, else on its
// chunk; returns false when the context has neither. A collection's callback may write a new file path
// over the buffer it is handed (`file_block` bytes, the path's limit) or leave it as answer text 1; its
// URL path comes back as answer text 2. A chunk's callback hands both back as event return strings 1
// and 2. Answers left by an earlier event are cleared first; an empty text counts as none.
bool RaiseExportNames(RenderContext* c, const std::string& kind, const std::string& file, const std::string& url,
                      std::size_t file_block, ExportNamesReply* reply);
