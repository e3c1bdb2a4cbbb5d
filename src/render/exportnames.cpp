// The names event of an exported file (see exportnames.h).
#include "render/exportnames.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "collection/colli.h"
#include "render/rendercontext.h"
#include "richtext/chunk/rtchunki.h"

// Raises the event on the collection, or on the chunk when there is no collection, and turns what
// the callback leaves behind into the reply, a non-empty answer text outranking an edit of the
// buffer.
bool RaiseExportNames(RenderContext* c, const std::string& kind, const std::string& file, const std::string& url,
                      std::size_t file_block, ExportNamesReply* reply) {
  *reply = {};
  if (!c) return false;
  if (NuvexCollection* col = c->collection) {
    for (char*& t : col->answer_texts) {
      delete[] t;
      t = nullptr;
    }
    // Sized for the path and its terminator even when `file_block` is smaller; the last byte is
    // zeroed after the event so that reading the text back stops inside the buffer.
    std::vector<char> buffer(std::max(file_block, file.size() + 1), '\0');
    std::memcpy(buffer.data(), file.data(), file.size());
    col->RaiseQueryExportNames(kind.c_str(), buffer.data(), url.c_str());
    buffer.back() = '\0';
    const std::string edited(buffer.data());
    if (col->answer_texts[0] && *col->answer_texts[0]) reply->file = col->answer_texts[0];
    else if (edited != file) reply->file = edited;
    if (col->answer_texts[1]) reply->url = col->answer_texts[1];
    return true;
  }
  if (NuvexRTChunk* chunk = c->chunk) {
    chunk->RaiseQueryExportNames(kind.c_str(), file.c_str(), url.c_str());
    if (chunk->export_file_reply) reply->file = chunk->export_file_reply;
    if (chunk->export_url_reply) reply->url = chunk->export_url_reply;
    return true;
  }
  return false;
}
