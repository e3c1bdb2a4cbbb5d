// The source of a picture stored in the item itself: inline base64 data streamed through the output
// buffer, a server URL, a MIME content id or an EPUB path, a file saved under the image directory by the
// naming rules, or a new image resource; with the note UNID and item offsets that name the picture.
#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>

#include "api/webguard.h"
#include "collection/colli.h"
#include "mime/mimebitmap.h"
#include "platform/charset/lmbcs.h"
#include "platform/core/bytes.h"
#include "platform/imaging/annotate.h"
#include "platform/core/log.h"
#include "platform/core/text.h"
#include "platform/nsf/note.h"
#include "platform/os/path.h"
#include "render/optionbits.h"
#include "render/attrtext.h"
#include "render/exportnames.h"
#include "render/fontwriter.h"
#include "session/formattext.h"
#include "render/graphicgroup.h"
#include "render/imageoffsets.h"
#include "render/recordoffset.h"
#include "render/rendercontext.h"
#include "render/textpath.h"
#include "richtext/item/rtitem.h"
#include "richtext/item/rtitem_state.h"
#include "richtext/records/cdrecord.h"
#include "richtext/records/imagesize.h"
#include "session/base64.h"
#include "session/designcreate.h"
#include "session/lsxsessi.h"
#include "session/md5.h"
#include "session/propstr.h"
#include "session/utilities.h"

namespace {

constexpr std::uint32_t kSegmentDataOffset = 10;
constexpr std::uint32_t kPiece = 1024;
constexpr std::uint16_t kStatusBadName = 1028;
constexpr std::uint16_t kStatusNoMemory = 263;
constexpr std::uint16_t kSigCaptionMarker = 0xFF76;

std::uint32_t U16(const cdrecord_info* r, std::uint32_t at) {
  return r && r->data && r->record_length >= at + 2 ? plat::LoadU16(r->data + at) : 0;
}

void Put(RenderContext* c, GraphicGroup* g, std::string_view text) {
  const std::uint16_t s = WriteMarkup(c, text);
  if (s) g->status = s;
}

// Reads the picture's bytes segment by segment; bytes the segments lack read as zeros.
class ImageBytes {
 public:
  ImageBytes(const cdrecord_info* header, std::uint32_t size) : seg_(FirstImageSegment(header)), left_(size) {}
  // Up to n bytes into out; the count given.
  std::uint32_t Read(std::uint8_t* out, std::uint32_t n) {
    std::uint32_t got = 0;
    while (got < n && left_) {
      while (seg_ && seg_->signature == SIG_CD_IMAGESEGMENT && at_ >= End(seg_)) {
        seg_ = seg_->next;
        at_ = kSegmentDataOffset;
      }
      const bool have = seg_ && seg_->signature == SIG_CD_IMAGESEGMENT && seg_->data;
      std::uint32_t take = std::min(n - got, left_);
      if (have) {
        take = std::min(take, End(seg_) - at_);
        std::memcpy(out + got, seg_->data + at_, take);
        at_ += take;
      } else {
        std::memset(out + got, 0, take);
      }
      got += take;
      left_ -= take;
    }
    return got;
  }

