// Attachment links of the HTML import (see attachlinks.h).
#include "htmlimport/attachlinks.h"

#include <array>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "htmlimport/attributes.h"
#include "htmlimport/capture.h"
#include "htmlimport/cleaner_drivers.h"
#include "htmlimport/cleaner_passes.h"
#include "htmlimport/cleaner_tree.h"
#include "htmlimport/htmlimport.h"
#include "htmlimport/imagedesc.h"
#include "htmlimport/imageview.h"
#include "htmlimport/links.h"
#include "htmlimport/preamble.h"
#include "htmlimport/walk.h"
#include "platform/cd/header.h"
#include "platform/core/bytes.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/imaging/annotate.h"
#include "platform/nsf/note.h"
#include "platform/nsf/object.h"
#include "richtext/chunk/altercontext.h"
#include "richtext/chunk/rtchunki.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/attachments.h"
#include "richtext/records/imagerecords.h"
#include "richtext/records/imageresource.h"
#include "richtext/records/imagesize.h"
#include "richtext/records/textsearch.h"
#include "session/propstr.h"

namespace {

// Compared at the very start of the href, ignoring case; the href must also be longer than this,
// so that something follows the prefix.
constexpr std::string_view kOpenAttachment = "xsp/.ibmmodres/domino/OpenAttachment/";
constexpr std::uint16_t kSigFileHotspot = 0xFFA9;
constexpr std::uint16_t kSigHotspotBegin = 0xFFAD;
// Limit in bytes for a stored or a display name. The translation buffers and the hotspot record
// are sized from it.
constexpr std::size_t kNameMax = 255;
constexpr std::uint32_t kIconBlock = 65406;
// The length offered to the drawing call, 64 bytes less than the kIconBlock bytes that are
// allocated (65406 - 65342).
constexpr std::uint32_t kIconCapacity = 65342;
// Stands in when the import names no charset, and is always the charset of the way back in
// FromLmbcs.
constexpr std::uint16_t kCharsetUtf8 = 171;
constexpr const char* kLogPrefix = "HTML import";

// At most 255 bytes, never through the middle of a UTF-8 character.
std::string Cut(std::string_view text) { return CutAtCharacter(std::string(text), kNameMax); }

// Translates from the import's charset. When the translation reports 0 bytes the text comes back
// unchanged, so a name is not lost by a failed translation.
std::string ToLmbcs(const htmlimport_info* import, const std::string& text) {
  char buffer[kNameMax + 1] = {};
  const std::uint32_t n = TranslateToLMBCS(nullptr, text.c_str(), -1, buffer, sizeof buffer,
                                           import->charset ? import->charset : kCharsetUtf8);
  return n ? std::string(buffer) : text;
}

std::string FromLmbcs(AlterContext* c, const std::string& text) {
  // Room for three bytes per byte of a full name plus the terminator (766). The buffer starts
  // zeroed, so a translation that writes nothing gives an empty string.
  char buffer[3 * kNameMax + 1] = {};
  TranslateFromLMBCS(c->session, text.c_str(), -1, buffer, sizeof buffer, kCharsetUtf8);
  return buffer;
}

// 1 when the note holds an attachment of that name (read as UTF-8).
bool NoteHolds(std::uint32_t note, const std::string& name) {
  if (!note || name.empty()) return false;
  // The lookup takes a span of writable characters, so it gets its own terminated copy of the
  // name.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  return FindAttachmentByName(note, std::span<char>(buffer), 0, 1) == 1;
}

// Deletes the note's captioned icon of the attachment that an `img` of the link shows: only the
// attachment whose name is exactly the one the `src` names and that ends in ".icon.gif".
void RemoveIconPicture(const htmlimport_info* import, std::uint32_t note, const char* src) {
  if (!note || !src) return;
  const std::string_view s = src;
  // A cheap first test: ".icon.gif" is 9 characters, so at least one more is needed, and it may
  // stand anywhere in the address. "x/a.icon.gif?b" passes here and is refused by the test of the
  // name's ending below.
  if (s.size() <= 9 || PositionNoCase(s, ".icon.gif") == std::string_view::npos) return;
  const std::size_t slash = s.rfind('/');
  if (slash == std::string_view::npos) return;
  // Cutting to 255 bytes can take the ending off a very long name; the next test then refuses it
  // and nothing is deleted.
  const std::string name = ToLmbcs(import, Cut(s.substr(slash + 1)));
  if (name.size() < 9 || !plat::EqualsNoCase(std::string_view(name).substr(name.size() - 9), ".icon.gif")) return;
  // Only the attachment of exactly that name (ignoring case) goes, under its stored spelling.
  plat::nsf::AttachmentInfo found;
  if (plat::nsf::AttachmentFind(note, name, &found) != 0) return;
  std::vector<char> buffer(found.name.begin(), found.name.end());
  buffer.push_back('\0');
  MatchAttachmentName(note, std::span<char>(buffer), 0);
}

// The `img` that ends the walk of form 1: text nodes with a next sibling are passed over, other nodes
// are left for their first child.
cleaner_node_info* FirstImage(cleaner_node_info* node) {
  // For "text, img" the walk steps over the text to the image; for "text, b(img)" it steps into
  // the b. Once it goes down into an element it does not come back to that element's siblings.
  for (cleaner_node_info* n = node->content; n;) {
    if (IsElement(n, "img")) return n;
    if (n->kind == kNodeText && n->next) n = n->next;
    else n = n->content;
  }
  return nullptr;
}

// The first alt attribute that has a value, cut to 255 bytes; empty ones are passed over. An empty
// result lets the caller fall back to another name.
std::string ImageAlt(const cleaner_node_info* img) {
  for (const cleaner_attr_info* a = img->attributes; a; a = a->next)
    if (a->name && plat::EqualsNoCase(a->name, "alt") && a->value && *a->value) return Cut(a->value);
  return {};
}

// Only the first src attribute counts. The result says that a src was there, not that an
// attachment was deleted. A null img gives false.
bool RemoveIconOf(const htmlimport_info* import, std::uint32_t note, const cleaner_node_info* img) {
  for (const cleaner_attr_info* a = img ? img->attributes : nullptr; a; a = a->next)
    if (a->name && plat::EqualsNoCase(a->name, "src")) {
      RemoveIconPicture(import, note, a->value);
      return true;
    }
  return false;
}

// Null for a missing item or one without state, so loops over the list simply run zero times.
attachment_entry_info* ListOf(NuvexRTItem* item) {
  return item && item->state ? item->state->attachments : nullptr;
}

// The picture of an image-view link that shows no image: a 13 x 11 GIF89a of a page.
constexpr std::uint8_t kPlaceholderGif[] = {
    0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x0D, 0x00, 0x0B, 0x00, 0x81, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x00, 0x00,
    0x80, 0xC0, 0xC0, 0xC0, 0x00, 0x00, 0x00, 0x21, 0xF9, 0x04, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00,
    0x00, 0x00, 0x0D, 0x00, 0x0B, 0x00, 0x00, 0x08, 0x38, 0x00, 0x01, 0x04, 0x18, 0x48, 0x30, 0x80, 0x80, 0x81,
    0x00, 0x12, 0x06, 0x48, 0xC8, 0x10, 0x80, 0x80, 0x83, 0x0C, 0x17, 0x36, 0x74, 0xF8, 0x30, 0xA2, 0xC0, 0x82,
    0x0B, 0x25, 0x0A, 0x9C, 0x68, 0x51, 0xE1, 0xC5, 0x82, 0x1B, 0x3D, 0x72, 0x0C, 0xB9, 0x11, 0x63, 0xC6, 0x8E,
    0x1C, 0x35, 0x6A, 0x9C, 0xA8, 0xD2, 0x24, 0xC1, 0x84, 0x01, 0x01, 0x00, 0x3B};
// Width and height go into the image header as they stand, so they must change together with the
// picture above.
constexpr std::uint16_t kPlaceholderWidth = 13;
constexpr std::uint16_t kPlaceholderHeight = 11;

// The placeholder picture as a graphic, an image header and one image segment.
std::uint16_t WritePlaceholderPicture(htmlimport_info* import) {
  constexpr std::uint16_t size = sizeof kPlaceholderGif;
  // Rounds the segment up to an even length: the picture's 103 bytes take 104, and the record with
  // its 10-byte head takes 114. The vector below is zero-filled, which supplies the pad byte.
  constexpr std::uint16_t segment = size + (size & 1);
  std::uint8_t graphic[28] = {};
  plat::StoreU16(graphic, 153);
  plat::StoreU32(graphic + 2, sizeof graphic);
  graphic[24] = 2;
  std::uint8_t header[28] = {};
  plat::StoreU16(header, 125);
  plat::StoreU32(header + 2, sizeof header);
  plat::StoreU16(header + 6, 1);
  plat::StoreU16(header + 8, kPlaceholderWidth);
  plat::StoreU16(header + 10, kPlaceholderHeight);
  plat::StoreU32(header + 12, size);
  plat::StoreU32(header + 16, 1);
  std::vector<std::uint8_t> data(10 + segment, 0);
  plat::StoreU16(data.data(), 124);
  plat::StoreU32(data.data() + 2, static_cast<std::uint32_t>(data.size()));
  plat::StoreU16(data.data() + 6, size);
  plat::StoreU16(data.data() + 8, segment);
  std::memcpy(data.data() + 10, kPlaceholderGif, size);
  // The three records must go out in this order; the first that fails ends the picture and its
  // status is returned.
  if (const std::uint16_t s = AppendImportRecord(graphic, 153, sizeof graphic, import)) return s;
  if (const std::uint16_t s = AppendImportRecord(header, 125, sizeof header, import)) return s;
  return AppendImportRecord(data.data(), 124, static_cast<std::uint32_t>(data.size()), import);
}

// The first attachment of the open note ("" when it holds none).
std::string FirstAttachmentName(std::uint32_t note) {
  std::vector<char> buffer(kAttachmentNewNameSize, '\0');
  return FindAttachmentByName(note, std::span<char>(buffer), 1, 0) == 1 ? std::string(buffer.data()) : std::string();
}

// A "$File" address of a document of the image view (the view an editor keeps uploaded files in):
// its file is copied into the note and the link becomes a file hotspot naming the copy.
int ConvertImageViewLink(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::string_view href,
                         std::uint16_t* status) {
  // Not checked for null here, because ConvertAttachmentLink, the one caller, has already returned
  // when there is no item. A result of 0 leaves status untouched and the link unclaimed; 1 means
  // the link was dealt with, with the outcome in status.
  NuvexRTItem* item = ImportTargetItem(c);
  const std::string_view view = import->image_view;
  const std::string_view base = import->base_path;
  if (!import->auto_attach_files || view.empty() || base.empty()) return 0;
  // The address must contain "$File", the view and the base path, each found ignoring case;
  // otherwise the link is not one of the image view's.
  const std::size_t file_at = PositionNoCase(href, "$File");
  const std::size_t view_at = PositionNoCase(href, view);
  if (file_at == std::string_view::npos || view_at == std::string_view::npos ||
      PositionNoCase(href, base) == std::string_view::npos)
    return 0;
  *status = 0;
  const int debug = ImportDebugLevel();
  std::string key;
  if (!ImageViewKey(href, view_at, view.size(), file_at, &key)) {
    // No key between the view and "$File": no document is looked up, the content stays plain.
    *status = kImageViewNoKey;
    return 1;
  }
  const std::uint32_t db = item->db_handle;
  const std::string view_name(view);
  const ImageViewLookup found =
      LookUpImageViewNote(c->session, db, view_name.c_str(), key, debug, kLogPrefix, "File Resolved as note id");
  std::uint32_t document = 0;
  // An empty first byte means that nothing was copied. A document that is not found, does not
  // open, holds no attachment or fails to copy all end in the same test below.
  std::array<char, kAttachmentNewNameSize> copy{};
  if (found.note_id && plat::nsf::NoteOpen(db, found.note_id, 0, &document) == plat::NOERROR) {
    const std::string first = FirstAttachmentName(document);
    if (!first.empty()) {
      if (debug > 2) plat::LogEvent(0, "%s: Resolved to generate inline", kLogPrefix);
      if (CopyAttachmentToNote(db, document, item->note_handle, first.c_str(), copy) != plat::NOERROR) copy[0] = '\0';
    }
  }
  // Nothing copied: no file hotspot without a file; the walk converts the content as plain content.
  if (!copy[0]) {
    if (document) plat::nsf::NoteClose(document);
    return 1;
  }
  std::string display;
  // "/$File/" is 7 characters, so ".../$File/a.pdf" gives "a.pdf". This is only the first choice
  // of display name; link text found below replaces it.
  if (const std::size_t named = PositionNoCase(href, "/$File/"); named != std::string_view::npos)
    display = Cut(href.substr(named + 7));
  bool shows_image = false;
  bool icon = false;
  // Goes along the siblings and steps down only from the last one. An image does not end the walk,
  // so text after it still gives the display name: for "img, b(Report)" shows_image is set and
  // display becomes "Report".
  for (cleaner_node_info* n = node->content; n; n = n->next ? n->next : n->content) {
    if (n->kind == kNodeText && n->end > n->start) {
      display = Cut(NodeText(import->parser, n));
      break;
    }
    if (IsElement(n, "img")) {
      shows_image = true;
      const char* src = GetAttributeValue(n, "src");
      icon = src && PositionNoCase(src, "vwicn005.gif") != std::string_view::npos;
    }
  }
  const std::string shown = ToLmbcs(import, display);
  *status = WriteFileHotspot(import, copy.data(), shown);
  // The picture is written only after the hotspot records succeeded, so it falls inside the link.
  if (*status == 0) {
    import->in_link = 1;
    if (shows_image && icon) {
      const std::size_t dot = display.rfind('.');
      // Taken without the dot, so that "a.pdf" asks for "custom/fileicon/pdf.gif".
      const std::string extension = dot == std::string::npos ? std::string() : display.substr(dot + 1);
      const std::string resource = "custom/fileicon/" + extension + ".gif";
      // The children go only when the icon was really written; otherwise the link's own content is
      // kept for the walk.
      if (WriteFileIcon(c, import, FromLmbcs(c, shown), resource.c_str()) == 0) DiscardChildren(node);
    } else if (shows_image) {
      // The document's own "icon.gif" stands for the link's image; the document is then no longer needed.
      *status = static_cast<std::uint16_t>(AppendImageFromAttachment(db, document, "icon.gif", 1, c, 0, 0,
                                                                     display.c_str(), nullptr, nullptr, nullptr,
                                                                     nullptr));
      if (*status == 0) {
        DiscardChildren(node);
        // The document is closed before its note is removed, and the handle is zeroed so that the
        // close at the end does not repeat it.
        plat::nsf::NoteClose(document);
        document = 0;
        RemoveImageNote(import, db, found.note_id, item->note_handle);
      }
    } else {
      *status = WritePlaceholderPicture(import);
    }
  }
  if (document) plat::nsf::NoteClose(document);
  return 1;
}

}  // namespace

