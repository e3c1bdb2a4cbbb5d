// Stand-in for composing a document into the rich text of an export (see the header): the append
// engine copies the document's "Body" records after the chunk's end.
#include "collection/collection_compose_standin.h"

#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "session/lsxsessi.h"

plat::STATUS ComposeDocumentBody(NuvexRTChunk* chunk, std::uint32_t db, std::uint32_t note, const char* item_name) {
  if (!chunk || !chunk->session || !chunk->session->globals) return plat::ERR_BAD_ARGUMENT_SYS;
  globalvariables_info* g = chunk->session->globals;
  const std::uint32_t saved_db = g->append_source_db, saved_note = g->append_source_note;
  const char* saved_item = g->append_source_item;
  g->append_source_db = db;
  g->append_source_note = note;
  g->append_source_item = item_name && *item_name ? item_name : "Body";
  chunk->last_notes_status = 0;
  chunk->AlterRichText(ALTER_PREPARE_APPEND, 3, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  chunk->AlterRichText(ALTER_APPEND_RTITEM, g->paragraph_id_base, 0, 0, 0, g->append_source_item, nullptr, nullptr, nullptr);
  g->append_source_db = saved_db;
  g->append_source_note = saved_note;
  g->append_source_item = saved_item;
  return chunk->last_notes_status;
}