 private:
  static std::uint32_t End(const cdrecord_info* s) {
    if (!s->data || s->record_length < kSegmentDataOffset) return kSegmentDataOffset;
    return kSegmentDataOffset + std::min<std::uint32_t>(plat::LoadU16(s->data + 6), s->record_length - kSegmentDataOffset);
  }
  const cdrecord_info* seg_;
  std::uint32_t at_ = kSegmentDataOffset;
  std::uint32_t left_;
};

void EncodeGroup(const std::uint8_t* in, std::uint32_t n, std::string* out) {
  for (std::uint32_t i = 0; i < n; i += 3) {
    const std::uint32_t b0 = in[i], b1 = i + 1 < n ? in[i + 1] : 0, b2 = i + 2 < n ? in[i + 2] : 0;
    const std::uint32_t v = (b0 << 16) | (b1 << 8) | b2;
    *out += kBase64Alphabet[(v >> 18) & 63];
    *out += kBase64Alphabet[(v >> 12) & 63];
    *out += i + 1 < n ? kBase64Alphabet[(v >> 6) & 63] : '=';
    *out += i + 2 < n ? kBase64Alphabet[v & 63] : '=';
  }
}

// The picture as base64 after the data URI prefix, in pieces of 1,024 characters, the output flushed
// before a piece would take it past the flush size less 40.
void StreamInline(RenderContext* c, GraphicGroup* g, const char* word, std::uint32_t size) {
  const std::uint32_t b64 = 4 * (size / 3) + (size % 3 ? 4 : 0);
  if (const std::uint16_t s = FlushBefore(c, b64 > kPiece ? kPiece + 40 : b64 + 40)) g->status = s;
  Put(c, g, FormatText("data:image/%s;base64,", word));
  ImageBytes bytes(g->image_header, size);
  std::uint8_t raw[kPiece / 4 * 3];
  std::string piece;
  piece.reserve(kPiece);
  for (std::uint32_t done = 0; done < size && !g->status;) {
    const std::uint32_t n = bytes.Read(raw, sizeof raw);
    if (!n) break;
    done += n;
    piece.clear();
    EncodeGroup(raw, n, &piece);
    if (const std::uint16_t s = FlushBefore(c, kPiece)) g->status = s;
    Put(c, g, piece);
  }
  Put(c, g, "\"");
}

const bodystorage_info* SegmentOf(const RenderContext* c, const cdrecord_info* r) {
  if (!c->item || !c->item->state || !c->item->state->loaded_body || !r) return nullptr;
  for (const bodystorage_info* s = c->item->state->loaded_body->first_segment; s; s = s->next)
    if (s->last_record >= r->record_number) return s;
  return nullptr;
}

struct Position {
  unsigned n = 0;
  unsigned x = 0;
};
Position PositionOf(const RenderContext* c, const cdrecord_info* r, const cdrecord_info* offset_record) {
  Position p;
  if (r && r->extra) {
    const auto* d = static_cast<const cdposition_extra_info*>(r->extra);
    p.n = d->item_index;
    p.x = d->offset;
    return p;
  }
  const bodystorage_info* seg = SegmentOf(c, r);
  p.n = seg ? seg->index : 0;
  p.x = GetRecordItemOffset(c->item, seg, offset_record);
  return p;
}

bool Tracing() { return QuorvelDebugLevel() > 2; }

// The caller's image list is searched for the node that stands for this graphic (no name, the graphic's
// record number). The content id is the same whether or not one is found, so the search runs only to
// report what it meets, at a debug level above 2.
void TraceImageListSearch(const RenderContext* c, const cdrecord_info* graphic, const std::string& cid) {
  if (!Tracing()) return;
  const std::uint32_t number = graphic ? graphic->record_number : 0;
  plat::LogEvent(0, "PXMLGr - ST17x(b) %ld", static_cast<long>(number));
  for (const _Image_Offset_Info* n = c->image_offsets; n; n = n->next) {
    plat::LogEvent(0, "PXMLGr - ST17x(c)");
    if (n->name) plat::LogEvent(0, "PXMLGr - ST17x(d) %s", n->name);
    else plat::LogEvent(0, "PXMLGr - ST17x(d) <null>");
    plat::LogEvent(0, "PXMLGr - ST17x(e) %ld", static_cast<long>(n->record_number));
    if ((!n->name || !n->name[0]) && n->record_number == number) {
      plat::LogEvent(0, "PXMLGr - ST17x(f1) %s", n->url ? n->url : "");
      break;
    }
  }
  plat::LogEvent(0, "PXMLGr - ST17x(g) %s", cid.c_str());
}

std::string ItemName(const RenderContext* c) { return c->item && c->item->FieldName ? c->item->FieldName : ""; }

// The source of a file saved to disk, with its host path (empty when no file is written).
struct DiskName {
  std::string file;  // platform path shown in logs, below the image directory
  std::string host;  // where the file goes
  std::string url;
};

bool MakeDirectory(RenderContext* c, const std::string& dir) {
  if (dir.empty()) return true;
  if (c->image_directory_made) return true;
  c->image_directory_made = CreateDirectoryPath(dir.c_str()) ? 1 : 0;
  return c->image_directory_made != 0;
}

// Joins `relative` (components separated by '\') below the image directory: the host path, or false
// when the name would leave it or is too long.
bool Confine(const std::string& dir, const std::string& relative, std::string* host) {
  if (dir.size() + relative.size() + 1 > kImageNameMax) return false;
  std::string root;
  if (dir.empty()) return false;
  if (plat::os::HostPath(dir, &root) != plat::NOERROR) return false;
  return plat::os::ConfinedPath(root, relative, host) == plat::NOERROR;
}

const char* Ext(int type) { return type == 1 ? "gif" : type == 3 ? "png" : "jpg"; }
const char* AltWord(int type) { return type == 1 ? "GIF" : type == 3 ? "PNG" : "JPEG"; }

void WaiAlt(RenderContext* c, GraphicGroup* g, const std::string& text) {
  if (!g->alt && (c->OptionFlags1 & kOF1WAICompliant)) {
    Put(c, g, " alt=\"" + StoredAttributeText(c, text) + "\"");
    g->alt_in_source = true;
  }
}

std::string UrlPrefix(const RenderContext* c) {
  const std::string dir = c->ImageURLDirectory ? c->ImageURLDirectory : "";
  std::string p = dir.size() > 1 && dir[1] == ':' ? "file://" : "";
  p += dir;
  if (!dir.empty()) p += "/";
  return p;
}

std::string ElementName(const GraphicGroup* g) {
  if (!g->names) return "";
  return std::string(ReadHtmlAttributeTexts(g->names).name);
}

// Whether the group's bitmap converts to a GIF, asked once per group (the converter logs a failure).
bool BitmapConverts(GraphicGroup* g) {
  if (g->bitmap_converts < 0)
    g->bitmap_converts = g->bitmap_header && g->bitmap_header->extra && !MimeBitmapGif(g->bitmap_header).empty();
  return g->bitmap_converts > 0;
}

// Web mode: server URLs, MIME content ids, EPUB paths.
void WebSource(RenderContext* c, GraphicGroup* g, int type, const std::string& unid) {
  const std::string base = c->InPlaceImageURLDirectory ? c->InPlaceImageURLDirectory : "/" + g->db_url_path;
  const bool relative = (c->OptionFlags2 & kOF2ImageRelativeToPage) != 0;
  const bool epub = (c->OptionFlags5 & kOF5Epub) != 0;
  const std::string item = StoredAttributeText(c, ItemName(c));
  const std::string open = c->OpenElementString ? c->OpenElementString : "?OpenElement&FieldElemFormat=";
  const cdrecord_info* src = g->source;
  if (src && (U16(src, 4) == 1 || U16(src, 4) == 4)) {
    const std::uint32_t len = src->record_length > 24 ? std::min<std::uint32_t>(U16(src, 10), src->record_length - 24) : 0;
    const std::string t = StoredAttributeText(c, std::string_view(reinterpret_cast<const char*>(src->data) + 24, len));
    if (U16(src, 4) == 4) {
      Put(c, g, t + "\"");
    } else if (relative) {
      Put(c, g, unid + "/$File/" + t + "/" + t + ".gif?OpenElement\"");
    } else {
      Put(c, g, AttributeText(base) + "/0/" + unid + "/$File/" + t + "/" + t + ".gif?OpenElement\"");
    }
    return;
  }
  const std::string b = AttributeText(base);
  if (!g->bitmap_header) {
    const Position p = PositionOf(c, g->graphic, g->graphic);
    const bool has_descriptor = g->graphic && g->graphic->extra;
    if (!has_descriptor && Tracing()) {
      plat::LogEvent(0, "PXMLGr - ST17x %ld", static_cast<long>(p.n));
      plat::LogEvent(0, "PXMLGr - ST17za %ld", static_cast<long>(p.x));
    } else if (has_descriptor && !c->MimeMode && Tracing()) {
      if (relative) plat::LogEvent(0, "PXMLGr - ST17x#1");
      else if (!epub) plat::LogEvent(0, "PXMLGr - ST17x#2");
    }
    if (epub) {
      Put(c, g, FormatText("../images/%s-%s%u_%x.%s\"", unid.c_str(), item.c_str(), p.n, p.x, Ext(type)));
    } else if (c->MimeMode && has_descriptor) {
      std::string cid = FormatText("cid:_%d_%.6u%.6x%s", type == 1 ? 1 : type == 3 ? 3 : 2, p.n, p.x, unid.substr(16).c_str());
      for (std::size_t i = 9; i < cid.size(); ++i) cid[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(cid[i])));
      TraceImageListSearch(c, g->graphic, cid);
      // The caller's list learns which picture this content id names, so that the message carries it.
      if (c->image_offsets && g->image_header &&
          !AddRenderedImage(c->image_offsets, g->graphic->record_number, ImageDataSize(g->image_header), cid.substr(4)))
        g->status = kStatusNoMemory;
      Put(c, g, cid + "\"");
    } else if (relative) {
      Put(c, g, FormatText("%s%s%s/%u.%x%s%s\"", b.c_str(), b.empty() ? "" : "/", item.c_str(), p.n, p.x,
                       AttributeText(open).c_str(), Ext(type)));
    } else {
      Put(c, g, FormatText("%s/0/%s/%s/%u.%x%s%s\"", b.c_str(), unid.c_str(), item.c_str(), p.n, p.x,
                       AttributeText(open).c_str(), Ext(type)));
    }
    if (!g->alt && (c->OptionFlags1 & kOF1WAICompliant) && Tracing()) plat::LogEvent(0, "PXMLGr - ST17z %ld", static_cast<long>(type));
    if (c->attachment_icon_pending && c->attachment_caption[0])
      WaiAlt(c, g, std::string(c->attachment_caption, ::strnlen(c->attachment_caption, sizeof c->attachment_caption)));
    else
      WaiAlt(c, g, FormatText("Inline %s image", AltWord(type)));
    return;
  }
  // A bitmap, always served as GIF.
  if (Tracing()) plat::LogEvent(0, "PXMLGr - ST17ze %ld", static_cast<long>(g->bitmap_header->record_number));
  const Position p = PositionOf(c, g->bitmap_header, g->bitmap_header->previous);
  // In a message the bitmap travels as the GIF it converts to; one that does not convert is named by
  // its URL, as outside a message, since no part could carry it under a content id.
  if (!c->MimeMode || !BitmapConverts(g)) {
    if (relative)
      Put(c, g, FormatText("%s/%s/%u.%x%sgif\" border='0'", b.c_str(), item.c_str(), p.n, p.x, AttributeText(open).c_str()));
    else
      Put(c, g, FormatText("%s/0/%s/%s/%u.%x%sgif\" border='0'", b.c_str(), unid.c_str(), item.c_str(), p.n, p.x,
                       AttributeText(open).c_str()));
    g->border_in_source = true;
  } else {
    std::string cid = FormatText("cid:_1_%.6u%.6x%s", p.n, p.x, unid.substr(16).c_str());
    for (std::size_t i = 9; i < cid.size(); ++i) cid[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(cid[i])));
    // Listed like any other picture, so that the message carries the GIF the bitmap converts to.
    if (c->image_offsets && g->graphic && !AddRenderedImage(c->image_offsets, g->graphic->record_number, 0, cid.substr(4)))
      g->status = kStatusNoMemory;
    Put(c, g, cid + "\"");
  }
  WaiAlt(c, g, "Inline GIF image");
}