// Layout: a 12-byte head, the stored name, a zero, the display name, a zero. "a.txt" shown as
// "Report" has 5 + 6 + 2 = 13 data bytes and a 25-byte record, with the display name at offset 18.
// The zero-filled vector supplies both terminators.
std::uint16_t WriteFileHotspot(htmlimport_info* import, std::string_view stored, std::string_view display) {
  // With both names held to 255 bytes the record is at most 524 bytes, so its lengths fit their
  // 16-bit fields.
  stored = stored.substr(0, kNameMax);
  display = display.substr(0, kNameMax);
  const std::size_t data = stored.size() + display.size() + 2;
  std::vector<std::uint8_t> r(12 + data, 0);
  plat::StoreU16(r.data(), kSigFileHotspot);
  plat::StoreU16(r.data() + 2, static_cast<std::uint16_t>(12 + data));
  plat::StoreU16(r.data() + 4, 4);
  plat::StoreU32(r.data() + 6, 8);
  plat::StoreU16(r.data() + 10, static_cast<std::uint16_t>(data));
  std::memcpy(r.data() + 12, stored.data(), stored.size());
  std::memcpy(r.data() + 13 + stored.size(), display.data(), display.size());
  // The begin record has to come first; if it fails, no hotspot record follows it.
  if (const std::uint16_t s = AppendImportBegin(kSigHotspotBegin, 0, import)) return s;
  return AppendImportRecord(r.data(), kSigFileHotspot, static_cast<std::uint32_t>(r.size()), import);
}

