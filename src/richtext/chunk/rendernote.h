// Showing a note through a form on a chunk: the form's name for a note and the pass that replaces the
// fields of a copied form body by the note's values.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/core/status.h"

class NuvexRTChunk;

// The note's "Form" item (at most `limit` bytes), else the title of its database's default form cut at
// its first '|'; empty when neither is there.
std::string FormNameOfNote(std::uint32_t note, std::size_t limit);

// Runs the field-filling operation over the chunk for `note`: the session's render note and append-source
// note hold the note for the call and are put back afterwards. `flags` are the FormulaTrue bits. The
// chunk's last status.
std::uint16_t RenderFieldsOfNote(NuvexRTChunk* chunk, std::uint32_t note, const char* form_name, std::uint32_t flags);
