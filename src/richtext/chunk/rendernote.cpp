// Showing a note through a form on a chunk (see rendernote.h).
#include "richtext/chunk/rendernote.h"

#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/chunk/alterop.h"
#include "richtext/chunk/rtchunki.h"
#include "session/dbnotes.h"
#include "session/lsxsessi.h"

// Chooses the form name for showing a note and runs the chunk pass that fills the form's fields
// from that note. The two steps are independent: the caller carries the name from one to the
// other. A zero note or a failed default-form lookup gives an empty name, and a title such as
// "Memo|M" gives "Memo".
std::string FormNameOfNote(std::uint32_t note, std::size_t limit) {
  std::string form;
  if (!note) return form;
  plat::nsf::ItemGetText(note, "Form", &form, limit);
  if (!form.empty()) return form;
  char title[64] = {};
  if (GetDefaultFormTitle(plat::nsf::NoteDb(note), title) != plat::NOERROR) return form;
  form = title;
  return form.substr(0, form.find('|'));
}

std::uint16_t RenderFieldsOfNote(NuvexRTChunk* chunk, std::uint32_t note, const char* form_name, std::uint32_t flags) {
  if (!chunk || !chunk->session || !chunk->session->globals) return plat::PC_ARGUMENT;
  globalvariables_info* g = chunk->session->globals;
  const std::uint32_t saved_render = g->render_note, saved_note = g->append_source_note;
  const char* saved_item = g->append_source_item;
  g->render_note = note;
  g->append_source_note = note;
  // Borrowed, not copied: the globals point at the caller's text only until the saved values go
  // back, so nothing may return between here and the restore.
  g->append_source_item = form_name;
  chunk->last_notes_status = 0;
  chunk->AlterRichText(ALTER_RENDER_NOTE, 2829, note, flags, 0, form_name, nullptr, nullptr, nullptr);
  g->render_note = saved_render;
  g->append_source_note = saved_note;
  g->append_source_item = saved_item;
  return chunk->last_notes_status;
}
