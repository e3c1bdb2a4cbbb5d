// Composing documents into the rich text of a collection export: a document as its form shows it, with
// its stored "Body" standing in when no form is found for it, so that a document of a database without
// forms still reaches the export.
#pragma once
#include <cstdint>

#include "platform/core/status.h"

class CompoundText;
class LSXLsiSession;
class NuvexRTChunk;
struct nuvex_collection;

// Appends `note` rendered through `form_note` (0: the note's own form) to `chunk`; the rendering uses a
// scratch item of `scratch_note`. The chunk's or renderer's status.
plat::STATUS ComposeDocument(NuvexRTChunk* chunk, LSXLsiSession* session, std::uint32_t scratch_note,
                             std::uint32_t note, std::uint32_t form_note);
// The same into an open compound text.
plat::STATUS ComposeDocument(CompoundText* text, LSXLsiSession* session, std::uint32_t note, std::uint32_t form_note);

// Tells the status-message routine that a document could not be rendered through its form:
// "RenderWithForm [title]: " (or "RenderWithForm: " for an entry without a title) and the status text.
void RenderWithFormFailed(const nuvex_collection* entry, plat::STATUS status);
