// Attachment hotspots (see attachments.h): the names of the hotspot, the caption wrapper, the icon drawn
// for the file type as an inline GIF, the default, NAME and REF modes, and the bounded "Attached
// images" trailer with its writing at the page end.
#include "render/optionbits.h"
#include "render/attachments.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/charset/lmbcs.h"
#include "platform/core/ini.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/imaging/annotate.h"
#include "platform/nsf/item.h"
#include "render/attachmentfiles.h"
#include "render/attrtext.h"
#include "render/constructs.h"
#include "render/graphicgroup.h"
#include "render/outputsink.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "richtext/ops/epubattachments.h"
#include "richtext/records/imagesize.h"
#include "session/base64.h"
#include "session/formattext.h"
#include "session/lsxsessi.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

using namespace construct;

// With this bit set in OutputKindFlags, RefMode names the icon by a "cid:ATTIMG_n" source; without
// it the source is a file name, "ATTIMG_n.gif".
constexpr std::uint32_t kKindNoIcsImages = 0x800;
constexpr std::size_t kNameMax = 255;
constexpr std::uint32_t kIconBufferSize = 4095;

bool Xhtml(const RenderContext* c) { return c->OutputFormat == 4; }

// The result may contain entities, so it goes into element content or attribute values as it is
// and must not be escaped a second time.
std::string Escaped(const RenderContext* c, std::string_view lmbcs) {
  std::string out;
  EncodeStoredText(c, lmbcs, TextMode::kMarkup, &out);
  return out;
}

bool HasImageExtension(std::string_view display) {
  std::string lower(display);
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which bytes above 0x7F would give where char is signed.
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  for (const char* e : {".gif", ".jpg", ".jpeg", ".png"})
    if (lower.find(e) != std::string::npos) return true;
  return false;
}

// The record's two texts: the attachment name and the display name (each at most 255 characters).
bool ReadNames(RenderContext* c, const cdrecord_info* r, AttachmentNames* n) {
  // The texts' total length stands at offset 10 and the texts at offset 12, separated by a NUL.
  // For "a.pdf\0Plan.pdf\0" the name is "a.pdf" and the display name "Plan.pdf". A length of zero
  // gives false, and the caller then steps over the begin record without writing anything.
  const std::uint16_t length = U16(r, 10);
  if (!length) return false;
  const std::string_view data = Bytes(r, 12, length);
  // find gives npos when there is no NUL; the minimum turns that into the end of the data, so an
  // unterminated name is taken whole and no display name follows.
  const std::size_t end1 = std::min(data.find('\0'), data.size());
  n->name = std::string(data.substr(0, std::min(end1, kNameMax)));
  std::string_view rest = end1 < data.size() ? data.substr(end1 + 1) : std::string_view();
  rest = rest.substr(0, std::min(rest.find('\0'), rest.size()));
  n->display_given = !rest.empty();
  n->display = n->display_given ? std::string(rest.substr(0, kNameMax)) : n->name;
  n->escaped_name = Escaped(c, n->name);
  n->escaped_title = n->display_given ? Escaped(c, n->display) : n->escaped_name;
  // The wrapper is filled only here and only with a caption, so the renderers below test it for
  // emptiness to learn whether something must be closed. The opening tags must stay matched with
  // WrapperCloser, which reads the same two option bits. The style text begins with a blank
  // because it is appended directly after the anchor's last attribute.
  if (c->OptionFlags6 & kOF6Caption) {
    if (c->OptionFlags6 & kOF6CaptionFigure) {
      n->wrapper =
          "<figure class=\"RTAttach\" style=\"float:left;text-align:center;font-family:Arial;font-size:9pt;"
          "border:none:0px;margin:0px;\">";
      n->link_style = " style=\"color:black;text-decoration:none;\"";
    } else {
      n->wrapper =
          "<table class=\"RTAttach\" cellspacing=\"0\" style=\"font-family:Arial;font-size:9pt;\"><tr>"
          "<td style=\"padding:0px;text-align:center;\">";
      n->link_style = " style=\"display:block;color:black;text-decoration:none;\"";
    }
  }
  return true;
}