// Disk mode: the first naming rule that applies.
bool FormName(RenderContext* c, GraphicGroup* g, int type, const std::string& unid, const std::vector<std::uint8_t>& icon,
              DiskName* out) {
  const std::string dir = c->ImageDirectory ? c->ImageDirectory : "";
  const std::string prefix = UrlPrefix(c);
  const std::string ext = Ext(type);
  const Position p = PositionOf(c, g->graphic, g->graphic);
  const std::string item = ItemName(c);
  const bool md5 = (c->OptionFlags6 & kOF6ImageMd5Name) != 0;
  const bool folder = (c->OptionFlags7 & (kOF7ImageUnidFolder | kOF7UnidFldFolder)) != 0;
  const bool unid_prefix = (c->OptionFlags7 & kOF7ImageUnidPrefix) != 0;
  const bool dir_ok = MakeDirectory(c, dir);
  std::string relative, url;
  const std::string name = ElementName(g);
  if ((c->OptionFlags7 & kOF7ImageUseName) && !name.empty() && IsPlainFileName(name) && dir_ok) {
    relative = name;
    url = name;
    if (name.size() < 4 || name.find('.') == std::string::npos) {
      relative += "." + ext;
      url += "." + ext;
    }
  } else if (char icon_hex[40] = {};
             md5 && !icon.empty() && dir_ok &&
             MD5HexOfBuffer(icon.data(), static_cast<std::uint32_t>(icon.size()),
                            std::span<char>(icon_hex, sizeof icon_hex)) == plat::NOERROR) {
    // A captioned icon is named by the digest of the picture that is written, caption and all.
    relative = std::string(icon_hex) + ".gif";
    url = relative;
  } else if (char hex[40] = {}; md5 && g->image_header && dir_ok &&
                                MD5HexOfImageRecords(g->image_header, std::span<char>(hex, sizeof hex)) == plat::NOERROR) {
    relative = std::string(hex) + "." + ext;
    url = relative;
  } else if (!folder && !md5 && !unid_prefix) {
    // The subdirectory is stored text: the URL is written from it, the folder is its host form (UTF-8).
    const std::string sub = c->DefaultSubdirectory ? c->DefaultSubdirectory : "";
    const std::string file = FormatText("%s_%u_%x.%s", item.c_str(), p.n, p.x, ext.c_str());
    relative = sub.empty() ? file : plat::charset::LmbcsToUtf8(sub) + "\\" + file;
    url = sub.empty() ? file : sub + "/" + file;
  } else if (!folder && unid_prefix) {
    relative = FormatText("%s_%s_%u_%x.%s", unid.c_str(), item.c_str(), p.n, p.x, ext.c_str());
    url = relative;
  } else {
    const std::string unique = c->unique_id[0] ? std::string(c->unique_id, ::strnlen(c->unique_id, sizeof c->unique_id)) : unid;
    const bool held = !unique.empty() && FindNoCase(dir.c_str(), unique.c_str()) != nullptr;
    const bool fld = (c->OptionFlags7 & kOF7UnidFldFolder) != 0;
    relative = held ? "" : unique + "\\";
    url = held ? "" : unique + "/";
    if (fld) {
      relative += item + "\\" + FormatText("%u_%x.%s", p.n, p.x, ext.c_str());
      url += item + "/" + FormatText("%u_%x.%s", p.n, p.x, ext.c_str());
    } else {
      relative += FormatText("%s_%u_%x.%s", item.c_str(), p.n, p.x, ext.c_str());
      url += FormatText("%s_%u_%x.%s", item.c_str(), p.n, p.x, ext.c_str());
    }
  }
  out->file = dir + "\\" + relative;
  out->url = prefix + url;
  if (out->url.size() > kImageNameMax || !Confine(dir, relative, &out->host)) {
    out->host.clear();
    g->status = kStatusBadName;
    return false;
  }
  return true;
}

