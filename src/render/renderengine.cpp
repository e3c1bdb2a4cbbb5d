// The rendering operations over a chunk's loaded records (see renderengine.h).
#include "render/renderengine.h"

#include <memory>

#include "platform/core/bytes.h"
#include "platform/core/status.h"
#include "render/recordstream.h"
#include "render/rendercontext.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/bodyload.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/pabconsolidate.h"
#include "richtext/records/writeback.h"
#include "session/lsxsessi.h"

namespace {

// Runs one of two operations over the records of a chunk's item: markup generation, or a pass
// whose output goes back into rich text. RunRenderOperation finds the render context on the
// chunk's state, gets the item's records through LoadedBody and passes both to the chosen
// operation. That operation sets the context's record range before it calls ProcessXMLStream,
// which reads its input from there.
constexpr std::uint16_t kStatusLoopEnded = 1298;

// The loaded list is kept in the item's state, so later calls reuse it. An unconnected item with
// nothing loaded gives null, which both operations take as an empty range.
rtbody_info* LoadedBody(NuvexRTItem* item) {
  if (!item || !item->state) return nullptr;
  if (!item->state->loaded_body && item->IsConnected)
    item->state->loaded_body = LoadItemRecords(item, 1, nullptr, 0, nullptr, nullptr);
  return item->state->loaded_body;
}

cdrecord_info* LastRecord(rtbody_info* body) {
  cdrecord_info* last = body ? body->first_record : nullptr;
  while (last && last->next) last = last->next;
  return last;
}

std::uint16_t GenerateXmlOperation(NuvexRTChunk* chunk, RenderContext* c, rtbody_info* body) {
  // Paragraph definitions that render alike share one style: the mapping goes into the context. A body
  // with more definitions than the tables hold still renders (the rest keep their ids).
  auto alter = std::make_unique<AlterContext>();
  alter->session = chunk->session;
  alter->chunk = chunk;
  alter->item = chunk->item;
  std::uint16_t s = static_cast<std::uint16_t>(ConsolidateParagraphStyles(alter.get(), c));
  // Only 263 stops here; any other status is dropped when the render pass overwrites s.
  if (s == kRenderStatusNoRoom) return s;
  c->record_ = body ? body->first_record : nullptr;
  c->run_first = c->record_;
  c->run_last = LastRecord(body);
  c->chunk_target = 0;
  s = ProcessXMLStream(c, 0, 0, kStreamRender);
  ++c->rendered_ranges;
  if (s) return s;
  // The finish pass runs with no current record, and only after the render pass returned 0.
  c->record_ = nullptr;
  return ProcessXMLStream(c, 0, 0, kStreamFinish);
}

std::uint16_t DesignToHtmlOperation(NuvexRTChunk* chunk, RenderContext* c, rtbody_info* body, std::uint32_t mode) {
  NuvexRTItem* item = chunk->item;
  auto alter = std::make_unique<AlterContext>();
  alter->session = chunk->session;
  alter->chunk = chunk;
  alter->item = item;
  alter->out.session = chunk->session;
  alter->out.target_item = item;
  // An output body that already exists is kept, and no new segment is started.
  if (!item->state->output_body) {
    const plat::STATUS started = StartOutputSegment(&alter->out);
    if (started) return static_cast<std::uint16_t>(started);
  }
  // The writer is a local that points into alter, so the context may hold its address only until
  // this function returns.
  RenderRichTextWriter writer{&alter->out, alter->paragraph_record, alter->pab_template, alter->pab_reference_record,
                              item->state->default_text_header};
  c->richtext_writer = &writer;
  c->richtext_output = static_cast<std::uint16_t>(mode);
  c->record_ = body ? body->first_record : nullptr;
  c->run_first = c->record_;
  c->run_last = LastRecord(body);
  const std::uint16_t s = ProcessXMLStream(c, 0, 0, kStreamRender);
  // Cleared on success and failure alike, since the writer and alter's buffers die here and a
  // later rendering must not see them.
  c->richtext_writer = nullptr;
  c->richtext_output = 0;
  return s;
}

}  // namespace

std::uint16_t RunRenderOperation(NuvexRTChunk* chunk, std::uint16_t op, std::uint32_t mode, const char*) {
  if (!chunk) return plat::ERR_BAD_PARAM;
  RenderContext* c = chunk->state ? chunk->state->render_context : nullptr;
  std::uint16_t s = 0;
  if (!c || !chunk->item || !chunk->item->state) {
    s = plat::ERR_NOT_FOUND;
  } else {
    rtbody_info* body = LoadedBody(chunk->item);
    if (op == kAlterGenerateXML) s = GenerateXmlOperation(chunk, c, body);
    else if (op == kAlterDesignToHTML) s = DesignToHtmlOperation(chunk, c, body, mode);
    else s = plat::ERR_BAD_PARAM;
  }
  // Status 1298 counts as success: an operation returning it leaves 0 both in last_notes_status
  // and in the result.
  if (s == kStatusLoopEnded) s = 0;
  chunk->last_notes_status = s;
  return s;
}