// The hotspot end (170) after the begin record, or null.
cdrecord_info* HotspotEndAfter(cdrecord_info* begin) {
  // The search takes the first hotspot end after the record and never looks at begin itself, so a
  // run without an end gives null and callers fall back to the next record.
  for (cdrecord_info* r = begin ? begin->next : nullptr; r; r = r->next)
    if (r->signature == SIG_CD_HOTSPOTEND) return r;
  return nullptr;
}

// Only records before the hotspot end count, so a graphic that follows the hotspot is not mistaken
// for its icon.
bool RunHasGraphic(const cdrecord_info* begin) {
  for (const cdrecord_info* r = begin ? begin->next : nullptr; r && !IsHotspotEnd(r->signature); r = r->next)
    if (r->signature == SIG_CD_GRAPHIC) return true;
  return false;
}

// Whether the graphics renderer renders the run's icon and closes the caption wrapper after it.
bool IconClosesWrapper(const RenderContext* c) {
  return (c->OptionFlags6 & kOF6Caption) && !c->MimeMode && !(c->OptionFlags5 & kOF5Epub) &&
         !(c->OptionFlags5 & kOF5OpeningTagPreset);
}

std::string WrapperCloser(const RenderContext* c) {
  // The closers mirror the wrappers opened in ReadNames: "</figure>" for the figure form, the
  // cell, row and table for the other. A change to one needs the same change in the other.
  if (!(c->OptionFlags6 & kOF6Caption)) return "";
  return (c->OptionFlags6 & kOF6CaptionFigure) ? "</figure>" : "</td></tr></table>";
}

// The anchor must already be written, since this adds its "</a>". When the icon cannot be drawn
// nothing is written, and the status goes back to the caller.
std::uint16_t WriteIcon(RenderContext* c, const AttachmentNames& n) {
  std::uint16_t s = 0;
  const std::string image = AttachmentIconImage(c, n, &s);
  if (s) return s;
  return Put(c, image + "</a>");
}

// Leaves an anchor open around the run's own content: its closer pushed (with the wrapper's closer
// before it unless the run's icon closes both).
void KeepLinkOpen(RenderContext* c, const AttachmentNames& n, const std::string& open_tag, AttachmentStep* step) {
  // The wrapper encloses the anchor, so its closer has to be pushed first and "</a>" last for the
  // two to close in nesting order.
  if (!n.wrapper.empty() && !IconClosesWrapper(c)) PushCloseTag(c, 0, WrapperCloser(c).c_str());
  PushCloseTag(c, 0, "</a>");
  step->link_open = true;
  // The tag is kept without the wrapper, because only the anchor is written again when a nested
  // paragraph has closed it.
  step->open_tag = open_tag;
}

// The icon written by this renderer, or (with a caption the run's icon draws) left to the graphics
// renderer, which writes the caption and closes the anchor and the wrapper.
std::uint16_t FinishWithIcon(RenderContext* c, const AttachmentNames& n, bool icon_closes) {
  if (icon_closes) return 0;
  const std::uint16_t s = WriteIcon(c, n);
  // The wrapper is closed only after the icon and its "</a>" went out; a failed icon or output
  // returns its status at once.
  if (!s && !n.wrapper.empty()) return Put(c, WrapperCloser(c));
  return s;
}

// "img/cat.jpg" becomes "img-cat-jpg". The trailer entry and the hotspot's own link must both
// start from this text, or their "#" targets would not meet.
std::string AnchorOf(std::string_view utf8) {
  std::string a(utf8);
  std::replace(a.begin(), a.end(), '/', '-');
  std::replace(a.begin(), a.end(), '.', '-');
  return a;
}

// The link target of an in-page anchor: an id in XHTML, a name in HTML.
std::string AnchorAttribute(const RenderContext* c, const std::string& id) {
  return FormatText("%s=\"%s\"", Xhtml(c) ? "id" : "name", AttributeText(id).c_str());
}