// The icon of a pending attachment with its caption drawn under it, as a GIF, when the page does not
// write the caption itself ("UseAttachCaption=" off) and the icon's group holds a caption marker; empty
// otherwise. The stored icon is drawn on when it is a GIF; any other icon (and a stored one the drawing
// cannot read) gives way to the icon of the caption's file extension. A drawing that fails leaves its
// status and the stored picture is saved instead.
std::vector<std::uint8_t> CaptionedIcon(RenderContext* c, GraphicGroup* g) {
  if (!c->attachment_icon_pending || !c->attachment_caption[0] || (c->OptionFlags6 & kOF6Caption)) return {};
  bool marker = false;
  for (const cdrecord_info* r = c->record_; r && !marker; r = r->next) {
    if (r->signature == SIG_CD_END || r->signature == 170 || r->signature == 174) break;
    marker = r->signature == kSigCaptionMarker;
  }
  if (!marker) return {};
  const std::string caption = plat::charset::LmbcsToUtf8(
      std::string_view(c->attachment_caption, ::strnlen(c->attachment_caption, sizeof c->attachment_caption)));
  char font[64] = {};
  std::memcpy(font, c->IconFont, std::min(sizeof font - 1, ::strnlen(c->IconFont, sizeof c->IconFont)));
  ChooseIconFont(c->session, caption.c_str(), c->option_string, 1, std::span<char>(font, sizeof font), &c->IconPtSize);
  std::string icon;
  const cdrecord_info* header = c->record_ ? c->record_->next : nullptr;
  if (header && header->signature == 125 && U16(header, 6) == 1) {
    std::string text(Base64LengthOfImage(header, 0, 0) + 8, '\0');
    std::uint32_t count = 0;
    if (EncodeImageBase64(c->session, std::span<char>(text.data(), text.size()), header, nullptr, 0, 0, nullptr,
                          &count) == plat::NOERROR)
      icon = "CUSTOM," + text.substr(0, std::min<std::size_t>(count, text.size()));
  }
  const std::size_t dot = caption.rfind('.');
  const std::string extension = dot == std::string::npos ? "" : caption.substr(dot + 1);
  std::vector<std::uint8_t> gif(kRenderBufferSize);
  std::uint32_t size = static_cast<std::uint32_t>(gif.size());
  const std::uint16_t status = AnnotateGifToBuffer(icon.empty() ? nullptr : icon.c_str(), caption.c_str(), gif.data(),
                                                   &size, 1, c->IconPtSize, extension.c_str(), nullptr, font, nullptr,
                                                   nullptr);
  if (status || size == 0 || size > gif.size()) {
    g->status = status ? status : kStatusBadName;
    return {};
  }
  gif.resize(size);
  return gif;
}

