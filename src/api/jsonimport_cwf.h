// Compute-with-form for documents written from JSON: the form stored in the document is taken first,
// else the form the caller opened, else the form the document names; after the computation the items
// of the form's reader, author and names fields carry those item flags.
#pragma once
#include <cstdint>

#include "platform/formula/computeform.h"
#include "platform/nsf/types.h"

// The platform's compute-with-form on `note` with that form, then the field flags onto the items. The
// computation's status (the note is then not to be saved), else 0.
std::uint16_t ComputeDocumentWithForm(plat::nsf::NOTEHANDLE note, plat::nsf::NOTEHANDLE form_note,
                                      plat::ComputeFieldErrorCallback callback, void* context);
