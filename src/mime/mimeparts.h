// Image and file parts of a note stored as native MIME: image parts (GIF, JPEG, PNG) collected into a
// MimeImageEntry list for the HTML import's "cid:" references, and inline file parts saved into a folder
// or attached to the note under a name confined to that folder. Attached to the note, the parts are
// what remains of the message's files once its MIME field is replaced, so the parts declared as
// attachments and the pictures the HTML does not show are attached too.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mime/mimeimage.h"
#include "platform/core/status.h"
#include "platform/nsf/types.h"

class LSXLsiSession;

// The collection context of the part walkers.
struct MimeCollectContext {
  LSXLsiSession* session = nullptr;
  MimeImageEntry* head = nullptr;
  const char* folder = nullptr;
  const char* item_name = nullptr;  // the MIME field: its HTML tells which pictures the message shows
  std::optional<std::string> html;  // that HTML, decoded when first needed
  bool plain_text = false;          // the plain text is imported: no picture is shown
};

// Which text of the message the caller imports, and so which pictures it shows.
enum class MimeTextShown { kHtml, kPlain };

// The image parts of the item's MIME parts, in order. *out_status is 0, or 14409 when an image part of a
// type that cannot be shown (SVG and others) stopped the walk (the message is logged, shown and left in
// the session's error text). The list belongs to the caller (FreeMimeImageEntries).
MimeImageEntry* SaveMimeImageParts(plat::nsf::NOTEHANDLE note, const char* item_name, const char* folder, int unused,
                                   std::uint16_t* out_status, LSXLsiSession* session);
void FreeMimeImageEntries(LSXLsiSession* session, MimeImageEntry* head);

// The inline file parts of the item's MIME parts, written into the folder (created when missing) or,
// without a folder or when the file cannot be made, attached to the note. Without a folder, parts held
// in the item that are declared as attachments, and pictures whose Content-ID the HTML part never
// names by "cid:", are attached as well: nothing else keeps their bytes. When the caller imports the
// plain text instead of the HTML, no picture is shown, so every picture is attached. 0, or the status
// of the first part that could not be saved.
plat::STATUS SaveMimeFileParts(plat::nsf::NOTEHANDLE note, const char* item_name, const char* folder,
                               LSXLsiSession* session, MimeTextShown shown = MimeTextShown::kHtml);

// One part each: 546 when the part is not of the kind sought.
plat::STATUS SaveMimeImagePart(plat::nsf::NOTEHANDLE note, plat::nsf::ITEMID item_block, plat::nsf::ITEMID value_block,
                               std::uint32_t value_length, MimeCollectContext* context);
plat::STATUS SaveMimeFilePart(plat::nsf::NOTEHANDLE note, plat::nsf::ITEMID item_block, plat::nsf::ITEMID value_block,
                              std::uint32_t value_length, MimeCollectContext* context);

// The name a file part is saved under: its last path component, or "file001" for a name that is empty,
// "." or "..", or holds a drive letter, a NUL or a control character.
std::string ConfinedFileName(std::string_view name);