void DiskSource(RenderContext* c, GraphicGroup* g, int type, const std::string& unid) {
  const cdrecord_info* src = g->source;
  if (src && U16(src, 4) == 4) {
    const std::uint32_t len = src->record_length > 24 ? std::min<std::uint32_t>(U16(src, 10), src->record_length - 24) : 0;
    Put(c, g, StoredAttributeText(c, std::string_view(reinterpret_cast<const char*>(src->data) + 24, len)) + "\"");
    return;
  }
  const std::vector<std::uint8_t> icon = CaptionedIcon(c, g);
  if (!icon.empty()) {
    // The drawn icon is a GIF whose own size differs from the stored picture's: no size attributes.
    type = 1;
    g->height_written = g->width_written = true;
  }
  DiskName name;
  const bool formed = FormName(c, g, type, unid, icon, &name);
  if (c->OptionFlags7 & kOF7ImageNamesEvent) {
    std::string kind = "Image,";
    const std::size_t dot = name.file.rfind('.');
    kind += dot != std::string::npos ? name.file.substr(dot + 1) : Ext(type);
    if (c->attachment_icon_pending) kind += ",FileIcon";
    // Names handed back by the caller's event replace ours; a file name stays below the image directory.
    ExportNamesReply reply;
    if (RaiseExportNames(c, kind, name.file, name.url, kImageNameMax + 1, &reply)) {
      if (!reply.url.empty()) name.url = reply.url;
      if (!reply.file.empty()) {
        std::string_view f = reply.file;
        const std::string dir = c->ImageDirectory ? c->ImageDirectory : "";
        std::string relative(f);
        if (!dir.empty() && f.size() > dir.size() && plat::StartsWithNoCase(f, dir)) relative = std::string(f.substr(dir.size() + 1));
        std::string host;
        if (Confine(dir, relative, &host)) {
          name.file = std::string(f);
          name.host = host;
        }
      }
    }
  }
  if (formed && !name.host.empty()) {
    const std::size_t cut = name.host.rfind('/');
    if (cut != std::string::npos) CreateDirectoryPath(name.host.substr(0, cut).c_str());
    struct stat st {};
    const bool keep = (c->OptionFlags7 & kOF7ImageOverwrite) && ::stat(name.host.c_str(), &st) == 0;
    if (!keep) {
      if (QuorvelDebugLevel() > 0) plat::LogEvent(0, "DBG: Saving image to '%s'", name.file.c_str());
      const plat::STATUS s =
          icon.empty() ? ExtractImageToFile(c->session, name.host.c_str(), g->graphic->next)
                       : WriteBufferToFile(name.host.c_str(), icon.data(), static_cast<std::uint16_t>(icon.size()));
      if (s) g->status = static_cast<std::uint16_t>(s);
    }
  }
  const bool cid = (c->OptionFlags6 & kOF6UseImageResourceRef) && c->MimeMode;
  Put(c, g, std::string(cid ? "cid:" : "") + StoredAttributeText(c, name.url) + "\"");
  WaiAlt(c, g, FormatText("Inline %s image", AltWord(type)));
}