// Returns 0 only when the captioned icon was appended. Callers drop the link's children on 0 and
// keep them otherwise, so a failure here costs the icon but not the content.
std::uint16_t WriteFileIcon(AlterContext* c, htmlimport_info* import, const std::string& caption,
                            const char* default_icon) {
  NuvexRTItem* item = ImportTargetItem(c);
  std::vector<std::uint8_t> block(kIconBlock);
  char* icon = nullptr;
  std::int32_t big = 0;
  char name[1024] = {};
  // A non-empty "FileIcon=" in the import's options takes precedence over the caller's default
  // icon.
  const bool named = import->options && GetPropertyValueN(import->options, "FileIcon=", name, sizeof name) == 1 && name[0];
  const char* resource = named ? name : default_icon;
  if (resource && *resource && item)
    icon = ReadImageResource(c->session, item->db_handle, resource, nullptr, nullptr, &big, "CUSTOM,", 0, 0, nullptr);
  // Here the extension keeps its dot (".pdf"), unlike the one that builds the resource name in
  // ConvertImageViewLink. A caption without a dot passes null.
  const std::size_t dot = caption.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : caption.substr(dot);
  // Goes in as the room available and comes back as the length of the drawn picture, which is why
  // it is checked again after the call.
  std::uint32_t size = kIconCapacity;
  std::uint16_t width = 0, height = 0;
  const std::uint16_t drawn =
      AnnotateGifToBuffer(icon, caption.c_str(), block.data(), &size, 1, 12, extension.empty() ? nullptr : extension.c_str(),
                          nullptr, import->icon_font, &width, &height);
  // Released before any of the returns below, with the same big value that the read filled in.
  if (icon) FreeImageResourceText(c->session, icon, big);
  // A failed drawing leaves the buffer unread: no icon.
  if (drawn != 0 || size == 0 || size > kIconCapacity) return drawn ? drawn : 1;
  // The dimensions are read from the finished GIF, and those are the ones passed on with the
  // image.
  if (GetGifSize(block.data(), size, &width, &height) != 0) return 1;
  return static_cast<std::uint16_t>(
      AppendImageFromBuffer(block.data(), size, 1, &c->out, width, height, nullptr, nullptr, nullptr, nullptr, nullptr, 0));
}