// The links run both ways. For "cat.jpg" the entry carries the anchor made from "cat-jpg", which
// the hotspot links to, and its image links back to the one made from "cat-jpg-icon", which
// DefaultMode puts on the hotspot's anchor.
void AppendImageTrailerEntry(RenderContext* c, const std::string& anchor, const AttachmentNames& n,
                             const std::string& source) {
  std::string entry = FormatText("<a %s></a><i>Click on attached image '%s' below to return to where it is attached.</i>",
                                 AnchorAttribute(c, AnchorId(anchor)).c_str(), n.escaped_title.c_str());
  entry += FormatText("<br%s><br%s><a href=\"#%s\"><img src=\"%s\" alt=\"%s\" border=\"0\"%s></a><br%s><br%s><br%s>",
                      construct::EmptySuffix(c), construct::EmptySuffix(c), AttributeText(AnchorId(anchor + "-icon")).c_str(), source.c_str(),
                      n.escaped_title.c_str(), construct::EmptySuffix(c), construct::EmptySuffix(c), construct::EmptySuffix(c), construct::EmptySuffix(c));
  AppendTrailerEntry(c, entry);
}

// Chooses the URL base, then writes a link to "base/0/unid/$FILE/name". A configured directory
// wins over the EPUB case, which writes just an image and returns before the names field, the
// caption wrapper and the link are handled. With the opening-tag preset the anchor stays open
// around the run's content; otherwise the icon follows at once, or is left to the graphics
// renderer.
std::uint16_t DefaultMode(RenderContext* c, const AttachmentNames& n, AttachmentStep* step) {
  const std::string unid = RenderNoteUnid(c);
  const bool varn = (c->OptionFlags5 & kOF5OpeningTagPreset) != 0;
  std::string base;
  if (c->InPlaceAttachmentURLDirectory) {
    base = c->InPlaceAttachmentURLDirectory;
  } else if (c->OptionFlags5 & kOF5Epub) {
    // The icon file of the EPUB package: the attachment's name with the display name's extension when it
    // lacks one of its own, then ".gif" in place of the extension (or added to a ".gif").
    std::string file = PlaceholderFilePart(plat::charset::LmbcsToUtf8(n.name));
    const std::string display = PlaceholderFilePart(plat::charset::LmbcsToUtf8(n.display));
    const std::size_t display_dot = display.rfind('.');
    std::size_t dot = file.rfind('.');
    // The display name's extension is added when the name has none or a different one. Provided
    // PlaceholderFilePart leaves the names unchanged, "data" shown as "data.csv" becomes
    // "data.csv" and ends as "data.gif", while "a.pdf" shown as "b.doc" becomes "a.pdf.doc" and
    // ends as "a.pdf.gif".
    if (display_dot != std::string::npos &&
        (dot == std::string::npos || !plat::EqualsNoCase(file.substr(dot), display.substr(display_dot)))) {
      file += display.substr(display_dot);
      dot = file.rfind('.');
    }
    // A name ending in ".gif" keeps it and gets a second one, "cat.gif" giving "cat.gif.gif", so
    // the icon's file name differs from that of the attachment itself.
    if (dot == std::string::npos || plat::EqualsNoCase(file.substr(dot), ".gif")) file += ".gif";
    else file = file.substr(0, dot) + ".gif";
    return Put(c, FormatText("<img src=\"%s/%s\" alt=\"%s\" style=\"border:none;\"%s>", unid.c_str(),
                             AttributeText(file).c_str(), n.escaped_title.c_str(), construct::EmptySuffix(c)));
  } else {
    base = "/" + construct::ItemDatabaseUrlPath(c);
  }
  base = AttributeText(base);
  // The stored name, not the display name, is added to the text list item that FileNamesFld names.
  // It needs both a field name and a note.
  if (c->FileNamesFld && *c->FileNamesFld && AttachmentNoteOf(c))
    plat::nsf::ItemAppendTextList(AttachmentNoteOf(c), c->FileNamesFld, n.name, true);
  // This looks at the records after c->record_, so the cursor must still stand on the hotspot
  // begin; ProcessXMLAttachment moves it only after the mode's renderer has returned.
  const bool icon_closes = RunIconClosesWrapper(c, n);
  std::string open;
  const std::string display_utf8 = plat::charset::LmbcsToUtf8(n.display);
  // The hotspot links down to the picture in the trailer instead of to the file, and its own
  // "-icon" anchor is where the trailer's picture leads back. The server URL becomes the picture's
  // source there.
  if ((c->OptionFlags5 & kOF5ImageAttachmentsAtBottom) && HasImageExtension(display_utf8)) {
    const std::string anchor = AnchorOf(display_utf8);
    open = FormatText("%s<a href=\"#%s\" %s%s>", n.wrapper.c_str(), AttributeText(AnchorId(anchor)).c_str(),
                      AnchorAttribute(c, AnchorId(anchor + "-icon")).c_str(), n.link_style.c_str());
    AppendImageTrailerEntry(c, anchor, n,
                            FormatText("%s/0/%s/$FILE/%s", base.c_str(), unid.c_str(), n.escaped_name.c_str()));
  } else {
    const std::string extra = AttachmentOptionText(c, "ExtraFileHotspotParams=");
    open = FormatText("%s<a href=\"%s/0/%s/$FILE/%s\"", n.wrapper.c_str(), base.c_str(), unid.c_str(),
                      n.escaped_name.c_str());
    if (!extra.empty()) open += " " + extra;
    if (!varn) open += FormatText(" title=\"%s\" target=\"_blank\"", n.escaped_title.c_str());
    open += n.link_style + ">";
  }
  if (const std::uint16_t s = Put(c, open)) return s;
  step->icon_closes = icon_closes && !varn;
  if (!varn) return FinishWithIcon(c, n, icon_closes);
  // Cutting off the wrapper's length leaves the bare "<a ...>" for the step, since open starts
  // with the wrapper.
  KeepLinkOpen(c, n, open.substr(n.wrapper.size()), step);
  return 0;
}