void ResourceSource(RenderContext* c, GraphicGroup* g, int type, const std::string& unid) {
  const std::string dir = c->ImageDirectory ? c->ImageDirectory : "";
  const std::string element = ElementName(g);
  std::string name;
  if ((c->OptionFlags7 & kOF7ImageUseName) && IsPlainFileName(element) && MakeDirectory(c, dir)) {
    name = dir.empty() ? element : dir + "\\" + element;
  } else {
    const Position p = PositionOf(c, g->graphic, g->graphic);
    name = FormatText("%s_%s_%u_%x.%s", unid.c_str(), ItemName(c).c_str(), p.n, p.x, Ext(type));
  }
  const std::uint32_t db = c->ImageDb ? c->ImageDb : (c->item ? c->item->db_handle : 0);
  const plat::STATUS s =
      CreateImageResourceFromGraphic(name.c_str(), g->graphic, db, (c->OptionFlags7 & kOF7ImageOverwrite) ? 1 : 0);
  if (s) g->status = static_cast<std::uint16_t>(s);
  const std::string open = c->OpenImageResourceString ? c->OpenImageResourceString : "?OpenImageResource";
  Put(c, g, StoredAttributeText(c, UrlPrefix(c) + name + open) + "\"");
  WaiAlt(c, g, "Image resource " + name);
}

}  // namespace

