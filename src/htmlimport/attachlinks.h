// Attachment links of the HTML import: an `a` element whose address is the download address of an
// attachment of this document ("xsp/.ibmmodres/domino/OpenAttachment/...") or a "$File/" address of it
// becomes a file hotspot naming the attachment, marks the attachment referenced in the item's list and,
// in place of the link's picture, shows a captioned file icon. A "$File" address of a document of the image
// view copies that document's file into the note first.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

struct AlterContext;
struct htmlimport_info;
struct cleaner_node_info;

// 1 when `href` is an attachment link of this document or of the image view (`unid`, 32 upper-case digits), with the
// conversion's status in *status (the hotspot is left open for the walk when one was written); 0 when
// the address is no attachment link and the URL rule decides.
int ConvertAttachmentLink(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::string_view href,
                          const std::string& unid, const char* title, std::uint16_t* status);

// The file hotspot record (type 4, flags 8) naming `stored` and showing `display`, after a hotspot begin.
std::uint16_t WriteFileHotspot(htmlimport_info* import, std::string_view stored, std::string_view display);
// A captioned icon for `caption` drawn and written as a picture: 0 when written; the status otherwise
// (nothing is written when drawing fails).
// The icon image is the image resource FileIcon= names, else `default_icon` (a resource name), else none.
std::uint16_t WriteFileIcon(AlterContext* c, htmlimport_info* import, const std::string& caption,
                            const char* default_icon = nullptr);