// Returns 1 when the link was dealt with, also when writing failed and status holds the error, and
// 0 when the caller is to go on with it. An OpenAttachment address or a "$File/" address of this
// note is handled here; anything else is offered to ConvertImageViewLink.
int ConvertAttachmentLink(AlterContext* c, htmlimport_info* import, cleaner_node_info* node, std::string_view href,
                          const std::string& unid, const char* title, std::uint16_t* status) {
  NuvexRTItem* item = ImportTargetItem(c);
  if (!item) return 0;
  // Requiring the absence of "?" also means that what follows the last slash is a bare file name,
  // without a query.
  const bool this_note = !unid.empty() && href.find('?') == std::string_view::npos &&
                         PositionNoCase(href, unid) != std::string_view::npos;
  const bool open_form =
      this_note && href.size() > kOpenAttachment.size() && plat::StartsWithNoCase(href, kOpenAttachment);
  const std::size_t file_at = PositionNoCase(href, "$File/");
  if (!open_form && !(this_note && import->auto_attach_files && file_at != std::string_view::npos))
    return ConvertImageViewLink(c, import, node, href, status);
  const std::uint32_t note = item->note_handle;
  *status = 0;

  std::string file;
  std::string display;
  bool icon = false;
  cleaner_node_info* img = nullptr;
  attachment_entry_info* taken = nullptr;
  if (open_form) {
    file = Cut(href.substr(href.rfind('/') + 1));
    // The file may still be a related MIME part instead of an attachment of the note. When it is
    // neither, the link is dropped with its content, whereas the "$File/" form below keeps the
    // content.
    if (!FindRelatedMimePart(c->chunk && c->chunk->state ? c->chunk->state->image_parts : nullptr, file.c_str()) && !NoteHolds(note, file)) {
      DiscardChildren(node);
      return 1;
    }
    // A title counts as a file name only if it contains a dot. After it come the image's alt text
    // and then the file name itself.
    if (title && std::strchr(title, '.')) display = Cut(title);
    img = FirstImage(node);
    if (img) {
      icon = true;
      if (display.empty()) display = ImageAlt(img);
      RemoveIconOf(import, note, img);
    }
    if (display.empty()) display = file;
    // One file can be linked under several display names. An entry without a display name takes
    // this link's; one that already has another is passed over, so a link shown as "B" does not
    // take the entry shown as "A".
    for (attachment_entry_info* e = ListOf(item); e; e = e->next) {
      if (!plat::EqualsNoCase(e->translated_stored_name, file)) continue;
      if (!e->translated_display_name[0] && !display.empty()) {
        std::snprintf(e->translated_display_name, sizeof e->translated_display_name, "%s", display.c_str());
        std::snprintf(e->display_name, sizeof e->display_name, "%s", ToLmbcs(import, display).c_str());
      }
      if (display == e->translated_display_name) {
        e->mark = 1;
        taken = e;
        break;
      }
    }
  } else {
    // "$File/" is 6 characters; the file name is all that follows it.
    file = Cut(href.substr(file_at + 6));
    if (!NoteHolds(note, file)) return 0;  // the content stays as plain content
    display = file;
    icon = true;
    // Follows first children only, until an image or a non-empty text gives the display name.
    // Siblings are not looked at.
    for (cleaner_node_info* n = node->content; n; n = n->content) {
      if (IsElement(n, "img")) {
        img = n;
        if (const std::string alt = ImageAlt(n); !alt.empty()) display = alt;
        RemoveIconOf(import, note, n);
        break;
      }
      if (n->kind == kNodeText && n->end > n->start) {
        display = Cut(NodeText(import->parser, n));
        break;
      }
    }
    // Unlike the loop above, this one fills in no names: an entry without a display name fits only
    // when the link shows the file name itself.
    for (attachment_entry_info* e = ListOf(item); e; e = e->next) {
      if (!plat::EqualsNoCase(e->translated_stored_name, file)) continue;
      if ((!e->translated_display_name[0] && file == display) || display == e->translated_display_name) {
        e->mark = 1;
        taken = e;
        break;
      }
    }
  }
  std::string stored, shown;
  bool lmbcs_caption = true;
  // A taken entry supplies its own stored spelling, which is used for both names when it has no
  // display name. Only a link without an entry has its names translated here.
  if (taken && taken->display_name[0]) {
    stored = taken->stored_name;
    shown = taken->display_name;
  } else if (taken) {
    stored = shown = taken->stored_name;
  } else {
    stored = ToLmbcs(import, file);
    shown = ToLmbcs(import, display);
  }
  *status = WriteFileHotspot(import, stored, shown);
  if (*status) return 1;
  import->in_link = 1;
  // An OpenAttachment link gets an icon only if it showed an image, so a plain text link keeps its
  // text. A "$File/" link gets one in either case.
  if (icon && (img || !open_form)) {
    const std::string caption = lmbcs_caption ? FromLmbcs(c, shown) : display;
    // The drawn icon carries the caption, so the link's own content would repeat it; when drawing
    // fails that content stays.
    if (WriteFileIcon(c, import, caption) == 0) DiscardChildren(node);
  }
  return 1;
}