// EPUB, preset and MIME output get a line of text naming the file. Other pages get an empty
// element whose id comes from the display name, followed by the configured picture and the title
// when those are set.
std::uint16_t NameMode(RenderContext* c, const AttachmentNames& n) {
  const std::uint32_t f5 = c->OptionFlags5;
  if ((f5 & kOF5Epub) || (f5 & kOF5OpeningTagPreset) || c->MimeMode) {
    // The improvement is counted before the hide option is looked at, so a hidden attachment
    // counts as well.
    CountImprovement(c);
    if (f5 & kOF5HideAttachments) return 0;
    // The configured message is stored text and has to be escaped; the built-in one is plain ASCII
    // and goes out as it is.
    const std::string message = c->SeeAttachedMsg ? Escaped(c, c->SeeAttachedMsg) : "See attached file: ";
    return Put(c, "<i>(" + message + "'" + n.escaped_title + "')</i>");
  }
  std::string out = FormatText("<div id=\"%s\"></div>", AttributeText(AnchorId(plat::charset::LmbcsToUtf8(n.display))).c_str());
  if (c->AttachmentGraphic)
    out += FormatText("<img src=\"%s\" alt=\" %s \" border=\"0\"%s>", AttributeText(c->AttachmentGraphic).c_str(),
                      n.escaped_title.c_str(), construct::EmptySuffix(c));
  if (c->AttachmentTextInLink) out += n.escaped_title;
  return Put(c, out);
}

// Writes the note that stands in for a link in RefMode, or nothing, with status 0, when
// attachments are hidden.
std::uint16_t AttachedNote(RenderContext* c, const AttachmentNames& n) {
  if (c->OptionFlags5 & kOF5HideAttachments) return 0;
  const std::string message = c->SeeAttachedMsg ? Escaped(c, c->SeeAttachedMsg) : "Attached file: ";
  return Put(c, "<i>(" + message + "'" + n.escaped_title + "')</i>");
}

