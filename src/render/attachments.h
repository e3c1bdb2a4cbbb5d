// Attachment hotspots: what stands on the page for a file attachment's hotspot (hotspot begin of type 4
// or 10), by the attachment handling mode: a link to the file on the server with its icon inline, a
// note naming the file, a reference a mail writer resolves, or (attachmentfiles.h) a file saved next to
// the page or carried inline. Also the "Attached images" trailer that image attachments add to the end
// of the page.
#pragma once
#include <cstdint>
#include <string>

struct RenderContext;

// What the hotspot walk takes over from an attachment hotspot.
struct AttachmentStep {
  bool link_open = false;  // an anchor is open and its "</a>" pushed: the run's end closes it
  std::string open_tag;    // that anchor's opening tag (written again when a nested paragraph closed it)
  bool icon_closes = false;  // the run's icon, drawn by the graphics renderer, closes anchor and wrapper
};

// The cursor stands on the hotspot begin record (0xFFA9, type 4 or 10). On return it stands on the next
// record of the run to walk, or past the run (run_done). Returns 0 or the run status (263 when the
// output cannot go on; a failing lookup, path, icon or extraction status).
std::uint16_t ProcessXMLAttachment(RenderContext* context, AttachmentStep* step);

// Shared with the saved and inline files: the note whose attachments the rendered item's hotspots name
// (the source note when the item has one), and the text of an option key ("" when absent).
std::uint32_t AttachmentNoteOf(const RenderContext* context);
std::string AttachmentOptionText(const RenderContext* context, const char* key);

// The trailer's capacity: entries that would not fit whole are left out.
inline constexpr std::size_t kAttachedImagesTrailerSize = 2136;

// At the page end: when the trailer holds entries, the closing tags above "</body>" (all pending tags
// when there is no body) are written, then the trailer, with every data marker "<[name]>" replaced by
// the base64 of the note's attachment of that name; the trailer is emptied. Returns 0 or the output's
// status.
std::uint16_t WriteAttachedImagesTrailer(RenderContext* context);
