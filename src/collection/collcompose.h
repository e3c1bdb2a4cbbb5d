// Composing documents into the rich text of a collection export: a document as its form shows it, with
// its stored "Body" standing in when no form is found for it, so that a document of a database without
// forms still reaches the export.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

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
// Appends the note's stored "Body" to `chunk`, as composing does for a note without a form (nothing for a
// note without a "Body").
plat::STATUS AppendStoredBody(NuvexRTChunk* chunk, LSXLsiSession* session, std::uint32_t note);

// The documents' own forms one export has looked up: a document whose own form (by its "Form" item, or
// the database's default form) is not among the designs of its database goes straight to its stored
// "Body", where composing it would look the form up again for every document and copy the body into a
// scratch note.
class OwnFormLookups {
 public:
  // True when `note` has no form of its own in its database (the form lookup finds none).
  bool Missing(LSXLsiSession* session, std::uint32_t note);

 private:
  // (database, form name as the document holds it) and whether a form was found.
  std::vector<std::pair<std::pair<std::uint32_t, std::string>, bool>> known_;
};

// Tells the status-message routine that a document could not be rendered through its form:
// "RenderWithForm [title]: " (or "RenderWithForm: " for an entry without a title) and the status text.
void RenderWithFormFailed(const nuvex_collection* entry, plat::STATUS status);
