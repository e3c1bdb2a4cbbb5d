// Design element creation: design notes of six kinds (form, subform, page, shared field, image resource,
// file resource) made (or cleared and reused) with the items that make them elements of their kind, the
// removal of a form's stored form and data fields, and image resources made from a graphic's records.
// The session's CreateDesignElement family (lsxsessi.h) stands on these.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/status.h"

class LSXLsiSession;
struct cdrecord_info;

// Longest "$ImageData" item a graphic is gathered into.
inline constexpr std::uint32_t kImageDataPiece = 49022;

// What a kind word (any case) gets: lookup pattern and body item; null for an unknown word.
struct DesignKind {
  const char* word;
  const char* pattern;
  const char* body_item;
  const char* flags;      // "$Flags"; null: chosen by the name's extension (file resources)
  const char* flags_ext;  // "$FlagsExt", or null
  std::uint16_t note_class;
};
const DesignKind* FindDesignKind(std::string_view word);

// "$Flags" and "$MimeType" of a file or image resource by its name's extension (from the last "."; none
// without one). An empty MIME type means none is written.
const char* FileResourceFlags(std::string_view name);
std::string_view ResourceMimeType(std::string_view name, bool image);
// The last part of a name: after its last "/", else after its last backslash, else the whole name (the
// whole name too when that part is empty).
std::string_view ResourceFileName(std::string_view name);

// Creates the design note (or, with `overwrite`, clears the existing one) and saves it. 0 when made or
// when it exists and overwrite is off ("ZALTO: %s '%s' already exists." unless messages are
// suppressed); the open's status ("ZALTO: Database '%s' on server '%s' could not be accessed."), 259 for
// an unknown kind, or the status of the note's creation, an item write or the save.
plat::STATUS CreateDesignNote(LSXLsiSession* session, const char* kind, const char* server, const char* path,
                              const char* name, const char* pattern, const char* body_item, int overwrite,
                              const char* options);

// Removes the stored form and, with "RemoveFields=" Yes, the data fields of a note; writes "Form" from
// "Form=" when the note has none. The status of its last step.
plat::STATUS RemoveDataFields(LSXLsiSession* session, std::uint32_t note, const char* options);

// Makes the image resource `name` from the records of a graphic (a graphic record, an image header and
// image segments, as a record list holds them): "$ImageData" items of at most 49,022 bytes ending at
// record boundaries. 0 (also when it exists and overwrite is off); 1028 for records that are not a
// graphic or a record longer than 49,022 bytes (nothing written); else the status of a write or the save.
plat::STATUS CreateImageResourceFromGraphic(const char* name, const cdrecord_info* first, std::uint32_t db,
                                            int overwrite);