// Four outcomes, tested in this order: MIME without attachment links gives a note; MIME for an
// XPage gives a link with its icon; the preset with links outside MIME gives a link around a
// numbered image reference; the rest gives a note.
std::uint16_t RefMode(RenderContext* c, const AttachmentNames& n, AttachmentStep* step) {
  const std::uint32_t f5 = c->OptionFlags5;
  const bool varn = (f5 & kOF5OpeningTagPreset) != 0;
  const bool links = (f5 & kOF5AttachmentLinks) != 0;
  if (c->MimeMode && !links) {
    CountImprovement(c);
    // The counter advances here although no image is referenced, so later attachments are numbered
    // past this one. The note at the end of the function does not advance it.
    ++c->attachment_counter;
    return AttachedNote(c, n);
  }
  const bool icon_closes = RunIconClosesWrapper(c, n);
  if ((f5 & kOF5XPage) && c->MimeMode) {
    const std::string unid = RenderNoteUnid(c);
    ++c->attachment_counter;
    std::string open;
    if (varn) {
      CountImprovement(c);
      open = FormatText("%s<a href=\"%s\" title=\"%s\"%s>", n.wrapper.c_str(), n.escaped_name.c_str(),
                        n.escaped_title.c_str(), n.link_style.c_str());
    } else {
      std::string path;
      // Blanks in the database path are percent-encoded before the attribute escaping, which would
      // leave them alone: "my db.nsf" becomes "my%20db.nsf".
      for (char ch : construct::ItemDatabaseUrlPath(c)) {
        if (ch == ' ') path += "%20";
        else path += ch;
      }
      const std::string item = c->item && c->item->FieldName ? Escaped(c, c->item->FieldName) : "";
      open = n.wrapper + "<a href=\"xsp/.ibmmodres/domino/OpenAttachment/" + AttributeText(path) +
             FormatText("/%s/%s/%s\" title=\"%s\" class=\"xspLinkFileDownload\"%s>", unid.c_str(), item.c_str(),
                        n.escaped_name.c_str(), n.escaped_title.c_str(), n.link_style.c_str());
    }
    if (const std::uint16_t s = Put(c, open)) return s;
    // With a caption the anchor is kept open around the run's content and its closers are pushed.
    // Without one the icon and "</a>" are written at once and nothing is pushed.
    if (c->OptionFlags6 & kOF6Caption) {
      step->icon_closes = icon_closes;
      if (icon_closes) return 0;
      KeepLinkOpen(c, n, open.substr(n.wrapper.size()), step);
      return 0;
    }
    return WriteIcon(c, n);
  }
  if (varn && links && !c->MimeMode) {
    // The number is raised before it is used, so a counter standing at 0 gives "ATTIMG_1" for the
    // first reference.
    ++c->attachment_counter;
    std::string out = FormatText("%s<a href=\"%s\" title=\"%s\"%s>", n.wrapper.c_str(), n.escaped_name.c_str(),
                                 n.escaped_title.c_str(), n.link_style.c_str());
    const char* form = (c->OutputKindFlags & kKindNoIcsImages) ? "<img border=\"0\" alt=\"%s\" src=\"cid:ATTIMG_%d\"%s></a>"
                                                               : "<img border=\"0\" alt=\"%s\" src=\"ATTIMG_%d.gif\"%s></a>";
    out += FormatText(form, n.escaped_title.c_str(), static_cast<int>(c->attachment_counter), construct::EmptySuffix(c));
    // Nothing is pushed on this path: the anchor and any wrapper are closed in the same text that
    // opened them.
    out += WrapperCloser(c).empty() || n.wrapper.empty() ? "" : WrapperCloser(c);
    return Put(c, out);
  }
  CountImprovement(c);
  return AttachedNote(c, n);
}

}  // namespace

std::uint32_t AttachmentNoteOf(const RenderContext* c) {
  // Without an item the result is 0, which callers in this file take as "no note" and then skip
  // the names field or the marker's data.
  if (!c->item) return 0;
  return c->item->source_note_handle ? c->item->source_note_handle : c->item->note_handle;
}

std::string AttachmentOptionText(const RenderContext* c, const char* key) {
  if (!c->option_string) return "";
  // The buffer is sized from the whole option string, since a value is part of it, up to 65000
  // bytes. It starts zero-filled.
  std::vector<char> buffer(std::min<std::size_t>(std::strlen(c->option_string) + 2, 65000), '\0');
  if (!GetPropertyValueN(c->option_string, key, buffer))
    return "";
  return buffer.data();
}

