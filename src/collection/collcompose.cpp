// Composing documents into the rich text of a collection export (see collcompose.h).
#include "collection/collcompose.h"

#include <cstdio>

#include "collection/colli.h"
#include "session/lsxsessi.h"

#include "richtext/chunk/rtchunki.h"
#include "platform/nsf/item.h"
#include "platform/nsf/note.h"
#include "richtext/item/compoundtext.h"
#include "richtext/item/renderform.h"
#include "richtext/item/rtitem.h"

namespace {

// Runs `render`; when it finds no form for the note (and none was given), hands the note's stored "Body"
// to `add`. A note without a "Body" adds nothing.
template <typename Render, typename Add>
plat::STATUS RenderOrStoredBody(LSXLsiSession* session, std::uint32_t note, std::uint32_t form_note, Render&& render,
                                Add&& add) {
  const plat::STATUS status = render();
  if (status != plat::ERR_ITEM_NOT_FOUND || form_note) return status;
  NuvexRTItem body(session);
  if (body.ConnectBackend(note, "Body", 0) != plat::NOERROR || !body.IsConnected) return plat::NOERROR;
  return add(&body);
}

}  // namespace

plat::STATUS ComposeDocument(NuvexRTChunk* chunk, LSXLsiSession* session, std::uint32_t scratch_note,
                             std::uint32_t note, std::uint32_t form_note) {
  if (!chunk) return plat::PC_ARGUMENT;
  return RenderOrStoredBody(
      session, note, form_note, [&] { return AppendRenderedNote(chunk, session, scratch_note, note, form_note); },
      [&](NuvexRTItem* body) { return static_cast<plat::STATUS>(chunk->AppendRTItem(body)); });
}

plat::STATUS AppendStoredBody(NuvexRTChunk* chunk, LSXLsiSession* session, std::uint32_t note) {
  if (!chunk) return plat::PC_ARGUMENT;
  return RenderOrStoredBody(
      session, note, 0, [] { return plat::ERR_ITEM_NOT_FOUND; },
      [&](NuvexRTItem* body) { return static_cast<plat::STATUS>(chunk->AppendRTItem(body)); });
}

plat::STATUS ComposeDocument(CompoundText* text, LSXLsiSession* session, std::uint32_t note, std::uint32_t form_note) {
  if (!text) return plat::PC_ARGUMENT;
  return RenderOrStoredBody(
      session, note, form_note, [&] { return text->AddRenderedNote(note, form_note); },
      [&](NuvexRTItem* body) { return text->AddItem(body); });
}

bool OwnFormLookups::Missing(LSXLsiSession* session, std::uint32_t note) {
  if (!note) return false;
  // The key the form lookup reads: the "Form" item as it is cut there (an empty one means the default form).
  std::pair<std::uint32_t, std::string> key{plat::nsf::NoteDb(note), {}};
  plat::nsf::ItemGetText(note, "Form", &key.second, 63);
  for (const auto& [known, found] : known_)
    if (known == key) return !found;
  std::uint32_t form = 0;
  const plat::STATUS s = OpenFormOfNote(session, note, &form);
  if (form) plat::nsf::NoteClose(form);
  // Any other failure is left to the composing, which reports it.
  if (s != plat::NOERROR && s != plat::ERR_ITEM_NOT_FOUND) return false;
  known_.emplace_back(std::move(key), s == plat::NOERROR);
  return s == plat::ERR_ITEM_NOT_FOUND;
}

void RenderWithFormFailed(const nuvex_collection* entry, plat::STATUS status) {
  char message[1024];
  const collection_entry_payload* payload = entry ? entry->Payload() : nullptr;
  if (payload && payload->title[0])
    std::snprintf(message, sizeof message, "RenderWithForm [%s]: %s", payload->title, plat::StatusText(status));
  else std::snprintf(message, sizeof message, "RenderWithForm: %s", plat::StatusText(status));
  ShowStatusMessage(message);
}
