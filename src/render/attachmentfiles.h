// Attachment files next to the page: DISK mode extracts the attachment into the attachment directory
// and links to it by a URL path; URI mode carries the file inline as a base64 data address in a
// download link. Names taken from the document are reduced to plain file names and confined below the
// attachment directory; no file is written while the web face refuses server paths.
#pragma once
#include <cstdint>
#include <string>

struct RenderContext;
struct AttachmentStep;

// The names of one attachment hotspot and the caption wrapper of the options.
struct AttachmentNames {
  std::string name;           // the attachment's name (the "$FILE" object's name, stored text)
  std::string display;        // the display name, or the attachment's name when none is given
  bool display_given = false;
  std::string escaped_name;   // the name escaped for the page (element content and attribute values)
  std::string escaped_title;  // the display name escaped
  std::string wrapper;        // caption wrapper written before the anchor ("" without a caption)
  std::string link_style;     // the anchor's style attribute ("" without a caption)
};

// A 512-byte path block: paths that would not fit are refused, never cut.
inline constexpr std::size_t kAttachmentPathBlock = 512;

// DISK (2) and URI (16) modes. Returns 0 or the run status.
std::uint16_t RenderAttachmentFile(RenderContext* context, const AttachmentNames& names, AttachmentStep* step);

// Appends one entry to the attached-images trailer when it fits whole; false when it was left out.
bool AppendTrailerEntry(RenderContext* context, const std::string& entry);

// The icon of the file type with the display name as caption: an inline GIF "<img ...>" element (no
// closing "</a>"); "" with *status set when the icon cannot be drawn.
std::string AttachmentIconImage(RenderContext* context, const AttachmentNames& names, std::uint16_t* status);
// True when the graphics renderer will draw the run's own icon (the cursor stands on the hotspot begin)
// and close the anchor and the caption wrapper after it with the caption.
bool RunIconClosesWrapper(const RenderContext* context, const AttachmentNames& names);
// The base64 of the note's attachment `name` written at the output cursor, unbroken (the sink delivers
// it like any other text). 0, the lookup's status, or the output's.
std::uint16_t WriteAttachmentBase64(RenderContext* context, std::uint32_t note, const std::string& name);

// The platform path reduced to its last component, without ':'; "attachment" when nothing is left or the
// rest is "." or "..".
std::string PlainFileName(const std::string& utf8_name);