// Draws the display name under the file type's icon into a GIF in memory, then puts that GIF into
// the image source as base64. The anchor is left unclosed because callers differ in what follows
// the image.
std::string AttachmentIconImage(RenderContext* c, const AttachmentNames& n, std::uint16_t* status) {
  const std::string caption = plat::charset::LmbcsToUtf8(n.display);
  char font[64] = {};
  // At most 63 bytes are copied into the zeroed array, so a NUL always remains; strnlen keeps the
  // read inside IconFont even when that array is full.
  std::memcpy(font, c->IconFont, std::min(sizeof font - 1, ::strnlen(c->IconFont, sizeof c->IconFont)));
  // The font buffer and the context's own point size are passed for the choice to change, so a
  // size set here also holds for icons drawn later in the run.
  ChooseIconFont(c->session, caption.c_str(), c->option_string, 1, std::span<char>(font, sizeof font),
                 &c->IconPtSize);
  // The text after the last dot selects the icon: "plan.v2.pdf" gives "pdf", and a name without a
  // dot gives an empty extension.
  const std::size_t dot = caption.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : caption.substr(dot + 1);
  std::vector<std::uint8_t> gif(kIconBufferSize);
  // The size goes in as the buffer's capacity and is used afterwards as the length of the GIF.
  std::uint32_t size = kIconBufferSize;
  *status = AnnotateGifToBuffer(nullptr, caption.c_str(), gif.data(), &size, 1, c->IconPtSize, extension.c_str(),
                                nullptr, font, nullptr, nullptr);
  if (*status) return "";
  // Both start at zero, so when no size can be read the width and height attributes are simply
  // left out below.
  std::uint16_t width = 0, height = 0;
  GetGifSize(gif.data(), size, &width, &height);
  // Base64 turns each 3 bytes, or a last partial group, into 4 characters. For 100 bytes that is
  // 136, and the buffer has 33 * 4 + 16 = 148; the 16 covers the partial group and some spare.
  std::vector<char> text(size / 3 * 4 + 16);
  std::uint32_t count = 0;
  EncodeBufferBase64(c->session, text, std::span<const std::uint8_t>(gif.data(), size), nullptr, 1, 0, &count);
  const std::string data(text.data(), std::min<std::size_t>(count, text.size()));
  if (width && height)
    return FormatText("<img border=\"0\" alt=\"%s\" src=\"data:image/gif;base64,%s\" width=\"%u\" height=\"%u\"%s>",
                      n.escaped_title.c_str(), data.c_str(), width, height, construct::EmptySuffix(c));
  return FormatText("<img border=\"0\" alt=\"%s\" src=\"data:image/gif;base64,%s\"%s>", n.escaped_title.c_str(),
                    data.c_str(), construct::EmptySuffix(c));
}

bool RunIconClosesWrapper(const RenderContext* c, const AttachmentNames& n) {
  return !n.wrapper.empty() && IconClosesWrapper(c) && RunHasGraphic(c->record_);
}

// Decides whether the hotspot is skipped, reads its names, sets up the context for the graphics
// renderer and hands over to the renderer of the mode. The context's record stays on the hotspot
// begin until that renderer is done, then moves on one record, even when a status is returned.
std::uint16_t ProcessXMLAttachment(RenderContext* c, AttachmentStep* step) {
  cdrecord_info* begin = c->record_;
  if (!begin) return 0;
  // Left out entirely: on to the hotspot's end, whose run end closes what the run opened.
  if (c->OptionFlags3 & kOF3SuppressAttachments) {
    CursorToEnd(c);
    if (QuorvelDebugLevel() > 0) plat::LogEvent(0, "Attachment suppressed due to SuppressAttachments setting");
    cdrecord_info* end = HotspotEndAfter(begin);
    // Standing on the end record skips the run's content but still lets the walk meet the
    // hotspot's end. Without an end only the begin record is passed.
    c->record_ = end ? end : begin->next;
    return 0;
  }
  const std::uint16_t mode = c->AttachmentHandling;
  // When MIME output goes to the caller's file, only modes 2, 4 and 8 go on; in any other mode the
  // whole run is skipped, as with suppression.
  if (c->MimeMode && c->caller_file && mode != 2 && mode != 4 && mode != 8) {
    cdrecord_info* end = HotspotEndAfter(begin);
    c->record_ = end ? end : begin->next;
    return 0;
  }
  AttachmentNames n;
  // Unreadable names or an unknown mode pass over the begin record only, so the run's content is
  // still rendered, without a link.
  if (!ReadNames(c, begin, &n) || (mode != 1 && mode != 2 && mode != 4 && mode != 8 && mode != 16)) {
    c->record_ = begin->next;
    return 0;
  }
  CursorToEnd(c);
  c->hotspot_attachment = 1;
  // The run's icon: the graphics renderer leaves it out or draws it with this caption.
  c->attachment_icon_pending = 1;
  // The caption is the unescaped display name, cut to leave room for the NUL that the copy below
  // includes.
  const std::string caption = n.display.substr(0, sizeof c->attachment_caption - 1);
  std::memcpy(c->attachment_caption, caption.c_str(), caption.size() + 1);
  std::uint16_t status = 0;
  switch (mode) {
    case 1: status = DefaultMode(c, n, step); break;
    case 2:
    case 16: status = RenderAttachmentFile(c, n, step); break;
    case 4: status = NameMode(c, n); break;
    case 8: status = RefMode(c, n, step); break;
    default: break;
  }
  // A caption the run's icon does not close: the icon is rendered as a plain image.
  if ((c->OptionFlags6 & kOF6Caption) && !step->icon_closes) c->attachment_icon_pending = 0;
  CursorToEnd(c);
  c->record_ = begin->next;
  return status;
}