std::string RenderNoteUnid(const RenderContext* c) {
  plat::ORIGINATORID oid{};
  if (c->originator_given) {
    std::memcpy(&oid, c->originator_id, sizeof oid);
  } else if (c->item) {
    const std::uint32_t note = c->item->source_note_handle ? c->item->source_note_handle : c->item->note_handle;
    if (note) plat::nsf::NoteHeaderGet(note, plat::nsf::NOTE_HDR_OID, &oid);
  }
  return FormatText("%08X%08X%08X%08X", oid.File.Innards[1], oid.File.Innards[0], oid.Note.Innards[1], oid.Note.Innards[0]);
}

bool BitmapLeftOutOfMessage(RenderContext* c, GraphicGroup* g) {
  if (!c->MimeMode || !g->bitmap_header) return false;
  // A picture small enough for "DataImages=" travels inline.
  if (g->image_header && c->DataImageLimit) {
    const std::uint32_t size = ImageDataSize(g->image_header);
    if (size && size <= c->DataImageLimit && size <= 0x7FFFFFFFu) return false;
  }
  // A source record names the picture itself, and only the web form of the source names the bitmap.
  if (g->source && (U16(g->source, 4) == 1 || U16(g->source, 4) == 4)) return false;
  const bool files_refused = WebRefusesFilePath(c->session);
  const bool web = c->ImageHandling == 1 || ((c->ImageHandling == 2 || c->ImageHandling == 4) && files_refused);
  return web && !BitmapConverts(g);
}

void WriteEmbeddedImageSource(RenderContext* c, GraphicGroup* g) {
  if (Tracing()) plat::LogEvent(0, "PXMLGr - Step 17e");
  const std::string unid = RenderNoteUnid(c);
  int type = 1;
  if (g->image_header && !g->bitmap_header) type = static_cast<int>(U16(g->image_header, 6));
  if (type != 1 && type != 3) type = 2;
  // Inline data: only a picture with an image header, at most the "DataImages=" size.
  if (g->image_header && c->DataImageLimit) {
    const std::uint32_t size = ImageDataSize(g->image_header);
    if (size && size <= c->DataImageLimit && size <= 0x7FFFFFFFu) {
      const char* word = type == 1 ? "gif" : type == 3 ? "png" : "jpeg";
      StreamInline(c, g, word, size);
      WaiAlt(c, g, FormatText("Inline %s data image", word));
      return;
    }
  }
  // Inside a web run no file or image resource is made: those modes fall back to URLs.
  const bool files_refused = WebRefusesFilePath(c->session);
  switch (c->ImageHandling) {
    case 1: WebSource(c, g, type, unid); break;
    case 2: files_refused ? WebSource(c, g, type, unid) : DiskSource(c, g, type, unid); break;
    case 4: files_refused ? WebSource(c, g, type, unid) : ResourceSource(c, g, type, unid); break;
    default: Put(c, g, "\""); break;
  }
}
