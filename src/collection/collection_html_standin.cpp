// Stand-in for the collection's HTML export: one page with one section per document of the collection,
// each holding its Body item rendered by the chunk page generator as a fragment. The page goes out
// through the collection's ActOnText callback.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "collection/colli.h"
#include "platform/core/text.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "session/pool.h"
#include "session/propstr.h"

namespace {

constexpr char kFileTag[] = "collhtml";

// The callback takes its length in 16 bits, so longer text goes out in pieces of at most 65535
// bytes: 70000 bytes make two calls, of 65535 and 4465. Empty text makes no call. A cut can fall
// anywhere, even inside a tag, so a receiver has to join the pieces in order.
void Emit(NuvexCollection* collection, std::string_view text) {
  while (!text.empty()) {
    const std::size_t n = std::min<std::size_t>(text.size(), 0xFFFF);
    collection->RaiseActOnText(text.data(), static_cast<std::uint16_t>(n));
    text.remove_prefix(n);
  }
}

// The chunk generator's pieces go on to the collection's callback.
void ForwardChunkText(NuvexRTChunk* chunk, const char* text, std::uint16_t length) {
  // The chunk's caller_context carries the collection; GenerateHTML sets it just for the time of
  // the chunk's rendering.
  if (chunk && chunk->caller_context && text) {
    Emit(static_cast<NuvexCollection*>(chunk->caller_context), std::string_view(text, length));
  }
}

}  // namespace

void NuvexCollection::GenerateHTML(const char* output_type, const char* properties, std::uint16_t property_length,
                                   void*, std::uint32_t*, CollectionActOnResultFn, CollectionActOnTextFn act,
                                   const char*, const char*) {
  // A callback given here replaces the collection's and stays set after the call; a null one keeps
  // what was set before.
  if (act) act_on_text = act;
  const bool xhtml = output_type && plat::EqualsNoCase(output_type, "XHTML");
  // A length of 0 means that the properties end at their NUL; otherwise exactly that many bytes
  // are copied, and the copy supplies the terminator that the property lookup needs.
  std::string options = properties ? std::string(properties, property_length ? property_length : std::strlen(properties))
                                   : std::string();
  char charset[64] = {};
  if (!GetPropertyValueN(options.c_str(), "charset=", charset) || !charset[0]) {
    std::strcpy(charset, "UTF-8");
  }
  // Each document is a fragment of the one page.
  options = " Generation='fragment' " + options;
  if (xhtml) {
    Emit(this, std::string("<?xml version=\"1.0\" encoding=\"") + charset +
                   "\"?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Transitional//EN\" "
                   "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-transitional.dtd\">\n"
                   "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\" lang=\"en\"><head>"
                   "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=" +
                   charset + "\" /><title>Documents</title></head>\n<body>\n");
  } else {
    Emit(this, std::string("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">\n"
                           "<html lang=\"en\"><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=") +
                   charset + "\"><title>Documents</title></head>\n<body>\n");
  }
  for (nuvex_collection* e = NextEntry(first_entry, 1, 1); e; e = NextEntry(e, 0, 1)) {
    // Entries are skipped before their div is opened, so the tags stay balanced when a database or
    // note cannot be opened.
    if (!GetAvailableDatabase(e->link.replica, 1) || !CurrentDatabase()) continue;
    plat::nsf::NOTEHANDLE note = 0;
    if (plat::nsf::NoteOpenByUnid(CurrentDatabase(), e->link.note, 0, &note) != plat::NOERROR) continue;
    Emit(this, "<div class=\"document\">\n");
    {
      // The inner block ends the item, which is connected to the note, before NoteClose below. A
      // note without a "Body" still gets its empty div.
      NuvexRTItem item(session);
      if (item.ConnectBackend(note, "Body", 0) == plat::NOERROR && item.IsConnected) {
        // Made after the item, so that it is deleted before it.
        const std::unique_ptr<NuvexRTChunk> owned(item.DefineChunk("Everything"));
        if (NuvexRTChunk* chunk = owned.get()) {
          // Has to be set before the call, since ForwardChunkText drops each piece that arrives
          // without a context.
          chunk->caller_context = this;
          char* text = chunk->GenerateHTML("Everything", xhtml ? "XHTML" : "HTML", options.c_str(), 0, nullptr,
                                           ForwardChunkText, nullptr);
          chunk->caller_context = nullptr;
          if (text) {
            // Text handed back as the return value goes out after the pieces sent through the
            // callback, and is then released to the session's pool.
            Emit(this, text);
            PoolFree(session, __LINE__, kFileTag, text);
          }
        }
      }
    }
    plat::nsf::NoteClose(note);
    Emit(this, "</div>\n");
  }
  Emit(this, "</body></html>\n");
}