bool AppendTrailerEntry(RenderContext* c, const std::string& entry) {
  const std::size_t used = ::strnlen(c->attached_images, sizeof c->attached_images);
  std::string text = entry;
  // The heading goes in together with the first entry. If the two do not fit, neither is stored,
  // and a later, shorter entry can still start the trailer.
  if (used == 0)
    text = FormatText("<br%s><br%s><br%s><hr%s><h2>Attached images</h2>\n", construct::EmptySuffix(c), construct::EmptySuffix(c), construct::EmptySuffix(c),
                      construct::EmptySuffix(c)) +
           entry;
  // The extra 1 is for the NUL. In an array of 2136 bytes with 2000 used, an entry of 135 fits
  // exactly and one of 136 is left out.
  if (used + text.size() + 1 > sizeof c->attached_images) return false;
  std::memcpy(c->attached_images + used, text.c_str(), text.size() + 1);
  return true;
}

std::uint16_t WriteAttachedImagesTrailer(RenderContext* c) {
  if (!c || !c->attached_images[0] || !c->output_cursor) return 0;
  // The text is copied and the array emptied before anything is written, so a second call finds no
  // trailer and writes nothing.
  const std::string trailer(c->attached_images, ::strnlen(c->attached_images, sizeof c->attached_images));
  c->attached_images[0] = '\0';
  CursorToEnd(c);
  // Open elements have to be closed before the trailer, or it would land inside them; the body's
  // own tag stays pending so that the trailer is still within the body.
  if (IsCloseTagPending(c, 0, "</body>", 0)) PopCloseTags(c, 0, "</body>", 1, 1, 1, 0, 0);
  else
    while (c->close_tags[0]) PopCloseTags(c, 0, nullptr, 1, 0, 0, 0, 0);
  CursorToEnd(c);
  std::size_t at = 0;
  // Alternates between plain text and markers. In "x<[logo.gif]>y" open is 1 and close is 11, so
  // "x" is written, the name is the 8 characters from 3 on, and the scan resumes at 13 with "y".
  while (at < trailer.size()) {
    const std::size_t open = trailer.find("<[", at);
    const std::size_t close = open == std::string::npos ? std::string::npos : trailer.find("]>", open + 2);
    // Without a further complete marker, or with a DataImageLimit of zero, the rest is written as
    // it stands, including any marker text in it.
    if (open == std::string::npos || close == std::string::npos || !c->DataImageLimit) {
      return Put(c, std::string_view(trailer).substr(at));
    }
    if (const std::uint16_t s = Put(c, std::string_view(trailer).substr(at, open - at))) return s;
    const std::string name = trailer.substr(open + 2, close - open - 2);
    // An empty name, one over 254 bytes or a missing note drops the marker and writes nothing in
    // its place.
    if (!name.empty() && name.size() <= 254 && AttachmentNoteOf(c)) WriteAttachmentBase64(c, AttachmentNoteOf(c), name);
    at = close + 2;
  }
  return 0;
}
